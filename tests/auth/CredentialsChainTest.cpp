// The default chain's sources: the environment, the shared files (profiles, region), the
// credentials command and the local credentials endpoint; refresh and expiry.

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentialsProviderChain.h>
#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/utils/logging/LogSystem.h>

#include "CredentialsHome.h"
#include "LocalHttpServer.h"
#include "RecordingLogSystem.h"
#include "ScopedEnvironment.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace CredentialsRows;

// The files and the profile selection: each row sets up the files and variables and names the key
// id the chain answers ("" for anonymous), or a piece of its error.
TEST_F(CredentialsHome, FilesAndProfilesTable) {
    // A row expects either a key id or an error, never both: `keyId` null selects the error branch
    // of the loop, which then searches for `error`. A new row must therefore fill one of the two,
    // since searching for a null pointer is undefined.
    struct Row {
        const char* name;
        const char* credentials;  // null: no file
        const char* config;       // null: no file
        const char* profileVariable;
        const char* configuredProfile;
        bool environmentPair;
        const char* keyId;  // expected, or null when an error is expected
        const char* error;  // a piece of the error
    };
    // The secret written to the files is the marker the loop looks for in the error text, so the
    // rows that fail also check that no message quotes it.
    const std::string secretLine = std::string("vexa_secret_access_key = ") + kSecret + "\n";
    const std::string pairA = "vexa_access_key_id = AKIDFILEA\n" + secretLine;
    const std::string pairB = "vexa_access_key_id = AKIDFILEB\n" + secretLine;
    const std::string defaultA = "[default]\n" + pairA;
    const std::string devB = "[dev]\n" + pairB;
    const std::string both = defaultA + devB;
    const std::string configDev = "[profile dev]\n" + pairB;
    const std::string halfPair = "[default]\n" + secretLine;
    // The marker stands in the session token here, so this row's leak check covers the token
    // instead of the secret key.
    const std::string tokenOnly = "[default]\nvexa_session_token = " + std::string(kSecret) + "\n";
    const std::string unclosed = "[default\n" + pairA;
    const std::string duplicateKey = defaultA + "vexa_access_key_id = AKIDAGAIN\n";
    const std::string duplicateSection = defaultA + "[default]\n";
    // The NUL is appended as a single character, because one inside a string literal would end the
    // text when it is converted from a `const char*`.
    std::string binary = "[default]\nvexa_access_key_id = AK";
    binary += '\0';
    binary += "ID\n" + secretLine;
    const std::string defaultB = "[default]\n" + pairB;
    const std::string longLine = "[default]\nvexa_access_key_id = " + std::string(5000, 'A') + "\n" + secretLine;
    const std::string aboveSection = pairA + "[default]\n";
    const std::string notKeyValue = "[default]\njust words\n";
    // Blanks around the section name, the key and the value are to be dropped: the row expects
    // "AKIDCRLF" without the two blanks that follow it. The secret holds both '#' and '=', so a
    // reader that cut it at either could still pass here, because the loop compares the key id
    // only.
    const std::string commentsAndCrlf = "# comment\r\n; another\r\n\r\n  [ default ]  \r\n  vexa_access_key_id=AKIDCRLF  "
                                        "\r\nvexa_secret_access_key = a#b=c\r\n";
    const std::string configOnlyRegion = "[default]\nregion = west-7\n";
    const std::string emptyValue = "[default]\nvexa_access_key_id =\n" + secretLine;
    const std::string otherSectionBroken = devB + "[ci]\nvexa_access_key_id = AKIDCI\nbroken line\n";
    const std::string skippedSectionBroken = configDev + "[sso work]\nbroken line\n";
    const std::string byteOrderMark = "\xEF\xBB\xBF" + defaultA;
    const std::string blankInKeyId = "[default]\nvexa_access_key_id = AK ID\n" + secretLine;
    const std::string misspeltKey = "[default]\nvexa_acess_key_id = AKIDTYPO\n" + secretLine;
    const std::string tokenWithControls = defaultA + "vexa_session_token = a\tb\xe2\x80\xa8" + "c\n";

    // The rows hold pointers into the strings above (`c_str()`), so these must neither change nor
    // go out of scope before the loop has ended.
    const Row rows[] = {
        {"no files: anonymous", nullptr, nullptr, nullptr, nullptr, false, "", nullptr},
        {"default profile", both.c_str(), nullptr, nullptr, nullptr, false, "AKIDFILEA", nullptr},
        {"environment first", both.c_str(), nullptr, nullptr, nullptr, true, "AKIDENV", nullptr},
        {"VEXA_PROFILE", both.c_str(), nullptr, "dev", nullptr, false, "AKIDFILEB", nullptr},
        {"configured profile wins", both.c_str(), nullptr, "nope", "dev", false, "AKIDFILEB", nullptr},
        {"config file profile", nullptr, configDev.c_str(), nullptr, "dev", false, "AKIDFILEB", nullptr},
        {"credentials file before config", defaultA.c_str(), defaultB.c_str(), nullptr, nullptr, false,
         "AKIDFILEA", nullptr},
        {"default absent: next source", devB.c_str(), nullptr, nullptr, nullptr, false, "", nullptr},
        {"profile without keys: next source", nullptr, configOnlyRegion.c_str(), nullptr, nullptr, false, "", nullptr},
        {"chosen profile absent", defaultA.c_str(), nullptr, nullptr, "prod", false, nullptr,
         "The profile \"prod\" is in neither the credentials file"},
        {"half a pair", halfPair.c_str(), nullptr, nullptr, nullptr, false, nullptr,
         "profile \"default\", line 2: the profile holds \"vexa_secret_access_key\" but no \"vexa_access_key_id\""},
        {"session token alone", tokenOnly.c_str(), nullptr, nullptr, nullptr, false, nullptr,
         "line 2: the profile holds \"vexa_session_token\""},
        {"empty key id", emptyValue.c_str(), nullptr, nullptr, nullptr, false, nullptr,
         "line 2: \"vexa_access_key_id\" is empty"},
        {"section never closed", unclosed.c_str(), nullptr, nullptr, nullptr, false, nullptr,
         "line 1: the section header is not closed"},
        {"duplicate key", duplicateKey.c_str(), nullptr, nullptr, nullptr, false, nullptr,
         "line 4: the key \"vexa_access_key_id\" is given twice (first on line 2)"},
        {"duplicate section", duplicateSection.c_str(), nullptr, nullptr, nullptr, false, nullptr,
         "line 4: the section [default] is given twice"},
        {"binary", binary.c_str(), nullptr, nullptr, nullptr, false, nullptr, "line 2: the line holds a control byte"},
        {"line too long", longLine.c_str(), nullptr, nullptr, nullptr, false, nullptr,
         "line 2: the line is longer than the limit of 4096 bytes"},
        {"key above any section", aboveSection.c_str(), nullptr, nullptr, nullptr, false, nullptr,
         "line 1: the key \"vexa_access_key_id\" is above any section"},
        {"neither section nor key", notKeyValue.c_str(), nullptr, nullptr, nullptr, false, nullptr,
         "line 2: the line is neither"},
        {"comments, blanks, CRLF, '#' and '=' in a value", commentsAndCrlf.c_str(), nullptr, nullptr, nullptr, false,
         "AKIDCRLF", nullptr},
        {"a broken line names the section it is in", otherSectionBroken.c_str(), nullptr, nullptr, "dev", false, nullptr,
         "/.vexa/credentials, profile \"ci\", line 6: the line is neither"},
        {"a broken line of a skipped config section names it", nullptr, skippedSectionBroken.c_str(), nullptr, "dev",
         false, nullptr, "/.vexa/config, section [sso work], line 5: the line is neither"},
        {"a byte-order mark is skipped", byteOrderMark.c_str(), nullptr, nullptr, nullptr, false, "AKIDFILEA", nullptr},
        {"a key id the headers cannot carry", blankInKeyId.c_str(), nullptr, nullptr, nullptr, false, nullptr,
         "profile \"default\", line 2: \"vexa_access_key_id\" holds characters other than letters, digits, '-', '_' "
         "and '.'"},
        {"a session token the headers cannot carry", tokenWithControls.c_str(), nullptr, nullptr, nullptr, false,
         nullptr, "profile \"default\", line 4: \"vexa_session_token\" holds CR, LF or another control character"},
        {"half a pair beside a misspelt key names the key", misspeltKey.c_str(), nullptr, nullptr, nullptr, false,
         nullptr,
         "line 3: the profile holds \"vexa_secret_access_key\" but no \"vexa_access_key_id\"; it holds "
         "\"vexa_acess_key_id\" (line 2), which the SDK does not read"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both files go before each row, so that a row which names no file does not read the one
        // an earlier row left. The overload with an error code is used since it reports a failure
        // there instead of throwing.
        std::error_code ignored;
        std::filesystem::remove(m_home + "/.vexa/credentials", ignored);
        std::filesystem::remove(m_home + "/.vexa/config", ignored);
        // The binary row holds a NUL: write it whole.
        if (row.credentials != nullptr) {
            // `row.credentials` ends at the NUL, so the binary row would be written as
            // "[default]\nvexa_access_key_id = AK" and the control byte would never reach the
            // parser. The row is picked by its name: renaming it in the table means renaming it
            // here.
            Credentials(std::string(row.name) == std::string("binary") ? binary : std::string(row.credentials));
        }
        if (row.config != nullptr) ConfigFile(row.config);
        // These are named locals, so they last through the lookup below and end with the row. An
        // unnamed temporary would be gone at the end of its own statement, before the chain reads
        // the variables.
        ScopedEnvironment profile("VEXA_PROFILE", row.profileVariable);
        ScopedEnvironment keyId("VEXA_ACCESS_KEY_ID", row.environmentPair ? "AKIDENV" : nullptr);
        ScopedEnvironment secret("VEXA_SECRET_ACCESS_KEY", row.environmentPair ? "envsecret" : nullptr);
        Config config;
        // A null `configuredProfile` is turned into a text first, as a string cannot be made from
        // a null pointer.
        config.profile = row.configuredProfile ? row.configuredProfile : "";
        // The endpoint is turned off, so a row whose files hold no keys ends as anonymous instead
        // of with whatever a credentials endpoint would answer.
        config.disableImds = true;
        const Lookup lookup = Ask(config);
        if (row.keyId != nullptr) {
            // ASSERT leaves the test at once, because the lines below dereference the credentials.
            // The rows after a failing one are then not run, and the trace gives the name of the
            // row that failed.
            ASSERT_TRUE(lookup.credentials) << lookup.error;
            EXPECT_EQ(lookup.credentials->GetVexaAccessKeyId(), row.keyId);
            if (std::string(row.keyId).empty()) {
                EXPECT_TRUE(lookup.credentials->GetVexaSecretKey().empty());
            }
        } else {
            EXPECT_FALSE(lookup.credentials);
            // Beside the expected piece, an error has to hold the home folder, as part of the
            // file's path, and must not hold the secret.
            EXPECT_NE(lookup.error.find(row.error), std::string::npos) << lookup.error;
            EXPECT_NE(lookup.error.find(m_home), std::string::npos) << "names the file: " << lookup.error;
            EXPECT_EQ(lookup.error.find(kSecret), std::string::npos) << lookup.error;
        }
    }
}

TEST_F(CredentialsHome, FileValuesAndPathsFromVariables) {
    const std::string path = Write("elsewhere-credentials", "[ci]\nvexa_access_key_id = AKIDCI\nvexa_secret_access_key = " +
                                                                std::string(kSecret) +
                                                                "\nvexa_session_token = tok\nvexa_account_id = 1234\n");
    // The file lies outside the .vexa folder and under another name, so the keys can be found only
    // through this variable.
    Set("VEXA_SHARED_CREDENTIALS_FILE", path);
    Config config;
    config.profile = "ci";
    config.disableImds = true;
    const Lookup lookup = Ask(config);
    ASSERT_TRUE(lookup.credentials) << lookup.error;
    EXPECT_EQ(lookup.credentials->GetVexaSecretKey(), kSecret);
    EXPECT_EQ(lookup.credentials->GetSessionToken(), "tok");
    EXPECT_EQ(lookup.credentials->GetAccountId(), "1234");
    // The file gives no expiration, and credentials without one do not count as expired.
    EXPECT_FALSE(lookup.credentials->IsExpired());
}

TEST_F(CredentialsHome, UnreadableAndHugeFilesAreErrors) {
    // A folder stands where the file should be. It is left empty, because `remove` below deletes a
    // folder only when nothing is in it.
    std::filesystem::create_directories(m_home + "/.vexa/credentials");
    EXPECT_NE(Ask().error.find("/.vexa/credentials is not a regular file"), std::string::npos) << Ask().error;
    std::filesystem::remove(m_home + "/.vexa/credentials");
    // The text is 2 MiB of '#' in a single line, so it breaks the limit on a line as well as the
    // limit on the file. The error expected is the one about the file's size, so that one has to
    // be found first. The lookup streamed after each check runs only when the check fails.
    Credentials("[default]\n" + std::string(2 * 1024 * 1024, '#'));
    EXPECT_NE(Ask().error.find("is larger than the limit of 1048576 bytes"), std::string::npos) << Ask().error;
}

TEST_F(CredentialsHome, AFileOthersCanReadIsWarnedAboutOnceAndNoSecretIsLogged) {
    // Trace is asked for so that the search for the secret below also covers the detailed
    // messages.
    auto log = std::make_shared<VexaTest::RecordingLogSystem>(Vexa::Utils::Logging::LogLevel::Trace);
    Vexa::Utils::Logging::InitializeLogging(log);
    Write(".vexa/credentials", "[default]\nvexa_access_key_id = AKIDOPEN\nvexa_secret_access_key = " +
                                   std::string(kSecret) + "\n",
          0644);
    Config config;
    config.disableImds = true;
    // Each round makes a chain of its own for the same file. One warning in all means that what
    // was already warned about is remembered outside the chain: a flag held in the chain would
    // give three.
    for (int i = 0; i < 3; ++i) {
        DefaultVexaCredentialsProviderChain chain(config);
        EXPECT_EQ(chain.GetVexaCredentials().GetVexaAccessKeyId(), "AKIDOPEN");
    }
    // Logging is shut down before the recorded lines are read, and before the test ends with `log`
    // still installed.
    Vexa::Utils::Logging::ShutdownLogging();
    int warnings = 0;
    for (const auto& line : log->TaggedLines()) {
        if (line.find("can be read by other users") != std::string::npos) ++warnings;
        EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    }
    EXPECT_EQ(warnings, 1);
}

TEST_F(CredentialsHome, TheConfigFileRegionFillsTheConfigurationUnlessAVariableSetsOne) {
    // In the config file the default profile is headed [default] and another one [profile name],
    // while the credentials file heads both with the bare name.
    ConfigFile("[default]\nregion = west-7\n[profile dev]\nregion = east-3\n");
    EXPECT_EQ(Vexa::Client::ClientConfiguration().region, "west-7");
    EXPECT_EQ(Vexa::Client::ClientConfiguration("dev").region, "east-3");
    // A profile that is not in the file is no error here, unlike in a credentials lookup. It does
    // not take the region of [default] (west-7) either, but the built-in one.
    EXPECT_EQ(Vexa::Client::ClientConfiguration("nope").region, "north-1");
    {
        // The variable is set in a block of its own, so that the checks after it no longer see the
        // profile.
        ScopedEnvironment profile("VEXA_PROFILE", "dev");
        EXPECT_EQ(Vexa::Client::ClientConfiguration().region, "east-3");
    }
    // From here on the variable is in force: it wins over the region of the named profile, which
    // would be east-3.
    ScopedEnvironment region("VEXA_REGION", "south-2");
    EXPECT_EQ(Vexa::Client::ClientConfiguration("dev").region, "south-2");
    // A malformed config file gives no region, and the configuration is still made.
    ConfigFile("[default\nregion = west-7\n");
    // This one covers the same variable as `region` above. Locals are destroyed in reverse order,
    // so it ends first and `region` last.
    ScopedEnvironment noRegion("VEXA_REGION", nullptr);
    EXPECT_EQ(Vexa::Client::ClientConfiguration().region, "north-1");

    // A config file that is a folder is warned about once, however many configurations (one for a
    // named profile reads it twice) find it so.
    std::filesystem::remove(m_home + "/.vexa/config");
    // The file was removed first because a folder cannot be made under a name that is taken by a
    // file.
    std::filesystem::create_directory(m_home + "/.vexa/config");
    auto log = std::make_shared<VexaTest::RecordingLogSystem>(Vexa::Utils::Logging::LogLevel::Trace);
    Vexa::Utils::Logging::InitializeLogging(log);
    // Two configurations for a named profile and one for the default meet the same folder. Each
    // still gets the built-in region, and the log may tell of it once in all.
    EXPECT_EQ(Vexa::Client::ClientConfiguration("dev").region, "north-1");
    EXPECT_EQ(Vexa::Client::ClientConfiguration("dev").region, "north-1");
    EXPECT_EQ(Vexa::Client::ClientConfiguration().region, "north-1");
    Vexa::Utils::Logging::ShutdownLogging();
    std::vector<std::string> warnings;
    for (const auto& line : log->TaggedLines()) {
        if (line.find("gives no region") != std::string::npos) warnings.push_back(line);
    }
    // The whole list is compared, so a second warning fails the check just as a missing or
    // differently worded one does.
    EXPECT_EQ(warnings, std::vector<std::string>{"ProfileVexaCredentialsProvider: The config file gives no region: The "
                                                 "config file " + m_home + "/.vexa/config is not a regular file"});
}

// The credentials command: each row is a script and the key id or a piece of the error. The rows
// about slowness have a short time limit; the others one that a pipeline of processes started on a
// loaded machine never reaches.
TEST_F(CredentialsHome, CredentialsCommandTable) {
    // `retrieveTimeoutMs` comes last and has a default, so a row names it only when it needs a
    // short limit. As in the table above, `keyId` null means that `error` is expected.
    struct Row {
        const char* name;
        std::string script;
        const char* keyId;
        const char* error;
        std::int64_t retrieveTimeoutMs = 5000;
    };
    // `echo` ends the document with a line feed, so this row also needs blank space after the JSON
    // value to be accepted.
    const std::string good = "echo '" + Document("AKIDCMD", InSeconds(3600)) + "'";
    // The document, then blanks up to `size` bytes in all.
    const auto padded = [](std::size_t size) {
        // `size` must not be below the document's length: the difference is unsigned and would
        // wrap to a huge count.
        const std::string document = Document("AKIDCMD", InSeconds(3600));
        // `printf '%s'` adds no line feed, so the total is exact: for 65536 the document is
        // followed by 65536 minus its length in blanks. `tr` turns the NULs of /dev/zero into
        // blanks, which JSON allows after a value; NULs would be refused as trailing text.
        return "printf '%s' '" + document + "'; head -c " + std::to_string(size - document.size()) +
               " /dev/zero | tr '\\0' ' '";
    };
    // Several rows write a valid document and are refused all the same: with a non-zero exit
    // status, and when the process stays alive after writing. The output counts only once the
    // command has ended well. The "not JSON" row prints the secret itself, to check that the error
    // does not quote what the command wrote.
    const Row rows[] = {
        {"answers", good, "AKIDCMD", nullptr},
        {"writes exactly the limit", padded(65536), "AKIDCMD", nullptr},
        {"writes one byte more than the limit", padded(65537), nullptr, "wrote more than the limit of 65536 bytes"},
        {"exits non-zero", "echo '" + Document("AKIDCMD") + "'; exit 3", nullptr, "exited with status 3"},
        {"killed by a signal", "kill -9 $$", nullptr, "was ended by signal 9"},
        {"too slow", "sleep 30", nullptr, "did not finish within 300 ms (retrieveTimeoutMs) and was killed", 300},
        {"keeps stdout open", "echo '" + Document("AKIDCMD") + "'; exec sleep 30", nullptr, "did not finish within",
         300},
        {"too much output", "head -c 200000 /dev/zero", nullptr, "wrote more than the limit of 65536 bytes"},
        {"not JSON", "echo '" + std::string(kSecret) + "'", nullptr, "answered a credentials document that is not JSON"},
        {"not an object", "echo '[1]'", nullptr, "is not a JSON object"},
        {"no secret", "echo '{\"AccessKeyId\": \"A\"}'", nullptr, "has no \"SecretAccessKey\""},
        {"wrong type", "echo '{\"AccessKeyId\": 5, \"SecretAccessKey\": \"x\"}'", nullptr,
         "holds \"AccessKeyId\" that is not a string"},
        {"expired", "echo '" + Document("AKIDCMD", "2001-02-03T04:05:06Z") + "'", nullptr, "expired already"},
        {"unparsable expiration", "echo '" + Document("AKIDCMD", "tomorrow") + "'", nullptr,
         "not an RFC 3339 time: \"tomorrow\""},
        {"trailing garbage", "echo '" + Document("AKIDCMD") + " x'", nullptr, "is not JSON"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row writes its script under the same name and the profile anew, so no row runs the
        // script of an earlier one.
        const std::string script = Script("command.sh", row.script);
        Credentials("[dev]\ncredential_command = " + script + "\n");
        Config config;
        config.profile = "dev";
        config.retrieveTimeoutMs = row.retrieveTimeoutMs;
        config.disableImds = true;
        // The steady clock does not jump when the system time is set. The bound of 10 s lies
        // between the longest time limit (5 s) and the 30 s the slow scripts sleep, so waiting for
        // such a script to end by itself fails the check.
        const auto started = std::chrono::steady_clock::now();
        const Lookup lookup = Ask(config);
        // Killed at its time limit, not left to run.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        if (row.keyId != nullptr) {
            ASSERT_TRUE(lookup.credentials) << lookup.error;
            EXPECT_EQ(lookup.credentials->GetVexaAccessKeyId(), row.keyId);
            EXPECT_EQ(lookup.credentials->GetSessionToken(), "tok");
            EXPECT_FALSE(lookup.credentials->IsExpired());
            // The document's expiration has to be carried over: it is an hour ahead, and
            // credentials that merely counted as not expired would pass the line above.
            EXPECT_GT(lookup.credentials->GetExpiration().Millis(), Vexa::Utils::DateTime::Now().Millis());
        } else {
            EXPECT_FALSE(lookup.credentials);
            // The error begins from the profile that names the command, which is what a user has
            // to correct; the row's own piece says what went wrong.
            EXPECT_NE(lookup.error.find("The credentials command of profile \"dev\""), std::string::npos)
                << lookup.error;
            EXPECT_NE(lookup.error.find(row.error), std::string::npos) << lookup.error;
            EXPECT_EQ(lookup.error.find(kSecret), std::string::npos) << lookup.error;
        }
    }
}

TEST_F(CredentialsHome, CommandLineIsSplitWithoutAShell) {
    // The script writes its arguments as the account id: quotes group, nothing is expanded.
    const std::string script = Script("with args.sh", "printf '{\"AccessKeyId\": \"AKIDARGS\", \"SecretAccessKey\": "
                                                      "\"x\", \"AccountId\": \"%s|%s|%s\"}' \"$1\" \"$2\" \"$3\"");
    Credentials("[default]\ncredential_command = \"" + script + "\" 'a b' x\\ y $HOME\n");
    Config config;
    config.disableImds = true;
    const Lookup lookup = Ask(config);
    ASSERT_TRUE(lookup.credentials) << lookup.error;
    EXPECT_EQ(lookup.credentials->GetAccountId(), "a b|x y|$HOME");

    // Both failures come before a program runs: the first line names one that does not exist, the
    // second has a quote without its end and cannot be split into words.
    Credentials("[default]\ncredential_command = /no/such/program\n");
    EXPECT_NE(Ask(config).error.find("(/no/such/program) could not be started"), std::string::npos) << Ask(config).error;
    Credentials("[default]\ncredential_command = 'unclosed\n");
    EXPECT_NE(Ask(config).error.find("is never closed"), std::string::npos) << Ask(config).error;
}

// Refresh: many callers at once fetch once; a failed refresh keeps valid credentials; expired ones
// are never answered and the error names the source.
TEST_F(CredentialsHome, CommandCredentialsAreCachedRefreshedAndNeverAnsweredExpired) {
    // The script adds a line to this file each time it runs, so the number of lines is the number
    // of fetches. It does so before it looks at the fail flag, which makes the failed runs count
    // too.
    const std::string count = m_home + "/runs";
    const std::string failFlag = m_home + "/fail";
    // Credentials for 4 s: due for a refresh after 2 s (half their life, shorter than the margin).
    const std::string script =
        Script("refresh.sh", "echo run >> " + count + "\n[ -e " + failFlag + " ] && exit 1\nsleep 0.2\n"
                             "printf '{\"AccessKeyId\": \"AKID%s\", \"SecretAccessKey\": \"x\", \"Expiration\": "
                             "\"%s\"}' $(wc -l < " + count + ") $(date -u -d @$(( $(date +%s) + 4 )) +%Y-%m-%dT%H:%M:%SZ)");
    // The key id carries the run that produced it: the first run leaves one line in the count file
    // and answers AKID1, the second AKID2. That is how the checks below tell a cached answer from
    // a new one. The script's sleep of 0.2 s keeps the first fetch going while the other threads
    // arrive.
    Credentials("[default]\ncredential_command = " + script + "\n");
    Config config;
    config.disableImds = true;
    config.retrieveTimeoutMs = 3000;
    // One chain serves the whole test, because the credentials are cached in it. A chain made per
    // call would start with nothing and run the command again.
    DefaultVexaCredentialsProviderChain chain(config);
    // The file is opened anew at each call, so lines added since the last one are counted. A file
    // that does not exist yet counts as 0.
    const auto runs = [&] {
        std::ifstream in(count);
        return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
    };

    std::vector<std::thread> threads;
    // The counter is atomic because the eight threads may add to it at the same time. The result
    // is checked after they have ended.
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (chain.GetVexaCredentials().GetVexaAccessKeyId() == "AKID1") ++answered;
        });
    }
    // Joined before the results are read, and because the threads use `chain` and `answered` by
    // reference. Destroying a thread that was not joined would also end the program.
    for (auto& thread : threads) thread.join();
    // All eight got the answer of the first run and the command ran once, so the callers that
    // arrived during the fetch waited for it. The further call below is answered from the cache.
    EXPECT_EQ(answered.load(), 8);
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(chain.GetVexaCredentials().GetVexaAccessKeyId(), "AKID1");
    EXPECT_EQ(runs(), 1);

    // Due: the next caller refreshes.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    // The wait of 2.3 s is past the 2 s after which a refresh is due, yet short of the expiration.
    // The script cuts the time to whole seconds, so the credentials live between 3 and 4 s.
    EXPECT_EQ(chain.GetVexaCredentials().GetVexaAccessKeyId(), "AKID2");
    EXPECT_EQ(runs(), 2);

    // Due again, and the command fails: the valid ones stay in use.
    Write("fail", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    // This call did try: the third run is counted below, but it exits with status 1 before it
    // prints. The caller sees no error and gets the credentials of the second run.
    EXPECT_EQ(chain.GetVexaCredentials().GetVexaAccessKeyId(), "AKID2");
    EXPECT_EQ(runs(), 3);

    // Expired: the lookup ends with an error naming the source.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    // It stays empty if nothing is thrown, and both searches below then fail, so the try block
    // needs no failure of its own.
    std::string error;
    try {
        chain.GetVexaCredentials();
    } catch (const CredentialsSourceError& failure) {
        error = failure.what();
    }
    // The message joins two facts: that the credentials held have expired (2.3 s and 2 s make 4.3
    // s, beyond their 4 s) and why the last refresh did not replace them.
    EXPECT_NE(error.find("The profile \"default\": the credentials expired at"), std::string::npos) << error;
    EXPECT_NE(error.find("exited with status 1"), std::string::npos) << error;
}

