#pragma once
// A HOME of a test's own for the default credentials chain's sources, with every variable of the
// chain cleared, and the pieces the credentials rows share.

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentialsProviderChain.h>
#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/utils/DateTime.h>

#include "ScopedEnvironment.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CredentialsRows {

using Vexa::Auth::CredentialsSourceError;
using Vexa::Auth::DefaultVexaCredentialsProviderChain;
using Vexa::Auth::VexaCredentials;
using VexaTest::ScopedEnvironment;
using Config = Vexa::Client::ClientConfiguration::CredentialProviderConfiguration;

inline constexpr char kSecret[] = "s3cr3t-never-shown";

// A shared credentials file's profile holding `keyId` and kSecret.
inline std::string Pair(const std::string& keyId, const std::string& profile = "default") {
    return "[" + profile + "]\nvexa_access_key_id = " + keyId + "\nvexa_secret_access_key = " + kSecret + "\n";
}

// A HOME of the test's own, with every variable of the chain cleared.
class CredentialsHome : public ::testing::Test {
protected:
    CredentialsHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexa-home-XXXXXX").string();
        m_home = mkdtemp(pattern.data());
        std::filesystem::create_directories(m_home + "/.vexa");
        // Made before the test, as far as the folder's stamp says (a file that does not exist is
        // taken as written when its folder last changed).
        const timespec earlier[2] = {{0, UTIME_OMIT}, {time(nullptr) - 60, 0}};
        utimensat(AT_FDCWD, (m_home + "/.vexa").c_str(), earlier, 0);
        for (const char* name : {"VEXA_ACCESS_KEY_ID", "VEXA_SECRET_ACCESS_KEY", "VEXA_SESSION_TOKEN", "VEXA_ACCOUNT_ID",
                                 "VEXA_PROFILE", "VEXA_REGION", "VEXA_SHARED_CREDENTIALS_FILE", "VEXA_CONFIG_FILE",
                                 "VEXA_CREDENTIALS_ENDPOINT", "VEXA_CREDENTIALS_ENDPOINT_TOKEN",
                                 "VEXA_CREDENTIALS_ENDPOINT_TOKEN_FILE", "VEXA_CREDENTIALS_ENDPOINT_DISABLED",
                                 "VEXA_CREDENTIALS_FAILED_REFRESH_PAUSE_MS", "VEXA_CREDENTIALS_HELD_KEYS_GRACE_MS",
                                 "VEXA_CREDENTIALS_FILE_SETTLE_MS"}) {
            m_cleared.push_back(std::make_unique<ScopedEnvironment>(name, nullptr));
        }
        m_cleared.push_back(std::make_unique<ScopedEnvironment>("HOME", m_home.c_str()));
    }
    ~CredentialsHome() override {
        // Restored newest first, so that each variable ends as it was before the test.
        while (!m_cleared.empty()) m_cleared.pop_back();
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }

    // A file as a host finds one it made earlier: stamped, with its folder, a minute ago (a file
    // written within the settle time is waited out before it is read: WrittenJustNow).
    std::string Write(const std::string& name, const std::string& text, mode_t mode = 0600) {
        const std::string path = WrittenJustNow(name, text, mode);
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const timespec stamps[2] = {{0, UTIME_OMIT}, {now.tv_sec - 60, now.tv_nsec}};
        utimensat(AT_FDCWD, path.c_str(), stamps, 0);
        utimensat(AT_FDCWD, std::filesystem::path(path).parent_path().c_str(), stamps, 0);
        return path;
    }
    std::string WrittenJustNow(const std::string& name, const std::string& text, mode_t mode = 0600) {
        const std::string path = name.front() == '/' ? name : m_home + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        chmod(path.c_str(), mode);
        return path;
    }
    std::string Credentials(const std::string& text) { return Write(".vexa/credentials", text); }
    std::string ConfigFile(const std::string& text) { return Write(".vexa/config", text); }
    // A shell script the chain runs as a credentials command.
    std::string Script(const std::string& name, const std::string& body) {
        return Write(name, "#!/bin/sh\n" + body + "\n", 0700);
    }
    // The lines of a file (the runs a command counted by appending one each), 0 when there is none.
    static int LinesOf(const std::string& path) {
        std::ifstream in(path);
        int lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }
    void Set(const char* name, const std::string& value) {
        m_cleared.push_back(std::make_unique<ScopedEnvironment>(name, value.c_str()));
    }

    // What the default chain answers, or the message of its error.
    struct Lookup {
        std::optional<VexaCredentials> credentials;
        std::string error;
    };
    static Lookup Ask(Config config = {}) {
        Lookup lookup;
        try {
            DefaultVexaCredentialsProviderChain chain(config);
            lookup.credentials = chain.GetVexaCredentials();
        } catch (const CredentialsSourceError& failure) {
            lookup.error = failure.what();
        }
        return lookup;
    }
    static std::string Document(const std::string& keyId, const std::string& expiration = "",
                                const std::string& extra = "") {
        std::string text = "{\"AccessKeyId\": \"" + keyId + "\", \"SecretAccessKey\": \"" + kSecret +
                           "\", \"SessionToken\": \"tok\"";
        if (!expiration.empty()) text += ", \"Expiration\": \"" + expiration + "\"";
        return text + extra + "}";
    }
    static std::string InSeconds(int seconds) {
        return Vexa::Utils::DateTime::FromEpochMillis(Vexa::Utils::DateTime::Now().Millis() + seconds * 1000LL)
            .ToGmtString(Vexa::Utils::DateFormat::ISO_8601);
    }

    std::string m_home;
    std::vector<std::unique_ptr<ScopedEnvironment>> m_cleared;
};

}  // namespace CredentialsRows
