#include <vexa/core/client/JsonErrorMarshaller.h>

#include <vexa/core/http/HttpResponse.h>
#include <vexa/core/utils/json/JsonSerializer.h>

namespace Vexa {
namespace Client {

VexaError<CoreErrors> JsonErrorMarshaller::Marshall(const Http::HttpResponse& response) const {
    Utils::Json::JsonValue payload(ReadBody(response));
    std::string name = response.GetHeader(ERROR_TYPE_HEADER);
    std::string message;
    if (payload.WasParseSuccessful()) {
        const Utils::Json::JsonView view = payload.View();
        if (name.empty()) name = view.ValueExists("__type") ? view.GetString("__type") : view.GetString("code");
        message = view.ValueExists("message") ? view.GetString("message") : view.GetString("Message");
    }
    VexaError<CoreErrors> error = MarshallFromParts(name, message, response);
    if (payload.WasParseSuccessful()) error.SetJsonPayload(std::move(payload));
    MarshallError(error, response);
    return error;
}

}  // namespace Client
}  // namespace Vexa
