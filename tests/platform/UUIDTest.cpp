#include <gtest/gtest.h>

#include <vexa/core/utils/UUID.h>

#include "GeneratedTokens.h"

#include <algorithm>
#include <set>
#include <string>

// Version 4 text: 8-4-4-4-12 lower-case hex digits, the version digit 4, the variant digit 8 to b.
// Across many draws every free bit position takes both values (a fixed or truncated source does not).
TEST(UUID, RandomUUIDsAreVersionFourAndDistinct) {
    std::set<std::string> seen;
    std::string highest(36, '0'), lowest(36, 'f');
    for (int i = 0; i < 1000; ++i) {
        std::string text = "kept only on failure";
        ASSERT_TRUE(Vexa::Utils::UUID::RandomUUID(text));
        ASSERT_EQ(text.size(), 36u) << text;
        for (std::size_t at = 0; at < text.size(); ++at) {
            const char c = text[at];
            if (at == 8 || at == 13 || at == 18 || at == 23) {
                ASSERT_EQ(c, '-') << text;
                continue;
            }
            ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << text;
            highest[at] = std::max(highest[at], c);
            lowest[at] = std::min(lowest[at], c);
        }
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 1000u);
    for (std::size_t at = 0; at < 36; ++at) {
        if (at == 8 || at == 13 || at == 14 || at == 18 || at == 19 || at == 23) continue;
        EXPECT_EQ(highest[at], 'f') << at;
        EXPECT_EQ(lowest[at], '0') << at;
    }
    EXPECT_EQ(Vexa::Utils::UUID::RandomUUID().size(), 36u);
}

// When the generator cannot give bytes (getrandom refused), the kernel's device can; when neither
// can, nothing is made up: the text is left as it was.
TEST(UUID, AFailingSourceFallsBackAndNoSourceGivesNoUUID) {
    using VexaTest::CountingBytes;
    using VexaTest::NoRandomBytes;
    struct Case {
        const char* name;
        Vexa::Utils::UUID::RandomSource primary;
        Vexa::Utils::UUID::RandomSource fallback;
        const char* expected;  // null: any version-4 UUID; "": none
    };
    const Case cases[] = {
        {"primary gives bytes", CountingBytes, NoRandomBytes, VexaTest::kCountingUuid},
        {"primary fails", NoRandomBytes, CountingBytes, VexaTest::kCountingUuid},
        {"primary fails, the device gives bytes", NoRandomBytes, nullptr, nullptr},
        {"both fail", NoRandomBytes, NoRandomBytes, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VexaTest::ScopedRandomSources sources(c.primary, c.fallback);
        std::string text = "kept on failure";
        const bool made = Vexa::Utils::UUID::RandomUUID(text);
        if (c.expected == nullptr) {
            ASSERT_TRUE(made);
            EXPECT_TRUE(VexaTest::IsUuidAt(text, 0) && text.size() == 36u) << text;
            EXPECT_NE(Vexa::Utils::UUID::RandomUUID(), text);
        } else if (*c.expected == '\0') {
            EXPECT_FALSE(made);
            EXPECT_EQ(text, "kept on failure");
            EXPECT_EQ(Vexa::Utils::UUID::RandomUUID(), "");
        } else {
            ASSERT_TRUE(made);
            EXPECT_EQ(text, c.expected);
        }
    }
}
