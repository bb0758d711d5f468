// Enumerations of the SkyrellUlvar model: every modelled name maps to its position (1..N) and back,
// a name shared by several enumerations takes its own position in each, names match exactly, and
// names outside the model go through the core's overflow container.

#include <gtest/gtest.h>

#include <vexa/core/Globals.h>
#include <vexa/core/utils/HashingUtils.h>
#include <vexa/skyrellulvar/model/AccessGrantPermission.h>
#include <vexa/skyrellulvar/model/AccessGrantPrincipalType.h>
#include <vexa/skyrellulvar/model/AccessGrantType.h>
#include <vexa/skyrellulvar/model/AccessProfileType.h>
#include <vexa/skyrellulvar/model/AlertSortField.h>
#include <vexa/skyrellulvar/model/AlertSortOrder.h>
#include <vexa/skyrellulvar/model/AlertState.h>
#include <vexa/skyrellulvar/model/AssumeStatus.h>
#include <vexa/skyrellulvar/model/AuthType.h>
#include <vexa/skyrellulvar/model/Comparator.h>
#include <vexa/skyrellulvar/model/DomainStatus.h>
#include <vexa/skyrellulvar/model/EdgeType.h>
#include <vexa/skyrellulvar/model/EncryptionStrategy.h>
#include <vexa/skyrellulvar/model/IdentityProvider.h>
#include <vexa/skyrellulvar/model/IntegrationStatus.h>
#include <vexa/skyrellulvar/model/IntegrationType.h>
#include <vexa/skyrellulvar/model/MetricAggregationTemporality.h>
#include <vexa/skyrellulvar/model/MetricMonotonicity.h>
#include <vexa/skyrellulvar/model/NodeCategory.h>
#include <vexa/skyrellulvar/model/NodeType.h>
#include <vexa/skyrellulvar/model/NotificationStatus.h>
#include <vexa/skyrellulvar/model/NotificationTargetType.h>
#include <vexa/skyrellulvar/model/OrganizationCredentialType.h>
#include <vexa/skyrellulvar/model/OrganizationGrantPermission.h>
#include <vexa/skyrellulvar/model/OrganizationGrantPrincipalType.h>
#include <vexa/skyrellulvar/model/PrincipalType.h>
#include <vexa/skyrellulvar/model/QueryLanguage.h>
#include <vexa/skyrellulvar/model/QueryStatus.h>
#include <vexa/skyrellulvar/model/RowScopeOperator.h>
#include <vexa/skyrellulvar/model/Scope.h>
#include <vexa/skyrellulvar/model/Signal.h>
#include <vexa/skyrellulvar/model/SignalType.h>
#include <vexa/skyrellulvar/model/Source.h>
#include <vexa/skyrellulvar/model/SpaceStatus.h>
#include <vexa/skyrellulvar/model/TelemetryType.h>
#include <vexa/skyrellulvar/model/ThresholdMode.h>
#include <vexa/skyrellulvar/model/ViewType.h>

#include <functional>
#include <string>
#include <vector>

using namespace Vexa::SkyrellUlvar::Model;

