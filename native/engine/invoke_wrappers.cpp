/*
 * Calls engine functions by name on a target object for a set of fixed argument shapes, and turns
 * refusals, faults and exceptions into false or null. The course of a call is to test the target,
 * look up the function, compare its parameter size with the block, fill the block, run
 * ProcessEvent and read the answer. Wrappers that name their parameters hand fill and finish
 * callbacks to the standard call. The fixed-block and logged wrappers copy raw bytes to offset 0
 * and do not look at parameter types. The two-flag wrapper also keeps lookup sites per thread.
 */
#include "native/engine/invoke_wrappers.h"

#include <array>
#include <exception>
#include <optional>

#include "native/engine/call_cache.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_guard.h"
#include "native/engine/reflection_call.h"
#include "native/engine/standard_call.h"

namespace Brask {

using namespace RC::Unreal;

namespace {

// Parameter-block bounds of the guarded wrappers.
constexpr std::size_t kBound64 = 64;
// Bound for the byte, flag and text wrappers; a function whose parameters take more bytes is
// refused.
constexpr std::size_t kBound128 = 128;
// Bound for the wrappers that pass or return objects, classes and integers.
constexpr std::size_t kBound256 = 256;

using Detail::put;
using Detail::ran;
using Detail::standard_call;

// Finish step for the wrappers that hand back an object: standard_call runs it on the block after
// the call, when the return slot has been filled.
UObject* object_result(const UFunction* f, ParamBlock& block) { return Detail::live_return_object(f, block); }

// The no-block forms: the function must take no parameters at all.
bool no_param_call(UObject* target, const char16_t* function) {
  // The null name is refused here because cached_function below is given the name as it stands.
  if (!is_live_object(target) || function == nullptr) return false;
  return EngineGuard::catching(false, [&] {
    UFunction* f = cached_function(target, function);
    // The call passes a null parameter pointer, so a function with even one parameter byte would
    // read through null.
    if (f == nullptr || f->GetParmsSize() != 0) return false;
    return process_event_guarded(target, f, nullptr);
  });
}

// A fixed block of N bytes run through the fault guard; silent on refusal.
template <std::size_t N, typename Finish>
auto fixed_block_call(UObject* target, const char16_t* function, const std::uint8_t (&bytes)[N], Finish&& finish,
                      decltype(finish(nullptr)) failure) {
  using R = decltype(finish(nullptr));
  // `failure` doubles as the result for refusals, faults and a failed call, so a caller cannot
  // tell these apart.
  if (!is_live_object(target) || function == nullptr) return failure;
  return EngineGuard::catching(failure, [&]() -> R {
    UFunction* f = cached_function(target, function);
    // Smaller functions are accepted: one that takes 1 byte runs on an 8-byte block and leaves the
    // other 7 unused. One that takes 9 is refused.
    if (f == nullptr || f->GetParmsSize() > N) return failure;
    // The function gets a writable, 8-aligned copy, since it may store its return value in the
    // block. `finish` reads that same copy, and the caller's bytes stay unchanged.
    alignas(8) std::uint8_t block[N];
    std::memcpy(block, bytes, N);
    if (!process_event_guarded(target, f, block)) return failure;
    return finish(block);
  });
}

// The literals of one logged kind; null where the kind writes no such line.
struct LoggedKind {
  // Appended by literal() without a null test, so each kind has to supply one.
  const char16_t* word;
  // When false, a fault or exception still makes the call return false, but the log then shows the
  // opening line with no closing line after it.
  bool exception_lines;
};

// Maps one byte to one UTF-16 unit. The step through unsigned char keeps a high byte positive:
// 0xE9 becomes 0x00E9, where a signed char would be extended to 0xFFE9. A multi-byte UTF-8
// character therefore comes out as several units.
StringType widen(const char* bytes) {
  StringType out;
  for (const char* c = bytes; *c != '\0'; ++c) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
  return out;
}

// Builds the digits from the last to the first: 128 gives "8", then "28", then "128". The test
// sits at the loop's end so that 0 yields "0" and not an empty string.
StringType decimal(std::size_t n) {
  StringType digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + n % 10));
    n /= 10;
  } while (n != 0);
  return digits;
}

