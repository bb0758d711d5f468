#pragma once
// The rows of a generated CBOR service client's bodies, written the way a host writes them against
// the public headers only (as HostPartsTable.h, whose rows these are): a response-stream factory
// answering a std::fstream (in|out|trunc) on DescribeEventBus gives the parsed result, over the
// host's transport and over one handing on a copy of the request.

#include "HostBodyParts.h"
#include "HostPartsTable.h"

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/corvanev2/CorvaneV2Client.h>
#include <vexa/corvanev2/model/DescribeEventBusRequest.h>

#include <memory>
#include <string>
#include <vector>

namespace VexaTest {
namespace HostParts {

inline Section CborServiceBodyRows() {
    // {"Name": "orders"}
    static const std::string body = "\xA1\x64Name\x66orders";
    const BodyParts::FileStreamCall describe = [](const std::shared_ptr<Vexa::Http::HttpClient>& transport,
                                                  const Vexa::IOStreamFactory& factory) {
        Vexa::Client::ClientConfiguration configuration = QuickRetries(transport);
        configuration.endpointOverride = "http://127.0.0.1:9";
        configuration.region = "north-1";
        const Vexa::CorvaneV2::CorvaneV2Client client(Vexa::Auth::VexaCredentials("AKIDHOST", "host-secret"),
                                                      configuration);
        Vexa::CorvaneV2::Model::DescribeEventBusRequest request;
        request.SetEventBusKelm("kelm:bus");
        request.SetResponseStreamFactory(factory);
        const auto outcome = client.DescribeEventBus(request);
        if (!outcome.IsSuccess()) return "expected success, got " + Describe(EndingOf(outcome));
        return Expect(outcome.GetResult().GetName() == "orders",
                      "the name read is \"" + outcome.GetResult().GetName() + "\"");
    };
    Section section{"a generated CBOR client's response stream", {}};
    for (const bool copying : {false, true}) {
        section.rows.push_back(BodyParts::FileStreamRow("DescribeEventBus", body, describe, copying));
    }
    return section;
}

}  // namespace HostParts
}  // namespace VexaTest
