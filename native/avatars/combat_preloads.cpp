// The combat montages of remote players, loaded ahead of need in small steps:
// the defeated entry, loop and stand-up, six combat stages and the 40
// directional hit, knock-back and knockdown montages, one load per kind and
// call; the cache is shared, the progress is each player's.
#include <array>
#include <string>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/melee_assets.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

namespace {

// A loaded defeated asset delays the next by 350 ms and a directional one by 80 ms, while a failed
// load in either walk waits 1500 ms. The combat stages use 750 ms whether or not their loads
// succeed.
constexpr double kDefeatedStepMs = 350, kCombatStageMs = 750, kDirectionalStepMs = 80, kRetryMs = 1500;
// Failed loads of one asset before its slot is left empty and the walk goes on.
constexpr std::uint8_t kLoadTriesPerAsset = 3;
// The walk's steps are 24 hit reactions, then 12 knock-backs, then 4 knockdown entries.
constexpr std::uint8_t kDirectionalAssets = 40;

const RC::CharType* const kFistAttackMontage =
    STR("/Game/AnimLibrary/Humanoid/Man/Items/Fist/Attack/Untrained/A_Man_Fists_Un_A_T01_Montage.A_Man_Fists_Un_A_T01_Montage");
const RC::CharType* const kFistAttackSequence =
    STR("/Game/AnimLibrary/Humanoid/Man/Items/Fist/Attack/Untrained/A_Man_Fists_Un_A_T01.A_Man_Fists_Un_A_T01");
const RC::CharType* const kOneHandDodge =
    STR("/Game/AnimLibrary/Humanoid/Man/Items/Sword1H/Dodges/Untrained/RH/A_Man_S1H_Un_Dodge_RH_B.A_Man_S1H_Un_Dodge_RH_B");
const RC::CharType* const kTwoHandDodge =
    STR("/Game/AnimLibrary/Humanoid/Man/Items/Sword2H/Dodges/Untrained/RH/A_Man_S2H_Un_Dodge_RH_B.A_Man_S2H_Un_Dodge_RH_B");
const RC::CharType* const kDefeatedPaths[3] = {
    STR("/Game/AnimLibrary/Humanoid/Man/Items/NoWeapon/Hits/Defeated/"
        "A_Man_NWpn_Hit_Defeated_Push_Humanoid_F_In.A_Man_NWpn_Hit_Defeated_Push_Humanoid_F_In"),
    STR("/Game/AnimLibrary/Humanoid/Man/Items/NoWeapon/Hits/Defeated/"
        "A_Man_NWpn_Hit_Defeated_Push_Humanoid_Loop_01.A_Man_NWpn_Hit_Defeated_Push_Humanoid_Loop_01"),
    STR("/Game/AnimLibrary/Humanoid/Man/Items/NoWeapon/Hits/Defeated/"
        "A_Man_NWpn_Hit_Defeated_Push_Humanoid_Out.A_Man_NWpn_Hit_Defeated_Push_Humanoid_Out")};
// Paired by index with kDefeatedPaths, so the two tables must keep the same order.
constexpr std::uint32_t kDefeatedDefaults[3] = {2433, 11100, 5600};

// Both halves are needed: a live object whose path id is 0 still counts as missing and is loaded
// again.
bool usable(const AnimationAssetRef& r) { return is_live_object(r.object) && r.path_id != 0; }
// The slot is overwritten by a usable result and by nothing else, so a failed load leaves its
// former content in place. The return value tells whether the slot was filled.
bool keep(AnimationAssetRef& slot, AnimationAssetRef loaded) {
  if (!usable(loaded)) return false;
  slot = std::move(loaded);
  return true;
}

}  // namespace

// An index past the 24 montages gets a ref without an object, and no path is built for it.
AnimationAssetRef directional_hit_react_montage(std::uint8_t index) {
  if (index >= 24) return {nullptr, 0, 900, {}};
  // True for 1, 9 and 17: index 9 gives 9 % 4 == 1 and 9 % 8 == 1, while index 5 is turned down
  // because 5 % 8 is not below 4.
  const bool back_right = index % 4 == 1 && index % 8 < 4;
  return load_animation_asset(directional_hit_react_path(index).c_str(), back_right ? 1767 : 1633);
}

AnimationAssetRef knockback_montage(std::uint8_t index) {
  if (index >= 12) return {nullptr, 0, 900, {}};
  return load_animation_asset(knockback_path(index).c_str(), 7000);
}

