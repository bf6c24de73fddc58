// The drop watch: a world item actor that begins play next to the local character
// just after an inventory snapshot, followed by a smaller count of that item in the
// inventory, is a drop; the server learns of it through a drop intent (type 61).
#include <algorithm>
#include <cmath>

#include "common/byte_io.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_guard.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

using RC::Unreal::AActor;
using RC::Unreal::FVector;

constexpr double kCandidateWindowMs = 250;
constexpr double kCandidateLifeMs = 1500;
constexpr double kDropRangeSquared = 78400.0;  // 280 units
constexpr std::int32_t kMaxInventoryCount = 100000;
constexpr std::int32_t kMaxDropQuantity = 1000;

RC::StringType num(std::int64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}
RC::StringType wide(std::string_view s) { return RC::StringType(s.begin(), s.end()); }

// Gives 0 for a count outside 1 to 100000. These counts are only kept with the candidate and
// logged; the quantity sent comes from the inventory difference.
std::uint32_t plausible_count(std::uint32_t count) { return count >= 1 && count <= 100000 ? count : 0; }

}  // namespace

// Both halves of the watch ask this, so a candidate is neither recorded nor sent while the session
// or phase does not allow it.
bool KvoNativeMod::world_item_drop_gate() {
  return core.options.transport == "enet" && items_session_connected() && net.playerId > 0 &&
         core.lifecycle_phase >= 4 && !inventory_phase_active();
}

// Records a possible drop without telling the server. The item must have been in the last snapshot
// of the same pawn, and send_world_item_drop_intents later confirms it by a lower count.
void KvoNativeMod::observe_world_item_drop_candidate(AActor* actor) {
  if (items.world_item_spawn_guard != 0) return;
  AActor* pawn = core.local_pawn;
  if (!is_live_object(actor) || pawn == nullptr || !is_live_object(pawn) || !world_item_drop_gate()) return;
  auto& w = items.drop_watch;
  const double now = monotonic_now_ms();
  // Only an actor seen within 250 ms of the snapshot counts, since an older baseline may no longer
  // match the inventory. Armed at 1000 ms, one at 1250 is taken and one at 1251 is not.
  if (!w.armed || w.armed_pawn != to_weak_object_handle(pawn) || w.armed_ms <= 0 || w.armed_ms > now ||
      now - w.armed_ms > kCandidateWindowMs)
    return;
  // If an engine call in here throws, the result is false and the actor is ignored.
  const bool placed = EngineGuard::catching(false, [&] {
    if (actor->HasAnyFlags(RC::Unreal::RF_ClassDefaultObject | RC::Unreal::RF_ArchetypeObject)) return false;
    UObject* item_class = find_script_class(u"/Script/Kvo.ItemVisualWorld", false);
    if (item_class == nullptr || !actor->IsA(static_cast<RC::Unreal::UClass*>(item_class))) return false;
    UObject* world = pawn->GetWorld();
    if (world == nullptr || !is_object_in_world(actor, world)) return false;
    FVector a, p;
    if (!get_finite_actor_location(actor, a) || !get_finite_actor_location(pawn, p)) return false;
    const double dx = a.GetX() - p.GetX(), dy = a.GetY() - p.GetY(), dz = a.GetZ() - p.GetZ();
    return dx * dx + dy * dy + dz * dz <= kDropRangeSquared;
  });
  if (!placed) return;
  const auto state = read_world_item_actor_state(actor);
  if (!state) return;
  // The two ids conflict only when both are set. If one is 0 the other is used, and if both are 0
  // no valid row is found below.
  if (state->actor_definition_id != 0 && state->replicated_definition_id != 0 &&
      state->actor_definition_id != state->replicated_definition_id) {
    write_native_debug_log(u"world item drop candidate rejected: definition mismatch");
    return;
  }
  const std::uint32_t item_id = state->actor_definition_id != 0 ? state->actor_definition_id : state->replicated_definition_id;
  const WorldItemCatalogRow* row = world_item_row(item_id);
  const auto held = w.baseline.find(item_id);
  if (row == nullptr || held == w.baseline.end() || held->second < 1 || held->second > kMaxInventoryCount) return;
  // The count before the drop, which is kept in the candidate because the baseline is replaced by
  // every later snapshot.
  const std::int32_t expected = held->second;
  const std::uint32_t actor_count = plausible_count(state->actor_count);
  const std::uint32_t replicated_count = plausible_count(state->replicated_count);
  const RC::StringType name = EngineGuard::catching(RC::StringType{}, [&] { return actor->GetFullName(); });
  // The same item with the same expected count within 250 ms is taken as the same drop, so the
  // entry is refreshed instead of doubled. This also restarts its lifetime.
  for (auto& c : w.candidates) {
    if (c.item_id == item_id && c.expected_inventory == expected && c.recorded_ms <= now &&
        now - c.recorded_ms <= kCandidateWindowMs) {
      c.actor_count = actor_count;
      c.replicated_count = replicated_count;
      c.recorded_ms = now;
      c.actor_name = name;
      return;
    }
  }
  if (w.candidates.size() >= kMaxDropCandidates) {
    write_native_debug_log(u"world item drop candidate rejected: queue full");
    return;
  }
  w.candidates.push_back(WorldItemDropCandidate{item_id, expected, actor_count, replicated_count, now, 0, name});
  write_native_debug_log(u"world item drop candidate: key=" + wide(row->key) + u" itemId=" + num(item_id) +
                         u" expectedInventory=" + num(expected) + u" actorCount=" + num(actor_count) +
                         u" replicatedCount=" + num(replicated_count));
}

