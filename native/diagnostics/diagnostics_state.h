// The diagnostics subsystem's record in the main object.
#pragma once

namespace Brask {

struct DiagnosticsState {};

}  // namespace Brask
