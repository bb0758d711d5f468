#pragma once

#include <type_traits>

namespace Vexa {
namespace Client {

template <typename DERIVED>
class ClientWithAsyncTemplateMethods;
class AsyncCalls;
class AsyncCall;

// The door through which a service client's operation road (a template compiled into each client
// library) calls the parts a host supplied under the core's guard. Everything is private: it is
// not for a host to call.
class HostPartCall {
private:
    template <typename DERIVED>
    friend class ClientWithAsyncTemplateMethods;
    friend class AsyncCalls;
    friend class AsyncCall;

    enum class Ending { RAN, FAILED, OUT_OF_MEMORY };
    using Invoke = void (*)(void* part);

    // A duty of the call: FAILED when the part threw, OUT_OF_MEMORY for std::bad_alloc; a
    // cancelled thread's forced unwind passes.
    static Ending Duty(Invoke invoke, void* part);
    // The same verdict from inside a catch-all handler, for the exception being handled (a forced
    // unwind is thrown on): lets a duty's result be returned as it is made.
    static Ending Caught();
    // A part run while the client is made (a factory, the endpoint provider's set-up): false when it
    // threw anything; a cancelled thread's forced unwind passes.
    static bool AtConstruction(Invoke invoke, void* part);

    template <typename Part>
    static Ending Duty(Part&& part) {
        return Duty(&InvokePart<std::remove_reference_t<Part>>, Address(part));
    }
    template <typename Part>
    static bool AtConstruction(Part&& part) {
        return AtConstruction(&InvokePart<std::remove_reference_t<Part>>, Address(part));
    }

    template <typename Part>
    static void InvokePart(void* part) {
        (*static_cast<Part*>(part))();
    }
    template <typename Part>
    static void* Address(Part& part) {
        return const_cast<void*>(static_cast<const void*>(&part));
    }
};

}  // namespace Client
}  // namespace Vexa
