// The default chain fails safe: what is not a regular file is refused without waiting on it, a file
// rewritten under callers never lets a call go out unsigned and is read again once it changed, an
// endpoint answer the headers cannot carry is refused and not kept, a bare command name is never
// run from the current folder, the command gets none of the process's descriptors but its standard
// three, and what the files hold that the SDK does not read is said once.

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProviderChain.h>
#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/utils/logging/LogSystem.h>

#include "CredentialsHome.h"
#include "ForkedChild.h"
#include "FreedMemoryScanner.h"
#include "LocalHttpServer.h"
#include "ProbeRequest.h"
#include "RecordingLogSystem.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace CredentialsRows;
using VexaTest::LocalHttpServer;
using VexaTest::Response;

// A core client signing with the default chain of `config`, sending each call once.
std::unique_ptr<Vexa::Client::VexaJsonClient> SigningClient(const Config& config) {
    Vexa::Client::ClientConfiguration configuration;
    configuration.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
    auto signer = std::make_shared<Vexa::Client::VexaAuthV4Signer>(
        std::make_shared<DefaultVexaCredentialsProviderChain>(config), "probe", "north-1");
    auto client = std::make_unique<Vexa::Client::VexaJsonClient>(configuration, signer,
                                                                 std::make_shared<Vexa::Client::JsonErrorMarshaller>());
    client->SetServiceClientName("Probe");
    return client;
}

Vexa::Client::JsonOutcome Call(const Vexa::Client::VexaJsonClient& client, const LocalHttpServer& server) {
    return client.MakeRequest(Vexa::Http::URI(server.BaseUrl() + "/probe"), VexaTest::ProbeRequest(),
                              Vexa::Http::HttpMethod::HTTP_POST, Vexa::Auth::YENDRAL_SIGNER);
}

// Runs `lookup` on a thread of its own and answers whether it ended by itself. One still waiting
// after a minute (it normally takes milliseconds) is released by opening the other end of each
// FIFO, so that the test ends either way.
template <typename LOOKUP>
bool EndsWithoutAWriter(LOOKUP lookup, const std::vector<std::string>& fifos) {
    auto ended = std::async(std::launch::async, lookup);
    if (ended.wait_for(std::chrono::minutes(1)) == std::future_status::ready) return true;
    for (const std::string& fifo : fifos) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    ended.wait();
    return false;
}

TEST_F(CredentialsHome, WhatIsNotARegularFileIsRefusedWithoutWaitingOnIt) {
    const std::string credentials = m_home + "/.vexa/credentials";
    const std::string config = m_home + "/.vexa/config";
    const std::string token = m_home + "/token";
    struct Row {
        const char* name;
        const char* fifo;         // the file made a FIFO with no writer
        const char* credentials;  // what the credentials file holds otherwise (null: none)
        bool endpoint;            // the endpoint is asked, with its token in the FIFO
        const char* keyId;        // answered, or null for an error
        std::string error;
    };
    const std::string pair = Pair("AKIDFILE");
    const Row rows[] = {
        {"the credentials file", "credentials", nullptr, false, nullptr,
         "The credentials file " + credentials + " is not a regular file"},
        {"the config file", "config", "[default]\ncredential_command = /bin/false\n", false, nullptr,
         "The config file " + config + " is not a regular file"},
        {"the config file beside the profile's pair", "config", pair.c_str(), false, "AKIDFILE", ""},
        {"the endpoint's token file", "token", nullptr, true, nullptr,
         "its token file (VEXA_CREDENTIALS_ENDPOINT_TOKEN_FILE) " + token + " is not a regular file"},
    };
    LocalHttpServer endpoint;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ignored;
        for (const std::string& path : {credentials, config, token}) std::filesystem::remove(path, ignored);
        const std::string fifo = std::string(row.fifo) == "token" ? token : m_home + "/.vexa/" + row.fifo;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        if (row.credentials != nullptr) Credentials(row.credentials);
        ScopedEnvironment url("VEXA_CREDENTIALS_ENDPOINT", row.endpoint ? (endpoint.BaseUrl() + "/creds").c_str() : nullptr);
        ScopedEnvironment tokenFile("VEXA_CREDENTIALS_ENDPOINT_TOKEN_FILE", row.endpoint ? token.c_str() : nullptr);

        Lookup lookup;
        std::string region;
        ASSERT_TRUE(EndsWithoutAWriter(
            [&] {
                // Making a configuration reads the config file's region.
                region = Vexa::Client::ClientConfiguration().region;
                lookup = Ask();
            },
            {fifo}));
        EXPECT_EQ(region, "north-1");
        if (row.keyId != nullptr) {
            ASSERT_TRUE(lookup.credentials) << lookup.error;
            EXPECT_EQ(lookup.credentials->GetVexaAccessKeyId(), row.keyId);
        } else {
            EXPECT_NE(lookup.error.find(row.error), std::string::npos) << lookup.error;
        }
    }
    EXPECT_EQ(endpoint.RequestCount(), 0u);

    // A device is no regular file either.
    Set("VEXA_SHARED_CREDENTIALS_FILE", "/dev/zero");
    EXPECT_NE(Ask().error.find("The credentials file /dev/zero is not a regular file"), std::string::npos);
}

