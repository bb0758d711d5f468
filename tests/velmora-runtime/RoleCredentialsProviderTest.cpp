// The role-credentials provider against a loopback role service: what it asks, what it hands out,
// how it keeps and refreshes it, and how a failure reads.

#include "FreedMemoryScanner.h"
#include "VelmoraFixture.h"
#include "ScopedEnvironment.h"

#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/velmoraruntime/VelmoraRoleCredentialsProvider.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A path in the temporary folder of this process's own: the rows run as processes side by side
// (and checkouts may share the folder), so none may write, read or remove another's file.
std::filesystem::path TempPath(const std::string& name) {
    // The same name gives the same path throughout a process, for instance "vexa-role-token-4711"
    // in process 4711, so each test picks a name of its own and removes what it wrote.
    return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
}

using Vexa::VelmoraRuntime::VelmoraRoleCredentialsProvider;
using VexaTest::Response;

// Builds the service's JSON answer by plain concatenation: keyId goes in unescaped, so it must
// hold no quote or backslash. expiresAt is in seconds since the epoch, and std::to_string writes
// it with six decimals, so 1700000000.5 becomes 1700000000.500000.
std::string Answer(const std::string& keyId, double expiresAt) {
    return "{\"credentialsDetails\": {\"programmaticAccess\": {\"accessKeyId\": \"" + keyId +
           "\", \"secretAccessKey\": \"role-secret\", \"sessionToken\": \"role-token\", \"expiresAt\": " +
           std::to_string(expiresAt) + "}}}";
}

// Dividing by 1000.0 rather than 1000 keeps the milliseconds as a fraction. A negative argument
// gives a moment in the past, as the expired row below needs.
double InSeconds(int seconds) { return Vexa::Utils::DateTime::Now().Millis() / 1000.0 + seconds; }

class RoleCredentials : public VelmoraTest::ClientTest {
protected:
    // Turns a CredentialsSourceError into its text, so that rows can compare it; an empty string
    // means success. `into` is assigned only on success and otherwise keeps its former value. Any
    // other exception passes through and fails the test.
    std::string Fetch(VelmoraRoleCredentialsProvider& provider, Vexa::Auth::VexaCredentials& into) {
        try {
            into = provider.GetVexaCredentials();
            return "";
        } catch (const Vexa::Auth::CredentialsSourceError& failure) {
            return failure.what();
        }
    }
};

