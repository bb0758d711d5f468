/*
 * Checks credential values, the providers that supply them and the region a signer uses, by
 * comparing answers with literal expectations. The value tests build VexaCredentials directly and
 * look at copying, expiry and the raw bytes left in storage. The environment tests share a fixture
 * that clears four environment variables before a test and puts them back afterwards, so a test
 * sets what it needs before it asks a provider. Two of them also watch what is logged while a
 * provider is being asked.
 */
#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/auth/VexaCredentialsProviderChain.h>
#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/region/Region.h>

#include "RacingRounds.h"
#include "RecordingLogSystem.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

using Vexa::Auth::VexaCredentials;
using Vexa::Utils::DateTime;

namespace {

// The higher number is added first, so finding 1 at the front of the set shows sorting and not
// insertion order.
const auto kFeatureA = static_cast<Vexa::Client::UserAgentFeature>(3);
const auto kFeatureB = static_cast<Vexa::Client::UserAgentFeature>(1);

// True when `needle` appears anywhere in the raw bytes of `storage`.
template <std::size_t N>
bool StorageHolds(const unsigned char (&storage)[N], const std::string& needle) {
    // std::search gives the end pointer when nothing matches. An empty needle matches at the
    // start, so it would count as held.
    return std::search(storage, storage + N, needle.begin(), needle.end()) != storage + N;
}

}  // namespace

TEST(VexaCredentials, CopiesEveryFieldAndReportsEmptyAndExpired) {
    VexaCredentials original("AKID", "secret", "token", DateTime::Now() + std::chrono::hours(1), "123456789012");
    original.AddUserAgentFeature(kFeatureA);
    original.AddUserAgentFeature(kFeatureB);

    VexaCredentials copy(original);
    EXPECT_EQ(copy, original);
    EXPECT_EQ(copy.GetAccountId(), "123456789012");
    EXPECT_EQ(copy.GetUserAgentFeatures().size(), 2u);
    EXPECT_EQ(*copy.GetUserAgentFeatures().begin(), kFeatureB);  // ordered set
    EXPECT_FALSE(copy.IsEmpty());
    EXPECT_FALSE(copy.IsExpired());

    VexaCredentials assigned;
    EXPECT_TRUE(assigned.IsEmpty());
    EXPECT_FALSE(assigned.IsExpired());  // empty credentials never expire
    assigned = original;
    EXPECT_EQ(assigned, original);

    // The change comes after the copy was taken, so a copy sharing its text with the original
    // would now read "other".
    original.SetVexaSecretKey("other");
    EXPECT_EQ(copy.GetVexaSecretKey(), "secret");  // deep copy

    // A time already past avoids waiting. The keys are still present, so IsExpiredOrEmpty() can be
    // true here only because of the expiry.
    copy.SetExpiration(DateTime::Now() - std::chrono::seconds(1));
    EXPECT_TRUE(copy.IsExpired());
    EXPECT_TRUE(copy.IsExpiredOrEmpty());
    // Credentials are empty when key id and secret are both empty; a key id alone already makes
    // them non-empty.
    EXPECT_TRUE(VexaCredentials("", "").IsEmpty());
    EXPECT_FALSE(VexaCredentials("AKID", "").IsEmpty());
}

