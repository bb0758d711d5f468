#pragma once
// The shapes a host's own signer takes, written as a host writes them against the public headers.
// Whatever the shape, the host's override runs exactly once per attempt, the service sees each
// attempt signed, and a refused call ends with the reason of the last signer that refused, with
// nothing sent.

#include <HostPartsTable.h>
#include <ProbeRequest.h>

#include <vexa/core/auth/VexaAuthSigner.h>
#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaBearerToken.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/VexaJsonClient.h>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace VexaTest {
namespace HostParts {

namespace SignerShapes {

using Vexa::Client::CoreErrors;
using Vexa::Client::VexaAuthSigner;
using Vexa::Client::VexaAuthV4Signer;
using Vexa::Http::HttpRequest;

constexpr char kKeyId[] = "AKIDHOST";
constexpr char kEmptyId[] = "The access key id is empty";

inline std::shared_ptr<Vexa::Auth::VexaCredentialsProvider> Credentials(bool whole) {
    return std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(
        Vexa::Auth::VexaCredentials(whole ? kKeyId : "", "host-secret"));
}

// The runs of a host's override, each stamped on the request it signs ("x-host-stamp": 1, 2...).
struct Runs {
    std::atomic<int> count{0};
    std::atomic<int> inner{0};  // the runs of an inner host signer, for the shapes that have one
    void Stamp(HttpRequest& request) { request.SetHeaderValue("x-host-stamp", std::to_string(++count)); }
};

// A host's V4 signer: credentials with a whole pair, or with an empty access key id.
class HostV4 : public VexaAuthV4Signer {
public:
    HostV4(bool whole, Runs& runs) : VexaAuthV4Signer(Credentials(whole), "probe", "north-1"), m_runs(runs) {}

protected:
    Runs& m_runs;
};

// Overrides SignRequest and calls its base.
class CallsItsBase : public HostV4 {
public:
    using HostV4::HostV4;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        m_runs.Stamp(request);
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
};

// Stamps the request and signs it as its base does, for the base's own region and service
// whatever the client asks: the base's four-argument SignRequest, qualified, runs the base's code
// once. (The one-argument form, which would dispatch back to this override, does not compile:
// cmake/host-check/refused_host_shapes.cpp.)
class SignsAsItsBaseDoes : public HostV4 {
public:
    using HostV4::HostV4;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char*, const char*, bool) const override {
        m_runs.Stamp(request);
        return VexaAuthV4Signer::SignRequest(request, nullptr, nullptr, true);
    }
};

// An inner host signer counting its own runs, and a wrapper that signs through it by the virtual
// SignRequest, as a decorator does.
class Inner : public HostV4 {
public:
    using HostV4::HostV4;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        ++m_runs.inner;
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
};

class Wrapper : public VexaAuthSigner {
public:
    Wrapper(bool whole, Runs& runs) : m_inner(std::make_shared<Inner>(whole, runs)), m_runs(runs) {}
    const char* GetName() const override { return Vexa::Auth::YENDRAL_SIGNER; }
    using VexaAuthSigner::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        m_runs.Stamp(request);
        return m_inner->SignRequest(request, region, service, signBody);
    }

private:
    const std::shared_ptr<VexaAuthSigner> m_inner;
    Runs& m_runs;
};

// Tries a V4 signer, then a bearer signer. The V4 signer refuses half a pair; the bearer signer
// refuses an empty token, or signs with a token.
class Fallback : public VexaAuthSigner {
public:
    Fallback(bool whole, Runs& runs)
        : m_primary(Credentials(false), "probe", "north-1"),
          m_secondary(std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(
              Vexa::Auth::VexaBearerToken(whole ? "host-token" : ""))),
          m_runs(runs) {}
    const char* GetName() const override { return Vexa::Auth::YENDRAL_SIGNER; }
    using VexaAuthSigner::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        m_runs.Stamp(request);
        return m_primary.SignRequest(request, region, service, signBody) ||
               m_secondary.SignRequest(request, region, service, signBody);
    }

