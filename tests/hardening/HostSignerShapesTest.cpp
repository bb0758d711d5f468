// The shapes a host's own signer may take, written as a host writes them against the public
// headers, through the client base, libcurl and a local server: whichever overload a host
// overrides and whichever base it calls, a call signs once per attempt with a whole credential
// pair, and ends a refusal with the right reason (nothing sent) with half a pair. Reasons never
// cross between calls, also when a signer makes a call of its own while it signs.
#include <LocalHttpServer.h>
#include <ProbeRequest.h>

#include <vexa/core/auth/VexaAuthSigner.h>
#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpTypes.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using Vexa::Auth::VexaCredentials;
using Vexa::Client::CoreErrors;
using Vexa::Client::SigningRefusal;
using Vexa::Client::VexaAuthV4Signer;
using Vexa::Http::HttpRequest;
using VexaTest::LocalHttpServer;
using VexaTest::ProbeRequest;
using VexaTest::Response;

std::shared_ptr<Vexa::Auth::VexaCredentialsProvider> Fixed(const VexaCredentials& credentials) {
    return std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(credentials);
}

// Retries after 1 ms, so that a row's retried attempt does not wait.
Vexa::Client::ClientConfiguration Configuration() {
    Vexa::Client::ClientConfiguration configuration;
    Vexa::Client::StandardRetryOptions retries;
    retries.baseDelayMs = 1;
    configuration.retryStrategy = std::make_shared<Vexa::Client::StandardRetryStrategy>(retries);
    return configuration;
}

Vexa::Client::JsonOutcome Call(const std::shared_ptr<Vexa::Client::VexaAuthSigner>& signer, const std::string& url) {
    const Vexa::Client::VexaJsonClient client(Configuration(), signer,
                                              std::make_shared<Vexa::Client::JsonErrorMarshaller>());
    return client.MakeRequest(Vexa::Http::URI(url), ProbeRequest(), Vexa::Http::HttpMethod::HTTP_GET,
                              Vexa::Auth::YENDRAL_SIGNER);
}

// What every host shape below shares: its runs, the reason it learnt when it asked for one, and
// the URL a signer making a call of its own sends that call to.
struct HostState {
    std::atomic<int> runs{0};
    std::string learnt;
    std::string innerUrl;
    std::string innerOutcome;
};

// Each shape stamps the request with its run count, so the server sees which attempt it signed.
void Stamp(HttpRequest& request, HostState& state) {
    request.SetHeaderValue("x-host-stamp", std::to_string(++state.runs));
}

class HostSigner : public VexaAuthV4Signer {
public:
    HostSigner(const VexaCredentials& credentials, HostState& state)
        : VexaAuthV4Signer(Fixed(credentials), "probe", "north-1"), m_state(state) {}

protected:
    HostState& m_state;
};

// Overrides the four-argument overload and calls its base.
class FourCallingFour : public HostSigner {
public:
    using HostSigner::HostSigner;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        Stamp(request, m_state);
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
};

// Overrides the four-argument overload and calls the base overload with a refusal, to learn (and
// log) the reason.
class FourCallingFive : public HostSigner {
public:
    using HostSigner::HostSigner;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        Stamp(request, m_state);
        SigningRefusal why;
        const bool isSigned = VexaAuthV4Signer::SignRequest(request, region, service, signBody, why);
        if (!isSigned) m_state.learnt = why.message;
        return isSigned;
    }
};

// Overrides the four-argument overload and signs through the one-argument form of its own.
class FourCallingOne : public HostSigner {
public:
    using HostSigner::HostSigner;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        Stamp(request, m_state);
        (void)region, (void)service, (void)signBody;
        return VexaAuthV4Signer::SignRequest(request);
    }
};

// Overrides the overload with a refusal and calls its base.
class FiveCallingFive : public HostSigner {
public:
    using HostSigner::HostSigner;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody,
                     SigningRefusal& refusal) const override {
        Stamp(request, m_state);
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody, refusal);
    }
};

