#include "platform/win32/registry.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/key_storage_file.h"

namespace Brask::Platform {
namespace {

// Bounds the store file, so a damaged or hostile file cannot exhaust memory.
constexpr std::size_t kMaxStoreBytes = 4u << 20;
constexpr char kMagic[8] = {'K', 'V', 'O', 'R', 'E', 'G', '1', '\0'};

// Case folds ASCII letters only, as the stored keys always have.
void append_upper(std::u16string& out, std::u16string_view s) {
  for (char16_t c : s) out.push_back(c >= u'a' && c <= u'z' ? char16_t(c - 32) : c);
}

// Key path and value name joined; one NUL cannot appear in either.
std::optional<std::u16string> map_key(std::u16string_view key, std::u16string_view name) {
  if (key.empty() || key.find(u'\0') != key.npos || name.find(u'\0') != name.npos) return std::nullopt;
  std::u16string out;
  out.reserve(key.size() + name.size() + 1);
  append_upper(out, key);
  while (!out.empty() && out.back() == u'\\') out.pop_back();  // "A\B\" is "A\B"
  out.push_back(u'\0');
  append_upper(out, name);
  return out;
}

std::uint32_t copy_found(const std::map<std::u16string, RegistryValue>& values, const std::u16string& key,
                         RegistryValue& out) {
  auto it = values.find(key);
  if (it == values.end()) return kErrorFileNotFound;
  out = it->second;
  return kErrorSuccess;
}

void put_u32(std::vector<std::byte>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::byte((v >> (8 * i)) & 0xFF));
}

struct Reader {
  std::span<const std::byte> in;
  std::size_t pos = 0;
  bool ok = true;
  std::uint32_t u32() {
    if (in.size() - pos < 4) { ok = false; return 0; }
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint32_t>(in[pos + i]);
    pos += 4;
    return v;
  }
  std::span<const std::byte> take(std::size_t n) {
    if (in.size() - pos < n) { ok = false; return {}; }
    auto s = in.subspan(pos, n);
    pos += n;
    return s;
  }
};

}  // namespace

// ---- typed helpers ----

std::uint32_t Registry::get_sz(std::u16string_view key, std::u16string_view name, std::span<std::byte> buffer,
                               std::uint32_t& size, RegistryType& type) {
  std::fill(buffer.begin(), buffer.end(), std::byte{0});
  size = 0;
  type = RegistryType::None;
  RegistryValue v;
  if (std::uint32_t e = get_value(key, name, v); e != kErrorSuccess) return e;
  type = v.type;
  if (v.type != RegistryType::String) {
    size = std::uint32_t(v.data.size());
    return kErrorUnsupportedType;
  }
  std::vector<std::byte> text = std::move(v.data);
  if (text.size() % 2) text.push_back(std::byte{0});
  if (text.size() < 2 || text[text.size() - 1] != std::byte{0} || text[text.size() - 2] != std::byte{0}) {
    text.push_back(std::byte{0});
    text.push_back(std::byte{0});
  }
  size = std::uint32_t(text.size());
  if (text.size() > buffer.size()) return kErrorMoreData;
  std::copy(text.begin(), text.end(), buffer.begin());
  return kErrorSuccess;
}

