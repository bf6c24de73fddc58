// Per-user registry values (HKEY_CURRENT_USER) by key path and value name,
// both compared ignoring ASCII case, with the value types the system stores:
// REG_SZ, REG_BINARY and REG_DWORD. `FileRegistry` keeps them in one
// owner-only file under the user's configuration folder; `MemoryRegistry` is
// the fake, with a switch that makes writes fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/platform_types.h"

namespace Brask::Platform {

inline constexpr std::uint32_t kErrorRegistryCorrupt = 1015;

enum class RegistryType : std::uint32_t { String = 1, Binary = 3, Dword = 4 };

struct RegistryValue {
  RegistryType type = RegistryType::Binary;
  // As stored: a string is UTF-16LE with its terminator.
  std::vector<std::byte> data;
  bool operator==(const RegistryValue&) const = default;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // kErrorFileNotFound when the value (or its key) does not exist,
  // kErrorRegistryCorrupt when the store cannot be read.
  virtual std::uint32_t get_value(std::u16string_view key, std::u16string_view name,
                                  RegistryValue& out) = 0;
  // Creates the key as needed. kErrorInvalidParameter for an empty key path.
  virtual std::uint32_t set_value(std::u16string_view key, std::u16string_view name,
                                  const RegistryValue& value) = 0;
  virtual std::uint32_t delete_value(std::u16string_view key, std::u16string_view name) = 0;

  // Typed helpers. A value of another type reads as absent.
  std::optional<std::u16string> get_string(std::u16string_view key, std::u16string_view name);
  std::uint32_t set_string(std::u16string_view key, std::u16string_view name, std::u16string_view text);
  std::optional<std::uint32_t> get_dword(std::u16string_view key, std::u16string_view name);
  std::uint32_t set_dword(std::u16string_view key, std::u16string_view name, std::uint32_t value);
  std::optional<std::vector<std::byte>> get_binary(std::u16string_view key, std::u16string_view name);
  std::uint32_t set_binary(std::u16string_view key, std::u16string_view name, std::span<const std::byte> data);
};

class MemoryRegistry final : public Registry {
 public:
  std::uint32_t get_value(std::u16string_view key, std::u16string_view name, RegistryValue& out) override;
  std::uint32_t set_value(std::u16string_view key, std::u16string_view name, const RegistryValue& value) override;
  std::uint32_t delete_value(std::u16string_view key, std::u16string_view name) override;
  // Writes then fail with kErrorAccessDenied.
  void fail_writes(bool fail);

 private:
  std::mutex mutex_;
  std::map<std::u16string, RegistryValue> values_;
  bool fail_writes_ = false;
};

class FileRegistry final : public Registry {
 public:
  // The store file; default_path() is registry.dat in the user's
  // configuration folder.
  explicit FileRegistry(std::filesystem::path file);
  static std::filesystem::path default_path();

  std::uint32_t get_value(std::u16string_view key, std::u16string_view name, RegistryValue& out) override;
  std::uint32_t set_value(std::u16string_view key, std::u16string_view name, const RegistryValue& value) override;
  std::uint32_t delete_value(std::u16string_view key, std::u16string_view name) override;

 private:
  using Values = std::map<std::u16string, RegistryValue>;
  std::uint32_t load(Values& values) const;
  std::uint32_t store(const Values& values) const;

  std::filesystem::path file_;
  std::mutex mutex_;
};

}  // namespace Brask::Platform