// Writes `text` over the file in place in two steps, `split` bytes and then the rest, `pause` apart,
// as a program that truncates and then writes does: a reader may meet the file empty, or with its
// first part alone.
void RewriteInTwoSteps(const std::string& path, const std::string& text, std::size_t split,
                       std::chrono::microseconds pause) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), split), static_cast<ssize_t>(split));
    std::this_thread::sleep_for(pause);
    ASSERT_EQ(::write(fd, text.data() + split, text.size() - split), static_cast<ssize_t>(text.size() - split));
    ::close(fd);
}

// A file rewritten in place again and again (two profiles of the same size by turns, each written
// as its pair and then, 2 ms later, its session token) under sixteen threads calling through a
// client holding the keys: no call goes unsigned, and none is signed with a pair without its own
// session token. A read of a file written within the settle time (a long one here, so that a loaded
// machine cannot outlast it) is made again once the file has been left alone that long.
TEST_F(CredentialsHome, AFileRewrittenUnderSixteenCallingThreadsNeverLetsACallGoUnsignedOrHalfSigned) {
    Set("VEXA_CREDENTIALS_FILE_SETTLE_MS", "5000");
    const auto profile = [](const char* keyId, const char* token) {
        return Pair(keyId) + "vexa_session_token = " + token + "\n";
    };
    const std::string texts[] = {profile("AKIDTORNA", "TOKENA"), profile("AKIDTORNB", "TOKENB")};
    LocalHttpServer server;
    std::atomic<int> wrong{0};
    std::atomic<int> received{0};
    std::mutex lastMutex;
    std::string last;  // the latest request's key id and token
    std::string firstWrong;
    server.SetHandler([&](const VexaTest::RecordedRequest& request) {
        ++received;
        const std::string authorization = request.Header("authorization");
        const std::string token = request.Header("x-vexa-security-token");
        const bool a = authorization.find("Credential=AKIDTORNA/") != std::string::npos && token == "TOKENA";
        const bool b = authorization.find("Credential=AKIDTORNB/") != std::string::npos && token == "TOKENB";
        const std::lock_guard<std::mutex> lock(lastMutex);
        last = authorization + " " + token;
        if (!a && !b && wrong++ == 0) firstWrong = last;
        return Response::Json(200, "{}");
    });
    server.SetRecording(false);
    const std::string path = Credentials(texts[0]);
    Config config;
    config.disableImds = true;
    const auto client = SigningClient(config);
    ASSERT_TRUE(Call(*client, server).IsSuccess());

    constexpr int kThreads = 16;
    constexpr int kCallsEach = 20;
    std::atomic<bool> rewritten{false};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread calls until the rewrites are over and it made its share, whichever is later.
        callers.emplace_back([&] {
            for (int calls = 0; calls < kCallsEach || !rewritten.load(); ++calls) {
                const auto outcome = Call(*client, server);
                if (!outcome.IsSuccess()) {
                    const std::lock_guard<std::mutex> lock(failuresMutex);
                    failures.push_back(outcome.GetError().GetMessage());
                }
            }
        });
    }
    const std::size_t split = texts[0].find("vexa_session_token");
    int rewrites = 0;
    for (const auto start = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1000); ++rewrites) {
        RewriteInTwoSteps(path, texts[(rewrites + 1) % 2], split, std::chrono::milliseconds(2));
    }
    rewritten = true;
    for (std::thread& caller : callers) caller.join();

    EXPECT_EQ(wrong.load(), 0) << "of " << received.load() << " requests through " << rewrites
                               << " rewrites; the first: " << firstWrong;
    EXPECT_TRUE(failures.empty()) << failures.size() << " calls failed, the first: " << failures.front();
    // Left alone: the next call signs with what the file holds now.
    ASSERT_TRUE(Call(*client, server).IsSuccess());
    const std::lock_guard<std::mutex> lock(lastMutex);
    EXPECT_NE(last.find(rewrites % 2 == 1 ? "Credential=AKIDTORNB/" : "Credential=AKIDTORNA/"), std::string::npos)
        << last;
}

