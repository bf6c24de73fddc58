// A fresh temporary folder per test, removed afterwards.
#pragma once

#include <filesystem>
#include <random>
#include <string>

#include "guardian/path_system.h"

namespace Brask::Guardian {

struct TestDir {
    std::filesystem::path host;
    TestDir() {
        std::random_device rd;
        host = std::filesystem::temp_directory_path() / ("kvo-guardian-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(host);
    }
    ~TestDir() {
        std::error_code ec;
        std::filesystem::remove_all(host, ec);
    }
    // The Windows shape (drive Z:) of a file below the folder.
    std::u16string win(const std::string& relative = {}) const {
        return windows_path_from_host(relative.empty() ? host : host / relative);
    }
};

}  // namespace Brask::Guardian
