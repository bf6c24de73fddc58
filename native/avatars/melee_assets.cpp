/*
 * Finds the montages, sequences, sounds, meshes and overlay class for remote players' melee
 * visuals and keeps them in slots that all players share. Each player has its own progress through
 * a pass of 44 small stages, and a call runs at most one of them, so the loading is spread over
 * time. The loaders turn a weapon kind, stance or direction into an object path and return a
 * reference with a duration, which is a built-in default when the asset gives none. The stages put
 * only working results into the slots, and the end of a pass checks them together. Once a player's
 * pass is complete, a check in later rounds looks for slots that died and restarts the pass at the
 * first broken one.
 */
#include "native/avatars/melee_assets.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "native/core/kvo_native_mod.h"
#include "native/core/overlay_class.h"
#include "native/engine/debug_log.h"
#include "native/engine/feature_log.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

using RC::Unreal::UObject;

constexpr std::u16string_view kItems = u"/Game/AnimLibrary/Humanoid/Man/Items/";

RC::StringType item_path(std::u16string_view relative) { return RC::StringType(kItems) + RC::StringType(relative); }
// A package path under the items folder as an object path: "<pkg>.<last segment>".
RC::StringType package_object(std::u16string_view package) {
  // For example "Sword1H/Draw/Untrained/A_Man_S1H_Un_Draw" ends in
  // ".../A_Man_S1H_Un_Draw.A_Man_S1H_Un_Draw". Text without a slash is taken whole as the last
  // segment.
  const std::size_t slash = package.rfind(u'/');
  const std::u16string_view last = slash == std::u16string_view::npos ? package : package.substr(slash + 1);
  return item_path(package) + u"." + RC::StringType(last);
}

// The result of a failed load: it carries a duration but no object, so it fails the test in
// usable() and cannot enter a slot.
AnimationAssetRef empty_ref(std::uint32_t ms) {
  AnimationAssetRef r;
  r.duration_ms = ms;
  return r;
}

