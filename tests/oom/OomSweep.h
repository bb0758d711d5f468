#pragma once

// The out-of-memory sweep's runner. A sweep makes one call of a session (a client and a local
// server) with allocations failing from its Nth allocation on, for N = 1, 2, ... up to one past
// the number the call makes when nothing fails. How many fail from the Nth on is the sweep's mode:
// the Nth alone, a stretch of kStretch in a row, or every one from there on (the heap stays
// exhausted to the call's end). Each N runs in a child process of its own (a fresh program state,
// so the first call really is the first), which starts the local server in a process of its own
// (fork keeps only the calling thread, and the server's memory is then not counted with the
// client's).
//
// Each row must:
//   - end: a crash, an abort or a call that does not end is the row's failure (with its N and the
//     first failed allocation's stack);
//   - answer success with the right result, or an ending the session accepts (the out-of-memory
//     error "Out of memory during the call", not retryable, or where the heap stays short that
//     error in its short words; a scope's own error where the scope ended the call): another
//     message is the row's failure;
//   - leave the client working: the next call on the same client succeeds;
//   - leak nothing: once the client and every thread of the call are gone, the number of live
//     blocks is the same as in a run where nothing failed.
// The call must allocate the same from one run to the next, whatever the load of the machine: a
// row whose call makes fewer allocations than the run without failure (or more, one past it) is a
// failure. VEXA_OOM_JOBS sets how many children run at once (default: the processors available);
// with VEXA_OOM_TRACE set, a failing row (and the run without failure) prints the allocation stack
// of every block it left live; with VEXA_OOM_LIST set, the run without failure and every row that
// did not reach its N print the stack of each allocation they counted.

#include "FailingAllocator.h"
#include "SigningServer.h"

#include <vexa/core/client/CoreErrors.h>

#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace OomSweep {

using OomTest::Kind;

constexpr char kOutOfMemory[] = "Out of memory during the call";
// The same error's words where even those cannot be had: they fit in a string's own storage.
constexpr char kOutOfMemoryShort[] = "Out of memory";

// How many allocations fail from the Nth on.
enum class Failing { One, Stretch, FromThereOn };
constexpr long kStretch = 4;

// What one call answered, read outside the failing window.
struct Answer {
    bool success = false;
    bool resultRight = false;
    bool retryable = false;
    int errorType = 0;  // the error's code, as a number
    std::string message;
};

std::string Describe(const Answer& answer);

template <typename OUTCOME, typename CHECK>
Answer Read(const OUTCOME& outcome, CHECK&& check) {
    Answer answer;
    answer.success = outcome.IsSuccess();
    if (answer.success) {
        answer.resultRight = check(outcome.GetResult());
    } else {
        answer.errorType = static_cast<int>(outcome.GetError().GetErrorType());
        answer.message = outcome.GetError().GetMessage();
        answer.retryable = outcome.GetError().ShouldRetry();
    }
    return answer;
}

// The window of the call: the allocations are counted (and failed) from the operation's start to
// its return (building the request and reading the result are the host's). With `everyThread`,
// the allocations of every thread are counted (an executor's threads with the caller's), from the
// call's start to its outcome in the caller's hands.
struct Window {
    bool armed = false;
    bool everyThread = false;
    Kind kind = Kind::OperatorNew;
    long failAt = 0;
    long failing = 1;
    long counted = 0;

    template <typename CALL>
    auto Run(CALL&& call) {
        // Disarmed also when an exception leaves the call.
        struct Armed {
            Window& window;
            const bool armed;
            ~Armed() {
                if (armed) window.counted = OomTest::Disarm();
            }
        } armedNow{*this, armed};
        armed = false;
        if (armedNow.armed && everyThread) OomTest::ArmEveryThread(kind, failAt, failing);
        else if (armedNow.armed) OomTest::Arm(kind, failAt, failing);
        return call();
    }
};

using ServerFactory = std::function<std::unique_ptr<VexaTest::SigningServer>()>;
// Starts a local server in the calling process and answers its port; the server runs until the
// process ends.
using ServerStart = std::function<int()>;

// A local server in a process of its own, so that its threads and their memory (and glibc's cache
// of their stacks) are not counted with the client's: it runs until destroyed. Made from a factory,
// it is a signature-checking server.
class ServerProcess {
public:
    explicit ServerProcess(const ServerFactory& makeServer);
    explicit ServerProcess(const ServerStart& start);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    pid_t m_pid = -1;
    int m_keepAlive = -1;
    int m_port = 0;
};

// A server and a client pointed at it; Call() makes one call.
class Session {
public:
    explicit Session(const ServerFactory& makeServer) : m_server(makeServer) {}
    virtual ~Session() = default;
    virtual Answer Call(Window& window) = 0;
    // Whether the call runs on threads of its own, whose allocations are swept too.
    virtual bool EveryThread() const { return false; }
    // Threads the call may start that stay once it has ended (they are not waited for).
    virtual int LastingThreads() const { return 0; }
    // Whether the call ended as it does when nothing fails: success with the right result.
    virtual bool Expected(const Answer& answer) const { return answer.success && answer.resultRight; }
    // Whether the call ended as it may when memory runs out: as it does when nothing fails, or with
    // the out-of-memory error, not retryable. Where the heap stays short past the first failure (a
    // stretch, or every allocation from there on), the error may also come in its short words,
    // which are made and copied without allocating.
    bool Accepts(const Answer& answer, bool heapStaysShort) const {
        if (Expected(answer)) return true;
        if (answer.success || answer.retryable ||
            answer.errorType != static_cast<int>(Vexa::Client::CoreErrors::INTERNAL_FAILURE)) {
            return false;
        }
        return answer.message == kOutOfMemory || (heapStaysShort && answer.message == kOutOfMemoryShort);
    }

protected:
    ServerProcess m_server;
};

using SessionFactory = std::function<std::unique_ptr<Session>()>;

struct Sweep {
    std::string name;
    SessionFactory session;
    bool laterCall;  // false: the client's first call; true: the call after one that succeeded
    Kind kind;
    Failing failing = Failing::One;
    // A fault the sweep finds that is being mended elsewhere (what and where): the sweep is
    // skipped, saying so, unless VEXA_OOM_AWAITED is set.
    const char* awaits = nullptr;
};

inline void PrintTo(const Sweep& sweep, std::ostream* out) { *out << sweep.name; }

// The sweep's name as a test's: its letters and digits.
std::string TestName(const Sweep& sweep);

// Runs the rows N = 1 .. one past the call's count (several at once); one test failure per
// failing row.
void RunSweep(const Sweep& sweep);

// The sweeps of a session for each kind of allocation and each of `modes`, named "<name>, first
// call" or "<name>, later call", then the kind and the mode.
std::vector<Sweep> SweepsOf(const std::string& name, const SessionFactory& session, bool laterCall,
                            std::initializer_list<Failing> modes, std::initializer_list<Kind> kinds,
                            const char* awaits = nullptr);

}  // namespace OomSweep
