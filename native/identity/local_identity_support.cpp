/*
 * Finds a pawn's visuals and body components, turns objects and numbers into text, and decides
 * when a generating mesh has come to rest. The component lookups answer null for a dead pawn and
 * run inside EngineGuard::catching, with null as the fallback result. What has to last between
 * calls lives with the caller: the search memo holds rejected components, and the identity record
 * holds the counters and times of the poll. A poll therefore depends on the ones before it on the
 * same record.
 */
#include "native/identity/local_identity_support.h"

#include <algorithm>
#include <string>

#include "native/engine/call_cache.h"
#include "native/engine/engine_guard.h"
#include "native/engine/invoke_wrappers.h"
#include "native/identity/identity_context.h"
#include "native/identity/identity_state.h"
#include "native/identity/identity_visuals.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

UObject* find_character_visuals_component(AActor* pawn) {
  if (!is_live_object(pawn)) return nullptr;
  return EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    // The property is the cheap way; the component scan runs only when it is null or no longer
    // live.
    if (UObject* c = read_object_property(pawn, u"m_CharacterVisualsComponent"); is_live_object(c)) return c;
    static const RC::StringType kParts[] = {u"CharacterVisualsComponent"};
    return find_component_by_class_and_name(pawn, u"/Script/Engine.ActorComponent", kParts);
  });
}

namespace {

constexpr StringViewType kVisualsPart = u"CharacterVisualsComponent";

// False when the chain is longer than the facts hold (such a component is not remembered).
bool name_facts_of(const UObject* component, ComponentNameFacts& out) {
  // Reset here because the caller reuses one facts object for every component.
  out.count = 0;
  for (const UObject* o = component; o != nullptr; o = o->GetOuterPrivate()) {
    if (out.count == ComponentNameFacts::kMaxLinks) return false;
    const UClass* cls = o->GetClassPrivate();
    // A full name is built from the class name and the chain of outers, so equal facts mean an
    // equal full name. Keeping names beside the pointers also catches a rename, or a new object at
    // an old address.
    out.links[out.count++] = {o, cls, o->GetNamePrivate(), cls != nullptr ? cls->GetNamePrivate() : FName{}};
  }
  return true;
}

bool contains_part(StringViewType text) { return text.find(kVisualsPart) != StringViewType::npos; }

}  // namespace

UObject* find_character_visuals_component(AActor* pawn, VisualsSearchMemo& memo) {
  if (!is_live_object(pawn)) return nullptr;
  return EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    if (UObject* c = read_object_property(pawn, u"m_CharacterVisualsComponent"); is_live_object(c)) return c;
    // Resolved once per class load, not by path on every search.
    thread_local ClassPathSite component_class(u"/Script/Engine.ActorComponent");
    UClass* cls = component_class.resolve();
    // Returns before the memo is touched, so earlier rejects survive a class that is not loaded
    // yet.
    if (cls == nullptr) return nullptr;
    // The array is the caller's to free; its destructor does so on every path.
    TArray<UActorComponent*> components = pawn->K2_GetComponentsByClass(cls);
    // Rejects are gathered apart and swapped in at the end, so components that are gone drop out
    // of the memo.
    memo.scratch.clear();
    ComponentNameFacts facts;
    for (UActorComponent* component : components) {
      if (component == nullptr) continue;
      const bool known = name_facts_of(component, facts);
      if (known && std::find(memo.rejected.begin(), memo.rejected.end(), facts) != memo.rejected.end()) {
        // Rejects past the limit are not remembered; the next search just checks their names
        // again.
        if (memo.scratch.size() < VisualsSearchMemo::kMaxRejected) memo.scratch.push_back(facts);
        continue;
      }
      // The full name ends with the component's own name: the short text first.
      if (contains_part(component->GetName()) || contains_part(component->GetFullName())) {
        // On a match the memo keeps only the rejects met before it, as the rest were not looked
        // at.
        memo.rejected.swap(memo.scratch);
        return component;
      }
      if (known && memo.scratch.size() < VisualsSearchMemo::kMaxRejected) memo.scratch.push_back(facts);
    }
    memo.rejected.swap(memo.scratch);
    return nullptr;
  });
}

