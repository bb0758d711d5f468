#include <vexa/core/endpoint/VexaPartitions.h>

namespace Vexa {
namespace Endpoint {

namespace VexaPartitionsDetail {

// The partitions of the Vexa cloud, in the format that the rule engine reads
// (Vexa::Kivo::Endpoints::PartitionTable):
//
// | partition | regions             | dnsSuffix                 | dualStackDnsSuffix            | FIPS | dual stack |
// |-----------|---------------------|---------------------------|-------------------------------|------|------------|
// | vexa      | north-1, south-2... | vexacloud.example         | api.vexacloud.example         | yes  | yes        |
// | vexa-gov  | gov-west-1...       | gov.vexacloud.example     | gov.vexacloud.example         | yes  | no         |
// | vexa-iso  | iso-east-1...       | iso.vexacloud.example     | iso.vexacloud.example         | no   | no         |
//
// A region belongs to the partition whose prefix ("", "gov-", "iso-") is followed by 2 to 10
// lower-case letters, '-' and 1 or 2 digits; any other text names no partition, so a region can
// never bring anything but such a label into a host name. A partition without dual-stack hosts
// gives its ordinary suffix as its dual-stack suffix.
constexpr char kPartitions[] =
    R"({"version":"1.0","partitions":[)"
    R"({"id":"vexa","regionPrefix":"","dnsSuffix":"vexacloud.example",)"
    R"("dualStackDnsSuffix":"api.vexacloud.example","supportsFIPS":true,"supportsDualStack":true},)"
    R"({"id":"vexa-gov","regionPrefix":"gov-","dnsSuffix":"gov.vexacloud.example",)"
    R"("dualStackDnsSuffix":"gov.vexacloud.example","supportsFIPS":true,"supportsDualStack":false},)"
    R"({"id":"vexa-iso","regionPrefix":"iso-","dnsSuffix":"iso.vexacloud.example",)"
    R"("dualStackDnsSuffix":"iso.vexacloud.example","supportsFIPS":false,"supportsDualStack":false}]})";

}  // namespace VexaPartitionsDetail

const char* VexaPartitions::GetPartitionsBlob() { return VexaPartitionsDetail::kPartitions; }

std::size_t VexaPartitions::PartitionsBlobSize() { return sizeof(VexaPartitionsDetail::kPartitions) - 1; }

}  // namespace Endpoint
}  // namespace Vexa