private:
    const VexaAuthV4Signer m_primary;
    const Vexa::Client::VexaAuthBearerSigner m_secondary;
    Runs& m_runs;
};

// Assigns a fresh copy of its request to it, and signs a helper request of its own through the
// base, before it signs the request.
class Reassigns : public HostV4 {
public:
    using HostV4::HostV4;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        m_runs.Stamp(request);
        HttpRequest fresh = request;
        fresh.SetHeaderValue("x-host-fresh", "1");
        request = fresh;
        HttpRequest helper(request.GetUri(), Vexa::Http::HttpMethod::HTTP_GET);
        VexaAuthV4Signer::SignRequest(helper, region, service, signBody);
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
};

// Makes an SDK call of its own from inside its override (through a client whose signer has half
// a pair, so the inner call is refused), then signs its request.
class NestedCall : public HostV4 {
public:
    using HostV4::HostV4;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        m_runs.Stamp(request);
        const auto transport = std::make_shared<ScriptedTransport>(std::vector<int>{200});
        const Vexa::Client::VexaJsonClient inner(
            QuickRetries(transport), std::make_shared<VexaAuthV4Signer>(Credentials(false), "probe", "north-1"),
            std::make_shared<Vexa::Client::JsonErrorMarshaller>());
        const Ending ending = CallOn(inner, "http://127.0.0.1:9/inner");
        if (ending.success || ending.message != kEmptyId || !transport->Seen().empty()) {
            request.SetHeaderValue("x-inner-call", "wrong");
        }
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
};

// Throws from its override: a standard exception, something that is not one, or bad_alloc.
template <int Kind>
class Throws : public HostV4 {
public:
    using HostV4::HostV4;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char*, const char*, bool) const override {
        m_runs.Stamp(request);
        if (Kind == 0) throw std::runtime_error("host signer");
        if (Kind == 1) throw 42;
        throw std::bad_alloc();
    }
};

inline Ending Call(const std::shared_ptr<VexaAuthSigner>& signer, const Wire& wire) {
    const Vexa::Client::VexaJsonClient client(QuickRetries(wire.transport), signer,
                                              std::make_shared<Vexa::Client::JsonErrorMarshaller>());
    return CallOn(client, wire.url);
}

// What a shape does with the client: with a signer that signs, a 500 then a 200 make two attempts,
// each signed by one run of the override; with one that refuses, one run, nothing sent, and the
// reason of the last signer that refused.
struct Shape {
    const char* name;
    std::shared_ptr<VexaAuthSigner> (*make)(bool whole, Runs& runs);
    const char* refusal;
    CoreErrors refusalCode;
    bool hasInner;
    const char* authorizationStart;  // what the Authorization header the service saw starts with
};

template <typename Signer>
std::shared_ptr<VexaAuthSigner> Make(bool whole, Runs& runs) {
    return std::make_shared<Signer>(whole, runs);
}

inline std::string CheckSigned(const Shape& shape, const WireMaker& wireMaker) {
    Runs runs;
    const Wire wire = wireMaker({500, 200});
    const Ending ending = Call(shape.make(true, runs), wire);
    const auto seen = wire.seen();
    if (seen.size() != 2) return "expected 2 requests sent, got " + std::to_string(seen.size()) + "; " + Describe(ending);
    const std::string authorization = HeaderSeen(seen[1], "authorization");
    return AllOf({ExpectSuccess(ending),
                  Expect(runs.count == 2, "the override ran " + std::to_string(runs.count) + " times for 2 attempts"),
                  Expect(!shape.hasInner || runs.inner == 2,
                         "the inner signer ran " + std::to_string(runs.inner) + " times for 2 attempts"),
                  Expect(HeaderSeen(seen[0], "x-host-stamp") == "1" && HeaderSeen(seen[1], "x-host-stamp") == "2",
                         "the service saw the stamps \"" + HeaderSeen(seen[0], "x-host-stamp") + "\", \"" +
                             HeaderSeen(seen[1], "x-host-stamp") + "\""),
                  Expect(authorization.rfind(shape.authorizationStart, 0) == 0,
                         "the service saw the authorization \"" + authorization + "\""),
                  Expect(HeaderSeen(seen[1], "x-inner-call").empty(), "the nested call ended wrongly")});
}

