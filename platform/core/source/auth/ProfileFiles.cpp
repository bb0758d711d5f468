// The shared credentials and config files, and the credentials document a command or the endpoint
// answers.

#include <vexa/core/auth/VexaCredentialsSources.h>

#include <vexa/core/auth/CredentialsCache.h>
#include <vexa/core/auth/ProfileFiles.h>
#include <vexa/core/utils/ForkParts.h>
#include <vexa/core/auth/SecretFiles.h>

#include <vexa/core/utils/ControlCharacters.h>
#include <vexa/core/utils/DateTime.h>
#include <vexa/core/utils/StringUtils.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/memory/Memory.h>

#include <vexa/core/client/CallControl.h>
#include <vexa/core/utils/json/JsonSerializer.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <utility>

namespace Vexa {
namespace Auth {

namespace ProfileFilesDetail {

using SecretFilesDetail::WipeWhole;

constexpr char kProfileLogTag[] = "ProfileVexaCredentialsProvider";

// The keys the SDK reads: every file's, then the config file's own.
constexpr const char* kSharedKeys[] = {kAccessKeyIdKey, kSecretAccessKeyKey, kSessionTokenKey, kAccountIdKey,
                                       kCommandKey};
constexpr const char* kConfigKeys[] = {kRegionKey, "role_account_id", "role_name", "role_token_file"};

bool KnownKey(std::string_view key, ProfileFileKind kind) {
    for (const char* known : kSharedKeys) {
        if (key == known) return true;
    }
    if (kind != ProfileFileKind::CONFIG) return false;
    for (const char* known : kConfigKeys) {
        if (key == known) return true;
    }
    return false;
}

std::string KnownKeysText(ProfileFileKind kind) {
    std::string text;
    for (const char* known : kSharedKeys) text += std::string(text.empty() ? "" : ", ") + known;
    if (kind == ProfileFileKind::CONFIG) {
        for (const char* known : kConfigKeys) text += std::string(", ") + known;
    }
    return text;
}

std::string_view Trim(std::string_view text) {
    const char* const spaces = " \t";
    const std::size_t first = text.find_first_not_of(spaces);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(spaces);
    return text.substr(first, last - first + 1);
}

// Text of a file or a peer as a message quotes it: its control characters escaped.
std::string Quoted(std::string_view text) {
    return Utils::StringUtils::EscapeControlCharacters(std::string(text));
}

// Text a peer wrote as a message quotes it (Quoted), cut to its first `limit` bytes (at a
// character's start) and followed by "..." when it is longer; `length` then says how long it was
// (" (the first L of N bytes)"), else it is empty. A message stays short whatever the peer sent.
std::string Bounded(std::string_view text, std::size_t limit, std::string& length) {
    length.clear();
    if (text.size() <= limit) return Quoted(text);
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    length = " (the first " + std::to_string(cut) + " of " + std::to_string(text.size()) + " bytes)";
    return Quoted(text.substr(0, cut)) + "...";
}

std::string ProfileLabel(const std::string& profile) { return "profile \"" + Quoted(profile) + "\""; }

// "The file F[, section][, line N]".
std::string Where(const std::string& fileName, const std::string& section, std::size_t line) {
    std::string where = "The file " + fileName;
    if (!section.empty()) where += ", " + section;
    if (line != 0) where += ", line " + std::to_string(line);
    return where;
}

[[noreturn]] void FileFault(const std::string& fileName, const std::string& section, std::size_t line,
                            const std::string& reason) {
    throw CredentialsSourceError(Where(fileName, section, line) + ": " + reason);
}

// The profile a section header names in a file of `kind`, or "" for a section that names none.
std::string SectionProfile(std::string_view name, ProfileFileKind kind) {
    if (kind == ProfileFileKind::CREDENTIALS) return std::string(name);
    if (name == "default") return "default";
    constexpr std::string_view prefix = "profile";
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix &&
        (name[prefix.size()] == ' ' || name[prefix.size()] == '\t')) {
        return std::string(Trim(name.substr(prefix.size())));
    }
    return {};
}

// A line the reader passes over that the writer of the file may not have meant to: a key the SDK
// does not read (`key` set), or a config-file section that names no profile.
struct FileNotice {
    std::string section;
    std::string key;
    std::size_t line;
};

// Appends an entry; the storage it outgrows is wiped first (a short value lives inside the entry).
ProfileSection::Entry& AppendEntry(std::vector<ProfileSection::Entry>& entries) {
    if (entries.size() == entries.capacity()) {
        std::vector<ProfileSection::Entry> larger;
        larger.reserve(std::max<std::size_t>(8, 2 * entries.size()));
        for (ProfileSection::Entry& entry : entries) larger.push_back(std::move(entry));
        for (ProfileSection::Entry& entry : entries) WipeWhole(entry.value);
        entries.swap(larger);
    }
    entries.emplace_back();
    return entries.back();
}

ProfileSection ParseProfileFile(const char* data, std::size_t size, ProfileFileKind kind, const std::string& profile,
                                const std::string& fileName, std::vector<FileNotice>* notices) {
    ProfileSection section;
    if (size > CredentialsSourceLimits::MAX_FILE_BYTES) {
        FileFault(fileName, ProfileLabel(profile), 0,
                  "the file is larger than the limit of " + std::to_string(CredentialsSourceLimits::MAX_FILE_BYTES) +
                      " bytes");
    }
    std::string_view text(data, size);
    // A UTF-8 byte-order mark some editors write is no part of the first line.
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark) text.remove_prefix(byteOrderMark.size());
    std::set<std::string> sections;
    std::string current;     // the section the lines below belong to, as messages name it ("" above any)
    bool named = false;      // the current section names a profile
    bool inProfile = false;  // below the selected profile's header
    std::size_t lineNumber = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        ++lineNumber;
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() > CredentialsSourceLimits::MAX_LINE_BYTES) {
            FileFault(fileName, current, lineNumber,
                      "the line is longer than the limit of " +
                          std::to_string(CredentialsSourceLimits::MAX_LINE_BYTES) + " bytes");
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
                FileFault(fileName, current, lineNumber, "the line holds a control byte (is this a text file?)");
            }
        }
        line = Trim(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            if (line.back() != ']') FileFault(fileName, "", lineNumber, "the section header is not closed by ']'");
            const std::string_view name = Trim(line.substr(1, line.size() - 2));
            if (name.empty()) FileFault(fileName, "", lineNumber, "the section header names nothing");
            // "[default]" and "[profile default]" name one profile: either twice is an error.
            const std::string profileNamed = SectionProfile(name, kind);
            if (!sections.insert(profileNamed.empty() ? "[" + std::string(name) : profileNamed).second) {
                FileFault(fileName, "", lineNumber, "the section [" + Quoted(name) + "] is given twice");
            }
            named = !profileNamed.empty();
            current = named ? ProfileLabel(profileNamed) : "section [" + Quoted(name) + "]";
            if (!named && notices != nullptr) notices->push_back(FileNotice{current, std::string(), lineNumber});
            inProfile = named && profileNamed == profile;
            if (inProfile) {
                section.found = true;
                section.line = lineNumber;
            }
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            FileFault(fileName, current, lineNumber, "the line is neither a [section] nor a key = value line");
        }
        const std::string_view key = Trim(line.substr(0, equals));
        if (key.empty()) FileFault(fileName, current, lineNumber, "the line has no key before '='");
        if (current.empty()) FileFault(fileName, "", lineNumber, "the key \"" + Quoted(key) + "\" is above any section");
        if (named && notices != nullptr && !KnownKey(key, kind)) {
            notices->push_back(FileNotice{current, std::string(key), lineNumber});
        }
        if (!inProfile) continue;
        if (const ProfileSection::Entry* earlier = section.Find(std::string(key))) {
            FileFault(fileName, current, lineNumber,
                      "the key \"" + Quoted(key) + "\" is given twice (first on line " +
                          std::to_string(earlier->line) + ")");
        }
        ProfileSection::Entry& entry = AppendEntry(section.entries);
        entry.key.assign(key);
        entry.line = lineNumber;
        entry.value.assign(Trim(line.substr(equals + 1)));
    }
    return section;
}