// The local credentials endpoint, against a loopback server.
class CredentialsEndpoint : public CredentialsHome {
protected:
    // The body runs after the members are made, so the server already has its address here. A test
    // that needs another endpoint sets the variable again.
    CredentialsEndpoint() { Set("VEXA_CREDENTIALS_ENDPOINT", m_server.BaseUrl() + "/creds"); }
    // Each attempt has `retrieveTimeoutMs`: by default far more than a loopback answer takes on a
    // loaded machine (an attempt that ran out would be retried).
    Lookup AskEndpoint(std::int64_t retrieveTimeoutMs = 5000) {
        // `disableImds` is left at its default, unlike in the tests above, because the endpoint is
        // to be asked here.
        Config config;
        config.retrieveTimeoutMs = retrieveTimeoutMs;
        return Ask(config);
    }
    // GoogleTest makes a new fixture for each test, so each starts with a server that has had no
    // requests.
    VexaTest::LocalHttpServer m_server;
};

TEST_F(CredentialsEndpoint, AnswersWithTheTokenFromAVariableOrAFile) {
    m_server.Enqueue(VexaTest::Response::Json(200, Document("AKIDEP", InSeconds(3600))));
    Set("VEXA_CREDENTIALS_ENDPOINT_TOKEN", "token-one");
    Lookup lookup = AskEndpoint();
    ASSERT_TRUE(lookup.credentials) << lookup.error;
    EXPECT_EQ(lookup.credentials->GetVexaAccessKeyId(), "AKIDEP");
    // The token is sent as it stands, with no scheme word before it.
    EXPECT_EQ(m_server.LastRequest().Header("authorization"), "token-one");
    EXPECT_EQ(m_server.LastRequest().path, "/creds");

    Set("VEXA_CREDENTIALS_ENDPOINT_TOKEN", "");
    // The file ends in a line feed, as editors write it, and the header must not: a token that
    // holds a line break is refused, as the last test of this fixture shows.
    Set("VEXA_CREDENTIALS_ENDPOINT_TOKEN_FILE", Write("token", "token-two\n"));
    m_server.Enqueue(VexaTest::Response::Json(200, Document("AKIDEP")));
    lookup = AskEndpoint();
    ASSERT_TRUE(lookup.credentials) << lookup.error;
    EXPECT_EQ(m_server.LastRequest().Header("authorization"), "token-two");

    // A UTF-8 byte-order mark an editor wrote is no part of the token.
    Write("token", "\xEF\xBB\xBFtoken-three\r\n");
    // The variable still names the same file, whose content has changed. The next lookup sends the
    // new token, so the file is read again and not remembered from the lookup before.
    m_server.Enqueue(VexaTest::Response::Json(200, Document("AKIDEP")));
    lookup = AskEndpoint();
    ASSERT_TRUE(lookup.credentials) << lookup.error;
    EXPECT_EQ(m_server.LastRequest().Header("authorization"), "token-three");
}