TEST_F(RoleCredentials, AsksTheRoleOfTheAccountOnceAndHandsOutWhatItKeeps) {
    // A single answer is queued for the two uses below, the direct fetch and the signing.
    server.Enqueue(Response::Json(200, Answer("AKIDROLE", InSeconds(3600))));
    // Declared before the signer, which borrows it through a shared_ptr whose deleter does
    // nothing. Locals are destroyed in reverse order, so the provider outlives the signer;
    // swapping the two would leave the signer with a dangling pointer.
    VelmoraRoleCredentialsProvider provider(VelmoraRoleCredentialsProvider::TokenFromText("sso-token"), "123456789012",
                                            "Deployer", Config());
    Vexa::Auth::VexaCredentials credentials;
    ASSERT_EQ(Fetch(provider, credentials), "");
    EXPECT_EQ(credentials.GetVexaAccessKeyId(), "AKIDROLE");
    EXPECT_EQ(credentials.GetVexaSecretKey(), "role-secret");
    EXPECT_EQ(credentials.GetSessionToken(), "role-token");
    // The answer carries no account id; the provider adds the one it was constructed with.
    EXPECT_EQ(credentials.GetAccountId(), "123456789012");
    EXPECT_GT(credentials.GetExpiration().Millis(), Vexa::Utils::DateTime::Now().Millis());
    const auto request = server.LastRequest();
    EXPECT_NE(request.rawQuery.find("tenantId=123456789012"), std::string::npos) << request.target;
    EXPECT_NE(request.rawQuery.find("roleKelm=Deployer"), std::string::npos) << request.target;
    EXPECT_NE(request.rawQuery.find("accessType=PROGRAMMATIC_ACCESS"), std::string::npos) << request.target;
    EXPECT_EQ(request.Header("authorization"), "Bearer sso-token");

    // Kept: a second signer's request asks the service nothing.
    Vexa::Client::VexaAuthV4Signer signer(std::shared_ptr<Vexa::Auth::VexaCredentialsProvider>(
                                              &provider, [](Vexa::Auth::VexaCredentialsProvider*) {}),
                                          "kestrin", "north-1");
    Vexa::Http::HttpRequest signed_(Vexa::Http::URI("https://example.com/x"), Vexa::Http::HttpMethod::HTTP_GET);
    ASSERT_TRUE(Vexa::Client::SignWithDefaults(signer, signed_));
    // The key id comes first in the signature's Credential field, so finding it there shows that
    // the signer took its credentials from this provider.
    EXPECT_NE(signed_.GetHeaderValue("authorization").find("Credential=AKIDROLE/"), std::string::npos);
    // Still one after both uses, since the first answer is good for an hour.
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(RoleCredentials, ATokenFileIsReadForEachRequest) {
    const std::string path = TempPath("vexa-role-token").string();
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the provider reads it.
    std::ofstream(path) << "from-file\n";
    server.Enqueue(Response::Json(200, Answer("AKIDROLE", InSeconds(3600))));
    // TokenFromFile only stores the path; the file is opened when a request needs its token.
    VelmoraRoleCredentialsProvider provider(VelmoraRoleCredentialsProvider::TokenFromFile(path), "1", "R", Config());
    Vexa::Auth::VexaCredentials credentials;
    EXPECT_EQ(Fetch(provider, credentials), "");
    const auto request = server.LastRequest();
    EXPECT_EQ(request.Header("authorization"), "Bearer from-file");
    // A UTF-8 byte-order mark an editor wrote is no part of the token.
    std::ofstream(path) << "\xEF\xBB\xBFwith-a-mark\n";
    server.Enqueue(Response::Json(200, Answer("AKIDROLE", InSeconds(3600))));
    // A second provider is needed here: the first one still keeps credentials for an hour and
    // would send no request, so the rewritten file would go unread.
    VelmoraRoleCredentialsProvider marked(VelmoraRoleCredentialsProvider::TokenFromFile(path), "1", "R", Config());
    EXPECT_EQ(Fetch(marked, credentials), "");
    EXPECT_EQ(server.LastRequest().Header("authorization"), "Bearer with-a-mark");
    std::filesystem::remove(path);
}

TEST_F(RoleCredentials, FailuresNameTheRoleAndTheReason) {
    // `error` is a part of the expected text, looked for after the prefix that all rows share.
    struct Row {
        const char* name;
        Response answer;
        const char* error;
    };
    // The rows follow the checks of FetchCredentials in turn: a failed call, an answer with a key
    // id but no secret, and an expiry 60 seconds in the past. In the last row the JSON escapes
    // decode to a real carriage return and line feed, which the error must show as the plain text
    // \x0d\x0a.
    const Row rows[] = {
        {"unauthorized", Response::Json(401, "{\"message\": \"token expired\"}").WithHeader("x-vexa-errortype", "UnauthorizedException"),
         "GetRoleCredentials failed"},
        {"no pair", Response::Json(200, "{\"credentialsDetails\": {\"programmaticAccess\": {\"accessKeyId\": \"A\"}}}"),
         "answered no access key id or no secret"},
        {"expired", Response::Json(200, Answer("A", InSeconds(-60))), "answered credentials that expired at"},
        {"a message with a line of its own",
         Response::Json(403, "{\"message\": \"denied\\r\\n[ERROR] forged\"}"),
         "GetRoleCredentials failed: denied\\x0d\\x0a[ERROR] forged"},
    };
    // Each row gets a provider of its own, so nothing kept from one row can answer the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.Enqueue(row.answer);
        VelmoraRoleCredentialsProvider provider(VelmoraRoleCredentialsProvider::TokenFromText("t"), "42", "Reader",
                                                Config());
        Vexa::Auth::VexaCredentials credentials;
        const std::string error = Fetch(provider, credentials);
        EXPECT_NE(error.find("The role credentials of role \"Reader\" in account \"42\": "), std::string::npos) << error;
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
        // A raw line end would let the service's text begin a line of its own in a log.
        EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos) << error;
    }
}

