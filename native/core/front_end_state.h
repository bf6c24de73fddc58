// State of the mod core's front end part, one field group of CoreState.
#pragma once

namespace Brask {

struct FrontEndState {};

}  // namespace Brask
