// The rule that decides whether an attempt handed a connection is sent, fed answer times by hand.
// Each row plays answers and cuts of some kinds, then reads how much time each kind needs left.

#include "../../platform/core/source/http/AnswerTimeRule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Vexa::Http::AnswerTimeRule;
using Ms = std::chrono::duration<double, std::milli>;

struct Step {
    enum { ANSWERED, CUT } what;
    std::uint64_t kind;
    double ms;
    int times = 1;
};

struct Need {
    std::uint64_t kind;
    double ms;
};

struct RuleRow {
    const char* name;
    std::vector<Step> steps;
    std::vector<Need> needs;
};

void PrintTo(const RuleRow& row, std::ostream* os) { *os << row.name; }

class AnswerTimeRuleRows : public testing::TestWithParam<RuleRow> {};

TEST_P(AnswerTimeRuleRows, NeedsWhatCallsOfTheKindTook) {
    const RuleRow& row = GetParam();
    AnswerTimeRule rule;
    for (const Step& step : row.steps) {
        const auto took = std::chrono::duration_cast<AnswerTimeRule::Duration>(Ms(step.ms));
        for (int i = 0; i < step.times; ++i) {
            if (step.what == Step::ANSWERED) {
                rule.Answered(step.kind, took);
            } else {
                rule.Cut(step.kind, took);
            }
        }
    }
    for (const Need& need : row.needs) {
        EXPECT_NEAR(Ms(rule.Needed(need.kind)).count(), need.ms, 0.001) << "kind " << need.kind;
        // Sent with exactly that much left, not with a microsecond less.
        const auto needed = std::chrono::duration_cast<AnswerTimeRule::Duration>(Ms(need.ms));
        EXPECT_TRUE(rule.Covers(need.kind, needed + std::chrono::microseconds(1))) << "kind " << need.kind;
        if (need.ms > 0) {
            EXPECT_FALSE(rule.Covers(need.kind, needed - std::chrono::microseconds(1))) << "kind " << need.kind;
        }
    }
}

constexpr auto A = Step::ANSWERED;
constexpr auto C = Step::CUT;

// Kinds 1 to 64 answer twice in 80 ms, then 1 again, then 65 twice.
std::vector<Step> KindsOneTo64ThenOneAnd65() {
    std::vector<Step> steps;
    for (std::uint64_t kind = 1; kind <= 64; ++kind) steps.push_back({A, kind, 80, 2});
    steps.push_back({A, 1, 80});
    steps.push_back({A, 65, 80, 2});
    return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AnswerTimeRuleRows,
    testing::Values(
        // Nothing known, or one answer alone: sent with any time left.
        RuleRow{"NothingKnownNeedsNothing", {}, {{7, 0}}},
        RuleRow{"OneAnswerAloneNeedsNothing", {{A, 7, 800}}, {{7, 0}}},
        // The second slowest answer, and a quarter more.
        RuleRow{"TheSecondSlowestAndAQuarter", {{A, 7, 800}, {A, 7, 400}}, {{7, 500}}},
        // The last eight answers are kept: 900 has left, 800 and 700 are kept.
        RuleRow{"TheLastEightAnswersCount", {{A, 7, 900}, {A, 7, 800}, {A, 7, 700}, {A, 7, 100, 6}}, {{7, 875}}},
        // Kinds are judged apart.
        RuleRow{"EachKindItsOwn", {{A, 1, 800, 2}, {A, 2, 8, 2}}, {{1, 1000}, {2, 10}, {3, 0}}},
        // A cut attempt took at least what it had: it counts like an answer when that is more
        // than the kind needs, and not at all when it is less.
        RuleRow{"CutsCountAsAtLeastTheirTime", {{C, 7, 800, 2}}, {{7, 1000}}},
        RuleRow{"ACutLongerThanNeededCounts", {{A, 7, 800}, {A, 7, 400}, {C, 7, 450}}, {{7, 562.5}}},
        RuleRow{"CutsShorterThanNeededTeachNothing", {{A, 7, 800}, {A, 7, 400}, {C, 7, 300, 7}}, {{7, 500}}},
        // Sixty-four kinds are kept: a new one takes the place of the one that learned longest ago.
        RuleRow{"TheKindThatLearnedLongestAgoIsForgotten", KindsOneTo64ThenOneAnd65(),
                {{1, 100}, {2, 0}, {3, 100}, {65, 100}}}),
    [](const testing::TestParamInfo<RuleRow>& info) { return std::string(info.param.name); });

}  // namespace