TEST_F(RoleCredentials, AProfileOfTheConfigFileNamesTheRole) {
    const std::filesystem::path folder = TempPath("vexa-role-profile");
    std::filesystem::create_directories(folder);
    const std::string config = (folder / "config").string();
    const std::string token = (folder / "token").string();
    std::ofstream(token) << "profile-token\n";
    std::ofstream(config) << "[profile deploy]\nrole_account_id = 777\nrole_name = Deployer\nrole_token_file = " << token
                          << "\n[profile half]\nrole_name = Reader\n[profile plain]\nregion = west-7\n";
    VexaTest::ScopedEnvironment configFile("VEXA_CONFIG_FILE", config.c_str());

    server.Enqueue(Response::Json(200, Answer("AKIDPROFILE", InSeconds(3600))));
    const auto provider = VelmoraRoleCredentialsProvider::FromProfile("deploy", Config());
    ASSERT_TRUE(provider);
    Vexa::Auth::VexaCredentials credentials;
    EXPECT_EQ(Fetch(*provider, credentials), "");
    EXPECT_EQ(credentials.GetVexaAccessKeyId(), "AKIDPROFILE");
    EXPECT_EQ(server.LastRequest().Header("authorization"), "Bearer profile-token");
    EXPECT_NE(server.LastRequest().rawQuery.find("tenantId=777"), std::string::npos);

    // This profile exists but has neither role key, which gives null rather than an error.
    EXPECT_FALSE(VelmoraRoleCredentialsProvider::FromProfile("plain", Config()));
    try {
        // The profile lacks the token file as well, but role_account_id is checked first and so is
        // the key the error names.
        VelmoraRoleCredentialsProvider::FromProfile("half", Config());
        ADD_FAILURE() << "a role without its account id was accepted";
    } catch (const Vexa::Auth::CredentialsSourceError& failure) {
        EXPECT_NE(std::string(failure.what()).find(config + ", profile \"half\", line 6: the profile names a role but no \"role_account_id\""),
                  std::string::npos)
            << failure.what();
    }
    std::filesystem::remove_all(folder);
}