AnimationAssetRef knockdown_entry_montage(std::uint8_t direction) {
  static constexpr std::uint32_t kDefaults[4] = {1947, 1920, 2133, 2133};
  // Checked before the direction indexes the four-entry table.
  if (direction >= 4) return {nullptr, 0, 900, {}};
  return load_animation_asset(knockdown_entry_path(direction).c_str(), kDefaults[direction]);
}

// The order is entry, loop, stand-up, the same as the slots array in step_remote_defeated_preload.
AnimationAssetRef load_defeated_asset(std::uint8_t index) {
  return index < 3 ? load_animation_asset(kDefeatedPaths[index], kDefeatedDefaults[index]) : AnimationAssetRef{nullptr, 0, 900, {}};
}

namespace {

// The cache check's liveness, remembered per shared entry for the round: no
// collection runs within a round and the mod destroys no animation asset, so
// an object found live stays live until the round ends; an entry holding
// another object is asked again.
class RoundLiveness {
 public:
  // The memo is shared by the players, so the first check of a new round wipes it and later checks
  // in that round build on what was found. Without the wipe, an object found live in an earlier
  // round would be taken as live now.
  RoundLiveness(AvatarsState::CombatEntryRoundMemo& memo, std::uint64_t round) : memo_(memo) {
    if (memo_.round != round) {
      memo_.round = round;
      memo_.live.fill(nullptr);
    }
  }
  bool live(std::size_t entry, const UObject* object) {
    // The null test matters because wiped entries are null too: without it a null object would
    // match a wiped entry and pass as live.
    if (object != nullptr && memo_.live[entry] == object) return true;
    if (!is_live_object(object)) return false;
    // Live results alone are remembered; an object found dead is asked about again on the next
    // call.
    memo_.live[entry] = object;
    return true;
  }
  // The memo covers liveness alone, so the path id is tested each time.
  bool usable(std::size_t entry, const AnimationAssetRef& r) { return live(entry, r.object) && r.path_id != 0; }

 private:
  AvatarsState::CombatEntryRoundMemo& memo_;
};

// The entries of the memo.
enum CombatEntry : std::size_t {
  // The attack entries are blocks of four, one per slot: one-hand attacks take 5 to 8 and two-hand
  // attacks 9 to 12, which puts the one-hand dodge at 13. An entry added after a block has to
  // start past its last slot.
  kReadyIdle, kStance0, kStance1, kAttackMontage, kAttackSequence, kOneHandAttacks, kTwoHandAttacks = kOneHandAttacks + 4,
  kOneHandDodgeEntry = kTwoHandAttacks + 4, kTwoHandDodgeEntry, kHitReact, kDefeatedEntry, kDefeatedLoop, kDefeatedStandUp, kEntries
};
// Stops the build when an entry is added or removed here without changing the memo's count.
static_assert(kEntries == AvatarsState::CombatEntryRoundMemo::kEntries);

// Asks whether the stages were tried, not whether they loaded. It can turn false again, since
// check_remote_combat_asset_cache takes back the stance's attempted flag when a stance asset is
// lost.
inline bool combat_stages_attempted(const PlayerContext& c) {
  const RemoteCombatPreloadState& p = c.combat_preload;
  return p.stance_asset_preload_attempted && p.attack_asset_preload_attempted &&
         p.sword_attack_asset_preload_attempted && c.knockdown.twoHandAttackPreloadAttempted != 0 &&
         c.action_assets.dodgeAssetsPreloadAttempted != 0 && c.hit_displacement.hitReactAssetPreloadAttempted != 0;
}

}  // namespace

