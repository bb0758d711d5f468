#include "OomSweep.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <execinfo.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>
#include <thread>

namespace OomSweep {

std::string Describe(const Answer& answer) {
    if (!answer.success) return "an error \"" + answer.message + "\"" + (answer.retryable ? " (retryable)" : "");
    return answer.resultRight ? "success" : "success with a wrong result";
}

ServerProcess::ServerProcess(const ServerFactory& makeServer)
    : ServerProcess([&makeServer] {
          // Lives until the server's process ends.
          static std::unique_ptr<VexaTest::SigningServer> server;
          server = makeServer();
          return server->server.Port();
      }) {}

ServerProcess::ServerProcess(const ServerStart& start) {
    int up[2];
    int down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
        close(up[0]);
        close(down[1]);
        const int port = start();
        char ended = 0;
        if (write(up[1], &port, sizeof port) == static_cast<ssize_t>(sizeof port)) {
            while (read(down[0], &ended, 1) > 0) {
            }
        }
        _exit(0);  // the server needs no orderly end
    }
    close(up[1]);
    close(down[0]);
    m_keepAlive = down[1];
    int port = 0;
    if (read(up[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port)) m_port = port;
    close(up[0]);
}

ServerProcess::~ServerProcess() {
    close(m_keepAlive);
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
}

std::string TestName(const Sweep& sweep) {
    std::string name;
    for (const char c : sweep.name)
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    return name;
}

std::vector<Sweep> SweepsOf(const std::string& name, const SessionFactory& session, bool laterCall,
                            std::initializer_list<Failing> modes, std::initializer_list<Kind> kinds, const char* awaits) {
    std::vector<Sweep> sweeps;
    for (const Failing failing : modes) {
        for (const Kind kind : kinds) {
            std::string full = name + (laterCall ? ", later call" : ", first call") +
                               (kind == Kind::OperatorNew ? ", operator new" : ", malloc");
            if (failing == Failing::Stretch) full += ", a stretch of " + std::to_string(kStretch) + " from N";
            if (failing == Failing::FromThereOn) full += ", every one from N on";
            sweeps.push_back(Sweep{full, session, laterCall, kind, failing, awaits});
        }
    }
    return sweeps;
}

namespace {

// What a child reports through its pipe.
struct ChildReport {
    bool reached = false;  // the call made at least failAt allocations of the kind
    long counted = 0;
    long liveBlocks = 0;  // left live by the run
    char problem[400] = {};
};

long FailingRun(Failing failing) {
    switch (failing) {
        case Failing::One:
            return 1;
        case Failing::Stretch:
            return kStretch;
        case Failing::FromThereOn:
            break;
    }
    return OomTest::kEveryOneFromThere;
}

// The threads of this process.
int ThreadCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        closedir(tasks);
    }
    return count;
}

// Waits until the process is down to `most` threads. A thread that has left the process has freed
// all it ever will (glibc's state of the thread included), so the live blocks are read after that:
// an executor's threads end detached, after its destructor has returned. False when a thread is
// still there after a bound no call's end comes near.
bool ThreadsEnded(int most) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ThreadCount() > most) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The blocks left live by the run, read once every thread of the call has ended. A thread that
// stays (the queued-call watcher) may still be letting go of a call then: with such threads the
// count is read once it is `expected`, or once it has not changed for half a second (in the run
// without failure, or when it never gets there), a margin far past a thread's step on any machine.
long SettledLive(long liveAtStart, long expected, int lasting) {
    using Clock = std::chrono::steady_clock;
    long live = OomTest::LiveBlocks() - liveAtStart;
    if (lasting == 0) return live;
    const auto until = Clock::now() + std::chrono::seconds(10);
    for (auto unchangedSince = Clock::now(); live != expected && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const long now = OomTest::LiveBlocks() - liveAtStart;
        if (now != live) unchangedSince = Clock::now();
        else if (Clock::now() - unchangedSince >= std::chrono::milliseconds(500)) break;
        live = now;
    }
    return live;
}

void NoExitWork() {}

// A function-local static with a destructor registers it for the program's exit on first use, and
// glibc allocates room for 32 more such registrations when its last room is full: whether a call's
// first use of a static allocates would hang on how many the program registered before (one test
// per process, or all in one), not on the call. The child registers empty ones until glibc has just
// made new room, so that the call's first uses find room and allocate nothing for it.
void RoomForExitFunctions() {
    const long before = OomTest::LiveBlocks();
    for (int i = 0; i < 64 && OomTest::LiveBlocks() == before; ++i) std::atexit(NoExitWork);
}

