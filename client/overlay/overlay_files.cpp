/*
 * Decides which files and attribute names the overlay accepts, and serves RmlUi's file reads.
 * Document paths and file opens share the same test: the file must lie below a root, be regular
 * and be reached through no link. Open reads a whole file into memory under a handle, and Read,
 * Seek, Tell and Length then work on that copy until Close drops it.
 */
#include "client/overlay/overlay_files.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/runtime/resource_catalog.h"
#include "platform/win32/files.h"

namespace Brask::Overlay {
namespace fs = std::filesystem;

namespace {

// The path need not exist in full. Failures come back as nullopt instead of an exception.
std::optional<fs::path> canonical_form(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  return out;
}

// Whether `inside` is root or lies below it (both canonical).
std::optional<fs::path> relative_inside(const fs::path& inside, const fs::path& root) {
  // Compares whole components: /res2/a seen from /res is ../res2/a and is refused, though the
  // strings share a prefix.
  fs::path rel = inside.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return rel;
}

// A regular file, not a link, reached from root through no link.
bool plain_file_below(const fs::path& root, const fs::path& relative) {
  const Platform::ComponentCheck walk = Platform::check_components(root, relative);
  if (walk.outcome != Platform::ComponentCheck::Outcome::kClean) return false;
  std::error_code ec;
  // symlink_status does not follow a final link, so a link to a regular file still reports as a
  // link.
  const fs::file_status status = fs::symlink_status(root / relative, ec);
  return !ec && status.type() == fs::file_type::regular;
}

}  // namespace

std::optional<fs::path> resolve_document_path(const fs::path& root, std::string_view relative) {
  if (!Client::is_safe_relative_path(relative)) return std::nullopt;
  const auto canonical_root = canonical_form(root);
  if (!canonical_root) return std::nullopt;
  // Walk the components as given before anything resolves a link, so a link
  // inside the resource folder is seen and refused.
  const fs::path rel{std::string(relative)};
  if (!plain_file_below(*canonical_root, rel)) return std::nullopt;
  const auto candidate = canonical_form(*canonical_root / rel);
  if (!candidate) return std::nullopt;
  const auto inside = relative_inside(*candidate, *canonical_root);
  if (!inside) return std::nullopt;
  // The resolved path can differ from the one given, so it has to pass the same rules again.
  std::string generic = inside->generic_string();
  if (!Client::is_safe_relative_path(generic)) return std::nullopt;
  return candidate;
}

bool is_valid_attribute_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  // Plain ASCII ranges, so the result does not depend on the locale and bytes of other characters
  // are refused.
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == ':' || c == '_';
    if (!ok) return false;
  }
  // No event handler attributes (onclick, ONLOAD, …).
  return !(name.size() >= 2 && (name[0] == 'o' || name[0] == 'O') && (name[1] == 'n' || name[1] == 'N'));
}

void OverlayFileInterface::add_root(const fs::path& root) {
  // Roots are counted: with two documents of one folder loaded, the first removal leaves the root
  // in place for the second.
  if (auto canonical = canonical_form(root)) ++roots_[*canonical];
}

void OverlayFileInterface::remove_root(const fs::path& root) {
  auto canonical = canonical_form(root);
  if (!canonical) return;
  auto it = roots_.find(*canonical);
  if (it != roots_.end() && --it->second <= 0) roots_.erase(it);
}

Rml::FileHandle OverlayFileInterface::Open(const Rml::String& path) {
  // Anything not plainly inside a loaded resource's folder reads as missing:
  // other folders, shares, devices, FIFOs and links.
  const fs::path wanted = fs::path(path).lexically_normal();
  if (!wanted.is_absolute()) return 0;
  for (const auto& [root, count] : roots_) {
    const auto rel = relative_inside(wanted, root);
    if (!rel || !plain_file_below(root, *rel)) continue;
    // Opened without following a last-moment link and without blocking on a
    // FIFO put in its place; only a regular file is read.
    const int fd = ::open(wanted.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    OpenFile file;
    // The size is checked before the buffer is made, so an oversized file costs no memory.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) <= kMaxFileBytes;
    if (ok) {
      file.data.resize(std::size_t(st.st_size));
      std::size_t done = 0;
      // One read may return less than asked, so it repeats until the buffer is full. If the file
      // shrank meanwhile, the resize below drops the unread rest.
      while (done < file.data.size()) {
        const ssize_t n = ::read(fd, file.data.data() + done, file.data.size() - done);
        if (n <= 0) break;
        done += std::size_t(n);
      }
      file.data.resize(done);
    }
    ::close(fd);
    if (!ok) return 0;
    const Rml::FileHandle handle = next_++;
    files_[handle] = std::move(file);
    return handle;
  }
  return 0;
}

void OverlayFileInterface::Close(Rml::FileHandle file) { files_.erase(file); }

size_t OverlayFileInterface::Read(void* buffer, size_t size, Rml::FileHandle file) {
  auto it = files_.find(file);
  if (it == files_.end()) return 0;
  OpenFile& f = it->second;
  // At most what is left is copied: 10 bytes asked at position 6 of 8 give 2, and at the end 0.
  const size_t n = std::min(size, f.data.size() - std::min(f.position, f.data.size()));
  if (n > 0) std::memcpy(buffer, f.data.data() + f.position, n);
  f.position += n;
  return n;
}

bool OverlayFileInterface::Seek(Rml::FileHandle file, long offset, int origin) {
  auto it = files_.find(file);
  if (it == files_.end()) return false;
  OpenFile& f = it->second;
  const long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? long(f.position) : long(f.data.size());
  const long target = base + offset;
  // The end itself is a valid position, anything past it is not. With 10 bytes, -4 from the end
  // gives 6, while +1 is refused and the position stays as it was.
  if (target < 0 || std::size_t(target) > f.data.size()) return false;
  f.position = std::size_t(target);
  return true;
}

size_t OverlayFileInterface::Tell(Rml::FileHandle file) {
  auto it = files_.find(file);
  // An unknown handle gives 0, the same as a file at its start.
  return it == files_.end() ? 0 : it->second.position;
}

size_t OverlayFileInterface::Length(Rml::FileHandle file) {
  auto it = files_.find(file);
  return it == files_.end() ? 0 : it->second.data.size();
}

}  // namespace Brask::Overlay
