// Rule engine tests over the compiled rule sets in tests/data/endpoint. The .inc fixtures are
// generated from generator/rulesets/*.json; after changing a description regenerate them with
//   python3 generator/ruleset.py cpp generator/rulesets/<name>.json -o tests/data/endpoint/<name>.inc
// (generator/tests/test_ruleset.py fails while a fixture is stale).
#include <gtest/gtest.h>

#include <vexa/core/endpoint/VexaPartitions.h>
#include <vexa/kivo/endpoints/BddEngine.h>
#include <vexa/kivo/endpoints/EndpointFunctions.h>
#include <vexa/kivo/endpoints/Partitions.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "RulesetData.h"

using Vexa::Kivo::ApiAllocator;
using Vexa::Kivo::ByteCursor;
using Vexa::Kivo::ByteCursorFromArray;
using Vexa::Kivo::Endpoints::BddEngine;
using Vexa::Kivo::Endpoints::ParameterValue;
using Vexa::Kivo::Endpoints::Resolution;
using P = ParameterValue;

namespace {

// Checks the rule engine from two sides: compiled fixtures show which endpoint or error each set
// of parameters gives, and rule sets written byte by byte show which damage the reader refuses.
// Engine() turns bytes and partition data into a BddEngine, and a null native handle is the sign
// that either input was refused. ExpectCases resolves parameter lists and compares the text made
// by Describe. For the damage cases a Knobs value goes through SmallRuleSet and RuleSetWriter to
// become bytes, each case changing what it needs in a rule set that is otherwise accepted. The
// last tests call the partition table, host label and resource name functions directly.
const unsigned char kDualStack[] = {
#include "../data/endpoint/dual-stack.inc"
};

using Bytes = std::vector<std::uint8_t>;

// The array is taken by reference so that N is deduced from the fixture; a pointer parameter would
// lose the size. The copy gives the tests a vector they can cut, extend or overwrite.
template <std::size_t N>
Bytes ToBytes(const unsigned char (&data)[N]) {
    return Bytes(data, data + N);
}

ByteCursor PartitionData() {
    return ByteCursorFromArray(Vexa::Endpoint::VexaPartitions::GetPartitionsBlob(),
                               Vexa::Endpoint::VexaPartitions::PartitionsBlobSize());
}

// Callers pass temporaries such as Engine(ToBytes(x)), whose bytes are gone once the statement
// ends. That works because the engine copies the rule set, which EngineKeepsItsOwnCopyOfTheRuleSet
// checks.
BddEngine Engine(const Bytes& ruleSet, ByteCursor partitions = PartitionData()) {
    return BddEngine(ByteCursorFromArray(ruleSet.data(), ruleSet.size()), partitions, ApiAllocator());
}

// "URL" or "URL properties" for an endpoint, "error: message" for an error.
std::string Describe(const Resolution& resolution) {
    if (resolution.IsError()) return "error: " + resolution.GetErrorMessage();
    // Properties are added after one space, so an expected text that includes them must hold that
    // space too; kMetric starts with it for this reason.
    return resolution.GetProperties().empty() ? resolution.GetUrl()
                                              : resolution.GetUrl() + " " + resolution.GetProperties();
}

struct Case {
    const char* label;
    std::vector<ParameterValue> parameters;
    std::string expected;
};

// One engine answers all the cases in turn, so a value left over from an earlier Resolve would
// show up as a wrong answer in a later case. The fatal assertion leaves only this helper, not the
// calling test.
void ExpectCases(const Bytes& ruleSet, const std::vector<Case>& cases) {
    const BddEngine engine = Engine(ruleSet);
    ASSERT_NE(engine.GetNativeHandle(), nullptr);
    for (const Case& c : cases) {
        EXPECT_EQ(Describe(engine.Resolve(c.parameters)), c.expected) << c.label;
    }
}

const std::string kMissingRegion = "error: Invalid Configuration: Missing Region";
const std::string kFipsAndEndpoint = "error: Invalid Configuration: FIPS and custom endpoint are not supported";
const std::string kDualStackAndEndpoint =
    "error: Invalid Configuration: Dualstack and custom endpoint are not supported";
// Built from the engine's own constant, so a reworded message does not break these tests; the
// texts that come from the rule sets are spelled out instead.
const std::string kNoRule = std::string("error: ") + BddEngine::kNoRuleMessage;
const std::string kMetric = R"( {"metricValues":["O"]})";

// Writes rule sets field by field, for the damaged and special cases.
class RuleSetWriter {
public:
    RuleSetWriter& U8(std::uint8_t v) {
        m_body.push_back(v);
        return *this;
    }
    // Low byte first: 0x0102 is written as 02 01. I32 builds on this, so its four bytes are
    // little-endian as well.
    RuleSetWriter& U16(std::uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
    RuleSetWriter& I32(std::int32_t v) {
        // The conversion to unsigned makes the split into halves well defined for negative values:
        // -1 becomes 0xFFFFFFFF and is written as four FF bytes.
        const auto u = static_cast<std::uint32_t>(v);
        return U16(u & 0xFFFF).U16(u >> 16);
    }
    // A reference to `text`, stored on first use; `lengthDelta` damages the reference's length.
    RuleSetWriter& Str(const std::string& text, int lengthDelta = 0) {
        std::size_t offset = m_table.find(text + "$$");
        // A match counts only where a stored string begins, at offset 0 or right after a "$$".
        // Otherwise it may be the tail of a longer string: if "VEXA::Region$$" stood first in the
        // table, "Region$$" would be found at offset 6, after "::", and a separate copy is
        // appended. In SmallRuleSet the table begins "1.1$$Region$$", so the second use of Region
        // finds offset 5 and reuses it.
        if (offset == std::string::npos || (offset != 0 && m_table.compare(offset - 2, 2, "$$") != 0)) {
            offset = m_table.size();
            m_table += text + "$$";
        }
        // The length leaves out the "$$" terminator. A delta changes the reference and not the
        // stored text, so the table stays well formed and the reference alone is wrong.
        return Ref(static_cast<std::uint16_t>(offset), static_cast<std::uint16_t>(text.size() + lengthDelta));
    }
    // Writes a reference without touching the table, which is how the cases make the zero-length
    // reference (0, 0).
    RuleSetWriter& Ref(std::uint16_t offset, std::uint16_t length) { return U16(offset).U16(length); }

    // Joins the parts in file order: magic, table size as four little-endian bytes, string table,
    // body. The table grows while the body is written, so its size is known only here.
    Bytes Build(const std::string& magic = "RDPE") const {
        Bytes out(magic.begin(), magic.end());
        const auto size = static_cast<std::uint32_t>(m_table.size());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
        out.insert(out.end(), m_table.begin(), m_table.end());
        out.insert(out.end(), m_body.begin(), m_body.end());
        return out;
    }

private:
    std::string m_table;
    Bytes m_body;
};

// References from this value on name results, counted from 1: kResult + 1 is the endpoint of the
// small rule set and kResult + 2 its error. Smaller positive references name nodes.
constexpr std::int32_t kResult = 100000000;

// A small rule set: parameter Region; condition 0 is-set(Region) (the first argument comes from
// `argument`); result 1 the endpoint `url`, result 2 an error; node 1 tests condition 0.
struct Knobs {
    std::string magic = "RDPE";
    // A function and not a string, so that a case can write a raw reference in place of the
    // version text.
    std::function<void(RuleSetWriter&)> version = [](RuleSetWriter& w) { w.Str("1.1"); };
    // Only the count is changed by this knob. SmallRuleSet still writes a single parameter, so a
    // larger number promises entries that do not follow.
    std::uint16_t parameterCount = 1;
    std::uint8_t parameterType = 1;
    bool stringDefault = false;
    std::uint8_t function = 0;
    std::uint16_t argumentCount = 1;
    // The first byte gives the kind of the expression. The cases use 0x04 for a reference by name,
    // 0x01 for text that may hold {templates}, 0x02 for a boolean byte and 0x05 for a nested
    // function call.
    std::function<void(RuleSetWriter&)> argument = [](RuleSetWriter& w) { w.U8(0x04).Str("Region"); };
    std::string url = "https://{Region}.vexacloud.example";
    int urlLengthDelta = 0;  // damages the URL's string reference
    std::function<void(RuleSetWriter&)> message = [](RuleSetWriter& w) { w.Str("no region"); };
    std::uint16_t headerCount = 0;
    // Node references count from 1, so 2 means nodes[1], the node that tests the condition.
    std::int32_t root = 2;
    // Each node is a condition index, the reference taken when the condition holds and the one
    // taken when it does not. The first entry is the terminal node and must keep the form {-1, 1,
    // -1}. The second sends a set Region to result 1 and an unset one to result 2.
    std::vector<std::array<std::int32_t, 3>> nodes = {{-1, 1, -1}, {0, kResult + 1, kResult + 2}};
    std::int32_t nodeBytesDelta = 0;
    std::uint16_t nodeFormat = 1;
    bool trailingByte = false;
};

// Writes the fields in the order the reader expects: version, parameters, conditions, results,
// root and nodes. The format has no field names, so a field added or left out here shifts
// everything after it.
Bytes SmallRuleSet(const Knobs& k = {}) {
    RuleSetWriter w;
    k.version(w);
    w.U16(k.parameterCount).U8(k.parameterType).Str("Region");
    // A 1 byte announces a default and is followed by its value; a 0 byte means there is none and
    // nothing follows.
    if (k.stringDefault) w.U8(1).U8(0); else w.U8(0);
    w.U8(0).U8(1).Str("VEXA::Region");
    w.U16(1).U8(0x10).U8(k.function).U16(k.argumentCount);
    k.argument(w);
    // The second argument is really written, a boolean true, so that with argumentCount 2 the
    // bytes still line up and the refusal is due to the count and not to shifted fields.
    if (k.argumentCount == 2) w.U8(0x02).U8(1);
    w.U8(0);
    w.U16(2).U8(0x20).U8(0x01).Str(k.url, k.urlLengthDelta).Ref(0, 0).U16(k.headerCount);
    w.U8(0x21).U8(0x01);
    k.message(w);
    const auto count = static_cast<std::int32_t>(k.nodes.size());
    // A node takes 12 bytes, three 32-bit numbers, so the default two nodes are announced as 24.
    // With nodeBytesDelta at 12 the field says 36 while 24 bytes of nodes follow.
    w.I32(k.root).I32(count).U16(static_cast<std::uint16_t>(12 * count + k.nodeBytesDelta)).U16(k.nodeFormat);
    for (const auto& node : k.nodes) w.I32(node[0]).I32(node[1]).I32(node[2]);
    if (k.trailingByte) w.U8(0);
    return w.Build(k.magic);
}

}  // namespace

// The cases also fix the order of decisions. An endpoint override is looked at first, so an
// unknown region does not matter beside it. Without one, a missing or unknown region is reported
// before FIPS has any effect. A value of the wrong type is an error and is not ignored, whereas a
// parameter name the rule set does not declare is skipped.
TEST(BddEngine, RoleCredentialRuleSet) {
    ExpectCases(ToBytes(kRoleCredential), {
        {"override", {P::String("Endpoint", "https://custom.example:8443/base?x=1")}, "https://custom.example:8443/base?x=1"},
        {"override ignores the region", {P::String("Endpoint", "http://localhost"), P::String("Region", "moon")}, "http://localhost"},
        {"override with FIPS", {P::String("Endpoint", "https://custom.example"), P::Boolean("UseFIPS", true)}, kFipsAndEndpoint},
        {"no region", {}, kMissingRegion},
        {"no region, FIPS", {P::Boolean("UseFIPS", true)}, kMissingRegion},
        {"unknown region", {P::String("Region", "moon")}, kMissingRegion},
        {"region, FIPS off", {P::String("Region", "north-1"), P::Boolean("UseFIPS", false)}, "https://velmora-runtime.north-1.api.vexacloud.example"},
        {"region, FIPS default", {P::String("Region", "south-2")}, "https://velmora-runtime.south-2.api.vexacloud.example"},
        {"region, FIPS on", {P::String("Region", "north-1"), P::Boolean("UseFIPS", true)}, "https://velmora-runtime-fips.north-1.api.vexacloud.example"},
        {"other partition", {P::String("Region", "gov-west-1")}, "https://velmora-runtime.gov-west-1.gov.vexacloud.example"},
        {"later value wins", {P::String("Region", "north-1"), P::String("Region", "iso-east-1")}, "https://velmora-runtime.iso-east-1.iso.vexacloud.example"},
        {"wrong type", {P::String("UseFIPS", "true"), P::String("Region", "north-1")}, "error: Endpoint resolution failed: parameter UseFIPS has the wrong type"},
        {"list for a string", {P::StringArray("Region")}, "error: Endpoint resolution failed: parameter Region has the wrong type"},
        {"unknown names are ignored", {P::String("Zone", "x"), P::Boolean("UseDualStack", true), P::String("Region", "north-1")}, "https://velmora-runtime.north-1.api.vexacloud.example"},
    });
}

// In the partition data gov supports FIPS but not dual stack, and iso supports neither. Asking for
// an unsupported variant is an error and never falls back to the plain host. With an override and
// both flags on, the FIPS message comes first.
TEST(BddEngine, DualStackRuleSetChecksPartitionSupport) {
    const auto region = [](const char* name, bool fips, bool dualStack) {
        return std::vector<ParameterValue>{P::String("Region", name), P::Boolean("UseFIPS", fips),
                                           P::Boolean("UseDualStack", dualStack)};
    };
    ExpectCases(ToBytes(kDualStack), {
        {"override", {P::String("Endpoint", "https://custom.example")}, "https://custom.example"},
        {"override, FIPS and dual stack", {P::String("Endpoint", "https://c.example"), P::Boolean("UseFIPS", true), P::Boolean("UseDualStack", true)}, kFipsAndEndpoint},
        {"override, dual stack", {P::String("Endpoint", "https://c.example"), P::Boolean("UseDualStack", true)}, kDualStackAndEndpoint},
        {"no region", {}, kMissingRegion},
        {"unknown region", region("moon-1-2", false, false), kMissingRegion},
        {"plain", region("north-1", false, false), "https://quendel-web.north-1.vexacloud.example"},
        {"FIPS", region("north-1", true, false), "https://quendel-web-fips.north-1.vexacloud.example"},
        {"dual stack", region("north-1", false, true), "https://quendel-web.north-1.api.vexacloud.example"},
        {"FIPS and dual stack", region("north-1", true, true), "https://quendel-web-fips.north-1.api.vexacloud.example"},
        {"FIPS without dual-stack support", region("gov-west-1", true, false), "https://quendel-web-fips.gov-west-1.gov.vexacloud.example"},
        {"both where only FIPS is supported", region("gov-west-1", true, true), "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
        {"dual stack unsupported", region("gov-west-1", false, true), "error: DualStack is enabled but this partition does not support DualStack"},
        {"FIPS unsupported", region("iso-east-1", true, false), "error: FIPS is enabled but this partition does not support FIPS"},
        {"neither supported", region("iso-east-1", false, false), "https://quendel-web.iso-east-1.iso.vexacloud.example"},
    });
}

// The account label is taken from the event bus name first and from AccountId second, and only
// when a mode is set that is not "disabled". A bus name that does not parse or belongs to another
// service is passed over in favour of AccountId. An account that is no host label is treated by
// source: from the bus it leads to the regional host, from AccountId it is an error.
TEST(BddEngine, AccountIdRuleSetPicksTheHostLabel) {
    const std::string bus = "kelm:vexa:events:north-1:123456789012:event-bus/orders";
    // Puts the usual region in front of the extra parameters. Cases about another region or none
    // spell out the whole list instead.
    const auto with = [&](std::vector<ParameterValue> extra) {
        std::vector<ParameterValue> params{P::String("Region", "north-1")};
        params.insert(params.end(), extra.begin(), extra.end());
        return params;
    };
    const std::string regional = "https://eventsv2.north-1.vexacloud.example";
    ExpectCases(ToBytes(kAccountId), {
        {"override", with({P::String("Endpoint", "https://bus.example"), P::String("AccountIdEndpointMode", "required")}), "https://bus.example"},
        {"override, FIPS and dual stack", with({P::String("Endpoint", "https://c.example"), P::Boolean("UseFIPS", true), P::Boolean("UseDualStack", true)}), kFipsAndEndpoint},
        {"override, dual stack", with({P::String("Endpoint", "https://c.example"), P::Boolean("UseDualStack", true)}), kDualStackAndEndpoint},
        {"override, unknown region", {P::String("Endpoint", "https://c.example"), P::String("Region", "moon")}, "https://c.example"},
        {"no mode", with({P::String("EventBusKelm", bus), P::String("AccountId", "111122223333")}), regional},
        {"disabled", with({P::String("AccountIdEndpointMode", "disabled"), P::String("EventBusKelm", bus), P::String("AccountId", "111122223333")}), regional},
        {"required, bus", with({P::String("AccountIdEndpointMode", "required"), P::String("EventBusKelm", bus)}), "https://123456789012.eventsv2.north-1.vexacloud.example" + kMetric},
        {"bus wins over account", with({P::String("AccountIdEndpointMode", "preferred"), P::String("EventBusKelm", bus), P::String("AccountId", "999")}), "https://123456789012.eventsv2.north-1.vexacloud.example" + kMetric},
        {"account", with({P::String("AccountIdEndpointMode", "preferred"), P::String("AccountId", "111122223333")}), "https://111122223333.eventsv2.north-1.vexacloud.example" + kMetric},
        {"bus of another service", with({P::String("AccountIdEndpointMode", "preferred"), P::String("EventBusKelm", "kelm:vexa:queues:north-1:123:q"), P::String("AccountId", "777")}), "https://777.eventsv2.north-1.vexacloud.example" + kMetric},
        {"bus not a resource name", with({P::String("AccountIdEndpointMode", "preferred"), P::String("EventBusKelm", "orders"), P::String("AccountId", "777")}), "https://777.eventsv2.north-1.vexacloud.example" + kMetric},
        {"bus account not a label", with({P::String("AccountIdEndpointMode", "preferred"), P::String("EventBusKelm", "kelm:vexa:events:north-1:evil.example/x:bus")}), regional},
        {"account not a label", with({P::String("AccountIdEndpointMode", "preferred"), P::String("AccountId", "a.b")}), "error: Credentials-sourced account ID parameter is invalid"},
        {"required, account not a label", with({P::String("AccountIdEndpointMode", "required"), P::String("AccountId", "evil.example/x")}), "error: Credentials-sourced account ID parameter is invalid"},
        {"required, nothing", with({P::String("AccountIdEndpointMode", "required")}), "error: AccountIdEndpointMode is required but no AccountID was provided or able to be loaded"},
        {"preferred, nothing", with({P::String("AccountIdEndpointMode", "preferred")}), regional},
        {"bus, FIPS and dual stack", with({P::String("AccountIdEndpointMode", "preferred"), P::String("EventBusKelm", bus), P::Boolean("UseFIPS", true), P::Boolean("UseDualStack", true)}), "https://123456789012.eventsv2-fips.north-1.api.vexacloud.example" + kMetric},
        {"account, FIPS", with({P::String("AccountIdEndpointMode", "preferred"), P::String("AccountId", "42"), P::Boolean("UseFIPS", true)}), "https://42.eventsv2-fips.north-1.vexacloud.example" + kMetric},
        {"regional, dual stack", with({P::Boolean("UseDualStack", true)}), "https://eventsv2.north-1.api.vexacloud.example"},
        {"regional FIPS in gov", {P::String("Region", "gov-west-1"), P::Boolean("UseFIPS", true)}, "https://eventsv2-fips.gov-west-1.gov.vexacloud.example"},
        {"both in gov", {P::String("Region", "gov-west-1"), P::Boolean("UseFIPS", true), P::Boolean("UseDualStack", true)}, "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
        {"FIPS in iso", {P::String("Region", "iso-east-1"), P::Boolean("UseFIPS", true)}, "error: FIPS is enabled but this partition does not support FIPS"},
        {"dual stack in iso, account", {P::String("Region", "iso-east-1"), P::Boolean("UseDualStack", true), P::String("AccountIdEndpointMode", "x"), P::String("AccountId", "1")}, "error: DualStack is enabled but this partition does not support DualStack"},
        {"unknown region: no result", {P::String("Region", "moon")}, kNoRule},
        {"no region: no result", {}, kNoRule},
    });
}

// The three rule sets put the region into the host name, so text that is not shaped like a region
// must end in an error, whichever rule or check stops it. The account parameters are passed every
// time so that the account host path is tried too.
TEST(BddEngine, CraftedRegionsNeverYieldAUrl) {
    // Besides path, user, port, query and fragment characters, the list holds near misses of the
    // region shape: "a-1" has too few letters, "abcdefghijk-1" too many, and "north-123" too many
    // digits. "gov-north-1.x" and "iso-" show that a partition's prefix alone is not enough.
    const char* regions[] = {"north-1.evil.example/x", "NORTH-1", "", "north-1.evil", "north-1/x", "north-1@evil.example",
                             "north-1:443", " north-1", "north-1\n", "north-1?", "north-1#", "a-1", "abcdefghijk-1",
                             "north-123", "north-", "-1", "gov-north-1.x", "iso-", "north_1", "nörth-1"};
    const Bytes sets[] = {ToBytes(kRoleCredential), ToBytes(kDualStack), ToBytes(kAccountId)};
    for (const Bytes& set : sets) {
        const BddEngine engine = Engine(set);
        for (const char* region : regions) {
            for (const bool fips : {false, true}) {
                const Resolution r = engine.Resolve({P::String("Region", region), P::Boolean("UseFIPS", fips),
                                                     P::String("AccountIdEndpointMode", "preferred"),
                                                     P::String("AccountId", "123")});
                // The streamed text is evaluated only when the check fails, which is when there is
                // a URL to print.
                EXPECT_TRUE(r.IsError()) << "region \"" << region << "\" gave " << r.GetUrl();
            }
        }
    }
}

// Filling a template checks the value by itself, so a rule set whose conditions test too little
// still cannot put a path, user or port into the host. Dots are allowed between labels here. An
// empty region counts as set and fails at the template, while an unset one takes the other branch
// to "no region".
TEST(BddEngine, UrlTemplateValuesMustBeHostNames) {
    // The small rule set fills {Region} after testing only that it is set.
    ExpectCases(SmallRuleSet(), {
        {"label", {P::String("Region", "north-1")}, "https://north-1.vexacloud.example"},
        {"dotted host", {P::String("Region", "a.b")}, "https://a.b.vexacloud.example"},
        {"path", {P::String("Region", "evil.example/x")}, "error: Endpoint resolution failed: no usable value for {Region}"},
        {"user", {P::String("Region", "me@evil.example")}, "error: Endpoint resolution failed: no usable value for {Region}"},
        {"port", {P::String("Region", "evil.example:1")}, "error: Endpoint resolution failed: no usable value for {Region}"},
        {"empty label", {P::String("Region", "a..b")}, "error: Endpoint resolution failed: no usable value for {Region}"},
        {"empty", {P::String("Region", "")}, "error: Endpoint resolution failed: no usable value for {Region}"},
        {"unset", {}, "error: no region"},
    });
}

TEST(BddEngine, ReadsExactlyTheWholeRuleSet) {
    const Bytes sets[] = {ToBytes(kRoleCredential), ToBytes(kDualStack), ToBytes(kAccountId), SmallRuleSet()};
    for (const Bytes& set : sets) {
        EXPECT_NE(Engine(set).GetNativeHandle(), nullptr);
        // Cuts at every length from 0 up to one byte short, so each field of the format is at some
        // point the one that is incomplete.
        for (std::size_t length = 0; length < set.size(); ++length) {
            const Bytes truncated(set.begin(), set.begin() + static_cast<std::ptrdiff_t>(length));
            const BddEngine engine = Engine(truncated);
            ASSERT_EQ(engine.GetNativeHandle(), nullptr) << "readable when cut to " << length << " bytes";
            // An engine without a handle can still be called: it answers with the no-engine
            // message.
            EXPECT_EQ(Describe(engine.Resolve({P::String("Region", "north-1")})),
                      std::string("error: ") + BddEngine::kNoEngineMessage);
        }
        // The reader must end exactly at the last byte, so even one extra zero is refused.
        Bytes longer = set;
        longer.push_back(0);
        EXPECT_EQ(Engine(longer).GetNativeHandle(), nullptr);
    }
}

TEST(BddEngine, RefusesDamagedRuleSets) {
    // Returns a writer that keeps its own copy of the text, since it runs later, when SmallRuleSet
    // reaches the argument and the parameter s is gone.
    const auto text = [](std::string s) { return [s](RuleSetWriter& w) { w.U8(0x01).Str(s); }; };
    // Wraps the reference to Region in the given number of calls, each one written as kind 0x05,
    // function 0 and one argument.
    const auto nested = [](int depth) {
        return [depth](RuleSetWriter& w) {
            for (int i = 0; i < depth; ++i) w.U8(0x05).U8(0).U16(1);
            w.U8(0x04).Str("Region");
        };
    };
    // Depth 15 is the deepest nesting accepted.
    Knobs deepest;
    deepest.argument = nested(15);
    // Depth 15 has to be accepted first; only then does the refusal at 16 show the limit and not a
    // mistake in how the nesting is written.
    ASSERT_NE(Engine(SmallRuleSet(deepest)).GetNativeHandle(), nullptr);

    // Most entries damage a single value. A few need more to reach the intended check: "no nodes"
    // also points the root at a result, which is a valid root, so that the empty list is what gets
    // refused. "reference without $$" shortens the URL's length from 34 to 32, so the text after
    // it is "le" and not the terminator. "self loop" lets reference 2 name itself and "cycle"
    // leads from 2 to 3 and back; a walk over such nodes might never end, so they are refused on
    // reading.
    const std::vector<std::pair<const char*, std::function<void(Knobs&)>>> cases = {
        {"magic", [](Knobs& k) { k.magic = "RDPX"; }},
        {"version", [](Knobs& k) { k.version = [](RuleSetWriter& w) { w.Str("1.2"); }; }},
        {"reference without $$", [](Knobs& k) { k.urlLengthDelta = -2; }},
        {"reference past the table", [](Knobs& k) { k.urlLengthDelta = 400; }},
        {"empty version", [](Knobs& k) { k.version = [](RuleSetWriter& w) { w.Ref(0, 0); }; }},
        {"oversized parameter count", [](Knobs& k) { k.parameterCount = 0xFFFF; }},
        {"parameter type", [](Knobs& k) { k.parameterType = 3; }},
        {"string default", [](Knobs& k) { k.stringDefault = true; }},
        {"unknown function", [](Knobs& k) { k.function = 7; }},
        {"argument count", [](Knobs& k) { k.argumentCount = 2; }},
        {"expression kind", [](Knobs& k) { k.argument = [](RuleSetWriter& w) { w.U8(0x03).Str("Region"); }; }},
        {"unknown name", [](Knobs& k) { k.argument = [](RuleSetWriter& w) { w.U8(0x04).Str("Zone"); }; }},
        {"boolean byte", [](Knobs& k) { k.argument = [](RuleSetWriter& w) { w.U8(0x02).U8(2); }; }},
        {"nesting too deep", [&](Knobs& k) { k.argument = nested(16); }},
        {"open template", [&](Knobs& k) { k.argument = text("{Region"); }},
        {"stray brace", [&](Knobs& k) { k.argument = text("a}b"); }},
        {"nested brace", [&](Knobs& k) { k.argument = text("{Re{gion}"); }},
        {"empty template", [&](Knobs& k) { k.argument = text("{}"); }},
        {"unknown template name", [&](Knobs& k) { k.argument = text("{Zone}"); }},
        {"attribute of a parameter", [](Knobs& k) { k.url = "https://{Region#dnsSuffix}"; }},
        {"empty attribute", [](Knobs& k) { k.url = "https://{Region#}"; }},
        {"header entries", [](Knobs& k) { k.headerCount = 1; }},
        {"root 0", [](Knobs& k) { k.root = 0; }},
        {"root -2", [](Knobs& k) { k.root = -2; }},
        {"root past the nodes", [](Knobs& k) { k.root = 3; }},
        {"root past the results", [](Knobs& k) { k.root = kResult + 3; }},
        {"terminal node", [](Knobs& k) { k.nodes[0] = {-1, 1, 1}; }},
        {"condition index", [](Knobs& k) { k.nodes[1] = {1, kResult + 1, kResult + 2}; }},
        {"negative condition", [](Knobs& k) { k.nodes[1] = {-1, kResult + 1, kResult + 2}; }},
        {"reference 0", [](Knobs& k) { k.nodes[1] = {0, 0, kResult + 2}; }},
        {"result past the end", [](Knobs& k) { k.nodes[1] = {0, kResult + 1, kResult + 3}; }},
        {"self loop", [](Knobs& k) { k.nodes[1] = {0, 2, kResult + 2}; }},
        {"cycle", [](Knobs& k) { k.nodes = {{-1, 1, -1}, {0, 3, kResult + 1}, {0, kResult + 2, 2}}; }},
        {"no nodes", [](Knobs& k) { k.nodes.clear(); k.root = kResult + 1; }},
        {"node bytes", [](Knobs& k) { k.nodeBytesDelta = 12; }},
        {"node format", [](Knobs& k) { k.nodeFormat = 2; }},
        {"trailing byte", [](Knobs& k) { k.trailingByte = true; }},
    };
    for (const auto& c : cases) {
        // A fresh value for each case, so damage from one case cannot carry over into the next.
        Knobs knobs;
        c.second(knobs);
        const BddEngine engine = Engine(SmallRuleSet(knobs));
        EXPECT_EQ(engine.GetNativeHandle(), nullptr) << c.first;
        EXPECT_TRUE(engine.Resolve({P::String("Region", "north-1")}).IsError()) << c.first;
    }
}

TEST(BddEngine, ZeroLengthReferencesReadAsNoString) {
    // An error result whose message reference has length 0 is read, and its message is empty.
    Knobs knobs;
    // The same (0, 0) reference is refused for the version, so whether an empty string is
    // acceptable depends on the field.
    knobs.message = [](RuleSetWriter& w) { w.Ref(0, 0); };
    const BddEngine engine = Engine(SmallRuleSet(knobs));
    ASSERT_NE(engine.GetNativeHandle(), nullptr);
    // With no parameters Region is unset, which leads to result 2, the error.
    EXPECT_EQ(Describe(engine.Resolve({})), "error: ");
}

// These references are read without complaint, unlike reference 0, but lead to no result: 1 and -1
// name the terminal node, and kResult stands for a result number of 0. The outcome is the no-rule
// error, not a missing engine.
TEST(BddEngine, TerminalAndNoResultReferencesFail) {
    for (const std::int32_t ref : {1, -1, kResult}) {
        Knobs knobs;
        // The bad reference sits on the branch for a condition that holds, so the resolution must
        // pass a Region to reach it.
        knobs.nodes[1] = {0, ref, kResult + 2};
        EXPECT_EQ(Describe(Engine(SmallRuleSet(knobs)).Resolve({P::String("Region", "north-1")})), kNoRule) << ref;
    }
    Knobs direct;
    direct.root = kResult + 2;  // a root may name a result
    EXPECT_EQ(Describe(Engine(SmallRuleSet(direct)).Resolve({})), "error: no region");
}

TEST(BddEngine, EngineMovesAndNullAllocatorGivesNoEngine) {
    BddEngine first = Engine(ToBytes(kRoleCredential));
    BddEngine second = std::move(first);
    // The handle moves along with the engine, so the source is left without one and the two
    // objects do not share it.
    EXPECT_EQ(first.GetNativeHandle(), nullptr);
    EXPECT_EQ(Describe(second.Resolve({P::String("Region", "north-1")})),
              "https://velmora-runtime.north-1.api.vexacloud.example");
    // Assigning over a working engine must replace its rule set completely; the answer now comes
    // from the dual-stack rules.
    second = Engine(ToBytes(kDualStack));
    EXPECT_EQ(Describe(second.Resolve({P::String("Region", "north-1")})), "https://quendel-web.north-1.vexacloud.example");

    const Bytes set = ToBytes(kRoleCredential);
    // A null allocator is reported like unreadable data, by a null handle, while an allocator that
    // runs out of memory throws.
    EXPECT_EQ(BddEngine(ByteCursorFromArray(set.data(), set.size()), PartitionData(), nullptr).GetNativeHandle(), nullptr);
}

TEST(BddEngine, AnAllocatorThatAnswersNothingFailsTheConstruction) {
    // Out of memory is no damaged rule set: the construction fails instead of leaving an engine
    // that answers every resolution with the no-engine message.
    static int acquired = 0;
    // The functions capture nothing, so the counter has to be static for them to reach it. The
    // release function is empty because no memory is ever handed out.
    Vexa::Kivo::Allocator exhausted{[](std::size_t) -> void* {
                                        ++acquired;
                                        return nullptr;
                                    },
                                    [](void*) {}};
    const Bytes set = ToBytes(kRoleCredential);
    EXPECT_THROW(BddEngine(ByteCursorFromArray(set.data(), set.size()), PartitionData(), &exhausted), std::bad_alloc);
    // One request is enough: the first failure ends the construction, with no second try.
    EXPECT_EQ(acquired, 1);
}

TEST(BddEngine, EngineKeepsItsOwnCopyOfTheRuleSet) {
    Bytes set = SmallRuleSet();
    const BddEngine engine = Engine(set);
    // Overwriting the bytes and keeping the vector alive means that an engine still reading them
    // would see zeros, a clear wrong answer, and not freed memory.
    std::fill(set.begin(), set.end(), 0);
    EXPECT_EQ(Describe(engine.Resolve({P::String("Region", "north-1")})), "https://north-1.vexacloud.example");
}

// The rule set is intact throughout, so a null handle can only come from the partition data.
TEST(PartitionTable, RefusesDamagedPartitionData) {
    const std::string valid = Vexa::Endpoint::VexaPartitions::GetPartitionsBlob();
    const Bytes ruleSet = ToBytes(kRoleCredential);
    // No proper prefix of the partition document may be accepted, the empty one included.
    for (std::size_t length = 0; length < valid.size(); ++length) {
        EXPECT_EQ(Engine(ruleSet, ByteCursorFromArray(valid.data(), length)).GetNativeHandle(), nullptr) << length;
    }
    // Holds the fields of one partition without the braces, so that cases can add a field, list
    // the partition twice or swap a value.
    const std::string one =
        R"("id":"p","regionPrefix":"","dnsSuffix":"a.example","dualStackDnsSuffix":"b.example","supportsFIPS":true,"supportsDualStack":false)";
    const auto doc = [](const std::string& partitions) { return R"({"version":"1.0","partitions":[)" + partitions + "]}"; };
    // The text to replace must occur in the partition: for a missing one find gives npos and
    // std::string::replace throws std::out_of_range, so a mistyped case does not pass unnoticed.
    const auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = one;
        s.replace(s.find(from), from.size(), to);
        return doc("{" + s + "}");
    };
    // The undamaged document must be accepted first, or the refusals below would prove nothing.
    ASSERT_NE(Engine(ruleSet, Vexa::Kivo::ByteCursorFromCString(doc("{" + one + "}").c_str())).GetNativeHandle(), nullptr);
    const std::string damaged[] = {
        "{}",
        doc(""),
        doc("{" + one + "}") + "x",
        R"({"version":"2.0","partitions":[{)" + one + "}]}",
        R"({"version":"1.0","version":"1.0","partitions":[{)" + one + "}]}",
        doc("{" + one + R"(,"extra":"x"})"),
        doc("{" + one + "},{" + one + "}"),
        replace(R"("regionPrefix":"")", R"("regionPrefix":"Gov-")"),
        replace(R"("regionPrefix":"")", R"("regionPrefix":"gov")"),
        replace(R"("dnsSuffix":"a.example")", R"("dnsSuffix":"evil.example/x")"),
        replace(R"("dnsSuffix":"a.example")", R"("dnsSuffix":"a\u002eexample")"),
        replace(R"("dualStackDnsSuffix":"b.example")", R"("dualStackDnsSuffix":"")"),
        replace(R"("supportsFIPS":true)", R"("supportsFIPS":1)"),
        replace(R"("id":"p",)", ""),
        replace(R"("id":"p")", R"("id":"p q")"),
    };
    for (const std::string& data : damaged) {
        EXPECT_EQ(Engine(ruleSet, Vexa::Kivo::ByteCursorFromCString(data.c_str())).GetNativeHandle(), nullptr) << data;
    }
}

// A region is matched by a partition's prefix followed by 2 to 10 lower-case letters, a dash and
// one or two digits. "gov-west-1" fits the gov prefix because "west-1" has that shape. "gov-1"
// does not, since only "1" is left after the prefix, but as a whole it fits the partition with the
// empty prefix.
TEST(PartitionTable, MatchesRegionsByPrefixAndShape) {
    const auto table = Vexa::Kivo::Endpoints::PartitionTable::Parse(PartitionData());
    ASSERT_TRUE(table.has_value());
    ASSERT_EQ(table->GetPartitions().size(), 3u);
    const std::pair<const char*, const char*> cases[] = {
        {"north-1", "vexa"}, {"south-2", "vexa"}, {"ab-12", "vexa"}, {"abcdefghij-1", "vexa"},
        {"gov-west-1", "vexa-gov"}, {"iso-east-1", "vexa-iso"}, {"gov-1", "vexa"},
        {"abcdefghijk-1", nullptr}, {"a-1", nullptr}, {"north-123", nullptr}, {"north1", nullptr},
        {"gov-west", nullptr}, {"gov-west-1-1", nullptr}, {"North-1", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto* partition = table->FindForRegion(c.first);
        // A dash stands for "no partition" on both sides, so a null pointer is compared as text
        // and never read.
        EXPECT_EQ(partition ? partition->name : "-", c.second ? c.second : "-") << c.first;
    }
}

TEST(EndpointFunctions, HostLabels) {
    using Vexa::Kivo::Endpoints::IsValidHostLabel;
    // 63 characters is the DNS limit for one label; the same text with one more is refused below.
    const std::string longest(63, 'a');
    for (const char* label : {"a", "A9", "north-1", "123456789012", "a-b-c"}) EXPECT_TRUE(IsValidHostLabel(label, false)) << label;
    EXPECT_TRUE(IsValidHostLabel(longest, false));
    for (const char* label : {"", "-a", "a-", "a.b", "a_b", "a b", "a/b", "a@b", "ä"}) EXPECT_FALSE(IsValidHostLabel(label, false)) << label;
    EXPECT_FALSE(IsValidHostLabel(longest + "a", false));
    // With true as the second argument dots separate labels, and each label must pass by itself:
    // "a..b" fails on the empty one and "a.-b" on the leading dash.
    EXPECT_TRUE(IsValidHostLabel("api.vexacloud.example", true));
    for (const char* host : {"", ".a", "a.", "a..b", "a.-b", "a.b/c"}) EXPECT_FALSE(IsValidHostLabel(host, true)) << host;
}

// Only the first five colons separate fields, so the resource part keeps its own, as in
// "event-bus/a:b". Region and account may be empty. Partition, service and resource may not, and
// the leading word must be "kelm" in lower case.
TEST(EndpointFunctions, ResourceNames) {
    using Vexa::Kivo::Endpoints::ParseResourceName;
    const auto name = ParseResourceName("kelm:vexa:events:north-1:123456789012:event-bus/a:b");
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->partition, "vexa");
    EXPECT_EQ(name->service, "events");
    EXPECT_EQ(name->region, "north-1");
    EXPECT_EQ(name->accountId, "123456789012");
    EXPECT_EQ(name->resourceId, "event-bus/a:b");
    const auto global = ParseResourceName("kelm:vexa:events:::bus");
    ASSERT_TRUE(global.has_value());
    EXPECT_TRUE(global->region.empty() && global->accountId.empty());
    for (const char* bad : {"", "kelm", "kelm:vexa:events:north-1:1", "kelm:vexa:events:north-1:1:", "kelm::events:r:1:x",
                            "kelm:vexa::r:1:x", "Kelm:vexa:events:r:1:x", "urn:vexa:events:r:1:x"}) {
        EXPECT_FALSE(ParseResourceName(bad).has_value()) << bad;
    }
}
