// Credentials of a profile of the shared files, and the credentials command a profile names.

#include <vexa/core/auth/VexaCredentialsSources.h>

#include <vexa/core/auth/CredentialsCache.h>
#include <vexa/core/auth/ProfileFiles.h>
#include <vexa/core/auth/SecretFiles.h>
#include <vexa/core/client/CallControl.h>
#include <vexa/core/utils/ControlCharacters.h>
#include <vexa/core/utils/StringUtils.h>

#include <dirent.h>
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
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace Vexa {
namespace Auth {

namespace ProfileProviderDetail {

using SecretFilesDetail::FileDescriptor;

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// Why the command could not be started. A resource that ran out for the moment (descriptors for its
// pipe, memory or a process to start it) is the lookup's own failure, not the command's: the cache
// starts no pause for it (LookupShortOfResource). A program that cannot be found or run is the
// command's.
[[noreturn]] void NotStarted(const std::string& named, const char* step, int error) {
    if (error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN) {
        throw LookupShortOfResource(named + " could not be started for want of a resource (" + step +
                                    "): " + ErrnoText(error) + "; the next call runs it again");
    }
    throw CredentialsSourceError(named + " could not be started: " + ErrnoText(error));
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

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

// A started command: the leader of a session and a process group of its own (its pid is the group's
// id), with no controlling terminal, held by a pidfd opened right after the spawn. On every way out
// what is left of the group is killed and the leader reaped (End).
//
// A pid or a group id is signalled only while it cannot name another process: the group is
// signalled only while the leader is a child of ours not yet reaped (waitid with WNOWAIT says so;
// its pid, and so the group's id, are then held), the leader through its pidfd. In a host that
// ignores SIGCHLD the kernel reaps the leader itself when it exits, so that: its exit status is
// unknown (taken as 0); a group whose leader is gone is no longer signalled, and what the leader
// left in it lives on; a leader that exits between the spawn and pidfd_open is not held at all
// (the pidfd is dropped when it names no child of ours); and a group whose every member exits
// between the check and the kill could have its id taken by a new group meanwhile.
class CommandGroup {
public:
    CommandGroup() = default;
    CommandGroup(const CommandGroup&) = delete;
    CommandGroup& operator=(const CommandGroup&) = delete;
    ~CommandGroup() { End(); }

    // posix_spawn's answer (0: started).
    int Start(const char* program, const posix_spawn_file_actions_t* actions, char* const* argv) {
        posix_spawnattr_t attributes;
        if (posix_spawnattr_init(&attributes) != 0) return ENOMEM;
#ifdef POSIX_SPAWN_SETSID
        // A session of its own, and so a group of its own, without a terminal: a program that
        // would prompt on the terminal (/dev/tty) fails at once rather than being stopped there.
        int spawned = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
#else
        int spawned = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        if (spawned == 0) spawned = posix_spawnattr_setpgroup(&attributes, 0);
#endif
        if (spawned == 0) spawned = ::posix_spawn(&m_pid, program, actions, &attributes, argv, environ);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0) {
            m_pid = -1;
            return spawned;
        }
#ifdef SYS_pidfd_open
        m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
        if (m_pidfd < 0 && errno == ESRCH) m_gone = true;  // reaped by the kernel already
#endif
        if (m_pidfd >= 0 && !Unreaped()) {
            // Reaped by the kernel before pidfd_open: the pid may name another process now.
            ::close(m_pidfd);
            m_pidfd = -1;
        }
        return 0;
    }

    // A descriptor that polls readable when the leader has ended (-1: none; LeaderEnded() is asked).
    int Handle() const { return m_pidfd; }

    // Whether the leader has ended (or is no child of ours to wait for).
    bool LeaderEnded() {
        siginfo_t info{};
        return m_gone || WaitLeader(WEXITED | WNOHANG | WNOWAIT, info) != 0 || info.si_pid != 0;
    }

    // How the leader ended: both 0 when it exited 0, or when that is unknown (reaped by the kernel).
    struct Ending {
        int exitStatus = 0;
        int signal = 0;
    };

    // Kills what is left of the group and reaps the leader (once).
    Ending End() {
        if (m_pid <= 0) return m_ending;
        if (Unreaped()) ::kill(-m_pid, SIGKILL);
        if (!m_gone) {
#ifdef SYS_pidfd_send_signal
            if (m_pidfd >= 0) ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0);
#endif
            siginfo_t info{};
            if (WaitLeader(WEXITED, info) == 0) {
                (info.si_code == CLD_EXITED ? m_ending.exitStatus : m_ending.signal) = info.si_status;
            }
        }
        m_pid = -1;
        if (m_pidfd >= 0) ::close(m_pidfd);
        m_pidfd = -1;
        return m_ending;
    }

private:
    // waitid on the leader (by its pidfd, or by its pid where the kernel has none): 0, or an errno
    // (ECHILD: reaped already).
    int WaitLeader(int options, siginfo_t& info) {
        for (;;) {
            const int waited =
                m_pidfd >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(m_pidfd), &info, options)
                             : ::waitid(P_PID, static_cast<id_t>(m_pid), &info, options);
            if (waited == 0) return 0;
            if (errno == EINTR) continue;
            if (errno == EINVAL && m_pidfd >= 0) {  // a kernel that waits by pid only
                ::close(m_pidfd);
                m_pidfd = -1;
                continue;
            }
            if (errno == ECHILD) m_gone = true;
            return errno;
        }
    }
    // Whether the leader is a child of ours not yet reaped (running, or ended and waiting for us).
    bool Unreaped() {
        siginfo_t info{};
        return !m_gone && WaitLeader(WEXITED | WNOHANG | WNOWAIT, info) == 0;
    }

    pid_t m_pid = -1;
    int m_pidfd = -1;
    bool m_gone = false;  // reaped, by the kernel or by End()
    Ending m_ending;
};

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t actions;
};

