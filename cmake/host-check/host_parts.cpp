// The parts a host plugs into the installed SDK, written as a host writes them against the installed
// headers only: the rows of the host-parts table (tests/support/HostSignerShapes.h and
// tests/support/Host*Parts.h, shared with the in-tree tests), one line a row, then
// "N passed, N failed"; the program exits non-zero when a row fails. Each row runs in a child
// process of its own, so that a row that takes the process down is reported as such. The rows of
// the service road run when the role-credentials client is installed, those of a CBOR service
// client's bodies when the event-bus client is; the page walks' rows over the code-security client
// (REST-JSON) and the event-bus client (RPC-v2 CBOR), each against a local server.
#include <HostBodyParts.h>
#include <HostCancelledTransfers.h>
#include <HostClientParts.h>
#include <HostCredentialsChain.h>
#include <HostPageWalks.h>

#include <HostReentryShapes.h>
#include <HostSignerShapes.h>
#if __has_include(<vexa/velmoraruntime/VelmoraRuntimeClient.h>)
#include <HostAsyncCalls.h>
#include <HostNullAndCancelled.h>
#include <HostServiceParts.h>
#include <HostShutdownReentry.h>
#define VEXA_HOST_SERVICE_ROWS 1
#endif
#if __has_include(<vexa/corvanev2/CorvaneV2Client.h>)
#include <HostCborServiceParts.h>
#define VEXA_HOST_CBOR_SERVICE_ROWS 1
#endif

#include <iostream>
#include <vector>

int main() {
    using namespace VexaTest::HostParts;
    std::vector<Section> sections = {SignerShapeRows(), ClientPartRows(), BodyPartRows(), CancelledTransferRows(),
                                     ReentryRows(), CredentialsChainRows()};
#ifdef VEXA_HOST_SERVICE_ROWS
    sections.push_back(SideChannelRows());
    sections.push_back(ServiceRoadRows());
    sections.push_back(NullPartSection());
    sections.push_back(CancelledThreadRows());
    sections.push_back(ShutdownReentryRows());
    sections.push_back(AsyncCallRows());
#endif
#ifdef VEXA_HOST_CBOR_SERVICE_ROWS
    sections.push_back(CborServiceBodyRows());
#endif
    for (auto& section : VexaTest::PageWalks::ServicePageWalkSections()) sections.push_back(std::move(section));
    int passed = 0;
    const int failed = RunSections(sections, std::cout, passed, true);
    std::cout << passed << " passed, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}