// Joins the parts first so that one log line is one write. The parts are views, so the strings
// behind them must live until this returns; temporaries in the caller's braces do.
void log_parts(std::initializer_list<StringViewType> parts) {
  StringType line;
  for (StringViewType p : parts) line.append(p);
  write_native_debug_log(line);
}

// Kind word "zero-arg" with suffix " ok: " gives "invoke zero-arg ok: ". The suffix brings its own
// leading space and colon.
StringType literal(const LoggedKind& kind, StringViewType suffix) {
  StringType s = u"invoke ";
  s += kind.word;
  s += suffix;
  return s;
}

// Runs a logged call with a block of `block_size` bytes (0: no block) and
// writes the kind's lines. Returns the block after a completed call.
template <typename Finish>
bool logged_call(const LoggedKind& kind, UObject* target, const char16_t* function, StringViewType label,
                 std::uint8_t* block, std::size_t block_size, Finish&& finish) {
  if (!is_live_object(target) || function == nullptr) return false;
  // Guarded apart from the call itself: a lookup that fails becomes a null function and returns
  // false without a log line.
  UFunction* f = EngineGuard::catching<UFunction*>(nullptr, [&] { return cached_function(target, function); });
  if (f == nullptr) return false;
  // The name serves the log alone, so failing to read it leaves an empty name and does not stop
  // the call.
  const StringType full_name = EngineGuard::catching<StringType>(u"", [&] { return f->GetFullName(); });
  const std::size_t size = f->GetParmsSize();
  // A block shorter than the function's parameters would be read and written past its end.
  if (block_size == 0 ? size != 0 : size > block_size) {
    // The actual size goes into the line to show why the call was refused, as in "parms=1" for a
    // zero-arg call of a function that takes one byte.
    log_parts({literal(kind, u" refused: "), label, u" -> ", full_name, u" parms=", decimal(size)});
    return false;
  }
  // Written before the call, so the log already names the function if the call does not come back.
  log_parts({literal(kind, u": "), label, u" -> ", full_name});
  // Gathers what the guarded lambda needs behind one captured pointer. With a block size of 0 the
  // params are null, whatever `block` holds.
  struct Frame {
    UObject* target;
    UFunction* function;
    void* params;
  } frame{target, f, block_size == 0 ? nullptr : block};
  Frame* p = &frame;
  try {
    // A true result means that a fault was stopped, so it is the failure path. C++ exceptions
    // arrive in the catch clauses below. Faults and exceptions of other types share the "unknown
    // exception" line.
    if (Platform::run_fault_guarded([p] { p->target->ProcessEvent(p->function, p->params); })) {
      if (kind.exception_lines) log_parts({literal(kind, u" unknown exception: "), label});
      return false;
    }
  } catch (const std::exception& e) {
    if (kind.exception_lines) log_parts({literal(kind, u" exception: "), label, u" -> ", widen(e.what())});
    return false;
  } catch (...) {
    if (kind.exception_lines) log_parts({literal(kind, u" unknown exception: "), label});
    return false;
  }
  // The function has already run here. If `finish` throws, the result is false although the call's
  // effects stand.
  return EngineGuard::catching(false, [&] { return finish(); });
}

}  // namespace

// The fill callback runs before the call and its false result cancels it, so a missing or
// unfitting parameter leaves the function uncalled.
bool invoke_with_byte_arg(UObject* target, const char16_t* function, const char16_t* param, std::uint8_t value) {
  return standard_call(
      false, target, function, kBound128,
      [&](const UFunction* f, ParamBlock& b) { return put(f, b, param, value); }, ran);
}

// Both bytes have to be placed before the call goes ahead; if the second name is missing, the
// first write stays in the block and is dropped with it.
bool invoke_with_two_bytes(UObject* target, const char16_t* function, const char16_t* param1, std::uint8_t value1,
                           const char16_t* param2, std::uint8_t value2) {
  return standard_call(
      false, target, function, kBound128,
      [&](const UFunction* f, ParamBlock& b) { return put(f, b, param1, value1) && put(f, b, param2, value2); }, ran);
}

