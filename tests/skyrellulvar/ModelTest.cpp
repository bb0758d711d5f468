// The structures of the context graph, telemetry queries and node filters read and written through
// the shape codec: how repeated keys and repeated reads combine in the new containers, how a list of
// nodes passes an element that is not a map, how a double member takes an integer item, and that
// node filters read back what they write.

#include "SkyrellFixture.h"

#include <vexa/core/utils/cbor/CborValue.h>
#include <vexa/runtime/CborShapeCodec.h>
#include <vexa/runtime/StreliaWebServiceResult.h>
#include <vexa/skyrellulvar/model/GetContextGraphResult.h>
#include <vexa/skyrellulvar/model/GetTelemetryQueryResultsResult.h>
#include <vexa/skyrellulvar/model/NodeFilters.h>
#include <vexa/skyrellulvar/model/ResourceScope.h>
#include <vexa/skyrellulvar/model/ScopedActions.h>

#include <map>
#include <string>
#include <vector>

using namespace Vexa::SkyrellUlvar::Model;
using SkyrellTest::Cbor;
using SkyrellTest::DecoderOn;
using SkyrellTest::Diag;
using SkyrellTest::Hex;

namespace {

using Protocol = Vexa::StreliaWebServiceResult<Vexa::Utils::Cbor::CborValue>;
using Strings = std::vector<std::string>;
using StringMap = std::map<std::string, std::string>;

Protocol ProtocolResponse(const std::string& notation) {
    return Protocol(Vexa::Utils::Cbor::CborValue(Cbor(notation)), {{"x-zelq-requestid", "r"}}, 200);
}

using SkyrellTest::Encode;

std::vector<std::string> NodeIds(const GetContextGraphResult& result) {
    std::vector<std::string> ids;
    for (const auto& node : result.GetNodes()) ids.push_back(node.GetNodeId());
    return ids;
}

}  // namespace

TEST(SkyrellModel, NodeListsAppendAcrossKeysAndReadsAndPassElementsThatAreNotMaps) {
    GetContextGraphResult result(ProtocolResponse(R"({"nodes": [{"nodeId": "a"}], "nextToken": "t1",
                                              "nodes": [_ {"nodeId": "b"}, "not a node", [{"nodeId": "x"}], 7,
                                                          {"nodeId": "c"}]})"));
    EXPECT_EQ(NodeIds(result), (Strings{"a", "b", "c"}));
    EXPECT_EQ(result.GetNextToken(), "t1");

    // A second response read into the same result appends its nodes; an empty array sets the flag.
    result = ProtocolResponse(R"({"nodes": [{"nodeId": "d"}], "nextToken": "t2"})");
    EXPECT_EQ(NodeIds(result), (Strings{"a", "b", "c", "d"}));
    EXPECT_EQ(result.GetNextToken(), "t2");

    const GetContextGraphResult empty(ProtocolResponse(R"({"nodes": []})"));
    EXPECT_TRUE(empty.NodesHasBeenSet());
    EXPECT_TRUE(empty.GetNodes().empty());
    const GetContextGraphResult notList(ProtocolResponse(R"({"nodes": {"nodeId": "z"}, "nextToken": "t"})"));
    EXPECT_TRUE(notList.NodesHasBeenSet());
    EXPECT_TRUE(notList.GetNodes().empty());
    EXPECT_EQ(notList.GetNextToken(), "t");
}

