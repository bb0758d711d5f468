#include <vexa/core/Globals.h>

#include <vexa/core/utils/EnumParseOverflowContainer.h>
#include <vexa/core/utils/ForkParts.h>

#include <atomic>
#include <new>
#include <shared_mutex>

namespace Vexa {

namespace Utils {

// The process-wide container's lock over a fork: held while the fork is made, so that the child
// finds the names whole and its lock free (a thread of the parent's could hold it for a new name;
// the child, without that thread, would wait on it for good at its first name outside a model).
struct __attribute__((visibility("hidden"))) EnumOverflowAtFork {
    ForkPart part;
    EnumParseOverflowContainer* container = nullptr;

    static EnumParseOverflowContainer& Of(void* owner) { return *static_cast<EnumOverflowAtFork*>(owner)->container; }
    static void Prepare(void* owner) noexcept { Of(owner).m_mutex.lock(); }
    static void Parent(void* owner) noexcept { Of(owner).m_mutex.unlock(); }
    static void Child(void* owner) noexcept { new (&Of(owner).m_mutex) std::shared_mutex; }

    // Added once, for the one container, in storage of its own and never destroyed.
    static void Add(EnumParseOverflowContainer& container) noexcept {
        alignas(EnumOverflowAtFork) static unsigned char storage[sizeof(EnumOverflowAtFork)];
        auto* made = new (storage) EnumOverflowAtFork;
        made->container = &container;
        made->part.owner = made;
        made->part.prepare = &Prepare;
        made->part.parent = &Parent;
        made->part.child = &Child;
        ForkParts::Add(made->part);
    }
};

}  // namespace Utils

namespace GlobalsDetail {

// Never destroyed: mappers may run from other objects' static destructors at process exit.
Utils::EnumParseOverflowContainer& OverflowContainerInstance() {
    static auto* const instance = [] {
        auto* made = new Utils::EnumParseOverflowContainer();
        Utils::EnumOverflowAtFork::Add(*made);
        return made;
    }();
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
