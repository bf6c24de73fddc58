// The host-game assets remote magic is shown with, loaded a little per call
// (at most one pass per 35 ms, one table asset and one rune-scroll clip per
// pass) so that the first remote cast does not stall a frame.
#include <array>
#include <string>
#include <vector>

#include "native/avatars/animation_records.h"
#include "native/combat/spell_actor_records.h"
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_guard.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

constexpr const char16_t* kBurnParticle = u"/Game/Assets/VFX/Particles/Creatures_States/P_FireState.P_FireState";
constexpr const char16_t* kIceBlockPiece = u"/Game/Items/Magic/IceBlock/BP_IceBlockPiece.BP_IceBlockPiece_C";
constexpr const char16_t* kRuneAura = u"/Game/Assets/VFX/Particles/Magic/P_MagicRune_01.P_MagicRune_01";
constexpr const char16_t* kRuneTrail = u"/Game/Assets/VFX/Particles/Magic/P_MagicRune_Trail.P_MagicRune_Trail";
// The rune-scroll pass and the main pass each keep their own due time with this interval, so both
// can run in one call.
constexpr double kPassIntervalMs = 35;

// The name appears twice because a soft path is package, dot, object. The slot is not
// range-checked and must be a valid row of the table.
RC::StringType rune_scroll_path(std::size_t slot) {
  const auto& row = kRuneScrollAnimationTable[slot];
  RC::StringType path = u"/Game/AnimLibrary/Humanoid/Man/Items/RuneScrolls/Cast/Anims/";
  path += row.folder;
  path += u"/";
  path += row.name;
  path += u".";
  path += row.name;
  return path;
}

bool live(UObject* o) { return is_live_object(o); }

// Montages and animation clips are loaded through here and pinned against garbage collection;
// effects, sounds and the piece class are loaded without a pin. Null covers both a failed load and
// an object that is not live.
UObject* load_pinned(const char16_t* path) {
  UObject* o = load_object_by_soft_path(path);
  if (live(o)) pin_object_to_root(o);
  return live(o) ? o : nullptr;
}

// The row's path of one walk column, and the per-spell slot it fills.
const char16_t* column_path(const SpellPresentationRow& row, std::uint8_t column) {
  // The numbers are the walk order and must match kColumnSlots entry for entry, or an asset lands
  // in another column's slot. Anything above 10 means the launch montage.
  switch (column) {
    case 0: return row.cast_montage;
    case 1: return row.hand_effect;
    case 2: return row.projectile_effect;
    case 3: return row.impact_effect;
    case 4: return row.persistent_effect;
    case 5: return row.cast_in_sound;
    case 6: return row.hold_sound;
    case 7: return row.launch_sound;
    case 8: return row.projectile_sound;
    case 9: return row.impact_sound;
    case 10: return row.end_sound;
    default: return row.launch_montage;
  }
}

// The per-spell slot array each walk column fills.
constexpr std::array<MagicAssetSlots::PerSpell MagicAssetSlots::*, 12> kColumnSlots{
    &MagicAssetSlots::cast_montages,    &MagicAssetSlots::hand_effects,      &MagicAssetSlots::projectile_effects,
    &MagicAssetSlots::impact_effects,   &MagicAssetSlots::persistent_effects, &MagicAssetSlots::cast_in_sounds,
    &MagicAssetSlots::hold_sounds,      &MagicAssetSlots::launch_sounds,     &MagicAssetSlots::projectile_sounds,
    &MagicAssetSlots::impact_sounds,    &MagicAssetSlots::end_sounds,        &MagicAssetSlots::launch_montages};

// An out-of-range column falls to the last entry, the same one column_path's default picks.
MagicAssetSlots::PerSpell& column_slots(MagicAssetSlots& m, std::uint8_t column) {
  return m.*kColumnSlots[column < kColumnSlots.size() ? column : kColumnSlots.size() - 1];
}

// A table slot that has a path to load.
struct NamedSlot {
  std::uint8_t column = 0;
  std::uint16_t spell = 0;
};