// Logs `message` as a warning the first time `key` is met in this process.
void WarnOnce(const std::string& key, const std::string& message) {
    static std::mutex warnedMutex;
    static Utils::ForkHeldLock<std::mutex> heldOverFork(warnedMutex);
    static std::set<std::string> warned;
    {
        const std::lock_guard<std::mutex> lock(warnedMutex);
        if (!warned.insert(key).second) return;
    }
    Utils::Logging::LogText(Utils::Logging::LogLevel::Warn, kProfileLogTag, message);
}

void WarnOfNotices(const std::string& path, ProfileFileKind kind, const std::vector<FileNotice>& notices) {
    for (const FileNotice& notice : notices) {
        const std::string where = Where(path, notice.section, notice.line);
        if (notice.key.empty()) {
            WarnOnce(path + "\n" + notice.section,
                     where + ": the section is skipped: the config file's profiles are [profile NAME] and [default]");
        } else {
            WarnOnce(path + "\n" + notice.section + "\n" + notice.key,
                     where + ": the key \"" + Quoted(notice.key) + "\" is not one the SDK reads, and is skipped (it reads " +
                         KnownKeysText(kind) + ")");
        }
    }
}

// The path a variable names, else $HOME/.vexa/<name>, else "" (no file).
std::string SharedFilePath(const char* variable, const char* name) {
    const char* path = std::getenv(variable);
    if (path != nullptr && path[0] != '\0') return path;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return {};
    return std::string(home) + "/.vexa/" + name;
}

