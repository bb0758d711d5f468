#include <vexa/core/utils/ForkParts.h>

#include <mutex>
#include <new>

#include <pthread.h>

namespace Vexa {
namespace Utils {

std::atomic<std::uint32_t> ForkParts::s_count{0};

namespace {

// The list of parts, in storage of its own and never destroyed: a part made by a static object may
// be taken out as the process ends.
struct PartList {
    std::mutex mutex;
    ForkPart* first = nullptr;
    ForkPart* last = nullptr;
    // The part prepared before the list's lock is taken (the timer): its firing, let to end, may
    // run host code that adds or takes out a part.
    std::atomic<ForkPart*> before{nullptr};
};

PartList& TheList() noexcept {
    alignas(PartList) static unsigned char storage[sizeof(PartList)];
    static PartList* const list = [] {
        auto* made = new (storage) PartList;
        // Without the handlers (the system is out of them) a child still works as long as no other
        // thread held a part's lock at the fork; there is nothing better to do.
        (void)::pthread_atfork(&ForkParts::Prepare, &ForkParts::Parent, &ForkParts::Child);
        return made;
    }();
    return *list;
}

}  // namespace

// The list's lock is held from prepare to parent or child, so no part is added or taken out while
// a fork is made.
void ForkParts::Prepare() noexcept {
    PartList& list = TheList();
    ForkPart* const before = list.before.load(std::memory_order_acquire);
    if (before != nullptr) before->prepare(before->owner);
    list.mutex.lock();
    for (ForkPart* part = list.first; part != nullptr; part = part->next) part->prepare(part->owner);
}

void ForkParts::Parent() noexcept {
    PartList& list = TheList();
    for (ForkPart* part = list.last; part != nullptr; part = part->prev) part->parent(part->owner);
    list.mutex.unlock();
    ForkPart* const before = list.before.load(std::memory_order_acquire);
    if (before != nullptr) before->parent(before->owner);
}

void ForkParts::Child() noexcept {
    PartList& list = TheList();
    s_count.fetch_add(1, std::memory_order_relaxed);
    for (ForkPart* part = list.last; part != nullptr; part = part->prev) part->child(part->owner);
    new (&list.mutex) std::mutex;
    ForkPart* const before = list.before.load(std::memory_order_acquire);
    if (before != nullptr) before->child(before->owner);
}

void ForkParts::Add(ForkPart& part) noexcept {
    PartList& list = TheList();
    std::lock_guard<std::mutex> lock(list.mutex);
    if (part.listed) return;
    part.next = nullptr;
    part.prev = list.last;
    (list.last != nullptr ? list.last->next : list.first) = &part;
    list.last = &part;
    part.listed = true;
}

void ForkParts::AddBeforeAll(ForkPart& part) noexcept { TheList().before.store(&part, std::memory_order_release); }

std::uint32_t ForkParts::CountFromNow() noexcept {
    (void)TheList();
    return Count();
}

void ForkParts::Remove(ForkPart& part) noexcept {
    PartList& list = TheList();
    std::lock_guard<std::mutex> lock(list.mutex);
    if (!part.listed) return;
    (part.prev != nullptr ? part.prev->next : list.first) = part.next;
    (part.next != nullptr ? part.next->prev : list.last) = part.prev;
    part.prev = part.next = nullptr;
    part.listed = false;
}

}  // namespace Utils
}  // namespace Vexa
