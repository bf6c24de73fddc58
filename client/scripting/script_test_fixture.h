// A temporary revision directory with real script files, a recording host and
// an injected clock, shared by the script runtime's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "client/scripting/client_script_runtime.h"
#include "client/scripting/fake_script_host.h"
#include "common/sha256.h"

namespace Brask::Client {

// Lua that defines `fill(size)`, which keeps strings of about `size` bytes in
// the global `hold` until an allocation fails: it brings a state to its limit.
inline constexpr const char* kFillHeapLua = R"(
    hold = {}
    local function fill(size)
        local pad = string.rep('x', size)
        local i = 0
        while pcall(function() i = i + 1 hold[#hold + 1] = pad .. i end) do end
    end
)";

class ScriptRuntimeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() /
                ("kvo-scripting-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(root_);
        limits_.memory_limit_bytes = 64ull << 20;
        limits_.instructions_per_call = 2'000'000;
        limits_.milliseconds_per_call = 5000;
        limits_.hook_interval = 1000;
    }
    void TearDown() override {
        runtime_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Writes a script to the cache and lists it in the catalog with a matching size and digest.
    ScriptCatalogFile& add_script(const std::string& resource, const std::string& path, const std::string& code,
                                  std::uint32_t order = 0, const std::string& kind = "client-script") {
        write_file(resource, path, code);
        ScriptCatalogFile entry{resource, path, kind, "join", code.size(), order, sha256_hex(std::string_view(code))};
        catalog_.files.push_back(entry);
        return catalog_.files.back();
    }
    void write_file(const std::string& resource, const std::string& path, const std::string& bytes) {
        const auto file = root_ / "resources" / resource / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    ClientScriptRuntime& runtime() {
        if (!runtime_) {
            runtime_ = std::make_unique<ClientScriptRuntime>(catalog_, root_, limits_, &host_,
                                                             [this] { return clock_(); },
                                                             platform_key_state_reader(keyboard_));
        }
        return *runtime_;
    }
    // Drops the runtime, the catalog and what the host recorded, so the next
    // case of a table starts from nothing.
    void start_over() {
        runtime_.reset();
        catalog_ = {};
        host_ = FakeScriptHost{};
    }
    // Starts one resource "r" running `code`; returns whether it started.
    bool start_single(const std::string& code) {
        add_script("r", "main.lua", code);
        return runtime().start();
    }
    std::string last_error() const {
        const auto errors = host_.errors();
        return errors.empty() ? std::string() : errors.back();
    }

    std::filesystem::path root_;
    ScriptCatalog catalog_;
    ScriptLimits limits_;
    FakeScriptHost host_;
    double now_ms_ = 1000.0;
    std::function<double()> clock_ = [this] { return now_ms_; };
    Platform::FakeKeyState keyboard_;
    std::unique_ptr<ClientScriptRuntime> runtime_;
};

}  // namespace Brask::Client