// The secrets are short enough to live inside the object itself, so their bytes can be looked for
// in the object's storage after it was released or overwritten.
TEST(VexaCredentials, WipesSecretKeyAndSessionTokenOnDestructionAndAssignment) {
    // Placement new needs storage of the right size and alignment. The array outlives the object
    // built in it, which lets the test look at the bytes afterwards.
    alignas(VexaCredentials) unsigned char storage[sizeof(VexaCredentials)];
    auto* credentials = new (storage) VexaCredentials("AKIDVISIBLE", "SeCrEtKeY42", "ToKeN-7");
    // Guards the checks below: if the secret were kept on the heap, not finding it here later
    // would prove nothing, so the test stops.
    ASSERT_TRUE(StorageHolds(storage, "SeCrEtKeY42"));
    // An object made by placement new is not destroyed when its array goes out of scope, so the
    // destructor is called by hand.
    credentials->~VexaCredentials();
    EXPECT_FALSE(StorageHolds(storage, "SeCrEtKeY42"));
    EXPECT_FALSE(StorageHolds(storage, "ToKeN-7"));

    credentials = new (storage) VexaCredentials("AKID", "SeCrEtKeY42", "ToKeN-7");
    *credentials = VexaCredentials("AKID", "ab", "");
    // Writing "ab" and its terminator over "SeCrEtKeY42" without wiping would leave "rEtKeY42"
    // behind. Searching for the whole old secret would miss that, hence the shorter needle.
    EXPECT_FALSE(StorageHolds(storage, "KeY42"));  // no tail of the longer old secret is left
    EXPECT_FALSE(StorageHolds(storage, "ToKeN-7"));
    credentials->SetVexaSecretKey("x");
    EXPECT_EQ(credentials->GetVexaSecretKey(), "x");
    // If the getter hands out a reference, the argument is the stored string itself, and a setter
    // that wiped before copying would lose it.
    credentials->SetVexaSecretKey(credentials->GetVexaSecretKey());  // self-assignment keeps the value
    EXPECT_EQ(credentials->GetVexaSecretKey(), "x");
    credentials->~VexaCredentials();
}

TEST(CredentialsProviders, SimpleAnswersCopiesAndAnonymousAnswersEmpty) {
    VexaCredentials given("AKID", "secret", "token");
    Vexa::Auth::SimpleVexaCredentialsProvider simple(given);
    // Changed after the provider was built, so the answer below shows that the provider holds its
    // own copy.
    given.SetVexaSecretKey("changed");
    EXPECT_EQ(simple.GetVexaCredentials().GetVexaSecretKey(), "secret");
    EXPECT_EQ(simple.GetVexaCredentials().GetSessionToken(), "token");

    EXPECT_TRUE(Vexa::Auth::AnonymousVexaCredentialsProvider().GetVexaCredentials().IsEmpty());
}

// Isolates each test from the variables of the surrounding process and leaves them as they were
// found.
class EnvironmentCredentials : public ::testing::Test {
protected:
    // SetUp and TearDown both go by this order: entry i of m_saved belongs to name i here. A name
    // added to the list is saved, cleared and restored with no other change.
    static constexpr const char* kVariables[] = {"VEXA_ACCESS_KEY_ID", "VEXA_SECRET_ACCESS_KEY", "VEXA_SESSION_TOKEN",
                                                  "VEXA_ACCOUNT_ID"};

    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            // The text is copied before unsetenv, which may invalidate the pointer from getenv.
            // The flag tells a variable set to "" from one that was not set at all.
            m_saved.emplace_back(value ? value : "", value != nullptr);
            unsetenv(name);
        }
    }
    void TearDown() override {
        // Runs over what was saved, not over the names, so a SetUp that ended early restores only
        // the variables it had reached.
        for (std::size_t i = 0; i < m_saved.size(); ++i) {
            if (m_saved[i].second)
                setenv(kVariables[i], m_saved[i].first.c_str(), 1);
            else
                unsetenv(kVariables[i]);
        }
    }

private:
    // The earlier value, and whether the variable was set.
    std::vector<std::pair<std::string, bool>> m_saved;
};

