#pragma once
// The smallest JSON request a core client sends: "Probe", a body of "{}".

#include <vexa/core/client/StreliaWebServiceRequest.h>
#include <vexa/core/http/HttpTypes.h>

#include <string>

namespace VexaTest {

class ProbeRequest : public Vexa::StreliaSerializableWebServiceRequest {
public:
    const char* GetServiceRequestName() const override { return "Probe"; }
    std::string SerializePayload() const override { return "{}"; }
    Vexa::HeaderValueCollection GetHeaders() const override {
        return {{Vexa::Http::CONTENT_TYPE_HEADER, Vexa::Http::JSON_CONTENT_TYPE}};
    }
};

}  // namespace VexaTest
