#pragma once
// The default credentials chain as a host meets it, against the public headers only (in-tree in
// tests/hardening/HostPartsTest.cpp, and against the installed package in
// cmake/host-check/host_parts.cpp): a profile of the shared files, the config file's region, a
// credentials command, the local credentials endpoint and a broken file; files that are FIFOs, a
// file caught mid-rewrite and an endpoint's document the headers cannot carry. Each row uses a HOME
// of its own and puts the variables back as they were.

#include <HostPartsTable.h>
#include <LocalHttpServer.h>
#include <ScopedEnvironment.h>

#include <vexa/core/auth/VexaCredentialsProviderChain.h>
#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/client/ClientConfiguration.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace VexaTest {
namespace HostParts {

// The caching base is the SDK's own sources' and no extension point: a host cannot make its key, and
// the sources themselves are final (a host's own provider derives from VexaCredentialsProvider).
static_assert(!std::is_default_constructible<Vexa::Auth::CachingVexaCredentialsProvider::SourceKey>::value,
              "a host cannot derive from the caching base");
static_assert(std::is_final<Vexa::Auth::ProfileVexaCredentialsProvider>::value &&
                  std::is_final<Vexa::Auth::EndpointVexaCredentialsProvider>::value,
              "the chain's sources are final");

// A HOME of the row's own with every variable of the chain cleared; gone with the object.
class ChainHome {
public:
    ChainHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexa-host-home-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) home = pattern;
        std::filesystem::create_directories(home + "/.vexa");
        for (const char* name : {"VEXA_ACCESS_KEY_ID", "VEXA_SECRET_ACCESS_KEY", "VEXA_SESSION_TOKEN", "VEXA_PROFILE",
                                 "VEXA_REGION", "VEXA_SHARED_CREDENTIALS_FILE", "VEXA_CONFIG_FILE",
                                 "VEXA_CREDENTIALS_ENDPOINT", "VEXA_CREDENTIALS_ENDPOINT_TOKEN",
                                 "VEXA_CREDENTIALS_ENDPOINT_TOKEN_FILE", "VEXA_CREDENTIALS_ENDPOINT_DISABLED",
                                 "VEXA_CREDENTIALS_FAILED_REFRESH_PAUSE_MS", "VEXA_CREDENTIALS_HELD_KEYS_GRACE_MS",
                                 "VEXA_CREDENTIALS_FILE_SETTLE_MS"}) {
            Set(name, nullptr);
        }
        Set("HOME", home.c_str());
    }
    ~ChainHome() {
        while (!m_variables.empty()) m_variables.pop_back();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    void Set(const char* name, const char* value) { m_variables.push_back(std::make_unique<ScopedEnvironment>(name, value)); }
    std::string Write(const std::string& name, const std::string& text, mode_t mode = 0600) const {
        const std::string path = home + "/" + name;
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
        return path;
    }
    // The key id the default chain answers, or "error: <message>".
    static std::string KeyId(const Vexa::Client::ClientConfiguration& config) {
        try {
            Vexa::Auth::DefaultVexaCredentialsProviderChain chain(config.ResolveCredentialProviderConfig());
            return chain.GetVexaCredentials().GetVexaAccessKeyId();
        } catch (const Vexa::Auth::CredentialsSourceError& failure) {
            return std::string("error: ") + failure.what();
        }
    }

    std::string home;

private:
    std::vector<std::unique_ptr<ScopedEnvironment>> m_variables;
};

inline std::string ExpectText(const std::string& seen, const std::string& wanted) {
    return seen == wanted ? "" : "answered \"" + seen + "\", not \"" + wanted + "\"";
}

