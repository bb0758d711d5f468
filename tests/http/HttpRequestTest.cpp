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
    EXPECT_TRUE(request.SetHeaderValue("CONTENT-type", "application/cbor"));
    EXPECT_EQ(request.GetHeaders().size(), 1u);
    EXPECT_EQ(request.GetHeaders().begin()->first, "content-type");
    EXPECT_EQ(request.GetHeaderValue("content-TYPE"), "application/cbor");
    request.DeleteHeader("Content-Type");
    EXPECT_FALSE(request.HasHeader("content-type"));
    EXPECT_EQ(request.GetRejectionReason(), "");
}

TEST(HttpRequestHeaders, RefusalIsRememberedWithoutTheValue) {
    HttpRequest request("https://h.example.com/x", HttpMethod::HTTP_GET);
    EXPECT_TRUE(request.SetHeaderValue("authorization", "Bearer good"));
    EXPECT_FALSE(request.SetHeaderValue("Authorization", "Bearer secret-token\r\nx-injected: 1"));
    EXPECT_FALSE(request.SetHeaderValue("x-nul", std::string("a\0b", 3)));

    EXPECT_EQ(request.GetHeaderValue("authorization"), "Bearer good");  // the earlier value stays
    EXPECT_FALSE(request.HasHeader("x-nul"));
    EXPECT_TRUE(request.HasRejectedHeader());
    const std::string reason = request.GetRejectionReason();
    EXPECT_NE(reason.find("authorization"), std::string::npos);
    EXPECT_EQ(reason.find("secret-token"), std::string::npos);
}

TEST(HttpRequestPath, DotLabelMakesTheRequestUnsendable) {
    HttpRequest request("https://h.example.com", HttpMethod::HTTP_GET);
    request.GetUri().AddPathSegments("/v1/items/");
    request.GetUri().AddPathSegment(std::string(".."));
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
    EXPECT_EQ(response.GetResponseCode(), -1);
}

}  // namespace
