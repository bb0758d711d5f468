#pragma once

#include <vexa/core/utils/logging/LogSystemInterface.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace Vexa {
namespace Utils {
namespace Logging {

// Installs a log system for the whole process (replacing any previous one).
void InitializeLogging(const std::shared_ptr<LogSystemInterface>& logSystem);
// Removes the installed log system, flushed first (what its Flush throws is swallowed);
// GetLogSystem() answers null afterwards.
void ShutdownLogging();
// The installed log system, or null when none is installed.
LogSystemInterface* GetLogSystem();

// Logging for the SDK's service clients: the log system is the host's, and whatever it throws
// (from GetLogLevel, Log, LogStream or Flush) is swallowed, so that logging never changes the
// outcome of a call (a thread cancelled inside the log system unwinds through them).

// Writes text (never interpreted as a format) when a log system is installed and admits the level.
void LogText(LogLevel level, const char* tag, const std::string& text);
// Fatal message: written when the level admits it, then the log system is flushed whenever one is installed.
void LogFatal(const char* tag, const std::string& text);
// Error message (level 2), not flushed.
void LogError(const char* tag, const std::string& text);
// Flushes the installed log system, if any.
void FlushLog();

// Base for log systems that turn each message into one formatted line:
// "[LEVEL] <UTC time> <tag> [<thread>] <message>".
class FormattedLogSystem : public LogSystemInterface {
public:
    explicit FormattedLogSystem(LogLevel level);

    LogLevel GetLogLevel() const override;
    void SetLogLevel(LogLevel level) { m_level.store(level); }

    void Log(LogLevel level, const char* tag, const char* formatStr, ...) override
#if defined(__GNUC__)
        __attribute__((format(printf, 4, 5)))
#endif
        ;
    void vaLog(LogLevel level, const char* tag, const char* formatStr, va_list args) override;
    void LogStream(LogLevel level, const char* tag, const std::ostringstream& messageStream) override;

protected:
    // Receives one complete line, newline included.
    virtual void ProcessFormattedStatement(std::string&& statement) = 0;

private:
    std::string Prefix(LogLevel level, const char* tag) const;
    // Hands a formatted line on (see LogSystem.cpp: an override calling a base form back).
    void WriteLine(std::string&& line);
    // Over a fork(), the line lock of the built-in log system installed (LogSystem.cpp).
    friend struct LoggingAtFork;
    enum class ForkStep { PREPARE, PARENT, CHILD };
    __attribute__((visibility("hidden"))) static void AtFork(LogSystemInterface* logSystem, ForkStep step) noexcept;
    std::atomic<LogLevel> m_level;
};

// Writes each line to standard error.
class ConsoleLogSystem : public FormattedLogSystem {
public:
    explicit ConsoleLogSystem(LogLevel level) : FormattedLogSystem(level) {}
    void Flush() override;

protected:
    void ProcessFormattedStatement(std::string&& statement) override;

private:
    friend class FormattedLogSystem;
    std::mutex m_mutex;
};

// Appends each line to a file (created when missing, owner read/write only).
class FileLogSystem : public FormattedLogSystem {
public:
    FileLogSystem(LogLevel level, const std::string& path);
    ~FileLogSystem() override;
    void Flush() override;
    bool IsOpen() const { return m_file != nullptr; }

protected:
    void ProcessFormattedStatement(std::string&& statement) override;

private:
    friend class FormattedLogSystem;
    std::mutex m_mutex;
    std::FILE* m_file = nullptr;
};

}  // namespace Logging
}  // namespace Utils
}  // namespace Vexa