TEST(SkyrellModel, RepeatedKeysReplaceAListUnderAMapKeyAndMergeTheOtherKeys) {
    // "operationDetails": per key, a later list replaces the earlier one (no appending of records);
    // other keys of the earlier map stay.
    const Node node(DecoderOn(Cbor(R"({"operationDetails": {"GET": [{"a": "1"}, {"b": "2"}], "PUT": [{"c": "3"}]},
                                      "operationDetails": {_ "GET": [_ {_ "d": "4"}]},
                                      "tags": {"x": "1"}, "tags": {"y": "2"}})")));
    const std::map<std::string, std::vector<StringMap>> details{{"GET", {{{"d", "4"}}}}, {"PUT", {{{"c", "3"}}}}};
    EXPECT_EQ(node.GetOperationDetails(), details);
    EXPECT_EQ(node.GetTags(), (StringMap{{"x", "1"}, {"y", "2"}}));

    // The same holds for "contextConditions" of scoped actions; rows of a query result append.
    const ScopedActions scope(DecoderOn(Cbor(R"({"contextConditions": {"ip": ["a", "b"], "user": ["u"]},
                                                "contextConditions": {"ip": ["c"]}})")));
    EXPECT_EQ(scope.GetContextConditions(), (std::map<std::string, Strings>{{"ip", {"c"}}, {"user", {"u"}}}));
    const GetTelemetryQueryResultsResult rows(ProtocolResponse(R"({"rows": [{"k": "1"}], "rows": [{"k": "2", "k": "3"}]})"));
    EXPECT_EQ(rows.GetRows(), (std::vector<StringMap>{{{"k", "1"}}, {{"k", "3"}}}));

    // A group of row scopes may be empty and keeps its place; a group that is not a list is passed.
    const ResourceScope resource(DecoderOn(Cbor(R"({"rowScopeGroups": [[], "x", [{"field": "f"}, 3]],
                                                   "resourceType": "t"})")));
    ASSERT_EQ(resource.GetRowScopeGroups().size(), 2u);
    EXPECT_TRUE(resource.GetRowScopeGroups()[0].empty());
    ASSERT_EQ(resource.GetRowScopeGroups()[1].size(), 1u);
    EXPECT_EQ(resource.GetRowScopeGroups()[1][0].GetField(), "f");
    EXPECT_EQ(resource.GetResourceType(), "t");
}

TEST(SkyrellModel, IntegerItemsWhereADoubleIsExpectedNeverStopTheResult) {
    // The statistics of a server that sends whole numbers for "bytesScanned": the members after it,
    // and the keys after the statistics, are still read.
    const GetTelemetryQueryResultsResult result(ProtocolResponse(
        R"({"statistics": {"bytesScanned": 4096, "percentComplete": 50, "recordsScanned": 10, "recordsMatched": 2,
                           "partialResults": {"partialResultsDetected": false}},
            "status": "Running", "nextToken": "n"})"));
    const QueryStatistics& statistics = result.GetStatistics();
    EXPECT_TRUE(statistics.BytesScannedHasBeenSet());
    EXPECT_EQ(statistics.GetBytesScanned(), 4096.0);
    EXPECT_EQ(statistics.GetPercentComplete(), 50);
    EXPECT_EQ(statistics.GetRecordsScanned(), 10);
    EXPECT_EQ(statistics.GetRecordsMatched(), 2);
    EXPECT_TRUE(statistics.GetPartialResults().PartialResultsDetectedHasBeenSet());
    EXPECT_FALSE(statistics.GetPartialResults().GetPartialResultsDetected());
    EXPECT_EQ(result.GetStatus(), QueryStatus::Running);
    EXPECT_EQ(result.GetNextToken(), "n");

    // A negative integer is its value too; a float is read as it stands.
    EXPECT_EQ(QueryStatistics(DecoderOn(Cbor(R"({"bytesScanned": -3})"))).GetBytesScanned(), -3.0);
    EXPECT_EQ(QueryStatistics(DecoderOn(Cbor(R"({"bytesScanned": 0.5})"))).GetBytesScanned(), 0.5);
}

TEST(SkyrellModel, NodeFiltersReadBackWhatTheyWrite) {
    const NodeFilters filters = NodeFilters()
                                    .WithNodeId("n")
                                    .WithNodeType(NodeType::RESOURCE)
                                    .WithName("db")
                                    .AddTags(KeyFilter().WithKey("team").WithValues(Strings{"a", "b"}))
                                    .AddTelemetryAttributes(KeyFilter().WithKey("k"))
                                    .WithRegion(Strings{"north-1", "south-2"})
                                    .AddCloudProvider("vexa")
                                    .AddSourceAccountId("1")
                                    .AddNamespace("prod")
                                    .AddCategory(NodeCategory::DATABASE)
                                    .AddCategory(NodeCategory::STORAGE)
                                    .WithStage(Strings{})
                                    .AddSources(Source::ZEPH_ACCESS_LOG);
    const std::string bytes = Encode(filters);
    EXPECT_EQ(Diag(bytes), Diag(Cbor(R"({"nodeId": "n", "nodeType": "RESOURCE", "name": "db",
        "tags": [{"key": "team", "values": ["a", "b"]}], "telemetryAttributes": [{"key": "k"}],
        "region": ["north-1", "south-2"], "cloudProvider": ["vexa"], "sourceAccountId": ["1"], "namespace": ["prod"],
        "category": ["DATABASE", "STORAGE"], "stage": [], "sources": ["ZEPH_ACCESS_LOG"]})")));

    const NodeFilters back(DecoderOn(bytes));
    EXPECT_EQ(Hex(Encode(back)), Hex(bytes));
    EXPECT_EQ(back.GetNodeType(), NodeType::RESOURCE);
    EXPECT_EQ(back.GetCategory(), (std::vector<NodeCategory>{NodeCategory::DATABASE, NodeCategory::STORAGE}));
    EXPECT_TRUE(back.StageHasBeenSet());
    ASSERT_EQ(back.GetTags().size(), 1u);
    EXPECT_EQ(back.GetTags()[0].GetValues(), (Strings{"a", "b"}));

    // Reading into a held value appends to its lists and keeps the members whose keys do not come.
    NodeFilters twice(DecoderOn(bytes));
    twice = DecoderOn(Cbor(R"({"region": ["east-3"], "nodeType": "SERVICE"})"));
    EXPECT_EQ(twice.GetRegion(), (Strings{"north-1", "south-2", "east-3"}));
    EXPECT_EQ(twice.GetNodeType(), NodeType::SERVICE);
    EXPECT_EQ(twice.GetName(), "db");
    const KeyFilter key(DecoderOn(Cbor(R"({"values": ["a"], "values": ["b"]})")));
    EXPECT_EQ(key.GetValues(), (Strings{"a", "b"}));
}
