#pragma once

namespace Vexa {
namespace Utils {
namespace Logging {

// Verbosity levels: a log system at level L writes every message whose level is 1..L.
enum class LogLevel : int {
    Off = 0,
    Fatal = 1,
    Error = 2,
    Warn = 3,
    Info = 4,
    Debug = 5,
    Trace = 6
};

const char* GetLogLevelName(LogLevel level);

}  // namespace Logging
}  // namespace Utils
}  // namespace Vexa