namespace {

// The two-flag calls (SetHiddenInGame and SetVisibility with their propagate
// flag, each frame for every shown component) skip the table's probes for the
// function and both flags: one call site per literal function and parameter
// names and per class, kept per thread. Each shape may sit in any way of its
// set, so the shapes of one frame keep their sites whatever addresses the
// literals and classes got; a full set gives up its ways in turn.
constexpr std::size_t kTwoBoolWays = 4;
// 16 sets of 4 ways give at most 64 shapes per thread. Shapes can push each other out sooner, once
// a fifth one falls into the same set.
constexpr std::size_t kTwoBoolSets = 16;  // with the ways, bounds the distinct shapes kept at once

// The first four fields are the key and are compared as addresses, not as text. An empty `site`
// marks the way as unused, whatever the key fields hold.
struct TwoBoolSite {
  const char16_t* function = nullptr;
  const char16_t* param1 = nullptr;
  const char16_t* param2 = nullptr;
  // A reloaded class may take the same address, so a matching key does not prove that the function
  // is unchanged. The caller therefore goes through resolve() on each call.
  const UClass* cls = nullptr;
  std::optional<CallSite<2>> site;
};

struct TwoBoolSet {
  std::array<TwoBoolSite, kTwoBoolWays> ways;
  std::uint8_t next = 0;  // the way a new shape takes once all are used
};

// Finds or creates the site for this function, flag names and class; null sends the caller to the
// table. The pointer leads into thread-local storage and holds until a later call on the same
// thread replaces that way, so it is to be used at once and not kept.
CallSite<2>* two_bool_site(const UObject* target, const char16_t* function, const char16_t* param1,
                           const char16_t* param2) {
  // Constant text at the same address is the same text; other names take the table.
  if (!Detail::in_constant_text(function) || !Detail::in_constant_text(param1) || !Detail::in_constant_text(param2))
    return nullptr;
  const UClass* cls = target->GetClass();
  if (cls == nullptr) return nullptr;
  thread_local std::array<TwoBoolSet, kTwoBoolSets> sets;
  // Each address gets its own multiplier, so swapping the two flag names changes the hash instead
  // of cancelling out in the xor.
  std::uint64_t h = reinterpret_cast<std::uintptr_t>(function) * 0x9E3779B97F4A7C15ull;
  h ^= reinterpret_cast<std::uintptr_t>(param1) * 0xC2B2AE3D27D4EB4Full;
  h ^= reinterpret_cast<std::uintptr_t>(param2) * 0x27D4EB2F165667C5ull;
  h ^= reinterpret_cast<std::uintptr_t>(cls) * 0x165667B19E3779F9ull;
  // The addresses' low bits are alignment zeros: fold the high bits down.
  h ^= h >> 33;
  // With 16 sets, just the low four bits pick the set. The second multiply and fold bring the
  // influence of the higher bits down to them.
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  TwoBoolSet& set = sets[h % kTwoBoolSets];
  for (TwoBoolSite& s : set.ways)
    if (s.function == function && s.param1 == param1 && s.param2 == param2 && s.cls == cls && s.site)
      return &*s.site;
  // An unused way is taken first, so nothing is evicted while the set still has room.
  TwoBoolSite* s = nullptr;
  for (TwoBoolSite& w : set.ways)
    if (!w.site) {
      s = &w;
      break;
    }
  if (s == nullptr) {
    // Eviction goes round in order 0, 1, 2, 3, 0, without regard to how recently a way was used.
    s = &set.ways[set.next];
    set.next = static_cast<std::uint8_t>((set.next + 1) % kTwoBoolWays);
  }
  s->function = function;
  s->param1 = param1;
  s->param2 = param2;
  s->cls = cls;
  // emplace destroys the former site first. Should the construction throw, the optional stays
  // empty and the new key cannot match an old site. The order of the names fixes the indexes:
  // params[0] is param1, params[1] is param2.
  s->site.emplace(function, std::array<CallSite<2>::Parameter, 2>{{{param1, false}, {param2, false}}});
  return &*s->site;
}

// The flag's bit set or cleared, when the parameter is a boolean inside the block.
bool put_flag(const FProperty* p, ParamBlock& b, bool value) {
  // CastField yields null for a property of another kind, which refuses byte parameters passed off
  // as flags. The cast drops const for its sake; the property is just read.
  auto* flag = CastField<FBoolProperty>(const_cast<FProperty*>(p));
  if (flag == nullptr || flag->GetOffset_Internal() < 0) return false;
  // Summed in 64 bits, so that a large offset cannot wrap round and pass the range test below.
  const std::int64_t at = static_cast<std::int64_t>(flag->GetOffset_Internal()) + flag->GetByteOffset();
  if (at < 0 || at >= static_cast<std::int64_t>(b.size())) return false;
  std::uint8_t& byte = b.data()[at];
  // Clears the field's bits, then sets the flag's bit, leaving neighbours in the same byte alone.
  // With masks 0x02 and 0x10 on a zero byte, two true flags give 0x02 and then 0x12.
  byte = static_cast<std::uint8_t>((byte & ~flag->GetFieldMask()) | (value ? flag->GetByteMask() : 0));
  return true;
}

}  // namespace

