// Credentials of a profile of the shared files, and the credentials command a profile names.

#include <vexa/core/auth/VexaCredentialsSources.h>

#include <vexa/core/auth/CredentialsCache.h>
#include <vexa/core/client/CallControl.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/memory/Memory.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <vector>

extern char** environ;

namespace Vexa {
namespace Auth {

namespace ProfileProviderDetail {

constexpr char kProfileLogTag[] = "ProfileVexaCredentialsProvider";
constexpr char kAccessKeyIdKey[] = "vexa_access_key_id";
constexpr char kSecretAccessKeyKey[] = "vexa_secret_access_key";
constexpr char kSessionTokenKey[] = "vexa_session_token";
constexpr char kAccountIdKey[] = "vexa_account_id";
constexpr char kCommandKey[] = "credential_command";
constexpr char kRegionKey[] = "region";

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// The path a variable names, else $HOME/.vexa/<name>, else "" (no file).
std::string SharedFilePath(const char* variable, const char* name) {
    const char* path = std::getenv(variable);
    if (path != nullptr && path[0] != '\0') return path;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return {};
    return std::string(home) + "/.vexa/" + name;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// The whole of a shared file into `into`; false when it does not exist.
bool ReadSharedFile(const std::string& path, const char* what, bool warnWhenShared, SecretText& into) {
    if (path.empty()) return false;
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return false;
        throw CredentialsSourceError(std::string("The ") + what + " " + path + " cannot be read: " + ErrnoText(error));
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw CredentialsSourceError(std::string("The ") + what + " " + path + " is not a regular file");
    }
    if (static_cast<std::uint64_t>(status.st_size) > CredentialsSourceLimits::MAX_FILE_BYTES) {
        throw CredentialsSourceError(std::string("The ") + what + " " + path + " is larger than the limit of " +
                                     std::to_string(CredentialsSourceLimits::MAX_FILE_BYTES) + " bytes");
    }
    if (warnWhenShared && (status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        // Once per file and process.
        static std::mutex warnedMutex;
        static std::set<std::string> warned;
        bool first = false;
        {
            const std::lock_guard<std::mutex> lock(warnedMutex);
            first = warned.insert(path).second;
        }
        if (first) {
            Utils::Logging::LogText(Utils::Logging::LogLevel::Warn, kProfileLogTag,
                                    std::string("The ") + what + " " + path +
                                        " can be read by other users; make it private (chmod 600)");
        }
    }
    into.text.reserve(static_cast<std::size_t>(status.st_size) + 1);
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            Security::SecureMemClear(reinterpret_cast<unsigned char*>(chunk), sizeof chunk);
            throw CredentialsSourceError(std::string("The ") + what + " " + path + " cannot be read: " + ErrnoText(error));
        }
        if (got == 0) break;
        if (into.text.size() + static_cast<std::size_t>(got) > CredentialsSourceLimits::MAX_FILE_BYTES) {
            Security::SecureMemClear(reinterpret_cast<unsigned char*>(chunk), sizeof chunk);
            throw CredentialsSourceError(std::string("The ") + what + " " + path + " is larger than the limit of " +
                                         std::to_string(CredentialsSourceLimits::MAX_FILE_BYTES) + " bytes");
        }
        // Grows only past what fstat said, and then the old storage holds secrets: wipe it.
        if (into.text.size() + static_cast<std::size_t>(got) > into.text.capacity()) {
            SecretText larger;
            larger.text.reserve(2 * (into.text.size() + static_cast<std::size_t>(got)));
            larger.text = into.text;
            into.text.swap(larger.text);
        }
        into.text.append(chunk, static_cast<std::size_t>(got));
    }
    Security::SecureMemClear(reinterpret_cast<unsigned char*>(chunk), sizeof chunk);
    return true;
}

struct SharedFiles {
    std::string credentialsPath;
    std::string configPath;
    ProfileSection credentials;
    ProfileSection config;
};

SharedFiles ReadProfile(const std::string& profile) {
    SharedFiles files;
    files.credentialsPath = SharedFilePath("VEXA_SHARED_CREDENTIALS_FILE", "credentials");
    files.configPath = SharedFilePath("VEXA_CONFIG_FILE", "config");
    {
        SecretText text;
        if (ReadSharedFile(files.credentialsPath, "credentials file", true, text)) {
            files.credentials = ReadProfileSection(text.text.data(), text.text.size(), ProfileFileKind::CREDENTIALS,
                                                   profile, files.credentialsPath);
        }
    }
    SecretText text;
    if (ReadSharedFile(files.configPath, "config file", false, text)) {
        files.config =
            ReadProfileSection(text.text.data(), text.text.size(), ProfileFileKind::CONFIG, profile, files.configPath);
    }
    return files;
}

// A command line cut into its arguments: blanks separate them; '...' keeps its text as it is;
// "..." too, except that \" and \\ stand for " and \; elsewhere a backslash keeps the next character.
std::vector<std::string> SplitCommandLine(const std::string& line, const std::string& where) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == '\'' || c == '"') {
            const std::size_t close = line.find(c, i + 1);
            std::size_t j = i + 1;
            for (; j < line.size() && line[j] != c; ++j) {
                if (c == '"' && line[j] == '\\' && j + 1 < line.size() && (line[j + 1] == '"' || line[j + 1] == '\\')) ++j;
                current += line[j];
            }
            if (close == std::string::npos || j >= line.size()) {
                throw CredentialsSourceError(where + ": the quote opened at column " + std::to_string(i + 1) +
                                             " of its credential_command is never closed");
            }
            i = j;
            continue;
        }
        if (c == '\\' && i + 1 < line.size()) ++i;
        current += line[i];
    }
    if (inArgument) arguments.push_back(current);
    if (arguments.empty()) throw CredentialsSourceError(where + ": its credential_command is empty");
    return arguments;
}