// Brings the current player's flags in line with the shared cache and empties slots whose assets
// are gone. It loads nothing; the step methods refill the slots.
void KvoNativeMod::check_remote_combat_asset_cache() {
  PlayerContext& c = current_player_context();
  RemoteCombatPreloadState& p = c.combat_preload;
  RemoteCombatAssetCache& k = avatars.combat_assets;
  MeleeAnimationAssets& m = avatars.melee_assets;
  const std::uint64_t round = update_round_counter();
  // The stance, attack and hit-react flags are left alone on this path: the full check can only
  // lower them, and with the whole cache usable there is nothing to lower.
  if (avatars.combat_cache_whole_round == round) {
    // Every shared entry was usable earlier in this round: only this player's flags follow.
    p.sword_attack_asset_preloaded = true;
    c.knockdown.twoHandAttackPreloaded = 1;
    c.action_assets.dodgeAssetsPreloaded = 1;
    c.life.lifeAssetsReady = 1;
    return;
  }
  // Each entry is asked once per call: nothing here calls the engine, and an
  // entry found unusable is cleared, so it stays unusable.
  RoundLiveness known(avatars.combat_entry_memo, round);
  // Held in three separate values instead of one short-circuited test, because the block below has
  // to know which of the slots to empty.
  const bool ready_idle = known.usable(kReadyIdle, k.fists_ready_idle),
             stance_0 = known.usable(kStance0, k.fist_stance_slots[0]),
             stance_1 = known.usable(kStance1, k.fist_stance_slots[1]);
  const bool stance = ready_idle && stance_0 && stance_1;
  // Applies only to a player whose stance stage had succeeded. Taking back the attempted flag as
  // well makes the stance the first untried stage again.
  if (p.stance_asset_preloaded && !stance) {
    p.stance_asset_preloaded = p.stance_asset_preload_attempted = false;
    if (!ready_idle) k.fists_ready_idle = AnimationAssetRef{};
    if (!stance_0) k.fist_stance_slots[0] = AnimationAssetRef{};
    if (!stance_1) k.fist_stance_slots[1] = AnimationAssetRef{};
  }
  const bool attack_montage = known.live(kAttackMontage, k.fist_attack_montage.object);
  // This entry is a bare object pointer with no path id, so liveness is all that can be asked.
  const bool attack_sequence = known.live(kAttackSequence, k.fist_attack_sequence);
  if (p.attack_asset_preloaded && !(attack_montage && attack_sequence)) {
    p.attack_asset_preloaded = false;
    if (!attack_montage) k.fist_attack_montage = {};
    if (!attack_sequence) k.fist_attack_sequence = nullptr;
  }
  // Empties an unusable slot whatever this player's flags say, so that no stale pointer stays in
  // the shared cache.
  auto kept_usable = [&](std::size_t entry, AnimationAssetRef& slot) {
    const bool u = known.usable(entry, slot);
    if (!u) slot = AnimationAssetRef{};
    return u;
  };
  auto all_usable = [&](std::size_t first, auto& slots) {
    bool all = true;
    // kept_usable stands left of the && so that it runs for every slot. With the operands swapped,
    // the first failure would skip the rest: if slots 1 and 3 were both gone, slot 3 would keep
    // its dead pointer.
    for (std::size_t i = 0; i < slots.size(); ++i) all = kept_usable(first + i, slots[i]) && all;
    return all;
  };
  // Recomputed in both directions, unlike the stance and attack flags: a player gets true here
  // without having run the stage once another player's loads have filled the slots.
  p.sword_attack_asset_preloaded = all_usable(kOneHandAttacks, m.one_hand_attacks);
  c.knockdown.twoHandAttackPreloaded = all_usable(kTwoHandAttacks, m.two_hand_attacks) ? 1 : 0;
  const bool one_dodge = kept_usable(kOneHandDodgeEntry, k.one_hand_dodge),
             two_dodge = kept_usable(kTwoHandDodgeEntry, k.two_hand_dodge);
  c.action_assets.dodgeAssetsPreloaded = one_dodge && two_dodge ? 1 : 0;
  const bool hit_react = known.live(kHitReact, k.fist_hit_react.object);
  // The flag is only lowered here; raising it is left to the steps that fill the slot.
  if (c.hit_displacement.hitReactAssetPreloaded != 0 && !hit_react) {
    c.hit_displacement.hitReactAssetPreloaded = 0;
    k.fist_hit_react = {};
  }
  // Stopping at the first unusable entry does no harm here, as no slot is emptied:
  // step_remote_defeated_preload loads over an unusable one.
  c.life.lifeAssetsReady = known.usable(kDefeatedEntry, k.defeated_entry) && known.usable(kDefeatedLoop, k.defeated_loop) &&
                                   known.usable(kDefeatedStandUp, k.defeated_stand_up)
                               ? 1
                               : 0;
  // Stance, attack and hit react are judged by the shared entries, not by this player's flags,
  // which may still be unset although another player's walk filled the cache. The mark therefore
  // holds for every player in the round.
  const bool whole = p.sword_attack_asset_preloaded && c.knockdown.twoHandAttackPreloaded != 0 &&
                     c.action_assets.dodgeAssetsPreloaded != 0 && c.life.lifeAssetsReady != 0 && stance &&
                     attack_montage && attack_sequence && hit_react;
  if (whole) avatars.combat_cache_whole_round = round;
}

