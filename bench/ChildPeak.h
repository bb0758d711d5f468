#pragma once
// Peak memory of one case measured in a fresh child process, so that no case inherits the heap
// another one grew, and the size arguments of these programs.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace VexaBench {

// The peak resident size of this process so far, in KiB.
inline long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs `run(out)` in a forked child, which writes one REPORT to the pipe end `out` and exits with
// what `run` answers. `report` receives the child's report only when it arrives whole; answers
// whether it did and the child exited with 0.
template <typename REPORT, typename RUN>
bool RunInChild(RUN run, REPORT& report) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    const pid_t child = fork();
    if (child == 0) _exit(run(pipeFds[1]));
    close(pipeFds[1]);
    REPORT received;
    const bool whole = read(pipeFds[0], &received, sizeof received) == sizeof received;
    if (whole) report = received;
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return whole && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The value of the first argument "<prefix>N" as a count of MiB (at least 1), else `fallback`.
inline std::size_t MiBArgument(int argc, char** argv, const char* prefix, std::size_t fallback) {
    const std::size_t length = std::strlen(prefix);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix, length) == 0)
            return static_cast<std::size_t>(std::max(1, std::atoi(argv[i] + length)));
    return fallback;
}

}  // namespace VexaBench
