// Where the software provider keeps its persisted keys: owner-only files, or
// memory for the fake. Internal to the key storage.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/win32/key_storage.h"
#include "platform/win32/key_storage_file.h"

namespace Brask::Platform {

class KeyVault {
 public:
  virtual ~KeyVault() = default;
  virtual bool exists(const std::string& id) = 0;
  virtual std::optional<SecretBytes> load(const std::string& id) = 0;
  // With `replace` false, fails when the id is taken.
  virtual bool store(const std::string& id, std::span<const std::byte> data, bool replace) = 0;
  virtual bool remove(const std::string& id) = 0;
};

// The vault id of a key name: a hash of the case-folded name.
std::string key_vault_id(std::u16string_view name);

// The software provider (OpenSSL ECDSA P-256) over a vault.
std::unique_ptr<KeyStorageProvider> make_software_provider(std::shared_ptr<KeyVault> vault);

}  // namespace Brask::Platform
