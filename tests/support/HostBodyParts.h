#pragma once
// The rows of what a host does with a call's bodies, written the way a host writes them against
// the public headers only (as HostPartsTable.h, whose rows these are):
// - an HTTP client that decorates another and hands it a copy of the request, stamped or not: the
//   call is served as over the inner client, while a response made for another call is still
//   refused and never reaches this call's stream;
// - a response-stream factory answering a std::fstream (in|out|trunc), one position for reading
//   and writing: a parsed call reads the body from where it was written, and the file holds it;
// - a request body stream that fails or throws (exceptions(badbit)) while a part reads it (the V4
//   signer hashing it, a host's signer or transport): the call ends naming the caller's stream.

#include <BufferStream.h>
#include <CallerStreams.h>
#include <HostPartsTable.h>
#include <ProbeRequest.h>
#include <TempFile.h>

#include <vexa/core/auth/VexaAuthSigner.h>
#include <vexa/core/auth/VexaAuthSignerProvider.h>
#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/RpcV2ErrorMarshaller.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/client/VexaRpcV2CborClient.h>
#include <vexa/core/http/HttpClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>
#include <vexa/kivo/cbor/Cbor.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace VexaTest {
namespace HostParts {

namespace BodyParts {

using Vexa::Client::CoreErrors;
using Vexa::Http::HttpRequest;
using Vexa::Http::HttpResponse;

constexpr char kStreamThrew[] = "A handler or stream of the request threw an exception";
constexpr char kJsonBody[] = R"({"served":"yes"})";
// {"served": "yes"} in CBOR.
constexpr char kCborBody[] = "\xA1\x66served\x63yes";

// A factory answering the file as a stream to read and write, emptied: one position for both.
inline Vexa::IOStreamFactory FileStreamFactory(const std::string& path) {
    return [path] { return new std::fstream(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary); };
}

// An HTTP client as a host writes one around another: it hands the inner client a copy of the
// request, changed by `change` when set (Stamp() adds a header of its own), and answers what the
// inner one answers. `answer`, when set, may answer in the inner client's place.
class CopyingTransport : public Vexa::Http::HttpClient {
public:
    using Change = std::function<void(HttpRequest& copy)>;
    using Answer = std::function<std::shared_ptr<HttpResponse>(const std::shared_ptr<HttpResponse>& inner)>;

    static Change Stamp() {
        return [](HttpRequest& copy) { copy.SetHeaderValue("x-host-stamp", "stamped"); };
    }

    explicit CopyingTransport(std::shared_ptr<Vexa::Http::HttpClient> inner, Change change = {}, Answer answer = {})
        : m_inner(std::move(inner)), m_change(std::move(change)), m_answer(std::move(answer)) {}