// Notes a file's stamp in `watch` (when given), however the read ended.
class StampNote {
public:
    StampNote(const std::string& path, SecretFilesDetail::FileWatch* watch) : m_path(path), m_watch(watch) {}
    ~StampNote() {
        if (m_watch == nullptr) return;
        try {
            m_watch->Note(m_path, stamp);
        } catch (const std::bad_alloc&) {
            // Unwatched: the file is read again after the reload interval only.
        }
    }
    StampNote(const StampNote&) = delete;
    StampNote& operator=(const StampNote&) = delete;

    SecretFilesDetail::FileStamp stamp;

private:
    const std::string& m_path;
    SecretFilesDetail::FileWatch* m_watch;
};

// The text of the shared file of `kind` at `path`, its stamp noted in `watch` (when given); false
// when there is none.
bool ReadSharedText(const std::string& path, ProfileFileKind kind, Security::SecretString& text,
                    SecretFilesDetail::FileWatch* watch) {
    if (path.empty()) return false;
    StampNote note(path, watch);
    const bool credentials = kind == ProfileFileKind::CREDENTIALS;
    if (!SecretFilesDetail::ReadSecretFile(path, credentials ? "The credentials file" : "The config file",
                                           CredentialsSourceLimits::MAX_FILE_BYTES, text, note.stamp)) {
        return false;
    }
    if (credentials && (note.stamp.mode & (S_IRGRP | S_IROTH)) != 0) {
        WarnOnce(path, "The credentials file " + path + " can be read by other users; make it private (chmod 600)");
    }
    return true;
}

ProfileSection ParseSharedText(const Security::SecretString& text, ProfileFileKind kind, const std::string& profile,
                               const std::string& path) {
    std::vector<FileNotice> notices;
    ProfileSection section = ParseProfileFile(text.data(), text.size(), kind, profile, path, &notices);
    WarnOfNotices(path, kind, notices);
    return section;
}

bool HoldsPair(const ProfileSection& section) {
    return section.Find(kAccessKeyIdKey) != nullptr && section.Find(kSecretAccessKeyKey) != nullptr;
}

std::string UnknownKeysNote(const ProfileSection& section, ProfileFileKind kind) {
    std::string note;
    for (const ProfileSection::Entry& entry : section.entries) {
        if (KnownKey(entry.key, kind)) continue;
        note += std::string(note.empty() ? "; it holds " : ", ") + "\"" + Quoted(entry.key) + "\" (line " +
                std::to_string(entry.line) + ")";
    }
    return note.empty() ? note : note + ", which the SDK does not read";
}

std::string ProfileLine(const std::string& path, const std::string& profile, std::size_t line) {
    return Where(path, ProfileLabel(profile), line);
}

