#pragma once

#include <string>

namespace VexaTest {

// Replaces every "%XY" (two hex digits, either case) with the byte it stands for; a '%' not
// followed by two hex digits is kept as it is.
std::string PercentDecode(const std::string& text);

}  // namespace VexaTest
