// The one convention by which the mod calls host-game functions by name: the
// zeroed parameter block of the function's size, slot checks, value
// encodings, the guarded ProcessEvent, "ReturnValue" readers and the engine
// vector layout. Game thread only; nothing here throws.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/ue4ss/unreal.h"

namespace Brask {

using RC::Unreal::FProperty;
using RC::Unreal::FVector;
using RC::Unreal::UFunction;

// Engine vectors are three doubles from engine 5.0 on, three floats before;
// evaluated on every use from the version the framework reports. Inline: the
// per-tick placements ask several times a call.
inline bool engine_uses_double_vectors() {
  using RC::Unreal::Version;
  return !(Version::Major < 5 || (Version::Major == 5 && Version::Minor < 0));
}
// Component i (0..2) of a 24-byte engine vector at the version's width.
inline double engine_vector_component(const void* vector_bytes, int i) {
  const auto* b = static_cast<const std::uint8_t*>(vector_bytes);
  if (engine_uses_double_vectors()) {
    double d;
    std::memcpy(&d, b + 8 * i, 8);
    return d;
  }
  float f;
  std::memcpy(&f, b + 4 * i, 4);
  return static_cast<double>(f);
}
// The layout is asked once for the three components: it cannot change between them.
inline bool engine_vector_is_finite(const void* vector_bytes) {
  const auto* b = static_cast<const std::uint8_t*>(vector_bytes);
  if (engine_uses_double_vectors()) {
    double d[3];
    std::memcpy(d, b, sizeof d);
    return std::isfinite(d[0]) && std::isfinite(d[1]) && std::isfinite(d[2]);
  }
  float f[3];
  std::memcpy(f, b, sizeof f);
  return std::isfinite(f[0]) && std::isfinite(f[1]) && std::isfinite(f[2]);
}
// Bytes of a vector's three components at the version's width (12 or 24).
inline int engine_vector_width() { return engine_uses_double_vectors() ? 24 : 12; }

// A zeroed parameter block of exactly `size` bytes; small blocks live inline
// so the usual call allocates nothing.
class ParamBlock {
 public:
  static constexpr std::size_t kInlineBytes = 512;
  // A block of at most this many bytes is cleared whole (a few bytes past its size).
  static constexpr std::size_t kInlineCleared = 32;
  // Empty until reset: a guarded call owns its block outside the guard, so a
  // fault's unwind never skips releasing it.
  ParamBlock() = default;
  explicit ParamBlock(std::size_t size) { reset(size); }
  ParamBlock(const ParamBlock&) = delete;
  ParamBlock& operator=(const ParamBlock&) = delete;
  // `size` zeroed bytes. Inline for the stack block every standard call takes.
  void reset(std::size_t size) {
    if (size > kInlineBytes) return reset_on_heap(size);
    size_ = size;
    heap_.reset();
    data_ = inline_.data();
    if (size <= kInlineCleared) {
      // Most blocks are a few words: cleared by fixed-width stores, not a library call.
      std::memset(data_, 0, kInlineCleared);
      return;
    }
    std::memset(data_, 0, size);
  }
  // reset() for a block never reset before: it holds no heap buffer to release.
  void start(std::size_t size) {
    if (size > kInlineBytes) return reset_on_heap(size);
    size_ = size;
    data_ = inline_.data();
    if (size <= kInlineCleared) {
      std::memset(data_, 0, kInlineCleared);
      return;
    }
    std::memset(data_, 0, size);
  }
  std::uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }

 private:
  void reset_on_heap(std::size_t size);

  std::size_t size_ = 0;
  std::uint8_t* data_ = nullptr;
  std::unique_ptr<std::uint8_t[]> heap_;
  alignas(16) std::array<std::uint8_t, kInlineBytes> inline_;
};

// The slot of `width` bytes at the property's offset lies inside a block of
// `block_size` bytes (a negative offset never does).
inline bool slot_fits(const FProperty* property, std::size_t block_size, std::size_t width) {
  if (property == nullptr) return false;
  // Widened with its sign, compared unsigned: a negative offset never fits.
  const auto offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(property->GetOffset_Internal()));
  return offset <= block_size && block_size - offset >= width;
}
// Offset at least 0 and offset plus the property's whole size within the block.
bool slot_within(const FProperty* property, std::size_t block_size);
// GetArrayDim times GetElementSize.
std::int64_t property_bytes(const FProperty* property);
// Writes `value` into a float (narrowed) or double property of `object`; false
// for a missing property, another type or one too small for it.
bool write_real_property_value(FProperty* property, RC::Unreal::UObject* object, double value);
// What write_real_property_value writes into this property: 4 (a float), 8 (a
// double) or 0 (it refuses), for a caller that keeps it with the property.
std::uint8_t real_property_width(const FProperty* property);
// Writes `value` at `at` as that width gives it (a float narrowed, a double);
// false, writing nothing, for width 0.
inline bool write_real_of_width(std::uint8_t* at, std::uint8_t width, double value) {
  if (width == 4) {
    const auto f = static_cast<float>(value);
    std::memcpy(at, &f, 4);
    return true;
  }
  if (width != 8) return false;
  std::memcpy(at, &value, 8);
  return true;
}

// Writes a fitting slot of `width` bytes; false when missing or misfitting.
bool write_parameter(const UFunction* function, ParamBlock& block, const char16_t* name, const void* value,
                     std::size_t width, bool own_only = false);

// The function the target's class chain has under `name` when its parameter
// size is from 1 to `bound`, else null.
UFunction* find_sized_function(const RC::Unreal::UObject* target, const char16_t* name, std::size_t bound);

bool process_event_guarded(RC::Unreal::UObject* target, UFunction* function, void* params);
// A "ReturnValue" property of the function: in its chain, or its own only.
FProperty* return_value_property(const UFunction* function, bool own_only = false);
bool set_bool_parameter(const UFunction* function, void* params, std::size_t block_size, const char16_t* name,
                        bool value);

std::optional<std::uint8_t> read_return_value_bool(const UFunction* function, const ParamBlock& block);
std::optional<std::array<std::uint8_t, 4>> read_return_value_32(const UFunction* function, const ParamBlock& block);
std::optional<std::array<std::uint8_t, 16>> read_return_value_16(const UFunction* function, const ParamBlock& block);
std::optional<std::array<std::uint8_t, 8>> read_return_value_8_exact(const UFunction* function,
                                                                     const ParamBlock& block);
RC::Unreal::UObject* read_return_value_object(const UFunction* function, const ParamBlock& block);
std::optional<FVector>& read_return_value_vector(const UFunction* function, const ParamBlock& block,
                                                 std::optional<FVector>& out);
bool get_finite_actor_location(RC::Unreal::AActor* actor, FVector& out);

// The bytes of a 4-byte result as a float.
float as_float(const std::array<std::uint8_t, 4>& bytes);

}  // namespace Brask
