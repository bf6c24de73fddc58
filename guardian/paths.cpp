#include "guardian/paths.h"

#include <vector>

#include "guardian/path_system.h"
#include "platform/win32/platform_types.h"
#include "platform/win32/win_path.h"

namespace Brask::Guardian {
namespace {

bool is_sep(char16_t c) { return c == u'\\' || c == u'/'; }
bool is_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

struct RootParts {
    std::u16string name;  // drive, network server or device prefix, with "\" separators
    bool directory = false;
    std::size_t rest = 0;  // index of the first character after the root
};

RootParts split_root(const std::u16string& p) {
    RootParts r;
    std::size_t i = 0;
    if (p.size() >= 2 && is_letter(p[0]) && p[1] == u':') {
        r.name = p.substr(0, 2);
        i = 2;
    } else if (p.size() >= 4 && is_sep(p[0]) && is_sep(p[1]) && (p[2] == u'?' || p[2] == u'.') &&
               is_sep(p[3])) {
        r.name = std::u16string(u"\\\\") + p[2] + u'\\';
        i = 4;
        if (p.size() >= i + 2 && is_letter(p[i]) && p[i + 1] == u':') {
            r.name += p.substr(i, 2);
            i += 2;
        }
    } else if (p.size() >= 3 && is_sep(p[0]) && is_sep(p[1]) && !is_sep(p[2])) {
        i = 2;
        while (i < p.size() && !is_sep(p[i])) ++i;
        r.name = u"\\\\" + p.substr(2, i - 2);
    }
    if (i < p.size() && is_sep(p[i])) {
        r.directory = true;
        while (i < p.size() && is_sep(p[i])) ++i;
    }
    r.rest = i;
    return r;
}

std::vector<std::u16string> split_elements(const std::u16string& p, std::size_t from) {
    std::vector<std::u16string> out;
    std::u16string cur;
    bool any = false;
    for (std::size_t i = from; i < p.size(); ++i) {
        if (is_sep(p[i])) {
            if (any) out.push_back(cur);
            cur.clear();
            any = false;
            // A trailing separator leaves an empty last element.
            std::size_t j = i;
            while (j < p.size() && is_sep(p[j])) ++j;
            if (j == p.size()) out.emplace_back();
            i = j - 1;
        } else {
            cur += p[i];
            any = true;
        }
    }
    if (any) out.push_back(cur);
    return out;
}

std::u16string lower_ascii(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

std::u16string key_from(std::u16string key) {
    for (auto& c : key)
        if (c == u'/') c = u'\\';
    key = lower_ascii(std::move(key));
    while (key.size() > 3 && key.back() == u'\\') key.pop_back();
    return key;
}

}  // namespace

std::string win32_error_text(std::string_view text, std::uint32_t code) {
    return std::string(text) + " (Win32 " + std::to_string(code) + ")";
}

std::u16string widen_ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::string ascii_lowercase(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::u16string lexically_normal(const std::u16string& path) {
    if (path.empty()) return path;
    RootParts root = split_root(path);
    std::vector<std::u16string> in = split_elements(path, root.rest);
    std::vector<std::u16string> out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const bool last = i + 1 == in.size();
        const std::u16string& e = in[i];
        if (e == u".") {
            if (last && !out.empty()) out.emplace_back();
            continue;
        }
        if (e == u"..") {
            if (!out.empty() && out.back() != u".." && !out.back().empty()) {
                out.pop_back();
                if (last && !out.empty()) out.emplace_back();
            } else if (out.empty() && root.directory) {
                // ".." directly after the root names the root.
            } else {
                out.push_back(e);
            }
            continue;
        }
        if (e.empty() && out.empty()) continue;
        out.push_back(e);
    }
    if (out.size() >= 2 && out.back().empty() && out[out.size() - 2] == u"..") out.pop_back();
    std::u16string result = root.name;
    if (root.directory) result += u'\\';
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i) result += u'\\';
        result += out[i];
    }
    if (result.empty()) result = u".";
    return result;
}

bool is_absolute_path(const std::u16string& p) {
    if (p.size() >= 3 && is_letter(p[0]) && p[1] == u':' && is_sep(p[2])) return true;
    return p.size() >= 3 && is_sep(p[0]) && is_sep(p[1]) && !is_sep(p[2]);
}

std::u16string full_normal_path(const std::u16string& path) {
    std::optional<std::u16string> full = path.empty() ? std::nullopt : path_system().full_path(path);
    return lexically_normal(full ? *full : path);
}

std::u16string path_compare_key(const std::u16string& path) { return key_from(full_normal_path(path)); }

std::u16string root_compare_key(const std::u16string& path) { return key_from(resolve_or_full_path(path)); }

std::optional<std::u16string> resolve_final_path(const std::u16string& path, bool backup, std::string& error) {
    std::uint32_t code = 0;
    bool opened = false;
    std::optional<std::u16string> final = path_system().final_path(path, backup, code, opened);
    if (!final) {
        error = win32_error_text(opened ? "Cannot resolve path" : "Cannot open path", code);
        return std::nullopt;
    }
    return lexically_normal(strip_extended_prefix(*final));
}

std::u16string resolve_or_full_path(const std::u16string& path) {
    std::string ignored;
    if (auto resolved = resolve_final_path(path, true, ignored)) return *resolved;
    return full_normal_path(path);
}

