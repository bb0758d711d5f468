// The chain over a program's life: a source that keeps failing is asked again only after the pause,
// held keys without an expiration stop signing once the pause after their source first failed is
// over, an edit that leaves a command profile's own lines alone keeps what its command answered, a
// file being rewritten is read once it has been left alone for the settle time, a profile that
// was chosen and holds no keys is an error, a log system may ask for credentials as it logs, and a
// command that could not start for want of a resource is run again at the next call.

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/client/CallScope.h>
#include <vexa/core/http/HttpRequest.h>

#include "CredentialsHome.h"
#include "LocalHttpServer.h"
#include "RacingRounds.h"
#include "RecordingLogSystem.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace CredentialsRows;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The key id the chain answers, or "error: <message>".
std::string Answer(DefaultVexaCredentialsProviderChain& chain) {
    try {
        return chain.GetVexaCredentials().GetVexaAccessKeyId();
    } catch (const CredentialsSourceError& failure) {
        return std::string("error: ") + failure.what();
    }
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Calls every 20 ms for 2 s against a source that fails at every ask: it is asked once per pause
// (300 ms here), never sooner, and the calls in between end with its error and when it is asked again.
TEST_F(CredentialsHome, AFailingSourceIsAskedAgainNoSoonerThanThePause) {
    Set("VEXA_CREDENTIALS_FAILED_REFRESH_PAUSE_MS", "300");
    const std::string runs = m_home + "/runs";
    const std::string script = Script("issuer-down.sh", "echo run >> " + runs + "\nexit 1");
    VexaTest::LocalHttpServer endpoint;
    endpoint.SetRecording(false);
    endpoint.SetDefaultResponse(VexaTest::Response::Json(404, "{}"));
    const struct {
        const char* name;
        std::function<void()> setUp;
        std::function<int()> asked;
        const char* error;
    } rows[] = {
        {"a credentials command", [&] { Credentials("[default]\ncredential_command = " + script + "\n"); },
         [&] { return LinesOf(runs); }, "exited with status 1"},
        {"the credentials endpoint",
         [&] {
             std::filesystem::remove(m_home + "/.vexa/credentials");
             Set("VEXA_CREDENTIALS_ENDPOINT", endpoint.BaseUrl() + "/creds");
         },
         [&] { return static_cast<int>(endpoint.RequestCount()); }, "answered status 404"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.setUp();
        DefaultVexaCredentialsProviderChain chain(Config{});
        const Clock::time_point start = Clock::now();
        int paced = 0;
        while (Clock::now() - start < milliseconds(2000)) {
            const std::string answer = Answer(chain);
            ASSERT_TRUE(Holds(answer, row.error)) << answer;
            if (Holds(answer, "is asked again from")) ++paced;
            std::this_thread::sleep_for(milliseconds(20));
        }
        const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        const int asked = row.asked();
        EXPECT_LE(asked, elapsed / milliseconds(300) + 1) << "over " << elapsed.count() << " ms";
        EXPECT_GE(asked, 2);
        EXPECT_GT(paced, 0);
    }
}

// A value out of range or not a number leaves the default pause (10 s), and is warned of once, with
// its control characters escaped.
TEST_F(CredentialsHome, ABadPauseSettingLeavesTheDefaultAndIsWarnedOf) {
    const std::string runs = m_home + "/runs";
    Credentials("[default]\ncredential_command = " + Script("down.sh", "echo run >> " + runs + "\nexit 1") + "\n");
    const std::pair<const char*, const char*> settings[] = {
        {"0", "0"}, {"3600001", "3600001"}, {"5s", "5s"}, {"-20", "-20"}, {"1\n2", "1\\x0a2"}};
    for (const auto& [value, shown] : settings) {
        SCOPED_TRACE(shown);
        VexaTest::ScopedRecordingLog log;
        Set("VEXA_CREDENTIALS_FAILED_REFRESH_PAUSE_MS", value);
        const int before = LinesOf(runs);
        for (int i = 0; i < 2; ++i) {
            DefaultVexaCredentialsProviderChain chain(Config{});
            for (int call = 0; call < 3; ++call) EXPECT_TRUE(Holds(Answer(chain), "exited with status 1"));
            EXPECT_EQ(LinesOf(runs), before + i + 1);
        }
        int warnings = 0;
        for (const std::string& line : log->TaggedLines()) {
            if (Holds(line, std::string("VEXA_CREDENTIALS_FAILED_REFRESH_PAUSE_MS holds \"") + shown)) ++warnings;
        }
        EXPECT_EQ(warnings, 1);
    }
}

// Leaves the process one free descriptor while it lives: RLIMIT_NOFILE is lowered to one past the
// highest descriptor open and the free ones below are filled, so a file can be opened and a pipe
// cannot be made. No other thread may open or close descriptors meanwhile.
class OneDescriptorLeft {
public:
    OneDescriptorLeft() {
        ::getrlimit(RLIMIT_NOFILE, &m_limit);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        }
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            if (fd > highest) {
                ::close(fd);
                break;
            }
            m_filled.push_back(fd);
        }
        rlimit lowered = m_limit;
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 2;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~OneDescriptorLeft() {
        ::setrlimit(RLIMIT_NOFILE, &m_limit);
        for (const int fd : m_filled) ::close(fd);
    }
    OneDescriptorLeft(const OneDescriptorLeft&) = delete;
    OneDescriptorLeft& operator=(const OneDescriptorLeft&) = delete;

private:
    rlimit m_limit{};
    std::vector<int> m_filled;
};

// Answer() for a lookup made with one descriptor left, its error read once the limit is let go: a
// sanitizer's first look at an object of a type it has not met yet takes descriptors of its own.
std::string AnswerWithOneDescriptorLeft(DefaultVexaCredentialsProviderChain& chain) {
    std::exception_ptr failure;
    std::string keyId;
    {
        const OneDescriptorLeft limit;
        try {
            keyId = chain.GetVexaCredentials().GetVexaAccessKeyId();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!failure) return keyId;
    try {
        std::rethrow_exception(failure);
    } catch (const CredentialsSourceError& error) {
        return std::string("error: ") + error.what();
    }
}

// A command that cannot be started for want of a resource (no descriptor left for its output pipe)
// is not a failing source: without credentials held the call ends with that error, with valid ones
// held they are answered and the failure logged, and either way the next call runs the command
// rather than meeting the pause. A program that cannot be found is a failing source, left alone for
// the pause.
TEST_F(CredentialsHome, ACommandShortOfADescriptorToStartIsRunAgainAtTheNextCall) {
    const std::string runs = m_home + "/runs";
    const std::string script =
        Script("issue-keys", "echo run >> " + runs + "\necho '" + Document("AKIDCMD", InSeconds(3600)) + "'");
    const std::string profile = "[default]\ncredential_command = " + script + "\n";
    Credentials(profile);
    Config config;
    config.disableImds = true;
    DefaultVexaCredentialsProviderChain chain(config);
    EXPECT_EQ(Answer(chain), "AKIDCMD");

    const std::string shortage = "The credentials command of profile \"default\" (" + script +
                                 ") could not be started for want of a resource (making its output pipe): Too many "
                                 "open files; the next call runs it again";
    DefaultVexaCredentialsProviderChain fresh(config);
    EXPECT_EQ(AnswerWithOneDescriptorLeft(fresh), "error: " + shortage);
    EXPECT_EQ(Answer(fresh), "AKIDCMD");
    EXPECT_EQ(LinesOf(runs), 2);

#if !defined(__SANITIZE_ADDRESS__)
    // The profile rewritten, the keys held are due; the command cannot start, and they stay in use.
    // (Not with the sanitizers: the warning's text is read from an object of a type they meet there
    // first, with no descriptor to spare.)
    Credentials(profile + "region = east-3\n");
    {
        VexaTest::ScopedRecordingLog log;
        EXPECT_EQ(AnswerWithOneDescriptorLeft(chain), "AKIDCMD");
        int warnings = 0;
        for (const std::string& line : log->TaggedLines()) warnings += Holds(line, shortage) ? 1 : 0;
        EXPECT_EQ(warnings, 1);
    }
    EXPECT_EQ(Answer(chain), "AKIDCMD");
    EXPECT_EQ(LinesOf(runs), 3);
#endif

    // A program that cannot be found pauses its source: made meanwhile, it is not run.
    const std::string missing = m_home + "/missing-keys";
    Credentials("[default]\ncredential_command = " + missing + "\n");
    DefaultVexaCredentialsProviderChain paused(config);
    EXPECT_TRUE(Holds(Answer(paused), "(" + missing + ") could not be started: No such file or directory"));
    const int before = LinesOf(runs);
    std::filesystem::copy_file(script, missing);
    const std::string again = Answer(paused);
    EXPECT_TRUE(Holds(again, "could not be started: No such file or directory (The profile \"default\" is asked again "
                             "from"))
        << again;
    EXPECT_EQ(LinesOf(runs), before);
}

// Twenty threads meeting a failing command at once run it once, and share its error. However slowly
// a loaded machine starts the shell, and however late a thread comes to the round: the command has
// a minute to finish, and the source's pause (an hour) outlasts any round.
TEST_F(CredentialsHome, TwentyThreadsMeetingAFailingCommandRunItOnce) {
    const std::string runs = m_home + "/runs";
    Credentials("[default]\ncredential_command = " + Script("down.sh", "echo run >> " + runs + "\nexit 1") + "\n");
    Set("VEXA_CREDENTIALS_FAILED_REFRESH_PAUSE_MS", "3600000");
    Config config;
    config.retrieveTimeoutMs = 60000;
    constexpr int kThreads = 20;
    std::unique_ptr<DefaultVexaCredentialsProviderChain> chain;
    std::atomic<int> failed{0};
    std::vector<std::function<void(int)>> parties(kThreads, [&](int) {
        if (Holds(Answer(*chain), "exited with status 1")) ++failed;
    });
    VexaTest::EndsWithin(std::chrono::seconds(300), "twenty threads asking a failing command", [&] {
        VexaTest::RaceRounds(
            VexaTest::Rounds(20), parties,
            [&](int) {
                chain = std::make_unique<DefaultVexaCredentialsProviderChain>(config);
                failed = 0;
            },
            [&](int round) {
                EXPECT_EQ(failed.load(), kThreads);
                EXPECT_EQ(LinesOf(runs), round + 1);
            });
    });
}

// Keys without an expiration whose source then fails keep signing through the pause (300 ms here,
// set by the pause's older name) that follows the first failure, and no longer: the warning names
// until when, and the call after it ends with the source's error naming the pause.
TEST_F(CredentialsHome, HeldKeysWhoseSourceFailsStopSigningAfterThePause) {
    Set("VEXA_CREDENTIALS_HELD_KEYS_GRACE_MS", "300");
    const std::string failing = Script("down.sh", "exit 3");
    struct Row {
        const char* name;
        std::function<void(const std::string& path)> revoke;
        const char* error;
    };
    std::vector<Row> rows = {
        {"grown past the size limit",
         [&](const std::string&) { Credentials(Pair("AKIDHELD") + std::string(2 * 1024 * 1024, '#')); },
         "is larger than the limit of 1048576 bytes"},
        {"a malformed line", [&](const std::string&) { Credentials(Pair("AKIDHELD") + "not a key line\n"); },
         "is neither a [section] nor a key = value line"},
        {"switched to a failing command",
         [&](const std::string&) { Credentials("[default]\ncredential_command = " + failing + "\n"); },
         "exited with status 3"},
    };
    // Root reads a file whatever its mode.
    if (::geteuid() != 0) {
        rows.push_back({"made unreadable", [](const std::string& path) { ::chmod(path.c_str(), 0); },
                        "cannot be read: Permission denied"});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VexaTest::ScopedRecordingLog log;
        const std::string path = Credentials(Pair("AKIDHELD"));
        Config config;
        config.disableImds = true;
        DefaultVexaCredentialsProviderChain chain(config);
        ASSERT_EQ(Answer(chain), "AKIDHELD");
        row.revoke(path);
        const Clock::time_point revoked = Clock::now();
        std::string answer;
        while ((answer = Answer(chain)) == "AKIDHELD" && Clock::now() - revoked < std::chrono::seconds(30)) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        EXPECT_GE(Clock::now() - revoked, milliseconds(300));
        EXPECT_TRUE(Holds(answer, "error: The profile \"default\": the credentials held were given up at ")) << answer;
        EXPECT_TRUE(Holds(answer, "300 ms after their source first failed (VEXA_CREDENTIALS_HELD_KEYS_GRACE_MS)"))
            << answer;
        EXPECT_TRUE(Holds(answer, row.error)) << answer;
        EXPECT_TRUE(log->Contains("the ones held stay in use until 20"));
        EXPECT_TRUE(log->Contains("(300 ms after refreshing them first failed"));
        ::chmod(path.c_str(), 0600);
    }
}

// Keys with an expiration that are due for a refresh but still valid, whose command then fails:
// the one call that found them due ran the command, and until the pause ends (a minute here) the
// calls after it sign with the keys held without running the failing command again.
TEST_F(CredentialsHome, DueKeysOfAFailingCommandAreAnsweredWithoutAskingItDuringThePause) {
    Set("VEXA_CREDENTIALS_FAILED_REFRESH_PAUSE_MS", "60000");
    const std::string runs = m_home + "/runs";
    // Keys for 20 s at the first run (due halfway through, after at most 10 s), then a failure. The
    // margins are seconds wide: a loaded machine may take seconds to start the command's shell.
    const std::string script = Script("issue-keys", "echo run >> " + runs + "\n[ \"$(wc -l < " + runs +
                                                        ")\" -gt 1 ] && exit 4\necho '" +
                                                        Document("AKIDDUE", InSeconds(20)) + "'");
    Credentials("[default]\ncredential_command = " + script + "\n");
    Config config;
    config.disableImds = true;
    DefaultVexaCredentialsProviderChain chain(config);
    ASSERT_EQ(Answer(chain), "AKIDDUE");
    const Clock::time_point loaded = Clock::now();
    ASSERT_EQ(LinesOf(runs), 1);

    // Due from 10 s at the latest, valid until 20 s after the script was made: calls every 20 ms from
    // 10.4 s to 11.6 s.
    std::this_thread::sleep_until(loaded + milliseconds(10400));
    int calls = 0;
    while (Clock::now() - loaded < milliseconds(11600)) {
        ASSERT_EQ(Answer(chain), "AKIDDUE") << "call " << calls;
        ++calls;
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_GT(calls, 1);
    // The first of them found the keys due and ran the command once; no other ran it.
    EXPECT_EQ(LinesOf(runs), 2) << "over " << calls << " calls";
}

// The use of held keys after their source failed counts from its first failure, however many
// failures follow within it: keys without an expiration whose file is rewritten unreadable, or whose
// profile switches to a failing command, every few milliseconds (each rewrite read again at once,
// as a changed file is, the pause notwithstanding) stop being used a pause (1.5 s here) after the
// first failure, and the call then ends with the error naming the pause.
TEST_F(CredentialsHome, HeldKeysStopAPauseAfterTheFirstOfManyFailures) {
    Set("VEXA_CREDENTIALS_FAILED_REFRESH_PAUSE_MS", "1500");
    Set("VEXA_CREDENTIALS_FILE_SETTLE_MS", "0");  // each rewrite read at once
    const std::string failing = Script("down.sh", "exit 3");
    const struct {
        const char* name;
        std::function<std::string(int rewrite)> text;  // the file's text at each rewrite
        const char* error;
    } rows[] = {
        {"a malformed line", [](int rewrite) { return Pair("AKIDHELD") + "not a key line " + std::to_string(rewrite) + "\n"; },
         "is neither a [section] nor a key = value line"},
        {"a failing command",
         [&](int rewrite) { return "[default]\ncredential_command = " + failing + " " + std::to_string(rewrite) + "\n"; },
         "exited with status 3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Credentials(Pair("AKIDHELD"));
        Config config;
        config.disableImds = true;
        DefaultVexaCredentialsProviderChain chain(config);
        ASSERT_EQ(Answer(chain), "AKIDHELD");

        int rewrite = 0;
        Credentials(row.text(rewrite));
        const std::string first = Answer(chain);  // the first failure
        const Clock::time_point failed = Clock::now();
        ASSERT_EQ(first, "AKIDHELD");
        std::string answer = first;
        Clock::time_point lastHeld = failed;
        // Rewrites go on for three pauses: the keys must be given up after the first one.
        while (Clock::now() - failed < milliseconds(4500)) {
            Credentials(row.text(++rewrite));
            const Clock::time_point asked = Clock::now();
            answer = Answer(chain);
            if (answer != "AKIDHELD") break;
            lastHeld = asked;
            std::this_thread::sleep_for(milliseconds(10));
        }
        EXPECT_LT(lastHeld - failed, milliseconds(1500 + 500))
            << "held keys still used " << std::chrono::duration_cast<milliseconds>(lastHeld - failed).count()
            << " ms after the first failure, " << rewrite << " failures later";
        EXPECT_TRUE(Holds(answer, "error: The profile \"default\": the credentials held were given up at ")) << answer;
        EXPECT_TRUE(Holds(answer, "1500 ms after their source first failed (VEXA_CREDENTIALS_FAILED_REFRESH_PAUSE_MS): "))
            << answer;
        EXPECT_TRUE(Holds(answer, row.error)) << answer;
    }
}

// A log system that asks the chain for credentials from inside its log call, on the logging thread,
// once per line it is handed (of any tag). Its ask is bounded (20 s), so that one waiting for a turn
// its own thread holds ends with the call's error rather than hanging.
class AskingLogSystem : public VexaTest::RecordingLogSystem {
public:
    AskingLogSystem() : RecordingLogSystem(Vexa::Utils::Logging::LogLevel::Trace) {}
    DefaultVexaCredentialsProviderChain* chain = nullptr;

    void vaLog(Vexa::Utils::Logging::LogLevel level, const char* tag, const char* formatStr, va_list args) override {
        RecordingLogSystem::vaLog(level, tag, formatStr, args);
        static thread_local bool asking = false;
        if (chain == nullptr || asking) return;
        asking = true;
        std::string answer;
        try {
            const Vexa::Client::CallScope bound(std::chrono::seconds(20));
            answer = Answer(*chain);
        } catch (const std::exception& failure) {  // the call's deadline, or a lock taken twice on this thread
            answer = std::string("threw: ") + failure.what();
        }
        asking = false;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back(std::move(answer));
    }

    std::vector<std::string> Answers() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_answers;
};

// The cache logs after it lets its lock and its turn go: a log system that asks the same chain
// again from inside the warning of a failed refresh or of the error gets an answer rather than
// waiting for itself.
TEST_F(CredentialsHome, ALogSystemAskingForCredentialsFromItsLogCallIsAnswered) {
    const std::string failing = Script("down.sh", "exit 3");
    const struct {
        const char* name;
        const char* held;  // the profile's keys first, or none
        std::function<void()> change;
        const char* asked;  // what the log system's own ask answers
    } rows[] = {
        {"a refresh that fails", "AKIDHELD", [&] { Credentials(Pair("AKIDHELD") + "not a key line\n"); },
         "AKIDHELD"},
        {"a source that fails with none held", nullptr,
         [&] { Credentials("[default]\ncredential_command = " + failing + "\n"); }, "exited with status 3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Credentials(row.held != nullptr ? Pair(row.held) : "");
        Config config;
        config.disableImds = true;
        DefaultVexaCredentialsProviderChain chain(config);
        if (row.held != nullptr) {
            ASSERT_EQ(Answer(chain), row.held);
        }
        auto log = std::make_shared<AskingLogSystem>();
        log->chain = &chain;
        Vexa::Utils::Logging::InitializeLogging(log);
        row.change();
        VexaTest::EndsWithin(std::chrono::seconds(60), row.name, [&] { Answer(chain); });
        Vexa::Utils::Logging::ShutdownLogging();
        const std::vector<std::string> answers = log->Answers();
        ASSERT_FALSE(answers.empty());
        EXPECT_TRUE(Holds(answers.front(), row.asked)) << answers.front();
    }
}

// Every line a lookup logs reaches the log system once the lookup has let its turn and its locks
// go: a log system that asks the same chain from inside any of them, the lookup in a call of its
// own bounds or not, is answered the keys rather than waiting for the turn its own thread holds.
// The lines come from inside the sources' fetch: the shared files' warnings, and a setting's that
// the command and the endpoint read.
TEST_F(CredentialsHome, ALogSystemAskingFromAnyLineALookupLogsIsAnswered) {
    VexaTest::LocalHttpServer endpoint;
    endpoint.SetRecording(false);
    endpoint.SetDefaultResponse(VexaTest::Response::Json(200, Document("AKIDEND", InSeconds(3600))));
    const std::string command = Script("issue.sh", "echo '" + Document("AKIDCMD", InSeconds(3600)) + "'");
    constexpr char kDocumentLimit[] = "VEXA_CREDENTIALS_MAX_DOCUMENT_BYTES";
    // Each line is logged once per process for its file, or its setting's text: every row has its
    // own files and text (`own`).
    const struct {
        const char* name;
        std::function<void(const std::string& own)> setUp;
        const char* line;   // a part of the line logged
        const char* keyId;  // what the chain answers, to the log system's own ask too
    } rows[] = {
        {"a credentials file others can read",
         [&](const std::string& own) { Write(own + "-credentials", Pair("AKIDFILE"), 0644); },
         "can be read by other users; make it private (chmod 600)", "AKIDFILE"},
        {"an unknown key", [&](const std::string& own) { Write(own + "-credentials", Pair("AKIDFILE") + "colour = blue\n"); },
         "is not one the SDK reads", "AKIDFILE"},
        {"a skipped section",
         [&](const std::string& own) {
             Write(own + "-credentials", Pair("AKIDFILE"));
             Write(own + "-config", "[sso-session corp]\nregion = west-7\n");
         },
         "the section is skipped", "AKIDFILE"},
        {"a command's warning",
         [&](const std::string& own) {
             Write(own + "-credentials", "[default]\ncredential_command = " + command + "\n");
             Set(kDocumentLimit, "many-" + own);
         },
         "VEXA_CREDENTIALS_MAX_DOCUMENT_BYTES holds", "AKIDCMD"},
        {"the endpoint's warning",
         [&](const std::string& own) {
             Set("VEXA_CREDENTIALS_ENDPOINT", endpoint.BaseUrl() + "/creds");
             Set(kDocumentLimit, "many-" + own);
         },
         "VEXA_CREDENTIALS_MAX_DOCUMENT_BYTES holds", "AKIDEND"},
    };
    int count = 0;
    for (const auto& row : rows) {
        for (const bool scoped : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (scoped ? ", in a call of its own bounds" : ", in a call without bounds"));
            const std::string own = "row" + std::to_string(++count);
            Set("VEXA_SHARED_CREDENTIALS_FILE", m_home + "/" + own + "-credentials");
            Set("VEXA_CONFIG_FILE", m_home + "/" + own + "-config");
            row.setUp(own);
            DefaultVexaCredentialsProviderChain chain(Config{});
            auto log = std::make_shared<AskingLogSystem>();
            log->chain = &chain;
            Vexa::Utils::Logging::InitializeLogging(log);
            std::string answered;
            VexaTest::EndsWithin(std::chrono::seconds(120), row.name, [&] {
                std::optional<Vexa::Client::CallScope> scope;
                if (scoped) scope.emplace(std::chrono::seconds(60));
                answered = Answer(chain);
            });
            Vexa::Utils::Logging::ShutdownLogging();
            EXPECT_EQ(answered, row.keyId);
            EXPECT_TRUE(log->Contains(row.line));
            const std::vector<std::string> answers = log->Answers();
            ASSERT_FALSE(answers.empty());
            for (const std::string& answer : answers) EXPECT_EQ(answer, row.keyId);
        }
    }
}

// Four threads making a fresh chain's first lookup at once, of a credentials file others can read:
// the one that fetches logs the warning once the turn is let go, and the log system's ask from it
// is answered, as every thread is, while the others wait for that fetch or answer what it held.
TEST_F(CredentialsHome, ThreadsRacingAFirstLookupWhoseWarningAsksAgainAreAllAnswered) {
    constexpr int kThreads = 4;
    std::unique_ptr<DefaultVexaCredentialsProviderChain> chain;
    std::shared_ptr<AskingLogSystem> log;
    std::string path;
    std::vector<std::string> answered(kThreads);
    std::vector<std::function<void(int)>> parties;
    for (int p = 0; p < kThreads; ++p) parties.push_back([&, p](int) { answered[p] = Answer(*chain); });
    VexaTest::EndsWithin(std::chrono::seconds(300), "threads racing a first lookup that warns", [&] {
        VexaTest::RaceRounds(
            VexaTest::Rounds(20), parties,
            [&](int round) {
                path = Write("race" + std::to_string(round) + "-credentials", Pair("AKIDRACE"), 0644);
                Set("VEXA_SHARED_CREDENTIALS_FILE", path);
                Config config;
                config.disableImds = true;
                chain = std::make_unique<DefaultVexaCredentialsProviderChain>(config);
                log = std::make_shared<AskingLogSystem>();
                log->chain = chain.get();
                Vexa::Utils::Logging::InitializeLogging(log);
            },
            [&](int) {
                Vexa::Utils::Logging::ShutdownLogging();
                for (const std::string& answer : answered) EXPECT_EQ(answer, "AKIDRACE");
                EXPECT_TRUE(log->Contains("The credentials file " + path + " can be read by other users"));
                const std::vector<std::string> answers = log->Answers();
                EXPECT_EQ(answers.size(), 1u);
                for (const std::string& answer : answers) EXPECT_EQ(answer, "AKIDRACE");
            });
    });
}

// An edit of either file that leaves the command profile's own lines alone keeps the keys its
// command answered while they are valid; a rewrite of its own lines runs the command again.
TEST_F(CredentialsHome, AnEditThatLeavesACommandProfileAloneKeepsItsKeys) {
    const std::string runs = m_home + "/runs";
    const std::string script = Script("issue.sh", "echo run >> " + runs + "\necho '" +
                                                      Document("AKIDCMD", InSeconds(3600)) + "'");
    const std::string profile = "[profile ci]\nregion = east-3\ncredential_command = " + script + "\n";
    std::string config = "# shared\n" + profile;
    ConfigFile(config);
    std::string credentials = Pair("AKIDOTHER", "other");
    Credentials(credentials);
    Config chosen;
    chosen.profile = "ci";
    chosen.disableImds = true;
    DefaultVexaCredentialsProviderChain chain(chosen);
    ASSERT_EQ(Answer(chain), "AKIDCMD");
    const struct {
        const char* name;
        std::function<void()> edit;
        int runs;
    } edits[] = {
        {"a comment appended to the config file", [&] { ConfigFile(config += "# a note\n"); }, 1},
        {"the credentials file touched", [&] { ::utimensat(AT_FDCWD, (m_home + "/.vexa/credentials").c_str(), nullptr, 0); }, 1},
        {"another profile's secret changed", [&] { Credentials(credentials = Pair("AKIDOTHER2", "other")); }, 1},
        {"a profile added above it", [&] { ConfigFile(config = "[profile x]\nregion = west-7\n" + config); }, 1},
        {"its own region changed", [&] {
             config.replace(config.find("east-3"), 6, "west-9");
             ConfigFile(config);
         }, 2},
        {"a section of its own in the credentials file", [&] { Credentials(credentials + "[ci]\n"); }, 3},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        std::this_thread::sleep_for(milliseconds(20));  // a stamp of its own
        edit.edit();
        EXPECT_EQ(Answer(chain), "AKIDCMD");
        EXPECT_EQ(Answer(chain), "AKIDCMD");
        EXPECT_EQ(LinesOf(runs), edit.runs);
    }
}

// The key id and session token the chain answers ("<id>/<token>"), or "error: <message>".
std::string KeyAndToken(DefaultVexaCredentialsProviderChain& chain) {
    try {
        const VexaCredentials credentials = chain.GetVexaCredentials();
        return credentials.GetVexaAccessKeyId() + "/" + credentials.GetSessionToken();
    } catch (const CredentialsSourceError& failure) {
        return std::string("error: ") + failure.what();
    }
}

// Fresh clients from several threads, and one holding keys, while the file is rewritten in place
// again and again in two steps 30 ms apart, answer only what a whole rewrite holds: never none (a
// section's header without its keys) and never a pair without its session token. Every read of a
// file written within the settle time (long here, so that a loaded machine cannot outlast it) is
// made again once the file has been left alone that long.
TEST_F(CredentialsHome, LookupsThroughRewritesInTwoStepsAnswerOnlyWholeProfiles) {
    Set("VEXA_CREDENTIALS_FILE_SETTLE_MS", "3000");
    const auto withToken = [](const char* keyId, const char* token) {
        return Pair(keyId) + "vexa_session_token = " + token + "\n";
    };
    const struct {
        const char* name;
        std::vector<std::string> texts;    // written by turns
        std::string splitBefore;           // the second step starts with it
        std::vector<std::string> answers;  // what a whole rewrite holds
    } rows[] = {
        {"the section's header, then its keys", {Pair("AKIDFRESH")}, "vexa_access_key_id", {"AKIDFRESH/"}},
        {"the pair, then its session token", {withToken("AKIDPAIRA", "TOKENA"), withToken("AKIDPAIRB", "TOKENB")},
         "vexa_session_token", {"AKIDPAIRA/TOKENA", "AKIDPAIRB/TOKENB"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string>& whole = row.answers;
        const std::string path = Credentials(row.texts.front());
        Config config;
        config.disableImds = true;
        DefaultVexaCredentialsProviderChain held(config);
        ASSERT_EQ(KeyAndToken(held), whole.front());
        std::atomic<bool> done{false};
        std::atomic<int> asked{0};
        std::atomic<int> wrong{0};
        std::string firstWrong;
        std::mutex firstMutex;
        std::vector<std::thread> callers;
        for (int t = 0; t < 8; ++t) {
            callers.emplace_back([&, t] {
                while (!done.load()) {
                    std::optional<DefaultVexaCredentialsProviderChain> fresh;
                    if (t % 4 != 0) fresh.emplace(config);
                    const std::string answer = KeyAndToken(fresh ? *fresh : held);
                    ++asked;
                    if (std::find(whole.begin(), whole.end(), answer) != whole.end()) continue;
                    if (wrong++ == 0) {
                        const std::lock_guard<std::mutex> lock(firstMutex);
                        firstWrong = answer;
                    }
                }
            });
        }
        const std::size_t split = row.texts.front().find(row.splitBefore);
        int rewrites = 0;
        for (const Clock::time_point start = Clock::now(); Clock::now() - start < milliseconds(1500); ++rewrites) {
            const std::string& text = row.texts[static_cast<std::size_t>(rewrites + 1) % row.texts.size()];
            const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, text.data(), split), static_cast<ssize_t>(split));
            std::this_thread::sleep_for(milliseconds(30));
            ASSERT_EQ(::write(fd, text.data() + split, text.size() - split), static_cast<ssize_t>(text.size() - split));
            ::close(fd);
            std::this_thread::sleep_for(milliseconds(30));
        }
        done = true;
        for (std::thread& caller : callers) caller.join();
        EXPECT_EQ(wrong.load(), 0) << "of " << asked.load() << " lookups through " << rewrites
                                   << " rewrites; the first: " << firstWrong;
    }
}

// Keys written just before the settle time that follows the section's header runs out are read,
// though the header's stamp trails its write (by all but a millisecond of the two ticks of the
// coarse real-time clock a stamp may trail it by): the read whose answer stands comes after the
// settle time has run out, by the write's own time. A round in which the keys were written after
// it ran out (a loaded machine) tells nothing, and is not counted.
TEST_F(CredentialsHome, KeysWrittenAtTheEndOfTheSettleTimeAreRead) {
    constexpr std::int64_t kSettleMs = 200;
    Set("VEXA_CREDENTIALS_FILE_SETTLE_MS", std::to_string(kSettleMs));
    timespec tick{};
    ASSERT_EQ(::clock_getres(CLOCK_REALTIME_COARSE, &tick), 0);
    const std::int64_t lagNs = std::max<std::int64_t>(0, 2 * (tick.tv_sec * 1'000'000'000 + tick.tv_nsec) - 1'000'000);
    const auto realNs = [] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    };
    const std::string path = m_home + "/.vexa/credentials";
    const std::string keys = Pair("AKIDLATE").substr(std::string("[default]\n").size());
    Config config;
    config.disableImds = true;
    int counted = 0;
    for (int round = 0; round < 30 && counted < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::int64_t written = realNs();
        {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "[default]\n", 10), 10);
            const std::int64_t stampedNs = written - lagNs;
            const timespec stamps[2] = {{0, UTIME_OMIT}, {stampedNs / 1'000'000'000, stampedNs % 1'000'000'000}};
            ASSERT_EQ(::futimens(fd, stamps), 0);
            ::close(fd);
        }
        std::string answer;
        std::thread lookup([&] {
            DefaultVexaCredentialsProviderChain chain(config);
            answer = KeyAndToken(chain);
        });
        std::this_thread::sleep_for(std::chrono::nanoseconds(written + (kSettleMs - 3) * 1'000'000 - realNs()));
        {
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
            ::close(fd);
        }
        const bool inTime = realNs() <= written + kSettleMs * 1'000'000;
        lookup.join();
        if (!inTime) continue;
        ++counted;
        EXPECT_EQ(answer, "AKIDLATE/");
    }
}

// The wait for a file being written is within the call's bounds: it ends at the deadline, and a
// signer asking for the credentials says the lookup was cut there, not that the provider threw.
TEST_F(CredentialsHome, TheWaitForAFileBeingWrittenEndsAtTheCallsDeadline) {
    Set("VEXA_CREDENTIALS_FILE_SETTLE_MS", "10000");
    WrittenJustNow(".vexa/credentials", Pair("AKIDWRITTEN"));
    Config config;
    config.disableImds = true;
    auto chain = std::make_shared<DefaultVexaCredentialsProviderChain>(config);
    const Clock::time_point start = Clock::now();
    bool ended = false;
    {
        const Vexa::Client::CallScope scope(milliseconds(100));
        try {
            chain->GetVexaCredentials();
        } catch (const std::exception&) {
            ended = true;
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_GE(Clock::now() - start, milliseconds(100));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));  // the settle time is 10 s

    VexaTest::ScopedRecordingLog log;
    const Vexa::Client::VexaAuthV4Signer signer(chain, "probe", "north-1");
    Vexa::Http::HttpRequest request(Vexa::Http::URI("https://probe.north-1.example.com/x"),
                                    Vexa::Http::HttpMethod::HTTP_GET);
    {
        const Vexa::Client::CallScope scope(milliseconds(100));
        EXPECT_FALSE(Vexa::Client::SignWithDefaults(signer, request));
    }
    EXPECT_EQ(request.GetSigningRefusalMessage(),
              "The credentials lookup was cut by the call's deadline: the request is neither signed nor sent");
    EXPECT_FALSE(log->Contains("threw an exception"));
    EXPECT_FALSE(log->Contains("Failed to sign"));
}

// A profile whose file fails to read is left alone for the pause, and each call meanwhile says when
// it is asked again: at the pause's end, or at the first call after a file it read changes, which
// the next call after the file is mended shows.
TEST_F(CredentialsHome, ACallDuringThePauseSaysThatAChangeOfAFileEndsIt) {
    Set("VEXA_CREDENTIALS_FAILED_REFRESH_PAUSE_MS", "60000");
    const std::string path = Credentials(Pair("AKIDBROKEN") + "not a key line\n");
    Config config;
    config.disableImds = true;
    DefaultVexaCredentialsProviderChain chain(config);
    EXPECT_TRUE(Holds(Answer(chain), "is neither a [section] nor a key = value line"));
    const std::string paused = Answer(chain);
    EXPECT_TRUE(Holds(paused, " (The profile \"default\" is asked again from ")) << paused;
    // The read failed on the credentials file, before the config file was read.
    EXPECT_TRUE(Holds(paused, ", 60 s after it failed: VEXA_CREDENTIALS_FAILED_REFRESH_PAUSE_MS, or at the first call "
                              "after " + path + " changes)"))
        << paused;
    Credentials(Pair("AKIDMENDED"));
    EXPECT_EQ(Answer(chain), "AKIDMENDED");
}

// A profile chosen by the configuration or VEXA_PROFILE that holds no keys is the profile's error,
// as a missing one is; the default profile holding none hands over to the next source.
TEST_F(CredentialsHome, AChosenProfileThatHoldsNoKeysIsAnError) {
    ConfigFile("[default]\nregion = west-7\n[profile dev]\nregion = east-3\n");
    Config byConfiguration;
    byConfiguration.profile = "dev";
    byConfiguration.disableImds = true;
    const Lookup chosen = Ask(byConfiguration);
    EXPECT_TRUE(Holds(chosen.error, "profile \"dev\", line 3: the profile was chosen")) << chosen.error;
    Set("VEXA_PROFILE", "dev");
    Config fromVariable;
    fromVariable.disableImds = true;
    EXPECT_TRUE(Holds(Ask(fromVariable).error, "holds no credentials")) << Ask(fromVariable).error;
    Set("VEXA_PROFILE", "default");
    const Lookup unchosen = Ask(fromVariable);
    EXPECT_EQ(unchosen.error, "");
    ASSERT_TRUE(unchosen.credentials);
    EXPECT_TRUE(unchosen.credentials->IsEmpty());
}

}  // namespace