// A started command: killed and reaped on every way out unless it was reaped already.
class ChildProcess {
public:
    ~ChildProcess() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid_t pid = -1;
};

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t actions;
};

// An eventfd the call's cancellation writes, so that the command's wait (a poll) wakes at it.
class __attribute__((visibility("hidden"))) CancelEvent {
public:
    explicit CancelEvent(const Client::CallControl* control)
        : m_fd(control != nullptr && control->IsCancellable() ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1),
          m_woken(m_fd.Get() >= 0 ? control : nullptr, &CancelEvent::Wake, this) {}
    int Get() const { return m_fd.Get(); }

private:
    static void Wake(const void* self) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(static_cast<const CancelEvent*>(self)->Get(), &one, sizeof one);
    }

    FileDescriptor m_fd;
    const Client::CallWake m_woken;
};

// A process to poll for its end (Linux's pidfd), or -1 where the kernel has none.
int ProcessHandle(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

VexaCredentials RunCredentialsCommand(const std::string& line, const std::string& profile, std::int64_t timeoutMs) {
    const std::string where = "The credentials command of profile \"" + profile + "\"";
    const std::vector<std::string> arguments = SplitCommandLine(line, "The profile \"" + profile + "\"");
    const std::string named = where + " (" + arguments.front() + ")";
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw CredentialsSourceError(named + " could not be started: " + ErrnoText(errno));
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    SpawnActions spawnActions;
    // Each action allocates: without it the command would write elsewhere, so running out ends the lookup.
    if (posix_spawn_file_actions_adddup2(&spawnActions.actions, writeEnd.Get(), STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_addopen(&spawnActions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0) {
        throw std::bad_alloc();
    }
    // retrieveTimeoutMs counts from here, before the command is started; the call's own deadline
    // (CallScope), when earlier, bounds the wait too, and its cancellation wakes it.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    const Client::CallControl* control = Client::CallScopeAccess::CurrentControl();
    const Clock::time_point limit = started + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    const Clock::time_point until = control != nullptr ? control->Until(limit) : limit;
    const CancelEvent cancelled(control);
    ChildProcess child;
    const int spawned = ::posix_spawnp(&child.pid, argv[0], &spawnActions.actions, nullptr, argv.data(), environ);
    if (spawned != 0) {
        child.pid = -1;
        throw CredentialsSourceError(named + " could not be started: " + ErrnoText(spawned));
    }
    writeEnd.Close();
    const FileDescriptor process(ProcessHandle(child.pid));

    // Past the bound the command is killed and reaped (ChildProcess): at the call's cancellation or
    // deadline the lookup ends with the call's own error, at retrieveTimeoutMs with the source's.
    const auto bounded = [&] {
        const Clock::time_point now = Clock::now();
        return (control != nullptr && control->IsOver(now)) || now >= until;
    };
    const auto ended = [&]() -> CredentialsSourceError {
        if (control != nullptr && control->IsOver(Clock::now())) throw LookupEnded();
        return CredentialsSourceError(named + " did not finish within " + std::to_string(timeoutMs) +
                                      " ms (retrieveTimeoutMs) and was killed");
    };
    // Waits for `fd` (or, at -1, only for the bound) until it is ready: false at the bound.
    const auto waitFor = [&](int fd, short events, int fallbackMs) {
        for (;;) {
            if (bounded()) return false;
            pollfd waits[2] = {{fd, events, 0}, {cancelled.Get(), POLLIN, 0}};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            int timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60000));
            if (fd < 0) timeout = std::min(timeout, fallbackMs);
            const int ready = ::poll(waits, 2, timeout);
            if (ready < 0 && errno != EINTR) throw CredentialsSourceError(named + " could not be read: " + ErrnoText(errno));
            if (ready > 0 && waits[0].revents != 0) return true;
            if (fd < 0 && ready == 0) return true;
        }
    };

    const std::size_t outputLimit = CredentialsSourceLimits::MaxDocumentBytes();
    SecretText output;
    output.text.reserve(outputLimit + 1);
    for (bool open = true; open;) {
        if (!waitFor(readEnd.Get(), POLLIN, 0)) throw ended();
        const std::size_t room = outputLimit + 1 - output.text.size();
        const std::size_t before = output.text.size();
        output.text.resize(before + room);
        const ssize_t got = ::read(readEnd.Get(), &output.text[before], room);
        output.text.resize(before + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw CredentialsSourceError(named + " could not be read: " + ErrnoText(errno));
        if (got == 0) open = false;
        if (output.text.size() > outputLimit) {
            throw CredentialsSourceError(named + " wrote more than the limit of " + std::to_string(outputLimit) +
                                         " bytes and was killed");
        }
    }
    // Its output closed; its end is waited for within the same bound (looked at every 2 ms where
    // the kernel gives no handle on the process).
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid) break;
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) {
            // Reaped by someone else (SIGCHLD ignored): its exit status is unknown.
            status = 0;
            break;
        }
        if (!waitFor(process.Get(), POLLIN, 2)) throw ended();
    }
    child.pid = -1;
    if (WIFSIGNALED(status)) {
        throw CredentialsSourceError(named + " was ended by signal " + std::to_string(WTERMSIG(status)));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        throw CredentialsSourceError(named + " exited with status " + std::to_string(WEXITSTATUS(status)));
    }
    return ParseCredentialsDocument(output.text.data(), output.text.size(), named);
}

}  // namespace ProfileProviderDetail

