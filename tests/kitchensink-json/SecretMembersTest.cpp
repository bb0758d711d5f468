// Members the model marks as sensitive (a text, a blob) leave no copy of the secret behind in the
// model objects that held them: not in a block released when the object is destroyed, assigned
// over or read, not in an object moved from. Each row reads the secret from an answer (the
// generated reader), then runs one way out. A short secret lives inside the text object itself, so
// the object's own bytes are searched too; a long one lives in a block of its own.

#include <gtest/gtest.h>

#include <vexa/core/utils/HashingUtils.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/kitchensinkjson/model/CreateThingResult.h>
#include <vexa/kitchensinkjson/model/PutEverythingResult.h>
#include <vexa/runtime/StreliaWebServiceResult.h>

#include "AllocationWatch.h"

#include <algorithm>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

using namespace Vexa::KitchenSinkJson::Model;
using Answer = Vexa::StreliaWebServiceResult<Vexa::Utils::Json::JsonValue>;

namespace {

const std::string kShort = "s3cr3t-k3y!";
const std::string kLong = "a-long-secret-that-needs-a-block-of-its-own-0123456789abcdefghij";

// Whether the object's own bytes hold the secret, or what is left of it once a new text or an
// end mark has overwritten its first characters.
template <typename T>
bool HoldsInside(const T& value, const std::string& secret) {
    const auto* bytes = reinterpret_cast<const char*>(&value);
    return std::search(bytes, bytes + sizeof(T), secret.begin() + 2, secret.end()) != bytes + sizeof(T);
}

// One sensitive member: the answer that carries `secret` to it, and whether the model gives the
// secret back (compared where it is held: a copy would be a block of its own).
template <typename T>
struct Row {
    const char* member;
    std::string (*answer)(const std::string& secret);
    bool (*holds)(const T& value, const std::string& secret);
};

template <typename T>
void CheckLeavesNoCopy(const Row<T>& row, const std::string& secret) {
    SCOPED_TRACE(std::string(row.member) + (secret.size() < 16 ? ", short" : ", long"));
    const Answer answer(Vexa::Utils::Json::JsonValue(row.answer(secret)), {}, 200);
    ASSERT_TRUE(answer.GetPayload().WasParseSuccessful());
    const bool inside = secret.size() < 16;
    {  // read, then destroyed
        KitchenSinkJsonTest::ReleaseWatch released(secret);
        typename std::aligned_storage<sizeof(T), alignof(T)>::type storage;
        T* value = new (&storage) T(answer);
        ASSERT_TRUE(row.holds(*value, secret));  // the row reaches the secret
        if (inside) {
            ASSERT_TRUE(HoldsInside(*value, secret));
        }
        value->~T();
        EXPECT_FALSE(HoldsInside(*reinterpret_cast<const T*>(&storage), secret)) << "destroyed";
        EXPECT_EQ(released.Count(), 0) << "destroyed";
    }
    {  // assigned over: by another value (copied, then moved) and by another answer
        KitchenSinkJsonTest::ReleaseWatch released(secret);
        T value(answer);
        const T empty;
        value = empty;
        EXPECT_FALSE(HoldsInside(value, secret)) << "copied over";
        T again(answer);
        again = T();
        EXPECT_FALSE(HoldsInside(again, secret)) << "moved over";
        T reread(answer);
        reread = Answer(Vexa::Utils::Json::JsonValue(row.answer("x")), {}, 200);
        EXPECT_FALSE(HoldsInside(reread, secret)) << "read over";
        EXPECT_EQ(released.Count(), 0) << "assigned over";
    }
    {  // moved from, by construction and by assignment: the source keeps nothing
        KitchenSinkJsonTest::ReleaseWatch released(secret);
        T source(answer);
        T built(std::move(source));
        EXPECT_FALSE(HoldsInside(source, secret)) << "moved from";
        T assigned;
        assigned = std::move(built);
        EXPECT_FALSE(HoldsInside(built, secret)) << "moved from";
        EXPECT_TRUE(row.holds(assigned, secret));
        EXPECT_EQ(released.Count(), 0) << "moved";
    }
}

bool SameBytes(const Vexa::Utils::ByteBuffer& bytes, const std::string& text) {
    return bytes.GetLength() == text.size() && std::equal(text.begin(), text.end(), bytes.GetUnderlyingData());
}

std::string Base64(const std::string& text) {
    return Vexa::Utils::HashingUtils::Base64Encode(
        Vexa::Utils::ByteBuffer(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

}  // namespace

TEST(KitchenSinkJsonSecrets, ASecretLeavesNoCopyInWhatHeldIt) {
    const Row<CreateThingResult> held = {
        "a result's own text",
        [](const std::string& secret) { return R"({"id":"thing-1","thingKey":")" + secret + R"("})"; },
        [](const CreateThingResult& r, const std::string& secret) { return r.GetThingKey() == secret; }};
    const Row<PutEverythingResult> text = {
        "a structure's text",
        [](const std::string& secret) { return R"({"everything":{"text":"t","password":")" + secret + R"("}})"; },
        [](const PutEverythingResult& r, const std::string& secret) { return r.GetEverything().GetPassword() == secret; }};
    const Row<PutEverythingResult> blob = {
        "a structure's blob",
        [](const std::string& secret) { return R"({"everything":{"secret":")" + Base64(secret) + R"("}})"; },
        [](const PutEverythingResult& r, const std::string& secret) { return SameBytes(r.GetEverything().GetSecret(), secret); }};
    for (const std::string& secret : {kShort, kLong}) {
        CheckLeavesNoCopy(held, secret);
        CheckLeavesNoCopy(text, secret);
    }
    // A blob is held in a block of its own whatever its length; its text form (base64) is wiped too.
    CheckLeavesNoCopy(blob, kLong);
    const Answer answer(Vexa::Utils::Json::JsonValue(blob.answer(kLong)), {}, 200);
    KitchenSinkJsonTest::ReleaseWatch released(Base64(kLong));
    { const PutEverythingResult read(answer); }
    EXPECT_EQ(released.Count(), 0) << "the base64 text of a read secret";
}
