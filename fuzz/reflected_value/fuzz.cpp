// Types and values laid out by the fuzz bytes on the stand-in engine — property
// kinds, sizes, dimensions and offsets, array counts and capacities, map extents,
// free slots and allocation bits, the page sequence, contents, object slots null
// or real — dumped by the reflected value writer and the store field dump. The
// output parses as JSON, a dump counts at most 1024 values, nests no deeper than
// its depth limit allows, keeps to 3 ms on the fake clock, and (under ASan) reads
// nothing outside the allocations laid out here.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "native/world/multiplayer_world_policy.h"
#include "native/world/world_dumps.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "platform/win32/win_path.h"

namespace {

using namespace RC::Unreal;  // NOLINT
namespace Platform = Brask::Platform;

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr const char16_t* kFields[] = {u"m_GenericData", u"m_BoolData", u"m_IntData", u"TagName", u"m_Verb",
                                       u"m_Event", u"m_Magnitude", u"m_Saved", u"m_UserName", u"m_WinchState",
                                       u"m_NumSteps", u"m_DefaultStep", u"m_Loop", u"m_SaveData", u"m_Other"};
constexpr const char16_t* kStructNames[] = {u"GenericData", u"GameplayTag", u"Guid", u"Vector"};

// Cursor over the fuzz input that yields 0 once the bytes run out, so any input describes a
// complete layout. An empty input gives an 8-byte GenericData struct with no members.
class Bytes {
 public:
  Bytes(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  std::uint8_t u8() { return i_ < n_ ? d_[i_++] : 0; }
  std::uint32_t u16() { return u8() | (static_cast<std::uint32_t>(u8()) << 8); }
  void fill(void* dest, std::size_t size) {
    auto* out = static_cast<std::uint8_t*>(dest);
    for (std::size_t k = 0; k < size; ++k) out[k] = u8();
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t i_ = 0;
};

struct Engine {
  Platform::FakeClock clock;
  std::vector<UObject*> objects;
  std::vector<FName> names;
  int inputs = 0;
  int packages = 0;
  Engine() {
    Platform::set_clock_source(clock);
    reset();
  }
  // The objects and names handed out to values belong to the engine state being discarded, so both
  // lists are rebuilt together with it. The package counter is left running.
  void reset() {
    StandIn::Reset();
    objects.clear();
    UClass* cls = StandIn::DeclareClass(u"/Script/Fuzz", u"Thing", UObject::StaticClass());
    for (const char16_t* n : {u"A", u"B"}) {
      UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Fuzz"), n);
      // Values hold these objects as raw pointers, so they are rooted to keep them alive between
      // inputs.
      o->GetObjectItem()->SetRootSet();
      objects.push_back(o);
    }
    // Covers the empty name, a dotted tag, a 600-character name and one with a numeric suffix.
    names = {FName(u"None"), FName(u"Action.Door"), FName(std::u16string(600, u'n').c_str()), FName(u"Key_3")};
  }
};

Engine& engine() {
  static Engine e;
  return e;
}

// Draws types and then values from one byte stream, so the order of reads decides what an input
// means. The arena owns each buffer a value points to, and the layout must outlive the dumps that
// read them.
struct Layout {
  Engine& e;
  Bytes& in;
  std::vector<std::unique_ptr<std::uint8_t[]>> arena;

  // Each request is its own zeroed heap block, so ASan can see a read past a single array or map.
  // Growing the arena moves only the owning pointers, and addresses already stored in values stay
  // good.
  std::uint8_t* alloc(std::size_t size) {
    arena.push_back(std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size));
    std::memset(arena.back().get(), 0, size == 0 ? 1 : size);
    return arena.back().get();
  }

  std::unique_ptr<FProperty> scalar(const char16_t* name) {
    switch (in.u8() % 7) {
      // A second byte picks the one mask bit: 11 % 8 is 3, giving mask 8.
      case 0: return StandIn::MakeBoolProperty(name, 0, static_cast<std::uint8_t>(1u << (in.u8() % 8)));
      case 1: return StandIn::MakeProperty(FIntProperty::StaticClass(), name);
      case 2: return StandIn::MakeProperty(FNameProperty::StaticClass(), name);
      case 3: return StandIn::MakeProperty(FByteProperty::StaticClass(), name);
      case 4: return StandIn::MakeProperty(FFloatProperty::StaticClass(), name);
      case 5: return StandIn::MakeProperty(FDoubleProperty::StaticClass(), name);
      default: return StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), name, UObject::StaticClass());
    }
  }

