// The client runtime program: start-up in a fixed order, the wait for the
// resource server, the main loop until the game exits, and the exit paths.
#pragma once

#include <cstdint>

#include <filesystem>

#include "client/runtime/resource_catalog.h"
#include "client/scripting/client_script_runtime.h"

namespace Brask::Client {

// The main loop's steady time in milliseconds (the platform's steady clock).
std::uint64_t runtime_steady_ms();

// The clock scripts read (timer creation, getTickCount): the same time base as
// the loop's `update(now)`, so a timer's interval is measured on one clock.
ScriptClock runtime_script_clock();

// The script runtime the program runs: the production limits and script
// clock, and bound keys read from the platform's key state (`key_state()` as
// installed when this is called).
ClientScriptRuntime make_client_script_runtime(const ResourceCatalog& catalog, const std::filesystem::path& root,
                                               ClientScriptHost* host);

// The whole program; returns the process exit code.
int run_client_runtime(int argc, const char* const* argv);

}  // namespace Brask::Client