TEST_F(CredentialsEndpoint, IsAskedOnlyWhenTheFilesAnswerNothingAndNotWhenTurnedOff) {
    Credentials("[default]\nvexa_access_key_id = AKIDFILE\nvexa_secret_access_key = x\n");
    // The endpoint is set and turned on here, and the keys of the file are answered without a
    // request to it.
    EXPECT_EQ(AskEndpoint().credentials->GetVexaAccessKeyId(), "AKIDFILE");
    std::filesystem::remove(m_home + "/.vexa/credentials");
    Config off;
    off.disableImds = true;
    // With the file gone, nothing is left to answer, and the result is anonymous credentials, not
    // an error. The same holds when the variable below turns the endpoint off instead of the
    // configuration.
    EXPECT_TRUE(Ask(off).credentials->IsEmpty());
    Set("VEXA_CREDENTIALS_ENDPOINT_DISABLED", "true");
    EXPECT_TRUE(AskEndpoint().credentials->IsEmpty());
    // Counted over all three lookups: neither the file's answer nor the two ways to turn the
    // endpoint off may cost a request.
    EXPECT_EQ(m_server.RequestCount(), 0u);
}

TEST_F(CredentialsEndpoint, HostileAnswersTable) {
    using VexaTest::Response;
    // `requests` tells whether a failure was retried. A status of 500 or above, a dropped
    // connection and an attempt that ran out of time are tried once more (2). A redirect, a 404,
    // an answer over the limit and a document that is refused are final (1).
    struct Row {
        const char* name;
        std::vector<Response> answers;
        std::size_t requests;
        const char* keyId;
        const char* error;
        std::int64_t retrieveTimeoutMs = 5000;
    };
    std::vector<Row> rows;
    rows.push_back({"500 then an answer", {Response::Text(500, "busy"), Response::Json(200, Document("AKIDRETRY"))}, 2,
                    "AKIDRETRY", nullptr});
    rows.push_back({"500 twice", {Response::Text(500, "busy"), Response::Text(503, "busy")}, 2, nullptr,
                    "answered status 503 (after one retry)"});
    rows.push_back({"dropped twice", {Response::Drop(), Response::Drop()}, 2, nullptr, "could not be reached"});
    rows.push_back({"redirect", {Response::Empty(302).WithHeader("location", "http://127.0.0.1:1/elsewhere")}, 1,
                    nullptr, "answered a redirect (status 302), which is not followed"});
    rows.push_back({"404", {Response::Text(404, "no")}, 1, nullptr, "answered status 404"});
    rows.push_back({"huge", {Response::Json(200, std::string(100000, ' ') + Document("A"))}, 1, nullptr,
                    "answered more than the limit of 65536 bytes"});
    // A chunked answer does not announce its length, so the limit has to be applied to the bytes
    // as they come in. The row before has the same content sent unchunked.
    rows.push_back({"huge, chunked", {Response::Json(200, std::string(100000, ' ') + Document("A")).Chunked()}, 1,
                    nullptr, "answered more than the limit of 65536 bytes"});
    rows.push_back({"slow", {Response::Json(200, Document("A")).WithDelay(std::chrono::milliseconds(3000)),
                             Response::Json(200, Document("A")).WithDelay(std::chrono::milliseconds(3000))},
                    2, nullptr, "(retrieveTimeoutMs) (after one retry)", 300});
    // The pace of 50 ms is well below the limit of 300 ms. The attempt runs out only because the
    // limit covers all of it, not the wait for the next piece.
    rows.push_back({"dripping", {Response::Json(200, Document("A")).Dripping(std::chrono::milliseconds(50)),
                                 Response::Json(200, Document("A")).Dripping(std::chrono::milliseconds(50))},
                    2, nullptr, "(retrieveTimeoutMs) (after one retry)", 300});
    rows.push_back({"malformed", {Response::Json(200, "{\"AccessKeyId\": ")}, 1, nullptr, "is not JSON"});
    rows.push_back({"wrong types", {Response::Json(200, "{\"AccessKeyId\": \"A\", \"SecretAccessKey\": [1]}")}, 1,
                    nullptr, "holds \"SecretAccessKey\" that is not a string"});
    rows.push_back({"expired", {Response::Json(200, Document("A", "1999-01-01T00:00:00Z"))}, 1, nullptr,
                    "expired already"});
    // The text has the shape of a time, but month 13, day 45 and hour 99 are out of range: the
    // fields are checked and not carried over into a later date.
    rows.push_back({"unparsable expiration", {Response::Json(200, Document("A", "2030-13-45T99:00:00Z"))}, 1, nullptr,
                    "not an RFC 3339 time"});
    // The document holds the line break as the JSON escapes \r\n, so it is there only after
    // decoding. The check has to look at the decoded member, not at the bytes of the answer.
    rows.push_back({"a line break in the session token",
                    {Response::Json(200, "{\"AccessKeyId\": \"A\", \"SecretAccessKey\": \"x\", \"SessionToken\": "
                                         "\"tok\\r\\nX-Injected: 1\"}")},
                    1, nullptr, "holds a \"SessionToken\" with CR, LF or another control character"});
    // The blanks fill the answer up to 65536 bytes together with the document, and it is accepted:
    // the limit itself is still allowed.
    const std::string exact = Document("AKIDEXACT");
    rows.push_back({"exactly the limit", {Response::Json(200, exact + std::string(65536 - exact.size(), ' '))}, 1,
                    "AKIDEXACT", nullptr});
    // The reference is not const because the answers are moved out of the row below; a row can be
    // used once.
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has its own server, so its request count starts at 0 and an answer the row did
        // not use cannot reach the next one. The variable has to follow, since the address changes
        // with the server.
        VexaTest::LocalHttpServer server;
        Set("VEXA_CREDENTIALS_ENDPOINT", server.BaseUrl() + "/creds");
        for (Response& answer : row.answers) server.Enqueue(std::move(answer));
        const Lookup lookup = AskEndpoint(row.retrieveTimeoutMs);
        EXPECT_EQ(server.RequestCount(), row.requests);
        if (row.keyId != nullptr) {
            ASSERT_TRUE(lookup.credentials) << lookup.error;
            EXPECT_EQ(lookup.credentials->GetVexaAccessKeyId(), row.keyId);
        } else {
            EXPECT_FALSE(lookup.credentials);
            // The error names the endpoint by its full address, path included, whatever the
            // failure was.
            EXPECT_NE(lookup.error.find("The credentials endpoint " + server.BaseUrl() + "/creds"), std::string::npos)
                << lookup.error;
            EXPECT_NE(lookup.error.find(row.error), std::string::npos) << lookup.error;
            EXPECT_EQ(lookup.error.find(kSecret), std::string::npos) << lookup.error;
        }
    }
}