inline std::string CheckRefused(const Shape& shape, const WireMaker& wireMaker) {
    Runs runs;
    const Wire wire = wireMaker({200});
    const Ending ending = Call(shape.make(false, runs), wire);
    return AllOf({ExpectError(ending, shape.refusalCode, shape.refusal),
                  Expect(runs.count == 1, "the override ran " + std::to_string(runs.count) + " times"),
                  Expect(wire.seen().empty(), "a refused request was sent")});
}

// Host code signs requests itself with a host's signer: the override runs once per call, whether
// host code calls SignRequest or SignWithDefaults; a copy the override kept of its request, signed later, runs it once more and is signed.
class KeepsACopy : public HostV4 {
public:
    using HostV4::HostV4;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        m_runs.Stamp(request);
        if (!m_kept) m_kept = std::make_shared<HttpRequest>(request);
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
    mutable std::shared_ptr<HttpRequest> m_kept;
};

inline std::string CheckDirectCalls() {
    Runs runs;
    const KeepsACopy signer(true, runs);
    HttpRequest request(Vexa::Http::URI("http://127.0.0.1:9/direct"), Vexa::Http::HttpMethod::HTTP_GET);
    const bool four = signer.SignRequest(request, nullptr, nullptr, true);
    const int afterFour = runs.count;
    const bool one = Vexa::Client::SignWithDefaults(signer, request);
    const int afterOne = runs.count;
    const bool kept = signer.m_kept && signer.SignRequest(*signer.m_kept, "west-2", nullptr, true);
    const std::string keptAuthorization = signer.m_kept ? signer.m_kept->GetHeaderValue("authorization") : "";
    return AllOf({Expect(four && one && kept, "a direct SignRequest refused"),
                  Expect(afterFour == 1 && afterOne == 2 && runs.count == 3,
                         "the override ran " + std::to_string(afterFour) + ", " + std::to_string(afterOne) + ", " +
                             std::to_string(runs.count) + " times for 1, 2, 3 calls"),
                  Expect(request.GetHeaderValue("authorization").find("Credential=AKIDHOST/") != std::string::npos,
                         "the request was not signed"),
                  Expect(keptAuthorization.find("/west-2/probe/") != std::string::npos,
                         "the kept copy was not signed for its own region: \"" + keptAuthorization + "\"")});
}

// At its first run, signs through an inner V4 signer that refuses (half a pair) and then with a
// header of its own, answering true with the inner signer's reason left on the request; at its next
// run it refuses without giving a reason. The retry's error is then the client's own, not the
// reason the first attempt left behind.
class FallsBackThenRefuses : public VexaAuthSigner {
public:
    FallsBackThenRefuses(bool, Runs& runs) : m_inner(Credentials(false), "probe", "north-1"), m_runs(runs) {}
    const char* GetName() const override { return Vexa::Auth::YENDRAL_SIGNER; }
    using VexaAuthSigner::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        m_runs.Stamp(request);
        if (m_runs.count > 1) return false;
        if (!m_inner.SignRequest(request, region, service, signBody)) {
            request.SetHeaderValue("authorization", "HostScheme fallback");
        }
        return true;
    }

private:
    const VexaAuthV4Signer m_inner;
    Runs& m_runs;
};

inline std::string CheckReasonOfEachAttempt(const WireMaker& wireMaker) {
    Runs runs;
    const Wire wire = wireMaker({500, 200});
    const Ending ending = Call(Make<FallsBackThenRefuses>(true, runs), wire);
    const auto seen = wire.seen();
    return AllOf({ExpectError(ending, CoreErrors::CLIENT_SIGNING_FAILURE,
                              "Request signing failed with the signer: Yendral-V4"),
                  Expect(runs.count == 2, "the override ran " + std::to_string(runs.count) + " times for 2 attempts"),
                  Expect(seen.size() == 1 && HeaderSeen(seen[0], "authorization") == "HostScheme fallback",
                         std::to_string(seen.size()) + " requests sent, expected the first attempt's alone")});
}