// Every slot with a path, in the table walk's order; the table is constant, so
// the readiness walk skips the columns without a path instead of testing them.
const std::vector<NamedSlot>& named_slots() {
  // Built once on first use and kept for the life of the process, which is correct only while the
  // table stays constant.
  static const std::vector<NamedSlot> slots = [] {
    std::vector<NamedSlot> out;
    for (std::size_t i = 0; i < kSpellPresentationRows; ++i) {
      const SpellPresentationRow* row = spell_presentation_row_at(i);
      for (std::uint8_t col = 0; col < kColumnSlots.size(); ++col)
        if (column_path(*row, col) != nullptr) out.push_back({col, row->spell_id});
    }
    return out;
  }();
  return slots;
}

// Fire Bolt can be shown in two ways: the cast montage alone is enough, otherwise all three phase
// clips are needed.
template <typename Alive>
bool firebolt_phases_with(const MagicAssetSlots& m, Alive alive) {
  return alive(m.firebolt_cast_montage) ||
         (alive(m.firebolt_in) && alive(m.firebolt_charge) && alive(m.firebolt_launch_in));
}

bool firebolt_phases(const MagicAssetSlots& m) { return firebolt_phases_with(m, live); }

// The liveness test is a parameter so that one list of assets serves both the unguarded walk and
// the guarded one. The fixed assets come first, so a missing one ends the walk before the table is
// read.
template <typename Alive>
bool everything_ready_with(const MagicAssetSlots& m, Alive alive) {
  if (!alive(m.firebolt_projectile_effect) || !alive(m.firebolt_impact_effect) || !alive(m.burn_particle) ||
      !alive(m.ice_block_piece_class) || !alive(m.firebolt_hand_effect) || !alive(m.rune_aura) ||
      !alive(m.rune_trail) || !alive(m.idle_rune_animation) || !firebolt_phases_with(m, alive))
    return false;
  for (const NamedSlot& s : named_slots())
    if (!alive((m.*kColumnSlots[s.column])[s.spell])) return false;
  return true;
}

// A run of liveness checks that calls nothing into the engine, under one fault
// guard instead of one per object; after a fault each check takes its own.
template <typename Checks>
bool checked_together(Checks checks) {
  // -1 stands for a fault, apart from the answers 0 and 1, so a fault is not mistaken for a
  // missing asset. The checks may then run a second time and must have no side effects.
  const int together = EngineGuard::or_else(-1, [&] {
    return checks([](const UObject* o) { return Detail::live_unguarded(o); }) ? 1 : 0;
  });
  if (together >= 0) return together == 1;
  return checks([](const UObject* o) { return is_live_object(o); });
}

bool everything_ready(const MagicAssetSlots& m) {
  return checked_together([&](auto alive) { return everything_ready_with(m, alive); });
}

// Within the game-thread tick nothing is collected and only a loading pass
// stores a slot: a walk of this tick that found something missing, with no
// pass since, would find the same again. Outside a tick every call walks.
bool known_missing(const TickDriverState& t, const MagicAssetSlots& m, std::uint64_t missing_tick,
                   std::uint64_t missing_passes) {
  // Tick 0 is excluded so that a zero in the stored tick cannot pass as a match. load_passes is
  // shared by both loaders, so a pass of either makes the other's finding stale too.
  return t.in_tick && t.tick_count != 0 && missing_tick == t.tick_count && missing_passes == m.load_passes;
}

// The rune-scroll walk of this tick found every slot live, with the fixed
// clips the slots hold now.
bool rune_scroll_stands(const MagicAssetSlots& m, std::uint64_t tick) {
  // The clips are compared by pointer because the main pass can load a fixed clip on its own; the
  // rune-scroll slots must then take it over before they count as complete.
  const std::array<UObject*, 4> clips{m.idle_rune_animation, m.firebolt_in, m.firebolt_charge, m.firebolt_launch_in};
  return tick != 0 && m.rune_scroll_all_live_tick == tick && m.rune_scroll_all_live_clips == clips;
}

}  // namespace

