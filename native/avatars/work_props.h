// Work props carried by remote players: released and re-attached on request.
#pragma once

#include "platform/ue4ss/core_types.h"

namespace Brask {

void update_work_prop_attachments(const RC::StringType& runtime_directory, bool force);

}  // namespace Brask
