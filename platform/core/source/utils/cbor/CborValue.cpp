#include <vexa/core/utils/cbor/CborValue.h>

#include <vexa/core/utils/memory/Memory.h>
#include <vexa/kivo/cbor/Cbor.h>

#include <istream>
#include <utility>

namespace Vexa {
namespace Utils {
namespace Cbor {

namespace CborValueDetail {
constexpr const char* kAllocationTag = "CborValue";
constexpr std::size_t kReadChunkSize = 16 * 1024;

std::string ReadWholeStream(std::istream& stream) {
    std::string bytes;
    char chunk[kReadChunkSize];
    while (stream.read(chunk, sizeof chunk) || stream.gcount() > 0)
        bytes.append(chunk, static_cast<std::size_t>(stream.gcount()));
    return bytes;
}
}  // namespace CborValueDetail

CborValue::CborValue(std::istream& stream) : CborValue(CborValueDetail::ReadWholeStream(stream)) {}

CborValue::CborValue(std::string bytes)
    : m_decoder(Vexa::MakeShared<Kivo::Cbor::CborDecoder>(CborValueDetail::kAllocationTag, std::move(bytes))) {
    m_decoder->CheckSingleDataItem();
}

bool CborValue::WasParseSuccessful() const {
    if (!m_decoder) return false;
    const std::uint32_t code = m_decoder->LastError();
    return code == Kivo::Cbor::CborErrorCode::None || code == Kivo::Cbor::CborErrorCode::EndOfInput;
}

}  // namespace Cbor
}  // namespace Utils
}  // namespace Vexa
