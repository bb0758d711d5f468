// Arbitrary bytes as a response body through every VelmoraRuntime operation result read from JSON.
#include "JsonResultReaders.h"

#include <vexa/velmoraruntime/model/GetRoleCredentialsResult.h>
#include <vexa/velmoraruntime/model/ListRolesResult.h>

using namespace Vexa::VelmoraRuntime::Model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return FuzzJsonResults::ReadWithEach<
        GetRoleCredentialsResult, ListRolesResult>(data, size);
}
