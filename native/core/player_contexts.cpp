// The per-player contexts: selection, creation, seeding and the lookups over them.
#include <algorithm>
#include <utility>

#include "native/core/kvo_native_mod.h"
#include "native/engine/call_cache.h"
#include "native/engine/engine_guard.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"

namespace Brask {

// The default context gets its template copy at most once: the flag set here is the one
// get_or_create_player_context(0) tests, so whichever runs first seeds, and the other leaves later
// changes to the context alone.
PlayerContext& KvoNativeMod::seeded_default_player_context() {
  if (!core.default_context_seeded) {
    seed_player_context(core.default_player_context, 0);
    core.default_context_seeded = true;
  }
  return core.default_player_context;
}

// For callers that must not trigger seeding. With no player selected they may see the default
// context before it holds the template's values, and anything they write there by then is lost
// when the first seeding copies the template over it.
PlayerContext& KvoNativeMod::current_player_context_unseeded() {
  return core.selected_context != nullptr ? *core.selected_context : core.default_player_context;
}

// Overwrites the whole context, so the id is set after the copy, which would otherwise bring in
// the template's id. Given the template itself, the copy is skipped and only the id changes.
void KvoNativeMod::seed_player_context(PlayerContext& context, std::uint32_t player_id) {
  if (&context != &core.template_context) context = core.template_context;
  context.identity.playerId = player_id;
}

// Returns null only when admission refuses a new non-zero id. The table owns each context through
// its own heap allocation, so the pointer given out outlives a regrown table and ends with the
// player's erasure.
PlayerContext* KvoNativeMod::get_or_create_player_context(std::uint32_t player_id) {
  if (player_id == 0) {
    if (!core.default_context_seeded) {
      seed_player_context(core.default_player_context, 0);
      core.default_context_seeded = true;
    }
    return &core.default_player_context;
  }
  auto it = core.player_contexts.find(player_id);
  // An entry whose pointer is null counts as absent; the assignment at the end then fills it.
  if (it != core.player_contexts.end() && it->second) return it->second.get();
  // Asked before the allocation, so a refused player costs no context memory.
  if (!admit_player_context(player_id)) return nullptr;
  // Built as a copy of the template (what seeding gives) rather than zeroed
  // first and then overwritten: a flood of new players costs half as much.
  auto context = std::make_unique<PlayerContext>(core.template_context);
  context->identity.playerId = player_id;
  ++core.player_contexts_created;
  PlayerContext* raw = context.get();
  core.player_contexts[player_id] = std::move(context);
  return raw;
}

// Id 0 passes because the default context takes no place in the table. With 1024 entries held, an
// id among them still passes and a new one is refused. The counter counts refusals, not players:
// the same id refused twice adds two.
bool KvoNativeMod::admit_player_context(std::uint32_t player_id) {
  if (player_id == 0 || core.player_contexts.size() < kMaxPlayerContexts) return true;
  auto it = core.player_contexts.find(player_id);
  if (it != core.player_contexts.end() && it->second) return true;
  ++core.playerContextLimit;
  return false;
}

// False means that no player context was selected, for one of two reasons: id 0 drops the
// selection, so the default context becomes current, while an unknown or refused id leaves the
// earlier selection standing. A caller that goes on after false must know which of the two it has.
bool KvoNativeMod::select_player_context(std::uint32_t player_id, bool create) {
  if (player_id == 0) {
    clear_player_context_selection();
    return false;
  }
  auto it = core.player_contexts.find(player_id);
  if (it != core.player_contexts.end() && it->second) {
    core.selected_context = it->second.get();
    core.selected_player_id = player_id;
    return true;
  }
  if (!create) return false;
  PlayerContext* context = get_or_create_player_context(player_id);
  if (context == nullptr) return false;
  core.selected_context = context;
  core.selected_player_id = player_id;
  return true;
}

void KvoNativeMod::clear_player_context_selection() {
  core.selected_context = nullptr;
  core.selected_player_id = 0;
}

// Never creates and never counts a refusal. The default context is not in the table, so id 0 is
// not a way to reach it.
PlayerContext* KvoNativeMod::find_player_context(std::uint32_t player_id) {
  auto it = core.player_contexts.find(player_id);
  return it == core.player_contexts.end() ? nullptr : it->second.get();
}

void KvoNativeMod::erase_player_context(std::uint32_t player_id) {
  if (player_id == 0) return;
  // The selection is a raw pointer into the context about to be freed, so it has to go first.
  if (core.selected_player_id == player_id) clear_player_context_selection();
  // The counter moves only when an entry really went. Code that walks a copied list of contexts
  // compares it to learn whether its pointers may have gone stale.
  if (core.player_contexts.erase(player_id) != 0) ++core.player_contexts_erased;
}

std::vector<std::uint32_t> KvoNativeMod::sorted_player_context_ids() const {
  std::vector<std::uint32_t> ids;
  sorted_player_context_ids_into(ids);
  return ids;
}

void KvoNativeMod::sorted_player_context_ids_into(std::vector<std::uint32_t>& ids) const {
  const auto& memo = refresh_sorted_player_contexts();
  ids.assign(memo.sorted.begin(), memo.sorted.end());
}

// Both lists have the same length and order, so ids[i] belongs to contexts[i]. The contexts are
// borrowed: each pointer holds only until its player is erased.
void KvoNativeMod::sorted_player_contexts_into(std::vector<std::uint32_t>& ids,
                                               std::vector<PlayerContext*>& contexts) const {
  const auto& memo = refresh_sorted_player_contexts();
  ids.assign(memo.sorted.begin(), memo.sorted.end());
  contexts.assign(memo.sorted_contexts.begin(), memo.sorted_contexts.end());
}

// The memo keeps the last walk in the table's own order beside the sorted result. If the last walk
// was 40, 3, 17 and the table now gives 40, 8, 3, 17, the second entry differs: the walk is cut to
// 40, the rest is appended, and all four are sorted anew. The returned reference is to the shared
// memo, which a later call may rewrite.
const TickDriverState::SortedIds& KvoNativeMod::refresh_sorted_player_contexts() const {
  // Asked several times a tick while the players seldom change: the map's walk
  // is compared with the last one, and only a different walk is sorted again.
  auto& memo = core.tick.sorted_ids;
  std::size_t n = 0;
  bool same = true;
  for (const auto& [id, context] : core.player_contexts) {
    if (id == 0 || !context) continue;
    // The length test comes first because it guards the two index reads after it. The pointer is
    // compared as well as the id, since a player erased and made again has the same id but may
    // have another context.
    if (same && (n >= memo.walk.size() || memo.walk[n] != id || memo.walk_contexts[n] != context.get())) {
      same = false;
      memo.walk.resize(n);
      memo.walk_contexts.resize(n);
    }
    if (!same) {
      memo.walk.push_back(id);
      memo.walk_contexts.push_back(context.get());
    }
    ++n;
  }
  // Reached when players at the end of the last walk are gone: each entry met did match, so only
  // the length shows the change. After a mismatch the lengths already agree.
  if (n != memo.walk.size()) {
    same = false;
    memo.walk.resize(n);
    memo.walk_contexts.resize(n);
  }
  if (!same) {
    memo.pairs.clear();
    for (std::size_t i = 0; i < n; ++i) memo.pairs.emplace_back(memo.walk[i], memo.walk_contexts[i]);
    // Ids are the table's keys and so unique; comparing them alone settles the order.
    std::sort(memo.pairs.begin(), memo.pairs.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    memo.sorted.clear();
    memo.sorted_contexts.clear();
    for (const auto& [id, context] : memo.pairs) {
      memo.sorted.push_back(id);
      memo.sorted_contexts.push_back(context);
    }
  }
  return memo;
}

// Returns 0 for nobody, which no table entry can be mistaken for. The slots are read through
// std::as_const because the array is made on the first write, and a search is no reason to make
// it.
std::uint32_t KvoNativeMod::find_player_by_ranged_shot(std::uint32_t shot_id) const {
  if (shot_id == 0) return 0;
  for (const auto& [id, context] : core.player_contexts) {
    if (!context) continue;
    for (const auto& slot : std::as_const(context->ranged_shots))
      if (slot.shot_id == shot_id) return id;
  }
  return 0;
}

// Unlike the shot lookup, this one also asks for an active slot, so a projectile id left behind in
// an inactive slot finds no owner.
std::uint32_t KvoNativeMod::find_player_by_ranged_projectile(std::uint32_t projectile_id) const {
  if (projectile_id == 0) return 0;
  for (const auto& [id, context] : core.player_contexts) {
    if (!context) continue;
    for (const auto& slot : std::as_const(context->ranged_shots))
      if (slot.active && slot.projectile_id == projectile_id) return id;
  }
  return 0;
}

std::uint32_t KvoNativeMod::find_player_by_spell_projectile(std::uint32_t projectile_id) const {
  if (projectile_id == 0) return 0;
  for (const auto& [id, context] : core.player_contexts) {
    if (!context) continue;
    for (const auto& slot : std::as_const(context->spell_projectiles))
      if (slot.projectile_id == projectile_id) return id;
  }
  return 0;
}

// Compares addresses only and never reads the actor. Null is turned away first because a context
// without a proxy holds null and would match it.
bool KvoNativeMod::is_remote_proxy_actor(const RC::Unreal::UObject* actor) const {
  if (actor == nullptr) return false;
  for (const auto& [id, context] : core.player_contexts)
    if (context && context->proxy.remoteProxy == actor) return true;
  // The fallback transports' peer has its proxy in the default context.
  return core.default_player_context.proxy.remoteProxy == actor;
}

// While the ranged presentation is active its answer is final, even when it says not drawn.
// Otherwise the stored sync packet decides: the player id at 7, the kind at 51 and bit 0x02 at 55
// must all fit. The kind alone proves nothing, as a new context's packet already holds 7 there.
bool KvoNativeMod::ranged_weapon_drawn() {
  const PlayerContext& c = current_player_context();
  const auto& rp = c.ranged_presentation;
  if (rp.active != 0) return rp.drawn != 0 && (rp.weaponKind == 7 || rp.weaponKind == 8);
  const auto& sync = c.ranged_clear.rangedSync;
  const std::uint32_t id = sync.u32(7);
  const std::uint8_t kind = sync.u8(51);
  return id != 0 && id == c.identity.playerId && (kind == 7 || kind == 8) && (sync.u8(55) & 0x02) != 0;
}

// The id test keeps out a packet never filled in (id 0) and one that names another player.
bool KvoNativeMod::spell_readied() {
  const PlayerContext& c = current_player_context();
  const auto& presence = c.spell_presentation.equipmentPresence;
  const std::uint32_t id = presence.u32(7);
  return id != 0 && id == c.identity.playerId && presence.u16(23) != 0 && (presence.u8(27) & 0x02) != 0;
}

std::uint8_t KvoNativeMod::presented_weapon_kind() {
  const bool readied = spell_readied();
  return presented_weapon_kind(readied, !readied && ranged_weapon_drawn());
}

// The order is the precedence: a readied spell gives 9, then a drawn ranged weapon 7 or 8, then
// the equipment's weapon if it is in hand, else 0. The ranged kind comes from the same source
// ranged_weapon_drawn judged.
std::uint8_t KvoNativeMod::presented_weapon_kind(bool readied, bool ranged_drawn) {
  if (readied) return 9;
  const PlayerContext& c = current_player_context();
  if (ranged_drawn) {
    const std::uint8_t kind =
        c.ranged_presentation.active != 0 ? c.ranged_presentation.weaponKind : c.ranged_clear.rangedSync.u8(51);
    if (kind == 7 || kind == 8) return kind;
  }
  return c.equipment.equipmentInHand != 0 ? c.equipment.equipmentWeapon : 0;
}

RC::Unreal::UObject* KvoNativeMod::find_character_mesh_component() {
  PlayerContext& context = current_player_context();
  RC::Unreal::AActor* proxy = context.proxy.remoteProxy;
  auto& memo = context.proxy_state.character_mesh;
  // Within the game-thread tick the mesh last found is taken while it is still
  // the same live objects (handles carry the serial, the check sees a destroyed
  // mesh), outered to the proxy and under the name it was found by; a respawn,
  // a destroyed, re-outered or renamed mesh looks up again. Outside a tick
  // every call looks up.
  // The usual case, the memo's mesh still good, under one fault guard; any
  // doubt (or a fault) takes the checks below one by one.
  if (core.tick.in_tick && memo.mesh != nullptr && memo.proxy == proxy) {
    UObject* kept = EngineGuard::or_else<UObject*>(nullptr, [&]() -> UObject* {
      UObject* found = nullptr;
      // A new actor can take a destroyed one's address, which the pointer comparison would accept;
      // the handle tells them apart.
      if (!Detail::live_unguarded(proxy) || Detail::handle_unguarded(proxy) != memo.proxy_handle) return nullptr;
      if (Detail::check_unguarded(memo.mesh_handle, found) != kHandleLive || found != memo.mesh) return nullptr;
      return found->GetOuterPrivate() == proxy && found->GetNamePrivate() == memo.name ? found : nullptr;
    });
    if (kept != nullptr) return kept;
  }
  if (!is_live_object(proxy)) return nullptr;
  const WeakObjectHandle proxy_handle = to_weak_object_handle(proxy);
  if (core.tick.in_tick && memo.mesh != nullptr && memo.proxy == proxy && memo.proxy_handle == proxy_handle) {
    UObject* kept = nullptr;
    const bool same = check_weak_object_handle(memo.mesh_handle, kept) == kHandleLive && kept == memo.mesh &&
                      EngineGuard::or_else(false, [&] {
                        return kept->GetOuterPrivate() == proxy && kept->GetNamePrivate() == memo.name;
                      });
    if (same) return kept;
  }
  // Cleared before the search, so a failed one leaves nothing to be trusted by the next call.
  memo = {};
  static const StringType kParts[] = {u"CharacterMesh0"};
  // Resolved once per class load, not by path on every call.
  thread_local ClassPathSite mesh_class(u"/Script/Engine.SkeletalMeshComponent");
  // An exception from the class lookup or the search counts as no mesh found.
  try {
    UObject* mesh = find_component_by_class_and_name(proxy, mesh_class.resolve(), kParts);
    if (!is_live_object(mesh) || mesh->GetOuterPrivate() != proxy) return nullptr;
    // Kept only when found by its own name, which the check above compares.
    if (mesh->GetName().find(kParts[0]) != StringType::npos)
      memo = {proxy, proxy_handle, mesh, to_weak_object_handle(mesh), mesh->GetNamePrivate()};
    return mesh;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace Brask