// A file that changed is read again at the next call. Left torn (empty, or its section alone), it
// is read as it is once it has been left alone for the settle time: a profile without keys; a
// failed read while keys are held keeps them through the pause, and the file whole again is read at
// once.
TEST_F(CredentialsHome, AFileThatChangedIsReadAgainAtTheNextCall) {
    Config config;
    config.disableImds = true;
    DefaultVexaCredentialsProviderChain chain(config);
    const auto keyId = [&] { return chain.GetVexaCredentials().GetVexaAccessKeyId(); };
    EXPECT_EQ(keyId(), "");  // no file yet
    Credentials(Pair("AKIDFIRST"));
    EXPECT_EQ(keyId(), "AKIDFIRST");
    Credentials(Pair("AKIDSECONDLONGER"));
    EXPECT_EQ(keyId(), "AKIDSECONDLONGER");
    for (const char* torn : {"", "[default]\n"}) {
        SCOPED_TRACE(torn);
        Credentials(torn);
        EXPECT_EQ(keyId(), "");
        Credentials(Pair("AKIDTHIRD"));
        EXPECT_EQ(keyId(), "AKIDTHIRD");
    }
    Credentials("[default]\nvexa_access_key_id = AKIDHALF\n");
    EXPECT_EQ(keyId(), "AKIDTHIRD");
    Credentials(Pair("AKIDFOURTH"));
    EXPECT_EQ(keyId(), "AKIDFOURTH");
}

TEST_F(CredentialsHome, AnEndpointAnswerWithALineBreakInItsTokenFailsTheCallNamingTheEndpointAndIsNotKept) {
    LocalHttpServer endpoint;
    LocalHttpServer service;
    const std::string url = endpoint.BaseUrl() + "/creds";
    Set("VEXA_CREDENTIALS_ENDPOINT", url);
    endpoint.Enqueue(Response::Json(200, "{\"AccessKeyId\": \"AKIDBAD\", \"SecretAccessKey\": \"x\", \"SessionToken\": "
                                         "\"tok\\r\\nX-Injected: 1\", \"Expiration\": \"" +
                                             InSeconds(3600) + "\"}"));
    endpoint.Enqueue(Response::Json(200, Document("AKIDGOOD", InSeconds(3600))));
    Set("VEXA_CREDENTIALS_FAILED_REFRESH_PAUSE_MS", "50");
    Config config;
    config.retrieveTimeoutMs = 5000;
    const auto client = SigningClient(config);

    const auto refused = Call(*client, service);
    ASSERT_FALSE(refused.IsSuccess());
    EXPECT_EQ(refused.GetError().GetErrorType(), Vexa::Client::CoreErrors::CLIENT_SIGNING_FAILURE);
    EXPECT_EQ(refused.GetError().GetMessage(),
              "The credentials endpoint " + url +
                  " answered a credentials document that holds a \"SessionToken\" with CR, LF or another control "
                  "character");
    EXPECT_EQ(service.RequestCount(), 0u);

    // Nothing of it was kept: the next call after the pause that follows a failure asks the endpoint again.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const auto signed_ = Call(*client, service);
    ASSERT_TRUE(signed_.IsSuccess()) << signed_.GetError().GetMessage();
    EXPECT_NE(service.LastRequest().Header("authorization").find("Credential=AKIDGOOD/"), std::string::npos);
    EXPECT_EQ(endpoint.RequestCount(), 2u);
}