TEST_F(EnvironmentCredentials, ReadsAllFourVariables) {
    setenv("VEXA_ACCESS_KEY_ID", "AKIDENV", 1);
    setenv("VEXA_SECRET_ACCESS_KEY", "envsecret", 1);
    setenv("VEXA_SESSION_TOKEN", "envtoken", 1);
    setenv("VEXA_ACCOUNT_ID", "210987654321", 1);

    const VexaCredentials credentials = Vexa::Auth::EnvironmentVexaCredentialsProvider().GetVexaCredentials();
    EXPECT_EQ(credentials.GetVexaAccessKeyId(), "AKIDENV");
    EXPECT_EQ(credentials.GetVexaSecretKey(), "envsecret");
    EXPECT_EQ(credentials.GetSessionToken(), "envtoken");
    EXPECT_EQ(credentials.GetAccountId(), "210987654321");
    EXPECT_FALSE(credentials.IsExpired());
}

// Half a pair is the environment's error, naming the variables (never a value), rather than taken
// for no credentials; no variable at all gives empty credentials.
TEST_F(EnvironmentCredentials, HalfAPairIsTheEnvironmentsErrorAndMissingVariablesGiveEmptyCredentials) {
    // Has to be in place before the first ask, so that the warning is recorded.
    VexaTest::ScopedRecordingLog log;
    const Vexa::Client::ClientConfiguration::CredentialProviderConfiguration config;
    EXPECT_TRUE(Vexa::Auth::EnvironmentVexaCredentialsProvider().GetVexaCredentials().IsEmpty());

    setenv("VEXA_SECRET_ACCESS_KEY", "lonelysecret", 1);
    // Asked through the chain, this also shows that the chain passes the error on instead of going
    // on to an empty answer.
    Vexa::Auth::DefaultVexaCredentialsProviderChain chain(config);
    const char* const refusal =
        "The environment variable VEXA_SECRET_ACCESS_KEY is set but VEXA_ACCESS_KEY_ID is not: set both, or neither";
    try {
        chain.GetVexaCredentials();
        ADD_FAILURE() << "half a pair was answered";
    } catch (const Vexa::Auth::CredentialsSourceError& error) {
        EXPECT_STREQ(error.what(), refusal);
    }
    // The log carries the same sentence as the exception.
    EXPECT_TRUE(log->Contains(refusal));
    EXPECT_FALSE(log->Contains("lonelysecret"));
}

// A log system that, from inside the environment provider's log call, has another thread ask the
// same provider and waits for its answer: the provider logs once its lock is let go.
TEST_F(EnvironmentCredentials, ALogSystemWaitingForAnotherThreadsAskFromItsLogCallIsAnswered) {
    struct AskingLog : VexaTest::RecordingLogSystem {
        // At Trace level the debug line about loaded keys is not filtered out before it reaches
        // vaLog.
        AskingLog() : RecordingLogSystem(Vexa::Utils::Logging::LogLevel::Trace) {}
        Vexa::Auth::EnvironmentVexaCredentialsProvider* provider = nullptr;
        // Also marks that the question was asked: once it holds text, further lines are only
        // recorded.
        std::string answer;
        void vaLog(Vexa::Utils::Logging::LogLevel level, const char* tag, const char* format, va_list args) override {
            RecordingLogSystem::vaLog(level, tag, format, args);
            if (provider == nullptr || std::string(tag) != "EnvironmentVexaCredentialsProvider" || !answer.empty())
                return;
            // It has to be another thread, since a recursive lock would let the logging thread in
            // again. Joining inside the log call turns a lock still held by the provider into a
            // wait that never ends, and also makes `answer` visible to this thread.
            std::thread([this] {
                try {
                    answer = provider->GetVexaCredentials().GetVexaAccessKeyId();
                } catch (const std::exception& failure) {
                    // An exception leaving a thread's function would end the process; its text
                    // serves as the answer the second row expects.
                    answer = failure.what();
                }
            }).join();
        }
    };
    const struct {
        const char* name;
        // Null leaves the key id unset, which makes half a pair.
        const char* keyId;
        const char* answer;
    } rows[] = {
        {"loaded keys (debug line)", "AKIDENV", "AKIDENV"},
        {"half a pair (warning)", nullptr, "is set but VEXA_ACCESS_KEY_ID is not"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.keyId != nullptr) {
            setenv("VEXA_ACCESS_KEY_ID", row.keyId, 1);
        } else {
            // The first row has set this variable, so it must be removed again.
            unsetenv("VEXA_ACCESS_KEY_ID");
        }
        setenv("VEXA_SECRET_ACCESS_KEY", "envsecret", 1);
        // A new provider for each row, because one that has loaded keys would go on answering with
        // them.
        Vexa::Auth::EnvironmentVexaCredentialsProvider provider;
        auto log = std::make_shared<AskingLog>();
        // Set before the log is installed, because vaLog asks nobody while the pointer is null.
        log->provider = &provider;
        Vexa::Utils::Logging::InitializeLogging(log);
        VexaTest::EndsWithin(std::chrono::seconds(60), row.name, [&] {
            try {
                provider.GetVexaCredentials();
            } catch (const std::exception&) {
            }
        });
        // Logging stops before `provider` goes out of scope, so no later line can reach a log that
        // points to a destroyed provider.
        Vexa::Utils::Logging::ShutdownLogging();
        // An empty answer fails too, so a provider that logged nothing under the expected tag does
        // not pass.
        EXPECT_NE(log->answer.find(row.answer), std::string::npos) << log->answer;
    }
}

