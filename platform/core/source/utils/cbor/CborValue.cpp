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

CborValue::CborValue(std::istream& stream) : CborValue(stream, 0) {}

CborValue::CborValue(std::string bytes) : CborValue(std::move(bytes), 0) {}

CborValue::CborValue(std::istream& stream, std::uint64_t maxValues)
    : CborValue(CborValueDetail::ReadWholeStream(stream), maxValues) {}

CborValue::CborValue(std::string bytes, std::uint64_t maxValues)
    : m_decoder(Vexa::MakeShared<Kivo::Cbor::CborDecoder>(CborValueDetail::kAllocationTag, std::move(bytes))) {
    m_decoder->CheckSingleDataItem(maxValues == 0 ? ~std::uint64_t{0} : maxValues);
}

bool CborValue::ExceededValueLimit() const {
    return m_decoder && m_decoder->LastError() == Kivo::Cbor::CborErrorCode::TooManyItems;
}

bool CborValue::WasParseSuccessful() const {
    if (!m_decoder) return false;
    const std::uint32_t code = m_decoder->LastError();
    return code == Kivo::Cbor::CborErrorCode::None || code == Kivo::Cbor::CborErrorCode::EndOfInput;
}

}  // namespace Cbor
}  // namespace Utils
}  // namespace Vexa