// glibc has a closefrom action from 2.34 on.
#if defined(__GLIBC__) && defined(__GLIBC_PREREQ)
#if __GLIBC_PREREQ(2, 34)
#define VEXA_SPAWN_CLOSEFROM 1
#endif
#endif

// Adds to `actions` the closing of every descriptor but the standard three, close-on-exec or not:
// the command gets none of the process's (the SDK's pooled connections, curl's, the host's). Where
// the C library has no closefrom action, each descriptor open now is closed, one by one; one that
// another thread opens meanwhile without close-on-exec still reaches the command. False when an
// action could not be added (out of memory).
bool CloseTheRest(posix_spawn_file_actions_t& actions) {
#ifdef VEXA_SPAWN_CLOSEFROM
    return posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
#else
    // The descriptors open now, the listing's own left out.
    std::vector<int> open;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(folder);
        while (const dirent* entry = ::readdir(folder)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (*end == '\0' && end != entry->d_name && fd > STDERR_FILENO && fd != own) {
                open.push_back(static_cast<int>(fd));
            }
        }
        ::closedir(folder);
    } else {
        const long highest = std::min<long>(::sysconf(_SC_OPEN_MAX), 65536);
        for (long fd = STDERR_FILENO + 1; fd < highest; ++fd) {
            if (::fcntl(static_cast<int>(fd), F_GETFD) >= 0) open.push_back(static_cast<int>(fd));
        }
    }
    for (const int fd : open) {
        if (posix_spawn_file_actions_addclose(&actions, fd) != 0) return false;
    }
    return true;
#endif
}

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

