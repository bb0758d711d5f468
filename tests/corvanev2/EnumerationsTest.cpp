// Every event-bus enumeration: each model name gives its value (1, 2, ... in model order) and back;
// names are matched exactly; a name outside the model is kept by the core's overflow store under its
// hash, or gives 0 without the store; 0 gives the empty name.

#include <gtest/gtest.h>

#include <vexa/core/Globals.h>
#include <vexa/core/utils/HashingUtils.h>
#include <vexa/corvanev2/model/BusState.h>
#include <vexa/corvanev2/model/DeduplicationType.h>
#include <vexa/corvanev2/model/EventSourceState.h>
#include <vexa/corvanev2/model/EventSourceType.h>
#include <vexa/corvanev2/model/FilterLanguage.h>
#include <vexa/corvanev2/model/FilterScope.h>
#include <vexa/corvanev2/model/IncludePayload.h>
#include <vexa/corvanev2/model/InvocationType.h>
#include <vexa/corvanev2/model/LogLevel.h>
#include <vexa/corvanev2/model/OrderingType.h>
#include <vexa/corvanev2/model/PointType.h>
#include <vexa/corvanev2/model/ResumePosition.h>
#include <vexa/corvanev2/model/RetryStrategy.h>
#include <vexa/corvanev2/model/StartingPosition.h>
#include <vexa/corvanev2/model/SubscriberState.h>
#include <vexa/corvanev2/model/SuccessCode.h>
#include <vexa/corvanev2/model/TransformerType.h>

#include <functional>
#include <string>
#include <vector>

using namespace Vexa::CorvaneV2::Model;

namespace {

struct EnumRow {
    const char* enumeration;
    std::vector<std::string> names;
    std::function<int(const std::string&)> toValue;
    std::function<std::string(int)> toName;
};

template <typename E>
EnumRow Row(const char* enumeration, std::vector<std::string> names, E (*toValue)(const std::string&),
            std::string (*toName)(E)) {
    return {enumeration, std::move(names), [toValue](const std::string& name) { return static_cast<int>(toValue(name)); },
            [toName](int value) { return toName(static_cast<E>(value)); }};
}

std::vector<EnumRow> Enumerations() {
    return {
        Row<BusState>("BusState", {"CREATING", "CREATE_FAILED", "UPDATING", "UPDATE_FAILED", "DELETING", "ACTIVE", "DELETE_FAILED"}, &BusStateMapper::GetBusStateForName, &BusStateMapper::GetNameForBusState),
        Row<DeduplicationType>("DeduplicationType", {"CONTENT_BASED"}, &DeduplicationTypeMapper::GetDeduplicationTypeForName, &DeduplicationTypeMapper::GetNameForDeduplicationType),
        Row<EventSourceState>("EventSourceState", {"CREATING", "ACTIVE", "UPDATING", "CREATE_FAILED", "UPDATE_FAILED", "DELETING", "DELETE_FAILED"}, &EventSourceStateMapper::GetEventSourceStateForName, &EventSourceStateMapper::GetNameForEventSourceState),
        Row<EventSourceType>("EventSourceType", {"VEXA_SERVICE_EVENTS", "PARTNER_EVENTS"}, &EventSourceTypeMapper::GetEventSourceTypeForName, &EventSourceTypeMapper::GetNameForEventSourceType),
        Row<FilterLanguage>("FilterLanguage", {"CORVANE_PATTERN"}, &FilterLanguageMapper::GetFilterLanguageForName, &FilterLanguageMapper::GetNameForFilterLanguage),
        Row<FilterScope>("FilterScope", {"DATA", "METADATA", "SYSTEM_METADATA"}, &FilterScopeMapper::GetFilterScopeForName, &FilterScopeMapper::GetNameForFilterScope),
        Row<IncludePayload>("IncludePayload", {"FULL", "ON_ERROR_ONLY"}, &IncludePayloadMapper::GetIncludePayloadForName, &IncludePayloadMapper::GetNameForIncludePayload),
        Row<InvocationType>("InvocationType", {"EVENT", "REQUEST_RESPONSE"}, &InvocationTypeMapper::GetInvocationTypeForName, &InvocationTypeMapper::GetNameForInvocationType),
        Row<LogLevel>("LogLevel", {"OFF", "ERROR", "INFO"}, &LogLevelMapper::GetLogLevelForName, &LogLevelMapper::GetNameForLogLevel),
        Row<OrderingType>("OrderingType", {"FIFO", "UNORDERED"}, &OrderingTypeMapper::GetOrderingTypeForName, &OrderingTypeMapper::GetNameForOrderingType),
        Row<PointType>("PointType", {"HORIZON", "TIMESTAMP"}, &PointTypeMapper::GetPointTypeForName, &PointTypeMapper::GetNameForPointType),
        Row<ResumePosition>("ResumePosition", {"LAST_PROCESSED", "LATEST"}, &ResumePositionMapper::GetResumePositionForName, &ResumePositionMapper::GetNameForResumePosition),
        Row<RetryStrategy>("RetryStrategy", {"ALL"}, &RetryStrategyMapper::GetRetryStrategyForName, &RetryStrategyMapper::GetNameForRetryStrategy),
        Row<StartingPosition>("StartingPosition", {"LATEST", "POINT_IN_TIME"}, &StartingPositionMapper::GetStartingPositionForName, &StartingPositionMapper::GetNameForStartingPosition),
        Row<SubscriberState>("SubscriberState", {"RUNNING", "STOPPED"}, &SubscriberStateMapper::GetSubscriberStateForName, &SubscriberStateMapper::GetNameForSubscriberState),
        Row<SuccessCode>("SuccessCode", {"PUBLISHED", "DEDUPLICATED"}, &SuccessCodeMapper::GetSuccessCodeForName, &SuccessCodeMapper::GetNameForSuccessCode),
        Row<TransformerType>("TransformerType", {"RAW", "WITH_METADATA", "JSONATA"}, &TransformerTypeMapper::GetTransformerTypeForName, &TransformerTypeMapper::GetNameForTransformerType),
    };
}

// Takes the overflow store away for the life of the object.
struct WithoutOverflowStore {
    WithoutOverflowStore() { Vexa::RemoveEnumOverflowContainer(); }
    ~WithoutOverflowStore() { Vexa::InstallEnumOverflowContainer(); }
};

}  // namespace