// A signer derives its signing key again on a new UTC day: a row whose calls straddle midnight
// would count more allocations than the run without failure. A child that starts in the last
// minute of a UTC day waits for the next one.
void AwayFromMidnight() {
    using namespace std::chrono;
    const auto intoDay = duration_cast<milliseconds>(system_clock::now().time_since_epoch()) % hours(24);
    const auto left = hours(24) - intoDay;
    if (left < minutes(1)) std::this_thread::sleep_for(left + seconds(1));
}

// The child's whole run: set-up, the call with allocations failing from `failAt` on (none when
// 0), the next call, teardown and the leak balance against `referenceLive` (none when negative).
ChildReport RunRow(const Sweep& sweep, long failAt, long referenceLive) {
    AwayFromMidnight();
    RoomForExitFunctions();
    ChildReport report;
    std::string problem;
    const auto addProblem = [&problem](const std::string& what) { problem += (problem.empty() ? "" : "; ") + what; };
    const int threadsAtStart = ThreadCount();
    const long liveAtStart = OomTest::LiveBlocks();  // the parent's blocks, copied by fork
    const bool trace = std::getenv("VEXA_OOM_TRACE") != nullptr;
    const bool list = std::getenv("VEXA_OOM_LIST") != nullptr;
    if (trace) OomTest::TraceBlocks();
    int lasting = 0;
    {
        std::unique_ptr<Session> session = sweep.session();
        lasting = session->LastingThreads();
        Window window;
        window.everyThread = session->EveryThread();
        if (sweep.laterCall) {
            const Answer first = session->Call(window);
            if (!session->Expected(first)) addProblem("the call before answered " + Describe(first));
        }
        if (problem.empty()) {
            if (list) OomTest::ListAllocations();
            window.armed = true;
            window.kind = sweep.kind;
            window.failAt = failAt;
            window.failing = FailingRun(sweep.failing);
            std::optional<Answer> answer;
            try {
                answer = session->Call(window);
            } catch (const std::exception& exception) {
                addProblem(std::string("an exception left the call (") + exception.what() + ")");
            } catch (...) {
                addProblem("an exception left the call");
            }
            report.counted = window.counted;
            report.reached = failAt == 0 || window.counted >= failAt;
            if (list && (failAt == 0 || !report.reached)) {
                std::fprintf(stderr, "[%s, allocation %ld] the %ld allocations counted:\n", sweep.name.c_str(), failAt,
                             report.counted);
                OomTest::PrintListedAllocations();
            }
            const bool heapStaysShort = sweep.failing != Failing::One;
            if (answer && !(failAt == 0 ? session->Expected(*answer) : session->Accepts(*answer, heapStaysShort))) {
                addProblem("the call answered " + Describe(*answer));
            }
            const Answer next = session->Call(window);
            if (!session->Expected(next)) addProblem("the next call on the client answered " + Describe(next));
        }
    }
    if (!ThreadsEnded(threadsAtStart + lasting)) addProblem("a thread the call started was still there 60 s after the client was gone");
    report.liveBlocks = SettledLive(liveAtStart, referenceLive, lasting);
    if (problem.empty() && referenceLive >= 0 && report.liveBlocks != referenceLive) {
        addProblem("leak: " + std::to_string(report.liveBlocks) + " blocks live once the client is gone, where a run "
                   "without failure leaves " + std::to_string(referenceLive));
    }
    std::snprintf(report.problem, sizeof report.problem, "%s", problem.c_str());
    if (!problem.empty() && OomTest::Failed()) {
        std::fprintf(stderr, "[%s, allocation %ld] %s; the first failed allocation:\n", sweep.name.c_str(), failAt,
                     problem.c_str());
        OomTest::PrintFailedStack();
    }
    if (trace && (!problem.empty() || failAt == 0)) {
        std::fprintf(stderr, "[%s, allocation %ld] the blocks left live:\n", sweep.name.c_str(), failAt);
        OomTest::PrintTracedBlocks();
    }
    return report;
}

struct Child {
    pid_t pid = -1;
    int fd = -1;
    long failAt = 0;
};

// What a child prints when it crashes: the failed allocation's stack and its own.
const char* g_rowName = "";
long g_rowFailAt = 0;

