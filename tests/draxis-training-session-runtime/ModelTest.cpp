// The training-session data model: documents, maps of structures read in place, lists of maps and
// of lists, maps to doubles, structures without members, lower-case enumeration names, and the
// writers' key order.

#include <gtest/gtest.h>

#include <vexa/core/Globals.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/draxistrainingsessionruntime/model/Datum.h>
#include <vexa/draxistrainingsessionruntime/model/ForwardBackwardResult.h>
#include <vexa/draxistrainingsessionruntime/model/ForwardConfig.h>
#include <vexa/draxistrainingsessionruntime/model/OperationConfig.h>
#include <vexa/draxistrainingsessionruntime/model/OperationResult.h>
#include <vexa/draxistrainingsessionruntime/model/SampleOperationResult.h>
#include <vexa/draxistrainingsessionruntime/model/SamplingParams.h>

#include <string>

using namespace Vexa::DraxisTrainingSessionRuntime::Model;
using Vexa::Utils::Json::JsonValue;

namespace {

JsonValue Parse(const std::string& json) {
    JsonValue value(json);
    EXPECT_TRUE(value.WasParseSuccessful()) << json;
    return value;
}

template <typename T>
std::string Written(const T& shape) {
    return shape.Jsonize().View().WriteCompact();
}

// Reading then writing gives the same text (keys in declaration order, maps in key order).
template <typename T>
void RoundTrips(const std::string& json) {
    SCOPED_TRACE(json);
    T shape(Parse(json).View());
    EXPECT_EQ(Written(shape), json);
}

}  // namespace

TEST(DraxisModel, WritersFollowDeclarationOrderAndReadersGiveTheSameText) {
    RoundTrips<TensorData>(R"({"data":[[1,2],[3,4]],"dtype":"bfloat16","shape":[2,2]})");
    RoundTrips<TensorData>(R"({"data":{"k":"v"}})");
    RoundTrips<TensorData>(R"({"data":"text","shape":[]})");
    RoundTrips<Datum>(R"({"modelInput":{"chunks":[{"tokens":[1],"type":"encoded_text"}]},"lossFnInputs":{"a":{},"b":{"dtype":"f"}}})");
    RoundTrips<ForwardConfig>(R"({"lossFnName":"importance_sampling","datumList":[{}],"lossFnConfig":{"beta":0.5}})");
    RoundTrips<OperationConfig>(R"({"forward":{"lossFnName":"ppo"},"optimizerStep":{"adamParamsConfig":{"eps":0.5}}})");
    RoundTrips<OperationConfig>(R"({"saveState":{}})");
    RoundTrips<ForwardBackwardResult>(
        R"({"lossFnOutputType":"t","lossFnOutputs":[{"a":{"shape":[1]},"b":{}},{}],"metrics":{"a":1.5,"b":-2.0},)"
        R"("tokenUsage":{"trainingTokens":3}})");
    RoundTrips<OperationResult>(R"({"forward":{"metrics":{}},"loadState":{}})");
    RoundTrips<SampleOperationResult>(
        R"({"sample":{"sequences":[{"stopReason":"stop","tokens":[1],"logprobs":[-0.5],"tokenUsage":{"decode":2}}],)"
        R"("topkPromptLogprobs":[[{"tokenId":1,"logprob":-1.0}],[]]}})");
}

TEST(DraxisModel, WritersLeaveOutNullDocumentsAndWriteUnsetEnumerationsAsEmptyText) {
    TensorData tensor;
    tensor.SetData(Vexa::Utils::Document());  // set, but JSON null
    tensor.SetDtype("f32");
    EXPECT_EQ(Written(tensor), R"({"dtype":"f32"})");

    ForwardConfig config;
    config.SetLossFnConfig(Vexa::Utils::Document("null"));
    config.SetLossFnName(LossFnName::NOT_SET);
    EXPECT_EQ(Written(config), R"({"lossFnName":""})");

    // Map entries are written in ascending byte order whatever the order they were added in.
    Datum datum;
    datum.AddLossFnInputs("zeta", TensorData());
    datum.AddLossFnInputs("Alpha", TensorData());
    datum.AddLossFnInputs("alpha", TensorData());
    EXPECT_EQ(Written(datum), R"({"lossFnInputs":{"Alpha":{},"alpha":{},"zeta":{}}})");
    EXPECT_EQ(Written(Datum()), "{}");
}

