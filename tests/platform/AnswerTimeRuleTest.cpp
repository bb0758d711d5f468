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

// Kinds 1 to 64 answer in 80 ms, then 1 again, then 65.
std::vector<Step> KindsOneTo64ThenOneAnd65() {
    std::vector<Step> steps;
    for (std::uint64_t kind = 1; kind <= 64; ++kind) steps.push_back({A, kind, 80});
    steps.push_back({A, 1, 80});
    steps.push_back({A, 65, 80});
    return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AnswerTimeRuleRows,
    testing::Values(
        // Nothing known: sent with any time left.
        RuleRow{"NothingKnownNeedsNothing", {}, {{7, 0}}},
        // The first answer counts for a half (800 -> 400), the second for a third; a quarter more
        // is asked for.
        RuleRow{"FirstAnswersCountForAHalfThenAThird", {{A, 7, 800}}, {{7, 500}}},
        RuleRow{"SecondAnswer", {{A, 7, 800, 2}}, {{7, 533.333 * 5 / 4}}},
        // Seven answers of 800 give 700; from then on each counts for an eighth: 700 + 800 / 8.
        RuleRow{"WarmAnswersCountForAnEighth", {{A, 7, 800, 7}, {A, 7, 1500}}, {{7, 1000}}},
        RuleRow{"WarmAnswersCountForAnEighthDownwards", {{A, 7, 800, 7}, {A, 7, 0, 2}}, {{7, 535.9375 * 5 / 4}}},
        // Kinds are judged apart.
        RuleRow{"EachKindItsOwn", {{A, 1, 800}, {A, 2, 8}}, {{1, 500}, {2, 5}, {3, 0}}},
        // A cut attempt took at least what it had: it counts like an answer when that is more
        // than the estimate, and not at all when it is less.
        RuleRow{"ACutCountsAsAtLeastItsTime", {{C, 7, 800}}, {{7, 500}}},
        RuleRow{"ACutShorterThanTheEstimateTeachesNothing", {{A, 7, 800}, {C, 7, 300}}, {{7, 500}}},
        RuleRow{"ACutLongerThanTheEstimateCounts", {{A, 7, 800}, {C, 7, 900}}, {{7, 566.667 * 5 / 4}}},
        // Sixty-four kinds are kept: a new one takes the place of the one that learned longest ago.
        RuleRow{"TheKindThatLearnedLongestAgoIsForgotten",
                KindsOneTo64ThenOneAnd65(),
                {{1, 200.0 / 3}, {2, 0}, {3, 50}, {65, 50}}}),
    [](const testing::TestParamInfo<RuleRow>& info) { return std::string(info.param.name); });

}  // namespace
