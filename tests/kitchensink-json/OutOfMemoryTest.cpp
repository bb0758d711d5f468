// Memory running out during a call: every allocation of one operation call, in turn, is made to
// fail (on the calling thread only); the operation must answer success or the out-of-memory error
// each time and never let the exception out. (The sweep under tests/oom fails malloc as well, and
// checks leaks and the next call, in a build without the sanitizers.)

#include <gtest/gtest.h>

#include <vexa/kitchensinkjson/KitchenSinkJsonClient.h>
#include <vexa/kitchensinkjson/model/PutEverythingRequest.h>

#include "AllocationWatch.h"
#include "LocalClient.h"
#include "LocalHttpServer.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {
// Allocations counted on this thread, and the number of the one to fail (0: none).
thread_local long t_allocations = 0;
thread_local long t_failAt = 0;
// The size an open SizeWatch counts (0: none), and its count, over every thread.
std::atomic<std::size_t> g_watchedSize{0};
std::atomic<long> g_watched{0};

void* Allocate(std::size_t size) {
    if (size == g_watchedSize.load(std::memory_order_relaxed)) g_watched.fetch_add(1, std::memory_order_relaxed);
    if (t_failAt != 0 && ++t_allocations == t_failAt) {
        t_failAt = 0;
        throw std::bad_alloc();
    }
    if (t_failAt == 0) ++t_allocations;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) throw std::bad_alloc();
    return block;
}
}  // namespace

KitchenSinkJsonTest::SizeWatch::SizeWatch(std::size_t size) {
    g_watched = 0;
    g_watchedSize = size;
}
KitchenSinkJsonTest::SizeWatch::~SizeWatch() { g_watchedSize = 0; }
long KitchenSinkJsonTest::SizeWatch::Count() const { return g_watched.load(); }

namespace {
thread_local KitchenSinkJsonTest::ReleaseWatch* t_releaseWatch = nullptr;
}  // namespace

KitchenSinkJsonTest::ReleaseWatch::ReleaseWatch(std::string text) : m_text(std::move(text)) { t_releaseWatch = this; }
KitchenSinkJsonTest::ReleaseWatch::~ReleaseWatch() { t_releaseWatch = nullptr; }
void KitchenSinkJsonTest::ReleaseWatch::Released(const void* block) noexcept {
    ReleaseWatch* watch = t_releaseWatch;
    if (watch == nullptr || block == nullptr) return;
    const std::size_t size = malloc_usable_size(const_cast<void*>(block));
    if (memmem(block, size, watch->m_text.data(), watch->m_text.size()) != nullptr) ++watch->m_count;
}

namespace {
void Release(void* block) noexcept {
    KitchenSinkJsonTest::ReleaseWatch::Released(block);
    std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }

using namespace Vexa::KitchenSinkJson;
using namespace Vexa::KitchenSinkJson::Model;

TEST(KitchenSinkJsonOutOfMemory, EveryFailedAllocationOfACallGivesAnOutcome) {
    VexaTest::LocalHttpServer server;
    server.SetDefaultResponse(VexaTest::Response::Json(
        200, R"({"everything":{"text":"t","leaves":[{"name":"a","tags":["x","y"]}],"leafMap":{"k":{"size":1}}},"total":3})"));
    const auto client = KitchenSinkJsonTest::LocalClient(KitchenSinkJsonTest::LocalConfig(server));
    const PutEverythingRequest request =
        PutEverythingRequest().WithId("id").WithEverything(Everything().WithText("sent").WithInts({1, 2}));

    ASSERT_TRUE(client->PutEverything(request).IsSuccess());  // one-time set-up (connections) done
    t_allocations = 0;
    ASSERT_TRUE(client->PutEverything(request).IsSuccess());
    const long perCall = t_allocations;
    ASSERT_GT(perCall, 10);

    int outOfMemory = 0;
    for (long failAt = 1; failAt <= perCall; ++failAt) {
        t_allocations = 0;
        t_failAt = failAt;
        bool answered = false;
        try {
            const auto outcome = client->PutEverything(request);
            t_failAt = 0;
            answered = true;
            if (!outcome.IsSuccess()) {
                // Never another part's error, nor a body refused as too deeply nested.
                EXPECT_EQ(outcome.GetError().GetMessage(), "Out of memory during the call")
                    << "allocation " << failAt << " of " << perCall;
                EXPECT_EQ(outcome.GetError().GetErrorType(), KitchenSinkJsonErrors::INTERNAL_FAILURE);
                EXPECT_FALSE(outcome.GetError().ShouldRetry());
                ++outOfMemory;
            }
        } catch (...) {
            t_failAt = 0;
        }
        ASSERT_TRUE(answered) << "an exception left the operation when allocation " << failAt << " of " << perCall
                              << " failed";
    }
    // Failures that nothing below the operation turns into an error (building the body, reading
    // the result) reach the operation's own guard.
    EXPECT_GT(outOfMemory, 0);
}
