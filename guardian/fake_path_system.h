// A Windows-shaped file system in memory for the path rules' tests.
#pragma once

#include <map>

#include "guardian/path_system.h"
#include "guardian/paths.h"
#include "platform/win32/platform_types.h"

namespace Brask::Guardian {

// Construction installs the object as the path system and destruction sets it back to null, so
// keep one alive at a time, for as long as the code under test runs. Parents of an added path are
// not implied; add them too if they must exist.
class FakePathSystem final : public PathFileSystem {
public:
    struct Entry {
        bool reparse = false;
        bool directory = false;
        std::u16string final;  // where it resolves; itself when empty
        bool unresolvable = false;  // opens, but its final path cannot be had
    };

    FakePathSystem() { set_path_system(this); }
    ~FakePathSystem() override { set_path_system(nullptr); }

    void add(const std::u16string& path) { add(path, Entry{}); }
    // Lookups use the folded key, while the spelling given here is kept for final_path to return.
    // Adding the same key again replaces the entry.
    void add(const std::u16string& path, Entry e) { entries_[key(path)] = {path, e}; }

    std::optional<std::u16string> full_path(const std::u16string& path) override {
        if (is_absolute_path(path)) return path;
        // A fixed working directory keeps results independent of the machine.
        return join_path(u"C:\\work", path);
    }
    std::optional<std::u16string> final_path(const std::u16string& path, bool backup, std::uint32_t& error,
                                             bool& opened) override {
        opened = false;
        auto it = entries_.find(key(path));
        if (it == entries_.end()) {
            error = Platform::kErrorFileNotFound;
            return std::nullopt;
        }
        // As on Windows, a directory opens only with backup semantics.
        if (it->second.second.directory && !backup) {
            error = Platform::kErrorAccessDenied;
            return std::nullopt;
        }
        // Set before the next check, so a caller can tell a failed open from an opened file whose
        // final path cannot be had.
        opened = true;
        if (it->second.second.unresolvable) {
            error = Platform::kErrorInvalidParameter;
            return std::nullopt;
        }
        const auto& f = it->second.second.final;
        // Windows puts this prefix on final paths, so callers have to cope with it here too.
        return u"\\\\?\\" + (f.empty() ? it->second.first : f);
    }
    PathAttributes attributes(const std::u16string& path) override {
        PathAttributes a;
        auto it = entries_.find(key(path));
        if (it == entries_.end()) {
            a.error = Platform::kErrorFileNotFound;
            return a;
        }
        a.found = true;
        a.reparse = it->second.second.reparse;
        a.directory = it->second.second.directory;
        return a;
    }
    std::optional<std::filesystem::path> host_path(const std::u16string&) override { return std::nullopt; }

private:
    static std::u16string key(const std::u16string& p) {
        std::u16string k = lexically_normal(p);
        for (auto& c : k)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        while (k.size() > 3 && k.back() == u'\\') k.pop_back();
        return k;
    }
    std::map<std::u16string, std::pair<std::u16string, Entry>> entries_;
};

}  // namespace Brask::Guardian
