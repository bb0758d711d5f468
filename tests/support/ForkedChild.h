#pragma once

// Rows that run part of their work in a child of fork(), as a pre-fork server's workers do. The
// child never returns into the test framework: it writes nothing on its output and runs no atexit
// handler (it leaves by _exit), and what it found comes back to the parent through a pipe. The
// parent waits for it with a watchdog, so a child that hangs fails its row and is killed instead of
// hanging the test program.
//
// The address sanitizer's runtime of this toolchain takes none of its allocator's locks around
// fork(): a child forked while another thread of the parent held one (while it allocated, most
// likely when fork() stalled it as it mapped fresh memory) waits on that lock for good at its
// first allocation of that size, whatever the code under test does. The parent tells such a child
// from one that hangs in the code under test (the allocator keeps the locks of its size classes
// just past its fixed heap, 0x600000000000 to 0x640000000000 on x86-64), and says it was void.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace VexaTest {

// The write end of the pipe to the parent, in a child of ForkedChild (-1 elsewhere).
inline int g_childReportFd = -1;

// Leaves the child at once with `report` ("" when all went well): it goes to the parent, and the
// child's status says whether it is empty. Nothing of the child is destroyed on the way out, so
// a client whose threads are held (an executor busy for good, a command still running) cannot
// hold the child up.
[[noreturn]] inline void LeaveChild(const std::string& report) {
    // A report longer than the pipe holds would block the child until the parent reads it.
    const std::string sent = report.substr(0, 4000);
    for (std::size_t written = 0; written < sent.size();) {
        const ssize_t n = ::write(g_childReportFd, sent.data() + written, sent.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::_exit(report.empty() ? 0 : 1);
}

// Runs `work` on a thread of its own and leaves the child with its report once it ends, or, when
// it has not ended `bound` after the start, with a report saying so and what `stage` said then
// (the work sets it as it goes). Declared to answer a report so that a child's body can end with
// `return LeaveChildWithin(...)`; it never returns.
[[noreturn]] inline std::string LeaveChildWithin(std::chrono::milliseconds bound,
                                                 std::function<std::string(std::atomic<const char*>& stage)> work) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::string report;
        std::atomic<const char*> stage{"starting"};
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        std::string report;
        try {
            report = work(shared->stage);
        } catch (const std::exception& e) {
            report = std::string("threw ") + e.what();
        } catch (...) {
            report = "threw something other than a std::exception";
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->report = std::move(report);
        shared->done = true;
        shared->ended.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!shared->ended.wait_for(lock, bound, [&] { return shared->done; })) {
        LeaveChild("had not ended " + std::to_string(bound.count()) + " ms after it started, while " +
                   shared->stage.load());
    }
    LeaveChild(shared->report);
}

// Whether a thread of process `pid` waits (in futex) on a lock of the sanitizer's allocator.
inline bool WaitsOnSanitizersAllocator(pid_t pid) {
    constexpr std::uintptr_t kLocksFrom = 0x640000000000, kLocksTo = kLocksFrom + (1u << 20);
    std::error_code failed;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", failed)) {
        std::ifstream syscall(task.path() / "syscall");
        long number = -1;
        std::string first;
        if (!(syscall >> number >> first) || number != 202) continue;  // 202: futex
        const std::uintptr_t address = std::stoull(first, nullptr, 16);
        if (address >= kLocksFrom && address < kLocksTo) return true;
    }
    return false;
}