// The program a command names: a name holding '/' as it is, else the first regular file of that
// name in the folders of PATH (/bin:/usr/bin when PATH is unset) that the process may run. An empty
// entry of PATH is skipped: to a shell it means the current folder, which is no place to find a
// program that is handed secrets to write. Empty when there is none, with `error` saying why and
// `searched` where it was looked for.
std::string FindProgram(const std::string& name, int& error, std::string& searched) {
    if (name.find('/') != std::string::npos) return name;
    const char* variable = std::getenv("PATH");
    const std::string_view path = variable != nullptr ? variable : "/bin:/usr/bin";
    searched = variable != nullptr ? "PATH " + Utils::StringUtils::EscapeControlCharacters(std::string(path))
                                   : "/bin:/usr/bin, PATH being unset";
    error = ENOENT;
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = path.find(':', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view folder = path.substr(at, end - at);
        at = end + 1;
        if (folder.empty()) continue;
        std::string candidate(folder);
        candidate += '/';
        candidate += name;
        struct stat status {};
        if (::stat(candidate.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (::access(candidate.c_str(), X_OK) != 0) {
            error = EACCES;  // as a shell: kept unless a later folder has one it may run
            continue;
        }
        return candidate;
    }
    return {};
}

// What is added to the error of a command that failed while the process has a controlling
// terminal, which the command never has: a program that prompts there fails.
std::string NoTerminalNote() {
    const FileDescriptor terminal(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (terminal.Get() < 0) return {};
    return "; it runs without a terminal, so a prompt of its own (on /dev/tty) fails";
}

// `origin` names the line of the file the command comes from.
VexaCredentials RunCredentialsCommand(const std::string& line, const std::string& origin, const std::string& profile,
                                      std::int64_t timeoutMs) {
    const std::string where = "The credentials command of profile \"" + profile + "\"";
    const std::vector<std::string> arguments = SplitCommandLine(line, origin);
    const std::string named = where + " (" + Utils::StringUtils::EscapeControlCharacters(arguments.front()) + ")";
    int notFound = 0;
    std::string searched;
    const std::string program = FindProgram(arguments.front(), notFound, searched);
    if (program.empty()) {
        throw CredentialsSourceError(named + " could not be started: " + ErrnoText(notFound) + " (looked for in " +
                                     searched + ")");
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) NotStarted(named, "making its output pipe", errno);
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    // Ours only: read without waiting once the command has ended (the command's end stays blocking).
    if (::fcntl(readEnd.Get(), F_SETFL, O_NONBLOCK) != 0) NotStarted(named, "making its output pipe", errno);
    SpawnActions spawnActions;
    // Each action allocates: without it the command would write elsewhere, or hold descriptors of
    // the process's, so running out ends the lookup.
    if (posix_spawn_file_actions_adddup2(&spawnActions.actions, writeEnd.Get(), STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_addopen(&spawnActions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
        !CloseTheRest(spawnActions.actions)) {
        throw std::bad_alloc();
    }
    // retrieveTimeoutMs counts from here, before the command is started; the call's own bounds
    // (CallScope: its cancellation and its deadline) wake the wait.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    const Client::CallControl* control = Client::CallScopeAccess::CurrentControl();
    const Clock::time_point until = started + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    const CancelEvent cancelled(control);
    CommandGroup command;
    const int spawned = command.Start(program.c_str(), &spawnActions.actions, argv.data());
    if (spawned != 0) NotStarted(named, "starting the program", spawned);
    writeEnd.Close();

    // Past the bound the command's group is killed and its leader reaped (CommandGroup): at the
    // call's cancellation or deadline the lookup ends with the call's own error, at
    // retrieveTimeoutMs with the source's.
    const auto bounded = [&] {
        const Clock::time_point now = Clock::now();
        return (control != nullptr && control->IsOver(now)) || now >= until;
    };
    const auto ended = [&]() -> CredentialsSourceError {
        if (control != nullptr && control->IsOver(Clock::now())) {
            Client::CallScopeAccess::NoteCut(Client::CallStage::COMMAND_CUT);
            throw LookupEnded();
        }
        return CredentialsSourceError(named + " did not finish within " + std::to_string(timeoutMs) +
                                      " ms (retrieveTimeoutMs) and was killed");
    };

    const std::size_t outputLimit = CredentialsSourceLimits::MaxDocumentBytes();
    SecretText output;
    output.text.reserve(outputLimit + 1);
    // Reads what the output holds now: false once it is closed.
    const auto readOutput = [&] {
        for (;;) {
            const std::size_t before = output.text.size();
            output.text.resize(outputLimit + 1);
            const ssize_t got = ::read(readEnd.Get(), &output.text[before], outputLimit + 1 - before);
            output.text.resize(before + (got > 0 ? static_cast<std::size_t>(got) : 0));
            if (output.text.size() > outputLimit) {
                throw CredentialsSourceError(named + " wrote more than the limit of " + std::to_string(outputLimit) +
                                             " bytes and was killed");
            }
            if (got > 0) continue;
            if (got == 0) return false;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            throw CredentialsSourceError(named + " could not be read: " + ErrnoText(errno));
        }
    };
    // The command ends when its leader ends: what it wrote by then is its answer, and what it left
    // behind (a child still holding the output, say) is not waited for. A leader that closes its
    // output and runs on is waited for. Where the kernel gives no pidfd the leader is looked at
    // every 2 ms.
    for (bool open = true;;) {
        if (bounded()) throw ended();
        const int leader = command.Handle();
        pollfd waits[3] = {{open ? readEnd.Get() : -1, POLLIN, 0}, {leader, POLLIN, 0}, {cancelled.Get(), POLLIN, 0}};
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(Client::CallControl::WaitBound(control, until) - Clock::now())
                .count();
        int timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60000));
        if (leader < 0) timeout = std::min(timeout, 2);
        const int ready = ::poll(waits, 3, timeout);
        if (ready < 0 && errno != EINTR) throw CredentialsSourceError(named + " could not be read: " + ErrnoText(errno));
        if (ready < 0) continue;
        if (waits[1].revents != 0 || (leader < 0 && command.LeaderEnded())) {
            if (open) readOutput();
            break;
        }
        if (waits[0].revents != 0) open = readOutput();
    }
    const CommandGroup::Ending ending = command.End();
    if (ending.signal != 0) {
        throw CredentialsSourceError(named + " was ended by signal " + std::to_string(ending.signal) +
                                     NoTerminalNote());
    }
    if (ending.exitStatus != 0) {
        throw CredentialsSourceError(named + " exited with status " + std::to_string(ending.exitStatus) +
                                     NoTerminalNote());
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
    // Outside the cache: nothing is held, and the files read are watched by no one.
    CredentialsFetch alone;
    return FetchWithin(alone);
}

VexaCredentials ProfileVexaCredentialsProvider::FetchWithin(CredentialsFetch& fetching) {
    using namespace ProfileFilesDetail;
    const SharedFiles files = ReadSharedFilesSettled(m_profile, &fetching.Files());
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
        return CredentialsSourceError(ProfileLine(path, m_profile, line) + ": " + reason);
    };
    if (accessKeyId != nullptr || secretKey != nullptr || sessionToken != nullptr) {
        if (accessKeyId == nullptr || secretKey == nullptr) {
            const ProfileSection::Entry* present = accessKeyId ? accessKeyId : secretKey ? secretKey : sessionToken;
            throw fault(present->line, std::string("the profile holds \"") + present->key + "\" but no \"" +
                                           (accessKeyId ? kSecretAccessKeyKey : kAccessKeyIdKey) + "\"" +
                                           UnknownKeysNote(section, fromCredentials ? ProfileFileKind::CREDENTIALS
                                                                                    : ProfileFileKind::CONFIG));
        }
        if (accessKeyId->value.empty()) throw fault(accessKeyId->line, std::string("\"") + kAccessKeyIdKey + "\" is empty");
        if (secretKey->value.empty()) throw fault(secretKey->line, std::string("\"") + kSecretAccessKeyKey + "\" is empty");
        if (!CredentialsCacheDetail::PlainAccessKeyId(accessKeyId->value)) {
            throw fault(accessKeyId->line, std::string("\"") + kAccessKeyIdKey +
                                               "\" holds characters other than letters, digits, '-', '_' and '.'");
        }
        // A line holds no byte below 0x20 but a tab; the token goes into a header as it is.
        if (sessionToken != nullptr && Utils::StringUtils::HoldsControlCharacter(sessionToken->value)) {
            throw fault(sessionToken->line,
                        std::string("\"") + kSessionTokenKey + "\" holds CR, LF or another control character");
        }
        // By reference: a copy of the token made on the way would be freed unwiped.
        const std::string none;
        return VexaCredentials(accessKeyId->value, secretKey->value, sessionToken ? sessionToken->value : none,
                               VexaCredentials::NeverExpires(), accountId ? accountId->value : none);
    }
    const bool commandInCredentials = files.credentials.Find(kCommandKey) != nullptr;
    const ProfileSection::Entry* command =
        commandInCredentials ? files.credentials.Find(kCommandKey) : files.config.Find(kCommandKey);
    if (command == nullptr) {
        if (!m_chosen) return VexaCredentials();
        throw CredentialsSourceError(NoCredentialsText(files, m_profile));
    }
    // An edit that leaves the profile's own lines as they were keeps what its command answered.
    SecretText lines;
    CommandProfileLines(files, m_profile, lines.text);
    if (fetching.KeepIfFrom(lines.text)) return VexaCredentials();
    VexaCredentials answered = RunCredentialsCommand(
        command->value,
        ProfileLine(commandInCredentials ? files.credentialsPath : files.configPath, m_profile, command->line), m_profile,
        m_retrieveTimeoutMs);
    if (answered.GetAccountId().empty() && accountId != nullptr) answered.SetAccountId(accountId->value);
    fetching.SetLines(lines.text);
    return answered;
}

}  // namespace Auth
}  // namespace Vexa