// Tries a per-thread site first and falls back to the standard call when the names or the class
// cannot be keyed. At most one of the two ways reaches ProcessEvent.
bool invoke_with_two_bools(UObject* target, const char16_t* function, const char16_t* param1, bool value1,
                           const char16_t* param2, bool value2) {
  if (target == nullptr) return false;
  // A site needs both flag names, so a call that leaves out param2 takes the table's way.
  if (function != nullptr && param1 != nullptr && param2 != nullptr) {
    // The standard call's steps through a site; names it cannot key go the table's way below.
    ParamBlock block;
    // `through_site` tells a refusal from "no site to be had". It is set at the start of the body,
    // so early returns count as final; it is cleared just where two_bool_site gives null.
    bool result = false, through_site = false;
    auto body = [&] {
      through_site = true;
      // Tested inside the guarded body, because this form brings no guard of its own.
      if (!Detail::live_unguarded(target)) return;
      CallSite<2>* site = two_bool_site(target, function, param1, param2);
      if (site == nullptr) {
        through_site = false;
        return;
      }
      const auto* r = site->resolve(target);
      if (r == nullptr) return;
      const std::size_t size = r->function->GetParmsSize();
      // Two flags need at least one byte, since both may share it as bit fields.
      if (size < 1 || size > kBound128) return;
      block.reset(size);
      // Both flags are placed before the call; if either does not fit, the function is not run
      // with half its arguments.
      if (!put_flag(r->params[0], block, value1) || !put_flag(r->params[1], block, value2)) return;
      target->ProcessEvent(r->function, block.data());
      result = true;
    };
    // A fault or exception ends here and is not retried through the table: the function may
    // already have run in part, and a second call would repeat its effects.
    if (EngineGuard::run(body) != EngineGuard::Outcome::Returned) return false;
    if (through_site) return result;
  }
  return standard_call(
      false, target, function, kBound128,
      [&](const UFunction* f, ParamBlock& b) {
        // A null param2 means one flag: value2 is then ignored and the second parameter is not
        // written.
        if (!set_bool_parameter(f, b.data(), b.size(), param1, value1)) return false;
        return param2 == nullptr || set_bool_parameter(f, b.data(), b.size(), param2, value2);
      },
      ran);
}

UObject* invoke_with_int32_arg(UObject* target, const char16_t* function, const char16_t* param, std::int32_t value) {
  return standard_call<UObject*>(
      nullptr, target, function, kBound256,
      [&](const UFunction* f, ParamBlock& b) { return put(f, b, param, value); }, object_result);
}

