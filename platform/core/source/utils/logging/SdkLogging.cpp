#include <vexa/core/utils/logging/SdkLogging.h>

#include <vexa/core/utils/HostPartGuard.h>

namespace Vexa {
namespace Utils {
namespace Logging {

namespace {
// The installed log system when it admits the level, else null (asking its level may throw).
LogSystemInterface* Admitting(LogLevel level) {
    LogSystemInterface* logSystem = GetLogSystem();
    return logSystem != nullptr && logSystem->GetLogLevel() >= level ? logSystem : nullptr;
}
}  // namespace

// Every call into the installed log system is a side channel: what it throws is swallowed (there
// is no log left to say so).
bool IsLogging(LogLevel level) {
    if (GetLogSystem() == nullptr) return false;
    bool admits = false;
    HostPartGuard::RunSideChannel([&] { admits = Admitting(level) != nullptr; });
    return admits;
}

void LogText(LogLevel level, const char* tag, const char* text) {
    IntoLogSystem([&] {
        if (LogSystemInterface* logSystem = Admitting(level)) logSystem->Log(level, tag, "%s", text ? text : "");
    });
}

void LogStreamText(LogLevel level, const char* tag, const std::ostringstream& text) {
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
