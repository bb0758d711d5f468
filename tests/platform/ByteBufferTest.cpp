#include <gtest/gtest.h>

#include <vexa/core/utils/ByteBuffer.h>

#include "BufferText.h"

#include <string>
#include <utility>

using Vexa::Utils::ByteBuffer;
using Vexa::Utils::CryptoBuffer;
using PlatformTest::Bytes;
using PlatformTest::Text;

TEST(CryptoBuffer, ConstructionCopiesOrAdoptsBytes) {
    EXPECT_EQ(Text(CryptoBuffer(std::string("secret"))), "secret");
    EXPECT_EQ(Text(CryptoBuffer(reinterpret_cast<const unsigned char*>("abc"), 3)), "abc");

    const CryptoBuffer zeros(4);
    ASSERT_EQ(zeros.GetLength(), 4u);
    for (unsigned char b : zeros) EXPECT_EQ(b, 0);

    // From a plain array: a copy with its own storage.
    const ByteBuffer plain = Bytes("key");
    const CryptoBuffer copied(plain);
    EXPECT_EQ(Text(copied), "key");
    EXPECT_NE(copied.GetUnderlyingData(), plain.GetUnderlyingData());

    // From a plain temporary: the storage is taken over.
    ByteBuffer source = Bytes("moved");
    const unsigned char* storage = source.GetUnderlyingData();
    const CryptoBuffer adopted(std::move(source));
    EXPECT_EQ(adopted.GetUnderlyingData(), storage);
    EXPECT_FALSE(source.HasStorage());
    EXPECT_EQ(source.GetLength(), 0u);

    // Length 0 allocates nothing; a null source gives an empty buffer, never a length without storage.
    EXPECT_FALSE(CryptoBuffer(ByteBuffer()).HasStorage());
    const CryptoBuffer noStorage(nullptr, 5);
    EXPECT_FALSE(noStorage.HasStorage());
    EXPECT_EQ(noStorage.GetLength(), 0u);
    EXPECT_EQ(noStorage, CryptoBuffer());
    EXPECT_EQ(ByteBuffer(nullptr, 3).GetLength(), 0u);
}

TEST(CryptoBuffer, ZeroClearsHeldBytesAndIgnoresMissingStorage) {
    CryptoBuffer buffer(std::string("top secret"));
    buffer.Zero();
    EXPECT_EQ(buffer.GetLength(), 10u);
    ASSERT_TRUE(buffer.HasStorage());
    for (unsigned char b : buffer) EXPECT_EQ(b, 0);

    CryptoBuffer noStorage(nullptr, 64);  // nothing to write through
    noStorage.Zero();
    CryptoBuffer empty;
    empty.Zero();
    EXPECT_EQ(noStorage.GetLength(), 0u);
}

TEST(CryptoBuffer, AssignmentReplacesContentAndMoveEmptiesTheSource) {
    CryptoBuffer target(std::string("old bytes"));
    CryptoBuffer source(std::string("new"));
    const unsigned char* sourceStorage = source.GetUnderlyingData();
    target = std::move(source);
    EXPECT_EQ(Text(target), "new");
    EXPECT_EQ(target.GetUnderlyingData(), sourceStorage);
    EXPECT_FALSE(source.HasStorage());
    EXPECT_EQ(source.GetLength(), 0u);

    const CryptoBuffer other(std::string("copy"));
    target = other;
    EXPECT_EQ(Text(target), "copy");
    EXPECT_EQ(Text(other), "copy");

    target = Bytes("plain");
    EXPECT_EQ(Text(target), "plain");

    // Self-assignment keeps the bytes (they must not be zeroed first).
    CryptoBuffer& alias = target;
    target = alias;
    EXPECT_EQ(Text(target), "plain");
    target = std::move(alias);
    EXPECT_EQ(Text(target), "plain");

    // Assigning an empty buffer releases the storage.
    target = CryptoBuffer();
    EXPECT_FALSE(target.HasStorage());
    EXPECT_EQ(target.GetLength(), 0u);
}
