// The file-system queries behind the guardian's path rules, as a role so the
// rules can be tested on Windows-shaped paths without a Windows file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Brask::Guardian {

struct PathAttributes {
    bool found = false;       // the attributes could be read
    bool reparse = false;     // symbolic link, junction or mount point
    bool directory = false;
    std::uint32_t error = 0;  // Win32 error when not found
};

class PathFileSystem {
public:
    virtual ~PathFileSystem() = default;
    // The platform's full path of a possibly relative path; nothing on failure.
    virtual std::optional<std::u16string> full_path(const std::u16string& path) = 0;
    // Final path of an existing file (folders too when backup is set), with the
    // extended prefix as the platform reports it; nothing with `error` set, and
    // `opened` telling whether the path was opened before the query failed.
    virtual std::optional<std::u16string> final_path(const std::u16string& path, bool backup,
                                                     std::uint32_t& error, bool& opened) = 0;
    // Attributes of the path itself, links not followed.
    virtual PathAttributes attributes(const std::u16string& path) = 0;
    // The host file that a Windows-shaped path names, for opening and hashing.
    virtual std::optional<std::filesystem::path> host_path(const std::u16string& path) = 0;
};

// The host file system. Windows-shaped paths on drive Z: name the host's root
// folder ("Z:\tmp\game.exe" is "/tmp/game.exe"); other drives name nothing.
PathFileSystem& host_path_system();

// The file system the path rules use: the host unless a test installed another.
PathFileSystem& path_system();
void set_path_system(PathFileSystem* system);  // nullptr restores the host

// Host path to its Windows shape on drive Z:.
std::u16string windows_path_from_host(const std::filesystem::path& host);

}  // namespace Brask::Guardian