    std::shared_ptr<HttpResponse> MakeRequest(const std::shared_ptr<HttpRequest>& request) const override {
        auto copy = std::make_shared<HttpRequest>(*request);
        if (m_change) m_change(*copy);
        auto response = m_inner->MakeRequest(copy);
        return m_answer ? m_answer(response) : response;
    }
    void WakeTransfersInFlight() override { m_inner->WakeTransfersInFlight(); }

private:
    const std::shared_ptr<Vexa::Http::HttpClient> m_inner;
    const Change m_change;
    const Answer m_answer;
};

// A seekable body of `size` bytes whose every read fails by throwing; a stream over it throws
// when it has exceptions(badbit), and is left bad otherwise. Reads are counted.
class BrokenBodyBuffer : public std::streambuf {
public:
    explicit BrokenBodyBuffer(std::streamoff size) : m_size(size) {}
    int reads = 0;

protected:
    int_type underflow() override {
        ++reads;
        throw std::runtime_error("the device failed");
    }
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override {
        const off_type base = direction == std::ios_base::beg ? 0 : direction == std::ios_base::end ? m_size : m_at;
        return seekpos(pos_type(base + offset), which);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode) override {
        const auto at = static_cast<off_type>(position);
        if (at < 0 || at > m_size) return pos_type(off_type(-1));
        m_at = at;
        return position;
    }

private:
    const std::streamoff m_size;
    std::streamoff m_at = 0;
};

class BrokenBody : public std::iostream {
public:
    explicit BrokenBody(bool throws) : std::iostream(nullptr), m_buffer(64) {
        rdbuf(&m_buffer);
        if (throws) exceptions(std::ios::badbit);
    }
    int Reads() const { return m_buffer.reads; }

private:
    BrokenBodyBuffer m_buffer;
};

// The probe request with the given body stream.
class StreamedProbe : public ProbeRequest {
public:
    explicit StreamedProbe(std::shared_ptr<std::iostream> body) : m_body(std::move(body)) {}
    std::shared_ptr<std::iostream> GetBody() const override { return m_body; }

private:
    std::shared_ptr<std::iostream> m_body;
};

inline std::shared_ptr<Vexa::Client::VexaAuthSigner> V4Signer() {
    return std::make_shared<Vexa::Client::VexaAuthV4Signer>(
        std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(Vexa::Auth::VexaCredentials("AKIDHOST", "host-secret")),
        "probe", "north-1");
}

inline Vexa::Client::JsonOutcome JsonCall(const std::shared_ptr<Vexa::Http::HttpClient>& transport,
                                          const ProbeRequest& request = ProbeRequest(),
                                          const std::shared_ptr<Vexa::Client::VexaAuthSigner>& signer = V4Signer()) {
    const Vexa::Client::VexaJsonClient client(QuickRetries(transport), signer,
                                              std::make_shared<Vexa::Client::JsonErrorMarshaller>());
    return client.MakeRequest(Vexa::Http::URI("http://127.0.0.1:9/probe"), request, Vexa::Http::HttpMethod::HTTP_POST,
                              Vexa::Auth::YENDRAL_SIGNER);
}

inline Vexa::Client::CborOutcome CborCall(const std::shared_ptr<Vexa::Http::HttpClient>& transport,
                                          const ProbeRequest& request) {
    const Vexa::Client::VexaRpcV2CborClient client(QuickRetries(transport), V4Signer(),
                                                   std::make_shared<Vexa::Client::RpcV2ErrorMarshaller>());
    return client.MakeRequest(Vexa::Http::URI("http://127.0.0.1:9/probe"), request, Vexa::Http::HttpMethod::HTTP_POST,
                              Vexa::Auth::YENDRAL_SIGNER);
}

// "" when the JSON call succeeded with {"served": "yes"}.
inline std::string ExpectServed(const Vexa::Client::JsonOutcome& outcome) {
    if (!outcome.IsSuccess()) return "expected success, got " + Describe(EndingOf(outcome));
    const std::string served = outcome.GetResult().GetPayload().View().GetString("served");
    return Expect(served == "yes", "the payload's \"served\" is \"" + served + "\"");
}

// "" when the CBOR call succeeded with {"served": "yes"}.
inline std::string ExpectServed(const Vexa::Client::CborOutcome& outcome) {
    if (!outcome.IsSuccess()) return "expected success, got " + Describe(EndingOf(outcome));
    const auto& decoder = outcome.GetResult().GetPayload().GetDecoder();
    if (!decoder || decoder->PopNextMapStart() != std::optional<std::uint64_t>(1)) return "the payload is not a map of one";
    const auto key = decoder->PopNextTextVal();
    const auto value = decoder->PopNextTextVal();
    const auto text = [](const std::optional<Vexa::Kivo::ByteCursor>& cursor) {
        return cursor ? std::string(reinterpret_cast<const char*>(cursor->ptr), cursor->len) : std::string("(none)");
    };
    return Expect(text(key) == "served" && text(value) == "yes",
                  "the payload holds " + text(key) + " = " + text(value));
}

inline std::vector<Row> CopyRows() {
    std::vector<Row> rows;
    for (const bool stamp : {false, true}) {
        for (const bool ownStream : {false, true}) {
            rows.push_back({std::string("an HTTP client handing its inner client a copy of the request") +
                                (stamp ? " stamped with a header of its own" : "") +
                                (ownStream ? ", the call with a response stream of its own" : ""),
                            [stamp, ownStream] {
                                const auto inner = std::make_shared<ScriptedTransport>(std::vector<int>{200}, kJsonBody);
                                ProbeRequest request;
                                if (ownStream) request.SetResponseStreamFactory([] { return new std::stringstream(); });
                                const auto outcome =
                                    JsonCall(std::make_shared<CopyingTransport>(
                                                 inner, stamp ? CopyingTransport::Stamp() : CopyingTransport::Change()),
                                             request);
                                const auto seen = inner->Seen();
                                return AllOf({ExpectServed(outcome),
                                              Expect(seen.size() == 1, "expected one request sent"),
                                              Expect(seen.empty() || !stamp ||
                                                         HeaderSeen(seen[0], "x-host-stamp") == "stamped",
                                                     "the stamp was not sent")});
                            }});
        }
    }
    rows.push_back({"an HTTP client handing on a copy, answering a later call with an earlier call's response", [] {
                        std::shared_ptr<HttpResponse> earlier;
                        const auto inner = std::make_shared<ScriptedTransport>(std::vector<int>{200}, kJsonBody);
                        const auto transport = std::make_shared<CopyingTransport>(
                            inner, CopyingTransport::Stamp(), [&earlier](const std::shared_ptr<HttpResponse>& response) {
                                if (!earlier) earlier = response;
                                return earlier;
                            });
                        int firstStreams = 0;
                        int secondStreams = 0;
                        ProbeRequest first;
                        first.SetResponseStreamFactory([&firstStreams] {
                            ++firstStreams;
                            return new std::stringstream();
                        });
                        ProbeRequest second;
                        second.SetResponseStreamFactory([&secondStreams] {
                            ++secondStreams;
                            return new std::stringstream();
                        });
                        const auto firstOutcome = JsonCall(transport, first);
                        const Ending secondEnding = EndingOf(JsonCall(transport, second));
                        return AllOf({ExpectServed(firstOutcome),
                                      ExpectError(secondEnding, CoreErrors::INTERNAL_FAILURE,
                                                  "The HTTP client answered with a response to another request"),
                                      Expect(secondStreams == 0, "the later call's stream was made"),
                                      Expect(firstStreams == 1, "the earlier call's stream was made again")});
                    }});
    // The call's own request decides where its body goes, whatever the copy says.
    rows.push_back({"an HTTP client handing on a copy without the call's response-stream factory", [] {
                        const TempFile file("vexa-body");
                        if (file.Path().empty()) return std::string("no temporary file");
                        const auto inner = std::make_shared<ScriptedTransport>(std::vector<int>{200}, kJsonBody);
                        ProbeRequest request;
                        request.SetResponseStreamFactory(FileStreamFactory(file.Path()));
                        const auto outcome = JsonCall(
                            std::make_shared<CopyingTransport>(
                                inner, [](HttpRequest& copy) { copy.SetResponseStreamFactory(Vexa::IOStreamFactory()); }),
                            request);
                        return AllOf({ExpectServed(outcome), Expect(file.Contents() == kJsonBody,
                                                                    "the file holds \"" + file.Contents() + "\"")});
                    }});
    return rows;
}

// Makes one call over the transport, its request's response stream from the factory; answers ""
// when the call gave the parsed result.
using FileStreamCall = std::function<std::string(const std::shared_ptr<Vexa::Http::HttpClient>& transport,
                                                 const Vexa::IOStreamFactory& factory)>;

// A row for a response-stream factory answering a std::fstream (in|out|trunc), which reads and
// writes at one position: the call over a transport answering 200 with `body` gives the parsed
// result, and the file holds the body. `copying` puts an HTTP client handing on a copy in front.
inline Row FileStreamRow(const std::string& client, const std::string& body, const FileStreamCall& call,
                         bool copying = false) {
    return {"a response-stream factory answering a std::fstream (in|out|trunc), " + client +
                (copying ? ", over an HTTP client handing on a copy" : ""),
            [body, call, copying] {
                const TempFile file("vexa-body");
                if (file.Path().empty()) return std::string("no temporary file");
                std::shared_ptr<Vexa::Http::HttpClient> transport =
                    std::make_shared<ScriptedTransport>(std::vector<int>{200}, body);
                if (copying) transport = std::make_shared<CopyingTransport>(transport, CopyingTransport::Stamp());
                const std::string served = call(transport, FileStreamFactory(file.Path()));
                return AllOf({served, Expect(file.Contents() == body, "the file holds \"" + file.Contents() + "\"")});
            }};
}

inline std::vector<Row> FileStreamRows() {
    const FileStreamCall json = [](const std::shared_ptr<Vexa::Http::HttpClient>& transport,
                                   const Vexa::IOStreamFactory& factory) {
        ProbeRequest request;
        request.SetResponseStreamFactory(factory);
        return ExpectServed(JsonCall(transport, request));
    };
    const FileStreamCall cbor = [](const std::shared_ptr<Vexa::Http::HttpClient>& transport,
                                   const Vexa::IOStreamFactory& factory) {
        ProbeRequest request;
        request.SetResponseStreamFactory(factory);
        return ExpectServed(CborCall(transport, request));
    };
    std::vector<Row> rows;
    for (const bool copying : {false, true}) {
        rows.push_back(FileStreamRow("the core JSON client", kJsonBody, json, copying));
        rows.push_back(FileStreamRow("the core CBOR client", kCborBody, cbor, copying));
    }
    return rows;
}

// The response streams a host may choose, each as a row of the core JSON and CBOR clients over a
// transport answering 200 with the body: a file stream with its exceptions on, one over earlier
// content positioned at its start, one opened to append, give the parsed result, and the file
// holds the body where the stream put it; a stream that cannot give the body back (a pipe, a
// write-only stream, either with its exceptions on) ends the call with the error naming the
// response stream. Nothing escapes either way.
inline std::vector<Row> CallerStreamRows() {
    static const std::string earlier = "earlier content of the caller's file, longer than the body: ]]]";
    using Open = std::function<std::iostream*(const std::string& path)>;
    const auto throwing = [](std::iostream* stream) {
        stream->exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
        return stream;
    };
    const auto overEarlier = [](const std::string& path, std::ios::openmode mode) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << earlier;
        return new std::fstream(path, mode | std::ios::binary);
    };
    const struct {
        const char* name;
        Open open;
        bool readBack;
        // What the file holds after the call, given the body (unused for a stream that is no file).
        std::function<std::string(const std::string& body)> file;
    } streams[] = {
        {"a std::fstream with exceptions on for bad, fail and end of file",
         [throwing](const std::string& path) {
             return throwing(new std::fstream(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary));
         },
         true, [](const std::string& body) { return body; }},
        {"a std::fstream over earlier content, positioned at its start",
         [overEarlier](const std::string& path) { return overEarlier(path, std::ios::in | std::ios::out); }, true,
         [](const std::string& body) { return body + earlier.substr(body.size()); }},
        {"a std::fstream over earlier content, opened to append",
         [overEarlier](const std::string& path) { return overEarlier(path, std::ios::in | std::ios::out | std::ios::app); },
         true, [](const std::string& body) { return earlier + body; }},
        {"a stream that cannot seek (a pipe), with exceptions on",
         [throwing](const std::string&) { return throwing(new BufferStream<UnseekableBuffer>()); }, false, nullptr},
        {"a write-only stream", [](const std::string&) { return new BufferStream<WriteOnlyBuffer>(); }, false, nullptr},
    };
    std::vector<Row> rows;
    for (const auto& stream : streams) {
        for (const bool cbor : {false, true}) {
            rows.push_back(
                {std::string("a response-stream factory answering ") + stream.name +
                     (cbor ? ", the core CBOR client" : ", the core JSON client"),
                 [stream, cbor] {
                     const TempFile file("vexa-body");
                     if (file.Path().empty()) return std::string("no temporary file");
                     const std::string body = cbor ? kCborBody : kJsonBody;
                     const auto transport = std::make_shared<ScriptedTransport>(std::vector<int>{200}, body);
                     ProbeRequest request;
                     const std::string path = file.Path();
                     const Open open = stream.open;
                     request.SetResponseStreamFactory([open, path] { return open(path); });
                     std::string served;
                     Ending ending;
                     try {
                         if (cbor) {
                             const auto outcome = CborCall(transport, request);
                             served = ExpectServed(outcome);
                             ending = EndingOf(outcome);
                         } else {
                             const auto outcome = JsonCall(transport, request);
                             served = ExpectServed(outcome);
                             ending = EndingOf(outcome);
                         }
                     } catch (...) {
                         return std::string("an exception escaped the call");
                     }
                     if (!stream.readBack) {
                         return ExpectError(ending, CoreErrors::INTERNAL_FAILURE,
                                            "The response stream could not be read back after the body was written to it");
                     }
                     const std::string expected = stream.file(body);
                     return AllOf({served, Expect(file.Contents() == expected, "the file holds \"" + file.Contents() + "\"")});
                 }});
        }
    }
    return rows;
}

// Reads the request's body from its start to its end, as a host's part does.
inline void ReadBody(const HttpRequest& request) {
    if (const auto& body = request.GetContentBody()) {
        body->seekg(0);
        char chunk[256];
        while (body->read(chunk, sizeof chunk)) {
        }
    }
}

// A host's signer that signs as it is, reading the whole body first (as a checksum would) when
// `reads`.
class ReadingSigner : public Vexa::Client::VexaAuthSigner {
public:
    explicit ReadingSigner(bool reads) : m_reads(reads) {}
    using VexaAuthSigner::SignRequest;
    bool SignRequest(HttpRequest& request, const char*, const char*, bool) const override {
        if (m_reads) ReadBody(request);
        return true;
    }
    const char* GetName() const override { return Vexa::Auth::YENDRAL_SIGNER; }

private:
    const bool m_reads;
};

// A host's transport that reads the whole body as it sends it, and answers 200.
class ReadingTransport : public Vexa::Http::HttpClient {
public:
    std::shared_ptr<HttpResponse> MakeRequest(const std::shared_ptr<HttpRequest>& request) const override {
        ReadBody(*request);
        auto response = std::make_shared<HttpResponse>(request);
        response->SetResponseCode(200);
        response->GetResponseBody() << kJsonBody;
        return response;
    }
};

inline std::vector<Row> RequestStreamRows() {
    std::vector<Row> rows;
    const struct {
        const char* reader;
        bool hostSigner;
        bool hostTransport;
    } readers[] = {{"the V4 signer hashes it", false, false},
                   {"a host's signer reads it", true, false},
                   {"a host's transport sends it", false, true}};
    for (const auto& reader : readers) {
        for (const bool throws : {false, true}) {
            const auto shape = reader;
            rows.push_back({std::string("a request body stream ") + (throws ? "throwing" : "failing") + " while " +
                                reader.reader,
                            [shape, throws] {
                                const auto body = std::make_shared<BrokenBody>(throws);
                                const auto scripted = std::make_shared<ScriptedTransport>(std::vector<int>{200});
                                std::shared_ptr<Vexa::Http::HttpClient> transport = scripted;
                                if (shape.hostTransport) transport = std::make_shared<ReadingTransport>();
                                // The transport is the first to read the body when it sends it.
                                std::shared_ptr<Vexa::Client::VexaAuthSigner> signer = V4Signer();
                                if (shape.hostSigner || shape.hostTransport) {
                                    signer = std::make_shared<ReadingSigner>(shape.hostSigner);
                                }
                                const Ending ending = EndingOf(JsonCall(transport, StreamedProbe(body), signer));
                                return AllOf({ExpectError(ending, CoreErrors::INTERNAL_FAILURE, kStreamThrew),
                                              Expect(body->Reads() == 1, "the body was read " +
                                                                             std::to_string(body->Reads()) + " times"),
                                              Expect(scripted->Seen().empty(), "the request was sent")});
                            }});
        }
    }
    return rows;
}

}  // namespace BodyParts

inline Section BodyPartRows() {
    using namespace BodyParts;
    Section section{"a call's bodies (request copies, file streams, request body streams)", {}};
    for (auto* rowsOf : {CopyRows, FileStreamRows, CallerStreamRows, RequestStreamRows}) {
        for (Row& row : rowsOf()) section.rows.push_back(std::move(row));
    }
    return section;
}

}  // namespace HostParts
}  // namespace VexaTest
