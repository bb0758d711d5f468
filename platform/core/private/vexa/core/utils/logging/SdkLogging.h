#pragma once

// The core's own ways to log, beside those of LogSystem.h; not part of the installed headers and
// not exported by libvexa-core (hidden here, defined in SdkLogging.cpp; a test that calls them links
// its own copy of that source). Like those of LogSystem.h, they swallow whatever the host's log
// system throws.

#include <vexa/core/utils/logging/LogSystem.h>

#include <vexa/core/utils/BaseCallMark.h>
#include <vexa/core/utils/HostPartGuard.h>

#include <sstream>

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