// Changes the current folder for the object's life.
class ScopedFolder {
public:
    explicit ScopedFolder(const std::string& folder) : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedFolder() { std::filesystem::current_path(m_previous); }

private:
    const std::filesystem::path m_previous;
};

// A bare name is looked for in the folders of PATH, never in the current folder (an empty entry),
// and a name found in none is an error naming the PATH.
TEST_F(CredentialsHome, ABareCommandNameIsLookedForInPathsFoldersAndNeverInTheCurrentOne) {
    const auto answering = [](const char* keyId) {
        return std::string("echo '{\"AccessKeyId\": \"") + keyId + "\", \"SecretAccessKey\": \"x\"}'";
    };
    std::filesystem::create_directories(m_home + "/bin");
    Script("bin/issue-keys", answering("AKIDPATH"));
    Script("issue-keys", answering("AKIDHERE"));  // in the current folder below
    Credentials("[default]\ncredential_command = issue-keys\n");
    const ScopedFolder here(m_home);
    Config config;
    config.disableImds = true;
    const std::string notFound = "(issue-keys) could not be started: No such file or directory";
    struct Row {
        std::string path;  // PATH
        const char* keyId;
    };
    const Row rows[] = {
        {":/usr/bin:/bin", nullptr},                 // an empty entry first
        {"/usr/bin::/bin", nullptr},                 // an empty entry between
        {"/usr/bin:", nullptr},                      // an empty entry last
        {"", nullptr},                               // nothing but an empty entry
        {"::" + m_home + "/bin", "AKIDPATH"},       // found past the empty entries
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("PATH=" + row.path);
        ScopedEnvironment path("PATH", row.path.c_str());
        const Lookup lookup = Ask(config);
        if (row.keyId != nullptr) {
            ASSERT_TRUE(lookup.credentials) << lookup.error;
            EXPECT_EQ(lookup.credentials->GetVexaAccessKeyId(), row.keyId);
        } else {
            // The error names the PATH it was looked for in.
            EXPECT_NE(lookup.error.find(notFound + " (looked for in PATH " + row.path + ")"), std::string::npos)
                << lookup.error;
        }
    }
}

// A command that prompts on the terminal (/dev/tty) of a process that has one fails at once, as it
// runs without a terminal, and its error says so, rather than being stopped there until
// retrieveTimeoutMs (20 s here) ends it. The lookup is made in a child of fork() given a session of
// its own whose controlling terminal is a new pseudo-terminal.
TEST_F(CredentialsHome, ACommandThatPromptsOnTheTerminalFailsAtOnceSayingItHasNone) {
    const std::string script = Script("prompt.sh", "printf 'code: ' > /dev/tty || exit 7\nread code < /dev/tty || exit 7\n"
                                                   "echo '" + Document("AKIDTTY") + "'");
    Credentials("[default]\ncredential_command = " + script + "\n");
    const std::string failure = VexaTest::InForkedChild(
        "asking a command that prompts, with a terminal",
        [&]() -> std::string {
            if (::setsid() < 0) return "no session of its own";
            const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pseudo-terminal";
            if (::open(::ptsname(master), O_RDWR) < 0) return "no terminal";  // its controlling terminal
            Config config;
            config.disableImds = true;
            config.retrieveTimeoutMs = 20000;
            const auto started = std::chrono::steady_clock::now();
            const Lookup lookup = Ask(config);
            const auto took = std::chrono::steady_clock::now() - started;
            const std::string wanted = "(" + script + ") exited with status 7; it runs without a terminal, so a prompt "
                                       "of its own (on /dev/tty) fails";
            if (lookup.error.find(wanted) == std::string::npos) return "the error: " + lookup.error;
            if (took >= std::chrono::seconds(10)) return "it took " + std::to_string(took / std::chrono::seconds(1)) + " s";
            return "";
        },
        std::chrono::seconds(60));
    if (failure.find("no pseudo-terminal") != std::string::npos) GTEST_SKIP() << "this machine makes no pseudo-terminal";
    EXPECT_EQ(failure, "");
}