// The argument is also given in the list after the target, so that a dead object is refused before
// the function runs.
UObject* invoke_with_object_arg(UObject* target, const char16_t* function, const char16_t* param, UObject* value) {
  return Detail::standard_call_with<UObject*>(
      nullptr, target, {value}, function, kBound256,
      [&](const UFunction* f, ParamBlock& b) { return put(f, b, param, value); }, object_result);
}

UObject* invoke_object_return(UObject* target, const char16_t* function) {
  using Site = CallSite<1>;
  // One site per thread serves all functions called through this wrapper, as the function name is
  // given with the call and the parameter name is the same for all.
  thread_local Site site{{{{u"ReturnValue", false}}}};
  return Detail::site_call<UObject*>(
      nullptr, target, {}, site, function, kBound256, [](const Site::Resolved&, ParamBlock&) { return true; },
      [](const Site::Resolved& r, ParamBlock& b) { return Detail::live_object_at(r.params[0], b); });
}

// The class travels as a plain object pointer and appears in the object list, as in the object
// wrapper above.
bool invoke_with_class_arg(UObject* target, const char16_t* function, const char16_t* param, UObject* cls) {
  return Detail::standard_call_with(
      false, target, {cls}, function, kBound256, [&](const UFunction* f, ParamBlock& b) { return put(f, b, param, cls); },
      ran);
}

bool invoke_with_class_and_count_args(UObject* target, const char16_t* function, const char16_t* class_param,
                                      UObject* cls, const char16_t* count_param, std::int32_t count) {
  return Detail::standard_call_with(
      false, target, {cls}, function, kBound256,
      [&](const UFunction* f, ParamBlock& b) { return put(f, b, class_param, cls) && put(f, b, count_param, count); },
      ran);
}

// `out` is 0 after any failure, since the answer is held in a local until the whole call has
// succeeded.
bool invoke_class_arg_int_return(UObject* target, const char16_t* function, const char16_t* param, UObject* cls,
                                 std::int32_t& out) {
  out = 0;
  std::int32_t value = 0;
  const bool ok = Detail::standard_call_with(
      false, target, {cls}, function, kBound256, [&](const UFunction* f, ParamBlock& b) { return put(f, b, param, cls); },
      [&](const UFunction* f, ParamBlock& b) {
        // The return slot is examined after the call. A function that returns another kind has
        // therefore run, although the result is false.
        auto* r = CastField<FIntProperty>(cached_parameter(f, u"ReturnValue"));
        if (r == nullptr || !slot_fits(r, b.size(), 4)) return false;
        // Throws on an element size other than 4, as the engine's typed access does.
        value = r->GetPropertyValue(b.data() + r->GetOffset_Internal());
        return true;
      });
  if (ok) out = value;
  return ok;
}

// Despite the name, the parameter must be a class property; a plain object parameter is refused.
bool invoke_object_arg_bool_return(UObject* target, const char16_t* function, const char16_t* param, UObject* cls,
                                   bool& out) {
  out = false;
  if (!is_live_object(target) || !is_live_object(cls) || function == nullptr || param == nullptr) return false;
  return EngineGuard::catching(false, [&] {
    UFunction* f = cached_function(target, function);
    if (f == nullptr || !is_live_object(f)) return false;
    if (f->GetParmsSize() < 1 || f->GetParmsSize() > kBound256) return false;
    ParamBlock block(f->GetParmsSize());
    // Both slots are looked up before the call, so a wrong parameter or return kind is refused
    // without running the function.
    FProperty* p = cached_parameter(f, param, true);
    auto* r = CastField<FBoolProperty>(cached_parameter(f, u"ReturnValue", true));
    if (!slot_within(p, block.size()) || !p->IsA<FClassProperty>() || property_bytes(p) != 8) return false;
    if (!slot_within(r, block.size())) return false;
    // Copies the pointer itself, 8 bytes, which is why the property's size was compared with 8.
    std::memcpy(block.data() + p->GetOffset_Internal(), &cls, 8);
    if (!process_event_guarded(target, f, block.data())) return false;
    const std::uint8_t byte = block.data()[r->GetOffset_Internal() + r->GetByteOffset()];
    out = (byte & r->GetFieldMask()) != 0;
    return true;
  });
}

