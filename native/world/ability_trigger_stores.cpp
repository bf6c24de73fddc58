// The gameplay ability triggers that keep saved mechanism state live among the
// local player's ability instances. Each call walks a bounded slice of the
// ability component's ability list (resuming where the last one stopped) and
// registers the trigger instances it meets as stores. The ability list's place in
// the component's class is checked once per class. Game thread only.
#include <algorithm>
#include <cstring>

#include "native/engine/call_cache.h"
#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/world/mechanism_readers.h"
#include "native/world/mechanism_sync.h"
#include "native/world/multiplayer_world_policy.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT

namespace {

// The limits bound what one call may do: a list of more than 1024 entries is refused whole, at
// most 64 entries are visited, and an instance list of more than 8 is skipped rather than cut
// short.
constexpr std::int32_t kMaxSpecs = 1024;
constexpr std::int32_t kSpecsPerScan = 64;
constexpr std::int32_t kMaxInstancesLooked = 8;
constexpr double kScanBudgetMs = 3.0;
constexpr std::int32_t kMaxSpecBytes = 65536;
constexpr const char16_t* kInstanceLists[] = {u"NonReplicatedInstances", u"ReplicatedInstances"};

// FNAME_Find looks a name up without adding it to the name table, so a name the game does not know
// matches no property and gives null.
FProperty* member(const UStruct* type, const char16_t* name) {
  return type->FindPropertyInChain(FName(name, FNAME_Find));
}

const UScriptStruct* struct_of(const FProperty* p) {
  const auto* s = CastField<FStructProperty>(const_cast<FProperty*>(p));
  return s != nullptr ? s->GetStruct() : nullptr;
}

// The first live instance of the places the game keeps the local ability component.
UObject* local_ability_component(UObject* pawn) {
  // The order of the places decides which component wins: the mesh's animation instance, then the
  // pawn's own properties, then the player state and the character state. The mesh must lie inside
  // the pawn and the animation instance inside the mesh, or that route is passed over.
  UObject* mesh = read_instance_object_property(pawn, u"Mesh");
  if (is_inner_of(mesh, pawn)) {
    UObject* anim = read_instance_object_property(mesh, u"AnimScriptInstance");
    if (is_inner_of(anim, mesh)) {
      UObject* c = read_instance_object_property(anim, u"m_AbilitySystemComponent");
      if (is_live_instance(c)) return c;
    }
  }
  for (const char16_t* name : {u"m_AbilitySystemComponent", u"AbilitySystemComponent"}) {
    UObject* c = read_instance_object_property(pawn, name);
    if (is_live_instance(c)) return c;
  }
  for (const char16_t* holder : {u"PlayerState", u"m_CharacterState"}) {
    UObject* c = read_instance_object_property(read_instance_object_property(pawn, holder), u"AbilitySystemComponent");
    if (is_live_instance(c)) return c;
  }
  return nullptr;
}

// The ability list's layout in the component's class, or the reason it has none.
const char16_t* resolve_spec_layout(const UClass* cls, MultiplayerWorldPolicy::AbilitySpecLayout& out) {
  // Each level is checked against the size of what holds it before its offsets are used, since the
  // scan reads raw memory through them. The struct names are compared too, so a struct of a
  // fitting size but another kind is refused.
  FProperty* specs = member(cls, u"ActivatableAbilities");
  if (CastField<FStructProperty>(specs) == nullptr || !property_fits_buffer(specs, cls->GetPropertiesSize()))
    return u"ActivatableAbilities schema unavailable";
  const UScriptStruct* container = struct_of(specs);
  if (!is_live_object(container) || container->GetName() != u"GameplayAbilitySpecContainer" ||
      container->GetPropertiesSize() > specs->GetSize())
    return u"spec container type/size mismatch";
  auto* items = CastField<FArrayProperty>(member(container, u"Items"));
  if (items == nullptr || !property_fits_buffer(items, specs->GetSize()) ||
      items->GetSize() != static_cast<std::int32_t>(sizeof(FScriptArray)))
    return u"spec Items field mismatch";
  const FProperty* inner = items->GetInner();
  if (CastField<FStructProperty>(const_cast<FProperty*>(inner)) == nullptr || inner->GetArrayDim() != 1 ||
      inner->GetSize() < 1 || inner->GetSize() > kMaxSpecBytes)
    return u"spec Items inner type mismatch";
  const UScriptStruct* spec = struct_of(inner);
  if (!is_live_object(spec) || spec->GetName() != u"GameplayAbilitySpec" ||
      spec->GetPropertiesSize() > inner->GetSize())
    return u"spec instance type/size mismatch";
  // Both offsets are added so that the scan can go from the component's first byte straight to the
  // array header.
  out.itemsOffset = specs->GetOffset_Internal() + items->GetOffset_Internal();
  out.elementSize = inner->GetSize();
  // A list that is missing or of another form is no failure: its slot in out stays as it was, and
  // the scan passes over a slot whose reference is null. One usable list is enough to find
  // triggers.
  for (std::size_t k = 0; k < 2; ++k) {
    auto* list = CastField<FArrayProperty>(member(spec, kInstanceLists[k]));
    if (list == nullptr || !property_fits_buffer(list, out.elementSize) ||
        list->GetSize() != static_cast<std::int32_t>(sizeof(FScriptArray)))
      continue;
    const FProperty* reference = list->GetInner();
    // The scan steps through a list 8 bytes at a time, so a reference of another size cannot be
    // walked.
    if (reference == nullptr || !reference->IsA<FObjectPropertyBase>() || reference->GetArrayDim() != 1 ||
        reference->GetSize() != 8)
      continue;
    out.instanceOffsets[k] = list->GetOffset_Internal();
    out.instanceReference[k] = reference;
  }
  return nullptr;
}

}  // namespace