bool KvoNativeMod::preload_rune_scroll_animations() {
  auto& m = combat.magic_assets;
  auto& slots = m.rune_scroll_animations;
  const std::uint64_t tick = core.tick.tick_count;
  if (rune_scroll_stands(m, tick)) return true;
  // Taken before the copy below, which writes only the slots, so the stored clips are the ones the
  // slots were checked with.
  const std::array<UObject*, 4> clips{m.idle_rune_animation, m.firebolt_in, m.firebolt_charge, m.firebolt_launch_in};
  auto all_live = [&] {
    return checked_together([&](auto alive) {
      for (UObject* o : slots)
        if (!alive(o)) return false;
      return true;
    });
  };
  if (!known_missing(core.tick, m, m.rune_scroll_missing_tick, m.rune_scroll_missing_passes)) {
    // Slots 2 to 5 are the same clips as the four fixed fields. Copying the live ones over saves
    // loading them a second time.
    if (live(m.idle_rune_animation)) slots[2] = m.idle_rune_animation;
    if (live(m.firebolt_in)) slots[3] = m.firebolt_in;
    if (live(m.firebolt_charge)) slots[4] = m.firebolt_charge;
    if (live(m.firebolt_launch_in)) slots[5] = m.firebolt_launch_in;
    if (all_live()) {
      m.rune_scroll_all_live_tick = tick;
      m.rune_scroll_all_live_clips = clips;
      return true;
    }
    // Remembered with the pass count, so further calls in this tick skip the walk until some pass
    // has loaded something.
    m.rune_scroll_missing_tick = tick;
    m.rune_scroll_missing_passes = m.load_passes;
  }
  // Nothing is loaded without a live local pawn; the walk above still runs, so assets already
  // present can be reported.
  if (!live(core.local_pawn)) return false;
  const double now = monotonic_now_ms();
  // The due time is moved on before the load is tried, so a failing asset is retried no faster
  // than a working one.
  if (m.rune_scroll_next_load_ms > now) return false;
  m.rune_scroll_next_load_ms = now + kPassIntervalMs;
  ++m.load_passes;
  if (m.rune_scroll_cursor >= slots.size()) m.rune_scroll_cursor = 0;
  // One turn around the slots from the saved cursor, with at most one load. With the cursor at 4,
  // slot 4 live and slot 5 dead, slot 5 is loaded and the cursor has already moved past it, so an
  // asset that fails cannot hold up the rest.
  for (std::size_t n = 0; n < slots.size(); ++n) {
    const std::size_t slot = m.rune_scroll_cursor;
    m.rune_scroll_cursor = (m.rune_scroll_cursor + 1) % slots.size();
    if (live(slots[slot])) continue;
    UObject* o = load_pinned(rune_scroll_path(slot).c_str());
    // Stored even when null, which clears a pointer to an object that is no longer live.
    slots[slot] = o;
    if (o != nullptr) {
      // The reverse of the copy above: a clip loaded through the table also fills its fixed field,
      // where the main walk looks for it.
      if (slot == 2) m.idle_rune_animation = o;
      if (slot == 3) m.firebolt_in = o;
      if (slot == 4) m.firebolt_charge = o;
      if (slot == 5) m.firebolt_launch_in = o;
    }
    break;
  }
  return all_live();
}

