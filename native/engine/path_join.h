// The file-system join of two Windows paths, as the mod forms the paths of its
// logs and status files from the runtime folder.
#pragma once

#include "platform/ue4ss/core_types.h"

namespace Brask {

// folder and name joined with exactly one separator; a name that carries a
// drive or starts at a root replaces the folder (a bare root keeps the
// folder's drive).
[[gnu::cold]] RC::StringType path_join(RC::StringViewType folder, RC::StringViewType name);

}  // namespace Brask
