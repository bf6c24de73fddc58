/*
 * Passes the join on to the platform layer's path rules unchanged.
 */
#include "native/engine/path_join.h"

#include "platform/win32/win_path.h"

namespace Brask {

RC::StringType path_join(RC::StringViewType folder, RC::StringViewType name) {
  return Platform::join_path(folder, name);
}

}  // namespace Brask
