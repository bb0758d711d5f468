/*
 * Runs host-supplied parts through HostPartGuard, restating a duty's ending as HostPartCall's own
 * and passing a side channel's bool result on unchanged.
 */
#include <vexa/core/client/HostPartCall.h>

#include <vexa/core/utils/HostPartGuard.h>

namespace Vexa {
namespace Client {

HostPartCall::Ending HostPartCall::Duty(Invoke invoke, void* part) {
    switch (Utils::HostPartGuard::RunDutyErased(invoke, part)) {
        case Utils::HostPartGuard::Ending::RAN: return Ending::RAN;
        case Utils::HostPartGuard::Ending::OUT_OF_MEMORY: return Ending::OUT_OF_MEMORY;
        case Utils::HostPartGuard::Ending::FAILED: break;
    }
    return Ending::FAILED;
}

// DutyCaught judges the exception being handled, so this belongs inside a catch block; whatever is
// not out of memory counts as FAILED.
HostPartCall::Ending HostPartCall::Caught() {
    return Utils::HostPartGuard::DutyCaught() == Utils::HostPartGuard::Ending::OUT_OF_MEMORY ? Ending::OUT_OF_MEMORY
                                                                                             : Ending::FAILED;
}

bool HostPartCall::AtConstruction(Invoke invoke, void* part) {
    return Utils::HostPartGuard::RunSideChannelErased(invoke, part);
}

}  // namespace Client
}  // namespace Vexa