TEST(DraxisModel, ReadersNeverClearFirst) {
    // Lists append; a map of structures is read in place, keeping what the JSON does not mention.
    Datum datum(Parse(R"({"modelInput":{"chunks":[{"tokens":[1,2]}]},"lossFnInputs":{"a":{"dtype":"f32","shape":[1]}}})").View());
    datum = Parse(R"({"modelInput":{"chunks":[{"tokens":[3]}]},"lossFnInputs":{"a":{"shape":[2]},"b":{}}})").View();
    ASSERT_EQ(datum.GetModelInput().GetChunks().size(), 2u);
    EXPECT_EQ(datum.GetModelInput().GetChunks()[1].GetTokens(), std::vector<int>{3});
    const TensorData& a = datum.GetLossFnInputs().at("a");
    EXPECT_EQ(a.GetDtype(), "f32");
    EXPECT_EQ(a.GetShape(), (std::vector<int>{1, 2}));
    EXPECT_EQ(datum.GetLossFnInputs().size(), 2u);

    // Maps to doubles keep earlier keys; lists of maps grow by one map per element on every read.
    ForwardBackwardResult result(Parse(R"({"lossFnOutputs":[{"x":{}}],"metrics":{"a":1}})").View());
    result = Parse(R"({"lossFnOutputs":[{"x":{}}],"metrics":{"a":2,"b":3}})").View();
    EXPECT_EQ(result.GetLossFnOutputs().size(), 2u);
    EXPECT_EQ(result.GetMetrics(), (std::map<std::string, double>{{"a", 2.0}, {"b", 3.0}}));

    SamplingParams params(Parse(R"({"stop":["a","b"]})").View());
    params = Parse(R"({"stop":["a","b"]})").View();
    EXPECT_EQ(params.GetStop().size(), 4u);

    // Empty arrays and structures without members set their flags.
    ModelInput input(Parse(R"({"chunks":[]})").View());
    EXPECT_TRUE(input.ChunksHasBeenSet());
    EXPECT_EQ(Written(input), R"({"chunks":[]})");
    SampleOperationResult sample(Parse(R"({"loadWeightsForSampling":{"ignored":1}})").View());
    EXPECT_TRUE(sample.LoadWeightsForSamplingHasBeenSet());
    EXPECT_EQ(Written(sample), R"({"loadWeightsForSampling":{}})");
}

TEST(DraxisModel, EnumerationNamesAreMatchedExactly) {
    struct Case {
        const char* name;
        int value;  // -1: a name outside the model
    };
    for (const Case& c : {Case{"cross_entropy", 1}, Case{"importance_sampling", 2}, Case{"ppo", 3}, Case{"cispo", 4},
                          Case{"Cross_Entropy", -1}, Case{"PPO", -1}}) {
        SCOPED_TRACE(c.name);
        const LossFnName value = LossFnNameMapper::GetLossFnNameForName(c.name);
        if (c.value > 0) {
            EXPECT_EQ(static_cast<int>(value), c.value);
        } else {
            EXPECT_TRUE(static_cast<int>(value) < 0 || static_cast<int>(value) > 4) << static_cast<int>(value);
        }
        EXPECT_EQ(LossFnNameMapper::GetNameForLossFnName(value), c.name);  // kept through the overflow container
    }
    EXPECT_EQ(static_cast<int>(StopReasonMapper::GetStopReasonForName("length")), 2);
    EXPECT_EQ(static_cast<int>(StopReasonMapper::GetStopReasonForName("stop")), 1);
    EXPECT_EQ(static_cast<int>(EncodedTextChunkTypeMapper::GetEncodedTextChunkTypeForName("encoded_text")), 1);

    // A name outside the model and no container: 0, written back as the empty text.
    Vexa::RemoveEnumOverflowContainer();
    EncodedTextChunk chunk(Parse(R"({"type":"image"})").View());
    Vexa::InstallEnumOverflowContainer();
    EXPECT_TRUE(chunk.TypeHasBeenSet());
    EXPECT_EQ(static_cast<int>(chunk.GetType()), 0);
    EXPECT_EQ(Written(chunk), R"({"type":""})");
}
