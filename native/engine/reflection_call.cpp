/*
 * Carries out engine calls by name: functions and parameters are looked up through the call cache,
 * arguments are copied into a zeroed block, ProcessEvent runs under the engine guard, and the
 * result is copied out of the same block. A call goes in that order, and the block has to be reset
 * to the function's parameter size first, because the slot checks measure against the block's
 * size. A missing property, a misfitting slot or a guarded call that does not return ends in
 * false, null or an empty optional.
 */
#include "native/engine/reflection_call.h"

#include <cmath>
#include <cstring>

#include "native/engine/call_cache.h"
#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"

namespace Brask {

using namespace RC::Unreal;

// Serves sizes above kInlineBytes. heap_ owns the buffer and data_ only points into it, so a
// pointer taken from data() is good until the next reset.
void ParamBlock::reset_on_heap(std::size_t size) {
  size_ = size;
  heap_ = std::make_unique<std::uint8_t[]>(size);
  data_ = heap_.get();
  std::memset(data_, 0, size);
}

std::int64_t property_bytes(const FProperty* property) {
  // Widened before multiplying: 65536 elements of 65536 bytes would wrap to 0 in 32 bits.
  return static_cast<std::int64_t>(property->GetArrayDim()) * property->GetElementSize();
}

// Both the kind and the size must agree. A fixed array of floats passes as 4, and a write then
// reaches its first element only.
std::uint8_t real_property_width(const FProperty* property) {
  if (property == nullptr) return 0;
  if (property->IsA<RC::Unreal::FFloatProperty>() && property_bytes(property) >= 4) return 4;
  if (property->IsA<RC::Unreal::FDoubleProperty>() && property_bytes(property) >= 8) return 8;
  return 0;
}

bool write_real_property_value(FProperty* property, RC::Unreal::UObject* object, double value) {
  // Width 0 also covers a null property, so this test has to come before the property is used. The
  // object is not tested here; the caller must pass a live one.
  const std::uint8_t width = real_property_width(property);
  if (width == 0) return false;
  return write_real_of_width(property->ContainerPtrToValuePtr<std::uint8_t>(object), width, value);
}

bool slot_within(const FProperty* property, std::size_t block_size) {
  if (property == nullptr) return false;
  const std::int64_t offset = property->GetOffset_Internal();
  const std::int64_t size = property_bytes(property);
  // Summed in 64 bits so that the end cannot wrap. In a 16-byte block, 8 bytes at offset 8 fit
  // (16), while 8 bytes at offset 12 do not (20).
  return offset >= 0 && size > 0 && offset + size <= static_cast<std::int64_t>(block_size);
}

bool write_parameter(const UFunction* function, ParamBlock& block, const char16_t* name, const void* value,
                     std::size_t width, bool own_only) {
  FProperty* p = cached_parameter(function, name, own_only);
  // Refuses a null property too, so the copy below needs no check of its own. The width is the
  // caller's and is held against the block, not against the property's size.
  if (!slot_fits(p, block.size(), width)) return false;
  std::memcpy(block.data() + p->GetOffset_Internal(), value, width);
  return true;
}

UFunction* find_sized_function(const UObject* target, const char16_t* name, std::size_t bound) {
  if (target == nullptr || name == nullptr) return nullptr;
  UFunction* f = cached_function(target, name);
  if (f == nullptr) return nullptr;
  const std::size_t size = f->GetParmsSize();
  // A function without parameters or result has size 0 and is refused as well, so a function found
  // here always needs a block.
  return size >= 1 && size <= bound ? f : nullptr;
}

bool process_event_guarded(UObject* target, UFunction* function, void* params) {
  // The lambda holds only references, so a fault that cuts the call short leaves nothing of its
  // own to release.
  auto call = [&] { target->ProcessEvent(function, params); };
  return EngineGuard::run(call) == EngineGuard::Outcome::Returned;
}

FProperty* return_value_property(const UFunction* function, bool own_only) {
  if (function == nullptr) return nullptr;
  return cached_parameter(function, u"ReturnValue", own_only);
}

namespace {

// The byte a boolean property changes, when the property is a boolean inside the block.
std::uint8_t* bool_byte(FBoolProperty* b, void* params, std::size_t block_size) {
  if (b == nullptr || params == nullptr) return nullptr;
  // A bit boolean may live some bytes after its property's offset: offset 8 with byte offset 1
  // gives byte 9, which needs a block of at least 10.
  const std::int64_t at = static_cast<std::int64_t>(b->GetOffset_Internal()) + b->GetByteOffset();
  if (b->GetOffset_Internal() < 0 || at < 0 || at >= static_cast<std::int64_t>(block_size)) return nullptr;
  return static_cast<std::uint8_t*>(params) + at;
}

FProperty* return_value(const UFunction* function, bool own_only = false) {
  return return_value_property(function, own_only);
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> read_exact(const UFunction* function, const ParamBlock& block,
                                                      bool own_only) {
  return EngineGuard::or_else<std::optional<std::array<std::uint8_t, N>>>(std::nullopt, [&] {
    std::optional<std::array<std::uint8_t, N>> r;
    FProperty* p = return_value(function, own_only);
    // The whole property must be exactly N bytes, so a wider result is refused rather than cut.
    // The slot check further down then keeps the copy inside the block.
    if (p == nullptr || property_bytes(p) != static_cast<std::int64_t>(N)) return r;
    if (own_only && p->GetOffset_Internal() < 0) return r;
    if (!slot_fits(p, block.size(), N)) return r;
    std::array<std::uint8_t, N> bytes;
    std::memcpy(bytes.data(), const_cast<ParamBlock&>(block).data() + p->GetOffset_Internal(), N);
    r = bytes;
    return r;
  });
}

}  // namespace

// Changes only the bits the property owns: the field mask clears them, then the byte mask sets
// them for true. With both masks 0x04, a byte of 0xFB becomes 0xFF for true and stays 0xFB for
// false. A parameter of another kind casts to null, which bool_byte refuses.
bool set_bool_parameter(const UFunction* function, void* params, std::size_t block_size, const char16_t* name,
                        bool value) {
  if (function == nullptr || name == nullptr) return false;
  return EngineGuard::or_else(false, [&] {
    auto* b = CastField<FBoolProperty>(cached_parameter(function, name));
    std::uint8_t* byte = bool_byte(b, params, block_size);
    if (byte == nullptr) return false;
    *byte = static_cast<std::uint8_t>((*byte & ~b->GetFieldMask()) | (value ? b->GetByteMask() : 0));
    return true;
  });
}

std::optional<std::uint8_t> read_return_value_bool(const UFunction* function, const ParamBlock& block) {
  auto r = read_exact<1>(function, block, false);
  if (!r) return std::nullopt;
  // The stored byte is passed on as it is, so callers should test for non-zero, not for 1.
  return (*r)[0];
}

std::optional<std::array<std::uint8_t, 4>> read_return_value_32(const UFunction* function, const ParamBlock& block) {
  return read_exact<4>(function, block, false);
}

std::optional<std::array<std::uint8_t, 16>> read_return_value_16(const UFunction* function,
                                                                 const ParamBlock& block) {
  return read_exact<16>(function, block, false);
}

std::optional<std::array<std::uint8_t, 8>> read_return_value_8_exact(const UFunction* function,
                                                                     const ParamBlock& block) {
  // Accepts only a ReturnValue that the function itself declares, not one found further along its
  // chain.
  return read_exact<8>(function, block, true);
}

UObject* read_return_value_object(const UFunction* function, const ParamBlock& block) {
  UObject* object = EngineGuard::or_else<UObject*>(nullptr, [&]() -> UObject* {
    FProperty* p = return_value(function);
    if (!slot_fits(p, block.size(), 8)) return nullptr;
    UObject* o;
    std::memcpy(&o, const_cast<ParamBlock&>(block).data() + p->GetOffset_Internal(), 8);
    return o;
  });
  // The block may hold a pointer to an object already being destroyed; it becomes null here, as a
  // failed read does.
  return is_live_object(object) ? object : nullptr;
}

std::optional<FVector>& read_return_value_vector(const UFunction* function, const ParamBlock& block,
                                                 std::optional<FVector>& out) {
  // Emptied first, so that no failure below leaves a vector from an earlier call.
  out.reset();
  auto bytes = read_exact<24>(function, block, false);
  if (!bytes || !engine_vector_is_finite(bytes->data())) return out;
  FVector v;
  std::memcpy(v.Bytes(), bytes->data(), 24);
  out = v;
  return out;
}

bool get_finite_actor_location(AActor* actor, FVector& out) {
  if (actor == nullptr) return false;
  // AActor::K2_GetActorLocation's own call, with its function and return slot
  // kept per class and a block of the function's size: it runs every tick for
  // every proxy.
  thread_local CallSite<1> site{u"K2_GetActorLocation", {{{u"ReturnValue", true}}}};
  FVector location;
  ParamBlock block;
  // The lambda can also return normally without having made the call, so the guard's outcome alone
  // does not prove that a location was read.
  bool read = false;
  auto call = [&] {
    const auto* r = site.resolve(actor);
    if (r == nullptr) return;
    const std::size_t size = r->function->GetParmsSize();
    const auto width = static_cast<std::size_t>(engine_vector_width());
    // Refusing blocks above the inline size means that reset never allocates inside the guard,
    // where a fault could skip the release.
    if (size > ParamBlock::kInlineBytes || !slot_fits(r->params[0], size, width)) return;
    block.reset(size);
    actor->ProcessEvent(r->function, block.data());
    const std::uint8_t* value = block.data() + r->params[0]->GetOffset_Internal();
    if (width == 24) std::memcpy(location.Bytes(), value, 24);
    else std::memcpy(location.Bytes(), value, 12);
    read = true;
  };
  if (EngineGuard::run(call) != EngineGuard::Outcome::Returned || !read) return false;
  // out is written before the finite test, so after a false result it may hold non-finite
  // components; the earlier failures leave it untouched.
  std::memcpy(out.Bytes(), location.Bytes(), 24);
  return engine_vector_is_finite(out.Bytes());
}

float as_float(const std::array<std::uint8_t, 4>& bytes) {
  float f;
  // Copies the bits instead of converting a number: on a little-endian machine the bytes 00 00 80
  // 3F give 1.0.
  std::memcpy(&f, bytes.data(), 4);
  return f;
}

}  // namespace Brask
