#include <vexa/core/client/RpcV2ErrorMarshaller.h>

#include <vexa/core/http/HttpResponse.h>
#include <vexa/kivo/cbor/Cbor.h>
#include <vexa/runtime/CborShapeCodec.h>

#include <string>

namespace Vexa {
namespace Client {

namespace RpcV2ErrorDetail {

struct ErrorFields {
    std::string name;
    std::string message;
};

// The name and message of a CBOR error map, definite or indefinite, texts whole or in chunks;
// anything else gives none.
ErrorFields ReadErrorFields(const std::string& body) {
    ErrorFields fields;
    if (body.empty()) return fields;
    Kivo::Cbor::CborDecoder decoder(body);
    std::string upperMessage;
    Vexa::Cbor::ReadMap(decoder, "RpcV2ErrorMarshaller", [&](const std::string& key) {
        std::string* target = key == "__type" ? &fields.name
                              : key == "message" ? &fields.message
                              : key == "Message" ? &upperMessage
                                                 : nullptr;
        if (target == nullptr) return false;
        Vexa::Cbor::ReadString(decoder, *target);
        return true;
    });
    if (fields.message.empty()) fields.message = std::move(upperMessage);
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
