/*
 * Runs each .json file of the conformance directory through the parser as a test of its own.
 * SuiteCases lists the names while tests are being registered, ReadFile loads one, and the first
 * letter of its name selects the verdict. Accepted texts are also written out and parsed again. A
 * closing test guards against a directory that yields too few cases.
 */
#include <gtest/gtest.h>

#include <vexa/core/utils/json/JsonSerializer.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using Vexa::Utils::Json::JsonValue;

namespace {

// The public JSON parsing conformance cases: y_ must be accepted, n_ rejected, and i_ may go either
// way but must not crash.
const std::filesystem::path& SuiteDir() {
    static const std::filesystem::path dir = std::filesystem::path(VEXA_TESTDATA_DIR) / "json-parsing";
    return dir;
}

std::vector<std::string> SuiteCases() {
    std::vector<std::string> names;
    std::error_code error;
    // With an error_code a missing directory gives an empty range instead of an exception, which
    // would otherwise escape during test registration.
    for (const auto& entry : std::filesystem::directory_iterator(SuiteDir(), error)) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".json") names.push_back(name);
    }
    // Directory order is unspecified. Sorting keeps the index used in the test names the same from
    // run to run.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& name) {
    // Binary mode and the stream-buffer iterators keep each byte, including white space and line
    // ends, which some parsing cases depend on.
    std::ifstream in(SuiteDir() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class JsonParsingSuite : public ::testing::TestWithParam<std::string> {};

TEST_P(JsonParsingSuite, AcceptsOrRejectsAsTheCaseSays) {
    const std::string& name = GetParam();
    const std::string text = ReadFile(name);
    JsonValue value(text);
    switch (name[0]) {
        case 'y':
            EXPECT_TRUE(value.WasParseSuccessful()) << value.GetErrorMessage();
            break;
        case 'n':
            EXPECT_FALSE(value.WasParseSuccessful());
            EXPECT_FALSE(value.GetErrorMessage().empty());
            EXPECT_TRUE(value.View().IsNull());
            break;
        // Files starting with 'i' land here: no verdict, but the round trip below still applies if
        // the text was accepted.
        default:
            break;
    }
    // Passing false to the writers matters for a document that is just null, which would otherwise
    // come back as "{}" and not as the same value.
    if (value.WasParseSuccessful()) {
        // Whatever was accepted is written and read back to the same value.
        const std::string compact = value.View().WriteCompact(false);
        JsonValue reparsed(compact);
        ASSERT_TRUE(reparsed.WasParseSuccessful()) << reparsed.GetErrorMessage();
        EXPECT_EQ(reparsed.View().WriteCompact(false), compact);
        // The indented form is parsed and then compared in compact form, so only its layout may
        // differ.
        JsonValue fromReadable(value.View().WriteReadable(false));
        ASSERT_TRUE(fromReadable.WasParseSuccessful()) << fromReadable.GetErrorMessage();
        EXPECT_EQ(fromReadable.View().WriteCompact(false), compact);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonParsingSuite, ::testing::ValuesIn(SuiteCases()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Cuts the five characters of ".json", which SuiteCases guarantees
                             // are there.
                             std::string id = info.param.substr(0, info.param.size() - 5);
                             for (char& c : id)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             // Different names can become the same once punctuation is replaced,
                             // as "a-b" and "a_b" would. The index keeps the test names unique,
                             // which the test framework requires.
                             return id + "_" + std::to_string(info.index);
                         });

TEST(JsonParsingSuiteData, IsPresent) { EXPECT_GT(SuiteCases().size(), 300u); }

}  // namespace