namespace {

// A walk of the slots and, when one is due, a loading pass.
[[gnu::noinline]] bool walk_and_load(KvoNativeMod& mod) {
  auto& m = mod.combat.magic_assets;
  const std::uint64_t tick = mod.core.tick.tick_count;
  // Cleared first, so it is true only after a walk of this call found everything; each early
  // return below leaves it false.
  m.all_ready = false;
  // The result is not needed, only the effect: it can fill the idle and Fire Bolt clips that the
  // readiness check asks for.
  mod.preload_rune_scroll_animations();
  // Spell 2 is Fire Bolt. The row may be null, so each use below tests it.
  const SpellPresentationRow* fire = spell_presentation_row(2);
  // Fire Bolt's assets live both in fixed fields and in the table slots of spell 2. Copying the
  // live ones lets the readiness check see them and keeps the table walk from loading them again.
  auto fixed_to_table = [&] {
    if (live(m.firebolt_cast_montage)) m.cast_montages[2] = m.firebolt_cast_montage;
    if (live(m.firebolt_hand_effect)) m.hand_effects[2] = m.firebolt_hand_effect;
    if (live(m.firebolt_projectile_effect)) m.projectile_effects[2] = m.firebolt_projectile_effect;
    if (live(m.firebolt_impact_effect)) m.impact_effects[2] = m.firebolt_impact_effect;
  };
  // The path ids and the copy into the table would repeat what that walk's call did.
  if (!known_missing(mod.core.tick, m, m.missing_tick, m.missing_passes)) {
    // Ids are computed from the paths, not from loaded objects, so they are known before any asset
    // is. Zero means not yet computed, so each is worked out once.
    if (m.idle_rune_animation_id == 0) m.idle_rune_animation_id = asset_path_id(rune_scroll_path(2));
    if (m.firebolt_in_id == 0) m.firebolt_in_id = asset_path_id(rune_scroll_path(3));
    if (m.firebolt_charge_id == 0) m.firebolt_charge_id = asset_path_id(rune_scroll_path(4));
    if (m.firebolt_launch_in_id == 0) m.firebolt_launch_in_id = asset_path_id(rune_scroll_path(5));
    if (m.firebolt_cast_montage_id == 0 && fire != nullptr && fire->cast_montage != nullptr)
      m.firebolt_cast_montage_id = asset_path_id(fire->cast_montage);
    for (std::size_t i = 0; i < kSpellPresentationRows; ++i) {
      const SpellPresentationRow* row = spell_presentation_row_at(i);
      if (m.cast_montage_ids[row->spell_id] == 0 && row->cast_montage != nullptr)
        m.cast_montage_ids[row->spell_id] = asset_path_id(row->cast_montage);
      if (m.launch_montage_ids[row->spell_id] == 0 && row->launch_montage != nullptr)
        m.launch_montage_ids[row->spell_id] = asset_path_id(row->launch_montage);
    }
    fixed_to_table();
    if (everything_ready(m)) {
      m.all_ready = true;
      m.all_ready_tick = tick;
      // Set here or after a loading pass and not cleared in either place, so the log line is
      // written once and later calls keep returning true.
      if (!m.firebolt_ready) {
        m.firebolt_ready = true;
        write_native_debug_log(u"magic: Fire Bolt projectile and impact Niagara assets ready");
      }
      return true;
    }
    // Stored with the count as it stands before the pass below. If that pass runs, the count moves
    // on and the next call walks again to see what was loaded.
    m.missing_tick = tick;
    m.missing_passes = m.load_passes;
  }
  if (!live(mod.core.local_pawn)) return m.firebolt_ready;
  const double now = monotonic_now_ms();
  if (m.next_load_ms > now) return m.firebolt_ready;
  m.next_load_ms = now + kPassIntervalMs;
  ++m.load_passes;

  // The state before loading is noted so that the log lines at the end report only assets that
  // became live in this pass.
  const bool had_burn = live(m.burn_particle), had_piece = live(m.ice_block_piece_class),
             had_hand = live(m.firebolt_hand_effect), had_aura = live(m.rune_aura), had_trail = live(m.rune_trail),
             had_idle = live(m.idle_rune_animation), had_phases = firebolt_phases(m);
  if (fire != nullptr) {
    if (!live(m.firebolt_projectile_effect)) m.firebolt_projectile_effect = load_object_by_soft_path(fire->projectile_effect);
    if (!live(m.firebolt_impact_effect)) m.firebolt_impact_effect = load_object_by_soft_path(fire->impact_effect);
  }
  if (!had_burn) m.burn_particle = load_object_by_soft_path(kBurnParticle);
  if (!had_piece) {
    UObject* o = load_object_by_soft_path(kIceBlockPiece);
    // The path must lead to a class, not an instance; an object of another type is dropped and
    // looked for again in a later pass.
    m.ice_block_piece_class = live(o) && o->IsA(RC::Unreal::UClass::StaticClass()) ? o : nullptr;
  }
  if (!had_hand && fire != nullptr) m.firebolt_hand_effect = load_object_by_soft_path(fire->hand_effect);
  if (!had_aura) m.rune_aura = load_object_by_soft_path(kRuneAura);
  if (!had_trail) m.rune_trail = load_object_by_soft_path(kRuneTrail);
  if (!had_idle) m.idle_rune_animation = load_pinned(rune_scroll_path(2).c_str());
  if (!live(m.firebolt_cast_montage) && fire != nullptr) m.firebolt_cast_montage = load_pinned(fire->cast_montage);
  // The three phase clips are a fallback and are loaded only when the cast montage is still
  // missing after its own attempt.
  if (!live(m.firebolt_cast_montage)) {
    if (!live(m.firebolt_in)) m.firebolt_in = load_pinned(rune_scroll_path(3).c_str());
    if (!live(m.firebolt_charge)) m.firebolt_charge = load_pinned(rune_scroll_path(4).c_str());
    if (!live(m.firebolt_launch_in)) m.firebolt_launch_in = load_pinned(rune_scroll_path(5).c_str());
  }
  // Repeated after the fixed loads, so the table walk below finds spell 2's new assets live and
  // spends its one load on something else.
  fixed_to_table();

  // Walks on from the saved row and column to the first slot with a path and no live object, tries
  // that one and stops. The bound of 96 steps, 8 rows of 12 columns, limits a pass that finds
  // nothing to load.
  for (int step = 0; step < 96; ++step) {
    if (m.table_row >= kSpellPresentationRows) {
      m.table_row = 0;
      m.table_column = 0;
    }
    const SpellPresentationRow* row = spell_presentation_row_at(m.table_row);
    const std::uint8_t col = m.table_column;
    // The cursor moves on before the load is tried, so a path that fails waits until the walk
    // comes around again. After column 11 the next row starts at 0.
    if (++m.table_column > 11) {
      m.table_column = 0;
      ++m.table_row;
    }
    const char16_t* path = column_path(*row, col);
    auto& slot = column_slots(m, col)[row->spell_id];
    if (path == nullptr || live(slot)) continue;
    // Columns 0 and 11 are the montages, which get pinned; the others are effects and sounds. The
    // result replaces a dead pointer even when it is null.
    slot = col == 0 || col == 11 ? load_pinned(path) : load_object_by_soft_path(path);
    break;
  }
  // Copies back the other way, since the table walk may just have loaded one of spell 2's assets
  // that the fixed load had failed to get.
  if (live(m.cast_montages[2])) m.firebolt_cast_montage = m.cast_montages[2];
  if (live(m.hand_effects[2])) m.firebolt_hand_effect = m.hand_effects[2];
  if (live(m.projectile_effects[2])) m.firebolt_projectile_effect = m.projectile_effects[2];
  if (live(m.impact_effects[2])) m.firebolt_impact_effect = m.impact_effects[2];

  // The projectile and impact effects are enough for this flag; the rest of the assets count only
  // towards all_ready.
  if (!m.firebolt_ready && live(m.firebolt_projectile_effect) && live(m.firebolt_impact_effect)) {
    m.firebolt_ready = true;
    write_native_debug_log(u"magic: Fire Bolt projectile and impact Niagara assets preloaded");
  }
  if (!had_burn && live(m.burn_particle)) write_native_debug_log(u"magic: P_FireState burn particle asset preloaded");
  if (!had_piece && live(m.ice_block_piece_class))
    write_native_debug_log(u"magic: visual-only BP_IceBlockPiece class preloaded");
  if (!had_hand && live(m.firebolt_hand_effect))
    write_native_debug_log(u"magic: original Fire Bolt hand charge VFX preloaded");
  if (!had_aura && live(m.rune_aura)) write_native_debug_log(u"magic: native floating-rune aura preloaded");
  if (!had_trail && live(m.rune_trail)) write_native_debug_log(u"magic: native floating-rune trail preloaded");
  if (!had_idle && live(m.idle_rune_animation))
    write_native_debug_log(u"magic: native rune ready idle animation preloaded");
  if (!had_phases && firebolt_phases(m))
    write_native_debug_log(live(m.firebolt_cast_montage) ? u"magic: native Fire Bolt cast montage preloaded"
                                                         : u"magic: fallback Fire Bolt cast phases preloaded");
  return m.firebolt_ready;
}

}  // namespace

// True can come well before everything is loaded, because the result is then the Fire Bolt flag.
// Meant to be called repeatedly: each call advances loading by at most one pass of each loader.
bool KvoNativeMod::ensure_magic_assets_loaded() {
  auto& m = combat.magic_assets;
  const std::uint64_t tick = core.tick.tick_count;
  // Holds for one tick only, so the assets are checked again in the next. Tick 0 does not count,
  // and such a call takes the full walk.
  if (m.all_ready && m.all_ready_tick == tick && tick != 0) return true;
  // Later calls of a tick whose walk found something missing, while the
  // rune-scroll clips stand and no pass is due, would change nothing.
  if (!m.all_ready && rune_scroll_stands(m, tick) && known_missing(core.tick, m, m.missing_tick, m.missing_passes) &&
      (!live(core.local_pawn) || m.next_load_ms > monotonic_now_ms()))
    return m.firebolt_ready;
  return walk_and_load(*this);
}

}  // namespace Brask