SharedFiles ReadSharedFiles(const std::string& profile, SecretFilesDetail::FileWatch* watch) {
    SharedFiles files;
    files.credentialsPath = SharedFilePath("VEXA_SHARED_CREDENTIALS_FILE", "credentials");
    files.configPath = SharedFilePath("VEXA_CONFIG_FILE", "config");
    {
        Security::SecretString text;
        if (ReadSharedText(files.credentialsPath, ProfileFileKind::CREDENTIALS, text, watch)) {
            files.credentials = ParseSharedText(text, ProfileFileKind::CREDENTIALS, profile, files.credentialsPath);
        }
    }
    Security::SecretString text;
    bool read = false;
    try {
        read = ReadSharedText(files.configPath, ProfileFileKind::CONFIG, text, watch);
    } catch (const CredentialsSourceError& failure) {
        if (!HoldsPair(files.credentials)) throw;
        WarnOnce(files.configPath + "\nunread",
                 std::string(failure.what()) + "; the pair of profile \"" + profile + "\" in the credentials file " +
                     files.credentialsPath + " is used without it");
    }
    if (read) files.config = ParseSharedText(text, ProfileFileKind::CONFIG, profile, files.configPath);
    return files;
}

using SecretFilesDetail::FileStamp;

// What tells when the shared file at `path` was last written: its stamp, or for one that does not
// exist its folder's (an entry removed or added there: a file removed to be written anew).
FileStamp WrittenStampOf(const std::string& path) {
    if (path.empty()) return FileStamp();
    const FileStamp stamp = SecretFilesDetail::StampOf(path);
    if (stamp.exists) return stamp;
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return SecretFilesDetail::StampOf(".");
    return SecretFilesDetail::StampOf(slash == 0 ? std::string("/") : path.substr(0, slash));
}

