#pragma once

#include <string>

namespace Vexa {
namespace Utils {
namespace UUID {

// Sets `text` to a fresh random UUID (version 4, RFC 9562 variant) in its lower-case 36-character
// form "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", from a cryptographic random source (OpenSSL's
// generator, else the kernel's random device), and answers true. When neither can give bytes,
// `text` is left as it was and the answer is false.
bool RandomUUID(std::string& text);

// The fresh UUID itself; empty text when no source can give bytes.
std::string RandomUUID();

}  // namespace UUID
}  // namespace Utils
}  // namespace Vexa
