#pragma once

// The core's own ways to log, beside those of LogSystem.h; not part of the installed headers and
// not exported by libvexa-core (hidden here, defined in SdkLogging.cpp; a test that calls them links
// its own copy of that source). Like those of LogSystem.h, they swallow whatever the host's log
// system throws.

#include <vexa/core/utils/logging/LogSystem.h>

#include <vexa/core/utils/BaseCallMark.h>
#include <vexa/core/utils/HostPartGuard.h>

#include <sstream>
#include <string>
#include <vector>

namespace Vexa {
namespace Utils {
namespace Logging {

// True when a log system is installed and admits the level; false when asking it its level throws.
__attribute__((visibility("hidden"))) bool IsLogging(LogLevel level);
// The overloads taking a C string allocate nothing of their own: they are the ones to use where
// memory may have run out (a catch of std::bad_alloc).
__attribute__((visibility("hidden"))) void LogText(LogLevel level, const char* tag, const char* text);
__attribute__((visibility("hidden"))) void LogFatal(const char* tag, const char* text);
__attribute__((visibility("hidden"))) void LogError(const char* tag, const char* text);
// Hands the stream's text to the log system's LogStream when it admits the level.
__attribute__((visibility("hidden"))) void LogStreamText(LogLevel level, const char* tag, const std::ostringstream& text);

// While one is alive on a thread, the lines the SDK logs on that thread (through the helpers above
// and those of LogSystem.h, FlushLog too) are kept, in order with their level and tag, instead of
// reaching the log system; the outermost one hands them over when it is released, or when it ends.
// Made before a turn or a lock of the SDK's is taken and released once it is let go, it keeps the
// host's log system (which may take locks of its own, or ask for credentials again) from running
// while the SDK holds it. A line that memory runs out for is dropped; keeping one never throws.
// One made while another is alive on its thread keeps nothing of its own: the outer one hands over
// every line.
class __attribute__((visibility("hidden"))) HeldLines {
public:
    HeldLines() noexcept;
    // Hands over what is left, unless Release() did; a thread's cancellation waits meanwhile.
    ~HeldLines();
    HeldLines(const HeldLines&) = delete;
    HeldLines& operator=(const HeldLines&) = delete;

    // Hands the lines kept to the log system (as LogText does), when this one is the outermost;
    // the lines its thread logs from here on go straight there.
    void Release();

    // For the helpers: true when this thread holds its lines back, the line (`text`, or the
    // stream's text) being kept then, or dropped when memory runs out.
    static bool Keep(LogLevel level, const char* tag, const char* text, const std::ostringstream* stream) noexcept;
    // True when this thread holds its lines back: the log system is flushed after they are handed over.
    static bool KeepFlush() noexcept;

private:
    struct Line {
        LogLevel level;
        bool stream;  // LogStreamText's, handed to the log system's LogStream
        std::string tag;
        std::string text;
    };
    void HandOver();

    bool m_flush = false;
    std::vector<Line> m_lines;
};

// Set while this thread is inside the installed log system for the SDK: a log system that logs
// through the SDK's helpers from inside a log call would come back to itself without end, so what
// it logs there is dropped.
inline const char kInsideLogSystem = 0;

// Runs a step into the installed log system as a side channel, unless none is installed or this
// thread is already inside it. With no log system the thread's marks are not looked at: the check
// costs one atomic load on every call's path.
template <typename Step>
void IntoLogSystem(Step&& step) {
    if (GetLogSystem() == nullptr || BaseCallMark::StandingAcrossParts(&kInsideLogSystem, &kInsideLogSystem)) return;
    const BaseCallMark mark(&kInsideLogSystem, &kInsideLogSystem);
    HostPartGuard::RunSideChannel(step);
}

}  // namespace Logging
}  // namespace Utils
}  // namespace Vexa
