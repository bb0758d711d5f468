#pragma once
// A file of the test's own in the system's temporary folder, removed with the object. It needs no
// test framework: the host-parts rows use it against the installed package too.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace VexaTest {

class TempFile {
public:
    // A new empty file named after `prefix` (an empty path when none could be made).
    explicit TempFile(const char* prefix) {
        std::error_code failed;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(failed);
        std::string pattern = (folder / (std::string(prefix) + "-XXXXXX")).string();
        const int fd = failed ? -1 : mkstemp(pattern.data());
        if (fd < 0) return;
        close(fd);
        m_path = pattern;
    }
    ~TempFile() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove(m_path, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& Path() const { return m_path; }
    // What the file holds now.
    std::string Contents() const {
        std::ifstream in(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_path;
};

}  // namespace VexaTest