// How far a file's stamp may trail the write it stands for: the file system stamps with the coarse
// real-time clock, which trails the real time by up to a tick and may be moved on a tick late.
std::int64_t StampLagNs() {
    static const std::int64_t lag = [] {
        timespec tick{};
        if (::clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) return std::int64_t{20'000'000};
        return 2 * (static_cast<std::int64_t>(tick.tv_sec) * 1'000'000'000 + tick.tv_nsec);
    }();
    return lag;
}

std::int64_t RealNowNs() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// How long from now until neither file has been written for `settleNs`, by the real-time clock
// the file system stamps with (0: both have been left that long; one stamped in the future counts
// as written then). An empty file counts as written no earlier than `firstLookNs`, when this
// lookup first looked: a file truncated to be written anew shows its new size a moment before its
// new stamp.
std::int64_t UntilStillNs(const std::pair<FileStamp, FileStamp>& stamps, std::int64_t settleNs,
                          std::int64_t firstLookNs) {
    const std::int64_t nowNs = RealNowNs();
    std::int64_t left = 0;
    for (const FileStamp* stamp : {&stamps.first, &stamps.second}) {
        if (!stamp->exists) continue;
        const bool empty = S_ISREG(stamp->mode) && stamp->size == 0;
        const std::int64_t written = empty ? std::max(stamp->modifiedNs, firstLookNs) : stamp->modifiedNs;
        left = std::max(left, written + StampLagNs() + settleNs - nowNs);
    }
    return left;
}

// Waits `wait`, within the call's bounds: its cancellation or deadline ends the lookup.
void WaitWithinTheCall(std::chrono::nanoseconds wait) {
    const Client::CallControl* control = Client::CallScopeAccess::CurrentControl();
    std::mutex mutex;
    std::condition_variable never;
    const auto until = std::chrono::steady_clock::now() + wait;
    Client::WaitWithinCallBounds(mutex, never, control, [] { return false; }, until, [control](bool) {
        if (control != nullptr && control->IsOver(std::chrono::steady_clock::now())) {
            Client::CallScopeAccess::NoteCut(Client::CallStage::LOOKUP_CUT);
            throw LookupEnded();
        }
        return 0;
    });
}

SharedFiles ReadSharedFilesSettled(const std::string& profile, SecretFilesDetail::FileWatch* watch) {
    const std::int64_t settleNs = CredentialsSettings::FileSettleMs() * 1'000'000;
    if (settleNs == 0) return ReadSharedFiles(profile, watch);
    const std::string credentialsPath = SharedFilePath("VEXA_SHARED_CREDENTIALS_FILE", "credentials");
    const std::string configPath = SharedFilePath("VEXA_CONFIG_FILE", "config");
    const auto stampsNow = [&] { return std::make_pair(WrittenStampOf(credentialsPath), WrittenStampOf(configPath)); };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::nanoseconds(2 * settleNs + StampLagNs());
    const std::int64_t firstLookNs = RealNowNs();
    for (;;) {
        const std::pair<FileStamp, FileStamp> stamps = stampsNow();
        const std::chrono::nanoseconds untilStill(UntilStillNs(stamps, settleNs, firstLookNs));
        const auto left = giveUp - std::chrono::steady_clock::now();
        const bool last = left <= std::chrono::nanoseconds::zero();
        if (untilStill > std::chrono::nanoseconds::zero() && !last) {
            WaitWithinTheCall(std::min<std::chrono::nanoseconds>(untilStill, left));
            continue;
        }
        // Left alone for the settle time (or written for too long): what this read finds stands,
        // its error too, unless a file changed during it.
        const auto unchanged = [&] {
            const std::pair<FileStamp, FileStamp> after = stampsNow();
            return after.first.Same(stamps.first) && after.second.Same(stamps.second);
        };
        try {
            SharedFiles files = ReadSharedFiles(profile, watch);
            if (last || unchanged()) return files;
        } catch (const CredentialsSourceError&) {
            if (last || unchanged()) throw;
        }
    }
}

void CommandProfileLines(const SharedFiles& files, const std::string& profile, std::string& into) {
    const ProfileSection* const sections[] = {&files.credentials, &files.config};
    const std::string* const paths[] = {&files.credentialsPath, &files.configPath};
    // Reserved whole first: a value the SDK does not read may be a secret, and no copy of it is left.
    std::size_t size = profile.size() + 1;
    for (std::size_t i = 0; i < 2; ++i) {
        size += paths[i]->size() + 3;
        for (const ProfileSection::Entry& entry : sections[i]->entries) size += entry.key.size() + entry.value.size() + 2;
    }
    SecretFilesDetail::WipeWhole(into);
    into.reserve(size);
    into.append(profile).append(1, '\n');
    for (std::size_t i = 0; i < 2; ++i) {
        into.append(*paths[i]).append(sections[i]->found ? " +\n" : " -\n");
        for (const ProfileSection::Entry& entry : sections[i]->entries) {
            into.append(entry.key).append(1, '=').append(entry.value).append(1, '\n');
        }
    }
}

std::string NoCredentialsText(const SharedFiles& files, const std::string& profile) {
    const bool inCredentials = files.credentials.found;
    const ProfileSection& section = inCredentials ? files.credentials : files.config;
    return ProfileLine(inCredentials ? files.credentialsPath : files.configPath, profile, section.line) +
           ": the profile was chosen (by the configuration or VEXA_PROFILE) but holds no credentials: neither \"" +
           kAccessKeyIdKey + "\" with \"" + kSecretAccessKeyKey + "\" nor \"" + kCommandKey + "\"" +
           UnknownKeysNote(section, inCredentials ? ProfileFileKind::CREDENTIALS : ProfileFileKind::CONFIG);
}

// The number the `count` digits at `at` write, or -1.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// An RFC 3339 date-time (full date, 'T', hours, minutes and seconds, an optional fraction, then 'Z'
// or an offset) as milliseconds since the epoch; false for any other text.
bool ParseRfc3339(std::string_view text, std::int64_t& epochMs) {
    const int year = Digits(text, 0, 4);
    const int month = Digits(text, 5, 2);
    const int day = Digits(text, 8, 2);
    const int hour = Digits(text, 11, 2);
    const int minute = Digits(text, 14, 2);
    const int second = Digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || text[4] != '-' ||
        text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
        return false;
    }
    std::size_t at = 19;
    std::int64_t millis = 0;
    if (at < text.size() && text[at] == '.') {
        const std::size_t first = ++at;
        for (int scale = 100; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10) {
            millis += (text[at] - '0') * scale;
        }
        if (at == first) return false;
    }
    if (at >= text.size()) return false;
    int offsetMinutes = 0;
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        const int offsetHours = Digits(text, at + 1, 2);
        const int offsetRest = Digits(text, at + 4, 2);
        if (offsetHours < 0 || offsetHours > 23 || offsetRest < 0 || offsetRest > 59 || text[at + 3] != ':') return false;
        offsetMinutes = (text[at] == '-' ? -1 : 1) * (offsetHours * 60 + offsetRest);
        at += 6;
    } else {
        return false;
    }
    static const int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (at != text.size() || month < 1 || month > 12 || day < 1 ||
        day > kDaysIn[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 || minute > 59 || second > 60) {
        return false;
    }
    const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    epochMs = (((days * 24 + hour) * 60 + minute - offsetMinutes) * 60 + second) * 1000 + millis;
    return true;
}

}  // namespace ProfileFilesDetail