// A token file that is missing or no regular file ends each fetch with an error naming the file
// (and, from a profile, the file and line that name it), sends nothing, and never waits on a FIFO.
TEST_F(RoleCredentials, ATokenFileThatCannotBeReadIsNamedAndNothingIsSent) {
    const std::filesystem::path folder = TempPath("vexa-role-token-files");
    // Clears what an aborted run with the same process id may have left, since mkfifo fails on a
    // path that already exists.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string missing = (folder / "missing").string();
    const std::string fifo = (folder / "fifo").string();
    // Nobody opens the writing end, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string config = (folder / "config").string();
    std::ofstream(config) << "[profile deploy]\nrole_account_id = 777\nrole_name = Deployer\nrole_token_file = " << missing
                          << "\n";
    VexaTest::ScopedEnvironment configFile("VEXA_CONFIG_FILE", config.c_str());
    // Succeeds although the token file is missing, because the profile is only parsed here and the
    // token is read at the fetch.
    const auto fromProfile = VelmoraRoleCredentialsProvider::FromProfile("deploy", Config());
    ASSERT_TRUE(fromProfile);
    struct Row {
        const char* name;
        // Shared pointers let the table hold both the providers built directly and the one
        // FromProfile returns.
        std::shared_ptr<VelmoraRoleCredentialsProvider> provider;
        std::string error;
    };
    const Row rows[] = {
        {"missing", std::make_shared<VelmoraRoleCredentialsProvider>(VelmoraRoleCredentialsProvider::TokenFromFile(missing),
                                                                     "1", "R", Config()),
         "The role credentials of role \"R\" in account \"1\": GetRoleCredentials failed: The role token file " + missing +
             " does not exist"},
        {"a FIFO", std::make_shared<VelmoraRoleCredentialsProvider>(VelmoraRoleCredentialsProvider::TokenFromFile(fifo), "1",
                                                                    "R", Config()),
         "GetRoleCredentials failed: The role token file " + fifo + " is not a regular file"},
        {"missing, named by a profile", fromProfile,
         "The role credentials of role \"Deployer\" in account \"777\": GetRoleCredentials failed: The file " + config +
             ", profile \"deploy\", line 4: its role_token_file " + missing + " does not exist"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Vexa::Auth::VexaCredentials credentials;
        const std::string error = Fetch(*row.provider, credentials);
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
        // An error raised before sending has no exception name; this catches a separator written
        // after the empty name.
        EXPECT_EQ(error.find(": : "), std::string::npos) << error;
    }
    // Checked after all the rows, so none of the three fetches reached the server.
    EXPECT_EQ(server.RequestCount(), 0u);
    std::filesystem::remove_all(folder);
}

// How many blocks freed while a provider reading its token from a file fetched once, then was
// destroyed, held `needle` (the blocks of operator new; curl's own buffers are curl's).
class RoleSecrets : public RoleCredentials {
protected:
    // Both needles, of 33 and 38 characters, exceed the inline buffer of the common std::string
    // implementations, so copies of them land in heap blocks, where the scanner can see them.
    static constexpr char kRoleToken[] = "FREED-ROLE-TOKEN-8d41c07b2e9f3a65";
    static constexpr char kRoleSecret[] = "FREED-ROLE-SECRET-KEY-0b7e3c9a4d2f6815";

    std::size_t CopiesLeftBehind(const std::string& needle) {
        const std::string path = TempPath("vexa-freed-role-token").string();
        std::ofstream(path) << kRoleToken << "\n";
        // A recorded request holds the authorization header, and thus the token, in the server's
        // own strings, which could be counted as copies the provider left.
        server.SetRecording(false);
        // Put together before the scanner exists, so the temporary strings freed on the way, which
        // hold the secret, are not counted.
        server.SetDefaultResponse(Response::Json(
            200, std::string("{\"credentialsDetails\": {\"programmaticAccess\": {\"accessKeyId\": \"AKIDROLEFREED\", "
                             "\"secretAccessKey\": \"") +
                     kRoleSecret + "\", \"sessionToken\": \"role-session-token\", \"expiresAt\": " +
                     std::to_string(InSeconds(3600)) + "}}}"));
        bool answered = false;
        std::size_t copies = 0;
        {
            VexaTest::FreedMemoryScanner scanner(needle);
            {
                // The inner scope destroys the provider before the copies are counted, so the
                // blocks its destructor frees are included.
                VelmoraRoleCredentialsProvider provider(VelmoraRoleCredentialsProvider::TokenFromFile(path), "1", "R",
                                                        Config());
                // Only the comparison's result is kept; the returned credentials are a temporary
                // that is gone by the end of the statement, within the scan.
                answered = provider.GetVexaCredentials().GetVexaAccessKeyId() == "AKIDROLEFREED";
            }
            copies = scanner.Copies();
        }
        std::filesystem::remove(path);
        // Zero copies prove something only if the fetch really got the answer.
        EXPECT_TRUE(answered);
        return copies;
    }
};

// The token passes from the file into the bearer token and on into the authorization header, and
// each step may hold a copy.
TEST_F(RoleSecrets, TheRoleTokenIsLeftOnlyInWipedMemory) { EXPECT_EQ(CopiesLeftBehind(kRoleToken), 0u); }

// The role's secret passes through the generated GetRoleCredentialsResult, whose secret members
// wipe what held them.
TEST_F(RoleSecrets, TheRolesSecretIsLeftOnlyInWipedMemory) { EXPECT_EQ(CopiesLeftBehind(kRoleSecret), 0u); }

}  // namespace
