// A fixed array whose storage is made on the first write access. A player the
// server only names never writes its slot tables, so its context stays small;
// reads of a table not made yet see the slots' defaults (a const reference
// taken then stays on those defaults: write access first to keep one).
#pragma once

#include <array>
#include <cstddef>
#include <memory>

namespace Brask {

template <typename T, std::size_t N>
class LazyArray {
 public:
  using value_type = T;
  using Storage = std::array<T, N>;

  LazyArray() = default;
  LazyArray(const LazyArray& other) : made_(other.made_ ? std::make_unique<Storage>(*other.made_) : nullptr) {}
  // Made storage is assigned in place, as a std::array would be: a reference
  // into the slots stays good across an assignment (a context's reseeding).
  LazyArray& operator=(const LazyArray& other) {
    if (this == &other) return *this;
    if (made_)
      *made_ = other.storage();
    else if (other.made_)
      made_ = std::make_unique<Storage>(*other.made_);
    return *this;
  }
  LazyArray(LazyArray&&) noexcept = default;
  LazyArray& operator=(LazyArray&&) noexcept = default;

  static constexpr std::size_t size() { return N; }
  bool made() const { return made_ != nullptr; }

  // Write access makes the storage (with the slots' defaults) first.
  Storage& storage() {
    if (!made_) made_ = std::make_unique<Storage>();
    return *made_;
  }
  const Storage& storage() const { return made_ ? *made_ : defaults(); }

  T& operator[](std::size_t i) { return storage()[i]; }
  const T& operator[](std::size_t i) const { return storage()[i]; }
  T* data() { return storage().data(); }
  const T* data() const { return storage().data(); }
  T* begin() { return data(); }
  T* end() { return data() + N; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + N; }

 private:
  static const Storage& defaults() {
    static const Storage kDefaults{};
    return kDefaults;
  }
  std::unique_ptr<Storage> made_;
};

}  // namespace Brask
