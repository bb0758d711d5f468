#pragma once
// The table of a client's enumerations for the round-trip tests: each row names an enumeration, its
// modelled names in value order (1..N) and its mapper's two directions. VEXA_TEST_ENUM(T, names...)
// writes a row from the model type T and its TMapper in scope.

#include <gtest/gtest.h>

#include <vexa/core/Globals.h>
#include <vexa/core/utils/HashingUtils.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace VexaTest {

struct EnumCase {
    const char* type;
    std::vector<std::string> names;  // value 1 first
    std::function<int(const std::string&)> forName;
    std::function<std::string(int)> nameFor;
};

#define VEXA_TEST_ENUM(T, ...)                                                                                      \
    ::VexaTest::EnumCase {                                                                                          \
        #T, {__VA_ARGS__}, [](const std::string& name) { return static_cast<int>(T##Mapper::Get##T##ForName(name)); }, \
            [](int value) { return T##Mapper::GetNameFor##T(static_cast<T>(value)); }                               \
    }

// The row of `type` (a failure, and the first row, when there is none).
inline const EnumCase& FindEnum(const std::vector<EnumCase>& cases, const std::string& type) {
    for (const auto& c : cases)
        if (type == c.type) return c;
    ADD_FAILURE() << "no enumeration " << type;
    return cases.front();
}

// The value the overflow container gives a name outside the model.
inline int EnumHash(const std::string& name) { return Vexa::Utils::HashingUtils::HashString(name.c_str()); }

// Removes the overflow container for the scope and installs a fresh one afterwards.
struct WithoutOverflowContainer {
    WithoutOverflowContainer() { Vexa::RemoveEnumOverflowContainer(); }
    ~WithoutOverflowContainer() { Vexa::InstallEnumOverflowContainer(); }
};

// Checks that every modelled name maps to its position and back and that 0 reads as no name;
// answers how many names the table holds.
inline std::size_t ExpectEveryNameMapsToItsPositionAndBack(const std::vector<EnumCase>& cases) {
    std::size_t total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(c.forName(c.names[i]), static_cast<int>(i + 1)) << c.names[i];
            EXPECT_EQ(c.nameFor(static_cast<int>(i + 1)), c.names[i]);
        }
        EXPECT_EQ(c.nameFor(0), "");  // not set, also with a container installed
        total += c.names.size();
    }
    return total;
}

// A name and the value it must have in one enumeration.
struct NameAt {
    const char* type;
    const char* name;
    int value;
};

// Checks each name against its value, both ways, in its own enumeration.
inline void ExpectNamesAt(const std::vector<EnumCase>& cases, const std::vector<NameAt>& names) {
    for (const auto& c : names) {
        EXPECT_EQ(FindEnum(cases, c.type).forName(c.name), c.value) << c.type << " " << c.name;
        EXPECT_EQ(FindEnum(cases, c.type).nameFor(c.value), c.name) << c.type << " " << c.name;
    }
}

}  // namespace VexaTest
