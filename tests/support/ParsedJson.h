#pragma once
// A JSON text the test parses, failing (with the text and the parser's words) where it is not JSON.

#include <gtest/gtest.h>

#include <vexa/core/utils/json/JsonSerializer.h>

#include <string>

namespace VexaTest {

inline Vexa::Utils::Json::JsonValue Parse(const std::string& text) {
    Vexa::Utils::Json::JsonValue value(text);
    EXPECT_TRUE(value.WasParseSuccessful()) << text << ": " << value.GetErrorMessage();
    return value;
}

}  // namespace VexaTest
