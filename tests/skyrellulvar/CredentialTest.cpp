// Credential texts of the model (OAuth client secrets, authorization codes, API key values, the
// secret and token of temporary credentials) leave no copy behind in the objects that held them:
// not after a new value replaced them, not in a value they were moved out of, not in the storage of
// a destroyed value. Short texts are used, so the characters live inside the object itself and the
// whole object representation can be searched. The wire form stays the plain text.

#include "SkyrellFixture.h"

#include <vexa/runtime/CborShapeCodec.h>
#include <vexa/skyrellulvar/model/ApiKeyCredential.h>
#include <vexa/skyrellulvar/model/IntegrationCredential.h>
#include <vexa/skyrellulvar/model/OAuthClientCredential.h>
#include <vexa/skyrellulvar/model/OAuthCodeCredential.h>
#include <vexa/skyrellulvar/model/VexaCredentials.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

using namespace Vexa::SkyrellUlvar::Model;
using SkyrellTest::Cbor;
using SkyrellTest::DecoderOn;
using SkyrellTest::Diag;

namespace {

constexpr char kSecret[] = "s3cr3t-k3y!";

// Whether the bytes of `value`'s object representation hold the secret's characters, or what is
// left of them once a new text or an end mark has overwritten the first two.
template <typename T>
bool HoldsSecret(const T& value) {
    const auto* bytes = reinterpret_cast<const char*>(&value);
    const char* rest = kSecret + 2;
    return std::search(bytes, bytes + sizeof(T), rest, rest + std::strlen(rest)) != bytes + sizeof(T);
}

using SkyrellTest::Encode;

// One credential text of a structure: how to set it and read it.
template <typename T>
struct Secret {
    void (*set)(T&, const std::string&);
    const std::string& (*get)(const T&);
};

template <typename T>
void CheckWiped(const char* what, Secret<T> secret) {
    SCOPED_TRACE(what);
    {  // A new value replaces the old one: none of the old characters stay.
        T value;
        secret.set(value, kSecret);
        ASSERT_TRUE(HoldsSecret(value));  // the fixture works: the text lives inside the object
        secret.set(value, "x");
        EXPECT_FALSE(HoldsSecret(value));
        EXPECT_EQ(secret.get(value), "x");
        T other;
        secret.set(other, kSecret);
        other = value;  // copy assignment over a held secret
        EXPECT_FALSE(HoldsSecret(other));
    }
    {  // Moved from, by construction and by assignment: the source keeps nothing.
        T source;
        secret.set(source, kSecret);
        T target(std::move(source));
        EXPECT_FALSE(HoldsSecret(source));
        EXPECT_EQ(secret.get(target), kSecret);
        T assigned;
        assigned = std::move(target);
        EXPECT_FALSE(HoldsSecret(target));
        EXPECT_EQ(secret.get(assigned), kSecret);
    }
    {  // Destroyed: its storage keeps nothing.
        typename std::aligned_storage<sizeof(T), alignof(T)>::type storage;
        T* value = new (&storage) T();
        secret.set(*value, kSecret);
        ASSERT_TRUE(HoldsSecret(*value));
        value->~T();
        EXPECT_FALSE(HoldsSecret(*reinterpret_cast<const T*>(&storage)));
    }
}

}  // namespace

TEST(SkyrellCredentials, SecretsAreWipedWhenReplacedMovedFromAndDestroyed) {
    CheckWiped<OAuthClientCredential>(
        "clientSecret", {[](OAuthClientCredential& c, const std::string& s) { c.SetClientSecret(s); },
                         [](const OAuthClientCredential& c) -> const std::string& { return c.GetClientSecret(); }});
    CheckWiped<OAuthCodeCredential>(
        "authCode", {[](OAuthCodeCredential& c, const std::string& s) { c.SetAuthCode(s); },
                     [](const OAuthCodeCredential& c) -> const std::string& { return c.GetAuthCode(); }});
    CheckWiped<ApiKeyCredential>(
        "apiKeyValue", {[](ApiKeyCredential& c, const std::string& s) { c.SetApiKeyValue(s); },
                        [](const ApiKeyCredential& c) -> const std::string& { return c.GetApiKeyValue(); }});
    CheckWiped<VexaCredentials>(
        "secretAccessKey", {[](VexaCredentials& c, const std::string& s) { c.SetSecretAccessKey(s); },
                            [](const VexaCredentials& c) -> const std::string& { return c.GetSecretAccessKey(); }});
    CheckWiped<VexaCredentials>(
        "sessionToken", {[](VexaCredentials& c, const std::string& s) { c.SetSessionToken(s); },
                         [](const VexaCredentials& c) -> const std::string& { return c.GetSessionToken(); }});
    // A structure that holds credentials moves them the same way.
    CheckWiped<IntegrationCredential>(
        "oauthClientCredential.clientSecret",
        {[](IntegrationCredential& c, const std::string& s) {
             c.SetOauthClientCredential(OAuthClientCredential().WithClientSecret(s));
         },
         [](const IntegrationCredential& c) -> const std::string& { return c.GetOauthClientCredential().GetClientSecret(); }});
}

TEST(SkyrellCredentials, SecretsTravelAsPlainTextBothWays) {
    const OAuthClientCredential written = OAuthClientCredential().WithClientId("cid").WithClientSecret(kSecret);
    EXPECT_EQ(Diag(Encode(written)), Diag(Cbor(R"({"clientId": "cid", "clientSecret": "s3cr3t-k3y!"})")));

    // Read from a definite text and from chunks.
    const VexaCredentials read(DecoderOn(Cbor(R"({"accessKeyId": "AK", "secretAccessKey": (_ "s3cr", "3t-k3y!"),
                                                "sessionToken": "tok"})")));
    EXPECT_EQ(read.GetSecretAccessKey(), kSecret);
    EXPECT_EQ(read.GetSessionToken(), "tok");
    const ApiKeyCredential key(DecoderOn(Cbor(R"({"apiKeyValue": "k"})")));
    EXPECT_TRUE(key.ApiKeyValueHasBeenSet());
    EXPECT_EQ(key.GetApiKeyValue(), "k");
}