TEST(CorvaneEnumerations, ModelNamesRoundTripAndOtherNamesGoThroughTheOverflowStore) {
    const auto rows = Enumerations();
    std::size_t total = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.enumeration);
        for (std::size_t i = 0; i < row.names.size(); ++i) {
            EXPECT_EQ(row.toValue(row.names[i]), static_cast<int>(i + 1)) << row.names[i];
            EXPECT_EQ(row.toName(static_cast<int>(i + 1)), row.names[i]);
        }
        total += row.names.size();
        EXPECT_EQ(row.toName(0), "");

        // Exact matching: another case or a trailing blank is a name outside the model.
        for (const std::string& other : {row.names[0] + " ", std::string("x") + row.names[0], std::string("NEW_ONE")}) {
            const int value = row.toValue(other);
            EXPECT_EQ(value, Vexa::Utils::HashingUtils::HashString(other.c_str())) << other;
            EXPECT_EQ(row.toName(value), other);
        }
        {
            WithoutOverflowStore noStore;
            EXPECT_EQ(row.toValue("NOT_IN_THE_MODEL"), 0);
            EXPECT_EQ(row.toName(Vexa::Utils::HashingUtils::HashString("NOT_IN_THE_MODEL")), "");
        }
    }
    EXPECT_EQ(rows.size(), 17u);
    EXPECT_EQ(total, 44u);
}

TEST(CorvaneEnumerations, EachMapperComparesOnlyItsOwnNames) {
    EXPECT_EQ(ResumePositionMapper::GetResumePositionForName("LATEST"), ResumePosition::LATEST);
    EXPECT_EQ(static_cast<int>(ResumePositionMapper::GetResumePositionForName("LATEST")), 2);
    EXPECT_EQ(static_cast<int>(StartingPositionMapper::GetStartingPositionForName("LATEST")), 1);
    EXPECT_EQ(static_cast<int>(BusStateMapper::GetBusStateForName("ACTIVE")), 6);
    EXPECT_EQ(static_cast<int>(EventSourceStateMapper::GetEventSourceStateForName("ACTIVE")), 2);
    EXPECT_EQ(EventSourceStateMapper::GetNameForEventSourceState(static_cast<EventSourceState>(6)), "DELETING");
    EXPECT_EQ(static_cast<int>(OrderingTypeMapper::GetOrderingTypeForName("fifo")),
              Vexa::Utils::HashingUtils::HashString("fifo"));
}
