// Arbitrary bytes as a response body through every QuendelWeb operation result read from JSON.
#include "JsonResultReaders.h"

#include <vexa/quendelweb/model/CreateWebFunctionResult.h>
#include <vexa/quendelweb/model/CreateWebFunctionEndpointResult.h>
#include <vexa/quendelweb/model/CreateWebFunctionRevisionResult.h>
#include <vexa/quendelweb/model/GetResourcePolicyResult.h>
#include <vexa/quendelweb/model/GetWebAccountSettingsResult.h>
#include <vexa/quendelweb/model/GetWebFunctionResult.h>
#include <vexa/quendelweb/model/GetWebFunctionEndpointResult.h>
#include <vexa/quendelweb/model/GetWebFunctionRevisionResult.h>
#include <vexa/quendelweb/model/ListTagsResult.h>
#include <vexa/quendelweb/model/ListWebFunctionEndpointsResult.h>
#include <vexa/quendelweb/model/ListWebFunctionRevisionsResult.h>
#include <vexa/quendelweb/model/ListWebFunctionsResult.h>
#include <vexa/quendelweb/model/PutResourcePolicyResult.h>
#include <vexa/quendelweb/model/UpdateWebFunctionEndpointResult.h>

using namespace Vexa::QuendelWeb::Model;

// Runs one fuzzer input through the QuendelWeb result classes as a JSON reply body. The function
// only picks the classes: ReadWithEach receives the untouched bytes and supplies the value
// returned to libFuzzer, where 0 is the normal answer and -1 keeps an input out of the corpus.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The 14 entries pair one to one with the model headers above. They are template arguments,
    // fixed at compile time, so an input cannot choose which class reads it.
    return FuzzJsonResults::ReadWithEach<
        CreateWebFunctionResult, CreateWebFunctionEndpointResult, CreateWebFunctionRevisionResult,
        GetResourcePolicyResult, GetWebAccountSettingsResult, GetWebFunctionResult,
        GetWebFunctionEndpointResult, GetWebFunctionRevisionResult, ListTagsResult,
        ListWebFunctionEndpointsResult, ListWebFunctionRevisionsResult, ListWebFunctionsResult,
        PutResourcePolicyResult, UpdateWebFunctionEndpointResult>(data, size);
}
