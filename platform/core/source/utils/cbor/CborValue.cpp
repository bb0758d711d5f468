#include <vexa/core/utils/cbor/CborValue.h>

#include <vexa/core/utils/memory/Memory.h>
#include <vexa/core/utils/stream/BodyStream.h>
#include <vexa/kivo/cbor/Cbor.h>

#include <istream>
#include <utility>

namespace Vexa {
namespace Utils {
namespace Cbor {

namespace CborValueDetail {
constexpr const char* kAllocationTag = "CborValue";

// The stream's bytes in one string of their size. A body received in memory is copied from
// where it lies; any other stream is gathered in a body buffer first, which zeroes what it
// outgrows (a body may carry secrets).
std::string ReadWholeStream(std::istream& stream) {
    auto* body = Stream::AsInMemoryBody(stream.rdbuf());
    if (body != nullptr && stream.good() && body->ReadPosition() == 0) {
        std::string bytes(body->Contents());
        stream.seekg(0, std::ios_base::end);
        return bytes;
    }
    Stream::BodyBuffer gathered;
    gathered.AppendAll(stream);
    return gathered.Contents();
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