bool starts_with(const RC::StringType& text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

RC::StringType to_wide_decimal(std::uint64_t v) {
  const std::string s = std::to_string(v);
  // Widens character by character, which is correct here because the text holds nothing but ASCII
  // digits.
  return RC::StringType(s.begin(), s.end());
}

// A reference needs both a live object and a nonzero path id; the slots that hold bare objects are
// judged by live() instead.
bool usable(const AnimationAssetRef& r) { return is_live_object(r.object) && r.path_id != 0; }
bool live(UObject* o) { return o != nullptr && is_live_object(o); }

// The position in these arrays is the attack direction, 0 to 3, and the duration arrays below use
// the same order. An entry moved in one array must move in its partner, or a direction gets
// another attack's length.
constexpr std::array<std::u16string_view, 4> kOneHandAttacks{u"A_Man_S1H_Un_A_R01_Montage", u"A_Man_S1H_Un_A_L01_Montage",
                                                             u"A_Man_S1H_Un_A_B01_Montage", u"A_Man_S1H_Un_A_T01_Montage"};
constexpr std::array<std::u16string_view, 4> kTwoHandAttacks{u"A_Man_S2H_Un_A_R01_Montage", u"A_Man_S2H_Un_A_L01_Montage",
                                                             u"A_Man_S2H_Un_A_B01_Montage", u"A_Man_S2H_Un_A_T01_Montage"};
constexpr std::array<std::uint32_t, 4> kOneHandAttackMs{2456, 2539, 2594, 2573};
constexpr std::array<std::uint32_t, 4> kTwoHandAttackMs{2867, 2967, 2967, 2967};

AnimationAssetRef attack_montage(std::u16string_view folder, const std::array<std::u16string_view, 4>& names,
                                 const std::array<std::uint32_t, 4>& defaults, std::uint8_t direction) {
  // A direction outside 0 to 3 plays as 0 instead of reading past the arrays.
  const std::size_t d = direction < 4 ? direction : 0;
  const RC::StringType path = RC::StringType(folder) + RC::StringType(names[d]) + u"." + RC::StringType(names[d]);
  return load_animation_asset(path.c_str(), defaults[d]);
}

// The reverse of the lookup above: it searches for the asset name anywhere in the text, so a full
// object name or a path works as well as the bare name. Text containing
// "A_Man_S1H_Un_A_B01_Montage" gives 2, and text with none of the four gives no value.
std::optional<std::uint8_t> direction_in(RC::StringViewType text, const std::array<std::u16string_view, 4>& names) {
  for (std::uint8_t d = 0; d < 4; ++d) {
    if (text.find(names[d]) != RC::StringViewType::npos) return d;
  }
  return std::nullopt;
}

// The strings are static so that the returned pointer stays valid after the call. The second index
// is not checked and must be 0 to 3, for draw, undraw, swing and impact in that order; the preload
// stages subtract their first stage number to get it.
const char16_t* sound_path(bool two_hand, int which) {
  static const RC::StringType paths[2][4] = {
      {u"/Game/FMOD/Events/SFX/Combat/DrawWeapon/SFX_COMBAT_Melee_Draw_1HBlade.SFX_COMBAT_Melee_Draw_1HBlade",
       u"/Game/FMOD/Events/SFX/Combat/DrawWeapon/SFX_COMBAT_Melee_Undraw_1HBlade.SFX_COMBAT_Melee_Undraw_1HBlade",
       u"/Game/FMOD/Events/SFX/Combat/Swing/Constructed/SFX_COMBAT_Melee_Swing_1HBlade.SFX_COMBAT_Melee_Swing_1HBlade",
       u"/Game/FMOD/Events/SFX/Physics/Impacts/Melee/SFX_PHYSICS_Impacts_Melee_1HBlade.SFX_PHYSICS_Impacts_Melee_1HBlade"},
      {u"/Game/FMOD/Events/SFX/Combat/DrawWeapon/SFX_COMBAT_Melee_Draw_2HBlade.SFX_COMBAT_Melee_Draw_2HBlade",
       u"/Game/FMOD/Events/SFX/Combat/DrawWeapon/SFX_COMBAT_Melee_Undraw_2HBlade.SFX_COMBAT_Melee_Undraw_2HBlade",
       u"/Game/FMOD/Events/SFX/Combat/Swing/Constructed/SFX_COMBAT_Melee_Swing_2HBlade.SFX_COMBAT_Melee_Swing_2HBlade",
       u"/Game/FMOD/Events/SFX/Physics/Impacts/Melee/SFX_PHYSICS_Impacts_Melee_2HBlade.SFX_PHYSICS_Impacts_Melee_2HBlade"}};
  return paths[two_hand ? 1 : 0][which].c_str();
}

constexpr const char16_t* kOneHandSword = kOneHandSwordMeshPath;
constexpr const char16_t* kTwoHandSword = kTwoHandSwordMeshPath;
constexpr const char16_t* kBloodSplash =
    u"/Game/Assets/VFX/Particles/Blood_3/RealisticBlood/Splash/Niagara/NS_BloodSplash_Low.NS_BloodSplash_Low";

// A failed load leaves the slot as it was, so a bad attempt never replaces what is already stored
// there.
void keep_if_usable(AnimationAssetRef& slot, AnimationAssetRef loaded) {
  if (usable(loaded)) slot = std::move(loaded);
}

// The slots are shared: an earlier player's pass may have filled this one, and
// while its asset stays usable a load would only find that same asset again.
template <class Load>
void fill_if_unusable(AnimationAssetRef& slot, Load load) {
  // The loader comes in as a callable, so neither the path is built nor the load made while the
  // slot is still good.
  if (!usable(slot)) keep_if_usable(slot, load());
}
template <class Load>
void fill_if_dead(UObject*& slot, Load load) {
  if (live(slot)) return;
  if (UObject* o = load(); live(o)) slot = o;
}

// True when the stored class is live, is the very object the pin names, and is still what the
// pin's weak handle resolves to. The pointer comparison alone would not show that the handle still
// stands for this class.
bool overlay_pinned(const MeleeAnimationAssets& a) {
  UObject* cls = a.melee_overlay_anim_class;
  if (!live(cls)) return false;
  PinnedClassHandle& pinned = melee_overlay_class_cache().pinned;
  return pinned.object == cls && resolve_weak_object_of_class(pinned, kMeleeOverlayClassPath) == cls;
}

}  // namespace

