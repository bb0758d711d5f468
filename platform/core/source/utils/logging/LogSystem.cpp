#include <vexa/core/utils/logging/LogSystem.h>

#include <vexa/core/utils/BaseCallMark.h>
#include <vexa/core/utils/ForkParts.h>
#include <vexa/core/utils/HostPartGuard.h>
#include <vexa/core/utils/logging/SdkLogging.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <stdio_ext.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Vexa {
namespace Utils {
namespace Logging {

namespace {
std::mutex g_installMutex;
std::shared_ptr<LogSystemInterface> g_logSystemHolder;
std::atomic<LogSystemInterface*> g_logSystem{nullptr};
// Log systems that were replaced stay alive until exit: another thread may still hold the raw
// pointer it read from GetLogSystem().
std::vector<std::shared_ptr<LogSystemInterface>>& Retired() {
    static auto* retired = new std::vector<std::shared_ptr<LogSystemInterface>>();
    return *retired;
}
}  // namespace

// A forked child finds the install lock free and the installed built-in log system's line lock
// free (a line another thread of the parent was writing is the parent's), and a log file's
// unwritten lines left to the parent, which writes them: the child does not write them again.
void FormattedLogSystem::AtFork(LogSystemInterface* logSystem, ForkStep step) noexcept {
    std::mutex* lineLock = nullptr;
    std::FILE* file = nullptr;
    if (auto* console = dynamic_cast<ConsoleLogSystem*>(logSystem)) {
        lineLock = &console->m_mutex;
    } else if (auto* logFile = dynamic_cast<FileLogSystem*>(logSystem)) {
        lineLock = &logFile->m_mutex;
        file = logFile->m_file;
    }
    if (lineLock == nullptr) return;
    switch (step) {
        case ForkStep::PREPARE: lineLock->lock(); break;
        case ForkStep::PARENT: lineLock->unlock(); break;
        case ForkStep::CHILD:
            new (lineLock) std::mutex;
            if (file != nullptr) ::__fpurge(file);
            break;
    }
}

// The install lock and the installed log system over a fork (see AtFork): a part of the process's
// from before the first log system is installed.
struct __attribute__((visibility("hidden"))) LoggingAtFork {
    ForkPart part;
    LogSystemInterface* prepared = nullptr;  // the log system installed as the fork was made

    static void Prepare(void* owner) noexcept {
        auto& self = *static_cast<LoggingAtFork*>(owner);
        g_installMutex.lock();
        self.prepared = g_logSystem.load();
        FormattedLogSystem::AtFork(self.prepared, FormattedLogSystem::ForkStep::PREPARE);
    }
    static void Parent(void* owner) noexcept {
        FormattedLogSystem::AtFork(static_cast<LoggingAtFork*>(owner)->prepared, FormattedLogSystem::ForkStep::PARENT);
        g_installMutex.unlock();
    }
    static void Child(void* owner) noexcept {
        FormattedLogSystem::AtFork(static_cast<LoggingAtFork*>(owner)->prepared, FormattedLogSystem::ForkStep::CHILD);
        new (&g_installMutex) std::mutex;
    }

    // Added once, in storage of its own and never destroyed.
    static void Add() noexcept {
        alignas(LoggingAtFork) static unsigned char storage[sizeof(LoggingAtFork)];
        static LoggingAtFork* const added = [] {
            auto* made = new (storage) LoggingAtFork;
            made->part.owner = made;
            made->part.prepare = &Prepare;
            made->part.parent = &Parent;
            made->part.child = &Child;
            ForkParts::Add(made->part);
            return made;
        }();
        (void)added;
    }
};

const char* GetLogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Fatal: return "FATAL";
        case LogLevel::Error: return "ERROR";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Info: return "INFO";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Trace: return "TRACE";
        default: return "OFF";
    }
}

void InitializeLogging(const std::shared_ptr<LogSystemInterface>& logSystem) {
    LoggingAtFork::Add();
    std::lock_guard<std::mutex> lock(g_installMutex);
    if (g_logSystemHolder) Retired().push_back(g_logSystemHolder);
    g_logSystemHolder = logSystem;
    g_logSystem.store(logSystem.get());
}

void ShutdownLogging() {
    std::shared_ptr<LogSystemInterface> leaving;
    {
        std::lock_guard<std::mutex> lock(g_installMutex);
        g_logSystem.store(nullptr);
        leaving = std::move(g_logSystemHolder);
        g_logSystemHolder.reset();
    }
    if (!leaving) return;
    // Flushed outside the install lock: a log system whose Flush installs or shuts down logging
    // itself would wait for that lock for good.
    HostPartGuard::RunSideChannel([&leaving] { leaving->Flush(); });
    std::lock_guard<std::mutex> lock(g_installMutex);
    Retired().push_back(std::move(leaving));
}

LogSystemInterface* GetLogSystem() { return g_logSystem.load(); }

void LogText(LogLevel level, const char* tag, const std::string& text) { LogText(level, tag, text.c_str()); }