  UScriptStruct* make_struct(int depth) {
    const char16_t* sname = kStructNames[in.u8() % 4];
    const std::int32_t size = 8 + static_cast<std::int32_t>(in.u8() % 120);
    // The running number gives each struct its own package, so repeated short names do not
    // collide.
    const std::u16string package = u"/Script/Fuzz" + Platform::utf8_to_utf16_lossy(std::to_string(e.packages++));
    UScriptStruct* s = StandIn::DeclareStruct(package, sname, size, 4);
    const int fields = in.u8() % 5;
    std::vector<std::pair<std::int32_t, std::int32_t>> taken;  // members never overlap in the engine
    for (int f = 0; f < fields; ++f) {
      const char16_t* fname = kFields[in.u8() % (sizeof kFields / sizeof *kFields)];
      // A member that cannot be built or added is dropped and the loop goes on. The bytes it
      // consumed stay consumed, and a range already recorded in the taken list stays reserved.
      try {
        std::unique_ptr<FProperty> field = make(fname, depth + 1);
        // The engine places every member at its alignment.
        const std::int32_t align = std::max(1, field->GetMinAlignment());
        // Rounds down to the alignment: a byte of 45 with alignment 8 gives 45 / 8 * 8 = 40.
        const std::int32_t at = static_cast<std::int32_t>(in.u8() % 96) / align * align;
        const std::int32_t end = at + std::max(1, field->GetSize());
        bool overlaps = false;
        // Ranges are half open, so a member at 16 may follow one that covers 8 to 16.
        for (const auto& [a, b] : taken) overlaps |= at < b && a < end;
        if (overlaps) continue;
        taken.emplace_back(at, end);
        StandIn::AddProperty(s, std::move(field), at);
      } catch (...) {
      }
    }
    return s;
  }

  std::unique_ptr<FProperty> make(const char16_t* name, int depth) {
    const std::uint8_t kind = in.u8() % 10;
    std::unique_ptr<FProperty> p;
    // Past depth 3 only scalars are made, which ends the recursion between this method and
    // make_struct. Map keys and values are scalars at any depth.
    if (kind < 6 || depth > 3) {
      p = scalar(name);
    } else if (kind == 6 || kind == 7) {
      p = StandIn::MakeArrayProperty(name, make(u"Inner", depth + 1));
    } else if (kind == 8) {
      p = StandIn::MakeMapProperty(name, scalar(u"Key"), scalar(u"Value"));
    } else {
      p = StandIn::MakeStructProperty(name, make_struct(depth));
    }
    const std::uint8_t twist = in.u8();
    if (twist == 0xFE) p->ArrayDim = 2;
    // Gives a size from 1 to 256 that may not suit the kind, which is why fill tests the element
    // size before it writes a typed value.
    if (twist == 0xFF) p->ElementSize = 1 + in.u8();
    return p;
  }

