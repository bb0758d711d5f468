// A client built without credentials signs with the default chain: a profile of the shared files,
// the credentials endpoint, and a broken file that ends the call before anything is sent; a
// credentials command is ended whole, its process group with it.

#include <gtest/gtest.h>

#include <vexa/core/client/CallScope.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/kestrin/KestrinClient.h>
#include <vexa/kestrin/model/ListEnvironmentsRequest.h>

#include "LocalHttpServer.h"
#include "ScopedEnvironment.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

using VexaTest::ScopedEnvironment;

class ChainClient : public ::testing::Test {
protected:
    ChainClient() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexa-client-home-XXXXXX").string();
        m_home = mkdtemp(pattern.data());
        std::filesystem::create_directories(m_home + "/.vexa");
    }
    ~ChainClient() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }
    void Credentials(const std::string& text) { std::ofstream(m_home + "/.vexa/credentials") << text; }
    // A shell script of the test's home, named by profile "cmd" as its credentials command.
    std::string Command(const std::string& body) {
        const std::string path = m_home + "/command.sh";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0700);
        Credentials("[cmd]\ncredential_command = " + path + "\n");
        return path;
    }
    // One ListEnvironments call of a client made from a configuration for `profile`.
    Vexa::Kestrin::Model::ListEnvironmentsOutcome Call(const char* profile, bool disableEndpoint,
                                                       std::int64_t retrieveTimeoutMs = 1000) {
        Vexa::Client::GenericClientConfiguration config(profile, disableEndpoint);
        config.endpointOverride = m_server.BaseUrl();
        config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
        config.credentialProviderConfig.retrieveTimeoutMs = retrieveTimeoutMs;
        Vexa::Kestrin::KestrinClient client(config);
        return client.ListEnvironments(Vexa::Kestrin::Model::ListEnvironmentsRequest());
    }

    std::string m_home;
    ScopedEnvironment m_homeVariable{"HOME", nullptr};
    ScopedEnvironment m_keyId{"VEXA_ACCESS_KEY_ID", nullptr};
    ScopedEnvironment m_secret{"VEXA_SECRET_ACCESS_KEY", nullptr};
    ScopedEnvironment m_profile{"VEXA_PROFILE", nullptr};
    ScopedEnvironment m_region{"VEXA_REGION", nullptr};
    ScopedEnvironment m_endpoint{"VEXA_CREDENTIALS_ENDPOINT", nullptr};
    VexaTest::LocalHttpServer m_server;
};

TEST_F(ChainClient, SignsWithTheNamedProfileAndItsRegion) {
    ScopedEnvironment home("HOME", m_home.c_str());
    Credentials("[default]\nvexa_access_key_id = AKIDDEFAULT\nvexa_secret_access_key = a\n"
                "[dev]\nvexa_access_key_id = AKIDDEV\nvexa_secret_access_key = b\n");
    std::ofstream(m_home + "/.vexa/config") << "[profile dev]\nregion = east-3\n";
    const auto outcome = Call("dev", true);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError();
    const std::string authorization = m_server.LastRequest().Header("authorization");
    EXPECT_NE(authorization.find("Credential=AKIDDEV/"), std::string::npos) << authorization;
    EXPECT_NE(authorization.find("/east-3/kestrin/"), std::string::npos) << authorization;
}

TEST_F(ChainClient, SignsWithTheEndpointsCredentials) {
    ScopedEnvironment home("HOME", m_home.c_str());
    VexaTest::LocalHttpServer credentialsServer;
    credentialsServer.Enqueue(VexaTest::Response::Json(
        200, "{\"AccessKeyId\": \"AKIDENDPOINT\", \"SecretAccessKey\": \"c\", \"SessionToken\": \"tok\"}"));
    ScopedEnvironment endpoint("VEXA_CREDENTIALS_ENDPOINT", (credentialsServer.BaseUrl() + "/creds").c_str());
    const auto outcome = Call(nullptr, false);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError();
    const auto request = m_server.LastRequest();
    EXPECT_NE(request.Header("authorization").find("Credential=AKIDENDPOINT/"), std::string::npos);
    EXPECT_EQ(request.Header("x-vexa-security-token"), "tok");
}

TEST_F(ChainClient, ABrokenFileEndsTheCallUnsentWithAnErrorNamingIt) {
    ScopedEnvironment home("HOME", m_home.c_str());
    Credentials("[dev]\nvexa_secret_access_key = never-shown\n");
    const auto outcome = Call("dev", true);
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), Vexa::Kestrin::KestrinErrors::CLIENT_SIGNING_FAILURE);
    const std::string message = outcome.GetError().GetMessage();
    EXPECT_NE(message.find(m_home + "/.vexa/credentials, profile \"dev\", line 2"), std::string::npos) << message;
    EXPECT_EQ(message.find("never-shown"), std::string::npos) << message;
    EXPECT_EQ(m_server.RequestCount(), 0u);
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kDocument[] = "{\"AccessKeyId\": \"AKIDCMD\", \"SecretAccessKey\": \"c\"}";

// The processes of process group `group` that still run (a zombie holds nothing and is left out).
int LiveMembers(pid_t group) {
    int live = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return -1;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
        std::string text;
        std::getline(file, text);
        const std::size_t name = text.rfind(')');
        if (name == std::string::npos) continue;
        std::istringstream fields(text.substr(name + 1));
        char state = 0;
        long parent = 0;
        long pgrp = 0;
        fields >> state >> parent >> pgrp;
        if (fields && pgrp == group && state != 'Z' && state != 'X') ++live;
    }
    ::closedir(proc);
    return live;
}

