#pragma once

#include <string>

namespace Vexa {
namespace Utils {
namespace UUID {

// Sets `text` to a fresh random UUID (version 4, RFC 9562 variant) in its lower-case 36-character
// form "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", from the cryptographic random source, and answers
// true. When the source cannot give bytes, `text` is left as it was and the answer is false.
bool RandomUUID(std::string& text);

// The fresh UUID itself; empty text when the source cannot give bytes.
std::string RandomUUID();

}  // namespace UUID
}  // namespace Utils
}  // namespace Vexa
