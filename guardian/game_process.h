// The game process as the monitor sees it, so the verdict and run loop can be
// tested with a scripted process and run here against a real one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/platform_types.h"

namespace Brask::Guardian {

inline constexpr std::uint32_t kStillActive = Platform::kStillActive;

enum class WaitOutcome { ended, timeout, failed };

class GameProcess {
public:
    virtual ~GameProcess() = default;
    virtual WaitOutcome wait(std::uint32_t timeout_ms, std::uint32_t& error) = 0;
    // kStillActive while it runs; nothing when the query fails.
    virtual std::optional<std::uint32_t> exit_code(std::uint32_t& error) = 0;
    virtual std::optional<std::uint64_t> creation_time(std::uint32_t& error) = 0;
    // The image path in Windows shape.
    virtual std::optional<std::u16string> image_path(std::uint32_t& error) = 0;
    // Whether a debugger or tracer is attached; nothing with `error` set.
    virtual std::optional<bool> debugger_present(std::string& error) = 0;
    // Paths (Windows shape) of the modules loaded in the process.
    virtual std::optional<std::vector<std::u16string>> modules(std::string& error) = 0;
    virtual bool terminate(std::uint32_t exit_code, std::uint32_t& error) = 0;
};

struct RunningImage {
    std::uint32_t pid = 0;
    std::string name;     // lower case
    std::u16string path;  // Windows shape, empty when unknown
};

class ProcessSystem {
public:
    virtual ~ProcessSystem() = default;
    // Opened to wait on and query (monitoring) or to terminate and query (enforcement).
    virtual std::unique_ptr<GameProcess> open(std::uint32_t pid, bool for_terminate, std::uint32_t& error) = 0;
    virtual std::optional<std::vector<RunningImage>> running(std::string& error) = 0;
};

// Processes of this machine.
ProcessSystem& host_process_system();

}  // namespace Brask::Guardian
