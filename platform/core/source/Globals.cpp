#include <vexa/core/Globals.h>

#include <vexa/core/utils/EnumParseOverflowContainer.h>

#include <atomic>

namespace Vexa {

namespace GlobalsDetail {

// Never destroyed: mappers may run from other objects' static destructors at process exit.
Utils::EnumParseOverflowContainer& OverflowContainerInstance() {
    static auto* const instance = new Utils::EnumParseOverflowContainer();
    return *instance;
}

std::atomic<bool> g_overflowContainerInstalled{true};

}  // namespace GlobalsDetail

Utils::EnumParseOverflowContainer* GetEnumOverflowContainer() {
    return GlobalsDetail::g_overflowContainerInstalled.load(std::memory_order_acquire)
               ? &GlobalsDetail::OverflowContainerInstance()
               : nullptr;
}

void InstallEnumOverflowContainer() {
    GlobalsDetail::g_overflowContainerInstalled.store(true, std::memory_order_release);
}

void RemoveEnumOverflowContainer() {
    if (GlobalsDetail::g_overflowContainerInstalled.exchange(false, std::memory_order_acq_rel))
        GlobalsDetail::OverflowContainerInstance().Clear();
}

}  // namespace Vexa