// Accepts montages and sequences alike; the passed duration stands in when the asset's own length
// cannot be used. A missing object still returns that duration, while an object of another class
// returns a flat 900 ms.
AnimationAssetRef load_animation_asset(const RC::CharType* path, std::uint32_t default_ms) {
  UObject* object = load_soft_object(path);
  if (!live(object)) return empty_ref(default_ms);
  AnimationAssetRef r;
  r.full_name = object->GetFullName();
  // An Unreal full name begins with the class name and a space. The space in the prefix keeps out
  // classes whose names merely start the same way.
  if (!starts_with(r.full_name, u"AnimMontage ") && !starts_with(r.full_name, u"AnimSequence ")) return empty_ref(900);
  r.object = object;
  r.path_id = asset_path_id(r.full_name);
  r.duration_ms = default_ms;
  if (const auto seconds = read_real_property(object, u"SequenceLength")) {
    // The finite check has to come before the cast, since converting a value that is not a number
    // to an integer is undefined. A length of 0.05 s or less counts as unset and keeps the
    // default; 0.06 s is raised to 100 ms, and 12 s is cut to 10000 ms.
    if (std::isfinite(*seconds) && *seconds > 0.05) {
      r.duration_ms = static_cast<std::uint32_t>(std::clamp(*seconds * 1000.0, 100.0, 10000.0));
    }
  }
  return r;
}

// Kind 0 uses the fist idles, odd kinds the one-handed sword's and even kinds the two-handed
// sword's, so axes and maces (3 to 6) borrow the sword poses. Stances 1 and 3 select the blocking
// pose. Kinds from 7 up return no object.
AnimationAssetRef melee_idle_sequence(std::uint8_t kind, std::uint8_t stance) {
  if (kind >= 7) return empty_ref(900);
  const bool blocking = stance == 1 || stance == 3;
  RC::StringType path;
  if (kind == 0) {
    path = item_path(blocking ? u"Fist/Movement/Idles/A_Man_Fists_IdleBlocking.A_Man_Fists_IdleBlocking"
                              : u"Fist/Movement/Idles/A_Man_Fists_Un_Idle.A_Man_Fists_Un_Idle");
  } else if (kind % 2 == 1) {
    path = item_path(blocking ? u"Sword1H/Movement/Idles/A_Man_S1H_IdleBlocking.A_Man_S1H_IdleBlocking"
                              : u"Sword1H/Movement/Idles/A_Man_S1H_Un_Idle.A_Man_S1H_Un_Idle");
  } else {
    path = item_path(blocking ? u"Sword2H/Movement/Idles/A_Man_S2H_IdleBlocking.A_Man_S2H_IdleBlocking"
                              : u"Sword2H/Movement/Idles/A_Man_S2H_Un_Idle.A_Man_S2H_Un_Idle");
  }
  UObject* object = load_soft_object(path.c_str());
  if (!live(object)) return empty_ref(900);
  AnimationAssetRef r;
  r.full_name = object->GetFullName();
  // Stricter than the general loader: a montage is refused here, only a plain sequence will do.
  if (!starts_with(r.full_name, u"AnimSequence ")) return empty_ref(900);
  r.object = object;
  r.path_id = asset_path_id(r.full_name);
  // A fixed length; the sequence's own is not read for idles.
  r.duration_ms = 1000;
  return r;
}

