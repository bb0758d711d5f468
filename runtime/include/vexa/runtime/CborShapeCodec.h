#pragma once

#include <vexa/core/utils/ByteBuffer.h>
#include <vexa/core/utils/DateTime.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/memory/Memory.h>
#include <vexa/runtime/SensitiveString.h>
#include <vexa/kivo/Allocator.h>
#include <vexa/kivo/cbor/Cbor.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The CBOR shape codec: how model values are read from and written to CBOR maps. Generated readers
// and writers call these helpers; every reader leaves the decoder after the item it was given, so a
// value of an unexpected kind is skipped whole and never read as the enclosing map's next key.
namespace Vexa {
namespace Cbor {

using Decoder = Vexa::Kivo::Cbor::CborDecoder;
using DecoderPtr = std::shared_ptr<Decoder>;
using Encoder = Vexa::Kivo::Cbor::CborEncoder;
using Kind = Vexa::Kivo::Cbor::CborType;

// Deepest nesting of model values a reader follows; deeper input is a decode failure that ends the
// reading (the enclosing definite maps log it).
constexpr int kMaxModelDepth = 64;

// Codes 0 (none) and 3 (end of input) leave a decoder usable.
inline bool Usable(const Decoder& decoder) {
    const std::uint32_t code = decoder.LastError();
    return code == Vexa::Kivo::Cbor::CborErrorCode::None || code == Vexa::Kivo::Cbor::CborErrorCode::EndOfInput;
}

inline bool IsKind(Decoder& decoder, Kind kind) {
    const auto next = decoder.PeekType();
    return next && *next == kind;
}

inline void Skip(Decoder& decoder) { decoder.ConsumeNextWholeDataItem(); }

inline std::string ToString(Vexa::Kivo::ByteCursor cursor) {
    return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// A text of the input as it stands there: valid while the decoder's bytes live.
inline std::string_view ToView(Vexa::Kivo::ByteCursor cursor) {
    return std::string_view(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

namespace Detail {
template <typename T, typename ITEM>
void Assign(T& value, const ITEM& item) {
    value = item;
}
inline void Assign(std::string& value, Vexa::Kivo::ByteCursor item) { value = ToString(item); }
}  // namespace Detail

// Counts nested model reads from one decoder (a nested read continues on its parent's decoder).
class DepthGuard {
public:
    explicit DepthGuard(Decoder& decoder) : m_depth(++decoder.ReaderDepth()) {}
    ~DepthGuard() { --m_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool TooDeep() const { return m_depth > static_cast<std::uint32_t>(kMaxModelDepth); }

private:
    std::uint32_t& m_depth;
};

namespace Detail {
// A key that is no definite text, with its value, skipped (kept out of line: it is rare). A text
// that could not be popped has spent the decoder, and the skips do nothing.
[[gnu::noinline]] inline void SkipPair(Decoder& decoder) {
    Skip(decoder);
    Skip(decoder);
}
}  // namespace Detail

// A map key: a definite text is popped and seen where it stands in the input; any other item
// (an indefinite text included) is skipped with its value.
[[gnu::always_inline]] inline bool ReadKey(Decoder& decoder, std::string_view& key) {
    Vexa::Kivo::ByteCursor text;
    if (decoder.TryPopTextVal(text)) {
        key = ToView(text);
        return true;
    }
    Detail::SkipPair(decoder);
    return false;
}

// As above, the key copied.
inline bool ReadKey(Decoder& decoder, std::string& key) {
    std::string_view view;
    if (!ReadKey(decoder, view)) return false;
    key.assign(view.data(), view.size());
    return true;
}

// Reads one map (definite or indefinite) at the decoder's position. readMember(key) reads the value of
// a key it knows and answers true; the value of any other key is skipped whole. The key is a view
// into the input, valid during the call. In a definite map a decoder failure after a key logs
// "Invalid data received for <key>" under the class's tag and ends the reading; in an indefinite
// map it ends the reading silently. Anything but a map is left in place.
template <typename READ_MEMBER>
void ReadMap(Decoder& decoder, const char* classTag, READ_MEMBER&& readMember) {
    DepthGuard depth(decoder);
    std::uint64_t count = 0;
    std::string_view key;
    if (!depth.TooDeep() && decoder.TryPopMapStart(count)) {
        for (std::uint64_t pass = 0; pass < count; ++pass) {
            if (!ReadKey(decoder, key)) {
                if (!Usable(decoder)) return;
                continue;
            }
            if (!readMember(key)) Skip(decoder);
            if (!Usable(decoder)) {
                Vexa::Utils::Logging::LogError(classTag, "Invalid data received for " + std::string(key));
                return;
            }
        }
        return;
    }
    // Not a definite map that could be popped: an indefinite map, a map too deep, or anything else
    // (left in place, or a failure the pop recorded).
    const auto kind = decoder.PeekType();
    if (!kind || (*kind != Kind::MapStart && *kind != Kind::IndefMapStart)) return;
    if (depth.TooDeep()) {
        decoder.Fail(Vexa::Kivo::Cbor::CborErrorCode::TooDeep);
        return;
    }
    if (*kind == Kind::MapStart) return;  // a definite map that could not be popped failed the decoder
    decoder.ConsumeNextSingleElement();
    while (Usable(decoder)) {
        const auto next = decoder.PeekType();
        if (!next) return;
        if (*next == Kind::Break) {
            decoder.ConsumeNextSingleElement();
            return;
        }
        if (!ReadKey(decoder, key)) continue;
        if (!readMember(key)) Skip(decoder);
    }
}

// Reads the elements of an array (definite or indefinite); readElement reads exactly one item.
// Anything but an array is skipped whole; the answer tells whether an array was there.
template <typename READ_ELEMENT>
bool ReadArray(Decoder& decoder, READ_ELEMENT&& readElement) {
    std::uint64_t count = 0;
    if (decoder.TryPopArrayStart(count)) {
        for (std::uint64_t i = 0; i < count && Usable(decoder); ++i) readElement();
        return true;
    }
    const auto kind = decoder.PeekType();
    if (!kind) return false;
    if (*kind == Kind::ArrayStart) return false;  // a definite array that could not be popped failed the decoder
    if (*kind != Kind::IndefArrayStart) {
        Skip(decoder);
        return false;
    }
    decoder.ConsumeNextSingleElement();
    while (Usable(decoder)) {
        const auto next = decoder.PeekType();
        if (!next) break;
        if (*next == Kind::Break) {
            decoder.ConsumeNextSingleElement();
            break;
        }
        readElement();
    }
    return true;
}

// Reads the elements of an array into a list, appending one element per element item that
// readElement(element) takes (it answers whether it did: an element cut short by a decoder failure
// counts as taken and is kept with what was read; an element it refuses is dropped).
// A definite count reserves room for the elements: the decoder has checked that each of them can
// take a byte of the input left, so a count never reserves more than the input could fill, and the
// room grows geometrically when a repeated member appends to a list again. Anything but an array
// is skipped whole; the answer tells whether an array was there.
template <typename T, typename READ_ELEMENT>
bool ReadList(Decoder& decoder, std::vector<T>& list, READ_ELEMENT&& readElement) {
    auto readOne = [&] {
        if constexpr (std::is_same<T, bool>::value) {
            bool element = false;
            if (readElement(element)) list.push_back(element);
        } else {
            list.emplace_back();
            if (!readElement(list.back())) list.pop_back();
        }
    };
    std::uint64_t count = 0;
    if (decoder.TryPopArrayStart(count)) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, decoder.GetRemainingLength()));
        if (wanted > list.capacity() - list.size()) list.reserve(list.size() + std::max(wanted, list.size()));
        for (std::uint64_t i = 0; i < count && Usable(decoder); ++i) readOne();
        return true;
    }
    return ReadArray(decoder, readOne);
}

// Reads the entries of a map member; readValue(key) reads exactly one value item, the key being a
// view into the input valid during the call. Anything but a map is skipped whole; the answer tells
// whether a map was there.
template <typename READ_VALUE>
bool ReadMapEntries(Decoder& decoder, READ_VALUE&& readValue) {
    std::string_view key;
    std::uint64_t count = 0;
    if (decoder.TryPopMapStart(count)) {
        for (std::uint64_t pass = 0; pass < count && Usable(decoder); ++pass) {
            if (ReadKey(decoder, key)) readValue(key);
        }
        return true;
    }
    const auto kind = decoder.PeekType();
    if (!kind) return false;
    if (*kind != Kind::MapStart && *kind != Kind::IndefMapStart) {
        Skip(decoder);
        return false;
    }
    if (*kind == Kind::MapStart) return false;  // a definite map that could not be popped failed the decoder
    decoder.ConsumeNextSingleElement();
    while (Usable(decoder)) {
        const auto next = decoder.PeekType();
        if (!next) break;
        if (*next == Kind::Break) {
            decoder.ConsumeNextSingleElement();
            break;
        }
        if (ReadKey(decoder, key)) readValue(key);
    }
    return true;
}

namespace Detail {
// One item of `kind` popped by `pop` into `value`; an item of another kind is skipped whole.
template <typename POP, typename T>
bool ReadScalar(Decoder& decoder, Kind kind, POP&& pop, T& value) {
    if (!IsKind(decoder, kind)) {
        if (decoder.PeekType()) Skip(decoder);
        return false;
    }
    const auto item = pop();
    if (!item) return false;
    Assign(value, *item);
    return true;
}

// A definite string of `definite`'s kind, or the chunks of an indefinite one (`indefinite`) joined;
// anything else is skipped whole. An indefinite string cut short by a decoder failure or the end of
// the input counts as read: the value is the chunks read before.
template <typename POP>
bool ReadChunked(Decoder& decoder, Kind definite, Kind indefinite, POP&& pop, std::string& value) {
    const auto kind = decoder.PeekType();
    if (!kind) return false;
    if (*kind == definite) {
        const auto chunk = pop();
        if (!chunk) return false;
        value = ToString(*chunk);
        return true;
    }
    if (*kind != indefinite) {
        Skip(decoder);
        return false;
    }
    decoder.ConsumeNextSingleElement();
    value.clear();
    while (Usable(decoder)) {
        const auto next = decoder.PeekType();
        if (!next) break;
        if (*next == Kind::Break) {
            decoder.ConsumeNextSingleElement();
            break;
        }
        const auto chunk = pop();
        if (!chunk) break;
        value.append(reinterpret_cast<const char*>(chunk->ptr), chunk->len);
    }
    return true;
}
}  // namespace Detail

// Text: a definite string, or the chunks of an indefinite one joined; anything else is skipped.
inline bool ReadString(Decoder& decoder, std::string& value) {
    Vexa::Kivo::ByteCursor text;
    if (decoder.TryPopTextVal(text)) {
        value.assign(reinterpret_cast<const char*>(text.ptr), text.len);
        return true;
    }
    return Detail::ReadChunked(decoder, Kind::Text, Kind::IndefTextStart, [&] { return decoder.PopNextTextVal(); },
                               value);
}

// An enumeration name: definite text only (a name in chunks is skipped like any other item).
inline bool ReadName(Decoder& decoder, std::string& name) {
    return Detail::ReadScalar(decoder, Kind::Text, [&] { return decoder.PopNextTextVal(); }, name);
}

// As above, the name seen where it stands in the input (valid while the decoder's bytes live).
inline bool ReadName(Decoder& decoder, std::string_view& name) {
    Vexa::Kivo::ByteCursor text;
    if (decoder.TryPopTextVal(text)) {
        name = ToView(text);
        return true;
    }
    if (decoder.PeekType()) Skip(decoder);
    return false;
}

// A signed 64-bit integer from an unsigned or negative integer item; values outside the signed
// 64-bit range, and items of other kinds, are skipped and leave the value unchanged.
inline bool ReadInt64(Decoder& decoder, long long& value) {
    const auto kind = decoder.PeekType();
    if (!kind) return false;
    if (*kind == Kind::UInt) {
        const auto number = decoder.PopNextUnsignedIntVal();
        if (!number || *number > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return false;
        value = static_cast<long long>(*number);
        return true;
    }
    if (*kind == Kind::NegInt) {
        const auto argument = decoder.PopNextNegativeIntVal();
        if (!argument || *argument > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return false;
        value = -1 - static_cast<long long>(*argument);
        return true;
    }
    Skip(decoder);
    return false;
}

// A 32-bit integer: as ReadInt64, and a value outside the 32-bit range is consumed and leaves the
// value unchanged.
inline bool ReadInt32(Decoder& decoder, int& value) {
    long long wide = 0;
    if (!ReadInt64(decoder, wide)) return false;
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) return false;
    value = static_cast<int>(wide);
    return true;
}

// A double from a float item, or from an integer item (a peer may send 12 for 12.0); anything else
// is skipped whole.
inline bool ReadDouble(Decoder& decoder, double& value) {
    const auto kind = decoder.PeekType();
    if (kind && *kind == Kind::UInt) {
        const auto number = decoder.PopNextUnsignedIntVal();
        if (!number) return false;
        value = static_cast<double>(*number);
        return true;
    }
    if (kind && *kind == Kind::NegInt) {
        const auto argument = decoder.PopNextNegativeIntVal();
        if (!argument) return false;
        value = -1.0 - static_cast<double>(*argument);
        return true;
    }
    return Detail::ReadScalar(decoder, Kind::Float, [&] { return decoder.PopNextFloatVal(); }, value);
}

inline bool ReadBool(Decoder& decoder, bool& value) {
    return Detail::ReadScalar(decoder, Kind::Bool, [&] { return decoder.PopNextBooleanVal(); }, value);
}

// A date-time: tag 1 followed by seconds since the epoch as a float, an unsigned integer or (before
// 1970) a negative integer. Another tag, or another item, is skipped whole.
inline bool ReadDateTime(Decoder& decoder, Vexa::Utils::DateTime& value) {
    if (!IsKind(decoder, Kind::Tag)) {
        if (decoder.PeekType()) Skip(decoder);
        return false;
    }
    const auto tag = decoder.PopNextTagVal();
    if (!tag) return false;
    if (*tag != 1) {
        Skip(decoder);
        return false;
    }
    const auto kind = decoder.PeekType();
    if (!kind) return false;
    if (*kind == Kind::Float) {
        const auto seconds = decoder.PopNextFloatVal();
        if (!seconds) return false;
        value = Vexa::Utils::DateTime(*seconds);
        return true;
    }
    long long seconds = 0;
    if (!ReadInt64(decoder, seconds)) return false;
    value = Vexa::Utils::DateTime::FromEpochSeconds(seconds);
    return true;
}

// A byte string, definite or in chunks; anything else is skipped whole.
inline bool ReadBytes(Decoder& decoder, std::string& bytes) {
    return Detail::ReadChunked(decoder, Kind::Bytes, Kind::IndefBytesStart, [&] { return decoder.PopNextBytesVal(); },
                               bytes);
}

// A text that holds a secret: read as ReadString, and the text read in passing is wiped.
inline bool ReadString(Decoder& decoder, Vexa::Utils::SensitiveString& value) {
    std::string text;
    const bool read = ReadString(decoder, text);
    if (read) value = std::move(text);
    Vexa::Utils::SensitiveString::Wipe(text);
    return read;
}

// A plain byte array from a byte string, definite or in chunks.
inline bool ReadBytes(Decoder& decoder, Vexa::Utils::ByteBuffer& value) {
    std::string bytes;
    if (!ReadBytes(decoder, bytes)) return false;
    value = Vexa::Utils::ByteBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return true;
}

namespace Detail {
// Bytes gathered from chunks, grown geometrically; every block is zeroed before it is released.
class WipedBytes {
public:
    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes() { Wipe(m_bytes); }

    void Append(const unsigned char* data, std::size_t length) {
        if (m_bytes.size() + length > m_bytes.capacity()) {
            std::vector<unsigned char> larger;
            larger.reserve(std::max(m_bytes.capacity() * 2, m_bytes.size() + length));
            larger.assign(m_bytes.begin(), m_bytes.end());
            Wipe(m_bytes);
            m_bytes.swap(larger);
        }
        m_bytes.insert(m_bytes.end(), data, data + length);
    }
    Vexa::Utils::CryptoBuffer Take() const {
        return m_bytes.empty() ? Vexa::Utils::CryptoBuffer() : Vexa::Utils::CryptoBuffer(m_bytes.data(), m_bytes.size());
    }

private:
    static void Wipe(std::vector<unsigned char>& bytes) {
        if (!bytes.empty()) Vexa::Security::SecureMemClear(bytes.data(), bytes.size());
    }
    std::vector<unsigned char> m_bytes;
};
}  // namespace Detail

// A secret byte string: the bytes go into zeroing storage only, so no clear copy stays behind. A
// definite string is copied once; the chunks of an indefinite one are gathered (in amortised
// linear time) up to the break, which is consumed; an item that is not a byte string, a decoder
// failure or the end of the input ends the gathering with what was gathered, and the string counts
// as read. Empty input gives a buffer without storage.
inline bool ReadBytes(Decoder& decoder, Vexa::Utils::CryptoBuffer& value) {
    const auto kind = decoder.PeekType();
    if (!kind) return false;
    if (*kind == Kind::Bytes) {
        const auto chunk = decoder.PopNextBytesVal();
        if (!chunk) return false;
        value = chunk->len ? Vexa::Utils::CryptoBuffer(chunk->ptr, chunk->len) : Vexa::Utils::CryptoBuffer();
        return true;
    }
    if (*kind != Kind::IndefBytesStart) {
        Skip(decoder);
        return false;
    }
    decoder.ConsumeNextSingleElement();
    Detail::WipedBytes gathered;
    while (Usable(decoder)) {
        const auto next = decoder.PeekType();
        if (!next) break;
        if (*next == Kind::Break) {
            decoder.ConsumeNextSingleElement();
            break;
        }
        if (*next != Kind::Bytes) break;
        const auto chunk = decoder.PopNextBytesVal();
        if (!chunk) break;
        gathered.Append(chunk->ptr, chunk->len);
    }
    value = gathered.Take();
    return true;
}

// A nested structure replaces the member whole: constructed from the decoder when the next item is a
// map, else the item is skipped and the member reset. The answer tells whether the map was taken:
// true once its reading has begun, also when the decoder failed inside it (the value then holds the
// members read before the failure); false for any other item and for a map refused before its
// first byte (a count beyond the input, nesting past the bound), which the decoder's failure
// records.
template <typename T>
bool ReadStructure(const DecoderPtr& decoder, T& value) {
    const auto kind = decoder->PeekType();
    if (!kind) return false;
    if (*kind != Kind::MapStart && *kind != Kind::IndefMapStart) {
        // The member is replaced by a value read from nothing: every nested member unset.
        Skip(*decoder);
        value = T();
        return false;
    }
    const std::size_t before = decoder->GetRemainingLength();
    value = T(decoder);
    return decoder->GetRemainingLength() < before;
}

// A structure that is new (as constructed by default, e.g. just appended to a list) read in place:
// as ReadStructure, without a value to replace.
template <typename T>
bool ReadNewStructure(const DecoderPtr& decoder, T& value) {
    const auto kind = decoder->PeekType();
    if (!kind) return false;
    if (*kind != Kind::MapStart && *kind != Kind::IndefMapStart) {
        Skip(*decoder);
        return false;
    }
    const std::size_t before = decoder->GetRemainingLength();
    value = decoder;
    return decoder->GetRemainingLength() < before;
}

inline void WriteString(Encoder& encoder, const std::string& text) {
    encoder.WriteText(Vexa::Kivo::ByteCursorFromArray(text.data(), text.size()));
}

inline void WriteBytes(Encoder& encoder, const std::string& bytes) {
    encoder.WriteBytes(Vexa::Kivo::ByteCursorFromArray(bytes.data(), bytes.size()));
}

// One definite byte string of the array's bytes (zeros included); an array without storage, whatever
// its length says, is the empty byte string.
inline void WriteBytes(Encoder& encoder, const Vexa::Utils::ByteBuffer& bytes) {
    const unsigned char* data = bytes.GetUnderlyingData();
    encoder.WriteBytes(Vexa::Kivo::ByteCursorFromArray(data, data ? bytes.GetLength() : 0));
}

// Integers: 0 and up as unsigned integers, negative values as negative integers of argument -1 - v.
inline void WriteInt64(Encoder& encoder, long long value) {
    if (value >= 0) {
        encoder.WriteUInt(static_cast<std::uint64_t>(value));
    } else {
        encoder.WriteNegInt(static_cast<std::uint64_t>(-(value + 1)));
    }
}

// Date-times: tag 1 and the whole seconds since the epoch (negative before 1970).
inline void WriteDateTime(Encoder& encoder, const Vexa::Utils::DateTime& value) {
    encoder.WriteTag(1);
    WriteInt64(encoder, value.Seconds());
}

// The encoded bytes of an encoder, as a string of exactly that length.
inline std::string EncodedBytes(const Encoder& encoder) {
    const auto data = encoder.GetEncodedData();
    return std::string(reinterpret_cast<const char*>(data.ptr), data.len);
}

}  // namespace Cbor
}  // namespace Vexa
