// The net subsystem's record in the main object.
#pragma once

namespace Brask {

struct NetState {};

}  // namespace Brask
