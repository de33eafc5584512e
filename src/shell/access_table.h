// The access rules resolved by tools/resolve_access.cpp; access.cpp builds
// the AccessAuthority from them once.
#pragma once

#include "shell/access.h"

namespace qd {

void fill_access_authority(AccessAuthority& authority);

}  // namespace qd
