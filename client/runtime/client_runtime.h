// The client runtime program: start-up in a fixed order, the wait for the
// resource server, the main loop until the game exits, and the exit paths.
#pragma once

#include "client/runtime/resource_downloader.h"
#include "client/runtime/runtime_ports.h"
#include "platform/win32/clock.h"

namespace Brask::Client {

inline constexpr int kMaxSynchronizeAttempts = 120;
inline constexpr std::uint64_t kSynchronizePauseMs = 500;

// Up to 120 synchronisations with a 500 ms pause after each failure, whatever
// its cause, while the game runs. Throws "Game exited while waiting for
// resource server" or "Resource server did not become ready within 60 seconds".
DownloadedResources synchronize_resources(const ResourceDownloader& downloader, OverlayPort& overlay,
                                          const LogWriter& log, Platform::Sleeper& sleeper);

// "Resource <resource>/<path> <done>/<count>" after each catalog file.
void synchronize_resources_progress(const LogWriter& log, const DownloadProgress& progress);

// The whole program; returns the process exit code.
int run_client_runtime(int argc, const char* const* argv);

}  // namespace Brask::Client
