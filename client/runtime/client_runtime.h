// The client runtime program: start-up in a fixed order, the wait for the
// resource server, the main loop until the game exits, and the exit paths.
#pragma once

#include <cstdint>

#include "client/scripting/client_script_runtime.h"

namespace Brask::Client {

// The main loop's steady time in milliseconds (the platform's steady clock).
std::uint64_t runtime_steady_ms();

// The clock scripts read (timer creation, getTickCount): the same time base as
// the loop's `update(now)`, so a timer's interval is measured on one clock.
ScriptClock runtime_script_clock();

// The whole program; returns the process exit code.
int run_client_runtime(int argc, const char* const* argv);

}  // namespace Brask::Client
