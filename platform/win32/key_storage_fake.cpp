/*
 * Provides an in-memory key storage for tests, with a software provider from
 * make_software_provider doing the key work. FakeProvider and FakeKey wrap the inner provider and
 * key: a call first asks the shared State for an injected status and goes on to the inner object
 * when there is none. Storage, providers and keys hold State by shared_ptr, so handles may outlive
 * the storage object. The State mutex is not recursive and the wrappers lock it while being built
 * and destroyed, so none may be created or released with it held.
 */
#include <map>
#include <mutex>

#include "platform/win32/key_storage.h"
#include "platform/win32/key_storage_vault.h"

namespace Brask::Platform {
namespace {

// Has a mutex of its own because calls reach it without the State mutex held.
class MemoryVault final : public KeyVault {
 public:
  bool exists(const std::string& id) override {
    std::lock_guard lock(mutex_);
    return keys_.count(id) != 0;
  }
  std::optional<SecretBytes> load(const std::string& id) override {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(id);
    if (it == keys_.end()) return std::nullopt;
    // SecretBytes cannot be copied, so the caller gets a new buffer and the vault keeps its own.
    return SecretBytes(it->second.span());
  }
  bool store(const std::string& id, std::span<const std::byte> data, bool replace) override {
    std::lock_guard lock(mutex_);
    // The check and the insert share one lock, so of two racing stores with replace false the
    // later one returns false and the first bytes stay.
    if (!replace && keys_.count(id)) return false;
    keys_[id] = SecretBytes(data);
    return true;
  }
  bool remove(const std::string& id) override {
    std::lock_guard lock(mutex_);
    return keys_.erase(id) != 0;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, SecretBytes> keys_;
};

}  // namespace

struct FakeKeyStorage::State {
  // A new entry starts usable, with no faults and an empty vault. Providers opened under one name
  // share its vault, so keys outlast the handles that made them.
  struct Provider {
    SecurityStatus status = kNteSuccess;
    std::map<KeyOperation, SecurityStatus> faults;
    std::optional<std::vector<std::byte>> public_blob;
    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
  };
  mutable std::mutex mutex;
  std::map<std::u16string, Provider> providers;
  std::size_t live = 0;

  // Adds the entry when the name is new. It takes no lock: callers hold the mutex, except the
  // constructor, where nothing else can see the State yet.
  Provider& provider(std::u16string_view name) { return providers[std::u16string(name)]; }
  // Locks the mutex itself, so it must not be called with the mutex held. The `if (auto s = ...)`
  // tests of its callers rely on kNteSuccess being zero.
  SecurityStatus fault(const std::u16string& name, KeyOperation op) {
    std::lock_guard lock(mutex);
    auto& faults = providers[name].faults;
    auto it = faults.find(op);
    return it == faults.end() ? kNteSuccess : it->second;
  }
};

namespace {

using State = FakeKeyStorage::State;

// Counts itself among the fake's live objects.
class Tracked {
 public:
  explicit Tracked(std::shared_ptr<State> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->live;
  }
  // Runs after the derived class has destroyed its members, so the inner object is gone before the
  // count drops. The lock is released before state_ gives up what may be the last reference to the
  // mutex.
  ~Tracked() {
    std::lock_guard lock(state_->mutex);
    --state_->live;
  }

 protected:
  std::shared_ptr<State> state_;
};

class FakeKey final : public StoredKey, Tracked {
 public:
  FakeKey(std::shared_ptr<State> state, std::u16string provider, std::unique_ptr<StoredKey> inner)
      : Tracked(std::move(state)), provider_(std::move(provider)), inner_(std::move(inner)) {}

  SecurityStatus set_property(std::u16string_view name, std::span<const std::byte> value) override {
    if (auto s = state_->fault(provider_, KeyOperation::SetProperty)) return s;
    return inner_->set_property(name, value);
  }
  SecurityStatus get_property(std::u16string_view name, std::span<std::byte> out, std::uint32_t& size) override {
    if (auto s = state_->fault(provider_, KeyOperation::GetProperty)) return s;
    return inner_->get_property(name, out, size);
  }
  SecurityStatus finalize() override {
    if (auto s = state_->fault(provider_, KeyOperation::Finalize)) return s;
    return inner_->finalize();
  }
  SecurityStatus export_key(std::u16string_view blob_type, std::span<std::byte> out, std::uint32_t& size) override {
    if (auto s = state_->fault(provider_, KeyOperation::Export)) return s;
    std::optional<std::vector<std::byte>> replacement;
    {
      std::lock_guard lock(state_->mutex);
      // Copied under the lock, so a concurrent replace_public_blob cannot change the bytes while
      // they are written out below.
      replacement = state_->provider(provider_).public_blob;
    }
    if (!replacement) return inner_->export_key(blob_type, out, size);
    // The needed size is set before the buffer is checked: an empty `out` is a size query and
    // succeeds, and a short one fails but still tells the caller how much to allocate.
    size = std::uint32_t(replacement->size());
    if (out.empty()) return kNteSuccess;
    if (out.size() < replacement->size()) return kNteBufferTooSmall;
    std::copy(replacement->begin(), replacement->end(), out.begin());
    return kNteSuccess;
  }
  SecurityStatus sign_hash(std::span<const std::byte> digest, std::span<std::byte> out, std::uint32_t& size) override {
    if (auto s = state_->fault(provider_, KeyOperation::Sign)) return s;
    return inner_->sign_hash(digest, out, size);
  }
  SecurityStatus delete_key() override {
    if (auto s = state_->fault(provider_, KeyOperation::Delete)) return s;
    return inner_->delete_key();
  }

