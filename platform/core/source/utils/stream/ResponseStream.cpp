/*
 * Owns one iostream, handed in or made by a factory, and falls back to a BodyStream created on
 * first access when it has none.
 */
#include <vexa/core/utils/stream/ResponseStream.h>

#include <vexa/core/utils/stream/BodyStream.h>

namespace Vexa {
namespace Utils {
namespace Stream {

ResponseStream::ResponseStream() = default;

ResponseStream::ResponseStream(std::iostream* underlyingStreamToManage) : m_underlyingStream(underlyingStreamToManage) {}

ResponseStream::ResponseStream(const IOStreamFactory& factory) : m_underlyingStream(factory ? factory() : nullptr) {}

ResponseStream::ResponseStream(ResponseStream&& other) noexcept = default;

ResponseStream& ResponseStream::operator=(ResponseStream&& other) noexcept = default;

ResponseStream::~ResponseStream() = default;

std::iostream& ResponseStream::GetUnderlyingStream() const {
    // Covers a null pointer, an empty factory, a factory that returned null and a moved-from
    // object, so the dereference below has a target.
    if (!m_underlyingStream) m_underlyingStream = std::make_unique<BodyStream>();
    return *m_underlyingStream;
}

}  // namespace Stream
}  // namespace Utils
}  // namespace Vexa