void OnCrash(int signal) {
    char heading[256];
    const int length = std::snprintf(heading, sizeof heading, "[%s, allocation %ld] %s; the first failed allocation:\n",
                                     g_rowName, g_rowFailAt, strsignal(signal));
    if (length > 0 && write(STDERR_FILENO, heading, static_cast<std::size_t>(length)) < 0) _exit(4);
    OomTest::PrintFailedStack();
    static const char where[] = "where it ended:\n";
    if (write(STDERR_FILENO, where, sizeof where - 1) < 0) _exit(4);
    void* stack[64];
    backtrace_symbols_fd(stack, backtrace(stack, 64), STDERR_FILENO);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

Child StartChild(const Sweep& sweep, long failAt, long referenceLive) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_rowName = sweep.name.c_str();
        g_rowFailAt = failAt;
        for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) std::signal(signal, OnCrash);
        ChildReport report;
        try {
            report = RunRow(sweep, failAt, referenceLive);
        } catch (...) {  // the child never goes back into the test program
            std::snprintf(report.problem, sizeof report.problem, "an exception left the row's set-up or teardown");
        }
        const ssize_t written = write(fds[1], &report, sizeof report);
        _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 3);
    }
    close(fds[1]);
    return {pid, fds[0], failAt};
}

// Waits for the child; false with `problem` set when it did not end normally.
bool FinishChild(const Child& child, ChildReport& report, std::string& problem) {
    std::size_t got = 0;
    char* into = reinterpret_cast<char*>(&report);
    for (;;) {
        const ssize_t n = read(child.fd, into + got, sizeof report - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(child.fd);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (WIFSIGNALED(status)) {
        problem = std::string("ended by signal ") + strsignal(WTERMSIG(status));
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof report) {
        problem = "exited with status " + std::to_string(WEXITSTATUS(status));
        return false;
    }
    return true;
}

unsigned Jobs() {
    if (const char* text = std::getenv("VEXA_OOM_JOBS")) return static_cast<unsigned>(std::max(1, std::atoi(text)));
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// A run that keeps failing the same way would print thousands of rows.
constexpr int kMostFailures = 40;

}  // namespace

void RunSweep(const Sweep& sweep) {
    if (sweep.awaits != nullptr && std::getenv("VEXA_OOM_AWAITED") == nullptr) {
        GTEST_SKIP() << sweep.name << ": awaits " << sweep.awaits;
    }
    Child reference = StartChild(sweep, 0, -1);
    ChildReport referenceReport;
    std::string problem;
    ASSERT_TRUE(FinishChild(reference, referenceReport, problem)) << "the run without failure " << problem;
    ASSERT_EQ(referenceReport.problem[0], '\0') << "the run without failure: " << referenceReport.problem;
    const long perCall = referenceReport.counted;
    ASSERT_GT(perCall, 0);
    // A row that does not end (a hang) fails the whole test by the test's own timeout.
    const unsigned jobs = Jobs();
    std::deque<Child> running;
    long next = 1;
    int failures = 0;
    const auto fail = [&](long failAt, const std::string& what) {
        ADD_FAILURE() << sweep.name << ": allocation " << failAt << " failing: " << what;
        ++failures;
    };
    const auto started = std::chrono::steady_clock::now();
    while (!running.empty() || (next <= perCall + 1 && failures < kMostFailures)) {
        while (next <= perCall + 1 && failures < kMostFailures && running.size() < jobs) {
            running.push_back(StartChild(sweep, next++, referenceReport.liveBlocks));
        }
        // The oldest first: rows end in about the order they start.
        const Child child = running.front();
        running.pop_front();
        ChildReport report;
        if (!FinishChild(child, report, problem)) {
            fail(child.failAt, "the child " + problem);
            continue;
        }
        // Rows 1 .. perCall reach their allocation, the one past them does not: a call that
        // counts otherwise took another road than the run without failure (something timed).
        if (report.reached != (child.failAt <= perCall)) {
            fail(child.failAt, "the call counted " + std::to_string(report.counted) +
                                   " allocations, where the run without failure counted " + std::to_string(perCall) +
                                   ": its allocations differ from one run to the next");
        }
        if (report.problem[0] != '\0') fail(child.failAt, report.problem);
    }
    if (failures >= kMostFailures) ADD_FAILURE() << sweep.name << ": stopped after " << kMostFailures << " failing rows";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("[ sweep    ] %s: %ld allocations in the call without failure, rows 1..%ld, %.1f s\n",
                sweep.name.c_str(), perCall, next - 1, seconds);
}

}  // namespace OomSweep
