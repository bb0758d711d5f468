#pragma once

// The compiled rule sets that more than one file of the endpoint rows reads
// (tests/data/endpoint/*.inc).

inline const unsigned char kRoleCredential[] = {
#include "../data/endpoint/role-credential.inc"
};
inline const unsigned char kAccountId[] = {
#include "../data/endpoint/account-id.inc"
};
