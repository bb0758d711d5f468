#pragma once
// The row shape of the end-to-end operation tables: a request built and sent through the client,
// the body the server must receive, a canned CBOR answer and the result members the row reads back.
// The rows of the creating and deleting operations and those of the reading, listing, updating and
// query operations live in two files; one test runs both tables.

#include "CborOperationRows.h"
#include "OperationReply.h"
#include "SkyrellFixture.h"

#include <vexa/skyrellulvar/SkyrellUlvarClient.h>

#include <map>
#include <string>
#include <vector>

namespace SkyrellTest {

constexpr long long kT1 = 1700000000;
constexpr long long kT2 = 1700000090;
using Strings = std::vector<std::string>;
using StringMap = std::map<std::string, std::string>;

// What every row reads back besides its own members; Read() builds it from an outcome.
using VexaTest::Read;
using VexaTest::Reply;

using OperationCase = VexaTest::CborOperationCase<Vexa::SkyrellUlvar::SkyrellUlvarClient>;

// The creating and deleting operations and GetAccessGrant.
std::vector<OperationCase> CreateAndDeleteOperations();
// The other reading operations, the listings, the updates and the telemetry queries.
std::vector<OperationCase> ReadListUpdateAndQueryOperations();

}  // namespace SkyrellTest
