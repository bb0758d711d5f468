#pragma once
// A file of the test's own in the system's temporary folder, removed with the object.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace VexaTest {

class TempFile {
public:
    // A new empty file named after `prefix`.
    explicit TempFile(const char* prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        const int fd = mkstemp(pattern.data());
        EXPECT_GE(fd, 0) << "no temporary file";
        if (fd >= 0) close(fd);
        m_path = pattern;
    }
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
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