UObject* find_pawn_body_component(AActor* pawn) {
  if (!is_live_object(pawn)) return nullptr;
  return EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    static const RC::StringType kParts[] = {u"CharacterMesh0"};
    return find_component_by_class_and_name(pawn, u"/Script/Engine.SkeletalMeshComponent", kParts);
  });
}

RC::StringType object_path_text(UObject* object) {
  if (!is_live_object(object)) return {};
  return EngineGuard::catching<RC::StringType>(RC::StringType{}, [&] { return strip_class_prefix(object->GetFullName()); });
}

RC::StringType decimal(std::uint64_t value) {
  const std::string s = std::to_string(value);
  // Digits are ASCII, so copying each char into the wider type keeps its value.
  return RC::StringType(s.begin(), s.end());
}

namespace {

// Sticks at 65535. Wrapping to 0 would drop a counter below the two reads that settling asks for.
std::uint16_t saturating_inc(std::uint16_t v) { return v == 0xFFFF ? v : static_cast<std::uint16_t>(v + 1); }

}  // namespace

GenerationPoll poll_generating_record(IdentityVisualRecord& r, double now, UObject*& mesh) {
  constexpr double kPollMs = 100;
  constexpr double kSettleMs = 150;
  constexpr double kNoAnswerLimitMs = 30000;
  // Cleared first, so each early return hands back null. A settling result may already carry a
  // mesh, so the caller must go by the verdict.
  mesh = nullptr;
  if (now < r.next_poll_ms) return GenerationPoll::not_due;
  // Counted from now rather than from the missed due time, so a late tick causes no burst of
  // polls.
  r.next_poll_ms = now + kPollMs;
  const double elapsed = now - r.generation_start_ms;
  ++r.polls;
  const std::optional<bool> updating = customizable_instance_is_updating(r.instance);
  if (!updating) {
    ++r.unanswered_queries;
    r.system_answered = 0;
    // The limit runs from the start of generation, not from the first missing answer: after 40 s
    // of updating, a single unanswered poll already gives the timeout.
    return elapsed >= kNoAnswerLimitMs ? GenerationPoll::no_answer_timeout : GenerationPoll::no_answer;
  }
  r.system_answered = 1;
  if (*updating) {
    r.update_seen_active = 1;
    // An active update restarts the whole settling phase, so reads taken before it cannot count
    // towards the result.
    r.settle_started = 0;
    r.settle_start_ms = 0;
    r.stable_reads = 0;
    r.reads_since_update_end = 0;
    return GenerationPoll::updating;
  }
  if (r.settle_started == 0) {
    r.settle_started = 1;
    r.settle_start_ms = now;
    r.reads_since_update_end = 1;
  } else {
    r.reads_since_update_end = saturating_inc(r.reads_since_update_end);
  }
  UObject* read = invoke_with_int32_arg(r.instance, u"GetSkeletalMesh", u"ComponentIndex", 0);
  if (!is_live_object(read)) {
    return elapsed >= kNoAnswerLimitMs ? GenerationPoll::no_mesh_timeout : GenerationPoll::no_mesh;
  }
  mesh = read;
  if (read != r.last_observed_mesh) {
    r.last_observed_mesh = read;
    r.texts[14] = object_path_text(read);
    if (r.mesh_first_seen_ms == 0) r.mesh_first_seen_ms = now;
    r.mesh_last_seen_ms = now;
    // A different mesh starts again at one read, but the settle clock keeps running.
    r.stable_reads = 1;
    return GenerationPoll::settling;
  }
  r.mesh_last_seen_ms = now;
  r.stable_reads = saturating_inc(r.stable_reads);
  // Example: the update is first seen ended at 1000 ms, giving one read. At 1100 ms there are two
  // equal reads but only 100 ms have passed; at 1200 ms all three conditions hold and the mesh is
  // settled.
  if (now - r.settle_start_ms < kSettleMs || r.reads_since_update_end < 2 || r.stable_reads < 2) {
    return GenerationPoll::settling;
  }
  return GenerationPoll::settled;
}

}  // namespace Brask