// What the endpoint wrote into a member it got refused for is quoted escaped: the message is whole
// (a NUL does not end it) and its log line one line (CR LF does not start another). A long one is
// quoted up to its first 64 bytes, with how long it was.
TEST_F(CredentialsEndpoint, ARefusedMemberIsQuotedOnOneLineAndUpToItsStart) {
    // The text begins with a valid time of 20 bytes, so its length is 60020, the number the
    // message gives. The quoted part is those 20 bytes and 44 of the 'x'.
    const std::string long60k = "2100-01-01T00:00:00Z" + std::string(60000, 'x');
    const struct {
        const char* name;
        // The double backslashes leave JSON escapes in the document, which the parser turns into
        // the real characters. In `quoted` they leave a backslash in the expected text: a CR goes
        // in as \r and comes out as the four characters \x0d.
        std::string expiration;  // as JSON writes it
        // In the last row the 63 digits are followed by a character of two bytes, which would fill
        // bytes 64 and 65. The bound of 64 would cut it in half, so the quote stops at 63. The
        // length is 63 + 2 + 100 = 165.
        std::string quoted;      // with what follows the closing quote
    } rows[] = {
        {"CR LF", "2100-01-01T00:00:00Z\\r\\n[ERROR] forged line", "2100-01-01T00:00:00Z\\x0d\\x0a[ERROR] forged line\""},
        {"NUL", "2100-01-01T00:00:00Z\\u0000 and the rest", "2100-01-01T00:00:00Z\\x00 and the rest\""},
        {"U+2028 and U+0085", "2100\\u2028\\u0085", "2100\\xe2\\x80\\xa8\\xc2\\x85\""},
        {"60 KB, quoted up to its first 64 bytes", long60k,
         long60k.substr(0, 64) + "...\" (the first 64 of 60020 bytes)"},
        {"a character cut at the bound is left out whole", std::string(63, '2') + "\u00e9" + std::string(100, 'x'),
         std::string(63, '2') + "...\" (the first 63 of 165 bytes)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto log = std::make_shared<VexaTest::RecordingLogSystem>(Vexa::Utils::Logging::LogLevel::Trace);
        Vexa::Utils::Logging::InitializeLogging(log);
        // One answer is queued and one lookup made per row, so the server of the fixture can serve
        // them all: a refused document is not asked for again.
        m_server.Enqueue(VexaTest::Response::Json(
            200, "{\"AccessKeyId\": \"A\", \"SecretAccessKey\": \"x\", \"Expiration\": \"" + row.expiration + "\"}"));
        const Lookup lookup = AskEndpoint();
        Vexa::Utils::Logging::ShutdownLogging();
        const std::string wanted = "The credentials endpoint " + m_server.BaseUrl() +
                                   "/creds answered a credentials document that holds an \"Expiration\" that is not an "
                                   "RFC 3339 time: \"" + row.quoted;
        // Compared as a whole, not searched for a piece: a message that ended at the NUL, or
        // quoted more than the bound, would differ.
        EXPECT_EQ(lookup.error, wanted);
        std::vector<std::string> lines;
        for (const auto& entry : log->Entries()) {
            if (entry.message.find("Expiration") != std::string::npos) lines.push_back(entry.message);
        }
        // The failure is logged once, with the same text as the error, so the escaping holds for
        // the log as well.
        EXPECT_EQ(lines, std::vector<std::string>{wanted});
    }
}

// The bound on an answer's size is a setting: a larger one admits a long answer, a smaller one refuses
// a short one, and a value that is no whole number in range leaves the default.
TEST_F(CredentialsEndpoint, TheAnswerSizeBoundIsASetting) {
    using VexaTest::Response;
    // The 100000 blanks put the answer over the default of 65536 bytes and under the 200000 of the
    // first row, so it is the setting that decides.
    const std::string padded = std::string(100000, ' ') + Document("AKIDLONG");
    const struct {
        const char* setting;
        // Null stands for the short document, which is longer than the 20 bytes of its row but far
        // below the default.
        const std::string* answer;
        const char* error;
    } rows[] = {
        {"200000", &padded, nullptr},
        {"20", nullptr, "answered more than the limit of 20 bytes"},
        {"16777217", &padded, "answered more than the limit of 65536 bytes"},
        {"12kb", &padded, "answered more than the limit of 65536 bytes"},
        {"0", &padded, "answered more than the limit of 65536 bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.setting);
        VexaTest::LocalHttpServer server;
        Set("VEXA_CREDENTIALS_ENDPOINT", server.BaseUrl() + "/creds");
        // The setting is in place before the lookup makes its chain. For the last three rows the
        // error names 65536, which shows that the default is in force and not the value given, and
        // that a bad setting is not itself an error.
        Set("VEXA_CREDENTIALS_MAX_DOCUMENT_BYTES", row.setting);
        server.Enqueue(Response::Json(200, row.answer != nullptr ? *row.answer : Document("AKIDLONG")));
        const Lookup lookup = AskEndpoint();
        if (row.error == nullptr) {
            ASSERT_TRUE(lookup.credentials) << lookup.error;
            EXPECT_EQ(lookup.credentials->GetVexaAccessKeyId(), "AKIDLONG");
        } else {
            EXPECT_FALSE(lookup.credentials);
            EXPECT_NE(lookup.error.find(row.error), std::string::npos) << lookup.error;
        }
    }
}

TEST_F(CredentialsEndpoint, RefusesPlainHttpOffTheLoopbackAndTokensWithLineBreaks) {
    // Over plain http the token and the credentials would cross the network unencrypted, so it is
    // accepted only where the traffic stays on the machine.
    Set("VEXA_CREDENTIALS_ENDPOINT", "http://192.0.2.1/creds");
    EXPECT_NE(AskEndpoint().error.find("is neither https nor http on a loopback address"), std::string::npos);
    Set("VEXA_CREDENTIALS_ENDPOINT", m_server.BaseUrl());
    // The token goes into a header as it is, where a line break would end that header and start
    // another one.
    Set("VEXA_CREDENTIALS_ENDPOINT_TOKEN", "a\r\nX-Injected: 1");
    EXPECT_NE(AskEndpoint().error.find("token holds CR or LF"), std::string::npos);
    // The token was refused before a request went out: the server, to which the variable pointed
    // by then, has seen none.
    EXPECT_EQ(m_server.RequestCount(), 0u);
}

// The credentials document as a command writes it and the endpoint answers it: an "Expiration" is
// an RFC 3339 time and nothing else, a member read is given once, and what goes into a header as it
// is (the key id, the session token) can be carried there.
TEST(CredentialsDocument, TimesMembersAndHeaderValuesTable) {
    struct Row {
        const char* name;
        // The text begins with a comma, as it is put directly behind the secret. A member repeated
        // here is therefore the second one of its name.
        std::string members;       // after "AccessKeyId" and "SecretAccessKey"
        // 0 is a mark of the table, not a time: the check below replaces it with the value that
        // stands for credentials without an expiration.
        std::int64_t expiration;   // expected in ms since the epoch (0: never), when accepted
        const char* error;         // a piece of the refusal, or null
    };
    const std::string keyId = "\"AccessKeyId\": \"AKIDDOC\"";
    const auto at = [](const char* time) { return std::string(", \"Expiration\": \"") + time + "\""; };
    constexpr std::int64_t k2100 = 4102444800000;  // 2100-01-01T00:00:00Z
    constexpr char kNotRfc3339[] = "holds an \"Expiration\" that is not an RFC 3339 time";
    constexpr char kControlInToken[] = "holds a \"SessionToken\" with CR, LF or another control character";
    // The offsets are taken off to reach UTC: 05:30 at +05:30 and 23:00 of the day before at
    // -01:00 are both midnight. The fraction .1239 gives 123 ms, cut and not rounded. 2096 is a
    // leap year but 2100 is not, being divisible by 100 and not by 400. A second "SecretAccessKey"
    // counts even when it is null, while a member the parser does not read may repeat.
    const Row rows[] = {
        {"Z", at("2100-01-01T00:00:00Z"), k2100, nullptr},
        {"lower-case t and z", at("2100-01-01t00:00:00z"), k2100, nullptr},
        {"an offset east", at("2100-01-01T05:30:00+05:30"), k2100, nullptr},
        {"an offset west", at("2099-12-31T23:00:00-01:00"), k2100, nullptr},
        {"a fraction", at("2100-01-01T00:00:00.1239Z"), k2100 + 123, nullptr},
        {"a leap year's 29 February", at("2096-02-29T00:00:00Z"), 3981312000000, nullptr},
        {"no expiration", "", 0, nullptr},
        {"no offset", at("2100-01-01T00:00:00"), 0, kNotRfc3339},
        {"a date alone", at("2100-01-01"), 0, kNotRfc3339},
        {"a time without seconds", at("2100-01-01T00:00Z"), 0, kNotRfc3339},
        {"a blank between date and time", at("2100-01-01 00:00:00Z"), 0, kNotRfc3339},
        {"an empty fraction", at("2100-01-01T00:00:00.Z"), 0, kNotRfc3339},
        {"an offset without its colon", at("2100-01-01T00:00:00+0530"), 0, kNotRfc3339},
        {"29 February of a year that is not a leap year", at("2100-02-29T00:00:00Z"), 0, kNotRfc3339},
        {"hour 24", at("2100-01-01T24:00:00Z"), 0, kNotRfc3339},
        {"text after the offset", at("2100-01-01T00:00:00Zx"), 0, kNotRfc3339},
        {"a member read given twice", ", \"AccessKeyId\": \"AKIDOTHER\"", 0, "holds \"AccessKeyId\" twice"},
        {"the secret given twice, once null", ", \"SecretAccessKey\": null", 0, "holds \"SecretAccessKey\" twice"},
        {"an unknown member given twice", ", \"Note\": 1, \"Note\": 2", 0, nullptr},
        {"an empty expiration", at(""), 0, "holds an \"Expiration\" that is not an RFC 3339 time: \"\""},
        {"an empty session token and account id", ", \"SessionToken\": \"\", \"AccountId\": \"\"", 0, nullptr},
        {"a session token of UTF-8 text", ", \"SessionToken\": \"a\u00e9\u00a0\u20ac\"", 0, nullptr},
        {"CR LF in the session token", ", \"SessionToken\": \"a\\r\\nX-Injected: 1\"", 0, kControlInToken},
        {"a tab in the session token", ", \"SessionToken\": \"a\\tb\"", 0, kControlInToken},
        {"DEL in the session token", ", \"SessionToken\": \"a\u007fb\"", 0, kControlInToken},
        {"U+0085 in the session token", ", \"SessionToken\": \"a\u0085b\"", 0, kControlInToken},
        {"U+2028 in the session token", ", \"SessionToken\": \"a\u2028b\"", 0, kControlInToken},
        {"U+2029 in the session token, written as it is", ", \"SessionToken\": \"a\xe2\x80\xa9\"", 0,
         kControlInToken},
        {"CR in the account id", ", \"AccountId\": \"12\\r34\"", 0, "holds an \"AccountId\" with CR or LF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string document = "{" + keyId + ", \"SecretAccessKey\": \"x\"" + row.members + "}";
        try {
            // The parser is called directly, without a chain or a server. The last argument names
            // the source and opens the message of a refusal.
            const VexaCredentials credentials =
                Vexa::Auth::ParseCredentialsDocument(document.data(), document.size(), "The source");
            // Reached only when nothing was thrown, so a row that expects a refusal fails here.
            EXPECT_EQ(row.error, nullptr) << "accepted";
            EXPECT_EQ(credentials.GetVexaAccessKeyId(), "AKIDDOC");
            EXPECT_EQ(credentials.GetExpiration().Millis(),
                      row.expiration != 0 ? row.expiration : VexaCredentials::NeverExpires().Millis());
        } catch (const CredentialsSourceError& failure) {
            // An unexpected refusal has to stop here, since the search below cannot take a null
            // pointer.
            ASSERT_NE(row.error, nullptr) << failure.what();
            // With position 0, `rfind` finds the text only at the very start, so this checks how
            // the message begins.
            EXPECT_EQ(std::string(failure.what()).rfind("The source answered a credentials document that ", 0), 0u)
                << failure.what();
            EXPECT_NE(std::string(failure.what()).find(row.error), std::string::npos) << failure.what();
        }
    }
    // The key id holds '/', ',', '=' and a blank, none of which is among the letters, digits, '-',
    // '_' and '.' it may have. In a header that lists its parts with commas it would read as a
    // further part.
    const std::string badKeyId = "{\"AccessKeyId\": \"AK/ID, Signature=x\", \"SecretAccessKey\": \"x\"}";
    EXPECT_THROW(Vexa::Auth::ParseCredentialsDocument(badKeyId.data(), badKeyId.size(), "The source"),
                 CredentialsSourceError);
    const std::string lineInSecret = "{\"AccessKeyId\": \"A\", \"SecretAccessKey\": \"x\\ny\"}";
    // Written out instead of EXPECT_THROW because the message is checked too. It has to be this
    // text exactly, so it cannot hold any part of the secret.
    try {
        Vexa::Auth::ParseCredentialsDocument(lineInSecret.data(), lineInSecret.size(), "The source");
        ADD_FAILURE() << "a secret holding LF was accepted";
    } catch (const CredentialsSourceError& failure) {
        EXPECT_STREQ(failure.what(), "The source answered a credentials document that holds a \"SecretAccessKey\" with CR or LF");
    }
}

}  // namespace