using namespace ProfileFilesDetail;

ProfileSection::ProfileSection(ProfileSection&& other) noexcept
    : found(other.found), line(other.line), entries(std::move(other.entries)) {
    other.entries.clear();
}

ProfileSection& ProfileSection::operator=(ProfileSection&& other) noexcept {
    if (this == &other) return *this;
    for (Entry& entry : entries) WipeWhole(entry.value);
    found = other.found;
    line = other.line;
    entries = std::move(other.entries);
    other.entries.clear();
    return *this;
}

ProfileSection::~ProfileSection() {
    for (Entry& entry : entries) WipeWhole(entry.value);
}

const ProfileSection::Entry* ProfileSection::Find(const std::string& key) const {
    for (const Entry& entry : entries) {
        if (entry.key == key) return &entry;
    }
    return nullptr;
}

ProfileSection ReadProfileSection(const char* data, std::size_t size, ProfileFileKind kind, const std::string& profile,
                                  const std::string& fileName) {
    return ParseProfileFile(data, size, kind, profile, fileName, nullptr);
}

std::int64_t ProfileFilesDetail::SettingFromEnvironment(const char* variable, std::int64_t fallback, std::int64_t lowest,
                                                       std::int64_t highest) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') return fallback;
    std::int64_t value = 0;
    const char* digit = text;
    for (; *digit >= '0' && *digit <= '9' && value <= highest; ++digit) value = value * 10 + (*digit - '0');
    if (digit != text && *digit == '\0' && value >= lowest && value <= highest) return value;
    try {
        WarnOnce(std::string(variable) + "\n" + text,
                 std::string("The variable ") + variable + " holds \"" + Quoted(text) + "\", not a whole number from " +
                     std::to_string(lowest) + " to " + std::to_string(highest) + ": the default, " +
                     std::to_string(fallback) + ", is used");
    } catch (const std::bad_alloc&) {
    }
    return fallback;
}

std::size_t CredentialsSourceLimits::MaxDocumentBytes() {
    return static_cast<std::size_t>(SettingFromEnvironment(MAX_DOCUMENT_BYTES_VARIABLE, MAX_DOCUMENT_BYTES, 1,
                                                           MAX_DOCUMENT_BYTES_CEILING));
}

std::string SelectedProfileName(const std::string& configured) {
    if (!configured.empty()) return configured;
    const char* variable = std::getenv("VEXA_PROFILE");
    return variable != nullptr && variable[0] != '\0' ? std::string(variable) : std::string("default");
}

ProfileSection ReadConfigProfile(const std::string& profile, std::string* pathOut) {
    const std::string path = SharedFilePath("VEXA_CONFIG_FILE", "config");
    if (pathOut != nullptr) *pathOut = path;
    Security::SecretString text;
    if (!ReadSharedText(path, ProfileFileKind::CONFIG, text, nullptr)) return ProfileSection();
    return ParseSharedText(text, ProfileFileKind::CONFIG, profile, path);
}

std::string RegionOfProfile(const std::string& profile) {
    std::string path;
    try {
        const ProfileSection section = ReadConfigProfile(profile, &path);
        const ProfileSection::Entry* region = section.Find(kRegionKey);
        return region != nullptr ? region->value : std::string();
    } catch (const CredentialsSourceError& failure) {
        // Once per process for each fault: a configuration made for a named profile reads the
        // file twice (for the default profile first), and a host makes many configurations.
        try {
            const std::string message = std::string("The config file gives no region: ") + failure.what();
            WarnOnce(path + "\nregion\n" + message, message);
        } catch (const std::bad_alloc&) {
        }
    } catch (const std::bad_alloc&) {
    }
    return {};
}

