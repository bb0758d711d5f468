// A result on its way from the operation to the caller is moved, never copied: the models, the
// outcome and the core's result types move their members' storage over, and a call through libcurl
// makes each text of the answer once, whether it ends by returning, through a future or through a
// handler.

#include <gtest/gtest.h>

#include <vexa/kitchensinkjson/KitchenSinkJsonClient.h>
#include <vexa/kitchensinkjson/model/PutEverythingRequest.h>
#include <vexa/runtime/NoResult.h>
#include <vexa/runtime/StreliaWebServiceResult.h>

#include "AllocationWatch.h"
#include "LocalClient.h"
#include "LocalHttpServer.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace Vexa::KitchenSinkJson;
using namespace Vexa::KitchenSinkJson::Model;

namespace {

// The outcomes and the core's types an operation hands a result through (the generated models
// each assert the same in their own source).
template <typename T>
constexpr bool kMovesWithoutCopying = std::is_nothrow_move_constructible<T>::value && std::is_nothrow_move_assignable<T>::value;
static_assert(kMovesWithoutCopying<PutEverythingOutcome> && kMovesWithoutCopying<GetTreeOutcome> &&
                  kMovesWithoutCopying<ForgetOutcome> && kMovesWithoutCopying<KitchenSinkJsonError>,
              "outcomes move");
static_assert(kMovesWithoutCopying<Vexa::StreliaWebServiceResult<Vexa::Utils::Json::JsonValue>> &&
                  kMovesWithoutCopying<Vexa::NoResult>,
              "the core's results move");

const std::string kBeyondInlineText(200, 'L');  // longer than any text kept inside a string object

PutEverythingResult Filled() {
    const unsigned char bytes[] = {1, 2, 3};
    Tree tree;
    tree.SetValue(kBeyondInlineText);
    tree.SetChildren({Tree().WithValue(kBeyondInlineText)});
    Everything everything;
    everything.SetText(kBeyondInlineText);
    everything.SetPassword(kBeyondInlineText);
    everything.SetPayload(Vexa::Utils::ByteBuffer(bytes, sizeof bytes));
    everything.SetLeaves({Leaf().WithName(kBeyondInlineText)});
    everything.SetLeafMap({{"k", Leaf().WithName(kBeyondInlineText)}});
    everything.SetTree(std::move(tree));
    PutEverythingResult result;
    result.SetEverything(std::move(everything));
    result.SetRequestId(kBeyondInlineText);
    return result;
}

// Where each piece of storage of a filled result lives.
std::vector<const void*> Storage(const PutEverythingResult& r) {
    const Everything& e = r.GetEverything();
    return {r.GetRequestId().data(),
            e.GetText().data(),
            e.GetPassword().data(),
            e.GetPayload().GetUnderlyingData(),
            e.GetLeaves().data(),
            e.GetLeaves()[0].GetName().data(),
            e.GetLeafMap().at("k").GetName().data(),
            e.GetTree().GetValue().data(),
            e.GetTree().GetChildren().data()};
}

}  // namespace

TEST(KitchenSinkJsonWayBack, AMoveHandsEveryMembersStorageOver) {
    {  // a result, by construction and by assignment
        PutEverythingResult source = Filled();
        const auto before = Storage(source);
        PutEverythingResult built(std::move(source));
        EXPECT_EQ(Storage(built), before);
        PutEverythingResult assigned;
        assigned = std::move(built);
        EXPECT_EQ(Storage(assigned), before);
    }
    {  // the same result inside an outcome: into it, out of it and along with it
        PutEverythingResult source = Filled();
        const auto before = Storage(source);
        PutEverythingOutcome outcome(std::move(source));
        PutEverythingOutcome moved(std::move(outcome));
        ASSERT_TRUE(moved.IsSuccess());
        EXPECT_EQ(Storage(moved.GetResult()), before);
        PutEverythingResult taken(std::move(moved.GetResultWithOwnership()));
        EXPECT_EQ(Storage(taken), before);
    }
    {  // an error's texts and headers, inside a failed outcome
        KitchenSinkJsonError error(KitchenSinkJsonErrors::CONFLICT, "ConflictException", kBeyondInlineText, false);
        const void* message = error.GetMessage().data();
        PutEverythingOutcome failed(std::move(error));
        PutEverythingOutcome moved(std::move(failed));
        EXPECT_EQ(moved.GetError().GetMessage().data(), message);
    }
}

TEST(KitchenSinkJsonWayBack, EachTextOfAnAnswerIsMadeOnceWhicheverWayTheCallEnds) {
    VexaTest::LocalHttpServer server;
    const auto client = KitchenSinkJsonTest::LocalClient(KitchenSinkJsonTest::LocalConfig(server));

    // Five texts of one length no other block of the call has (a text of n characters takes one
    // block of n + 1): at the top of a structure, a secret, in a list, in a map and in a list of lists.
    const std::string t(5003, 'w');
    const std::string answer = R"({"everything":{"text":")" + t + R"(","password":")" + t + R"(","leaves":[{"name":")" +
                               t + R"("}],"leafMap":{"k":{"name":")" + t + R"("}},"listOfLists":[[")" + t +
                               R"("]]},"total":1})";
    constexpr long kTexts = 5;
    const PutEverythingRequest request = PutEverythingRequest().WithId("id");
    const auto check = [&](const PutEverythingOutcome& outcome) {
        ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
        const Everything& e = outcome.GetResult().GetEverything();
        EXPECT_EQ(e.GetText(), t);
        EXPECT_EQ(e.GetPassword(), t);
        EXPECT_EQ(e.GetLeafMap().at("k").GetName(), t);
    };
    server.SetDefaultResponse(VexaTest::Response::Json(200, answer));
    check(client->PutEverything(request));  // connections and first uses set up

    const struct {
        const char* road;
        std::function<PutEverythingOutcome()> call;
    } roads[] = {
        {"returned", [&] { return client->PutEverything(request); }},
        {"through a future", [&] { return client->PutEverythingCallable(request).get(); }},
        {"through a handler",
         [&] {
             std::promise<PutEverythingOutcome> handed;
             client->PutEverythingAsync(request, [&handed](const KitchenSinkJsonClient*, const PutEverythingRequest&,
                                                          PutEverythingOutcome outcome,
                                                          const std::shared_ptr<const Vexa::Client::AsyncCallerContext>&) {
                 handed.set_value(std::move(outcome));
             });
             return handed.get_future().get();
         }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        KitchenSinkJsonTest::SizeWatch watch(t.size() + 1);
        const PutEverythingOutcome outcome = road.call();
        EXPECT_EQ(watch.Count(), kTexts);
        check(outcome);
    }
}
