// A fresh temporary folder per test, removed afterwards, and the file helpers tests use in it.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "common/sha256.h"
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

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string sha(const std::string& s) { return sha256_hex(std::string_view(s)); }

}  // namespace Brask::Guardian
