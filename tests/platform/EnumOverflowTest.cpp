#include "ForkedChild.h"

#include <gtest/gtest.h>

#include <vexa/core/Globals.h>
#include <vexa/core/utils/EnumParseOverflowContainer.h>
#include <vexa/core/utils/HashingUtils.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using Vexa::Utils::EnumParseOverflowContainer;
namespace HashingUtils = Vexa::Utils::HashingUtils;

namespace {

// A name-to-value and value-to-name pair over the two names "RED" (1) and "GREEN" (2), built as
// generated enumeration mappers are.
int ColourForName(const std::string& name) {
    static const int kRedHash = HashingUtils::HashString("RED");
    static const int kGreenHash = HashingUtils::HashString("GREEN");
    const int hash = HashingUtils::HashString(name);
    if (hash == kRedHash) return 1;
    if (hash == kGreenHash) return 2;
    EnumParseOverflowContainer* overflow = Vexa::GetEnumOverflowContainer();
    if (overflow == nullptr) return 0;
    overflow->StoreOverflow(hash, name);
    return hash;
}

std::string NameForColour(int value) {
    if (value == 1) return "RED";
    if (value == 2) return "GREEN";
    if (value == 0) return std::string();
    EnumParseOverflowContainer* overflow = Vexa::GetEnumOverflowContainer();
    return overflow ? overflow->RetrieveOverflow(value) : std::string();
}

// Leaves the process-wide container installed (its default) after each test.
class EnumOverflow : public ::testing::Test {
protected:
    void TearDown() override { Vexa::InstallEnumOverflowContainer(); }
};

}  // namespace

TEST_F(EnumOverflow, ContainerKeepsTheFirstNameUnderAHash) {
    EnumParseOverflowContainer container;
    EXPECT_EQ(container.RetrieveOverflow(1234), "");
    container.StoreOverflow(1234, "PURPLE");
    container.StoreOverflow(1234, "ORANGE");  // a colliding later name does not replace it
    container.StoreOverflow(-5, "NEGATIVE");
    EXPECT_EQ(container.RetrieveOverflow(1234), "PURPLE");
    EXPECT_EQ(container.RetrieveOverflow(-5), "NEGATIVE");
    container.Clear();
    EXPECT_EQ(container.RetrieveOverflow(1234), "");
}

TEST_F(EnumOverflow, NamesOutsideTheModelRoundTripOnlyWithAnInstalledContainer) {
    Vexa::InstallEnumOverflowContainer();
    ASSERT_NE(Vexa::GetEnumOverflowContainer(), nullptr);
    EXPECT_EQ(ColourForName("GREEN"), 2);
    const int purple = ColourForName("PURPLE");
    EXPECT_EQ(purple, HashingUtils::HashString("PURPLE"));
    EXPECT_EQ(NameForColour(purple), "PURPLE");
    EXPECT_EQ(ColourForName("red"), HashingUtils::HashString("red"));  // names match exactly
    EXPECT_EQ(NameForColour(0), "");

    Vexa::RemoveEnumOverflowContainer();
    EXPECT_EQ(Vexa::GetEnumOverflowContainer(), nullptr);
    EXPECT_EQ(ColourForName("RED"), 1);
    EXPECT_EQ(ColourForName("PURPLE"), 0);
    EXPECT_EQ(NameForColour(purple), "");

    // A container installed again starts empty.
    Vexa::InstallEnumOverflowContainer();
    EXPECT_EQ(NameForColour(purple), "");
    EXPECT_EQ(NameForColour(ColourForName("PURPLE")), "PURPLE");
}

TEST_F(EnumOverflow, ConcurrentStoresAndLookupsKeepEveryName) {
    EnumParseOverflowContainer container;
    constexpr int kThreads = 8;
    constexpr int kNames = 300;
    std::vector<std::thread> threads;
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&container, &mismatches, t] {
            // Every thread stores the same shared names and names of its own, and reads them back.
            for (int i = 0; i < kNames; ++i) {
                const std::string shared = "SHARED_" + std::to_string(i);
                const std::string own = "OWN_" + std::to_string(t) + "_" + std::to_string(i);
                container.StoreOverflow(HashingUtils::HashString(shared), shared);
                container.StoreOverflow(HashingUtils::HashString(own), own);
                if (container.RetrieveOverflow(HashingUtils::HashString(shared)) != shared) ++mismatches[t];
                if (container.RetrieveOverflow(HashingUtils::HashString(own)) != own) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    EXPECT_EQ(container.RetrieveOverflow(HashingUtils::HashString("OWN_7_299")), "OWN_7_299");
}

// A child of fork() made while other threads of the parent hold the process-wide container's lock
// over and over (each Clear() takes it whole) finds it free: it stores a name outside the model and
// reads it back at once, as a pre-fork server's worker parsing its first answer does.
TEST_F(EnumOverflow, AChildForkedWhileOtherThreadsHoldTheContainersLockStoresAndReadsItsOwnName) {
    Vexa::InstallEnumOverflowContainer();
    EnumParseOverflowContainer* const overflow = Vexa::GetEnumOverflowContainer();
    ASSERT_NE(overflow, nullptr);
    std::atomic<bool> stop{false};
    std::vector<std::thread> holders;
    for (int t = 0; t < 4; ++t)
        holders.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) overflow->Clear();  // the exclusive lock, nothing allocated
        });
    std::string failure;
    for (int round = 0; round < 20 && failure.empty(); ++round) {
        // The child starts no thread: one that waits on the lock for good is killed by the watchdog.
        failure = VexaTest::InForkedChild(
            "storing and reading a name outside the model",
            [] {
                const int value = ColourForName("CHILDS-OWN");
                return NameForColour(value) == "CHILDS-OWN" ? std::string() : std::string("it read back another name");
            },
            std::chrono::seconds(10));
        if (!failure.empty()) failure = "round " + std::to_string(round) + ": " + failure;
    }
    stop = true;
    for (auto& holder : holders) holder.join();
    EXPECT_EQ(failure, "");
}
