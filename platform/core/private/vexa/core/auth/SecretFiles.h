#pragma once

// The one reader of the files that hold secrets (the shared credentials and config files, the
// credentials endpoint's token file, a role's token file), and what a read leaves to tell whether a
// file changed since; not part of the installed headers.

#include <vexa/core/utils/memory/Memory.h>

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Vexa {
namespace Auth {
namespace SecretFilesDetail {

// Overwrites every byte a text's storage holds, past its length too (what it held before it was
// shortened), then empties it.
void WipeWhole(std::string& text);

// A descriptor closed when it goes out of scope (or at Close()).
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

// What a file was when it was read: another stamp that differs from it says the file changed. (A
// rewrite of the same size within one tick of the file system's clock keeps the stamp: it is seen
// at the next reload.)
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool Same(const FileStamp& other) const;
};

// The stamp of the file at `path` as it is now (not existing when it cannot be looked at: it or a
// folder above it is missing or closed). Never opens the file.
FileStamp StampOf(const std::string& path);

// Reads the whole of the file at `path` into `into` (whose storage wipes every block it lets go),
// refusing what is not a regular file before any open that could block (a FIFO with no writer),
// and again after the open (a file swapped in between). `stamp` is set to what the file was (not
// existing when it does not). Answers false when the file does not exist. Throws
// CredentialsSourceError "<what> <path> " followed by "is not a regular file", "cannot be read:
// <reason>" or "is larger than the limit of <limit> bytes".
bool ReadSecretFile(const std::string& path, const std::string& what, std::size_t limit, Security::SecretString& into,
                    FileStamp& stamp);

// The files a fetch of credentials read, with their stamps.
class FileWatch {
public:
    // A file read again within one fetch keeps only its latest stamp.
    void Note(const std::string& path, const FileStamp& stamp) {
        for (std::pair<std::string, FileStamp>& file : m_files) {
            if (file.first != path) continue;
            file.second = stamp;
            return;
        }
        m_files.emplace_back(path, stamp);
    }
    // True when a file differs from its stamp now.
    bool Changed() const;
    // "/a or /b", the paths watched as a message names them; empty when there are none.
    std::string Named() const;

private:
    std::vector<std::pair<std::string, FileStamp>> m_files;
};

}  // namespace SecretFilesDetail
}  // namespace Auth
}  // namespace Vexa
