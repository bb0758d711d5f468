// Every refusal of the built-in signers is recorded on the request it refuses, with its code and a
// message naming the cause, and each run of a built-in signer first drops the reason an earlier
// signer left there: after a refusal the request holds the last refusing signer's reason, after a
// signature none.
#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaBearerToken.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/utils/DateTime.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using Vexa::Auth::VexaCredentials;
using Vexa::Client::CoreErrors;
using Vexa::Client::SignWithDefaults;
using Vexa::Client::VexaAuthSigner;
using Vexa::Client::VexaAuthV4Signer;
using Vexa::Http::HttpRequest;

HttpRequest Request() {
    return HttpRequest(Vexa::Http::URI("https://probe.north-1.example.com/x"), Vexa::Http::HttpMethod::HTTP_POST);
}

// The defaults are usable, so a case passes a region or service only when that is what it tests.
std::shared_ptr<VexaAuthV4Signer> V4(const VexaCredentials& credentials, const std::string& region = "north-1",
                                     const std::string& service = "probe") {
    return std::make_shared<VexaAuthV4Signer>(std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(credentials),
                                              service, region);
}

class ThrowingCredentials : public Vexa::Auth::VexaCredentialsProvider {
public:
    VexaCredentials GetVexaCredentials() override { throw std::runtime_error("no credentials today"); }
};

// Throws an int, which a handler for std::exception alone would let through.
class ThrowingTokens : public Vexa::Auth::VexaBearerTokenProviderBase {
public:
    Vexa::Auth::VexaBearerToken GetVexaBearerToken() override { throw 42; }
};

std::shared_ptr<VexaAuthSigner> Bearer(const Vexa::Auth::VexaBearerToken& token) {
    return std::make_shared<Vexa::Client::VexaAuthBearerSigner>(
        std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(token));
}

// A seekable body whose reading fails.
class FailingBody : public std::stringstream {
public:
    // The text is in the buffer, but with badbit set every read fails until the state is cleared.
    FailingBody() : std::stringstream("body") { setstate(std::ios::badbit); }
};