AnimationAssetRef draw_sheath_sequence(std::uint8_t kind, bool draw) {
  static constexpr std::array<std::array<std::u16string_view, 2>, 6> kTable{{
      {u"Sword1H/Draw/Untrained/A_Man_S1H_Un_Draw", u"Sword1H/Draw/Untrained/A_Man_S1H_Un_Shelve"},
      {u"Sword2H/Draw/Untrained/A_Man_S2H_Un_DrawBack", u"Sword2H/Draw/Untrained/A_Man_S2H_Un_ShelveBack"},
      {u"Axe1H/Draw/Untrained/A_Man_A1H_Un_Draw", u"Axe1H/Draw/Untrained/A_Man_A1H_Un_Shelve"},
      {u"Axe2H/Draw/Untrained/A_Man_A2H_Un_DrawBack", u"Axe2H/Draw/Untrained/A_Man_A2H_Un_ShelveBack"},
      {u"Mace1H/Draw/Trained/A_Man_M1H_Tr_Draw", u"Mace1H/Draw/Trained/A_Man_M1H_Tr_Shelve"},
      {u"Mace2H/Draw/Untrained/A_Man_M2H_Un_DrawBack", u"Mace2H/Draw/Untrained/A_Man_M2H_Un_ShelveBack"},
  }};
  // Must come before the table lookup, which uses kind - 1: kind 0 would turn into a huge index.
  // Fists are not in this table and have their own stages in the preload.
  if (kind < 1 || kind > 6) return empty_ref(900);
  const bool odd = kind % 2 == 1;
  // The defaults go by handedness, not by weapon: kind 3 sheathing gives 2000, kind 4 sheathing
  // gives 2367. They match the figures in melee_action_duration_ms, so the two should change
  // together.
  const std::uint32_t default_ms = draw ? (odd ? 1233 : 1800) : (odd ? 2000 : 2367);
  const RC::StringType path = package_object(kTable[kind - 1][draw ? 0 : 1]);
  return load_animation_asset(path.c_str(), default_ms);
}

// Loads and returns the montage itself, not a path. The folder here ends in "Attacks" while the
// two-handed one ends in "Attack", so one cannot be derived from the other by swapping the weapon
// name.
AnimationAssetRef sword_1h_attack_montage_path(std::uint8_t direction) {
  return attack_montage(u"/Game/AnimLibrary/Humanoid/Man/Items/Sword1H/Attacks/Untrained/", kOneHandAttacks,
                        kOneHandAttackMs, direction);
}
AnimationAssetRef sword_2h_attack_montage_path(std::uint8_t direction) {
  return attack_montage(u"/Game/AnimLibrary/Humanoid/Man/Items/Sword2H/Attack/Untrained/", kTwoHandAttacks,
                        kTwoHandAttackMs, direction);
}
std::optional<std::uint8_t> one_hand_attack_direction_of(RC::StringViewType text) {
  return direction_in(text, kOneHandAttacks);
}
std::optional<std::uint8_t> two_hand_attack_direction_of(RC::StringViewType text) {
  return direction_in(text, kTwoHandAttacks);
}

// Needs no loaded asset, so it answers even before the preload has run. Kind 0 has its own draw
// time of 1300, and kinds above 6 give 0. For example, kind 4 drawing gives 1800.
std::uint32_t melee_action_duration_ms(std::uint8_t kind, bool drawing) {
  if (kind == 0) return drawing ? 1300 : 2000;
  if (kind > 6) return 0;
  return kind % 2 == 1 ? (drawing ? 1233 : 2000) : (drawing ? 1800 : 2367);
}

// The round mark belongs to the shared slots, not to the player, so the first complete player
// whose check succeeds in a round spares the others that check.
void KvoNativeMod::preload_remote_melee_assets() {
  // The player's pass complete in a round the shared slots were found whole:
  // nothing to do (the common case, every tick).
  if (current_player_context().weapon_visuals.weaponPreloadComplete != 0 &&
      avatars.melee_assets.whole_in_round == update_round_counter()) [[likely]] {
    return;
  }
  preload_remote_melee_pass();
}