  // Writes a value of `p` at `dest` (room for p->GetSize() bytes) that a real engine could hold.
  void fill(const FProperty* p, std::uint8_t* dest, int depth) {
    // A twisted element size can misplace a container; the engine would never hold one there.
    const bool aligned = reinterpret_cast<std::uintptr_t>(dest) % 8 == 0;
    if ((p->IsA<FArrayProperty>() || p->IsA<FMapProperty>()) && !aligned) return;
    // A name or object slot with any other size matches no branch and stays zero, because raw fuzz
    // bytes would not form a usable name or pointer.
    if (p->IsA<FNameProperty>() && p->GetElementSize() == 8) {
      const FName& n = e.names[in.u8() % e.names.size()];
      std::memcpy(dest, &n, 8);
    } else if (p->IsA<FObjectProperty>() && p->GetElementSize() == 8) {
      const std::uint8_t pick = in.u8() % 3;
      UObject* o = pick == 0 ? nullptr : e.objects[pick - 1];
      std::memcpy(dest, &o, 8);
    } else if (auto* a = CastField<FArrayProperty>(const_cast<FProperty*>(p)); a && p->GetElementSize() >= 16) {
      const FProperty* inner = a->GetInner();
      const std::int32_t max = static_cast<std::int32_t>(in.u16() % 300);
      auto* array = reinterpret_cast<FScriptArray*>(dest);
      const std::size_t stride = static_cast<std::size_t>(std::max(1, inner->GetElementSize()));
      array->Data = max > 0 ? alloc(stride * static_cast<std::size_t>(max)) : nullptr;
      array->ArrayMax = max;
      // With capacity 10 and count 15 only 10 elements are allocated, so a reader that trusted the
      // count would run 5 elements past the block.
      array->ArrayNum = static_cast<std::int32_t>(in.u16() % 320);  // may exceed the capacity
      // Fills by capacity, not by count, to stay inside the block. An inner 4-byte integer with
      // ArrayDim 2 needs 8 bytes but has a stride of 4, so its elements are left zero.
      for (std::int32_t i = 0; i < max && depth < 4; ++i)
        if (inner->GetSize() <= static_cast<std::int32_t>(stride))
          fill(inner, static_cast<std::uint8_t*>(array->Data) + i * stride, depth + 1);
    } else if (auto* m = CastField<FMapProperty>(const_cast<FProperty*>(p)); m && p->GetElementSize() >= 80) {
      auto& sparse = reinterpret_cast<FScriptMap*>(dest)->Pairs.Elements;
      const std::int32_t extent = static_cast<std::int32_t>(in.u16() % 300);
      const std::int32_t stride = m->GetMapLayout().SetLayout.Size;
      sparse.Data.Data = extent > 0 ? alloc(static_cast<std::size_t>(extent) * stride) : nullptr;
      sparse.Data.ArrayMax = extent;
      // A byte of 0xFF claims five slots more than were allocated. The free count below is
      // likewise drawn without regard to the bits set later.
      sparse.Data.ArrayNum = (in.u8() == 0xFF) ? extent + 5 : extent;
      sparse.NumFreeIndices = static_cast<std::int32_t>(in.u8() % 8);
      const std::int32_t words = (extent + 31) / 32;
      // Up to 128 allocation bits fit in the inline storage, and beyond that they need their own
      // block. An extent of 200 takes (200 + 31) / 32 = 7 words, or 224 bits.
      if (extent > 128) {
        sparse.AllocationFlags.SecondaryData = reinterpret_cast<std::uint32_t*>(alloc(static_cast<std::size_t>(words) * 4));
        sparse.AllocationFlags.MaxBits = words * 32;
      } else {
        sparse.AllocationFlags.MaxBits = 128;
      }
      sparse.AllocationFlags.NumBits = extent;
      for (std::int32_t i = 0; i < extent; ++i) {
        // A byte divisible by 4 marks the slot free, so slots left after the input runs out are
        // free. Free slots still get contents, which makes a dump that ignored the bits show them.
        sparse.AllocationFlags.Set(i, in.u8() % 4 != 0);
        auto* pair = static_cast<std::uint8_t*>(sparse.Data.Data) + static_cast<std::ptrdiff_t>(i) * stride;
        if (m->GetKeyProp()->GetSize() <= stride) fill(m->GetKeyProp(), pair, depth + 1);
        const std::int32_t at = m->GetMapLayout().ValueOffset;
        if (at >= 0 && at + m->GetValueProp()->GetSize() <= stride) fill(m->GetValueProp(), pair + at, depth + 1);
      }
    } else if (auto* s = CastField<FStructProperty>(const_cast<FProperty*>(p)); s && depth < 4) {
      // A twisted element size can be smaller than the struct, so members that reach past it are
      // skipped.
      for (FProperty* f : s->GetStruct()->OwnProperties())
        if (f->GetOffset_Internal() >= 0 && f->GetOffset_Internal() + f->GetSize() <= p->GetElementSize())
          fill(f, dest + f->GetOffset_Internal(), depth + 1);
    } else if (!p->IsA<FArrayProperty>() && !p->IsA<FMapProperty>() && !p->IsA<FStructProperty>() &&
               !p->IsA<FObjectPropertyBase>() && !p->IsA<FNameProperty>()) {
      // Raw bytes go only to kinds such as numbers and booleans, which hold no pointer, name or
      // container header.
      in.fill(dest, static_cast<std::size_t>(std::max(0, p->GetSize())));
    }
  }
};