namespace {
// The form of FormattedLogSystem::Log that passes its arguments to an override of vaLog.
const char kFormattedLog = 0;
// The base's forms handing a line to ProcessFormattedStatement, and asking GetLogLevel: an override
// of either that calls one of the base's forms back (qualified) would come back to itself without
// end (or, with a guard of the host's own, once per level of that guard).
const char kWritingLine = 0;
const char kAskingLevel = 0;

// The level a base form goes by: the override's, unless it is that override calling back.
LogLevel LevelOf(const FormattedLogSystem& logSystem) {
    if (BaseCallMark::Standing(&logSystem, &kAskingLevel)) return logSystem.FormattedLogSystem::GetLogLevel();
    const BaseCallMark mark(&logSystem, &kAskingLevel);
    return logSystem.GetLogLevel();
}
}  // namespace

// A line goes to the override, unless it comes from that override calling a base form back: it
// then goes where the base itself writes (the console's standard error, the file's file), and a
// log system without such a place of its own drops it.
void FormattedLogSystem::WriteLine(std::string&& line) {
    if (BaseCallMark::Standing(this, &kWritingLine)) {
        if (auto* console = dynamic_cast<ConsoleLogSystem*>(this)) {
            console->ConsoleLogSystem::ProcessFormattedStatement(std::move(line));
        } else if (auto* file = dynamic_cast<FileLogSystem*>(this)) {
            file->FileLogSystem::ProcessFormattedStatement(std::move(line));
        }
        return;
    }
    const BaseCallMark mark(this, &kWritingLine);
    ProcessFormattedStatement(std::move(line));
}

void LogFatal(const char* tag, const std::string& text) { LogFatal(tag, text.c_str()); }

void LogError(const char* tag, const std::string& text) { LogText(LogLevel::Error, tag, text.c_str()); }

void FlushLog() {
    if (GetLogSystem() == nullptr || HeldLines::KeepFlush()) return;
    IntoLogSystem([] {
        if (LogSystemInterface* logSystem = GetLogSystem()) logSystem->Flush();
    });
}

LogLevel FormattedLogSystem::GetLogLevel() const { return m_level.load(); }

FormattedLogSystem::FormattedLogSystem(LogLevel level) : m_level(level) {}

std::string FormattedLogSystem::Prefix(LogLevel level, const char* tag) const {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char timeText[96];
    std::snprintf(timeText, sizeof(timeText), "%04d-%02d-%02d %02d:%02d:%02d.%03d", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    std::ostringstream prefix;
    prefix << '[' << GetLogLevelName(level) << "] " << timeText << ' ' << (tag ? tag : "") << " ["
           << std::this_thread::get_id() << "] ";
    return prefix.str();
}

void FormattedLogSystem::Log(LogLevel level, const char* tag, const char* formatStr, ...) {
    va_list args;
    va_start(args, formatStr);
    // An override of vaLog that calls this form back (qualified) gets the line written here.
    if (BaseCallMark::Standing(this, &kFormattedLog)) {
        FormattedLogSystem::vaLog(level, tag, formatStr, args);
    } else {
        const BaseCallMark mark(this, &kFormattedLog);
        vaLog(level, tag, formatStr, args);
    }
    va_end(args);
}

void FormattedLogSystem::vaLog(LogLevel level, const char* tag, const char* formatStr, va_list args) {
    if (level == LogLevel::Off || LevelOf(*this) < level || formatStr == nullptr) return;
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, formatStr, copy);
    va_end(copy);
    std::string message;
    if (needed > 0) {
        message.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(&message[0], message.size(), formatStr, args);
        message.resize(static_cast<size_t>(needed));
    }
    std::string line = Prefix(level, tag);
    line += message;
    line += '\n';
    WriteLine(std::move(line));
}

void FormattedLogSystem::LogStream(LogLevel level, const char* tag, const std::ostringstream& messageStream) {
    if (level == LogLevel::Off || LevelOf(*this) < level) return;
    std::string line = Prefix(level, tag);
    line += messageStream.str();
    line += '\n';
    WriteLine(std::move(line));
}

void ConsoleLogSystem::ProcessFormattedStatement(std::string&& statement) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fwrite(statement.data(), 1, statement.size(), stderr);
}

void ConsoleLogSystem::Flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fflush(stderr);
}

FileLogSystem::FileLogSystem(LogLevel level, const std::string& path) : FormattedLogSystem(level) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        m_file = ::fdopen(fd, "a");
        if (!m_file) ::close(fd);
    }
}

FileLogSystem::~FileLogSystem() {
    if (m_file) std::fclose(m_file);
}

void FileLogSystem::ProcessFormattedStatement(std::string&& statement) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) std::fwrite(statement.data(), 1, statement.size(), m_file);
}

void FileLogSystem::Flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) std::fflush(m_file);
}

}  // namespace Logging
}  // namespace Utils
}  // namespace Vexa