// Runs each row on a new request that already carries another signer's reason, then compares both
// code and message with the row. The messages are compared in full, so a change of wording in a
// signer has to be made here as well.
TEST(SignerRefusals, EachRefusalIsRecordedOnTheRequestInPlaceOfAnEarlierReason) {
    // Complete credentials, for the rows where something other than the credentials has to cause
    // the refusal.
    const VexaCredentials whole("AKIDTEST", "secret");
    struct Case {
        const char* name;
        // A function and not a finished signer, so each signer is built only when its row runs.
        std::function<std::shared_ptr<VexaAuthSigner>()> signer;
        // Puts the fault into the request for rows whose cause lies there; the other rows pass
        // `nothing`.
        std::function<void(HttpRequest&)> arrange;
        CoreErrors code;
        const char* message;
    };
    const auto nothing = [](HttpRequest&) {};
    // Two rows expect INVALID_PARAMETER_VALUE, the refused header and the unwritable body, because
    // there the request is at fault; the others expect CLIENT_SIGNING_FAILURE. A session token
    // alone has its own message although the secret is empty too, so that test must come before
    // the one for an empty secret. U+2028 is E2 80 A8 in UTF-8, with no byte in the ASCII control
    // range, so looking for low bytes would not find it.
    const Case cases[] = {
        {"no credentials provider",
         [] { return std::make_shared<VexaAuthV4Signer>(nullptr, "probe", "north-1"); }, nothing,
         CoreErrors::CLIENT_SIGNING_FAILURE, "The signer has no credentials provider"},
        {"a credentials provider that throws",
         [] { return std::make_shared<VexaAuthV4Signer>(std::make_shared<ThrowingCredentials>(), "probe", "north-1"); },
         nothing, CoreErrors::CLIENT_SIGNING_FAILURE, "The credentials provider threw an exception"},
        {"a session token alone", [] { return V4(VexaCredentials("", "", "token")); }, nothing,
         CoreErrors::CLIENT_SIGNING_FAILURE,
         "The credentials hold a session token but no access key id and no secret access key"},
        {"no secret", [] { return V4(VexaCredentials("AKIDTEST", "")); }, nothing, CoreErrors::CLIENT_SIGNING_FAILURE,
         "The secret access key is empty"},
        {"no access key id", [] { return V4(VexaCredentials("", "secret")); }, nothing,
         CoreErrors::CLIENT_SIGNING_FAILURE, "The access key id is empty"},
        {"an access key id with a separator", [] { return V4(VexaCredentials("AK,ID", "secret")); }, nothing,
         CoreErrors::CLIENT_SIGNING_FAILURE,
         "The access key id holds characters other than letters, digits, '-', '_' and '.'"},
        {"no region and no service", [whole] { return V4(whole, "", ""); }, nothing,
         CoreErrors::CLIENT_SIGNING_FAILURE, "There is no region or no service name to sign for"},
        {"a header refused before signing", [whole] { return V4(whole); },
         [](HttpRequest& r) { r.SetHeaderValue("x-host", "a\r\nb"); }, CoreErrors::INVALID_PARAMETER_VALUE,
         "Refused header \"x-host\": its value holds a control character"},
        {"a session token holding CR LF", [] { return V4(VexaCredentials("AKIDTEST", "secret", "tok\r\nen")); },
         nothing, CoreErrors::CLIENT_SIGNING_FAILURE, "The session token holds CR, LF or another control character"},
        {"a session token holding a tab, from any provider",
         [] { return V4(VexaCredentials("AKIDTEST", "secret", "tok\ten")); }, nothing,
         CoreErrors::CLIENT_SIGNING_FAILURE, "The session token holds CR, LF or another control character"},
        {"a session token holding U+2028", [] { return V4(VexaCredentials("AKIDTEST", "secret", "tok\u2028en")); },
         nothing, CoreErrors::CLIENT_SIGNING_FAILURE, "The session token holds CR, LF or another control character"},
        {"a body that could not be written", [whole] { return V4(whole); },
         [](HttpRequest& r) { r.AddContentBody(std::make_shared<FailingBody>()); },
         CoreErrors::INVALID_PARAMETER_VALUE,
         "The request body could not be written (a document nested deeper than 512 levels, or out of memory)"},
        {"the bearer signer without a token provider",
         [] { return std::make_shared<Vexa::Client::VexaAuthBearerSigner>(nullptr); }, nothing,
         CoreErrors::CLIENT_SIGNING_FAILURE, "The signer has no bearer token provider"},
        {"a bearer-token provider that throws",
         [] { return std::make_shared<Vexa::Client::VexaAuthBearerSigner>(std::make_shared<ThrowingTokens>()); },
         nothing, CoreErrors::CLIENT_SIGNING_FAILURE, "The bearer token provider threw an exception"},
        {"an empty bearer token", [] { return Bearer(Vexa::Auth::VexaBearerToken()); }, nothing,
         CoreErrors::CLIENT_SIGNING_FAILURE, "The bearer token is empty"},
        {"a bearer token holding LF", [] { return Bearer(Vexa::Auth::VexaBearerToken("to\nken")); }, nothing,
         CoreErrors::CLIENT_SIGNING_FAILURE, "The bearer token holds CR or LF"},
        {"an expired bearer token",
         [] { return Bearer(Vexa::Auth::VexaBearerToken("token", Vexa::Utils::DateTime(std::uint64_t{1}))); }, nothing,
         CoreErrors::CLIENT_SIGNING_FAILURE, "The bearer token has expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = Request();
        // No row expects ACCESS_DENIED, so a reason left standing by the signer fails the checks
        // below.
        request.SetSigningRefusal(CoreErrors::ACCESS_DENIED, "an earlier signer's reason");
        // Comes after the planted reason and before signing. The header row has its value "a\r\nb"
        // turned down at this point, and the signer must still report it afterwards.
        c.arrange(request);
        // The signer is a temporary that lives just long enough for this call; the reason is read
        // from the request, which outlasts it.
        EXPECT_FALSE(SignWithDefaults(*c.signer(), request));
        EXPECT_EQ(request.GetSigningRefusalCode(), c.code);
        EXPECT_EQ(request.GetSigningRefusalMessage(), c.message);
    }
}

// The first part plants a reason and expects success to clear it, for three kinds of signer. The
// second part gives a signing time that cannot be written as text.
TEST(SignerRefusals, ASignatureDropsAnEarlierReasonAndATimeWithoutTextIsRefused) {
    const VexaCredentials whole("AKIDTEST", "secret");
    // The elements of a braced list must share one type, so the two signers made as derived types
    // are cast to the base; Bearer() already returns it.
    for (const auto& signer : {std::static_pointer_cast<VexaAuthSigner>(V4(whole)), Bearer(Vexa::Auth::VexaBearerToken("token")),
                               std::static_pointer_cast<VexaAuthSigner>(std::make_shared<Vexa::Client::VexaNullSigner>())}) {
        SCOPED_TRACE(signer->GetName());
        HttpRequest request = Request();
        request.SetSigningRefusal(CoreErrors::ACCESS_DENIED, "an earlier signer's reason");
        EXPECT_TRUE(SignWithDefaults(*signer, request));
        // An empty message is how a request shows that no refusal is recorded.
        EXPECT_EQ(request.GetSigningRefusalMessage(), "");
    }
    // A new request with no planted reason, so the message below can only come from this refusal.
    HttpRequest request = Request();
    // "not a time" does not parse as ISO 8601, which leaves a DateTime with no text form.
    // SignRequestAt is called directly because it takes the time as an argument, and the
    // SignWithDefaults calls here pass none.
    EXPECT_FALSE(V4(whole)->SignRequestAt(request, Vexa::Utils::DateTime("not a time", Vexa::Utils::DateFormat::ISO_8601),
                                          nullptr, nullptr, true));
    EXPECT_EQ(request.GetSigningRefusalMessage(), "The signing time has no text form");
}

}  // namespace