// Makes at most one load per call and returns true only when that load filled a slot; the caller
// then holds back the combat stage for this pass. A failed load returns false and does not hold it
// back.
bool KvoNativeMod::step_remote_defeated_preload() {
  PlayerContext& c = current_player_context();
  RemoteCombatPreloadState& p = c.combat_preload;
  RemoteCombatAssetCache& k = avatars.combat_assets;
  if (c.life.lifeAssetsReady != 0 || p.life_walk_ended) return false;
  const double now = monotonic_now_ms();
  // A next time of 0 means no wait is set, so the first step is due at once.
  if (p.life_asset_preload_next_ms > 0 && now < p.life_asset_preload_next_ms) return false;
  AnimationAssetRef* slots[3] = {&k.defeated_entry, &k.defeated_loop, &k.defeated_stand_up};
  std::uint8_t index = 3;
  // Starts at the stored step, not at 0, so an asset already given up is not tried again. Slots
  // that are already usable, such as those filled by another player's walk, are passed over
  // without a load or a wait.
  for (std::uint8_t i = std::min<std::uint8_t>(p.life_asset_preload_step, 3); i < 3; ++i) {
    if (!usable(*slots[i])) {
      index = i;
      break;
    }
  }
  if (index == 3) {
    // Every asset was tried: those still missing stay so until a reset.
    p.life_walk_ended = true;
    combat.combat_stage = "remote-defeated-assets-preload-complete-with-missing";
    return false;
  }
  if (keep(*slots[index], load_defeated_asset(index))) {
    // lifeAssetsReady is not set here even after the last asset; the cache check at the start of
    // the next pass does that.
    p.life_asset_preload_step = static_cast<std::uint8_t>(index + 1);
    p.life_asset_preload_next_ms = now + kDefeatedStepMs;
    p.life_load_failures = 0;
    return true;
  }
  // Pins the walk to the failed asset. If it fails at 0, 1500 and 3000 ms, the third failure moves
  // the step past it and the next asset is tried from 4500 ms on.
  p.life_asset_preload_step = index;
  p.life_asset_preload_next_ms = now + kRetryMs;
  if (++p.life_load_failures >= kLoadTriesPerAsset) {
    p.life_load_failures = 0;
    p.life_asset_preload_step = static_cast<std::uint8_t>(index + 1);
  }
  return false;
}

