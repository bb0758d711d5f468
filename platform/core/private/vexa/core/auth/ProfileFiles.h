#pragma once

// The shared credentials and config files as the profile source reads them; not part of the
// installed headers.

#include <vexa/core/auth/SecretFiles.h>
#include <vexa/core/auth/VexaCredentialsSources.h>

#include <cstdint>
#include <string>

namespace Vexa {
namespace Auth {
namespace ProfileFilesDetail {

constexpr char kAccessKeyIdKey[] = "vexa_access_key_id";
constexpr char kSecretAccessKeyKey[] = "vexa_secret_access_key";
constexpr char kSessionTokenKey[] = "vexa_session_token";
constexpr char kAccountIdKey[] = "vexa_account_id";
constexpr char kCommandKey[] = "credential_command";
constexpr char kRegionKey[] = "region";

// The selected profile's sections of both files. A file that does not exist (or has no path: HOME
// unset) gives a section not found.
struct SharedFiles {
    std::string credentialsPath;
    std::string configPath;
    ProfileSection credentials;
    ProfileSection config;
};

// Reads the profile `profile` from both files: each file's stamp is noted in `watch` (when given),
// a key the SDK does not read and a config-file section it skips are logged once as warnings
// (naming file and line), and a credentials file others can read once too. Throws
// CredentialsSourceError for a file that cannot be read or is malformed, except a config file that
// cannot be read while the credentials file's profile holds the whole pair (the config file adds
// nothing to it then): that one is logged once and left out.
SharedFiles ReadSharedFiles(const std::string& profile, SecretFilesDetail::FileWatch* watch);

// ReadSharedFiles, once neither file has been written for the settle time (FileSettleMs): a file
// being rewritten (caught between its section's header and its keys, or between its pair and its
// session token) is waited out, whatever the read would find and whatever is held, so that the read
// whose answer stands comes after the last write's settle time has run out. A file's stamp is
// taken as trailing its write by up to two ticks of the clock the file system stamps with, an empty
// file as written no earlier than the lookup's first look (a file truncated to be written anew
// shows its new size a moment before its new stamp), and a file that does not exist as written
// when its folder last changed (one removed to be written anew). A read during which a file
// changed is made again. The wait ends, and the files are read as
// they are, after twice the settle time however often they are written; it is within the call's
// bounds: its cancellation or deadline ends the lookup.
SharedFiles ReadSharedFilesSettled(const std::string& profile, SecretFilesDetail::FileWatch* watch);

// The lines a credentials command's answer stands for, written into `into` (wiped first): the
// profile's name and its lines in both files, with the files' paths (line numbers left out, so an
// edit elsewhere in a file changes nothing).
void CommandProfileLines(const SharedFiles& files, const std::string& profile, std::string& into);

// The error of a chosen profile found in a file that holds neither a pair nor a command.
std::string NoCredentialsText(const SharedFiles& files, const std::string& profile);

// "The file <path>, profile "<profile>", line <line>", the start of a message about a line of the
// selected profile.
std::string ProfileLine(const std::string& path, const std::string& profile, std::size_t line);

// "; it holds "<key>" (line N), ..., which the SDK does not read", for the keys of `section` the
// SDK does not read in a file of `kind`; "" when there are none.
std::string UnknownKeysNote(const ProfileSection& section, ProfileFileKind kind);

// The whole number the environment variable `variable` holds, from `lowest` to `highest`; `fallback`
// when it is unset, and when it holds anything else (logged once as a warning naming the variable
// and its value).
std::int64_t SettingFromEnvironment(const char* variable, std::int64_t fallback, std::int64_t lowest,
                                    std::int64_t highest);

}  // namespace ProfileFilesDetail
}  // namespace Auth
}  // namespace Vexa
