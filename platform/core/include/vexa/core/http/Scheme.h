#pragma once

namespace Vexa {
namespace Http {

enum class Scheme { HTTP = 0, HTTPS = 1 };

const char* SchemeToString(Scheme scheme);

}  // namespace Http
}  // namespace Vexa
