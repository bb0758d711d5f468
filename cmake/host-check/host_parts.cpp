// The parts a host plugs into the installed SDK, written as a host writes them against the installed
// headers only: the rows of the host-parts table (tests/support/Host*Parts.h and
// tests/support/HostSignerShapes.h, shared with the in-tree tests), one line a row, then
// "N passed, N failed"; the program exits non-zero when a row fails. Each row runs in a child
// process of its own, so that a row that takes the process down is reported as such.
#include <HostClientParts.h>
#include <HostSignerShapes.h>

#include <iostream>
#include <vector>

int main() {
    using namespace VexaTest::HostParts;
    const std::vector<Section> sections = {SignerShapeRows(), ClientPartRows()};
    int passed = 0;
    const int failed = RunSections(sections, std::cout, passed, true);
    std::cout << passed << " passed, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}