// Goes through four steps in order: recheck a completed pass, honour the pass limit and the due
// time, run one stage, and after the last stage judge the whole pass. Progress is kept per player,
// the slots are shared, so a later player walks the same stages but mostly finds them filled.
void KvoNativeMod::preload_remote_melee_pass() {
  PlayerContext& c = current_player_context();
  MeleePreloadState& st = c.melee_preload;
  // The pass's completion, stage, pass count and stage time are the weapon
  // visuals' fields the combat dump prints.
  WeaponVisualsGroup& wv = c.weapon_visuals;
  MeleeAnimationAssets& a = avatars.melee_assets;
  auto sequences_live = [&] {
    return std::all_of(a.draw_sheath_sequences.begin(), a.draw_sheath_sequences.end(), live);
  };
  if (wv.weaponPreloadComplete) {
    const std::uint64_t round = update_round_counter();
    if (a.whole_in_round == round) return;
    // This recheck covers the draws, the sheaths, the draw and sheath sequence table and the
    // overlay class. Idles, attacks, sounds and meshes are judged only at the end of a pass.
    if (sequences_live() && usable(a.one_hand_draw) && usable(a.one_hand_sheath) && usable(a.two_hand_draw) &&
        usable(a.two_hand_sheath) && overlay_pinned(a)) {
      a.whole_in_round = round;
      return;
    }
    // Completion is withdrawn and the pass count cleared, so a repair gets the full four passes
    // again.
    wv.weaponPreloadComplete = 0;
    wv.weaponPreloadPasses = 0;
    // Each number is the stage that fills the slot in question, so this chain must follow the
    // stage numbering below. The pass then runs on from there to its end, and stages whose slots
    // are still good load nothing.
    std::uint8_t stage = 0;
    if (!usable(a.one_hand_draw)) {
      stage = 1;
    } else if (!usable(a.one_hand_sheath)) {
      stage = 2;
    } else if (!usable(a.two_hand_draw)) {
      stage = 14;
    } else if (!usable(a.two_hand_sheath)) {
      stage = 15;
    } else if (!overlay_pinned(a)) {
      stage = 27;
    } else {
      // Table entry i is filled by stage 28 + i: a dead entry 5 restarts at stage 33, entry 12 at
      // stage 40.
      for (std::uint8_t i = 0; i < 16; ++i) {
        if (!live(a.draw_sheath_sequences[i])) {
          stage = static_cast<std::uint8_t>(28 + i);
          break;
        }
      }
    }
    wv.weaponPreloadStep = stage;
    // Zero means due now, so the first repair stage runs in this same call.
    st.next_due_ms = 0;
    st.equipment_presentation_status = u"preload-cache-repair";
  }
  // Four passes without completion end the attempts for this player, since this function clears
  // the count only when a completed pass needs repair. The test stands after the recheck so that a
  // player who completed on the fourth pass is still watched.
  if (wv.weaponPreloadPasses >= 4) return;
  const double now = monotonic_now_ms();
  if (st.next_due_ms > 0 && st.next_due_ms > now) return;

  const double started = monotonic_now_ms();
  // Stores the class only if it is live and really a class object; otherwise the slot keeps its
  // present value. Stage 0 calls it silently, stage 27 asks for the trace line.
  auto acquire_overlay = [&](bool trace) {
    const char* word = "cache-live";
    bool returned = false;
    UObject* cls = acquire_melee_overlay_class(word, returned);
    if (live(cls) && cls->IsA(RC::Unreal::UClass::StaticClass())) a.melee_overlay_anim_class = cls;
    if (!trace) return;
    const PinnedClassHandle& pinned = melee_overlay_class_cache().pinned;
    // The logged result tells whether the slot and the pin agree, which is a different question
    // from whether the load returned something; the line reports both.
    const bool cached = overlay_pinned(a);
    const bool object_live = live(cls);
    UObject* meta = RC::Unreal::UClass::StaticClass();
    // Building a string from a null pointer is undefined, so a missing word becomes empty text.
    const std::string w = word != nullptr ? word : "";
    RC::StringType text = u"tickMs=" + to_wide_decimal(Platform::tick_count_ms()) + u" event=overlay-anim-class stage=\"" +
                          RC::StringType(w.begin(), w.end()) + u"\" result=" + (cached ? u"cached" : u"unavailable") +
                          u" loadReturned=" + (returned ? u"1" : u"0") + u" loadLive=" + (object_live ? u"1" : u"0") +
                          u" classMetaLive=" + (live(meta) ? u"1" : u"0") + u" rooted=" +
                          (object_live && cls->GetObjectItem()->IsRootSet() ? u"1" : u"0") + u" classHandle=" +
                          to_wide_decimal(pinned.handle) + u" name=\"" +
                          (object_live ? cls->GetName() : RC::StringType(u"none")) + u"\"";
    append_feature_log_line(path_join(core.options.runtime_directory, u"remote-visual-trace.log"), text);
  };

  // A copy, because the step counter is changed below while the range test after the stages still
  // needs the number that ran.
  const std::uint8_t stage = wv.weaponPreloadStep;
  if (stage == 0) {
    if (!overlay_pinned(a)) acquire_overlay(false);
    if (!live(st.one_hand_sword_mesh)) st.one_hand_sword_mesh = load_soft_object(kOneHandSword);
    // Gives the player the one-handed sword mesh only when no live held mesh is there, and records
    // that it was seeded. A mesh already in place is left alone.
    if (!live(c.weapon_visual.held_weapon_mesh) && live(st.one_hand_sword_mesh)) {
      c.weapon_visual.held_weapon_mesh = st.one_hand_sword_mesh;
      st.held_weapon_mesh_seeded = 1;
    }
  } else if (stage == 1) {
    fill_if_unusable(a.one_hand_draw, [] {
      return load_animation_asset(
          item_path(u"Sword1H/Draw/Untrained/A_Man_S1H_Un_Draw_Montage.A_Man_S1H_Un_Draw_Montage").c_str(), 1233);
    });
  } else if (stage == 2) {
    // The draw slot takes a montage but this sheath slot takes a plain sequence; the loader
    // accepts both.
    fill_if_unusable(a.one_hand_sheath, [] {
      return load_animation_asset(item_path(u"Sword1H/Draw/Untrained/A_Man_S1H_Un_Shelve.A_Man_S1H_Un_Shelve").c_str(),
                                  2000);
    });
  } else if (stage == 3 || stage == 4) {
    // The stage offset serves as the stance: 0 loads the plain idle, 1 the blocking one. Kind 1
    // here, and kind 2 in the two-handed stages, select the sword idles.
    fill_if_unusable(a.one_hand_idles[stage - 3],
                     [&] { return melee_idle_sequence(1, static_cast<std::uint8_t>(stage - 3)); });
  } else if (stage >= 5 && stage <= 8) {
    fill_if_unusable(a.one_hand_attacks[stage - 5],
                     [&] { return sword_1h_attack_montage_path(static_cast<std::uint8_t>(stage - 5)); });
  } else if (stage >= 9 && stage <= 12) {
    fill_if_dead(a.one_hand_sounds[stage - 9], [&] { return load_object_by_soft_path(sound_path(false, stage - 9)); });
  } else if (stage == 13) {
    // Asks for the mesh on each pass, but a failed load does not displace an earlier good one.
    if (UObject* o = load_soft_object(kTwoHandSword); live(o)) st.two_hand_sword_mesh = o;
  } else if (stage == 14) {
    fill_if_unusable(a.two_hand_draw, [] {
      return load_animation_asset(
          item_path(u"Sword2H/Draw/Untrained/A_Man_S2H_Un_DrawBack_Montage.A_Man_S2H_Un_DrawBack_Montage").c_str(), 1800);
    });
  } else if (stage == 15) {
    fill_if_unusable(a.two_hand_sheath, [] {
      return load_animation_asset(
          item_path(u"Sword2H/Draw/Untrained/A_Man_S2H_Un_ShelveBack_Montage.A_Man_S2H_Un_ShelveBack_Montage").c_str(),
          2367);
    });
  } else if (stage == 16 || stage == 17) {
    fill_if_unusable(a.two_hand_idles[stage - 16],
                     [&] { return melee_idle_sequence(2, static_cast<std::uint8_t>(stage - 16)); });
  } else if (stage >= 18 && stage <= 21) {
    fill_if_unusable(a.two_hand_attacks[stage - 18],
                     [&] { return sword_2h_attack_montage_path(static_cast<std::uint8_t>(stage - 18)); });
  } else if (stage >= 22 && stage <= 25) {
    fill_if_dead(a.two_hand_sounds[stage - 22], [&] { return load_object_by_soft_path(sound_path(true, stage - 22)); });
  } else if (stage == 26) {
    fill_if_dead(a.blood_splash, [] { return load_object_by_soft_path(kBloodSplash); });
  } else if (stage == 27) {
    // Clears the slot first, so a class left over from before cannot pass for a fresh result. If
    // the class is not obtained, the slot stays null and the pass ends incomplete.
    a.melee_overlay_anim_class = nullptr;
    acquire_overlay(true);
  } else if (stage >= 28 && stage <= 39) {
    // Entries come in pairs, draw then sheath, with the one-handed kinds 1, 3, 5 before the
    // two-handed 2, 4, 6. Stage 35 is entry 7: kind 2, and odd, so a sheath. Reordering this list
    // changes what each table position means.
    static constexpr std::array<std::uint8_t, 12> kKinds{1, 1, 3, 3, 5, 5, 2, 2, 4, 4, 6, 6};
    const std::size_t slot = stage - 28;
    if (!live(a.draw_sheath_sequences[slot])) {
      AnimationAssetRef r = draw_sheath_sequence(kKinds[slot], slot % 2 == 0);
      // The loader may also return a montage, which this table of sequences must not hold.
      if (live(r.object) && starts_with(r.full_name, u"AnimSequence ")) a.draw_sheath_sequences[slot] = r.object;
    }
  } else if (stage >= 40 && stage <= 43) {
    static const std::array<std::pair<std::u16string_view, std::uint32_t>, 4> kExtra{{
        {u"Fist/Draw/Untrained/A_Man_Fists_Un_Draw.A_Man_Fists_Un_Draw", 1300},
        {u"Fist/Draw/Untrained/A_Man_Fists_Un_Shelve.A_Man_Fists_Un_Shelve", 2000},
        {u"Torch1H/Draw/A_Man_T1H_Draw.A_Man_T1H_Draw", 1233},
        {u"Torch1H/Draw/A_Man_T1H_Shelve.A_Man_T1H_Shelve", 2000},
    }};
    const auto& extra = kExtra[stage - 40];
    // Continues the same table after its twelve weapon entries: stage 42 fills entry 14 with the
    // torch draw.
    fill_if_dead(a.draw_sheath_sequences[12 + (stage - 40)],
                 [&] { return load_animation_asset(item_path(extra.first).c_str(), extra.second).object; });
  } else {
    // A step number beyond the last stage restarts the pass from 0; the range test below then
    // keeps it from being raised to 1, which would skip stage 0.
    wv.weaponPreloadStep = 0;
  }
  wv.weaponPreloadLastMs = monotonic_now_ms() - started;
  if (stage <= 43) ++wv.weaponPreloadStep;
  // Stages are at least 90 ms apart, so the 44 stages of a full pass spread over some 3.9 seconds
  // even when all slots are already filled.
  st.next_due_ms = now + 90.0;
  st.equipment_presentation_status = u"preloading";
  if (wv.weaponPreloadStep < kMeleePreloadStages) return;

  auto all_usable = [](const auto& refs) { return std::all_of(refs.begin(), refs.end(), usable); };
  auto all_live = [](const auto& objects) { return std::all_of(objects.begin(), objects.end(), live); };
  // One flag with the combat preload's stage 4, which reads it too.
  c.knockdown.twoHandAttackPreloaded = all_usable(a.two_hand_attacks) ? 1 : 0;
  // Everything the pass loads must be good except the blood splash, whose absence does not hold
  // back completion.
  const bool complete = live(st.one_hand_sword_mesh) && live(st.two_hand_sword_mesh) && usable(a.one_hand_draw) &&
                usable(a.one_hand_sheath) && usable(a.two_hand_draw) && usable(a.two_hand_sheath) &&
                all_usable(a.one_hand_attacks) && all_usable(a.two_hand_attacks) && all_usable(a.one_hand_idles) &&
                all_usable(a.two_hand_idles) && all_live(a.one_hand_sounds) && all_live(a.two_hand_sounds) &&
                sequences_live() && overlay_pinned(a);
  wv.weaponPreloadComplete = complete ? 1 : 0;
  // Successful passes count too, and an incomplete one starts again from stage 0 after 1.5
  // seconds. That next pass retries the slots still empty and leaves the good ones in place.
  ++wv.weaponPreloadPasses;
  wv.weaponPreloadStep = 0;
  st.next_due_ms = complete ? 0 : now + 1500.0;
  st.equipment_presentation_status = complete ? u"preload-complete" : u"preload-incomplete";
}

}  // namespace Brask