// Overrides both, each calling its own base; the stamp comes from the four-argument one.
class Both : public HostSigner {
public:
    using HostSigner::HostSigner;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        Stamp(request, m_state);
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody,
                     SigningRefusal& refusal) const override {
        ++fiveRuns;
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody, refusal);
    }
    mutable std::atomic<int> fiveRuns{0};
};

// Signs through another signer from inside its override and reads the reason off the request.
class ThroughAnother : public HostSigner {
public:
    ThroughAnother(const VexaCredentials& credentials, HostState& state)
        : HostSigner(VexaCredentials(), state), m_other(Fixed(credentials), "probe", "north-1") {}
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        Stamp(request, m_state);
        SigningRefusal why;
        const bool isSigned = m_other.SignRequest(request, region, service, signBody, why);
        if (!isSigned) m_state.learnt = request.GetSigningRefusalMessage();
        return isSigned;
    }

private:
    const VexaAuthV4Signer m_other;
};

// A signer that overrides the overload with a refusal, signs with the four-argument base and
// ignores the refusal it was given (its reason then comes from the request).
class RefusalIgnoring : public VexaAuthV4Signer {
public:
    using VexaAuthV4Signer::VexaAuthV4Signer;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody,
                     SigningRefusal&) const override {
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
};

// Makes an SDK call of its own (through a client whose signer ignores its refusal, with half a
// pair of other credentials) before it signs its own request.
class CallingOut : public HostSigner {
public:
    using HostSigner::HostSigner;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        Stamp(request, m_state);
        const auto inner = Call(std::make_shared<RefusalIgnoring>(Fixed(VexaCredentials("AKIDINNER", "")), "probe",
                                                                  "north-1"),
                                m_state.innerUrl);
        m_state.innerOutcome = inner.IsSuccess() ? "success" : inner.GetError().GetMessage();
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
};

struct ShapeRow {
    const char* name;
    std::function<std::shared_ptr<HostSigner>(const VexaCredentials&, HostState&)> make;
    bool learnsTheReason;  // the shape keeps the reason it was given
};

template <typename Shape>
std::function<std::shared_ptr<HostSigner>(const VexaCredentials&, HostState&)> Maker() {
    return [](const VexaCredentials& credentials, HostState& state) {
        return std::make_shared<Shape>(credentials, state);
    };
}

TEST(HostSignerShapes, EveryShapeSignsOncePerAttemptAndRefusesHalfAPairWithItsOwnReason) {
    const ShapeRow rows[] = {
        {"four-argument override calling its base", Maker<FourCallingFour>(), false},
        {"four-argument override calling the overload with a refusal", Maker<FourCallingFive>(), true},
        {"four-argument override calling the one-argument form", Maker<FourCallingOne>(), false},
        {"override with a refusal calling its base", Maker<FiveCallingFive>(), false},
        {"both overridden", Maker<Both>(), false},
        {"signing through another signer", Maker<ThroughAnother>(), true},
        {"an SDK call from inside SignRequest", Maker<CallingOut>(), false},
    };
    LocalHttpServer server;
    LocalHttpServer innerServer;
    for (const ShapeRow& row : rows) {
        SCOPED_TRACE(row.name);
        {
            SCOPED_TRACE("whole pair");
            HostState state;
            state.innerUrl = innerServer.BaseUrl() + "/inner";
            const auto signer = row.make(VexaCredentials("AKIDHOST", "host-secret"), state);
            server.Enqueue(Response::Json(500, R"({"__type":"InternalServerException","message":"once"})"));
            server.Enqueue(Response::Json(200, "{}"));
            const std::size_t before = server.RequestCount();

            const auto outcome = Call(signer, server.BaseUrl() + "/x");

            ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
            EXPECT_EQ(state.runs.load(), 2);
            ASSERT_EQ(server.RequestCount(), before + 2);
            EXPECT_EQ(server.LastRequest().Header("x-host-stamp"), "2");
            EXPECT_NE(server.LastRequest().Header("authorization").find(" Credential=AKIDHOST/"), std::string::npos);
            if (const auto* both = dynamic_cast<const Both*>(signer.get())) {
                EXPECT_EQ(both->fiveRuns.load(), 2);
            }
        }
        {
            SCOPED_TRACE("half a pair");
            HostState state;
            state.innerUrl = innerServer.BaseUrl() + "/inner";
            const auto signer = row.make(VexaCredentials("", "host-secret"), state);
            const std::size_t before = server.RequestCount();

            const auto outcome = Call(signer, server.BaseUrl() + "/x");

            ASSERT_FALSE(outcome.IsSuccess());
            EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::CLIENT_SIGNING_FAILURE);
            EXPECT_EQ(outcome.GetError().GetMessage(), "The access key id is empty");
            EXPECT_FALSE(outcome.GetError().ShouldRetry());
            EXPECT_EQ(state.runs.load(), 1);
            EXPECT_EQ(server.RequestCount(), before);
            if (row.learnsTheReason) {
                EXPECT_EQ(state.learnt, "The access key id is empty");
            }
        }
    }
    // The inner calls kept their own reason, and none of them was sent.
    EXPECT_EQ(innerServer.RequestCount(), 0u);
}