bool invoke_bool_return(UObject* target, const char16_t* function, bool& out) {
  out = false;
  if (!is_live_object(target) || function == nullptr) return false;
  return EngineGuard::catching(false, [&] {
    UFunction* f = find_sized_function(target, function, kBound64);
    if (f == nullptr || !is_live_object(f)) return false;
    ParamBlock block(f->GetParmsSize());
    auto* r = CastField<FBoolProperty>(cached_parameter(f, u"ReturnValue", true));
    // The byte that holds the bit may lie beyond the property's offset by its byte offset, so that
    // position is compared with the block's size as well.
    if (!slot_within(r, block.size()) ||
        static_cast<std::size_t>(r->GetOffset_Internal()) + r->GetByteOffset() >= block.size())
      return false;
    if (!process_event_guarded(target, f, block.data())) return false;
    // Any bit under the field mask counts as true. Other flags in the same byte are masked out
    // first.
    out = (block.data()[r->GetOffset_Internal() + r->GetByteOffset()] & r->GetFieldMask()) != 0;
    return true;
  });
}

bool invoke_with_text_arg(UObject* target, const char16_t* function, const char16_t* param, StringViewType text) {
  if (!is_live_object(target) || function == nullptr || param == nullptr) return false;
  return EngineGuard::catching(false, [&] {
    UFunction* f = find_sized_function(target, function, kBound128);
    if (f == nullptr) return false;
    FProperty* p = cached_parameter(f, param);
    if (p == nullptr || !p->IsA<FTextProperty>()) return false;
    const std::int32_t text_size = FText::StaticSize;
    // The text size is a runtime value. It has to lie in 1 to 48 and equal the property's size, as
    // the copy below moves a whole text between the two.
    if (text_size < 1 || text_size > 48 || property_bytes(p) != text_size) return false;
    if (!slot_fits(p, f->GetParmsSize(), static_cast<std::size_t>(text_size))) return false;
    ParamBlock block(f->GetParmsSize());
    FText value(text);
    void* slot = block.data() + p->GetOffset_Internal();
    // The slot needs a constructed text before one can be copied in. A text holds a counted
    // reference, so a raw byte copy would leave the count wrong when both copies are destroyed.
    p->InitializeValue(slot);
    p->CopyCompleteValue(slot, &value);
    const bool ok = process_event_guarded(target, f, block.data());
    // Runs for a failed call as well, since the slot's text was constructed either way. `value`
    // releases its own reference when it goes out of scope.
    p->DestroyValue(slot);
    return ok;
  });
}

bool invoke_no_param_function(UObject* target, const char16_t* function) { return no_param_call(target, function); }

bool invoke_no_param_function_checked(UObject* target, const char16_t* function) {
  if (function == nullptr) return false;
  return no_param_call(target, function);
}

bool invoke_with_leading_byte(UObject* target, const char16_t* function, std::uint8_t value) {
  // The other seven bytes are zero, so a function with further small parameters sees zeros there.
  const std::uint8_t bytes[8] = {value};
  return fixed_block_call(target, function, bytes, [](std::uint8_t*) { return true; }, false);
}

UObject* invoke_pointer_return(UObject* target, const char16_t* function) {
  const std::uint8_t bytes[8] = {};
  return fixed_block_call(
      target, function, bytes,
      [](std::uint8_t* block) {
        // The first 8 bytes are taken as the pointer, so the return value has to be the function's
        // first slot. It is returned without a liveness test.
        UObject* o;
        std::memcpy(&o, block, 8);
        return o;
      },
      static_cast<UObject*>(nullptr));
}

