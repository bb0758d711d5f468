// The attachment byte strings: base64 on the wire, and their bytes overwritten with zeros before
// their storage goes back to the allocator (on release, on replacement, and with no clear copy
// left behind by decoding).
//
// This test program defines the core's tagged allocation functions itself: the dynamic linker
// binds every library's calls to these definitions, which keep a copy of each block's bytes as it
// is freed, so the test can see what the freed memory held.

#include <gtest/gtest.h>

#include <vexa/core/utils/ByteBuffer.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/core/utils/memory/Memory.h>
#include <vexa/parlenza/model/BrandProfileAttributeInput.h>
#include <vexa/parlenza/model/CreateBrandProfileAttributesRequest.h>
#include <vexa/parlenza/model/UpdateBrandProfileAttributeRequest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <string>
#include <vector>
#include "ParsedJson.h"

namespace {

// Sizes of live blocks, and the bytes of the blocks freed while recording.
struct FreedBlocks {
    std::mutex mutex;
    std::map<const void*, std::size_t> sizes;
    bool recording = false;
    std::vector<std::pair<const void*, std::vector<unsigned char>>> freed;
};

FreedBlocks& Blocks() {
    static FreedBlocks* blocks = new FreedBlocks;  // never destroyed: the allocator outlives every static
    return *blocks;
}

}  // namespace

namespace Vexa {

void* Malloc(const char* /*allocationTag*/, std::size_t allocationSize) {
    void* block = std::malloc(allocationSize == 0 ? 1 : allocationSize);
    std::lock_guard<std::mutex> lock(Blocks().mutex);
    Blocks().sizes[block] = allocationSize;
    return block;
}

void Free(void* memoryPtr) {
    if (memoryPtr == nullptr) return;
    {
        FreedBlocks& blocks = Blocks();
        std::lock_guard<std::mutex> lock(blocks.mutex);
        auto it = blocks.sizes.find(memoryPtr);
        if (it != blocks.sizes.end()) {
            if (blocks.recording) {
                const auto* bytes = static_cast<const unsigned char*>(memoryPtr);
                blocks.freed.emplace_back(memoryPtr, std::vector<unsigned char>(bytes, bytes + it->second));
            }
            blocks.sizes.erase(it);
        }
    }
    std::free(memoryPtr);
}

}  // namespace Vexa

namespace {

using namespace Vexa::Parlenza::Model;
using Vexa::Utils::CryptoBuffer;
using Vexa::Utils::Json::JsonValue;

// A recognisable secret and its standard base64 text.
const std::string kSecret = "PARLENZA-SECRET!";
const char kSecretBase64[] = "UEFSTEVOWkEtU0VDUkVUIQ==";
const std::string kOther = "another-attachment";

CryptoBuffer Bytes(const std::string& text) { return CryptoBuffer(text); }

std::string Text(const Vexa::Utils::ByteBuffer& bytes) {
    return bytes.GetLength() == 0 ? std::string() : std::string(reinterpret_cast<const char*>(bytes.GetUnderlyingData()), bytes.GetLength());
}

// Records the blocks freed during its lifetime.
class Recorder {
public:
    Recorder() {
        std::lock_guard<std::mutex> lock(Blocks().mutex);
        Blocks().freed.clear();
        Blocks().recording = true;
    }
    ~Recorder() { Stop(); }

    void Stop() {
        std::lock_guard<std::mutex> lock(Blocks().mutex);
        Blocks().recording = false;
    }

    // The bytes from `storage` to the end of its block as they were when the block was freed;
    // fails when no block holding `storage` was freed. (A block may start with bookkeeping words
    // before the storage that its owner sees.)
    std::vector<unsigned char> FreedBytes(const void* storage) const {
        std::lock_guard<std::mutex> lock(Blocks().mutex);
        const auto* at = static_cast<const unsigned char*>(storage);
        for (const auto& block : Blocks().freed) {
            const auto* start = static_cast<const unsigned char*>(block.first);
            if (at >= start && at < start + block.second.size())
                return std::vector<unsigned char>(block.second.begin() + (at - start), block.second.end());
        }
        ADD_FAILURE() << "block not freed while recording";
        return {1};
    }

