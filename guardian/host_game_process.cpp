/*
 * Adapts the platform layer's process handles, process list and module list to the guardian's
 * GameProcess and ProcessSystem interfaces. Callers reach one shared system through
 * host_process_system, open a process by id, and then ask the returned object, which owns the
 * handle, for waits, times, paths, debugger state and modules. Host paths are turned into Windows
 * form on the way out. Failures come back as an empty optional, null, false or a failed outcome,
 * with the cause in the error argument.
 */
#include <optional>
#include <utility>

#include "guardian/game_process.h"
#include "guardian/path_system.h"
#include "guardian/paths.h"
#include "platform/win32/platform_types.h"
#include "platform/win32/process.h"
#include "platform/win32/process_inspect.h"

namespace Brask::Guardian {
namespace {

// Exit code of a process that ended but whose code the platform no longer holds.
constexpr std::uint32_t kExitCodeNotKept = 0xFFFFFFFFu;

// A platform result as an optional, its code kept in error when it failed.
template <typename T>
std::optional<T> value_or_error(Platform::Win32Result<T> r, std::uint32_t& error) {
    // error is written only on failure, so a caller must look at the result first and not at the
    // code.
    if (!r) {
        error = r.error;
        return std::nullopt;
    }
    return std::move(r.value);
}

class HostGameProcess final : public GameProcess {
public:
    explicit HostGameProcess(std::unique_ptr<Platform::ProcessHandle> handle) : handle_(std::move(handle)) {}

    WaitOutcome wait(std::uint32_t timeout_ms, std::uint32_t& error) override {
        switch (handle_->wait(timeout_ms)) {
        case Platform::WaitResult::kSignaled: return WaitOutcome::ended;
        case Platform::WaitResult::kTimeout: return WaitOutcome::timeout;
        // Any other result, whatever its cause, is reported with one fixed code, because the wait
        // result itself carries none.
        default:
            error = Platform::kErrorInvalidHandle;
            return WaitOutcome::failed;
        }
    }
    std::optional<std::uint32_t> exit_code(std::uint32_t& error) override {
        auto r = handle_->exit_code();
        // Linux keeps no exit code once another parent reaped the process; it has still ended.
        if (!r && r.error == Platform::kErrorNotSupported) return kExitCodeNotKept;
        return value_or_error(std::move(r), error);
    }
    std::optional<std::uint64_t> creation_time(std::uint32_t& error) override {
        return value_or_error(handle_->creation_time(), error);
    }
    std::optional<std::u16string> image_path(std::uint32_t& error) override {
        auto path = value_or_error(handle_->image_path(), error);
        if (!path) return std::nullopt;
        return windows_path_from_host(*path);
    }
    std::optional<bool> debugger_present(std::string& error) override {
        std::uint32_t code = 0;
        auto tracer = Platform::tracer_of_process(handle_->process_id(), code);
        if (!tracer) {
            error = win32_error_text("Cannot query the game process debugger state", code);
            return std::nullopt;
        }
        // Zero means that no process is tracing the game; any other id counts as a debugger.
        return *tracer != 0;
    }
    std::optional<std::vector<std::u16string>> modules(std::string& error) override {
        std::uint32_t code = 0;
        auto list = Platform::loaded_modules(handle_->process_id(), code);
        if (!list) {
            error = win32_error_text("Cannot snapshot game process modules", code);
            return std::nullopt;
        }
        std::vector<std::u16string> out;
        out.reserve(list->size());
        for (const auto& p : *list) out.push_back(windows_path_from_host(p));
        return out;
    }
    bool terminate(std::uint32_t exit_code, std::uint32_t& error) override {
        // Unlike the queries above, this writes error on success too, setting it to kErrorSuccess.
        error = handle_->terminate(exit_code);
        return error == Platform::kErrorSuccess;
    }

private:
    std::unique_ptr<Platform::ProcessHandle> handle_;
};

class HostProcessSystem final : public ProcessSystem {
public:
    std::unique_ptr<GameProcess> open(std::uint32_t pid, bool for_terminate, std::uint32_t& error) override {
        // A handle asks for either the terminate or the synchronize right, not both. In Win32
        // terms a wait needs the latter, so waiting and ending call for separate opens.
        const std::uint32_t access = Platform::kProcessQueryLimitedInformation |
                                     (for_terminate ? Platform::kProcessTerminate : Platform::kSynchronize);
        auto r = Platform::process_table().open(pid, access);
        if (!r) {
            error = r.error;
            return nullptr;
        }
        return std::make_unique<HostGameProcess>(std::move(r.value));
    }
    std::optional<std::vector<RunningImage>> running(std::string& error) override {
        std::uint32_t code = 0;
        auto list = Platform::running_processes(code);
        if (!list) {
            error = win32_error_text("Cannot list running processes", code);
            return std::nullopt;
        }
        std::vector<RunningImage> out;
        for (const auto& p : *list) {
            RunningImage r;
            r.pid = p.pid;
            r.name = ascii_lowercase(p.image_name);
            // The path stays empty when the platform gave none, so the entry is still listed and
            // can be matched by name.
            if (!p.image_path.empty()) r.path = windows_path_from_host(p.image_path);
            out.push_back(std::move(r));
        }
        return out;
    }
};

}  // namespace

ProcessSystem& host_process_system() {
    // Built on first use and shared for the rest of the run; C++ makes that first construction
    // thread-safe.
    static HostProcessSystem system;
    return system;
}

}  // namespace Brask::Guardian