 private:
  std::u16string provider_;
  std::unique_ptr<StoredKey> inner_;
};

class FakeProvider final : public KeyStorageProvider, Tracked {
 public:
  FakeProvider(std::shared_ptr<State> state, std::u16string name, std::unique_ptr<KeyStorageProvider> inner)
      : Tracked(std::move(state)), name_(std::move(name)), inner_(std::move(inner)) {}

  SecurityStatus open_key(std::u16string_view name, std::unique_ptr<StoredKey>& key) override {
    // Cleared first so that an injected fault returns with `key` empty.
    key.reset();
    if (auto s = state_->fault(name_, KeyOperation::OpenKey)) return s;
    return wrap(inner_->open_key(name, key), key);
  }
  SecurityStatus create_key(std::u16string_view algorithm, std::u16string_view name,
                            std::unique_ptr<StoredKey>& key) override {
    key.reset();
    if (auto s = state_->fault(name_, KeyOperation::CreateKey)) return s;
    return wrap(inner_->create_key(algorithm, name, key), key);
  }

 private:
  // The inner call is evaluated as the first argument, so `key` is already filled when the body
  // runs. A null key stays null and adds nothing to the live count.
  SecurityStatus wrap(SecurityStatus status, std::unique_ptr<StoredKey>& key) {
    if (key) key = std::make_unique<FakeKey>(state_, name_, std::move(key));
    return status;
  }
  std::u16string name_;
  std::unique_ptr<KeyStorageProvider> inner_;
};

}  // namespace

FakeKeyStorage::FakeKeyStorage() : state_(std::make_shared<State>()) {
  state_->provider(kSoftwareKeyStorageProvider).status = kNteSuccess;
  state_->provider(kPlatformCryptoProvider).status = kNteDeviceNotReady;
}

FakeKeyStorage::~FakeKeyStorage() = default;

SecurityStatus FakeKeyStorage::open_provider(std::u16string_view name,
                                             std::unique_ptr<KeyStorageProvider>& provider) {
  provider.reset();
  std::shared_ptr<MemoryVault> vault;
  {
    std::lock_guard lock(state_->mutex);
    // provider() would add an unknown name here and make it openable, so the lookup uses find().
    auto it = state_->providers.find(std::u16string(name));
    if (it == state_->providers.end()) return kNteProviderNotFound;
    if (it->second.status != kNteSuccess) return it->second.status;
    vault = it->second.vault;
  }
  // Built after the lock has ended, because the Tracked constructor takes the same mutex and would
  // deadlock.
  provider = std::make_unique<FakeProvider>(state_, std::u16string(name), make_software_provider(vault));
  return kNteSuccess;
}

void FakeKeyStorage::set_provider_status(std::u16string_view provider, SecurityStatus status) {
  std::lock_guard lock(state_->mutex);
  state_->provider(provider).status = status;
}

// Handles that are already open are affected too, since fault() looks the status up on each call.
// kNteSuccess removes the fault.
void FakeKeyStorage::fail(std::u16string_view provider, KeyOperation operation, SecurityStatus status) {
  std::lock_guard lock(state_->mutex);
  auto& faults = state_->provider(provider).faults;
  if (status == kNteSuccess) faults.erase(operation);
  else faults[operation] = status;
}

void FakeKeyStorage::replace_public_blob(std::u16string_view provider, std::vector<std::byte> blob) {
  std::lock_guard lock(state_->mutex);
  state_->provider(provider).public_blob = std::move(blob);
}

// Looks in the vault whatever the provider's status or faults are, so it also works for a provider
// that cannot be opened.
bool FakeKeyStorage::has_key(std::u16string_view provider, std::u16string_view key_name) const {
  std::shared_ptr<MemoryVault> vault;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->providers.find(std::u16string(provider));
    if (it == state_->providers.end()) return false;
    vault = it->second.vault;
  }
  return vault->exists(key_vault_id(key_name));
}

std::size_t FakeKeyStorage::live_objects() const {
  std::lock_guard lock(state_->mutex);
  return state_->live;
}

}  // namespace Brask::Platform
