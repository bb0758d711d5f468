// The core errors each reference page lists (docs/reference/<library>.md, "Core errors") are the
// ones the core maps: every name listed gives the code and the retry kind its row says.
#include <gtest/gtest.h>

#include <vexa/core/client/CoreErrorsMapper.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using Vexa::Client::CoreErrors;
using Vexa::Client::RetryableType;

struct Row {
    std::string line;
    int code;
    std::vector<std::string> names;
    RetryableType retry;
};

std::vector<Row> CoreErrorRows(const std::filesystem::path& page) {
    static const std::map<std::string, RetryableType> kWords = {
        {"not retried", RetryableType::NOT_RETRYABLE},
        {"retried", RetryableType::RETRYABLE},
        {"retried after the throttling backoff", RetryableType::RETRYABLE_THROTTLING}};
    std::ifstream in(page);
    std::vector<Row> rows;
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "### Core errors") inTable = true;
        else if (inTable && line.rfind("## ", 0) == 0) break;
        // | `CODE` (N) | `Name`, `Other` | retried words |
        if (!inTable || line.rfind("| `", 0) != 0) continue;
        const std::size_t open = line.find(" ("), close = line.find(") | "), last = line.rfind(" | ");
        if (open == std::string::npos || close == std::string::npos || last <= close) {
            ADD_FAILURE() << page << ": cannot read " << line;
            continue;
        }
        Row row{line, std::stoi(line.substr(open + 2, close - open - 2)), {}, RetryableType::NOT_RETRYABLE};
        const std::string names = line.substr(close + 4, last - close - 4);
        for (std::size_t at = names.find('`'); at != std::string::npos; at = names.find('`', names.find('`', at + 1) + 1))
            row.names.push_back(names.substr(at + 1, names.find('`', at + 1) - at - 1));
        const auto word = kWords.find(line.substr(last + 3, line.size() - last - 5));
        EXPECT_NE(word, kWords.end()) << page << ": " << line;
        if (word != kWords.end()) row.retry = word->second;
        rows.push_back(row);
    }
    return rows;
}

TEST(ReferencePages, CoreErrorTablesAgreeWithTheCoreMapping) {
    const std::filesystem::path dir = std::filesystem::path(VEXA_TESTDATA_DIR) / ".." / ".." / "docs" / "reference";
    int pages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".md") continue;
        ++pages;
        const std::vector<Row> rows = CoreErrorRows(entry.path());
        bool notFoundListed = false;
        for (const Row& row : rows) {
            for (const std::string& name : row.names) {
                const auto error = Vexa::Client::CoreErrorsMapper::GetErrorForName(name.c_str());
                EXPECT_EQ(static_cast<CoreErrors>(row.code), error.GetErrorType()) << entry.path() << ": " << name;
                EXPECT_EQ(row.retry, error.GetRetryableType()) << entry.path() << ": " << name;
                notFoundListed = notFoundListed || name == "ResourceNotFoundException";
            }
        }
        EXPECT_TRUE(notFoundListed) << entry.path() << " lists no core errors";
    }
    EXPECT_GT(pages, 0) << "no reference pages under " << dir;
}

}  // namespace