TEST_F(EnvironmentCredentials, ProviderKeepsWhatItLoadedUntilItsRefreshInterval) {
    setenv("VEXA_ACCESS_KEY_ID", "FIRST", 1);
    setenv("VEXA_SECRET_ACCESS_KEY", "s1", 1);
    Vexa::Auth::EnvironmentVexaCredentialsProvider provider;
    EXPECT_EQ(provider.GetVexaCredentials().GetVexaAccessKeyId(), "FIRST");
    setenv("VEXA_ACCESS_KEY_ID", "SECOND", 1);
    // The variable now says SECOND, yet the answer is still FIRST: it comes from what the first
    // ask loaded.
    EXPECT_EQ(provider.GetVexaCredentials().GetVexaAccessKeyId(), "FIRST");
}

TEST_F(EnvironmentCredentials, DefaultChainTakesTheEnvironmentAndIsEmptyWithoutIt) {
    const Vexa::Client::ClientConfiguration::CredentialProviderConfiguration config;
    EXPECT_TRUE(Vexa::Auth::DefaultVexaCredentialsProviderChain(config).GetVexaCredentials().IsEmpty());

    setenv("VEXA_ACCESS_KEY_ID", "AKIDENV", 1);
    setenv("VEXA_SECRET_ACCESS_KEY", "envsecret", 1);
    // A chain built afresh, so the empty answer above cannot have been kept.
    const VexaCredentials credentials = Vexa::Auth::DefaultVexaCredentialsProviderChain(config).GetVexaCredentials();
    EXPECT_EQ(credentials.GetVexaAccessKeyId(), "AKIDENV");
    EXPECT_EQ(credentials.GetVexaSecretKey(), "envsecret");
    EXPECT_TRUE(credentials.GetSessionToken().empty());
}

// The marker counts only with its hyphen at either end: "fips" alone and "south-fips-2" stay
// whole. "fips-" is stripped to nothing and then takes the default "north-1".
TEST(ComputeSignerRegion, StripsTheFipsMarkerAndDefaultsAnEmptyRegion) {
    const struct {
        const char* configured;
        const char* signer;
    } cases[] = {
        {"north-1", "north-1"},       {"fips-north-1", "north-1"}, {"north-1-fips", "north-1"},
        {"", "north-1"},              {"fips-", "north-1"},        {"-fips", "north-1"},
        {"fips", "fips"},             {"south-fips-2", "south-fips-2"},
        {"fips-east-2-fips", "east-2-fips"},  // one marker only, the prefix first
    };
    for (const auto& c : cases) EXPECT_EQ(Vexa::Region::ComputeSignerRegion(c.configured), c.signer) << c.configured;
}
