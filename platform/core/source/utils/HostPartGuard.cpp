#include <vexa/core/utils/HostPartGuard.h>

#include <vexa/core/utils/BaseCallMark.h>

#include <cxxabi.h>

#include <new>

// glibc's forced unwind carries no exception object: binding it to the catch clause's reference is
// what the C++ runtime itself does, so the sanitizer's checks are left out of these two functions
// (the parts they call are compiled apart, with their own checks).
#if defined(__GNUC__) && !defined(__clang__)
#define VEXA_CATCHES_FORCED_UNWIND __attribute__((no_sanitize_undefined))
#elif defined(__clang__)
#define VEXA_CATCHES_FORCED_UNWIND __attribute__((no_sanitize("null")))
#else
#define VEXA_CATCHES_FORCED_UNWIND
#endif

namespace Vexa {
namespace Utils {
namespace HostPartGuard {

VEXA_CATCHES_FORCED_UNWIND Ending DutyCaught() {
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::bad_alloc&) {
        return Ending::OUT_OF_MEMORY;
    } catch (...) {
        return Ending::FAILED;
    }
}

Ending RunDutyErased(Invoke invoke, void* part) {
    const BaseCallMark barrier;
    try {
        invoke(part);
        return Ending::RAN;
    } catch (...) {
        return DutyCaught();
    }
}

VEXA_CATCHES_FORCED_UNWIND bool RunSideChannelErased(Invoke invoke, void* part) {
    const BaseCallMark barrier;
    try {
        invoke(part);
        return true;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return false;
    }
}

}  // namespace HostPartGuard
}  // namespace Utils
}  // namespace Vexa
