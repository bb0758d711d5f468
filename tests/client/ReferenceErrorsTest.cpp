// The core errors each reference page lists (docs/reference/<library>.md, "Core errors") are the
// ones the core maps: every name listed gives the code and the retry kind its row says, and every
// HTTP status the code and retry kind of its row (its own, "any other 5xx" or "any other").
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

// A row of a page's "Core errors" tables: its first cell, the code's number, the names of the
// second cell (none in the status table) and the retry kind of the last.
struct Row {
    std::string first;
    int code;
    std::vector<std::string> names;
    RetryableType retry;
};

// | `CODE` (N) | `Name`, `Other` | retried words |   or   | status | `CODE` (N) | retried words |
std::vector<Row> CoreErrorRows(const std::filesystem::path& page) {
    static const std::map<std::string, RetryableType> kWords = {
        {"not retried", RetryableType::NOT_RETRYABLE},
        {"retried", RetryableType::RETRYABLE},
        {"retried after the throttling backoff", RetryableType::RETRYABLE_THROTTLING}};
    std::ifstream in(page);
    std::vector<Row> rows;
    bool inTables = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "### Core errors") inTables = true;
        else if (inTables && line.rfind("## ", 0) == 0) break;
        if (!inTables || line.rfind("| ", 0) != 0 || line.rfind("| status", 0) == 0 || line.rfind("| code", 0) == 0)
            continue;
        std::vector<std::string> cells;
        for (std::size_t at = 2, bar; (bar = line.find(" | ", at)) != std::string::npos; at = bar + 3)
            cells.push_back(line.substr(at, bar - at));
        cells.push_back(line.substr(line.rfind(" | ") + 3, line.size() - line.rfind(" | ") - 5));
        const bool named = cells[0].rfind("`", 0) == 0;  // the names table: the code comes first
        const std::string& codeCell = cells[named || cells.size() < 2 ? 0 : 1];
        const std::size_t open = codeCell.find(" (");
        const auto word = kWords.find(cells.back());
        if (cells.size() != 3 || open == std::string::npos || word == kWords.end()) {
            ADD_FAILURE() << page << ": cannot read " << line;
            continue;
        }
        Row row{cells[0], std::stoi(codeCell.substr(open + 2)), {}, word->second};
        if (named) {
            const std::string& names = cells[1];
            for (std::size_t at = names.find('`'); at != std::string::npos;
                 at = names.find('`', names.find('`', at + 1) + 1))
                row.names.push_back(names.substr(at + 1, names.find('`', at + 1) - at - 1));
        }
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
        std::map<std::string, const Row*> byStatus;
        for (const Row& row : rows) {
            if (row.names.empty()) byStatus[row.first] = &row;
            for (const std::string& name : row.names) {
                const auto error = Vexa::Client::CoreErrorsMapper::GetErrorForName(name.c_str());
                EXPECT_EQ(static_cast<CoreErrors>(row.code), error.GetErrorType()) << entry.path() << ": " << name;
                EXPECT_EQ(row.retry, error.GetRetryableType()) << entry.path() << ": " << name;
                notFoundListed = notFoundListed || name == "ResourceNotFoundException";
            }
        }
        ASSERT_TRUE(byStatus.count("any other 5xx") && byStatus.count("any other")) << entry.path();
        for (int status = 100; status < 600; ++status) {
            auto own = byStatus.find(std::to_string(status));
            const Row& row = own != byStatus.end()   ? *own->second
                             : status / 100 == 5 ? *byStatus["any other 5xx"]
                                                 : *byStatus["any other"];
            const auto error = Vexa::Client::CoreErrorsMapper::GetErrorForHttpResponseCode(status);
            EXPECT_EQ(static_cast<CoreErrors>(row.code), error.GetErrorType()) << entry.path() << ": " << status;
            EXPECT_EQ(row.retry, error.GetRetryableType()) << entry.path() << ": " << status;
        }
        EXPECT_TRUE(notFoundListed) << entry.path() << " lists no core errors";
    }
    EXPECT_GT(pages, 0) << "no reference pages under " << dir;
}

}  // namespace