// Runs at most one stage per call, the first in the chain not yet attempted. A stage may load
// several assets, and it is marked attempted before its loads, so a failure in it does not hold up
// the following stages.
void KvoNativeMod::step_remote_combat_preload(bool defeated_progress, bool all_attempted) {
  PlayerContext& c = current_player_context();
  RemoteCombatPreloadState& p = c.combat_preload;
  ActionAssetsGroup& g = c.action_assets;
  RemoteCombatAssetCache& k = avatars.combat_assets;
  MeleeAnimationAssets& m = avatars.melee_assets;
  if (defeated_progress || all_attempted || g.assetPreloadAttempts >= 6) return;
  // Read once the stage may be due: the checks above are the player's own fields.
  const double t0 = monotonic_now_ms();
  if (p.asset_preload_next_ms > 0 && t0 < p.asset_preload_next_ms) return;
  g.assetPreloadAttempted = 1;
  // Counted before the outcome is known, so a failed stage uses up one of the six attempts as
  // well.
  ++g.assetPreloadAttempts;
  if (!p.stance_asset_preload_attempted) {
    p.stance_asset_preload_attempted = true;
    // As in the directional walk: a shared slot still usable is not loaded again.
    if (usable(k.fist_stance_slots[0]) || keep(k.fist_stance_slots[0], melee_idle_sequence(0, 0)))
      k.fists_ready_idle = k.fist_stance_slots[0];
    if (!usable(k.fist_stance_slots[1])) keep(k.fist_stance_slots[1], melee_idle_sequence(0, 1));
    // Judged from the slots themselves, since each may have been usable beforehand or filled just
    // now. The ready idle is a copy of stance slot 0.
    p.stance_asset_preloaded = usable(k.fists_ready_idle) && usable(k.fist_stance_slots[0]) && usable(k.fist_stance_slots[1]);
  } else if (!p.attack_asset_preload_attempted) {
    p.attack_asset_preload_attempted = true;
    if (!usable(k.fist_attack_montage)) keep(k.fist_attack_montage, load_animation_asset(kFistAttackMontage, 2867));
    // Assigned without keep, which takes refs only; the liveness test on the next line decides
    // whether the result counts.
    if (!is_live_object(k.fist_attack_sequence)) k.fist_attack_sequence = load_soft_object(kFistAttackSequence);
    p.attack_asset_preloaded = usable(k.fist_attack_montage) && is_live_object(k.fist_attack_sequence);
  } else if (!p.sword_attack_asset_preload_attempted) {
    p.sword_attack_asset_preload_attempted = true;
    bool failed = false;
    // keep is evaluated before the || so that all four directions are tried even after one has
    // failed.
    for (std::uint8_t d = 0; d < 4; ++d)
      if (!usable(m.one_hand_attacks[d])) failed = !keep(m.one_hand_attacks[d], sword_1h_attack_montage_path(d)) || failed;
    p.sword_attack_asset_preloaded = !failed;
  } else if (c.knockdown.twoHandAttackPreloadAttempted == 0) {
    c.knockdown.twoHandAttackPreloadAttempted = 1;
    bool failed = false;
    for (std::uint8_t d = 0; d < 4; ++d)
      if (!usable(m.two_hand_attacks[d])) failed = !keep(m.two_hand_attacks[d], sword_2h_attack_montage_path(d)) || failed;
    c.knockdown.twoHandAttackPreloaded = failed ? 0 : 1;
  } else if (g.dodgeAssetsPreloadAttempted == 0) {
    g.dodgeAssetsPreloadAttempted = 1;
    bool failed = false;
    if (!usable(k.one_hand_dodge)) failed = !keep(k.one_hand_dodge, load_animation_asset(kOneHandDodge, 1167));
    if (!usable(k.two_hand_dodge)) failed = !keep(k.two_hand_dodge, load_animation_asset(kTwoHandDodge, 1167)) || failed;
    g.dodgeAssetsPreloaded = failed ? 0 : 1;
  } else {
    c.hit_displacement.hitReactAssetPreloadAttempted = 1;
    // The same montage as step 0 of the directional walk, which fills this slot again when it gets
    // there.
    if (usable(k.fist_hit_react) || keep(k.fist_hit_react, directional_hit_react_montage(0)))
      c.hit_displacement.hitReactAssetPreloaded = 1;
  }
  const double now = monotonic_now_ms();
  g.lastAssetPreloadMs = now - t0;
  g.assetsPreloaded = p.stance_asset_preloaded && p.attack_asset_preloaded && p.sword_attack_asset_preloaded &&
                              c.knockdown.twoHandAttackPreloaded != 0 && g.dodgeAssetsPreloaded != 0 &&
                              c.hit_displacement.hitReactAssetPreloaded != 0
                          ? 1
                          : 0;
  // Read again because the stage just run may have been the last one; the caller's all_attempted
  // dates from before it.
  const bool every = remote_combat_stages_attempted();
  // Counted from the stage's start, so load time is part of the interval: a stage that took 200 ms
  // leaves a wait of 550 ms.
  p.asset_preload_next_ms = every ? 0 : t0 + kCombatStageMs;
  combat.combat_stage = g.assetsPreloaded != 0 ? "remote-combat-assets-preloaded"
                        : every                 ? "remote-combat-assets-preload-complete-with-missing"
                                                : "remote-combat-assets-preload-progress";
}

bool KvoNativeMod::remote_combat_stages_attempted() { return combat_stages_attempted(current_player_context()); }