std::optional<std::u16string> Registry::get_string(std::u16string_view key, std::u16string_view name) {
  RegistryValue v;
  if (get_value(key, name, v) != kErrorSuccess || v.type != RegistryType::String || v.data.size() % 2) return std::nullopt;
  std::u16string text;
  for (std::size_t i = 0; i < v.data.size(); i += 2)
    text.push_back(char16_t(std::to_integer<unsigned>(v.data[i]) | (std::to_integer<unsigned>(v.data[i + 1]) << 8)));
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

std::uint32_t Registry::set_string(std::u16string_view key, std::u16string_view name, std::u16string_view text) {
  RegistryValue v{RegistryType::String, {}};
  for (char16_t c : text) {
    v.data.push_back(std::byte(c & 0xFF));
    v.data.push_back(std::byte(c >> 8));
  }
  v.data.push_back(std::byte{0});
  v.data.push_back(std::byte{0});
  return set_value(key, name, v);
}

std::optional<std::uint32_t> Registry::get_dword(std::u16string_view key, std::u16string_view name) {
  RegistryValue v;
  if (get_value(key, name, v) != kErrorSuccess || v.type != RegistryType::Dword || v.data.size() != 4) return std::nullopt;
  return Reader{v.data}.u32();
}

std::uint32_t Registry::set_dword(std::u16string_view key, std::u16string_view name, std::uint32_t value) {
  RegistryValue v{RegistryType::Dword, {}};
  put_u32(v.data, value);
  return set_value(key, name, v);
}

std::optional<std::vector<std::byte>> Registry::get_binary(std::u16string_view key, std::u16string_view name) {
  RegistryValue v;
  if (get_value(key, name, v) != kErrorSuccess || v.type != RegistryType::Binary) return std::nullopt;
  return v.data;
}

std::uint32_t Registry::set_binary(std::u16string_view key, std::u16string_view name, std::span<const std::byte> data) {
  return set_value(key, name, RegistryValue{RegistryType::Binary, {data.begin(), data.end()}});
}

// ---- memory ----

std::uint32_t MemoryRegistry::get_value(std::u16string_view key, std::u16string_view name, RegistryValue& out) {
  auto k = map_key(key, name);
  if (!k) return kErrorFileNotFound;
  std::lock_guard lock(mutex_);
  return copy_found(values_, *k, out);
}

std::uint32_t MemoryRegistry::set_value(std::u16string_view key, std::u16string_view name, const RegistryValue& value) {
  auto k = map_key(key, name);
  if (!k) return kErrorInvalidParameter;
  std::lock_guard lock(mutex_);
  if (fail_writes_) return kErrorAccessDenied;
  values_[*k] = value;
  return kErrorSuccess;
}

std::uint32_t MemoryRegistry::delete_value(std::u16string_view key, std::u16string_view name) {
  auto k = map_key(key, name);
  if (!k) return kErrorFileNotFound;
  std::lock_guard lock(mutex_);
  if (fail_writes_) return kErrorAccessDenied;
  return values_.erase(*k) ? kErrorSuccess : kErrorFileNotFound;
}

void MemoryRegistry::fail_writes(bool fail) {
  std::lock_guard lock(mutex_);
  fail_writes_ = fail;
}

// ---- file ----

FileRegistry::FileRegistry(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path FileRegistry::default_path() { return user_config_folder() / "registry.dat"; }

std::uint32_t FileRegistry::load(Values& values) const {
  values.clear();
  if (!file_exists(file_)) return kErrorSuccess;
  auto bytes = read_owner_file(file_, kMaxStoreBytes);
  if (!bytes) return kErrorRegistryCorrupt;
  Reader r{bytes->span()};
  auto magic = r.take(sizeof kMagic);
  if (!r.ok || std::memcmp(magic.data(), kMagic, sizeof kMagic) != 0) return kErrorRegistryCorrupt;
  std::uint32_t count = r.u32();
  for (std::uint32_t i = 0; r.ok && i < count; ++i) {
    std::uint32_t key_units = r.u32();
    if (key_units > kMaxStoreBytes / 2) return kErrorRegistryCorrupt;
    auto key_bytes = r.take(std::size_t(key_units) * 2);
    std::uint32_t type = r.u32();
    std::uint32_t length = r.u32();
    auto data = r.take(length);
    if (!r.ok) break;
    if (type != 0 && type != 1 && type != 2 && type != 3 && type != 4 && type != 7 && type != 11)
      return kErrorRegistryCorrupt;
    std::u16string key;
    for (std::size_t j = 0; j < key_bytes.size(); j += 2)
      key.push_back(char16_t(std::to_integer<unsigned>(key_bytes[j]) | (std::to_integer<unsigned>(key_bytes[j + 1]) << 8)));
    values[key] = RegistryValue{RegistryType(type), {data.begin(), data.end()}};
  }
  if (!r.ok || r.pos != r.in.size()) return kErrorRegistryCorrupt;
  return kErrorSuccess;
}

std::uint32_t FileRegistry::store(const Values& values) const {
  std::vector<std::byte> out;
  for (char c : kMagic) out.push_back(std::byte(c));
  put_u32(out, std::uint32_t(values.size()));
  for (const auto& [key, value] : values) {
    put_u32(out, std::uint32_t(key.size()));
    for (char16_t c : key) {
      out.push_back(std::byte(c & 0xFF));
      out.push_back(std::byte(c >> 8));
    }
    put_u32(out, std::uint32_t(value.type));
    put_u32(out, std::uint32_t(value.data.size()));
    out.insert(out.end(), value.data.begin(), value.data.end());
  }
  if (out.size() > kMaxStoreBytes) return kErrorInvalidParameter;
  return write_owner_only_file(file_, out, true) ? kErrorSuccess : kErrorAccessDenied;
}

std::uint32_t FileRegistry::get_value(std::u16string_view key, std::u16string_view name, RegistryValue& out) {
  auto k = map_key(key, name);
  if (!k) return kErrorFileNotFound;
  std::lock_guard lock(mutex_);
  Values values;
  if (std::uint32_t e = load(values)) return e;
  return copy_found(values, *k, out);
}

std::uint32_t FileRegistry::set_value(std::u16string_view key, std::u16string_view name, const RegistryValue& value) {
  auto k = map_key(key, name);
  if (!k) return kErrorInvalidParameter;
  std::lock_guard lock(mutex_);
  Values values;
  // A store that cannot be read is left as it is rather than overwritten.
  if (std::uint32_t e = load(values)) return e;
  values[*k] = value;
  return store(values);
}

std::uint32_t FileRegistry::delete_value(std::u16string_view key, std::u16string_view name) {
  auto k = map_key(key, name);
  if (!k) return kErrorFileNotFound;
  std::lock_guard lock(mutex_);
  Values values;
  if (std::uint32_t e = load(values)) return e;
  if (!values.erase(*k)) return kErrorFileNotFound;
  return store(values);
}

}  // namespace Brask::Platform