using namespace ProfileProviderDetail;

ProfileVexaCredentialsProvider::ProfileVexaCredentialsProvider(const std::string& profile,
                                                               std::int64_t retrieveTimeoutMs)
    : CachingVexaCredentialsProvider(SourceKey(), "The profile \"" + SelectedProfileName(profile) + "\""),
      m_profile(SelectedProfileName(profile)),
      m_chosen(!profile.empty() || m_profile != "default"),
      m_retrieveTimeoutMs(retrieveTimeoutMs) {}

ProfileVexaCredentialsProvider::~ProfileVexaCredentialsProvider() = default;

VexaCredentials ProfileVexaCredentialsProvider::FetchCredentials() {
    const SharedFiles files = ReadProfile(m_profile);
    if (!files.credentials.found && !files.config.found) {
        if (!m_chosen) return VexaCredentials();
        throw CredentialsSourceError("The profile \"" + m_profile + "\" is in neither the credentials file " +
                                     (files.credentialsPath.empty() ? "(none: HOME is not set)" : files.credentialsPath) +
                                     " nor the config file " +
                                     (files.configPath.empty() ? "(none)" : files.configPath));
    }
    // The pair comes whole from one file: the credentials file when it holds either key, else the config file.
    const bool fromCredentials =
        files.credentials.Find(kAccessKeyIdKey) != nullptr || files.credentials.Find(kSecretAccessKeyKey) != nullptr ||
        files.credentials.Find(kSessionTokenKey) != nullptr;
    const ProfileSection& section = fromCredentials ? files.credentials : files.config;
    const std::string& path = fromCredentials ? files.credentialsPath : files.configPath;
    const ProfileSection::Entry* accessKeyId = section.Find(kAccessKeyIdKey);
    const ProfileSection::Entry* secretKey = section.Find(kSecretAccessKeyKey);
    const ProfileSection::Entry* sessionToken = section.Find(kSessionTokenKey);
    const ProfileSection::Entry* accountId =
        files.credentials.Find(kAccountIdKey) ? files.credentials.Find(kAccountIdKey) : files.config.Find(kAccountIdKey);
    const auto fault = [&](std::size_t line, const std::string& reason) {
        return CredentialsSourceError("The file " + path + ", profile \"" + m_profile + "\", line " +
                                      std::to_string(line) + ": " + reason);
    };
    if (accessKeyId != nullptr || secretKey != nullptr || sessionToken != nullptr) {
        if (accessKeyId == nullptr || secretKey == nullptr) {
            const ProfileSection::Entry* present = accessKeyId ? accessKeyId : secretKey ? secretKey : sessionToken;
            throw fault(present->line, std::string("the profile holds \"") + present->key + "\" but no \"" +
                                           (accessKeyId ? kSecretAccessKeyKey : kAccessKeyIdKey) + "\"");
        }
        if (accessKeyId->value.empty()) throw fault(accessKeyId->line, std::string("\"") + kAccessKeyIdKey + "\" is empty");
        if (secretKey->value.empty()) throw fault(secretKey->line, std::string("\"") + kSecretAccessKeyKey + "\" is empty");
        return VexaCredentials(accessKeyId->value, secretKey->value, sessionToken ? sessionToken->value : std::string(),
                               VexaCredentials::NeverExpires(), accountId ? accountId->value : std::string());
    }
    const ProfileSection::Entry* command =
        files.credentials.Find(kCommandKey) ? files.credentials.Find(kCommandKey) : files.config.Find(kCommandKey);
    if (command == nullptr) return VexaCredentials();
    VexaCredentials answered = RunCredentialsCommand(command->value, m_profile, m_retrieveTimeoutMs);
    if (answered.GetAccountId().empty() && accountId != nullptr) answered.SetAccountId(accountId->value);
    return answered;
}

ProfileSection ReadConfigProfile(const std::string& profile, std::string* pathOut) {
    const std::string path = SharedFilePath("VEXA_CONFIG_FILE", "config");
    if (pathOut != nullptr) *pathOut = path;
    SecretText text;
    if (!ReadSharedFile(path, "config file", false, text)) return ProfileSection();
    return ReadProfileSection(text.text.data(), text.text.size(), ProfileFileKind::CONFIG, profile, path);
}

std::string RegionOfProfile(const std::string& profile) {
    try {
        const ProfileSection section = ReadConfigProfile(profile);
        const ProfileSection::Entry* region = section.Find(kRegionKey);
        return region != nullptr ? region->value : std::string();
    } catch (const CredentialsSourceError& failure) {
        Utils::Logging::LogText(Utils::Logging::LogLevel::Warn, kProfileLogTag,
                                std::string("The config file gives no region: ") + failure.what());
    } catch (const std::bad_alloc&) {
    }
    return {};
}

}  // namespace Auth
}  // namespace Vexa
