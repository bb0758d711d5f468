/*
 * Checks how a URI is put together from path parts, rendered to text and parsed back. Segments and
 * query parameters are held decoded, and percent-encoding is applied when the URI is rendered, so
 * a slash inside a segment stays distinct from a separator. Input that must not be sent does not
 * throw: the URI records it, and callers have to ask for that record. The path table also depends
 * on a process-wide switch, which a scoped guard sets and puts back for each row.
 */
#include <vexa/core/http/URI.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Vexa::Http::Scheme;
using Vexa::Http::URI;

namespace {

// Restores the process-wide switch whatever a test sets it to.
class PreservePathSeparators {
public:
    // The initializer saves the old value before the body overwrites it; the other way round, the
    // destructor would restore the new value.
    explicit PreservePathSeparators(bool on) : m_saved(Vexa::Http::s_preservePathSeparators) {
        Vexa::Http::s_preservePathSeparators = on;
    }
    // Running at scope exit, this also covers an early return or an exception, so a failing test
    // cannot change the mode for those after it.
    ~PreservePathSeparators() { Vexa::Http::s_preservePathSeparators = m_saved; }

private:
    bool m_saved;
};

// How the generated code adds a part of a path template.
enum Kind {
    LITERAL,  // AddPathSegments over a C string
    GREEDY,   // AddPathSegments over a string ({Name+} labels)
    LABEL     // AddPathSegment over a string ({Name} labels)
};

// One call on the URI: the kind selects the method and the argument type, the text is what it
// receives.
struct PathStep {
    Kind kind;
    const char* text;
};

// The steps run in order on a URI that has no path yet; the segments and the trailing-slash flag
// are compared once, after the last step.
struct PathCase {
    const char* name;
    bool preserveSeparators;
    std::vector<PathStep> steps;
    std::vector<std::string> segments;
    bool trailingSlash;
};

// With the switch off, "/a//b" loses its empty items and gives a, b. With it on, the inner empty
// item stays, and the leading slash counts too once the path has segments: "/x" then "/a//b" gives
// x, "", a, "", b. Each step sets the trailing-slash flag anew from its own text, so
// "/environments/" raises it and the label "id" clears it. A label adds exactly one segment even
// when empty, losing its outer slashes but keeping inner ones.
const std::vector<PathCase> kPathCases = {
    {"literal", false, {{LITERAL, "/access/credentials"}}, {"access", "credentials"}, false},
    {"literal with trailing slash", false, {{LITERAL, "/environments/"}}, {"environments"}, true},
    {"empty items dropped", false, {{LITERAL, "/a//b"}}, {"a", "b"}, false},
    {"empty text clears the flag", false, {{LITERAL, "/x/"}, {LITERAL, ""}}, {"x"}, false},
    {"empty items kept on empty path", true, {{LITERAL, "/a//b"}}, {"a", "", "b"}, false},
    {"empty items kept after segments", true, {{LITERAL, "/x"}, {LITERAL, "/a//b"}}, {"x", "", "a", "", "b"}, false},
    {"label slashes stripped", false, {{LABEL, "/word/"}}, {"word"}, false},
    {"label inner slash kept", false, {{LABEL, "a/b"}}, {"a/b"}, false},
    {"label of slashes only", false, {{LABEL, "///"}}, {""}, false},
    {"empty label", false, {{LABEL, ""}}, {""}, false},
    {"label clears literal's flag", false, {{LITERAL, "/environments/"}, {LABEL, "id"}}, {"environments", "id"}, false},
    {"one-segment label between literals",
     false,
     {{LITERAL, "/v1/brand-profiles/"}, {LABEL, "a/b"}, {LITERAL, "/attributes"}},
     {"v1", "brand-profiles", "a/b", "attributes"},
     false},
    {"greedy label splits", false, {{LITERAL, "/v1/brand-profiles/"}, {GREEDY, "a/b"}}, {"v1", "brand-profiles", "a", "b"}, false},
    {"greedy label keeps trailing slash", false, {{LITERAL, "/v1/"}, {GREEDY, "a/b/"}}, {"v1", "a", "b"}, true},
};

TEST(UriPathBuilding, AddPathSegmentsAndAddPathSegmentFollowTheirRules) {
    for (const PathCase& c : kPathCases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so the switch is back at its saved value before the next row
        // sets its own.
        PreservePathSeparators preserve(c.preserveSeparators);
        URI uri("https://h.example.com");
        for (const PathStep& step : c.steps) {
            switch (step.kind) {
                case LITERAL:
                    uri.AddPathSegments(step.text);
                    break;
                case GREEDY:
                    // The explicit std::string keeps this call apart from the C string one above,
                    // as the two may take different paths in the class.
                    uri.AddPathSegments(std::string(step.text));
                    break;
                case LABEL:
                    uri.AddPathSegment(std::string(step.text));
                    break;
            }
        }
        EXPECT_EQ(uri.GetPathSegments(), c.segments);
        EXPECT_EQ(uri.HasTrailingSlash(), c.trailingSlash);
        // Empty segments and segments with an inner slash are valid; what makes one invalid is
        // tested further down.
        EXPECT_FALSE(uri.HasInvalidPathSegment());
    }
}

TEST(UriPathBuilding, AnyStreamableValueBecomesASegment) {
    URI uri;
    uri.AddPathSegments("/items/");
    uri.AddPathSegment(42);
    // The integer is written out as text, and adding it cleared the trailing slash left by
    // "/items/".
    EXPECT_EQ(uri.GetPath(), "/items/42");
}

TEST(UriRendering, LabelsAreEncodedSoTheyNeverChangeThePath) {
    URI uri("http://127.0.0.1:8080");
    uri.AddPathSegments("/v1/things/");
    // Holds separators, a space, a literal percent sign and a two-byte UTF-8 character, then the
    // four punctuation marks that need no encoding. The \xA9 escape ends at '~' because that is
    // not a hex digit.
    uri.AddPathSegment(std::string("a/b?c#d e%f\xC3\xA9~._-"));
    uri.AddPathSegments("/tail/");
    EXPECT_EQ(uri.GetURLEncodedPath(), "/v1/things/a%2Fb%3Fc%23d%20e%25f%C3%A9~._-/tail/");
    // The plain path is for reading only: the label's own slash and question mark can no longer be
    // told from real separators here.
    EXPECT_EQ(uri.GetPath(), "/v1/things/a/b?c#d e%f\xC3\xA9~._-/tail/");
}

TEST(UriRendering, QueryKeysAndValuesAreEncodedInInsertionOrder) {
    URI uri("https://h.example.com/x");
    uri.AddQueryStringParameter("tagKeys", "b");
    uri.AddQueryStringParameter("a&b=c", "1+1 = 2");
    uri.AddQueryStringParameter("tagKeys", "a");
    // A repeated key keeps both entries in their places, neither merged nor sorted. The plus sign
    // becomes %2B because many servers read a bare one as a space, while a space is written as
    // %20.
    EXPECT_EQ(uri.GetQueryString(), "?tagKeys=b&a%26b%3Dc=1%2B1%20%3D%202&tagKeys=a");
    EXPECT_EQ(uri.GetURIString(), "https://h.example.com/x?tagKeys=b&a%26b%3Dc=1%2B1%20%3D%202&tagKeys=a");
    EXPECT_EQ(uri.GetURIString(false), "https://h.example.com/x");
}

TEST(UriParsing, ReadsEveryPartAndRendersItBack) {
    const URI uri("http://127.0.0.1:8080/base/a%20b/c%2Fd?x=1&x=2&y=%26&flag#fragment");
    EXPECT_EQ(uri.GetScheme(), Scheme::HTTP);
    EXPECT_EQ(uri.GetAuthority(), "127.0.0.1");
    EXPECT_EQ(uri.GetPort(), 8080);
    // The path is split before it is decoded: "c%2Fd" stays one segment, "c/d", where decoding
    // first would have made two.
    EXPECT_EQ(uri.GetPathSegments(), (std::vector<std::string>{"base", "a b", "c/d"}));
    const Vexa::Http::QueryStringParameterCollection query{{"x", "1"}, {"x", "2"}, {"y", "&"}, {"flag", ""}};
    EXPECT_EQ(uri.GetQueryStringParameters(), query);
    // Rendering is not an exact copy of the input: the fragment is gone and the bare "flag" comes
    // back as "flag=". The encoded slash and ampersand do return as they were.
    EXPECT_EQ(uri.GetURIString(), "http://127.0.0.1:8080/base/a%20b/c%2Fd?x=1&x=2&y=%26&flag=");
}

TEST(UriParsing, DefaultsAndSpecialHosts) {
    struct Case {
        const char* text;
        Scheme scheme;
        const char* authority;
        int port;
        const char* rendered;
    };
    const Case cases[] = {
        {"https://h.example.com", Scheme::HTTPS, "h.example.com", 443, "https://h.example.com/"},
        {"HTTP://h.example.com:80/", Scheme::HTTP, "h.example.com", 80, "http://h.example.com/"},
        {"https://h.example.com:443/p/", Scheme::HTTPS, "h.example.com", 443, "https://h.example.com/p/"},
        {"h.example.com:8443", Scheme::HTTPS, "h.example.com", 8443, "https://h.example.com:8443/"},
        {"http://[::1]:9000/x", Scheme::HTTP, "[::1]", 9000, "http://[::1]:9000/x"},
        {"https://h.example.com:/p", Scheme::HTTPS, "h.example.com", 443, "https://h.example.com/p"},
        {"http://h.example.com:1", Scheme::HTTP, "h.example.com", 1, "http://h.example.com:1/"},
        {"http://h.example.com:65535", Scheme::HTTP, "h.example.com", 65535, "http://h.example.com:65535/"},
        {"http://h.example.com:0080", Scheme::HTTP, "h.example.com", 80, "http://h.example.com/"},
        {"https://[::1]:", Scheme::HTTPS, "[::1]", 443, "https://[::1]/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const URI uri(c.text);
        EXPECT_EQ(uri.GetScheme(), c.scheme);
        EXPECT_EQ(uri.GetAuthority(), c.authority);
        EXPECT_EQ(uri.GetPort(), c.port);
        EXPECT_EQ(uri.GetURIString(), c.rendered);
        EXPECT_FALSE(uri.HasInvalidPathSegment());
    }
}

// A port that is not a number from 1 to 65535, or an IPv6 literal without its ']', is refused
// rather than replaced by a default or taken whole as the host.
TEST(UriSafety, PortsOutside1To65535AndIPv6LiteralsWithoutTheirBracketAreRefused) {
    struct Case {
        const char* text;
        const char* what;  // in the message
    };
    // The large ports catch overflow: cut to 16 bits, 73616 would become 8080, and so would
    // 4294975376 cut to 32 bits. The rest catch lenient number parsing, which would accept signs,
    // spaces, a hex prefix or trailing characters.
    const Case refused[] = {
        {"http://h.example.com:73616", "port"},  // 8080 + 65536
        {"http://h.example.com:65536", "port"},
        {"http://h.example.com:4294975376", "port"},  // 8080 + 2^32
        {"http://h.example.com:99999999999999999999999", "port"},
        {"http://h.example.com:0", "port"},
        {"http://h.example.com:00", "port"},
        {"http://h.example.com:8080x", "port"},
        {"http://h.example.com:+8080", "port"},
        {"http://h.example.com:-1", "port"},
        {"http://h.example.com: 8080", "port"},
        {"http://h.example.com:8080 ", "port"},
        {"http://h.example.com:0x1F90", "port"},
        {"http://h.example.com:80:8080/p", "port"},
        {"https://h.example.com:notaport", "port"},
        {"h.example.com:8080x?a=b", "port"},
        {"http://[::1]:9000x", "port"},
        {"http://[::1]x", "port"},
        {"https://[::1:8443/x", "closing ']'"},
        {"http://[::1", "closing ']'"},
        {"http://[::1?a=b", "closing ']'"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.text);
        URI uri(c.text);
        // Despite its name, this query also reports a bad port or host, so one check before
        // sending covers both.
        EXPECT_TRUE(uri.HasInvalidPathSegment()) << "would go to " << uri.GetURIString();
        EXPECT_NE(uri.GetInvalidPathSegmentMessage().find(c.what), std::string::npos)
            << uri.GetInvalidPathSegmentMessage();
        // Building the operation's path does not make the URI sendable.
        uri.SetPath("/v1/items");
        // Unlike a dot segment, which SetPath clears, a refused port or host stays on record,
        // since a new path does not mend it.
        EXPECT_TRUE(uri.HasInvalidPathSegment());
    }
}

TEST(UriParsing, EndpointPathIsKeptBeforeAddedSegments) {
    URI uri("https://h.example.com/prefix/");
    uri.AddPathSegments("/v1/items");
    // The endpoint's trailing slash and the leading slash of the added text become a single
    // separator.
    EXPECT_EQ(uri.GetURLEncodedPath(), "/prefix/v1/items");
}

TEST(UriSafety, DotSegmentsAreRecordedAsInvalid) {
    // Goes through the splitting call, so each item between slashes is checked by itself.
    const auto literal = [](const char* text) {
        URI uri("https://h.example.com");
        uri.AddPathSegments(text);
        return uri;
    };
    // Adds the text as one segment; the record of a bad one travels with the returned URI.
    const auto label = [](const std::string& text) {
        URI uri("https://h.example.com/v1/");
        uri.AddPathSegment(text);
        return uri;
    };
    EXPECT_TRUE(label(".").HasInvalidPathSegment());
    // Outer slashes are stripped before the check, so "/../" is seen as "..".
    EXPECT_TRUE(label("/../").HasInvalidPathSegment());
    EXPECT_TRUE(literal("/a/../b").HasInvalidPathSegment());
    // The check sees decoded text; otherwise "%2E%2E" would pass here and still be resolved as
    // ".." by whoever decodes it later.
    EXPECT_TRUE(URI("https://h.example.com/a/%2E%2E/b").HasInvalidPathSegment());
    EXPECT_NE(label("..").GetInvalidPathSegmentMessage().find("\"..\""), std::string::npos);

    // Just the exact segments "." and ".." are refused, since URL resolution gives those two a
    // meaning; longer names that start with a dot are ordinary.
    EXPECT_FALSE(label("...").HasInvalidPathSegment());
    EXPECT_FALSE(label(".hidden").HasInvalidPathSegment());
    EXPECT_FALSE(label("a/..").HasInvalidPathSegment());  // one segment "a/.." is sent as "a%2F.."

    // SetPath replaces the whole path, so the record of the segment it removed goes too.
    URI reset = label("..");
    reset.SetPath("/fine/path");
    EXPECT_FALSE(reset.HasInvalidPathSegment());
    EXPECT_EQ(reset.GetPath(), "/fine/path");
}

}  // namespace