namespace {

// Runs its checks from one table. SKYRELL_ENUM turns an enumeration and its names into an EnumCase
// whose two functions convert through int, so that enumerations of different C++ types fit in one
// vector. Enumerations() holds that table, and Find() picks a row by type name for the tests that
// want a particular enumeration. The tests share the process-wide overflow container: two of them
// assert that it is installed before relying on it, and the last one takes it away for a block and
// then installs a new one.
struct EnumCase {
    // The C++ name as written in the macro call; Find() searches by it and the trace messages
    // print it.
    const char* type;
    std::vector<std::string> names;  // value 1 first
    // Gives an int rather than the enumeration's own type, so the result can be compared with a
    // position as well as with the hash that stands for a name outside the model.
    std::function<int(const std::string&)> forName;
    std::function<std::string(int)> nameFor;
};

// Pastes T into the mapper's names: for Scope the functions call ScopeMapper::GetScopeForName and
// ScopeMapper::GetNameForScope, so T must be spelled exactly as the enumeration is. The cast to T
// also accepts values that no enumerator has, which the tests need for 0 and for hashes.
#define SKYRELL_ENUM(T, ...)                                                                                      \
    EnumCase {                                                                                                    \
        #T, {__VA_ARGS__}, [](const std::string& name) { return static_cast<int>(T##Mapper::Get##T##ForName(name)); }, \
            [](int value) { return T##Mapper::GetNameFor##T(static_cast<T>(value)); }                           \
    }

// The order of the names inside a row is the expected numbering, so a name placed in the middle
// shifts the values expected of those after it. The order of the rows matters only in that Find()
// falls back on the first.
const std::vector<EnumCase>& Enumerations() {
    // Built on the first call and kept until the program ends, so the references that Find()
    // returns stay valid.
    static const std::vector<EnumCase> cases{
        SKYRELL_ENUM(AccessGrantPermission,
            "SPACE_ADMIN", "READ", "READ_WRITE_DELETE", "CUSTOM"),
        SKYRELL_ENUM(AccessGrantPrincipalType,
            "YOMBER_USER", "YOMBER_GROUP", "OZMET_USER", "OZMET_ROLE", "OZMET_ROOT", "ACCESS_PROFILE", "ALERT", "AGENT"),
        SKYRELL_ENUM(AccessGrantType,
            "SERVICE_MANAGED", "CUSTOMER_MANAGED"),
        SKYRELL_ENUM(AccessProfileType,
            "SERVICE_MANAGED", "CUSTOMER_MANAGED"),
        SKYRELL_ENUM(AlertSortField,
            "NAME", "STATE"),
        SKYRELL_ENUM(AlertSortOrder,
            "ASC", "DESC"),
        SKYRELL_ENUM(AlertState,
            "OK", "WARNING", "CRITICAL", "NODATA"),
        SKYRELL_ENUM(AssumeStatus,
            "ALLOWED", "DENIED"),
        SKYRELL_ENUM(AuthType,
            "NONE", "OAUTH2", "API_KEY"),
        SKYRELL_ENUM(Comparator,
            "GT", "LT", "GTE", "LTE"),
        SKYRELL_ENUM(DomainStatus,
            "ACTIVE"),
        SKYRELL_ENUM(EdgeType,
            "CALLS", "ACCESSES", "RUNS_ON"),
        SKYRELL_ENUM(EncryptionStrategy,
            "VEXA_OWNED", "CUSTOMER_MANAGED"),
        SKYRELL_ENUM(IdentityProvider,
            "OZMET", "YOMBER"),
        SKYRELL_ENUM(IntegrationStatus,
            "ACTIVE", "DELETED", "PENDING", "PENDING_OAUTH", "ERROR", "FAILED"),
        SKYRELL_ENUM(IntegrationType,
            "VEXA_JASTEL_SLREC", "SLACK", "EXTERNAL_AGENT", "VEXA_INTEGRATION"),
        SKYRELL_ENUM(MetricAggregationTemporality,
            "delta", "cumulative"),
        SKYRELL_ENUM(MetricMonotonicity,
            "monotonic", "non_monotonic"),
        SKYRELL_ENUM(NodeCategory,
            "GEN_AI_AGENT", "GEN_AI_MODEL", "DATABASE", "MESSAGING_QUEUE", "COMPUTE", "STORAGE", "NETWORK"),
        SKYRELL_ENUM(NodeType,
            "SERVICE", "RESOURCE", "REMOTE_SERVICE"),
        SKYRELL_ENUM(NotificationStatus,
            "ENABLED", "DISABLED"),
        SKYRELL_ENUM(NotificationTargetType,
            "plintu", "slack", "pagerduty"),
        SKYRELL_ENUM(OrganizationCredentialType,
            "SPACE_OPERATION"),
        SKYRELL_ENUM(OrganizationGrantPermission,
            "ADMIN"),
        SKYRELL_ENUM(OrganizationGrantPrincipalType,
            "YOMBER_USER", "YOMBER_GROUP", "OZMET_USER", "OZMET_ROLE", "OZMET_ROOT"),
        SKYRELL_ENUM(PrincipalType,
            "USER", "GROUP"),
        SKYRELL_ENUM(QueryLanguage,
            "SQL", "PROMQL"),
        SKYRELL_ENUM(QueryStatus,
            "Running", "Failed", "Complete", "Cancelled"),
        SKYRELL_ENUM(RowScopeOperator,
            "IN"),
        SKYRELL_ENUM(Scope,
            "ACCOUNT", "ORGANIZATION"),
        SKYRELL_ENUM(Signal,
            "LOGS", "METRICS", "TRACES", "CONFIG", "UNKNOWN"),
        SKYRELL_ENUM(SignalType,
            "LOGS", "TRACES"),
        SKYRELL_ENUM(Source,
            "NEMBRA_FLOW_LOG", "LORVIK", "OZMET_POLICY", "CODE_SEMANTICS", "TELEMETRY", "AZURE_VNET_FLOW_LOG", "DURNAX_ACCESS_LOG", "DAVERIN_ACCESS_LOG", "BRAMO_ACCESS_LOG", "ZEPH_ACCESS_LOG", "VEXA_INTEGRATION", "CONFIG"),
        SKYRELL_ENUM(SpaceStatus,
            "ACTIVE", "SUSPENDED", "MOVING"),
        SKYRELL_ENUM(TelemetryType,
            "LOGS", "TRACES"),
        SKYRELL_ENUM(ThresholdMode,
            "COUNT_OF_RESULTS", "FIELD_VALUE"),
        SKYRELL_ENUM(ViewType,
            "USER", "MANAGED"),
    };
    return cases;
}

// Compares the text of the type name, row by row from the front.
const EnumCase& Find(const std::string& type) {
    for (const auto& c : Enumerations())
        if (type == c.type) return c;
    // Records a failure without stopping the test. A reference still has to be returned, so the
    // caller goes on with the first row and its later checks may fail too; this message names the
    // real cause.
    ADD_FAILURE() << "no enumeration " << type;
    return Enumerations().front();
}

// The value expected for a name outside the model while a container is installed. A modelled name
// gives its position instead.
int Hash(const std::string& name) { return Vexa::Utils::HashingUtils::HashString(name.c_str()); }

// Removes the overflow container for the scope and installs a fresh one afterwards.
struct WithoutOverflowContainer {
    // Tying removal and installation to one object means that the container is back however the
    // block is left, which matters because the other tests assert that there is one.
    WithoutOverflowContainer() { Vexa::RemoveEnumOverflowContainer(); }
    ~WithoutOverflowContainer() { Vexa::InstallEnumOverflowContainer(); }
};

}  // namespace

// Derives the expected values from the table: the name at index i must have value i + 1, because 0
// is kept for NOT_SET. "CUSTOM" of AccessGrantPermission is at index 3, so it must read as 4, and
// 4 must give "CUSTOM" back.
TEST(SkyrellEnumerations, EveryNameMapsToItsPositionAndBack) {
    // Fatal on purpose: the check of value 0 below is meant to hold with a container present, so
    // without one the test would show less than it says.
    ASSERT_NE(Vexa::GetEnumOverflowContainer(), nullptr);
    std::size_t total = 0;
    for (const auto& c : Enumerations()) {
        SCOPED_TRACE(c.type);
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(c.forName(c.names[i]), static_cast<int>(i + 1)) << c.names[i];
            EXPECT_EQ(c.nameFor(static_cast<int>(i + 1)), c.names[i]);
        }
        EXPECT_EQ(c.nameFor(0), "");  // not set, also with a container installed
        total += c.names.size();
    }
    // The loop checks only what the table lists, so a row or name lost from the table would go
    // unnoticed there. These two totals catch that, and both must be kept in step with the table
    // when the model grows.
    EXPECT_EQ(Enumerations().size(), 37u);
    EXPECT_EQ(total, 116u);
}