// The command starts with its standard input, output and error only: run again (its profile
// rewritten) while the client's pooled connection to the service is open, it lists its descriptors
// and finds no socket of the client's, nor curl's, nor any other of the process's.
TEST_F(CredentialsHome, TheCommandStartsWithItsStandardInputOutputAndErrorOnly) {
    LocalHttpServer service;
    const std::string listing = m_home + "/descriptors";
    const std::string runs = m_home + "/runs";
    const std::string script = Script("issue-keys", "echo run >> " + runs + "\nls -l /proc/self/fd > " + listing +
                                                        "\necho '" + Document("AKIDCMD") + "'");
    Credentials("[default]\ncredential_command = " + script + "\n");
    Config config;
    config.disableImds = true;
    const auto client = SigningClient(config);
    ASSERT_TRUE(Call(*client, service).IsSuccess());
    // A rewrite of the profile's own lines runs the command again at the next call, the connection pooled.
    Credentials("[default]\ncredential_command = " + script + "\nregion = east-3\n");
    const auto outcome = Call(*client, service);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);  // the second went over the pooled connection
    ASSERT_EQ(LinesOf(runs), 2);

    // "lr-x------ 1 root root 64 Dec 18 04:00 3 -> /proc/4711/fd": each descriptor with what it names.
    // The listing's own handle on the folder it lists is the only one allowed past the standard three.
    std::ifstream in(listing);
    int standard = 0;
    std::string others;
    for (std::string line; std::getline(in, line);) {
        const std::size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;  // "total 0"
        const int fd = std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1));
        const std::string target = line.substr(arrow + 4);
        const bool listingItself =
            target.rfind("/proc/", 0) == 0 && target.size() > 3 && target.compare(target.size() - 3, 3, "/fd") == 0;
        if (fd <= 2) {
            ++standard;
        } else if (!listingItself) {
            others += std::to_string(fd) + " -> " + target + "\n";
        }
    }
    EXPECT_EQ(standard, 3);
    EXPECT_EQ(others, "");
}

TEST_F(CredentialsHome, KeysAndSectionsTheSdkDoesNotReadAreWarnedOfOnceNamingFileAndLine) {
    auto log = std::make_shared<VexaTest::RecordingLogSystem>(Vexa::Utils::Logging::LogLevel::Trace);
    Vexa::Utils::Logging::InitializeLogging(log);
    const std::string config = ConfigFile("[default]\nregoin = east-3\n[dev]\nregion = east-3\n");
    const std::string credentials = Credentials("[default]\nvexa_acess_key_id = AKIDTYPO\nvexa_secret_access_key = x\n");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Vexa::Client::ClientConfiguration("dev").region, "north-1");
        EXPECT_EQ(Vexa::Client::ClientConfiguration().region, "north-1");
        Config chain;
        chain.disableImds = true;
        EXPECT_NE(Ask(chain).error.find("but no \"vexa_access_key_id\""), std::string::npos);
    }
    Vexa::Utils::Logging::ShutdownLogging();
    const std::string warnings[] = {
        config + ", profile \"default\", line 2: the key \"regoin\" is not one the SDK reads, and is skipped (it reads "
                 "vexa_access_key_id, vexa_secret_access_key, vexa_session_token, vexa_account_id, credential_command, "
                 "region, role_account_id, role_name, role_token_file)",
        config + ", section [dev], line 3: the section is skipped: the config file's profiles are [profile NAME] and "
                 "[default]",
        credentials + ", profile \"default\", line 2: the key \"vexa_acess_key_id\" is not one the SDK reads",
    };
    for (const std::string& warning : warnings) {
        int seen = 0;
        for (const auto& line : log->TaggedLines()) seen += line.find(warning) != std::string::npos ? 1 : 0;
        EXPECT_EQ(seen, 1) << warning;
    }
}

