/*
 * Checks the hashing and encoding helpers against fixed answers: Base64 and hex in both
 * directions, SHA-256, HMAC-SHA-256 and the integer name hash. Bytes builds buffers from text for
 * the calls, and digests with known answers go through HexEncode so that they can be compared as
 * strings. The digest tests therefore rest on the hex test; when both fail, start with hex. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <vexa/core/utils/HashingUtils.h>

#include "BufferText.h"

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace HashingUtils = Vexa::Utils::HashingUtils;
using Vexa::Utils::ByteBuffer;
using PlatformTest::Bytes;
using PlatformTest::Text;

TEST(HashingUtils, Base64KnownVectorsRoundTrip) {
    // RFC 4648, section 10.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.first);
        // For "f" (01100110) the first six bits are 25, 'Z'; the two left over are filled with
        // zeros to 100000, which is 32, 'g'. Two '=' then complete the group of four.
        EXPECT_EQ(HashingUtils::Base64Encode(Bytes(v.first)), v.second);
        EXPECT_EQ(Text(HashingUtils::Base64Decode(v.second)), v.first);
    }

    // Every byte value, so that every alphabet character ('+' and '/' included) is exercised.
    ByteBuffer all(256);
    // The loop counter is an int because an unsigned char would wrap from 255 to 0 and never reach
    // 256.
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    const std::string encoded = HashingUtils::Base64Encode(all);
    EXPECT_NE(encoded.find('+'), std::string::npos);
    EXPECT_NE(encoded.find('/'), std::string::npos);
    // 256 bytes are 85 groups of three and one byte over, so this round trip covers the padded
    // tail as well as the full groups.
    EXPECT_EQ(HashingUtils::Base64Decode(encoded), all);
    // A zeroing buffer encodes like a plain one.
    EXPECT_EQ(HashingUtils::Base64Encode(Vexa::Utils::CryptoBuffer(std::string("foob"))), "Zm9vYg==");
}

TEST(HashingUtils, Base64DecodeRefusesInvalidText) {
    // The case with a NUL needs its explicit length. Built from the bare literal it would end at
    // "Zm" and be refused for its length, leaving the NUL untested.
    const std::string invalid[] = {
        "Zg",           // missing padding
        "Zg=",          // length not a multiple of 4
        "Z===",         // three padding characters
        "====",         // padding only
        "=Zg=",         // padding in front
        "Zg=a",         // data after padding
        "Zg==Zg==",     // padding in the middle
        "Zm9-",         // URL-safe alphabet
        "Zm9_",         //
        "Zm 9v",        // white space
        "Zm9v\n",       //
        std::string("Zm\0v", 4),
    };
    for (const auto& text : invalid) {
        SCOPED_TRACE(text);
        const ByteBuffer decoded = HashingUtils::Base64Decode(text);
        EXPECT_EQ(decoded.GetLength(), 0u);
        // Stricter than a length of zero: a refused text must give a buffer that holds no storage,
        // so nothing decoded before the bad character is left behind.
        EXPECT_FALSE(decoded.HasStorage());
    }
}

TEST(HashingUtils, HexEncodeAndDecode) {
    // The length of 4 is needed because the first byte is a NUL, which would otherwise end the
    // string at once. Encoding writes lower-case digits.
    EXPECT_EQ(HashingUtils::HexEncode(Bytes(std::string("\x00\x7f\xab\xff", 4))), "007fabff");
    // Decoding takes digits of either case, even mixed within one byte as in "bf".
    EXPECT_EQ(HashingUtils::HexDecode("007FabfF"), Bytes(std::string("\x00\x7f\xab\xff", 4)));
    EXPECT_EQ(HashingUtils::HexEncode(ByteBuffer()), "");
    // An odd number of digits cannot form whole bytes, so the result is empty instead of one byte
    // and a remainder.
    EXPECT_EQ(HashingUtils::HexDecode("abc").GetLength(), 0u);
    EXPECT_EQ(HashingUtils::HexDecode("zz").GetLength(), 0u);
    // The first digit is valid and the second is not, so both halves of a pair have to be checked.
    EXPECT_EQ(HashingUtils::HexDecode("0g").GetLength(), 0u);
}

TEST(HashingUtils, Sha256KnownAnswers) {
    const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // Empty input is a message of length zero with a digest of its own, not an error, and both
    // overloads must agree on it.
    EXPECT_EQ(HashingUtils::HexEncode(HashingUtils::CalculateSHA256(std::string())), emptyDigest);
    EXPECT_EQ(HashingUtils::HexEncode(HashingUtils::CalculateSHA256(ByteBuffer())), emptyDigest);
    EXPECT_EQ(HashingUtils::HexEncode(HashingUtils::CalculateSHA256(std::string("abc"))), abcDigest);
    EXPECT_EQ(HashingUtils::HexEncode(HashingUtils::CalculateSHA256(Bytes("abc"))), abcDigest);

    // A stream is hashed from its read position to its end and left at that position.
    std::istringstream stream("xxabc");
    // Skips "xx". The digest matches that of "abc" only if hashing starts here and not at the
    // beginning of the stream.
    stream.seekg(2);
    EXPECT_EQ(HashingUtils::HexEncode(HashingUtils::CalculateSHA256(stream)), abcDigest);
    // tellg gives -1 on a failed stream, so this also requires that no failure state is left from
    // reading to the end.
    EXPECT_EQ(stream.tellg(), std::streampos(2));
    std::string rest;
    stream >> rest;
    EXPECT_EQ(rest, "abc");

    // A body larger than one read chunk.
    const std::string large(100000, 'a');
    std::istringstream largeStream(large);
    // The expected digest comes from the string overload, which the known answers above already
    // tie down.
    EXPECT_EQ(HashingUtils::CalculateSHA256(largeStream), HashingUtils::CalculateSHA256(large));
}

TEST(HashingUtils, HmacSha256KnownAnswers) {
    struct Case {
        // Keys are held as strings and turned into buffers at the call, since several are raw
        // bytes rather than text.
        std::string key;
        std::string data;
        const char* mac;
    };
    const Case cases[] = {
        // RFC 4231, test cases 1, 2 and 6 (a key longer than the block size).
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        // An empty key and empty data.
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto& c : cases) {
        // The MAC labels the case because some keys are unprintable and one is empty.
        SCOPED_TRACE(c.mac);
        // Data comes first and key second. Both can be given as buffers, as in the next check, so
        // swapping them would still compile and give a different MAC.
        EXPECT_EQ(HashingUtils::HexEncode(HashingUtils::CalculateSHA256HMAC(c.data, Bytes(c.key))), c.mac);
        EXPECT_EQ(HashingUtils::HexEncode(HashingUtils::CalculateSHA256HMAC(Bytes(c.data), Bytes(c.key))), c.mac);
    }
}

TEST(HashingUtils, HashStringIsDocumentedFnv1aAwayFromSmallValues) {
    // 32-bit FNV-1a: the offset basis for the empty name, 0xe40c292c for "a".
    EXPECT_EQ(static_cast<unsigned>(HashingUtils::HashString("")), 2166136261u);
    // The offset basis 0x811c9dc5 xor 0x61 is 0x811c9da4; times the prime 0x01000193, kept to 32
    // bits, that is 0xe40c292c. The cast is needed because the hash is a signed int and this value
    // has its top bit set.
    EXPECT_EQ(static_cast<unsigned>(HashingUtils::HashString("a")), 0xe40c292cu);
    // A null pointer counts as the empty name and is not dereferenced.
    EXPECT_EQ(HashingUtils::HashString(static_cast<const char*>(nullptr)), HashingUtils::HashString(""));
    // "VNPK" has the raw FNV-1a hash 172, which is moved up by 1024.
    EXPECT_EQ(HashingUtils::HashString("VNPK"), 172 + 1024);

    // The C-string and std::string forms agree, except that only the latter sees past a NUL.
    EXPECT_EQ(HashingUtils::HashString(std::string("FAILED")), HashingUtils::HashString("FAILED"));
    // The 8 bytes are the six letters, the NUL and the 'X'. The C-string form stops after six, so
    // the two hashes differ.
    EXPECT_NE(HashingUtils::HashString(std::string("FAILED\0X", 8)), HashingUtils::HashString("FAILED"));
    EXPECT_NE(HashingUtils::HashString("FAILED"), HashingUtils::HashString("failed"));
}

TEST(HashingUtils, HashStringSeparatesTypicalNameTables) {
    // Error and enumeration names in the shapes that service models use.
    const std::vector<std::string> names = {
        "InternalServerException", "UnauthorizedException", "AccessDeniedException", "ConflictException",
        "ResourceNotFoundException", "ServiceQuotaExceededException", "ThrottlingException", "ValidationException",
        "InternalException", "ResourceAlreadyExistsException", "PolicyLengthExceededException",
        "IdempotentParameterMismatchException", "LimitExceededException", "ConcurrentModificationException",
        "InvalidInputException", "ResourceInUseException", "InvalidStateException", "PROGRAMMATIC_ACCESS",
        "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "FAILED", "SUCCEEDED", "PENDING",
        "IN_PROGRESS", "COMPLETED", "CANCELLED", "CRITICAL", "HIGH", "MEDIUM", "LOW", "INFORMATIONAL", "NONE",
        "ACTIVE", "INACTIVE", "CREATING", "CREATE_FAILED", "UPDATING", "UPDATE_FAILED", "DELETING",
        "DELETE_FAILED", "SUBMITTED", "SKIPPED", "CONFIRMED", "GITHUB", "GITLAB", "BITBUCKET", "WAITING_FOR_BUILD",
        "BUILDING", "WAITING_FOR_SCAN", "SCANNING", "MODERATE", "CALLS", "ACCESSES", "RUNS_ON", "PUBLISHED",
        "DEDUPLICATED", "CONTENT_BASED", "VEXA_SERVICE_EVENTS", "PARTNER_EVENTS", "TEXT", "IMAGE", "DOCUMENT",
        "patch_creation_policy_disabled", "github_destination_not_enabled", "S256", "ENABLED", "DISABLED",
        "ALLOW", "DENY", "COUNT", "BLOCK", "TRIM_HORIZON", "LATEST", "AT_TIMESTAMP", "a", "b", "A", "B", "",
    };
    // Collects the hashes seen so far. The names above must be distinct, since a name listed twice
    // would be reported as a collision.
    std::set<int> hashes;
    for (const auto& name : names) {
        const int hash = HashingUtils::HashString(name.c_str());
        // Compared as unsigned: a hash with its top bit set is a negative int and would fail a
        // signed comparison although it is far above the minimum.
        EXPECT_GE(static_cast<unsigned>(hash), HashingUtils::kMinNameHash) << name;
        // insert reports false in second when the hash is already in the set, which means an
        // earlier name produced the same value.
        EXPECT_TRUE(hashes.insert(hash).second) << "collision for " << name;
    }
}