// Uses literal numbers instead of table positions. "TRACES" is 3 in Signal, where "METRICS" comes
// before it, but 2 in SignalType and TelemetryType, so a mapper that took another enumeration's
// numbering would fail here.
TEST(SkyrellEnumerations, SharedNamesTakeTheirPositionInEachEnumeration) {
    const struct {
        const char* type;
        const char* name;
        int value;
    } cases[] = {
        {"Signal", "LOGS", 1},         {"SignalType", "LOGS", 1},       {"TelemetryType", "LOGS", 1},
        {"Signal", "TRACES", 3},       {"SignalType", "TRACES", 2},     {"TelemetryType", "TRACES", 2},
        {"Signal", "CONFIG", 4},       {"Source", "CONFIG", 12},        {"Source", "VEXA_INTEGRATION", 11},
        {"IntegrationType", "VEXA_INTEGRATION", 4},                     {"IntegrationStatus", "ACTIVE", 1},
        {"SpaceStatus", "ACTIVE", 1},  {"DomainStatus", "ACTIVE", 1},   {"ViewType", "USER", 1},
        {"PrincipalType", "USER", 1},  {"AccessGrantPrincipalType", "OZMET_ROOT", 5},
        {"OrganizationGrantPrincipalType", "OZMET_ROOT", 5},            {"QueryStatus", "Cancelled", 4},
        {"NotificationTargetType", "pagerduty", 3},                     {"MetricMonotonicity", "non_monotonic", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Find(c.type).forName(c.name), c.value) << c.type << " " << c.name;
        EXPECT_EQ(Find(c.type).nameFor(c.value), c.name) << c.type << " " << c.name;
    }
    // The table reaches the enumerations only through int, so these lines check that the
    // enumerators themselves carry the same numbers as the names.
    EXPECT_EQ(static_cast<int>(QueryStatus::Complete), 3);
    EXPECT_EQ(static_cast<int>(NodeCategory::NETWORK), 7);
    EXPECT_EQ(static_cast<int>(Source::NOT_SET), 0);
}

