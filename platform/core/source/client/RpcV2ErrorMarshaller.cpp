#include <vexa/core/client/RpcV2ErrorMarshaller.h>

#include <vexa/core/http/HttpResponse.h>
#include <vexa/core/utils/cbor/CborValue.h>
#include <vexa/kivo/cbor/Cbor.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Vexa {
namespace Client {

namespace RpcV2ErrorDetail {

using Kivo::Cbor::CborDecoder;
using Kivo::Cbor::CborType;

std::optional<std::string> PopText(CborDecoder& decoder) {
    if (decoder.PeekType() != CborType::Text) return std::nullopt;
    const auto text = decoder.PopNextTextVal();
    if (!text) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text->ptr), text->len);
}

struct ErrorFields {
    std::string name;
    std::string message;
    std::string upperMessage;
};

// Reads one key/value pair of the error map; false when the body is not readable any further.
bool ReadPair(CborDecoder& decoder, ErrorFields& fields) {
    const std::optional<std::string> key = PopText(decoder);
    if (!key && !decoder.ConsumeNextWholeDataItem()) return false;
    std::string* target = nullptr;
    if (key == "__type") target = &fields.name;
    else if (key == "message") target = &fields.message;
    else if (key == "Message") target = &fields.upperMessage;
    if (target != nullptr) {
        if (std::optional<std::string> value = PopText(decoder)) {
            *target = std::move(*value);
            return true;
        }
    }
    return decoder.ConsumeNextWholeDataItem();
}

// The name and message of a CBOR error map (definite or indefinite); anything else gives none.
ErrorFields ReadErrorFields(const std::string& body) {
    ErrorFields fields;
    const Utils::Cbor::CborValue value(body);
    if (!value.WasParseSuccessful() || !value.GetDecoder()) return fields;
    CborDecoder& decoder = *value.GetDecoder();
    const std::optional<CborType> type = decoder.PeekType();
    if (type == CborType::MapStart) {
        const std::optional<std::uint64_t> pairs = decoder.PopNextMapStart();
        for (std::uint64_t i = 0; pairs && i < *pairs; ++i) {
            if (!ReadPair(decoder, fields)) break;
        }
    } else if (type == CborType::IndefMapStart && decoder.ConsumeNextSingleElement()) {
        while (decoder.PeekType() != CborType::Break) {
            if (!decoder.PeekType() || !ReadPair(decoder, fields)) break;
        }
    }
    if (fields.message.empty()) fields.message = std::move(fields.upperMessage);
    return fields;
}

}  // namespace RpcV2ErrorDetail

VexaError<CoreErrors> RpcV2ErrorMarshaller::Marshall(const Http::HttpResponse& response) const {
    std::string body = ReadBody(response);
    RpcV2ErrorDetail::ErrorFields fields = RpcV2ErrorDetail::ReadErrorFields(body);
    if (fields.name.empty()) fields.name = response.GetHeader(ERROR_TYPE_HEADER);
    VexaError<CoreErrors> error = MarshallFromParts(fields.name, fields.message, response);
    error.SetCborPayload(std::move(body));
    MarshallError(error, response);
    return error;
}

}  // namespace Client
}  // namespace Vexa
