#pragma once

#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/http/HttpTypes.h>
#include <vexa/core/utils/stream/ResponseStream.h>

#include <cstddef>
#include <cstdint>
#include <ios>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace Vexa {
namespace Http {

class HttpRequest;

// What came back for one HttpRequest: status, headers (names in lower case) and the body stream,
// or a client-side error when the exchange failed before a complete response arrived.
class HttpResponse {
public:
    // The body starts in memory; OpenResponseStream moves it to the caller's stream.
    explicit HttpResponse(const std::shared_ptr<const HttpRequest>& originatingRequest);
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    const HttpRequest& GetOriginatingRequest() const { return *m_originatingRequest; }
    // Whether this response was made for `request`'s call: for it or for a copy of it (see
    // HttpRequest::IsSameCallAs). The client takes no other answer to it, nor one made for no
    // request.
    bool IsFor(const HttpRequest& request) const;

    // The HTTP status, -1 when no status line arrived.
    int GetResponseCode() const { return m_responseCode; }
    void SetResponseCode(int responseCode) { m_responseCode = responseCode; }

    const HeaderValueCollection& GetHeaders() const { return m_headers; }
    // The header's value, "" when absent. Names are matched without regard to case.
    std::string GetHeader(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    // Adds a header; a name received twice keeps both values, joined by ", ".
    void AddHeader(std::string_view name, std::string_view value);
    void ClearHeaders() { m_headers.clear(); }

    // What one received header line was (see AddHeaderLine).
    enum class HeaderLine { STATUS, END, FIELD, IGNORED };
    // Takes one line of a received header block, its line break included or not: a status line
    // ("HTTP/...") opens a new block and drops the headers kept so far (an interim 1xx answer or a
    // redirect came before); "name: value" is kept with both sides trimmed; an empty line ends the
    // block; any other line is ignored.
    HeaderLine AddHeaderLine(std::string_view line);

    std::iostream& GetResponseBody() const { return m_bodyStream.GetUnderlyingStream(); }
    // Puts the body from here on into a new stream from the request's response-stream factory, in
    // place of the in-memory one (whatever that held is dropped). A transport calls it once the
    // headers of an answer with a success status (2xx) are complete, and only then, so that the
    // body of an error answer or a redirect never reaches the caller's stream. Without a factory,
    // or when it answers null, the body stays in memory. A factory that throws: false, the body
    // stays in memory and the response holds an INTERNAL_FAILURE client error (running out of
    // memory is thrown on).
    bool OpenResponseStream();
    // The same with the given factory in place of the originating request's (the client uses its
    // own request's factory: it decides where its call's body goes).
    bool OpenResponseStream(const IOStreamFactory& factory);
    // Whether OpenResponseStream has been called for this response.
    bool ResponseStreamOpened() const { return m_responseStreamOpened; }
    // Whether the body is kept in the SDK's own in-memory stream (no caller's stream took it).
    bool ResponseBodyInMemory() const { return m_bodyInMemory; }

    // Writes body bytes into the body stream, as the built-in transport and the client do: false
    // when the stream refuses them, by failing or by throwing (running out of memory is thrown
    // on). The bytes are counted, and where the first of them landed is where the body begins (a
    // stream opened for appending writes at its end, whatever its put position said). A transport
    // of the host's may write into GetResponseBody() itself: the body's place and length then come
    // from the stream's put positions.
    bool AppendToResponseBody(const char* data, std::size_t length);

    // Hands `read(std::istream&)` a stream of exactly the body: the bytes written, from where
    // they began, and no more (whatever the stream held before or holds after them). False, with
    // `read` not called or its reading cut short, when the body stream cannot be read back: it
    // cannot tell or seek its positions (a pipe, a write-only buffer, a closed file), it gives
    // fewer bytes than were written, or it throws while it is read. The in-memory stream is
    // handed over as it is.
    template <typename Read>
    bool ReadResponseBody(Read&& read) const {
        return ReadResponseBodyWith(&ReadInto<std::remove_reference_t<Read>>, const_cast<void*>(static_cast<const void*>(&read)));
    }

    // Readies the body to be read whole once it is in. The first call keeps its length (see
    // GetResponseBodyLength); every call puts the stream's read position where the body began,
    // the put position the stream had when it was opened (0 for the in-memory stream), whatever
    // writing did to it: a file stream, for one, reads and writes at one position, which writing
    // left at the end. A stream that cannot tell or seek its positions (a pipe, say) is left to
    // be read from where it stands. A stream that throws on the way is left as it is.
    void RewindResponseBody();
    // The bytes written into the body stream: its put position less where the body began; -1
    // for a stream in a failed state or one that cannot tell its position. Once the body was
    // rewound, the length it had then.
    std::streamoff GetResponseBodyLength() const;
    // Hands the body stream over (for a result that returns it unparsed); the response keeps an
    // empty in-memory stream.
    Utils::Stream::ResponseStream SwapResponseStreamOwnership();

    bool HasClientError() const { return m_clientErrorType != Client::CoreErrors::NOT_SET; }
    Client::CoreErrors GetClientErrorType() const { return m_clientErrorType; }
    const std::string& GetClientErrorMessage() const { return m_clientErrorMessage; }
    void SetClientError(Client::CoreErrors type, std::string message);

private:
    bool ReadResponseBodyWith(void (*read)(std::istream& body, void* reader), void* reader) const;
    template <typename Read>
    static void ReadInto(std::istream& body, void* reader) {
        (*static_cast<Read*>(reader))(body);
    }

    std::shared_ptr<const HttpRequest> m_originatingRequest;
    int m_responseCode = -1;
    // A running checksum of the bytes AppendToResponseBody wrote into a caller's stream, checked
    // when the body is read back: its low half here, its high half below (both fill what was
    // padding: the layout is unchanged).
    std::uint32_t m_bodyChecksum = 0;
    HeaderValueCollection m_headers;
    Utils::Stream::ResponseStream m_bodyStream;
    bool m_responseStreamOpened = false;
    // Whether the body is in the SDK's own in-memory stream (not a caller's), and whether every
    // byte of a caller's stream went through AppendToResponseBody (m_bodyChecksum then holds them).
    bool m_bodyInMemory = true;
    bool m_bodyChecksummed = false;
    std::uint32_t m_bodyChecksumHigh = 0;
    // Where the body began in its stream (-1: not known), and its length: the bytes counted by
    // AppendToResponseBody (-1 while none were), or, for a body written around it, the length the
    // put positions gave when it was first rewound.
    std::streamoff m_bodyStart = 0;
    std::streamoff m_bodyLength = -1;
    bool m_bodyRewound = false;
    Client::CoreErrors m_clientErrorType = Client::CoreErrors::NOT_SET;
    std::string m_clientErrorMessage;
};

}  // namespace Http
}  // namespace Vexa
