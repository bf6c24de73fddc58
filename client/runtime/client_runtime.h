// The client runtime program: start-up in a fixed order, the wait for the
// resource server, the main loop until the game exits, and the exit paths.
#pragma once

namespace Brask::Client {

// The whole program; returns the process exit code.
int run_client_runtime(int argc, const char* const* argv);

}  // namespace Brask::Client
