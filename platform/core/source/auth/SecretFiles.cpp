// The one reader of the files that hold secrets, and the stamps that tell whether one changed.

#include <vexa/core/auth/SecretFiles.h>

#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/utils/StringUtils.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

namespace Vexa {
namespace Auth {

namespace SecretFilesDetail {

std::int64_t Nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp StampOfStatus(const struct stat& status) {
    FileStamp stamp;
    stamp.exists = true;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.mode = status.st_mode;
    stamp.size = status.st_size;
    stamp.modifiedNs = Nanoseconds(status.st_mtim);
    stamp.changedNs = Nanoseconds(status.st_ctim);
    return stamp;
}

void WipeWhole(std::string& text) {
    // Growing within the capacity reaches the bytes past the length without moving the storage.
    text.resize(text.capacity());
    if (!text.empty()) Security::SecureMemClear(reinterpret_cast<unsigned char*>(&text[0]), text.size());
    text.clear();
}

bool FileStamp::Same(const FileStamp& other) const {
    if (exists != other.exists) return false;
    if (!exists) return true;
    return device == other.device && inode == other.inode && mode == other.mode && size == other.size &&
           modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

FileStamp StampOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? StampOfStatus(status) : FileStamp();
}

bool ReadSecretFile(const std::string& path, const std::string& what, std::size_t limit, Security::SecretString& into,
                    FileStamp& stamp) {
    const auto fault = [&](const std::string& reason) {
        return CredentialsSourceError(what + " " + Utils::StringUtils::EscapeControlCharacters(path) + " " + reason);
    };
    const auto unreadable = [&](int error) { return fault("cannot be read: " + std::generic_category().message(error)); };
    stamp = FileStamp();
    struct stat status {};
    // Looked at before the open: opening a FIFO with no writer would wait for one.
    if (::stat(path.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return false;
        throw unreadable(error);
    }
    stamp = StampOfStatus(status);
    if (!S_ISREG(status.st_mode)) throw fault("is not a regular file");
    // Without blocking, and looked at again once open, for a FIFO put in its place meanwhile.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.Get() < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            stamp = FileStamp();
            return false;
        }
        throw unreadable(error);
    }
    if (::fstat(fd.Get(), &status) != 0) throw unreadable(errno);
    stamp = StampOfStatus(status);
    if (!S_ISREG(status.st_mode)) throw fault("is not a regular file");
    const auto tooLarge = [&] { return fault("is larger than the limit of " + std::to_string(limit) + " bytes"); };
    if (static_cast<std::uint64_t>(status.st_size) > limit) throw tooLarge();
    // Room for what the file holds and one byte more, which tells a file that grew since.
    into.clear();
    into.resize(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == into.size()) {
            if (have > limit) throw tooLarge();
            into.resize(std::min(2 * have, limit + 1));
        }
        const ssize_t got = ::read(fd.Get(), &into[have], into.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw unreadable(errno);
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    if (have > limit) throw tooLarge();
    into.resize(have);
    return true;
}

bool FileWatch::Changed() const {
    for (const auto& file : m_files) {
        if (!StampOf(file.first).Same(file.second)) return true;
    }
    return false;
}

std::string FileWatch::Named() const {
    std::string named;
    for (const auto& file : m_files) {
        if (!named.empty()) named += " or ";
        named += Utils::StringUtils::EscapeControlCharacters(file.first);
    }
    return named;
}

}  // namespace SecretFilesDetail

VexaBearerToken ReadTokenFile(const std::string& path, const std::string& what) {
    Security::SecretString text;
    SecretFilesDetail::FileStamp stamp;
    if (!SecretFilesDetail::ReadSecretFile(path, what, CredentialsSourceLimits::MAX_TOKEN_FILE_BYTES, text, stamp)) {
        throw CredentialsSourceError(what + " " + Utils::StringUtils::EscapeControlCharacters(path) + " does not exist");
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    // A UTF-8 byte-order mark some editors write is no part of the token, as in the shared files.
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    const std::size_t skipped = std::string_view(text.data(), text.size()).substr(0, 3) == byteOrderMark ? 3 : 0;
    std::string plain(text.data() + skipped, text.size() - skipped);
    const VexaBearerToken token(plain);
    SecretFilesDetail::WipeWhole(plain);
    return token;
}

}  // namespace Auth
}  // namespace Vexa