// Counts containers on the deepest path: a bare number is 0, an empty object 1, and an object
// holding an array of numbers 2.
int nesting(const nlohmann::json& j) {
  int deepest = 0;
  if (j.is_structured())
    for (const auto& child : j) deepest = std::max(deepest, nesting(child));
  return (j.is_structured() ? 1 : 0) + deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Engine& e = engine();
  // Every input declares new structs, so the engine state is cleared every 256 inputs to bound its
  // growth. This must come before the layout takes any object or name from it.
  if (++e.inputs % 256 == 0) e.reset();
  Bytes in(data, size);
  Layout layout{e, in, {}};
  UScriptStruct* type = layout.make_struct(0);
  const std::size_t bytes = static_cast<std::size_t>(std::max(type->GetPropertiesSize(), 1));
  std::uint8_t* value = layout.alloc(bytes);
  // Member offsets reach 95 whatever size the struct was declared with, so only members that end
  // inside the value buffer are filled.
  for (FProperty* f : type->OwnProperties())
    if (f->GetOffset_Internal() >= 0 && static_cast<std::size_t>(f->GetOffset_Internal() + f->GetSize()) <= bytes &&
        f->GetSize() >= 0)
      layout.fill(f, value + f->GetOffset_Internal(), 1);

  Brask::FieldDumpContext context;
  // Read after the type and value, so this and the delay below are 0 when those used up the input.
  context.page_sequence = in.u8();
  const double late = in.u8() % 5;  // ms already spent when the dump starts
  context.start_ms = Brask::policy_now_ms() - late;
  const RC::StringType fields = Brask::dump_mechanism_fields_json(context, type, value, static_cast<std::int64_t>(bytes), 0);
  check(context.nodes <= 1024);
  // Malformed text makes parse throw, and the uncaught exception ends the run as a failure.
  const nlohmann::json parsed = nlohmann::json::parse(Platform::utf16_to_utf8(fields));
  check(parsed.is_object());
  // Seven value levels, each at most an object and an array deep, plus the field object.
  check(nesting(parsed) <= 1 + 7 * 2);
  // The delay is a whole number from 0 to 4, so only 4 gets here: the time is spent before the
  // first value, and none may be written.
  if (late > 3.0) check(context.nodes == 0 && (parsed.empty() || context.limited));

  // Dumps the same memory again as one struct property through the value writer, with a new
  // context so that the node count and time budget start afresh.
  auto holder = StandIn::MakeStructProperty(u"Top", type);
  Brask::FieldDumpContext second;
  second.start_ms = Brask::policy_now_ms();
  second.page_sequence = context.page_sequence + 1;
  const RC::StringType whole = Brask::write_reflected_value_json(second, holder.get(), value, 0);
  check(second.nodes <= 1024);
  check(!nlohmann::json::parse(Platform::utf16_to_utf8(whole)).is_discarded());
  return 0;
}
