// Arbitrary bytes as a response body through every Parlenza operation result read from JSON.
#include "JsonResultReaders.h"

#include <vexa/parlenza/model/CreateBrandProfileResult.h>
#include <vexa/parlenza/model/CreateBrandProfileAttributesResult.h>
#include <vexa/parlenza/model/CreateBrandProfileFromRegistrationResult.h>
#include <vexa/parlenza/model/CreateNotifyCodeConfigurationResult.h>
#include <vexa/parlenza/model/CreateRegistrationsFromBrandProfileResult.h>
#include <vexa/parlenza/model/DeleteBrandProfileResult.h>
#include <vexa/parlenza/model/DeleteBrandProfileAttributeResult.h>
#include <vexa/parlenza/model/DeleteNotifyCodeConfigurationResult.h>
#include <vexa/parlenza/model/GetBrandProfileResult.h>
#include <vexa/parlenza/model/GetBrandProfileAttributeResult.h>
#include <vexa/parlenza/model/GetJobResult.h>
#include <vexa/parlenza/model/GetNotifyCodeConfigurationResult.h>
#include <vexa/parlenza/model/ListBrandProfileAttributesResult.h>
#include <vexa/parlenza/model/ListBrandProfilesResult.h>
#include <vexa/parlenza/model/ListJobsResult.h>
#include <vexa/parlenza/model/ListNotifyCodeConfigurationsResult.h>
#include <vexa/parlenza/model/ListRegistrationsFromBrandProfileResult.h>
#include <vexa/parlenza/model/ListTagsForResourceResult.h>
#include <vexa/parlenza/model/SendNotifyCodeVerificationResult.h>
#include <vexa/parlenza/model/TagResourceResult.h>
#include <vexa/parlenza/model/UntagResourceResult.h>
#include <vexa/parlenza/model/UpdateBrandProfileResult.h>
#include <vexa/parlenza/model/UpdateBrandProfileAttributeResult.h>
#include <vexa/parlenza/model/UpdateBrandProfileFromRegistrationResult.h>
#include <vexa/parlenza/model/UpdateNotifyCodeConfigurationResult.h>
#include <vexa/parlenza/model/UpdateRegistrationsFromBrandProfileResult.h>
#include <vexa/parlenza/model/ValidateNotifyCodeVerificationResult.h>

using namespace Vexa::Parlenza::Model;

// Feeds the fuzzer's bytes to the Parlenza result classes, treating them as a reply body. Pointer
// and size are passed on unchanged, an empty input with size 0 included, and nothing here checks
// that the bytes are JSON; that is left to ReadWithEach and the readers behind it. The function
// keeps no state of its own between inputs. C linkage gives it the unmangled name that libFuzzer's
// driver links to, so a fuzz binary can hold only one such definition and each service's list is a
// separate target.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The 27 classes include those of the delete, tag and untag operations, so replies to calls
    // that change something are read as well as those of the gets and lists. Leaving a class out
    // still compiles and gives no warning; its reader would just go unexercised by this target, so
    // keep the list in step with the includes.
    return FuzzJsonResults::ReadWithEach<
        CreateBrandProfileResult, CreateBrandProfileAttributesResult, CreateBrandProfileFromRegistrationResult,
        CreateNotifyCodeConfigurationResult, CreateRegistrationsFromBrandProfileResult,
        DeleteBrandProfileResult, DeleteBrandProfileAttributeResult, DeleteNotifyCodeConfigurationResult,
        GetBrandProfileResult, GetBrandProfileAttributeResult, GetJobResult, GetNotifyCodeConfigurationResult,
        ListBrandProfileAttributesResult, ListBrandProfilesResult, ListJobsResult,
        ListNotifyCodeConfigurationsResult, ListRegistrationsFromBrandProfileResult, ListTagsForResourceResult,
        SendNotifyCodeVerificationResult, TagResourceResult, UntagResourceResult, UpdateBrandProfileResult,
        UpdateBrandProfileAttributeResult, UpdateBrandProfileFromRegistrationResult,
        UpdateNotifyCodeConfigurationResult, UpdateRegistrationsFromBrandProfileResult,
        ValidateNotifyCodeVerificationResult>(data, size);
}
