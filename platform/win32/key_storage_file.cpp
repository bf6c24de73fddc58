/*
 * Writes and reads small secret files through POSIX calls and wipes the buffers that hold their
 * bytes. A write goes to a randomly named temporary file in the target's own folder, is synced,
 * and then takes the final name in one step, so a reader of that name does not meet a half-written
 * file. Reads check the opened descriptor and return the complete content or nothing.
 */
#include "platform/win32/key_storage_file.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Brask::Platform {

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  // wipe() would destroy the source on self-assignment. For another source it must come before the
  // move, which could otherwise free the old bytes unwiped.
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void SecretBytes::wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

std::filesystem::path user_config_folder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "brask";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && home[0] ? home : "/tmp") / ".config" / "brask";
}

bool ensure_private_folder(const std::filesystem::path& folder) {
  std::filesystem::path current;
  for (const auto& component : folder) {
    current /= component;
    // Existing components, including the root, give EEXIST and keep their mode. The stat() below
    // then rejects a last component that is not a folder.
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_owner_only_file(const std::filesystem::path& path, std::span<const std::byte> data,
                           bool replace) {
  if (!ensure_private_folder(path.parent_path())) return false;
  unsigned char random[8];
  if (RAND_bytes(random, sizeof random) != 1) return false;
  std::string suffix = ".tmp-";
  for (unsigned char b : random) suffix += "0123456789abcdef"[b >> 4], suffix += "0123456789abcdef"[b & 15];
  std::filesystem::path temp = path;
  temp += suffix;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // The umask can take bits from the mode given to open(); this sets exactly 0600.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  while (ok && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += std::size_t(n);
  }
  // Synced before the final name exists, so that name does not come to stand for data still
  // unwritten.
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) {
    // link() refuses an existing target, rename() replaces it atomically.
    ok = replace ? ::rename(temp.c_str(), path.c_str()) == 0 : ::link(temp.c_str(), path.c_str()) == 0;
  }
  // A successful link() leaves the temporary name as a second name for the file, while a
  // successful rename() has used it up.
  if (!ok || !replace) ::unlink(temp.c_str());
  return ok;
}

std::optional<SecretBytes> read_owner_file(const std::filesystem::path& path, std::size_t max_size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > max_size) {
    ::close(fd);
    return std::nullopt;
  }
  SecretBytes out(std::size_t(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += std::size_t(n);
  }
  ::close(fd);
  // A file that shrank after fstat() ends the loop early and counts as unreadable.
  if (done != out.size()) return std::nullopt;
  return out;
}

bool file_exists(const std::filesystem::path& path) {
  // lstat() does not follow links, so a dangling link counts as existing.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace Brask::Platform