bool invoke_with_vector_float_int(UObject* target, const char16_t* function, const FVector& vector, float value,
                                  std::int32_t number) {
  // Fills the block without gaps: 24 bytes of vector, the float at 24 to 27, the integer at 28 to
  // 31.
  std::uint8_t bytes[32] = {};
  std::memcpy(bytes, vector.Bytes(), 24);
  std::memcpy(bytes + 24, &value, 4);
  std::memcpy(bytes + 28, &number, 4);
  return fixed_block_call(target, function, bytes, [](std::uint8_t*) { return true; }, false);
}

namespace {
constexpr LoggedKind kZeroArg{u"zero-arg", true};
constexpr LoggedKind kBoolArg{u"bool-arg", true};
constexpr LoggedKind kByteArg{u"byte-arg", true};
// For this kind, the integer kind and the object-return kind, an opening line without an "ok" or
// "null" line is the sole trace of a failed call.
constexpr LoggedKind kFloatArg{u"float-arg", false};
constexpr LoggedKind kIntArg{u"int-arg", false};
constexpr LoggedKind kObjectArg{u"object-arg", true};
constexpr LoggedKind kObjectReturn{u"object-return", false};

// Passes the value at offset 0 in a block of exactly its size: 1 byte for flags and bytes, 4 for
// floats and integers, 8 for pointers. Just the size is compared, so a float given to a function
// that takes a 4-byte integer arrives as its bit pattern.
template <typename T>
bool logged_value_call(const LoggedKind& kind, UObject* target, const char16_t* function, const T& value,
                       StringViewType label) {
  alignas(8) std::uint8_t block[sizeof(T)];
  std::memcpy(block, &value, sizeof(T));
  return logged_call(kind, target, function, label, block, sizeof(T), [&] {
    log_parts({literal(kind, u" ok: "), label});
    return true;
  });
}
}  // namespace

bool invoke_zero_arg_logged(UObject* target, const char16_t* function, StringViewType label) {
  return logged_call(kZeroArg, target, function, label, nullptr, 0, [&] {
    log_parts({literal(kZeroArg, u" ok: "), label});
    return true;
  });
}

bool invoke_bool_arg_logged(UObject* target, const char16_t* function, bool value, StringViewType label) {
  // Sent as a whole byte of 1 or 0 at offset 0; no field mask is applied, unlike in the two-flag
  // call.
  return logged_value_call(kBoolArg, target, function, static_cast<std::uint8_t>(value ? 1 : 0), label);
}

bool invoke_byte_arg_logged(UObject* target, const char16_t* function, std::uint8_t value, StringViewType label) {
  return logged_value_call(kByteArg, target, function, value, label);
}

bool invoke_float_arg_logged(UObject* target, const char16_t* function, float value, StringViewType label) {
  return logged_value_call(kFloatArg, target, function, value, label);
}

bool invoke_int_arg_logged(UObject* target, const char16_t* function, std::int32_t value, StringViewType label) {
  return logged_value_call(kIntArg, target, function, value, label);
}

bool invoke_object_arg_logged(UObject* target, const char16_t* function, UObject* value, StringViewType label) {
  return logged_value_call(kObjectArg, target, function, value, label);
}

UObject* invoke_object_return_logged(UObject* target, const char16_t* function, StringViewType label) {
  // Zeroed, so a function that writes no return value reads as null, and one that writes 4 bytes
  // leaves the upper half zero.
  alignas(8) std::uint8_t block[8] = {};
  UObject* result = nullptr;
  // A null answer still counts as completed; it differs from a failed call in the log, not in the
  // returned value.
  const bool completed = logged_call(kObjectReturn, target, function, label, block, sizeof block, [&] {
    std::memcpy(&result, block, 8);
    // The word is handed back untested, but only a live object is asked its
    // name: a function that answers with something else would fault here.
    if (result != nullptr)
      log_parts({literal(kObjectReturn, u" ok: "), label, u" -> ",
                 is_live_object(result) ? result->GetFullName() : StringType()});
    else
      log_parts({literal(kObjectReturn, u" null: "), label});
    return true;
  });
  // `result` may already be set when reading the object's name throws; `completed` is then false
  // and null is returned.
  return completed ? result : nullptr;
}

}  // namespace Brask
