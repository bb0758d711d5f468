#pragma once

#include <vexa/core/utils/logging/LogLevel.h>

#include <cstdarg>
#include <sstream>

namespace Vexa {
namespace Utils {
namespace Logging {

// The process log system. Implementations must be safe to call from any thread.
class LogSystemInterface {
public:
    virtual ~LogSystemInterface() = default;

    virtual LogLevel GetLogLevel() const = 0;

    // printf-style message. Callers pass peer-supplied text only as an argument, never as the format.
    virtual void Log(LogLevel level, const char* tag, const char* formatStr, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 4, 5)))
#endif
        = 0;

    virtual void vaLog(LogLevel level, const char* tag, const char* formatStr, va_list args) = 0;

    // Writes the stream's text as it stands (no formatting is applied to it).
    virtual void LogStream(LogLevel level, const char* tag, const std::ostringstream& messageStream) = 0;

    virtual void Flush() = 0;
};

}  // namespace Logging
}  // namespace Utils
}  // namespace Vexa
