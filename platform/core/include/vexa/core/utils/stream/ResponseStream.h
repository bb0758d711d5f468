#pragma once

#include <vexa/core/http/HttpTypes.h>

#include <iosfwd>
#include <memory>

namespace Vexa {
namespace Utils {
namespace Stream {

// Owner of a response body stream, handed from the transport to a result unparsed. Move-only.
// An empty holder (default-constructed or moved from) gives an empty in-memory stream on first
// access. Like the stream itself, a holder is not meant for use from two threads at once.
class ResponseStream {
public:
    ResponseStream();
    // Takes ownership of a stream allocated with `new` (null: empty holder).
    explicit ResponseStream(std::iostream* underlyingStreamToManage);
    // Owns the stream the factory makes; an empty factory, or one that answers null, gives an
    // in-memory stream.
    explicit ResponseStream(const IOStreamFactory& factory);
    ResponseStream(ResponseStream&& other) noexcept;
    ResponseStream& operator=(ResponseStream&& other) noexcept;
    ResponseStream(const ResponseStream&) = delete;
    ResponseStream& operator=(const ResponseStream&) = delete;
    ~ResponseStream();

    std::iostream& GetUnderlyingStream() const;

private:
    mutable std::unique_ptr<std::iostream> m_underlyingStream;
};

}  // namespace Stream
}  // namespace Utils
}  // namespace Vexa
