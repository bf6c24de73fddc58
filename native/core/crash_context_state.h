// The crash-context part's field group of CoreState. It is empty: the log path,
// module ranges and report counter are process-wide (crash_context.cpp), since
// the fault handler reads them in signal context and the breadcrumb ring is
// written from any thread without the mod object.
#pragma once

namespace Brask {

struct CrashContextState {};

}  // namespace Brask