// A signer that throws ends only its call, with nothing sent; running out of memory gives the
// out-of-memory error.
template <int Kind>
std::string CheckThrows(const char* message) {
    Runs runs;
    const Wire wire = ScriptedWire({200});
    const Ending ending = Call(std::make_shared<Throws<Kind>>(true, runs), wire);
    const CoreErrors code = Kind == 2 ? CoreErrors::INTERNAL_FAILURE : CoreErrors::CLIENT_SIGNING_FAILURE;
    return AllOf({ExpectError(ending, code, message), Expect(runs.count == 1, "the override did not run once"),
                  Expect(wire.seen().empty(), "a request was sent")});
}

}  // namespace SignerShapes

// The signer shapes, their calls going over the wires `wireMaker` makes.
inline Section SignerShapeRows(const WireMaker& wireMaker = ScriptedWire, const std::string& over = "") {
    using namespace SignerShapes;
    static const Shape shapes[] = {
        {"an override calling its base", Make<CallsItsBase>, kEmptyId, CoreErrors::CLIENT_SIGNING_FAILURE, false,
         "VEXA4-HMAC-SHA256 Credential=AKIDHOST/"},
        {"an override stamping a header and signing as its base does", Make<SignsAsItsBaseDoes>, kEmptyId,
         CoreErrors::CLIENT_SIGNING_FAILURE, false, "VEXA4-HMAC-SHA256 Credential=AKIDHOST/"},
        {"a wrapper signing through an inner host signer", Make<Wrapper>, kEmptyId, CoreErrors::CLIENT_SIGNING_FAILURE,
         true, "VEXA4-HMAC-SHA256 Credential=AKIDHOST/"},
        {"a fallback from a V4 signer to a bearer signer", Make<Fallback>, "The bearer token is empty",
         CoreErrors::CLIENT_SIGNING_FAILURE, false, "Bearer host-token"},
        {"an override assigning to its request and signing a helper request", Make<Reassigns>, kEmptyId,
         CoreErrors::CLIENT_SIGNING_FAILURE, false, "VEXA4-HMAC-SHA256 Credential=AKIDHOST/"},
        {"an override making an SDK call of its own", Make<NestedCall>, kEmptyId, CoreErrors::CLIENT_SIGNING_FAILURE,
         false, "VEXA4-HMAC-SHA256 Credential=AKIDHOST/"},
    };
    Section section{"host signers" + over, {}};
    for (const Shape& shape : shapes) {
        section.rows.push_back(
            {std::string(shape.name) + ", signing", [&shape, wireMaker] { return CheckSigned(shape, wireMaker); }});
        section.rows.push_back(
            {std::string(shape.name) + ", refusing", [&shape, wireMaker] { return CheckRefused(shape, wireMaker); }});
    }
    section.rows.push_back({"an override signing after an inner signer's refusal, then refusing without a reason at "
                            "the retry",
                            [wireMaker] { return CheckReasonOfEachAttempt(wireMaker); }});
    section.rows.push_back({"host code calling SignRequest and SignWithDefaults, and signing a copy the override kept",
                            [] { return CheckDirectCalls(); }});
    section.rows.push_back({"an override throwing a std::exception",
                            [] { return CheckThrows<0>("The signer Yendral-V4 threw an exception"); }});
    section.rows.push_back(
        {"an override throwing 42", [] { return CheckThrows<1>("The signer Yendral-V4 threw an exception"); }});
    section.rows.push_back(
        {"an override throwing std::bad_alloc", [] { return CheckThrows<2>("Out of memory during the call"); }});
    return section;
}

}  // namespace HostParts
}  // namespace VexaTest
