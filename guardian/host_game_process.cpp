#include <algorithm>

#include "guardian/game_process.h"
#include "guardian/path_system.h"
#include "guardian/paths.h"
#include "platform/win32/process_inspect.h"

namespace Brask::Guardian {
namespace {

class HostGameProcess final : public GameProcess {
public:
    explicit HostGameProcess(Platform::ProcessHandle handle) : handle_(std::move(handle)) {}

    WaitOutcome wait(std::uint32_t timeout_ms, std::uint32_t& error) override {
        switch (handle_.wait(timeout_ms, error)) {
        case Platform::ProcessHandle::WaitResult::ended: return WaitOutcome::ended;
        case Platform::ProcessHandle::WaitResult::timeout: return WaitOutcome::timeout;
        default: return WaitOutcome::failed;
        }
    }
    std::optional<std::uint32_t> exit_code(std::uint32_t& error) override { return handle_.exit_code(error); }
    std::optional<std::uint64_t> creation_time(std::uint32_t& error) override { return handle_.creation_time(error); }
    std::optional<std::u16string> image_path(std::uint32_t& error) override {
        auto p = handle_.image_path(error);
        if (!p) return std::nullopt;
        return windows_path_from_host(*p);
    }
    std::optional<bool> debugger_present(std::string& error) override {
        std::uint32_t code = 0;
        auto tracer = Platform::tracer_of_process(handle_.pid(), code);
        if (!tracer) {
            error = win32_error_text("Cannot query the game process debugger state", code);
            return std::nullopt;
        }
        return *tracer != 0;
    }
    std::optional<std::vector<std::u16string>> modules(std::string& error) override {
        std::uint32_t code = 0;
        auto list = Platform::loaded_modules(handle_.pid(), code);
        if (!list) {
            error = win32_error_text("Cannot snapshot game process modules", code);
            return std::nullopt;
        }
        std::vector<std::u16string> out;
        out.reserve(list->size());
        for (const auto& p : *list) out.push_back(windows_path_from_host(p));
        return out;
    }
    bool terminate(std::uint32_t exit_code, std::uint32_t& error) override { return handle_.terminate(exit_code, error); }

private:
    Platform::ProcessHandle handle_;
};

class HostProcessSystem final : public ProcessSystem {
public:
    std::unique_ptr<GameProcess> open(std::uint32_t pid, bool, std::uint32_t& error) override {
        auto handle = Platform::ProcessHandle::open(pid, error);
        if (!handle) return nullptr;
        return std::make_unique<HostGameProcess>(std::move(*handle));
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
            r.name = p.image_name;
            std::transform(r.name.begin(), r.name.end(), r.name.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
            if (!p.image_path.empty()) r.path = windows_path_from_host(p.image_path);
            out.push_back(std::move(r));
        }
        return out;
    }
};

}  // namespace

ProcessSystem& host_process_system() {
    static HostProcessSystem system;
    return system;
}

}  // namespace Brask::Guardian
