#pragma once

#include <vexa/core/http/HttpResponse.h>

#include <string>

namespace VexaBench {

// How a call through the SDK's client ended: served, cut after it was sent (the server may have
// done the work for nothing), or never sent (it waited for a connection until it could not be
// answered in time); an asynchronous call may also be answered late (after its limit counted from
// its submission).
enum class Ending { SERVED, CUT, UNSENT, LATE };

// A call that failed with `message`: never sent when the line or the executor's queue let it go
// unsent, else cut.
inline Ending EndingOf(const std::string& message) {
    return message.rfind("The request waited ", 0) == 0 && message.find("was not sent") != std::string::npos
               ? Ending::UNSENT
               : Ending::CUT;
}

inline Ending EndingOf(const Vexa::Http::HttpResponse& response) {
    if (!response.HasClientError() && response.GetResponseCode() == 200) return Ending::SERVED;
    return EndingOf(response.GetClientErrorMessage());
}

}  // namespace VexaBench
