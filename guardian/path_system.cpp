#include "guardian/path_system.h"

#include <system_error>

#include "guardian/paths.h"
#include "platform/win32/platform_types.h"

namespace Brask::Guardian {
namespace {

std::uint32_t win32_code(const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory) return Platform::kErrorFileNotFound;
    if (ec == std::errc::not_a_directory) return Platform::kErrorPathNotFound;
    if (ec == std::errc::permission_denied) return Platform::kErrorAccessDenied;
    if (ec == std::errc::filename_too_long || ec == std::errc::invalid_argument) return Platform::kErrorInvalidName;
    return Platform::kErrorInvalidParameter;
}

class HostPathSystem final : public PathFileSystem {
public:
    std::optional<std::u16string> full_path(const std::u16string& path) override {
        if (is_absolute_path(path)) return path;
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        if (ec) return std::nullopt;
        return join_path(windows_path_from_host(cwd), path);
    }

    std::optional<std::u16string> final_path(const std::u16string& path, bool backup,
                                             std::uint32_t& error, bool& opened) override {
        opened = false;
        auto host = host_path(path);
        if (!host) {
            error = Platform::kErrorPathNotFound;
            return std::nullopt;
        }
        std::error_code ec;
        auto status = std::filesystem::status(*host, ec);
        if (ec) {
            error = win32_code(ec);
            return std::nullopt;
        }
        if (!backup && std::filesystem::is_directory(status)) {
            error = Platform::kErrorAccessDenied;
            return std::nullopt;
        }
        opened = true;
        auto canonical = std::filesystem::canonical(*host, ec);
        if (ec) {
            error = win32_code(ec);
            return std::nullopt;
        }
        return u"\\\\?\\" + windows_path_from_host(canonical);
    }

    PathAttributes attributes(const std::u16string& path) override {
        PathAttributes a;
        auto host = host_path(path);
        if (!host) {
            a.error = Platform::kErrorPathNotFound;
            return a;
        }
        std::error_code ec;
        auto status = std::filesystem::symlink_status(*host, ec);
        if (ec || status.type() == std::filesystem::file_type::not_found) {
            a.error = ec ? win32_code(ec) : Platform::kErrorFileNotFound;
            return a;
        }
        a.found = true;
        a.reparse = std::filesystem::is_symlink(status);
        a.directory = std::filesystem::is_directory(status);
        return a;
    }

    std::optional<std::filesystem::path> host_path(const std::u16string& path) override {
        std::u16string p = strip_extended_prefix(path);
        if (p.size() < 3 || (p[0] != u'Z' && p[0] != u'z') || p[1] != u':' || (p[2] != u'\\' && p[2] != u'/'))
            return std::nullopt;
        std::u16string rest = p.substr(2);
        for (auto& c : rest)
            if (c == u'\\') c = u'/';
        auto utf8 = wide_to_utf8(rest);
        // A Windows path holds no NUL; a host name would silently end at it.
        if (!utf8 || utf8->find('\0') != std::string::npos) return std::nullopt;
        return std::filesystem::path(*utf8);
    }
};

PathFileSystem* g_installed = nullptr;

std::u16string escape_invalid_utf8(const std::string& text) {
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // The longest valid UTF-8 sequence starting here, if any.
        std::size_t n = 0;
        for (std::size_t len = 1; len <= 4 && i + len <= text.size(); ++len) {
            if (auto one = utf8_to_wide(std::string_view(text).substr(i, len))) {
                out += *one;
                n = len;
                break;
            }
        }
        if (n == 0) {
            out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(text[i]));
            n = 1;
        }
        i += n;
    }
    return out;
}

}  // namespace

PathFileSystem& host_path_system() {
    static HostPathSystem host;
    return host;
}

PathFileSystem& path_system() { return g_installed ? *g_installed : host_path_system(); }

void set_path_system(PathFileSystem* system) { g_installed = system; }

std::u16string windows_path_from_host(const std::filesystem::path& host) {
    std::string text = host.lexically_normal().string();
    auto wide = utf8_to_wide(text);
    // Linux names need not be UTF-8. Keep each stray byte as a lone surrogate so the
    // path still exists (and lies under its folder) but never names a file to open.
    std::u16string w = wide ? *wide : escape_invalid_utf8(text);
    for (auto& c : w)
        if (c == u'/') c = u'\\';
    if (!w.empty() && w[0] == u'\\') return u"Z:" + w;
    return w;
}

}  // namespace Brask::Guardian