// Whether no process of `group` runs, waiting a while for the killed to finish dying (those this
// looks for would sleep 30 s).
bool GroupEnded(pid_t group) {
    const Clock::time_point until = Clock::now() + 10s;
    while (LiveMembers(group) != 0) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The process id a script wrote to `path` (0 while it has not).
pid_t WrittenPid(const std::string& path) {
    std::ifstream file(path);
    long pid = 0;
    file >> pid;
    return static_cast<pid_t>(pid);
}

// SIGCHLD ignored while it lives, as a host may have it: the kernel then reaps children itself.
class IgnoredChildSignal {
public:
    explicit IgnoredChildSignal(bool ignore) : m_ignore(ignore) {
        struct sigaction ignored {};
        ignored.sa_handler = SIG_IGN;
        if (m_ignore) ::sigaction(SIGCHLD, &ignored, &m_before);
    }
    ~IgnoredChildSignal() {
        if (m_ignore) ::sigaction(SIGCHLD, &m_before, nullptr);
    }

private:
    const bool m_ignore;
    struct sigaction m_before {};
};

enum class Cut { DEADLINE, CANCEL, RETRIEVE_TIMEOUT };

// A command cut at the call's deadline, at its cancellation or at retrieveTimeoutMs, whose child
// holds its output (the shell waits for it): the call ends, and no process of the command's group
// is left, in a host that ignores SIGCHLD too.
TEST_F(ChainClient, ACutCommandEndsWithItsWholeGroup) {
    ScopedEnvironment home("HOME", m_home.c_str());
    const std::string pidFile = m_home + "/command.pid";
    Command("echo $$ > " + pidFile + "\nprintf '{\"AccessKeyId\": '\nsleep 30\necho done");
    const struct {
        const char* name;
        Cut cut;
    } cuts[] = {{"the call's deadline", Cut::DEADLINE},
                {"the call's cancellation", Cut::CANCEL},
                {"retrieveTimeoutMs", Cut::RETRIEVE_TIMEOUT}};
    for (const auto& row : cuts) {
        for (const bool ignoreChildSignal : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (ignoreChildSignal ? ", SIGCHLD ignored" : ""));
            std::filesystem::remove(pidFile);
            const IgnoredChildSignal ignoring(ignoreChildSignal);
            Vexa::Client::CallCancellation cancellation;
            // Cancels once the command runs.
            std::thread canceller([&] {
                if (row.cut != Cut::CANCEL) return;
                for (const Clock::time_point until = Clock::now() + 20s; WrittenPid(pidFile) == 0 && Clock::now() < until;) {
                    std::this_thread::sleep_for(5ms);
                }
                cancellation.Cancel();
            });
            const Clock::time_point started = Clock::now();
            Vexa::Kestrin::Model::ListEnvironmentsOutcome outcome;
            if (row.cut == Cut::DEADLINE) {
                const Vexa::Client::CallScope scope(3000ms);
                outcome = Call("cmd", true, 60000);
            } else if (row.cut == Cut::CANCEL) {
                const Vexa::Client::CallScope scope(cancellation);
                outcome = Call("cmd", true, 60000);
            } else {
                outcome = Call("cmd", true, 3000);
            }
            const auto took = Clock::now() - started;
            canceller.join();
            EXPECT_FALSE(outcome.IsSuccess());
            // Well before the 30 s its child sleeps.
            EXPECT_LT(took, 20s);
            const pid_t group = WrittenPid(pidFile);
            ASSERT_NE(group, 0) << "the command never started";
            EXPECT_TRUE(GroupEnded(group)) << LiveMembers(group) << " processes of the command's group still run";
        }
    }
    EXPECT_EQ(m_server.RequestCount(), 0u);
}

// The command ends when its first process ends: what it wrote by then is its answer, and a child
// still holding its output is not waited for (but ended); a command that closes its output and
// runs on is waited for until it ends.
TEST_F(ChainClient, ACommandEndsWhenItsFirstProcessEnds) {
    ScopedEnvironment home("HOME", m_home.c_str());
    const std::string pidFile = m_home + "/command.pid";
    const std::string ended = m_home + "/ended";
    const struct {
        const char* name;
        std::string script;
        bool waitedFor;
    } rows[] = {
        {"a child holds the output", "echo $$ > " + pidFile + "\nprintf '" + kDocument + "'\nsleep 30 &", false},
        {"the output is closed, the command runs on",
         "echo $$ > " + pidFile + "\nprintf '" + kDocument + "'\nexec >&-\nsleep 1\n: > " + ended, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(pidFile);
        std::filesystem::remove(ended);
        Command(row.script);
        const Clock::time_point started = Clock::now();
        const auto outcome = Call("cmd", true, 60000);
        const auto took = Clock::now() - started;
        ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError();
        EXPECT_NE(m_server.LastRequest().Header("authorization").find("Credential=AKIDCMD/"), std::string::npos);
        EXPECT_LT(took, 20s);
        EXPECT_EQ(std::filesystem::exists(ended), row.waitedFor);
        const pid_t group = WrittenPid(pidFile);
        ASSERT_NE(group, 0) << "the command never started";
        EXPECT_TRUE(GroupEnded(group)) << LiveMembers(group) << " processes of the command's group still run";
    }
}

}  // namespace
