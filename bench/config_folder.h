// A configuration folder of the bench's own for the mod's device key, so a
// bench that joins a server over ENet neither reads nor writes the user's.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace Brask::Bench {

class ConfigFolder {
 public:
  explicit ConfigFolder(const char* name) : path_("/tmp/" + std::string(name) + ".XXXXXX") {
    ok_ = mkdtemp(path_.data()) != nullptr;
    if (ok_) setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
  }
  ~ConfigFolder() {
    if (!ok_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ConfigFolder(const ConfigFolder&) = delete;
  ConfigFolder& operator=(const ConfigFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

}  // namespace Brask::Bench