TEST(SkyrellEnumerations, NamesOutsideTheModelGoThroughTheOverflowContainer) {
    // Without a container a name outside the model reads as 0, and every comparison with Hash()
    // below would fail for a reason unrelated to the mappers.
    ASSERT_NE(Vexa::GetEnumOverflowContainer(), nullptr);
    // Exact matching: other spellings of a modelled name are names outside the model.
    for (const auto& probe : {std::pair<const char*, std::string>{"QueryStatus", "RUNNING"},
                              {"NotificationTargetType", "SLACK"},
                              {"NodeType", "service"},
                              {"Source", "CONFIG "}}) {
        SCOPED_TRACE(probe.second);
        // The read has to come before the lookup below: it is what puts the name into the
        // container under its hash.
        const int value = Find(probe.first).forName(probe.second);
        EXPECT_EQ(value, Hash(probe.second));
        EXPECT_EQ(Find(probe.first).nameFor(value), probe.second);
    }
    // A name of another enumeration is outside this one.
    EXPECT_EQ(Find("OrganizationGrantPermission").forName("READ"), Hash("READ"));
    // RowScopeOperator models "IN" alone, so even a name that contains a modelled one must go by
    // its hash.
    EXPECT_EQ(Find("RowScopeOperator").forName("NOT_IN"), Hash("NOT_IN"));

    const std::string unknown = "PARTIAL";
    // Taken while the container is installed, so that the block below has a value that was good
    // before the container went away.
    const int value = Find("QueryStatus").forName(unknown);
    {
        WithoutOverflowContainer none;
        // With nowhere to keep the name, the mapper answers 0, the same as NOT_SET, rather than a
        // hash that could not be turned back into text.
        EXPECT_EQ(Find("QueryStatus").forName(unknown), 0);
        // The hash alone does not carry the name: once the container is gone, the value that stood
        // for "PARTIAL" gives empty text.
        EXPECT_EQ(Find("QueryStatus").nameFor(value), "");
        // Modelled names are unaffected.
        EXPECT_EQ(Find("QueryStatus").forName("Failed"), 2);
        // Position 7 counted from 1 in the Source row, found without the help of a container.
        EXPECT_EQ(Find("Source").nameFor(7), "DURNAX_ACCESS_LOG");
    }
    // With a container again, the name is stored when read and comes back from its value.
    EXPECT_EQ(Find("QueryStatus").forName(unknown), value);
    // Relies on the forName call just above. The container installed at the end of the block is a
    // new one, so the name must be read again before its value can give it back.
    EXPECT_EQ(Find("QueryStatus").nameFor(value), unknown);
}