// Compares with the last line only. A reason that repeats pass after pass is written once, and is
// written again after a different one has come between.
void MultiplayerWorldPolicy::log_store_diagnostic(RC::StringViewType text) {
  if (text == lastAscDiagnostic) return;
  lastAscDiagnostic.assign(text);
  write_audit_line(u"mechanism-store-v1 ASC: " + lastAscDiagnostic);
}

void MultiplayerWorldPolicy::discover_ability_trigger_stores(AActor* pawn) {
  UObject* component = EngineGuard::catching<UObject*>(nullptr, [&] { return local_ability_component(pawn); });
  if (component == nullptr || !belongs_to_current_world(component)) {
    log_store_diagnostic(u"ASC unavailable/current-world mismatch");
    return;
  }
  // The guarded read gives true for a refused schema or count as well, and leaves the reason in
  // these variables. False means the read itself was broken off, and then no line is written.
  const char16_t* failure = nullptr;
  std::int32_t count = 0;
  bool count_unsound = false;
  const bool read = EngineGuard::catching(false, [&] {
    const UClass* cls = component->GetClass();
    AbilitySpecLayout& layout = abilitySpecLayout;
    // The address alone does not identify a class, because its memory can be reused; the stored
    // index and serial must still hold as well.
    if (layout.cls != cls || !Detail::stamp_holds(cls, layout.index, layout.serial)) {
      AbilitySpecLayout found;
      failure = resolve_spec_layout(cls, found);
      if (failure != nullptr) return true;
      // A class the object array does not hold is read, but not kept.
      if (Detail::stamp_class(cls, found.index, found.serial)) found.cls = cls;
      layout = found;
    }
    const auto* specs = reinterpret_cast<const FScriptArray*>(component->Bytes() + layout.itemsOffset);
    count = specs->ArrayNum;
    // The header is raw memory, so it must agree with itself before an entry is read: a count of 3
    // with room for 2 is refused, and so is an empty list. The cursor has not moved at this point.
    if (count < 1 || count > kMaxSpecs || count > specs->ArrayMax || specs->Data == nullptr) {
      count_unsound = true;
      return true;
    }
    RC::StringType status;  // one buffer for every read of the scan
    const UClass* last_class = nullptr;
    std::int32_t last_kind = -1;
    const double started = policy_now_ms();
    // Taking the smaller number keeps a short list from being walked twice in one pass.
    const std::int32_t visits = std::min(count, kSpecsPerScan);
    for (std::int32_t v = 0; v < visits; ++v) {
      // The time is tested before the cursor moves, so the entry that did not fit is the first one
      // of the next pass.
      if (policy_now_ms() - started >= kScanBudgetMs) break;
      // The cursor counts visits and is reduced only here. With 100 entries, 64 to 127 stands for
      // entries 64..99 and then 0..27; if the count drops to 3, a cursor of 64 resumes at entry 1.
      const auto at = static_cast<std::int32_t>(storeSpecCursor++ % static_cast<std::uint64_t>(count));
      const std::uint8_t* spec = static_cast<const std::uint8_t*>(specs->Data) +
                                 static_cast<std::ptrdiff_t>(at) * layout.elementSize;
      for (std::size_t k = 0; k < 2; ++k) {
        const FProperty* reference = layout.instanceReference[k];
        if (reference == nullptr) continue;
        const auto* list = reinterpret_cast<const FScriptArray*>(spec + layout.instanceOffsets[k]);
        if (list->ArrayNum < 1 || list->ArrayNum > kMaxInstancesLooked || list->ArrayNum > list->ArrayMax ||
            list->Data == nullptr)
          continue;
        // An FObjectProperty holds a plain pointer that can be copied out; other kinds of
        // reference have to be resolved first.
        const bool strong = reference->IsA<FObjectProperty>();
        for (std::int32_t i = 0; i < list->ArrayNum; ++i) {
          const std::uint8_t* at_ref = static_cast<const std::uint8_t*>(list->Data) + 8 * i;
          UObject* instance = nullptr;
          if (strong) {
            std::memcpy(&instance, at_ref, 8);
          } else {
            instance = read_reference_in_buffer(reference, at_ref, 8, status);
          }
          // Liveness comes before GetClass because the pointer may be stale, and reading its class
          // would then touch freed memory.
          if (instance == component || !is_live_instance(instance)) continue;
          // Only an instance of a store class can become a store: the rest cost
          // one liveness test and a class compare (a list holds few classes).
          const UClass* cls = instance->GetClass();
          if (cls != last_class) {
            last_class = cls;
            last_kind = cached_store_kind(instance);
          }
          // A trigger listed here but living inside another component belongs to someone else and
          // is not registered. Instances met on earlier passes are handed over again.
          if (last_kind >= 0 && is_inner_of(instance, component)) register_mechanism_store(instance, true);
        }
      }
    }
    return true;
  });
  if (!read) return;
  if (failure != nullptr) {
    log_store_diagnostic(failure);
    return;
  }
  if (count_unsound) {
    log_store_diagnostic(u"spec count unavailable/out of bounds: " + decimal_text_signed(count));
    return;
  }
  // Counts the kind 3 records held, not the triggers met in this pass.
  const auto triggers = std::count_if(mechanismStores.begin(), mechanismStores.end(),
                                      [](const MechanismStoreRecord& r) { return r.kind == 3; });
  log_store_diagnostic(u"scanning local ASC specs=" + decimal_text_signed(count) + u" retained trigger instances=" +
                       decimal_text(static_cast<std::uint64_t>(triggers)));
}

}  // namespace Brask
