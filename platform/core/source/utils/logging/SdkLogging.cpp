#include <vexa/core/utils/logging/SdkLogging.h>

#include <vexa/core/utils/HostPartGuard.h>

#include <pthread.h>

#include <utility>

namespace Vexa {
namespace Utils {
namespace Logging {

namespace {
// The installed log system when it admits the level, else null (asking its level may throw).
LogSystemInterface* Admitting(LogLevel level) {
    LogSystemInterface* logSystem = GetLogSystem();
    return logSystem != nullptr && logSystem->GetLogLevel() >= level ? logSystem : nullptr;
}

// The outermost HeldLines alive on this thread, or null. In the static TLS block (initial-exec):
// a thread's first line allocates nothing for it.
thread_local HeldLines* t_heldLines __attribute__((tls_model("initial-exec"))) = nullptr;
}  // namespace

HeldLines::HeldLines() noexcept {
    if (t_heldLines == nullptr) t_heldLines = this;
}

HeldLines::~HeldLines() {
    if (t_heldLines != this) return;
    if (m_lines.empty() && !m_flush) {
        t_heldLines = nullptr;
        return;
    }
    // Reached without Release() (on the way out of an exception, say): a cancellation of the
    // thread met inside the log system would unwind out of a destructor, so it waits until the
    // lines are handed over.
    int state = PTHREAD_CANCEL_ENABLE;
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    HandOver();
    ::pthread_setcancelstate(state, nullptr);
}

void HeldLines::Release() {
    if (t_heldLines == this) HandOver();
}

void HeldLines::HandOver() {
    t_heldLines = nullptr;
    std::vector<Line> lines;
    lines.swap(m_lines);
    for (const Line& line : lines) {
        if (!line.stream) {
            LogText(line.level, line.tag.c_str(), line.text.c_str());
            continue;
        }
        HostPartGuard::RunSideChannel([&line] {
            std::ostringstream text;
            text << line.text;
            LogStreamText(line.level, line.tag.c_str(), text);
        });
    }
    if (m_flush) {
        m_flush = false;
        FlushLog();
    }
}

bool HeldLines::Keep(LogLevel level, const char* tag, const char* text, const std::ostringstream* stream) noexcept {
    HeldLines* const held = t_heldLines;
    if (held == nullptr) return false;
    try {
        held->m_lines.push_back(Line{level, stream != nullptr, tag ? tag : "", stream ? stream->str() : text ? text : ""});
    } catch (...) {
        // Memory ran out: the line is dropped.
    }
    return true;
}

bool HeldLines::KeepFlush() noexcept {
    if (t_heldLines == nullptr) return false;
    t_heldLines->m_flush = true;
    return true;
}

// Every call into the installed log system is a side channel: what it throws is swallowed (there
// is no log left to say so).
bool IsLogging(LogLevel level) {
    if (GetLogSystem() == nullptr) return false;
    bool admits = false;
    HostPartGuard::RunSideChannel([&] { admits = Admitting(level) != nullptr; });
    return admits;
}

void LogText(LogLevel level, const char* tag, const char* text) {
    if (GetLogSystem() == nullptr || HeldLines::Keep(level, tag, text, nullptr)) return;
    IntoLogSystem([&] {
        if (LogSystemInterface* logSystem = Admitting(level)) logSystem->Log(level, tag, "%s", text ? text : "");
    });
}

void LogStreamText(LogLevel level, const char* tag, const std::ostringstream& text) {
    if (GetLogSystem() == nullptr || HeldLines::Keep(level, tag, nullptr, &text)) return;
    IntoLogSystem([&] {
        if (LogSystemInterface* logSystem = Admitting(level)) logSystem->LogStream(level, tag, text);
    });
}

void LogFatal(const char* tag, const char* text) {
    LogText(LogLevel::Fatal, tag, text);
    FlushLog();
}

void LogError(const char* tag, const char* text) { LogText(LogLevel::Error, tag, text); }

}  // namespace Logging
}  // namespace Utils
}  // namespace Vexa