TEST_F(CredentialsHome, AConfigFileThatCannotBeReadIsLeftOutOnlyWhenTheCredentialsFileHoldsThePair) {
    const std::string config = m_home + "/.vexa/config";
    std::filesystem::create_directories(config);
    Credentials(Pair("AKIDPAIR"));
    Config chain;
    chain.disableImds = true;
    const Lookup paired = Ask(chain);
    ASSERT_TRUE(paired.credentials) << paired.error;
    EXPECT_EQ(paired.credentials->GetVexaAccessKeyId(), "AKIDPAIR");

    Credentials("[default]\ncredential_command = /bin/false\n");
    EXPECT_NE(Ask(chain).error.find("The config file " + config + " is not a regular file"), std::string::npos);
}

// Every source leaves its secrets only in memory it wiped: a lookup from each, with the chain it
// made gone, frees no block that still holds one (the blocks of operator new, as the SDK's own
// buffers are; curl's own buffers, freed by curl, are curl's).
TEST_F(CredentialsHome, NoSourceLeavesASecretInTheMemoryItFrees) {
    const std::string secret = "wJalrXUtnFEMIK7MDENGbPxRfiCY-FREED-SECRET-01";
    const std::string token = "FREED-SESSION-TOKEN-4f1c9a2e7b6d3085aa";
    const std::string shortToken = "tok-0123456";  // short enough to live inside the entry that holds it
    const std::string endpointToken = "FREED-ENDPOINT-TOKEN-93c2aa7e51d0";
    const std::string pairLines =
        "vexa_access_key_id = AKIDFREED\nvexa_secret_access_key = " + secret + "\nvexa_session_token = ";
    std::string manyKeys = "[default]\n" + pairLines + shortToken + "\n";
    for (int i = 0; i < 12; ++i) manyKeys += "unread_key_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    const std::string document = "{\"AccessKeyId\": \"AKIDFREED\", \"SecretAccessKey\": \"" + secret +
                                 "\", \"SessionToken\": \"" + token + "\", \"Expiration\": \"" + InSeconds(3600) + "\"}";
    LocalHttpServer endpoint;
    endpoint.SetRecording(false);
    endpoint.SetDefaultResponse(Response::Json(200, document));
    const std::string script = Script("issue-keys.sh", "echo '" + document + "'");
    const std::string tokenFile = Write("endpoint-token", endpointToken + "\n");
    struct Row {
        const char* name;
        std::function<void()> setUp;
        std::vector<std::string> secrets;
    };
    const Row rows[] = {
        {"the credentials file", [&] { Credentials("[default]\n" + pairLines + token + "\n"); }, {secret, token}},
        {"the config file", [&] { ConfigFile("[default]\n" + pairLines + token + "\n"); }, {secret, token}},
        // A short text moved out of an entry keeps all but its first byte.
        {"a profile of many keys", [&] { Credentials(manyKeys); }, {secret, shortToken.substr(1)}},
        {"the credentials command", [&] { Credentials("[default]\ncredential_command = " + script + "\n"); },
         {secret, token}},
        {"the credentials endpoint with its token file",
         [&] {
             Set("VEXA_CREDENTIALS_ENDPOINT", endpoint.BaseUrl() + "/creds");
             Set("VEXA_CREDENTIALS_ENDPOINT_TOKEN_FILE", tokenFile);
         },
         {secret, token, endpointToken}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.setUp();
        for (const std::string& needle : row.secrets) {
            SCOPED_TRACE(needle);
            bool answered = false;
            std::size_t copies = 0;
            {
                VexaTest::FreedMemoryScanner scanner(needle);
                {
                    DefaultVexaCredentialsProviderChain chain(Config{});
                    answered = chain.GetVexaCredentials().GetVexaAccessKeyId() == "AKIDFREED";
                }
                copies = scanner.Copies();
            }
            EXPECT_TRUE(answered);
            EXPECT_EQ(copies, 0u);
        }
        std::error_code ignored;
        std::filesystem::remove(m_home + "/.vexa/credentials", ignored);
        std::filesystem::remove(m_home + "/.vexa/config", ignored);
    }
}

}  // namespace
