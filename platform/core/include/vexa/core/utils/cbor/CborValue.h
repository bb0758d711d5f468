#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace Vexa {
namespace Kivo {
namespace Cbor {
class CborDecoder;
}  // namespace Cbor
}  // namespace Kivo

namespace Utils {
namespace Cbor {

// One CBOR document, typically a response or error body. The value holds a decoder that owns a
// copy of the document's bytes and stands at its first item; readers continue from that shared
// decoder, so copies of a value share one reading position.
//
// Construction checks that the bytes are exactly one well-formed data item, nested at most
// CborDecoder::MaxNestingDepth deep. When they are not, the decoder is left failed (its last error
// says why) and gives nothing; an empty document leaves the code EndOfInput, which is no failure.
class CborValue {
public:
    // Empty: no decoder.
    CborValue() = default;
    // Reads the stream to its end.
    explicit CborValue(std::istream& stream);
    explicit CborValue(std::string bytes);
    // With a limit on the values the document may hold (map keys, tags and breaks not counted; 0
    // for none): a document holding more fails to parse, and ExceededValueLimit() tells so.
    CborValue(std::istream& stream, std::uint64_t maxValues);
    CborValue(std::string bytes, std::uint64_t maxValues);

    const std::shared_ptr<Kivo::Cbor::CborDecoder>& GetDecoder() const { return m_decoder; }

    // True when the value holds a decoder whose last error is None or EndOfInput.
    bool WasParseSuccessful() const;
    // True when the document was refused for holding more values than the limit allows.
    bool ExceededValueLimit() const;

private:
    std::shared_ptr<Kivo::Cbor::CborDecoder> m_decoder;
};

}  // namespace Cbor
}  // namespace Utils
}  // namespace Vexa
