#pragma once

// How the SDK calls a part a host supplied (a signer, a provider, a transport, a strategy, a
// factory, the log system, telemetry, a handler or stream of the request): every such call goes
// through one of the two wrappers below; not part of the installed headers.
//
// Both let glibc's forced unwind pass (a thread cancelled inside the part unwinds through the SDK,
// releasing its locks and counts); neither lets anything else leave.

#include <new>
#include <type_traits>
#include <utility>

namespace Vexa {
namespace Utils {
namespace HostPartGuard {

// How a duty ended.
enum class Ending { RAN, FAILED, OUT_OF_MEMORY };

// The part, called through a plain function: the catching is done in one place, out of line.
using Invoke = void (*)(void* part);
Ending RunDutyErased(Invoke invoke, void* part);
// Inside a catch-all handler: what the exception being handled means for a duty (OUT_OF_MEMORY or
// FAILED); a cancelled thread's forced unwind is thrown on. For a caller whose result must be
// returned as it is made, without being stored and moved out of the guard.
Ending DutyCaught();
bool RunSideChannelErased(Invoke invoke, void* part);

template <typename Part>
void InvokePart(void* part) {
    (*static_cast<Part*>(part))();
}
template <typename Part>
void* Address(Part& part) {
    return const_cast<void*>(static_cast<const void*>(&part));
}

// A duty: the call cannot go on without it. A throw ends the call with an error naming the part
// (FAILED), std::bad_alloc with the out-of-memory error (OUT_OF_MEMORY); the caller says which.
template <typename Part>
Ending RunDuty(Part&& part) {
    return RunDutyErased(&InvokePart<std::remove_reference_t<Part>>, Address(part));
}

// A side channel: the call's outcome never depends on it. Whatever it throws (std::bad_alloc
// included) is swallowed and `logFailure()` runs, itself guarded the same way (the log may be the
// part that failed, or memory may have run out); false when the part threw.
// A duty inside a step that gives its own failure: false when the part threw; running out of
// memory is thrown on (std::bad_alloc), to the call's out-of-memory error.
template <typename Part>
bool RunPassingOutOfMemory(Part&& part) {
    switch (RunDuty(std::forward<Part>(part))) {
        case Ending::RAN: return true;
        case Ending::OUT_OF_MEMORY: throw std::bad_alloc();
        case Ending::FAILED: break;
    }
    return false;
}

template <typename Part, typename LogFailure>
bool RunSideChannel(Part&& part, LogFailure&& logFailure) {
    if (RunSideChannelErased(&InvokePart<std::remove_reference_t<Part>>, Address(part))) return true;
    RunSideChannelErased(&InvokePart<std::remove_reference_t<LogFailure>>, Address(logFailure));
    return false;
}

template <typename Part>
bool RunSideChannel(Part&& part) {
    return RunSideChannelErased(&InvokePart<std::remove_reference_t<Part>>, Address(part));
}

// The one policy for a factory of the configuration run while a client is made: a side channel of
// the construction. Whatever it throws (std::bad_alloc included) never leaves the constructor;
// false then, and the caller logs the failure naming the factory and puts in the part's place
// what the part's own rule says (a refusing HTTP client, the default retry strategy or telemetry,
// a failed init for the executor).
template <typename Factory>
bool RunFactory(Factory&& factory) {
    return RunSideChannel(std::forward<Factory>(factory));
}

}  // namespace HostPartGuard
}  // namespace Utils
}  // namespace Vexa
