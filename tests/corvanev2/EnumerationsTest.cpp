// Every event-bus enumeration: each model name gives its value (1, 2, ... in model order) and back;
// names are matched exactly; a name outside the model is kept by the core's overflow store under its
// hash, or gives 0 without the store; 0 gives the empty name.

#include <gtest/gtest.h>

#include <vexa/core/Globals.h>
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

#include "EnumerationTable.h"

#include <string>
#include <vector>

using namespace Vexa::CorvaneV2::Model;

namespace {

using VexaTest::EnumCase;
using VexaTest::EnumHash;
using VexaTest::WithoutOverflowContainer;
// Each use gives the enumeration type and then its names. The order of the names is test data,
// because a name's position, counted from 1, is the value it is expected to map to.
#define CORVANE_ENUM VEXA_TEST_ENUM

// The table is built on the first call, not during static initialization, and the same object is
// returned after that. "ACTIVE" shows why the order within a row matters: it stands sixth in
// BusState and second in EventSourceState, so it must give 6 in one and 2 in the other.
const std::vector<EnumCase>& Enumerations() {
    static const std::vector<EnumCase> cases{
        CORVANE_ENUM(BusState,
            "CREATING", "CREATE_FAILED", "UPDATING", "UPDATE_FAILED", "DELETING", "ACTIVE", "DELETE_FAILED"),
        CORVANE_ENUM(DeduplicationType, "CONTENT_BASED"),
        CORVANE_ENUM(EventSourceState,
            "CREATING", "ACTIVE", "UPDATING", "CREATE_FAILED", "UPDATE_FAILED", "DELETING", "DELETE_FAILED"),
        CORVANE_ENUM(EventSourceType, "VEXA_SERVICE_EVENTS", "PARTNER_EVENTS"),
        CORVANE_ENUM(FilterLanguage, "CORVANE_PATTERN"),
        CORVANE_ENUM(FilterScope, "DATA", "METADATA", "SYSTEM_METADATA"),
        CORVANE_ENUM(IncludePayload, "FULL", "ON_ERROR_ONLY"),
        CORVANE_ENUM(InvocationType, "EVENT", "REQUEST_RESPONSE"),
        CORVANE_ENUM(LogLevel, "OFF", "ERROR", "INFO"),
        CORVANE_ENUM(OrderingType, "FIFO", "UNORDERED"),
        CORVANE_ENUM(PointType, "HORIZON", "TIMESTAMP"),
        CORVANE_ENUM(ResumePosition, "LAST_PROCESSED", "LATEST"),
        CORVANE_ENUM(RetryStrategy, "ALL"),
        CORVANE_ENUM(StartingPosition, "LATEST", "POINT_IN_TIME"),
        CORVANE_ENUM(SubscriberState, "RUNNING", "STOPPED"),
        CORVANE_ENUM(SuccessCode, "PUBLISHED", "DEDUPLICATED"),
        CORVANE_ENUM(TransformerType, "RAW", "WITH_METADATA", "JSONATA"),
    };
    return cases;
}

}  // namespace

TEST(CorvaneEnumerations, ModelNamesRoundTripAndOtherNamesGoThroughTheOverflowStore) {
    const auto& rows = Enumerations();
    // The helper returns how many names it checked. Together with the row count below, this
    // notices a name or a whole row that drops out of the table, which the loops alone would pass
    // over in silence.
    EXPECT_EQ(VexaTest::ExpectEveryNameMapsToItsPositionAndBack(rows), 44u);
    EXPECT_EQ(rows.size(), 17u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        // Exact matching: another case or a trailing blank is a name outside the model.
        for (const std::string& other : {row.names[0] + " ", std::string("x") + row.names[0], std::string("NEW_ONE")}) {
            // The lookup by name has to come first: it puts the unknown name into the overflow
            // store, and only then can the reverse lookup below turn the hash back into the text.
            const int value = row.forName(other);
            EXPECT_EQ(value, EnumHash(other)) << other;
            EXPECT_EQ(row.nameFor(value), other);
        }
        {
            // The extra block limits the time without the store to these two checks. The next row
            // needs the store again, since its unknown names must come back as hashes and not as
            // 0.
            WithoutOverflowContainer noStore;
            EXPECT_EQ(row.forName("NOT_IN_THE_MODEL"), 0);
            // The hash is computed directly because forName gives 0 here; with nothing stored
            // under it, the reverse lookup has only the empty name to give.
            EXPECT_EQ(row.nameFor(EnumHash("NOT_IN_THE_MODEL")), "");
        }
    }
}

// Several enumerations share names, so the same text must give a different value in each: "LATEST"
// is 2 as a resume position and 1 as a starting position.
TEST(CorvaneEnumerations, EachMapperComparesOnlyItsOwnNames) {
    EXPECT_EQ(ResumePositionMapper::GetResumePositionForName("LATEST"), ResumePosition::LATEST);
    EXPECT_EQ(static_cast<int>(ResumePositionMapper::GetResumePositionForName("LATEST")), 2);
    EXPECT_EQ(static_cast<int>(StartingPositionMapper::GetStartingPositionForName("LATEST")), 1);
    EXPECT_EQ(static_cast<int>(BusStateMapper::GetBusStateForName("ACTIVE")), 6);
    EXPECT_EQ(static_cast<int>(EventSourceStateMapper::GetEventSourceStateForName("ACTIVE")), 2);
    // The reverse direction is just as separate: 6 is "DELETING" here, while in BusState the sixth
    // name is "ACTIVE".
    EXPECT_EQ(EventSourceStateMapper::GetNameForEventSourceState(static_cast<EventSourceState>(6)), "DELETING");
    // The lower-case text must not fall back on FIFO, whose value is 1; it is treated like any
    // other unknown name and gives its hash.
    EXPECT_EQ(static_cast<int>(OrderingTypeMapper::GetOrderingTypeForName("fifo")), EnumHash("fifo"));
}