    // Whether any block freed while recording held the text.
    bool AnyFreedBlockHeld(const std::string& text) const {
        std::lock_guard<std::mutex> lock(Blocks().mutex);
        for (const auto& block : Blocks().freed) {
            if (std::search(block.second.begin(), block.second.end(), text.begin(), text.end()) != block.second.end())
                return true;
        }
        return false;
    }
};

bool AllZero(const std::vector<unsigned char>& bytes) {
    return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

using VexaTest::Parse;

}  // namespace

TEST(ParlenzaAttachments, TravelAsStandardBase64AndReadBackToTheSameBytes) {
    const BrandProfileAttributeInput input = BrandProfileAttributeInput().WithAttachmentBody(Bytes(kSecret));
    const std::string written = input.Jsonize().View().WriteCompact();
    EXPECT_EQ(written, std::string(R"({"attachmentBody":")") + kSecretBase64 + R"("})");
    const BrandProfileAttributeInput back(Parse(written).View());
    EXPECT_TRUE(back.AttachmentBodyHasBeenSet());
    EXPECT_EQ(Text(back.GetAttachmentBody()), kSecret);

    // Set but empty: empty text, and empty text reads back as a set, empty buffer.
    const BrandProfileAttributeInput empty = BrandProfileAttributeInput().WithAttachmentBody(CryptoBuffer());
    EXPECT_EQ(empty.Jsonize().View().WriteCompact(), R"({"attachmentBody":""})");
    const BrandProfileAttributeInput emptyBack(Parse(R"({"attachmentBody":""})").View());
    EXPECT_TRUE(emptyBack.AttachmentBodyHasBeenSet());
    EXPECT_EQ(emptyBack.GetAttachmentBody().GetLength(), 0u);

    // Text that is not base64 still sets the member (with what the decoder gives: nothing).
    const BrandProfileAttributeInput bad(Parse(R"({"attachmentBody":"not base64!"})").View());
    EXPECT_TRUE(bad.AttachmentBodyHasBeenSet());
    EXPECT_EQ(bad.GetAttachmentBody().GetLength(), 0u);

    // The update request writes its attachment the same way.
    UpdateBrandProfileAttributeRequest update;
    update.SetAttachmentBody(Bytes(kSecret));
    EXPECT_EQ(Parse(update.SerializePayload()).View().GetString("attachmentBody"), kSecretBase64);
}

TEST(ParlenzaAttachments, DecodingLeavesNoClearCopyAndReplacementZeroesTheOldBytes) {
    const JsonValue first = Parse(std::string(R"({"attributeName":"a","attachmentBody":")") + kSecretBase64 + R"("})");
    Recorder recorder;
    auto input = std::make_unique<BrandProfileAttributeInput>(first.View());
    ASSERT_EQ(Text(input->GetAttachmentBody()), kSecret);
    EXPECT_FALSE(recorder.AnyFreedBlockHeld(kSecret));  // the decoded bytes went straight into the member

    // A second read replaces the bytes: the old block is zeroed before it is freed.
    const unsigned char* old = input->GetAttachmentBody().GetUnderlyingData();
    *input = Parse(R"({"attachmentBody":"YW5vdGhlci1hdHRhY2htZW50"})").View();
    EXPECT_EQ(Text(input->GetAttachmentBody()), kOther);
    EXPECT_TRUE(AllZero(recorder.FreedBytes(old)));

    // So is the current one when the structure goes.
    const unsigned char* current = input->GetAttachmentBody().GetUnderlyingData();
    input.reset();
    EXPECT_TRUE(AllZero(recorder.FreedBytes(current)));
    EXPECT_FALSE(recorder.AnyFreedBlockHeld(kSecret));
    EXPECT_FALSE(recorder.AnyFreedBlockHeld(kOther));
}

TEST(ParlenzaAttachments, BothRequestsZeroTheirAttachmentsWhenReleased) {
    Recorder recorder;
    std::vector<const unsigned char*> storage;
    {
        CreateBrandProfileAttributesRequest create;
        create.AddAttributes(BrandProfileAttributeInput().WithAttributeName("one").WithAttachmentBody(Bytes(kSecret)));
        create.AddAttributes(BrandProfileAttributeInput().WithAttributeName("two").WithAttachmentBody(Bytes(kOther)));
        for (const auto& attribute : create.GetAttributes()) storage.push_back(attribute.GetAttachmentBody().GetUnderlyingData());

        // The update request's attachment is a zeroing buffer as well.
        UpdateBrandProfileAttributeRequest update;
        update.SetAttachmentBody(Bytes(kSecret));
        storage.push_back(update.GetAttachmentBody().GetUnderlyingData());
        static_assert(std::is_same<std::decay_t<decltype(update.GetAttachmentBody())>, CryptoBuffer>::value,
                      "the update attachment zeroes its bytes");
    }
    ASSERT_EQ(storage.size(), 3u);
    for (const unsigned char* block : storage) EXPECT_TRUE(AllZero(recorder.FreedBytes(block)));
    // Neither the copies made while filling the requests nor the requests leave the bytes behind.
    EXPECT_FALSE(recorder.AnyFreedBlockHeld(kSecret));
    EXPECT_FALSE(recorder.AnyFreedBlockHeld(kOther));
}
