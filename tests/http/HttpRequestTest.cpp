/*
 * Checks the header and path rules of requests and responses in memory, with no transfer behind
 * them. A request answers each header write with true or false and also keeps a refusal as state,
 * which later calls read back as a reason; a forbidden path segment shows up through that same
 * reason. A response collects headers either as name and value pairs or as raw received lines.
 * Each test builds its own objects, so no state passes from one to the next.
 */
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

using Vexa::Http::HttpMethod;
using Vexa::Http::HttpRequest;
using Vexa::Http::HttpResponse;

namespace {

TEST(HttpRequestHeaders, NamesAreCaseInsensitiveAndStoredInLowerCase) {
    HttpRequest request("https://h.example.com/x", HttpMethod::HTTP_POST);
    EXPECT_TRUE(request.SetHeaderValue("Content-Type", "application/json"));
    // Setting a name again replaces its value, whatever the spelling, where a response joins the
    // two.
    EXPECT_TRUE(request.SetHeaderValue("CONTENT-type", "application/cbor"));
    EXPECT_EQ(request.GetHeaders().size(), 1u);
    EXPECT_EQ(request.GetHeaders().begin()->first, "content-type");
    EXPECT_EQ(request.GetHeaderValue("content-TYPE"), "application/cbor");
    request.DeleteHeader("Content-Type");
    EXPECT_FALSE(request.HasHeader("content-type"));
    // An empty reason means that nothing was refused; replacing and deleting headers leave it
    // empty.
    EXPECT_EQ(request.GetRejectionReason(), "");
}

TEST(HttpRequestHeaders, RefusalIsRememberedWithoutTheValue) {
    HttpRequest request("https://h.example.com/x", HttpMethod::HTTP_GET);
    EXPECT_TRUE(request.SetHeaderValue("authorization", "Bearer good"));
    // CR LF would end the header line on the wire, so the rest of the value would be read as a
    // second header, x-injected.
    EXPECT_FALSE(request.SetHeaderValue("Authorization", "Bearer secret-token\r\nx-injected: 1"));
    // The explicit length of 3 matters: built from the literal alone, the string would stop at the
    // NUL and be the acceptable value "a".
    EXPECT_FALSE(request.SetHeaderValue("x-nul", std::string("a\0b", 3)));

    EXPECT_EQ(request.GetHeaderValue("authorization"), "Bearer good");  // the earlier value stays
    EXPECT_FALSE(request.HasHeader("x-nul"));
    EXPECT_TRUE(request.HasRejectedHeader());
    // Two refusals precede this call, and the reason still names the first one, in lower case
    // although the refused call wrote "Authorization".
    const std::string reason = request.GetRejectionReason();
    EXPECT_NE(reason.find("authorization"), std::string::npos);
    EXPECT_EQ(reason.find("secret-token"), std::string::npos);
}

// Values are scanned several bytes at a time: a forbidden byte is found wherever it stands in a
// value of any length (shorter than a word, whole words, last words overlapping those before),
// and the bytes next to the forbidden range pass.
TEST(HttpRequestHeaders, ControlCharactersAreFoundAtEveryPositionOfALongValue) {
    // The lengths lie around multiples of eight. With eight-byte words, for instance, 9 takes one
    // word over bytes 0 to 7 and a second over bytes 1 to 8.
    for (const std::size_t length : {1, 7, 8, 9, 15, 16, 17, 24, 31, 33, 37}) {
        const std::string base(length, 'v');
        for (const char forbidden : {'\r', '\n', '\0', '\x01', '\x1f', '\x7f'}) {
            for (std::size_t at = 0; at < base.size(); ++at) {
                std::string value = base;
                value[at] = forbidden;
                // A new request for each position keeps a refusal remembered from an earlier one
                // out of the result.
                HttpRequest request("https://h.example.com/x", HttpMethod::HTTP_GET);
                EXPECT_FALSE(request.SetHeaderValue("x-value", value))
                    << "byte " << static_cast<int>(forbidden) << " at " << at << " of " << length;
            }
        }
    }
    const std::string base(37, 'v');
    HttpRequest request("https://h.example.com/x", HttpMethod::HTTP_GET);
    // 0x20, 0x7e and 0x80 border the forbidden bytes 0x1f and 0x7f. Bytes from 0x80 up are
    // negative where char is signed, so a signed "less than 0x20" test would wrongly refuse them.
    // Tab is the control character that passes.
    const std::string allowed = "tab\there, space ~ and \x20\x7e\x80\xff\xc3\xa9 all pass, " + base;
    EXPECT_TRUE(request.SetHeaderValue("x-value", allowed));
    EXPECT_EQ(request.GetHeaderValue("x-value"), allowed);
    EXPECT_FALSE(request.SetHeaderValue("x-bad name", "v"));
    EXPECT_FALSE(request.SetHeaderValue("x-bad:name", "v"));
    EXPECT_FALSE(request.SetHeaderValue("", "v"));
    // Names obey a narrower rule than values: these same two bytes passed in the value above.
    EXPECT_FALSE(request.SetHeaderValue("x-caf\xc3\xa9", "v"));
    EXPECT_TRUE(request.SetHeaderValue("X-Odd!#$%&'*+-.^_`|~0Aa", "v"));
}

TEST(HttpRequestPath, DotLabelMakesTheRequestUnsendable) {
    HttpRequest request("https://h.example.com", HttpMethod::HTTP_GET);
    request.GetUri().AddPathSegments("/v1/items/");
    request.GetUri().AddPathSegment(std::string(".."));
    // The segment was added through GetUri(), yet the request itself reports it, quoted in the
    // message.
    EXPECT_NE(request.GetRejectionReason().find("\"..\""), std::string::npos);
}

TEST(HttpResponseHeaders, RepeatedNamesAreJoinedAndLookupIgnoresCase) {
    const auto request = std::make_shared<HttpRequest>("https://h.example.com", HttpMethod::HTTP_GET);
    HttpResponse response(request);
    response.AddHeader("Set-Cookie", "a=1");
    response.AddHeader("set-cookie", "b=2");
    EXPECT_EQ(response.GetHeader("SET-COOKIE"), "a=1, b=2");
    EXPECT_TRUE(response.HasHeader("set-cookie"));
    EXPECT_FALSE(response.HasClientError());
    // Adding headers sets no status: the code is still -1, and that alone does not count as a
    // client error.
    EXPECT_EQ(response.GetResponseCode(), -1);
}

// A received header block, line by line as the transport hands it over: a status line starts the
// block again, fields are trimmed on both sides of the first colon, other lines are passed over.
TEST(HttpResponseHeaders, ReceivedLinesBuildTheHeaderBlock) {
    using Line = HttpResponse::HeaderLine;
    const auto request = std::make_shared<HttpRequest>("https://h.example.com", HttpMethod::HTTP_GET);
    HttpResponse response(request);
    // Two blocks in a row, as when an interim 100 answer precedes the final one. Lines ending in a
    // bare LF are accepted like those ending in CR LF.
    const struct {
        const char* line;
        Line kind;
    } lines[] = {
        {"HTTP/1.1 100 Continue\r\n", Line::STATUS}, {"X-Early: gone\r\n", Line::FIELD},
        {"\r\n", Line::END},                          {"HTTP/1.1 200 OK\r\n", Line::STATUS},
        {"  Content-Type :\t a/b ; c=d \r\n", Line::FIELD}, {"x-time: 12:30:05\n", Line::FIELD},
        {"no colon here\r\n", Line::IGNORED},          {"Empty:\r\n", Line::FIELD},
        {"\n", Line::END},
    };
    for (const auto& l : lines) EXPECT_EQ(response.AddHeaderLine(l.line), l.kind) << l.line;
    // The 200 status line discarded what the 100 block had stored.
    EXPECT_FALSE(response.HasHeader("x-early"));
    EXPECT_EQ(response.GetHeader("content-type"), "a/b ; c=d");
    // Only the first colon separates name from value, so those inside the time survive.
    EXPECT_EQ(response.GetHeader("X-Time"), "12:30:05");
    EXPECT_TRUE(response.HasHeader("empty"));
    // Left are content-type, x-time and empty; a field with nothing after its colon is still
    // stored.
    EXPECT_EQ(response.GetHeaders().size(), 3u);
}

}  // namespace
