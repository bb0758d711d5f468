#include <vexa/core/client/RpcV2ErrorMarshaller.h>

#include <vexa/core/http/HttpResponse.h>
#include <vexa/core/utils/BaseCallMark.h>
#include <vexa/kivo/cbor/Cbor.h>

#include <string>

namespace Vexa {
namespace Client {

namespace RpcV2ErrorDetail {

struct ErrorFields {
    std::string name;
    std::string message;
};

using Kivo::Cbor::CborDecoder;
using Kivo::Cbor::CborType;

bool Next(CborDecoder& decoder, CborType& kind) {
    const auto next = decoder.PeekType();
    if (!next || decoder.HasFailed()) return false;
    kind = *next;
    return true;
}

// Text whole or in chunks; any other item is skipped whole. False when the input is damaged.
bool ReadText(CborDecoder& decoder, std::string& text) {
    CborType kind;
    if (!Next(decoder, kind)) return false;
    if (kind == CborType::Text) {
        const auto chunk = decoder.PopNextTextVal();
        if (!chunk) return false;
        text.assign(reinterpret_cast<const char*>(chunk->ptr), chunk->len);
        return true;
    }
    if (kind != CborType::IndefTextStart) return decoder.ConsumeNextWholeDataItem();
    decoder.ConsumeNextSingleElement();
    text.clear();
    while (Next(decoder, kind)) {
        if (kind == CborType::Break) return decoder.ConsumeNextSingleElement();
        const auto chunk = decoder.PopNextTextVal();
        if (!chunk) return false;
        text.append(reinterpret_cast<const char*>(chunk->ptr), chunk->len);
    }
    return false;
}

// The name and message of a CBOR error map, definite or indefinite, texts whole or in chunks;
// other keys and values are skipped whole, so every step consumes input. Anything else gives none.
ErrorFields ReadErrorFields(const std::string& body) {
    ErrorFields fields;
    if (body.empty()) return fields;
    CborDecoder decoder(body);
    CborType kind;
    if (!Next(decoder, kind) || (kind != CborType::MapStart && kind != CborType::IndefMapStart)) return fields;
    const bool definite = kind == CborType::MapStart;
    std::uint64_t remaining = 0;
    if (definite) {
        const auto count = decoder.PopNextMapStart();
        if (!count) return fields;
        remaining = *count;
    } else {
        decoder.ConsumeNextSingleElement();
    }
    std::string upperMessage;
    std::string key;
    while (definite ? remaining-- > 0 : true) {
        if (!Next(decoder, kind) || kind == CborType::Break) break;
        bool ok = true;
        if (kind == CborType::Text) {
            const auto text = decoder.PopNextTextVal();
            if (!text) break;
            key.assign(reinterpret_cast<const char*>(text->ptr), text->len);
            std::string* target = key == "__type" ? &fields.name
                                  : key == "message" ? &fields.message
                                  : key == "Message" ? &upperMessage
                                                     : nullptr;
            ok = target ? ReadText(decoder, *target) : decoder.ConsumeNextWholeDataItem();
        } else {
            ok = decoder.ConsumeNextWholeDataItem() && decoder.ConsumeNextWholeDataItem();
        }
        if (!ok) break;
    }
    if (fields.message.empty()) fields.message = std::move(upperMessage);
    return fields;
}

}  // namespace RpcV2ErrorDetail

namespace RpcV2ErrorDetail {
const char kMarshallResponse = 0;
}  // namespace RpcV2ErrorDetail

VexaError<CoreErrors> RpcV2ErrorMarshaller::Marshall(const Http::HttpResponse& response) const {
    // An override (of MarshallError, say) that calls this form back, qualified, gets the base's own
    // answer: no override but the service's FindErrorByName is asked again.
    const bool again = Utils::BaseCallMark::Standing(this, &RpcV2ErrorDetail::kMarshallResponse);
    const Utils::BaseCallMark mark(this, again ? Utils::BaseCallMark::OwnCode() : &RpcV2ErrorDetail::kMarshallResponse);
    std::string body = ReadBody(response);
    RpcV2ErrorDetail::ErrorFields fields = RpcV2ErrorDetail::ReadErrorFields(body);
    if (fields.name.empty()) fields.name = response.GetHeader(ERROR_TYPE_HEADER);
    VexaError<CoreErrors> error = MarshallFromParts(fields.name, fields.message, response);
    error.SetCborPayload(std::move(body));
    if (!again) MarshallError(error, response);
    return error;
}

}  // namespace Client
}  // namespace Vexa
