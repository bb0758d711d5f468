#include <vexa/core/Globals.h>

#include <vexa/core/utils/EnumParseOverflowContainer.h>
#include <vexa/core/utils/ForkParts.h>

#include <atomic>
#include <shared_mutex>

namespace Vexa {

namespace Utils {

// Reaches the process-wide container's lock, which a fork holds while it is made (ForkHeldLock):
// a thread of the parent's could hold it for a new name, and the child, without that thread,
// would wait on it for good at its first name outside a model.
struct __attribute__((visibility("hidden"))) EnumOverflowAtFork {
    static std::shared_mutex& LockOf(EnumParseOverflowContainer& container) { return container.m_mutex; }
};

}  // namespace Utils

namespace GlobalsDetail {

// Never destroyed: mappers may run from other objects' static destructors at process exit.
Utils::EnumParseOverflowContainer& OverflowContainerInstance() {
    static auto* const instance = new Utils::EnumParseOverflowContainer();
    static Utils::ForkHeldLock<std::shared_mutex> heldOverFork(Utils::EnumOverflowAtFork::LockOf(*instance));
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