VexaCredentials ParseCredentialsDocument(const char* data, std::size_t size, const std::string& source) {
    const auto fault = [&source](const std::string& reason) {
        return CredentialsSourceError(source + " answered a credentials document that " + reason);
    };
    const std::size_t limit = CredentialsSourceLimits::MaxDocumentBytes();
    if (size > limit) throw fault("is larger than the limit of " + std::to_string(limit) + " bytes");
    // The core's JSON value wipes every block the text passed through, bounds the nesting and
    // throws std::bad_alloc when memory runs out.
    SecretText copy;
    copy.text.assign(data, size);
    const Utils::Json::JsonValue document(copy.text);
    if (!document.WasParseSuccessful()) throw fault("is not JSON (" + document.GetErrorMessage() + ")");
    const Utils::Json::JsonView root = document.View();
    if (!root.IsObject()) throw fault("is not a JSON object");
    // A member read twice would leave it to the reader which one counts.
    static const char* const kMembers[] = {"AccessKeyId", "SecretAccessKey", "SessionToken", "AccountId", "Expiration"};
    bool seen[std::size(kMembers)] = {};
    for (const Utils::Json::JsonMember& member : root.Members()) {
        for (std::size_t i = 0; i < std::size(kMembers); ++i) {
            if (member.key != kMembers[i]) continue;
            if (seen[i]) throw fault(std::string("holds \"") + kMembers[i] + "\" twice");
            seen[i] = true;
        }
    }
    // Each member is written straight into where it is kept, so that no copy of a secret is left.
    // Answers whether the document holds the member (neither absent nor null).
    const auto read = [&](const char* name, bool required, std::string& into) {
        const Utils::Json::JsonView member = root.GetObject(name);
        if (!root.KeyExists(name) || member.IsNull()) {
            if (required) throw fault(std::string("has no \"") + name + "\"");
            return false;
        }
        if (!member.IsString()) throw fault(std::string("holds \"") + name + "\" that is not a string");
        into.assign(member.AsStringView());
        if (required && into.empty()) throw fault(std::string("holds an empty \"") + name + "\"");
        return true;
    };
    std::string accessKeyId;
    read("AccessKeyId", true, accessKeyId);
    SecretText secret;
    read("SecretAccessKey", true, secret.text);
    SecretText token;
    read("SessionToken", false, token.text);
    std::string accountId;
    read("AccountId", false, accountId);
    std::string expirationText;
    const bool expires = read("Expiration", false, expirationText);
    // The key id and the session token are written into headers as they are.
    if (!CredentialsCacheDetail::PlainAccessKeyId(accessKeyId)) {
        throw fault("holds an \"AccessKeyId\" with characters other than letters, digits, '-', '_' and '.'");
    }
    if (Utils::StringUtils::HoldsControlCharacter(token.text)) {
        throw fault("holds a \"SessionToken\" with CR, LF or another control character");
    }
    if (secret.text.find_first_of("\r\n") != std::string::npos) {
        throw fault("holds a \"SecretAccessKey\" with CR or LF");
    }
    if (accountId.find_first_of("\r\n") != std::string::npos) throw fault("holds an \"AccountId\" with CR or LF");
    Utils::DateTime expiration = VexaCredentials::NeverExpires();
    if (expires) {
        std::int64_t epochMs = 0;
        // An RFC 3339 time is some 30 bytes; what the peer wrote is quoted up to twice that.
        constexpr std::size_t kQuoted = 64;
        std::string length;
        if (!ParseRfc3339(expirationText, epochMs)) {
            throw fault("holds an \"Expiration\" that is not an RFC 3339 time: \"" +
                        Bounded(expirationText, kQuoted, length) + "\"" + length);
        }
        expiration = Utils::DateTime::FromEpochMillis(epochMs);
        if (expiration <= Utils::DateTime::Now()) {
            throw fault("expired already (\"Expiration\" " + Bounded(expirationText, kQuoted, length) + length + ")");
        }
    }
    return VexaCredentials(accessKeyId, secret.text, token.text, expiration, accountId);
}

}  // namespace Auth
}  // namespace Vexa