std::u16string strip_extended_prefix(const std::u16string& path) {
    if (path.size() > 7 && path.compare(0, 8, u"\\\\?\\UNC\\") == 0) return u"\\\\" + path.substr(8);
    if (path.size() > 3 && path.compare(0, 4, u"\\\\?\\") == 0) return path.substr(4);
    return path;
}

bool is_safe_relative_path(const std::u16string& path) {
    if (path.empty() || is_absolute_path(path)) return false;
    RootParts root = split_root(path);
    if (!root.name.empty() || root.directory) return false;
    std::u16string normal = lexically_normal(path);
    if (normal.empty() || normal == u".") return false;
    for (const auto& e : split_elements(normal, 0)) {
        if (e == u"." || e == u"..") return false;
        if (e.find(u':') != std::u16string::npos) return false;
    }
    return true;
}

std::u16string join_path(const std::u16string& base, const std::u16string& relative) {
    if (base.empty()) return relative;
    if (is_sep(base.back())) return base + relative;
    return base + u'\\' + relative;
}

bool payload_path_has_reparse_point(const std::u16string& root, const std::u16string& relative,
                                    std::string& error) {
    std::u16string built = root;
    for (const auto& e : split_elements(lexically_normal(relative), 0)) {
        if (e.empty()) continue;
        built = join_path(built, e);
        PathAttributes a = path_system().attributes(built);
        if (!a.found) {
            if (a.error == Platform::kErrorFileNotFound || a.error == Platform::kErrorPathNotFound) return false;
            error = win32_error_text("Cannot inspect payload path", a.error);
            return true;
        }
        if (a.reparse) {
            error = "Payload path contains a reparse point";
            return true;
        }
    }
    return false;
}

bool is_within_root(const std::u16string& path, const std::u16string& root) {
    const std::u16string p = root_compare_key(path);
    const std::u16string r = root_compare_key(root);
    if (p == r) return true;
    if (r.empty() || p.size() <= r.size() || p.compare(0, r.size(), r) != 0) return false;
    // A drive's top folder keeps its separator in the key, so it already ends the prefix.
    return r.back() == u'\\' || p[r.size()] == u'\\';
}

std::optional<std::u16string> resolve_payload_path(const std::u16string& root, const std::u16string& relative,
                                                   std::string& error) {
    if (!is_safe_relative_path(relative)) {
        error = "Payload path is not a safe relative path";
        return std::nullopt;
    }
    std::string problem;
    if (payload_path_has_reparse_point(root, relative, problem)) {
        error = problem;
        return std::nullopt;
    }
    std::u16string candidate = full_normal_path(join_path(root, relative));
    if (!is_within_root(candidate, root)) {
        error = "Payload path escapes the trusted client root";
        return std::nullopt;
    }
    if (!path_system().attributes(candidate).found) return candidate;
    std::string resolve_error;
    auto resolved = resolve_final_path(candidate, true, resolve_error);
    if (!resolved) {
        error = resolve_error;
        return std::nullopt;
    }
    if (!is_within_root(*resolved, root)) {
        error = "Resolved payload path escapes the trusted client root";
        return std::nullopt;
    }
    return resolved;
}

std::u16string parent_path(const std::u16string& path) {
    RootParts root = split_root(path);
    std::size_t end = path.size();
    while (end > root.rest && is_sep(path[end - 1])) --end;
    std::size_t i = end;
    while (i > root.rest && !is_sep(path[i - 1])) --i;
    if (i <= root.rest) return path.substr(0, root.rest);
    std::size_t cut = i;
    while (cut > root.rest && is_sep(path[cut - 1])) --cut;
    if (cut == root.rest) return path.substr(0, root.rest);
    return path.substr(0, cut);
}

namespace {
std::u16string last_element(const std::u16string& path) {
    std::size_t end = path.size();
    while (end > 0 && is_sep(path[end - 1])) --end;
    std::size_t i = end;
    while (i > 0 && !is_sep(path[i - 1])) --i;
    return path.substr(i, end - i);
}
}  // namespace

std::u16string game_root_from_executable(const std::u16string& exe) {
    const std::u16string folder = parent_path(exe);
    if (last_element(folder) == u"Win64") {
        const std::u16string binaries = parent_path(folder);
        if (binaries != folder && last_element(binaries) == u"Binaries") {
            const std::u16string product = parent_path(binaries);
            const std::u16string above = parent_path(product);
            if (product != binaries && !last_element(product).empty() && above != product && !above.empty())
                return above;
        }
    }
    return folder;
}

std::optional<std::string> wide_to_utf8(const std::u16string& text) { return Platform::utf16_to_utf8_strict(text); }

std::string path_to_utf8(const std::u16string& path) {
    if (path.empty()) return {};
    auto text = wide_to_utf8(path);
    return text ? *text : std::string("<invalid-windows-path>");
}

std::string generic_path_utf8(const std::u16string& path) {
    std::u16string g = path;
    for (auto& c : g)
        if (c == u'\\') c = u'/';
    return path_to_utf8(g);
}

std::optional<std::u16string> utf8_to_wide(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return Platform::utf8_to_utf16(text);
}

}  // namespace Brask::Guardian
