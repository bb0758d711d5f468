// Arbitrary bytes as a response body through every Kestrin operation result read from JSON.
#include "JsonResultReaders.h"

#include <vexa/kestrin/model/CreateEnvironmentResult.h>
#include <vexa/kestrin/model/GetEnvironmentResult.h>
#include <vexa/kestrin/model/ListEnvironmentsResult.h>
#include <vexa/kestrin/model/UpdateEnvironmentResult.h>
#include <vexa/kestrin/model/AssociateCollectorResult.h>
#include <vexa/kestrin/model/CreateCollectorResult.h>
#include <vexa/kestrin/model/GetCollectorResult.h>
#include <vexa/kestrin/model/GetCollectorDataAccessAuthorizationResult.h>
#include <vexa/kestrin/model/ListAssociatedCollectorsResult.h>
#include <vexa/kestrin/model/ListAssociatedEnvironmentsResult.h>
#include <vexa/kestrin/model/ListCollectorsResult.h>
#include <vexa/kestrin/model/UpdateCollectorResult.h>
#include <vexa/kestrin/model/CreateIntegrationResult.h>
#include <vexa/kestrin/model/GetIntegrationResult.h>
#include <vexa/kestrin/model/ListIntegrationsResult.h>
#include <vexa/kestrin/model/StartIntegrationAuthorizationResult.h>
#include <vexa/kestrin/model/UpdateIntegrationResult.h>
#include <vexa/kestrin/model/GetResourcePolicyResult.h>
#include <vexa/kestrin/model/PutResourcePolicyResult.h>
#include <vexa/kestrin/model/CreateCodeFindingResult.h>
#include <vexa/kestrin/model/ListCodeFindingsResult.h>
#include <vexa/kestrin/model/GetCodeFindingResult.h>
#include <vexa/kestrin/model/CreateCodeScanResult.h>
#include <vexa/kestrin/model/ListCodeScansResult.h>
#include <vexa/kestrin/model/GetCodeScanResult.h>
#include <vexa/kestrin/model/ListCodeIssuesResult.h>
#include <vexa/kestrin/model/GetCodeIssueResult.h>
#include <vexa/kestrin/model/ListCodeIssueArtifactsResult.h>
#include <vexa/kestrin/model/GetCodeIssueArtifactResult.h>

using namespace Vexa::Kestrin::Model;

// Fuzz entry point that offers one input to the readers of the Kestrin result classes, as if it
// were the JSON body of a reply. libFuzzer calls it again and again in one process, with bytes
// that are valid only during the call and are not null-terminated, so the size has to travel with
// the pointer. The work happens in the shared ReadWithEach helper, which takes the classes as
// template arguments, and its return value goes straight back to the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // This list decides the coverage: its 29 classes match the 29 model headers included above. A
    // new result class needs both its header and an entry here, since including a header alone
    // runs no reader. The unqualified names resolve through the using directive, which selects
    // this service's GetResourcePolicyResult and PutResourcePolicyResult; the QuendelWeb models
    // have classes of the same names.
    return FuzzJsonResults::ReadWithEach<
        CreateEnvironmentResult, GetEnvironmentResult, ListEnvironmentsResult, UpdateEnvironmentResult,
        AssociateCollectorResult, CreateCollectorResult, GetCollectorResult,
        GetCollectorDataAccessAuthorizationResult, ListAssociatedCollectorsResult,
        ListAssociatedEnvironmentsResult, ListCollectorsResult, UpdateCollectorResult, CreateIntegrationResult,
        GetIntegrationResult, ListIntegrationsResult, StartIntegrationAuthorizationResult,
        UpdateIntegrationResult, GetResourcePolicyResult, PutResourcePolicyResult, CreateCodeFindingResult,
        ListCodeFindingsResult, GetCodeFindingResult, CreateCodeScanResult, ListCodeScansResult,
        GetCodeScanResult, ListCodeIssuesResult, GetCodeIssueResult, ListCodeIssueArtifactsResult,
        GetCodeIssueArtifactResult>(data, size);
}
