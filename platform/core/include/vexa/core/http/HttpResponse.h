#pragma once

#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/http/HttpTypes.h>
#include <vexa/core/utils/stream/ResponseStream.h>

#include <cstdint>
#include <ios>
#include <memory>
#include <string>
#include <string_view>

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
    std::shared_ptr<const HttpRequest> m_originatingRequest;
    int m_responseCode = -1;
    HeaderValueCollection m_headers;
    Utils::Stream::ResponseStream m_bodyStream;
    bool m_responseStreamOpened = false;
    // Where the body began in its stream (-1: not known), and its length once rewound.
    std::streamoff m_bodyStart = 0;
    std::streamoff m_bodyLength = -1;
    bool m_bodyRewound = false;
    Client::CoreErrors m_clientErrorType = Client::CoreErrors::NOT_SET;
    std::string m_clientErrorMessage;
};

}  // namespace Http
}  // namespace Vexa