TEST(HostSignerShapes, AnInnerCallKeepsItsOwnReasonAndTheOuterCallItsOwn) {
    LocalHttpServer server;
    HostState state;
    state.innerUrl = server.BaseUrl() + "/inner";
    const auto signer = std::make_shared<CallingOut>(VexaCredentials("AKIDHOST", "host-secret"), state);

    const auto outcome = Call(signer, server.BaseUrl() + "/outer");

    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    EXPECT_EQ(state.innerOutcome, "The secret access key is empty");
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.LastRequest().path, "/outer");
}

// A host's signer that misbehaves ends its call with an error naming the signer, sends nothing,
// and leaves the client working.
TEST(HostSignerShapes, ASignerThatThrowsOrCallsItselfEndsOnlyItsCall) {
    class Throwing : public VexaAuthV4Signer {
    public:
        using VexaAuthV4Signer::VexaAuthV4Signer;
        using VexaAuthV4Signer::SignRequest;
        bool SignRequest(HttpRequest&, const char*, const char*, bool) const override {
            throw std::runtime_error("host signer failure");
        }
    };
    // Written on the bare signer interface, it has no signing code of its own to call back into.
    class SelfCalling : public Vexa::Client::VexaAuthSigner {
    public:
        const char* GetName() const override { return Vexa::Auth::YENDRAL_SIGNER; }
        using VexaAuthSigner::SignRequest;
        bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
            ++runs;
            SigningRefusal why;
            return VexaAuthSigner::SignRequest(request, region, service, signBody, why);
        }
        mutable std::atomic<int> runs{0};
    };
    LocalHttpServer server;
    const auto throwing = Call(std::make_shared<Throwing>(Fixed(VexaCredentials("AKIDHOST", "s")), "probe", "north-1"),
                               server.BaseUrl() + "/x");
    ASSERT_FALSE(throwing.IsSuccess());
    EXPECT_EQ(throwing.GetError().GetErrorType(), CoreErrors::CLIENT_SIGNING_FAILURE);
    EXPECT_EQ(throwing.GetError().GetMessage(), "The signer Yendral-V4 threw an exception");
    EXPECT_FALSE(throwing.GetError().ShouldRetry());

    const auto selfCalling = std::make_shared<SelfCalling>();
    const auto looped = Call(selfCalling, server.BaseUrl() + "/x");
    ASSERT_FALSE(looped.IsSuccess());
    EXPECT_EQ(looped.GetError().GetErrorType(), CoreErrors::CLIENT_SIGNING_FAILURE);
    EXPECT_EQ(looped.GetError().GetMessage(),
              "The signer Yendral-V4 called its own SignRequest again while it signed the request");
    EXPECT_EQ(selfCalling->runs.load(), 1);
    EXPECT_EQ(server.RequestCount(), 0u);

    const auto good = Call(std::make_shared<VexaAuthV4Signer>(Fixed(VexaCredentials("AKIDHOST", "s")), "probe", "north-1"),
                           server.BaseUrl() + "/x");
    EXPECT_TRUE(good.IsSuccess());
}

}  // namespace