// A child process forked at construction. The child runs `body` and leaves with the report it
// answers (see LeaveChild); the body may also leave earlier itself.
class ForkedChild {
public:
    // `doing` says what the child does, for the parent's reports.
    ForkedChild(std::string doing, const std::function<std::string()>& body) : m_doing(std::move(doing)) {
        int channel[2];
        if (::pipe2(channel, O_CLOEXEC) != 0) {
            m_failure = "no pipe to a child process";
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(channel[0]);
            g_childReportFd = channel[1];
            std::string report;
            try {
                report = body();
            } catch (const std::exception& e) {
                report = std::string("threw ") + e.what();
            } catch (...) {
                report = "threw something other than a std::exception";
            }
            LeaveChild(report);
        }
        ::close(channel[1]);
        if (m_pid < 0) {
            ::close(channel[0]);
            m_failure = "no child process";
            return;
        }
        m_reports = channel[0];
        ::fcntl(m_reports, F_SETFL, O_NONBLOCK);
        m_forkedAt = std::chrono::steady_clock::now();
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;
    ~ForkedChild() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_reports >= 0) ::close(m_reports);
    }

    // Waits for the child until `watchdog` after the fork: "" when it ended with an empty report,
    // else its report, how it ended, or that it hung (it is killed then). A child that has waited
    // on the sanitizer's allocator at two looks 250 ms apart (from 500 ms after the fork)
    // is killed as void (see above): Void() says so.
    std::string Wait(std::chrono::seconds watchdog = std::chrono::seconds(20)) {
        if (m_pid <= 0) return m_failure.empty() ? "the child was waited for already" : m_failure;
        const pid_t child = m_pid;
        m_pid = 0;
        int status = 0;
        bool hung = false;
        int allocatorWaits = 0;  // probes in a row that found it waiting on the allocator
        for (auto probe = m_forkedAt + std::chrono::milliseconds(500); ::waitpid(child, &status, WNOHANG) == 0;) {
            Read();
            const auto now = std::chrono::steady_clock::now();
            if (now >= probe) {
                probe = now + std::chrono::milliseconds(250);
                allocatorWaits = WaitsOnSanitizersAllocator(child) ? allocatorWaits + 1 : 0;
                if (allocatorWaits == 2) {
                    ::kill(child, SIGKILL);
                    ::waitpid(child, &status, 0);
                    m_void = true;
                    return "the child waited for good on a lock of the sanitizer's allocator, held at the fork by "
                           "another thread: void";
                }
            }
            if (now - m_forkedAt >= watchdog) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                hung = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Read();
        const std::string said = m_report.empty() ? "" : " (it said: " + m_report + ")";
        if (hung) {
            return "the child hung while " + m_doing + ": killed " + std::to_string(watchdog.count()) +
                   " s after the fork" + said;
        }
        if (WIFSIGNALED(status)) return "the child died of signal " + std::to_string(WTERMSIG(status)) + " while " + m_doing + said;
        if (WEXITSTATUS(status) != 0 && m_report.empty()) {
            return "the child ended with status " + std::to_string(WEXITSTATUS(status)) + " while " + m_doing;
        }
        return m_report.empty() ? "" : "the child, " + m_doing + ": " + m_report;
    }

    // Whether the child was void: stuck on the sanitizer's allocator, it tells nothing.
    bool Void() const { return m_void; }

private:
    void Read() {
        char buffer[512];
        for (ssize_t n; (n = ::read(m_reports, buffer, sizeof buffer)) > 0;) m_report.append(buffer, static_cast<std::size_t>(n));
    }

    const std::string m_doing;
    std::string m_failure;
    pid_t m_pid = -1;
    int m_reports = -1;
    std::chrono::steady_clock::time_point m_forkedAt;
    std::string m_report;
    bool m_void = false;
};

// Runs `body` in a child of its own and waits for it (see ForkedChild::Wait); a child that was void
// is forked again, up to three times in all.
inline std::string InForkedChild(const std::string& doing, const std::function<std::string()>& body,
                                 std::chrono::seconds watchdog = std::chrono::seconds(20)) {
    std::string failure;
    for (int tries = 0; tries < 3; ++tries) {
        ForkedChild child(doing, body);
        failure = child.Wait(watchdog);
        if (!child.Void()) break;
    }
    return failure;
}

}  // namespace VexaTest