// Handles one montage per call, with the step kept per player and the slots shared. It starts once
// the combat stages have all been attempted and the defeated walk is over.
void KvoNativeMod::step_remote_directional_preload(bool all_attempted) {
  PlayerContext& c = current_player_context();
  RemoteCombatPreloadState& p = c.combat_preload;
  ActionAssetsGroup& g = c.action_assets;
  RemoteCombatAssetCache& k = avatars.combat_assets;
  // The directional walk waits for the defeated walk, however it ended.
  const bool defeated_done = c.life.lifeAssetsReady != 0 || p.life_walk_ended;
  if (g.directionalHitAssetsReady != 0 || p.directional_walk_ended || !all_attempted || !defeated_done) return;
  const double now = monotonic_now_ms();
  if (p.directional_hit_preload_next_ms > 0 && now < p.directional_hit_preload_next_ms) return;
  const std::uint8_t i = std::min<std::uint8_t>(g.directionalHitPreloadStep, kDirectionalAssets);
  if (i >= kDirectionalAssets) {
    p.directional_hit_preload_next_ms = 0;
    // Closing the walk takes a call of its own, after the last montage. Either flag set here ends
    // later calls at the first check, but only a walk without gaps counts as ready.
    if (p.directional_missing) {
      p.directional_walk_ended = true;
      combat.combat_stage = "remote-directional-hit-preload-complete-with-missing";
    } else {
      g.directionalHitAssetsReady = 1;
    }
    return;
  }
  // Steps 0 to 23 are hit reactions, 24 to 35 knock-backs and 36 to 39 knockdown entries: step 30
  // is knock-back 6 and step 38 is knockdown 2. The load below must split the steps in the same
  // way.
  AnimationAssetRef& slot = i < 24 ? k.hit_react_montages[i]
                            : i < 36 ? k.knockback_montages[i - 24]
                                     : k.knockdown_entry_montages[i - 36];
  // The cache is shared: a slot an earlier player's walk filled is still
  // usable (rooted, live), and loading its path again would only find it.
  const bool filled = usable(slot);
  // A filled slot skips the load but still uses up a step and its 80 ms, so even with a full cache
  // the 40 steps spread over at least 39 × 80 = 3120 ms.
  if (filled || keep(slot, i < 24   ? directional_hit_react_montage(i)
                           : i < 36 ? knockback_montage(static_cast<std::uint8_t>(i - 24))
                                    : knockdown_entry_montage(static_cast<std::uint8_t>(i - 36)))) {
    if (i == 0) {
      k.fist_hit_react = slot;
      c.hit_displacement.hitReactAssetPreloaded = 1;
    }
    // Knockdown direction 0 replaces the entry loaded by the defeated walk, for all players. The
    // round's memo still holds the former object there, so the new one is asked about afresh.
    if (i == 36) k.defeated_entry = slot;
    ++g.directionalHitPreloadStep;
    p.directional_load_failures = 0;
    p.directional_hit_preload_next_ms = now + kDirectionalStepMs;
    combat.combat_stage = "remote-directional-hit-preload-progress";
    return;
  }
  p.directional_hit_preload_next_ms = now + kRetryMs;
  combat.combat_stage = "remote-directional-hit-preload-retry";
  if (++p.directional_load_failures >= kLoadTriesPerAsset) {
    // One missing asset must not keep the rest from loading.
    p.directional_load_failures = 0;
    // Remembered until the end of the walk, where it decides between ended with gaps and ready.
    p.directional_missing = true;
    ++g.directionalHitPreloadStep;
  }
}

void KvoNativeMod::advance_remote_combat_preloads() {
  // Every walk over (the directional one last) in a round whose shared entries
  // were all found usable: what the steps would do comes down to this player's
  // four flags (the life flag set ends the defeated walk's step at once).
  PlayerContext& c = current_player_context();
  // The mark may have been set by another player's check in this round, so this player's own walks
  // are tested too. The stages are asked about separately because a lost stance can reopen them
  // after the directional walk is over.
  if (avatars.combat_cache_whole_round == update_round_counter() &&
      (c.action_assets.directionalHitAssetsReady != 0 || c.combat_preload.directional_walk_ended) &&
      combat_stages_attempted(c)) [[likely]] {
    // These must stay the same four flags as in the early return of
    // check_remote_combat_asset_cache, which this path replaces.
    c.combat_preload.sword_attack_asset_preloaded = true;
    c.knockdown.twoHandAttackPreloaded = 1;
    c.action_assets.dodgeAssetsPreloaded = 1;
    c.life.lifeAssetsReady = 1;
    return;
  }
  advance_remote_combat_preload_walks();
}

// The check comes first because the steps rely on its fresh flags and emptied slots. all_attempted
// is taken before the stage step, so a combat stage and a directional load never share a pass: the
// one needs it false, the other true.
void KvoNativeMod::advance_remote_combat_preload_walks() {
  check_remote_combat_asset_cache();
  const bool all_attempted = remote_combat_stages_attempted();
  const bool defeated_progress = step_remote_defeated_preload();
  step_remote_combat_preload(defeated_progress, all_attempted);
  step_remote_directional_preload(all_attempted);
}

}  // namespace Brask