// The packet carries the next sequence number, but the counter moves only after a successful send,
// so a failed attempt uses the same number again.
bool KvoNativeMod::send_world_item_drop_intent(const WorldItemDropCandidate& c, std::int32_t quantity) {
  std::vector<std::uint8_t> p = world_item_intent_header(kWorldItemDropType, items.drop_intent_sequence + 1);
  ByteWriter out(p);
  out.u32(c.item_id);
  out.u32(static_cast<std::uint32_t>(quantity));
  out.u32(static_cast<std::uint32_t>(c.expected_inventory));
  if (!send_items_packet(p)) return false;
  ++items.drop_intent_sequence;
  return true;
}

// Compares the waiting candidates with a new inventory reading, sends those whose count fell, then
// makes that reading the baseline for observe_world_item_drop_candidate.
void KvoNativeMod::send_world_item_drop_intents(AActor* pawn) {
  if (pawn == nullptr || pawn != core.local_pawn || !is_live_object(pawn) || !world_item_drop_gate()) {
    clear_world_item_drop_candidates();
    return;
  }
  auto& w = items.drop_watch;
  const WeakObjectHandle handle = to_weak_object_handle(pawn);
  // Counts expected from another pawn's inventory say nothing about this one. A handle of 0 means
  // no pawn was armed yet.
  if (w.armed_pawn != 0 && w.armed_pawn != handle) clear_world_item_drop_candidates();
  auto totals = read_local_inventory_totals(pawn);
  // Without a reading the old baseline and its time stay, so the observing window simply runs out.
  if (!totals) return;
  const double now = monotonic_now_ms();
  if (w.armed) {
    for (auto it = w.candidates.begin(); it != w.candidates.end();) {
      WorldItemDropCandidate& c = *it;
      if (c.recorded_ms > now || now - c.recorded_ms > kCandidateLifeMs) {
        write_native_debug_log(u"world item drop candidate expired: itemId=" + num(c.item_id) +
                               u" expectedInventory=" + num(c.expected_inventory));
        it = w.candidates.erase(it);
        continue;
      }
      const auto held = totals->find(c.item_id);
      // An item missing from the totals counts as 0, which is how dropping the last one shows.
      // With 5 expected and 3 observed the delta is 2, the quantity sent.
      const std::int32_t observed = held == totals->end() ? 0 : held->second;
      const std::int64_t delta = std::int64_t{c.expected_inventory} - observed;
      // The actor can appear before the inventory changes, so a candidate without a decrease waits
      // until it expires.
      if (delta <= 0 || c.next_attempt_ms > now) {
        ++it;
        continue;
      }
      if (delta > kMaxDropQuantity) {
        write_native_debug_log(u"world item drop candidate rejected: inventory delta out of range");
        it = w.candidates.erase(it);
        continue;
      }
      const WorldItemCatalogRow* row = world_item_row(c.item_id);
      const auto quantity = static_cast<std::int32_t>(delta);
      const bool sendable = items_session_connected() && net.playerId > 0 && c.item_id != 0 &&
                            c.expected_inventory >= quantity && c.expected_inventory <= kMaxInventoryCount &&
                            row != nullptr;
      if (!sendable || !send_world_item_drop_intent(c, quantity)) {
        // A failed send is tried again after 250 ms, as long as the candidate has not passed its
        // 1500 ms.
        c.next_attempt_ms = now + kCandidateWindowMs;
        ++it;
        continue;
      }
      write_native_debug_log(u"world item drop intent sent: key=" + wide(row->key) + u" itemId=" + num(c.item_id) +
                             u" quantity=" + num(quantity) + u" expectedInventory=" + num(c.expected_inventory) +
                             u" observedInventory=" + num(observed) + u" actorCount=" + num(c.actor_count) +
                             u" replicatedCount=" + num(c.replicated_count) + u" actor=" + c.actor_name);
      // The item id and the position are copied first, because erasing invalidates both the
      // reference c and the iterator.
      const std::uint32_t item = c.item_id;
      const auto at = it - w.candidates.begin();
      // Later candidates of the same item go too, since the one decrease just reported would
      // otherwise be reported again for each of them.
      w.candidates.erase(std::remove_if(it, w.candidates.end(),
                                        [item](const WorldItemDropCandidate& d) { return d.item_id == item; }),
                         w.candidates.end());
      it = w.candidates.begin() + at;
    }
  }
  // This must follow the loop, which still reads the totals that are moved away here.
  w.baseline = std::move(*totals);
  w.armed = true;
  w.armed_pawn = handle;
  w.armed_ms = now;
}

}  // namespace Brask