inline Section CredentialsChainRows() {
    Section section{"the default credentials chain", {}};
    section.rows.push_back({"a profile of the credentials file chosen by VEXA_PROFILE, its region from the config file", [] {
        ChainHome home;
        home.Write(".vexa/credentials", "[default]\nvexa_access_key_id = AKIDDEFAULT\nvexa_secret_access_key = a\n"
                                        "[ci]\nvexa_access_key_id = AKIDCI\nvexa_secret_access_key = b\n");
        home.Write(".vexa/config", "[profile ci]\nregion = east-3\n");
        home.Set("VEXA_PROFILE", "ci");
        const Vexa::Client::GenericClientConfiguration config;
        return AllOf({ExpectText(ChainHome::KeyId(config), "AKIDCI"), ExpectText(config.region, "east-3")});
    }});
    section.rows.push_back({"a profile named by the configuration runs its credentials command", [] {
        ChainHome home;
        const std::string script = home.Write(
            "issue.sh", "#!/bin/sh\necho '{\"AccessKeyId\": \"AKIDCMD\", \"SecretAccessKey\": \"c\"}'\n", 0700);
        home.Write(".vexa/config", "[profile dev]\ncredential_command = " + script + "\n");
        return ExpectText(ChainHome::KeyId(Vexa::Client::GenericClientConfiguration("dev", true)), "AKIDCMD");
    }});
    section.rows.push_back({"the credentials endpoint, with its token", [] {
        ChainHome home;
        LocalHttpServer server;
        server.Enqueue(Response::Json(200, "{\"AccessKeyId\": \"AKIDEP\", \"SecretAccessKey\": \"d\"}"));
        home.Set("VEXA_CREDENTIALS_ENDPOINT", (server.BaseUrl() + "/creds").c_str());
        home.Set("VEXA_CREDENTIALS_ENDPOINT_TOKEN", "host-token");
        const std::string keyId = ChainHome::KeyId(Vexa::Client::GenericClientConfiguration());
        return AllOf({ExpectText(keyId, "AKIDEP"),
                      Expect(server.RequestCount() == 1 && server.LastRequest().Header("authorization") == "host-token",
                             "the endpoint was not asked once with the token")});
    }});
    section.rows.push_back({"a broken file ends the lookup with an error naming file, profile and line", [] {
        ChainHome home;
        const std::string path = home.Write(".vexa/credentials", "[default]\nvexa_secret_access_key = hidden\n");
        return ExpectText(ChainHome::KeyId(Vexa::Client::GenericClientConfiguration(nullptr, true)),
                          "error: The file " + path +
                              ", profile \"default\", line 2: the profile holds \"vexa_secret_access_key\" but no "
                              "\"vexa_access_key_id\"");
    }});
    section.rows.push_back(InChildWithAlarm(
        "files that are FIFOs with no writer: the configuration and the chain are made, and the lookup ends naming the "
        "file",
        [] {
            ChainHome home;
            const std::string credentials = home.home + "/.vexa/credentials";
            if (::mkfifo(credentials.c_str(), 0600) != 0 || ::mkfifo((home.home + "/.vexa/config").c_str(), 0600) != 0) {
                return std::string("no FIFO could be made");
            }
            const Vexa::Client::GenericClientConfiguration config;  // reads the config file's region
            return AllOf({ExpectText(config.region, "north-1"),
                          ExpectText(ChainHome::KeyId(config),
                                     "error: The credentials file " + credentials + " is not a regular file")});
        },
        60));
    section.rows.push_back({"a credentials file caught mid-rewrite is read once whole, never as it was caught", [] {
        ChainHome home;
        const auto pair = [](const char* keyId) {
            return std::string("[default]\nvexa_access_key_id = ") + keyId + "\nvexa_secret_access_key = e\n";
        };
        home.Write(".vexa/credentials", pair("AKIDBEFORE"));
        Vexa::Auth::DefaultVexaCredentialsProviderChain chain(
            Vexa::Client::GenericClientConfiguration(nullptr, true).ResolveCredentialProviderConfig());
        std::vector<std::string> failures{ExpectText(chain.GetVexaCredentials().GetVexaAccessKeyId(), "AKIDBEFORE")};
        // Torn (empty, or its section alone), then whole 50 ms later: well within the settle time
        // (3 s here, so that a loaded machine cannot outlast it) that a read of a file written
        // waits for.
        home.Set("VEXA_CREDENTIALS_FILE_SETTLE_MS", "3000");
        for (const char* torn : {"", "[default]\n"}) {
            home.Write(".vexa/credentials", torn);
            std::thread whole([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                home.Write(".vexa/credentials", pair("AKIDAFTERWARDS"));
            });
            failures.push_back(ExpectText(chain.GetVexaCredentials().GetVexaAccessKeyId(), "AKIDAFTERWARDS"));
            whole.join();
        }
        return AllOf(failures);
    }});
    section.rows.push_back({"an endpoint's document with a line break in its session token ends the lookup naming the "
                            "endpoint and the member", [] {
        ChainHome home;
        LocalHttpServer server;
        server.Enqueue(Response::Json(200, "{\"AccessKeyId\": \"AKIDEP\", \"SecretAccessKey\": \"d\", \"SessionToken\": "
                                           "\"tok\\r\\nX-Injected: 1\"}"));
        const std::string url = server.BaseUrl() + "/creds";
        home.Set("VEXA_CREDENTIALS_ENDPOINT", url.c_str());
        return ExpectText(ChainHome::KeyId(Vexa::Client::GenericClientConfiguration()),
                          "error: The credentials endpoint " + url +
                              " answered a credentials document that holds a \"SessionToken\" with CR, LF or another "
                              "control character");
    }});
    return section;
}

}  // namespace HostParts
}  // namespace VexaTest
