// Authoritative vitals and progression: the server's stats, skills and guild
// stored from packets 15 and 16 and written into the ability system within a
// budget; the progression target and the local authority pass that orders a tick.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "native/core/kvo_native_mod.h"
#include "native/items/packet_fields.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_guard.h"
#include "native/engine/engine_calls.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "platform/win32/clock.h"
#include "platform/win32/process.h"

namespace Brask {
namespace {

using ItemsPacket::rd_f32;
using ItemsPacket::rd_u16;
using ItemsPacket::rd_u32;
using ItemsPacket::rd_u64;


// Two 64-bit words hold up to 128 flags, so index 70 is bit 6 of word 1. Nothing checks the range
// here; callers must keep i below 128.
bool bit_of(const std::array<std::uint64_t, 2>& w, std::size_t i) { return ((w[i / 64] >> (i % 64)) & 1U) != 0; }
void set_bit(std::array<std::uint64_t, 2>& w, std::size_t i, bool on) {
  const std::uint64_t m = std::uint64_t{1} << (i % 64);
  if (on) w[i / 64] |= m;
  else w[i / 64] &= ~m;
}

// Every code unit above 127 becomes a question mark, so the result is plain ASCII with one char
// per unit.
std::string narrow(RC::StringViewType t) {
  std::string out;
  for (auto c : t) out.push_back(c > 127 ? '?' : static_cast<char>(c));
  return out;
}

// Searched in this order for stat rows that name no attribute set of their own; the first set with
// a readable property of that name wins.
constexpr RC::StringViewType kSamplerSets[] = {u"AttributeSet_Health", u"AttributeSet_Strength",
                                               u"AttributeSet_Dexterity", u"AttributeSet_Armor"};

// The set that holds the stat's attribute: its own set, or the first of the sampler's four that reads it.
UObject* attribute_set_for(UObject* asc, const StatRow& row) {
  // A row that names its set gets that set or null. The four-set search is no fallback for a set
  // that has not been spawned yet.
  if (!row.attribute_set.empty()) return find_array_element_by_name(asc, u"SpawnedAttributes", row.attribute_set);
  const RC::StringType attribute(row.attribute);
  for (auto name : kSamplerSets) {
    UObject* set = find_array_element_by_name(asc, u"SpawnedAttributes", name);
    float v = 0;
    if (set != nullptr && read_float_property(set, attribute.c_str(), v)) return set;
  }
  return nullptr;
}

}  // namespace

// ---- Vitals ----

bool KvoNativeMod::store_authoritative_health(float health, float max_health) {
  // Bad input is refused before any field changes, so a false return leaves the stored, pending
  // and displayed health as they were.
  if (!std::isfinite(health) || !std::isfinite(max_health) || max_health <= 0) return false;
  // The maximum is bounded first because it is the upper limit for health. Health 150 with maximum
  // 120 is kept as 120, and a maximum of 0.5 becomes 1.
  max_health = std::clamp(max_health, 1.0F, 100000.0F);
  health = std::clamp(health, 0.0F, max_health);
  auto& p = items.progression;
  constexpr std::uint64_t kBits = stat_bit(20) | stat_bit(21);
  // The baseline maximum is taken once, from the first accepted value, while the baseline for
  // current health on the next line follows each update.
  if ((p.baseline_mask & stat_bit(21)) == 0) p.baseline[21] = max_health;
  p.baseline[20] = health;
  p.stored[20] = health;
  p.stored[21] = max_health;
  p.stored_mask |= kBits;
  p.baseline_mask |= kBits;
  items.vitals.health_authoritative = true;
  items.vitals.health = health;
  items.vitals.max_health = max_health;
  items.equipment.health = health;
  items.equipment.max_health = max_health;
  items.vitals.alive = health > 0;
  // Both values are queued on every accepted call, even if unchanged.
  // run_progression_and_grant_pass later writes them to the pawn; this method touches only the
  // mod's own state.
  p.pending[20] = health;
  p.pending[21] = max_health;
  p.pending_mask |= kBits;
  return true;
}

// Stores mana much as health is stored, but queues a write only for a half that moved by more than
// 0.01 or was never stored, unless force_mana_correction is set. Invalid input changes nothing.
void KvoNativeMod::store_authoritative_mana(float mana, float max_mana, const RC::CharType* reason) {
  if (!std::isfinite(mana) || !std::isfinite(max_mana) || max_mana <= 0) return;
  max_mana = std::min(max_mana, 100000.0F);
  mana = std::clamp(mana, 0.0F, max_mana);
  auto& p = items.progression;
  const bool force = items.vitals.force_mana_correction;
  // Both comparisons must run before the stored values are overwritten below, or they would
  // compare the new value with itself. With 50 stored, an incoming 50.005 counts as unchanged and
  // 50.02 as changed.
  const bool max_changed = (p.stored_mask & stat_bit(36)) == 0 || std::fabs(p.stored[36] - max_mana) > 0.01F;
  const bool mana_changed = (p.stored_mask & stat_bit(35)) == 0 || std::fabs(p.stored[35] - mana) > 0.01F;
  if ((p.baseline_mask & stat_bit(36)) == 0) p.baseline[36] = max_mana;
  p.baseline[35] = mana;
  p.stored[35] = mana;
  p.stored[36] = max_mana;
  p.stored_mask |= stat_bit(35) | stat_bit(36);
  p.baseline_mask |= stat_bit(35) | stat_bit(36);
  items.vitals.mana = mana;
  items.vitals.max_mana = max_mana;
  if (max_changed || force) {
    p.pending[36] = max_mana;
    p.pending_mask |= stat_bit(36);
  }
  if (mana_changed || force) {
    p.pending[35] = mana;
    p.pending_mask |= stat_bit(35);
  }
  if ((max_changed || mana_changed || force) && reason != nullptr && *reason != 0) {
    combat.magic_stage = "mana-correction-" + narrow(reason);
  }
}

// Feeds the stored vitals back through the two store methods so that their limits apply to values
// packets wrote raw. A raw mana of 150 under a stored maximum of 100 differs from its clamped
// value, so 100 replaces it in both stored and pending.
void KvoNativeMod::reapply_authoritative_vitals(const RC::CharType* reason) {
  auto& p = items.progression;
  if ((p.stored_mask & (stat_bit(20) | stat_bit(21))) != 0) {
    // A delta can deliver just one half of the pair. The missing half then comes from the health
    // last copied into the equipment state.
    const float h = (p.stored_mask & stat_bit(20)) ? p.stored[20] : items.equipment.health;
    const float m = (p.stored_mask & stat_bit(21)) ? p.stored[21] : items.equipment.max_health;
    store_authoritative_health(h, m);
  }
  if ((p.stored_mask & (stat_bit(35) | stat_bit(36))) != 0) {
    // With no stored maximum the last known one is used, then 100. With no stored current value
    // the next statement assumes full mana.
    float max_mana = (p.stored_mask & stat_bit(36))  ? p.stored[36]
                     : items.vitals.max_mana > 0     ? items.vitals.max_mana
                                                     : 100.0F;
    const float mana = (p.stored_mask & stat_bit(35)) ? p.stored[35] : max_mana;
    store_authoritative_mana(mana, max_mana, reason);
    items.vitals.mana_display_valid = true;
    // The display maximum is at least 1 even if the stored maximum is a smaller positive number,
    // so the displayed value has a range that is never empty.
    items.vitals.mana_display_max = std::max(max_mana, 1.0F);
    items.vitals.mana_display_current = std::clamp(mana, 0.0F, items.vitals.mana_display_max);
  }
}

// Queues every stored stat again whether or not it changed. The vitals go last so that their
// clamped values replace the raw copies made in the loop.
void KvoNativeMod::reassert_progression_values(const RC::CharType* reason) {
  auto& p = items.progression;
  for (std::size_t i = 0; i < kStatCount; ++i)
    if (p.stored_mask & stat_bit(i)) p.pending[i] = p.stored[i];
  p.pending_mask |= p.stored_mask;
  reapply_authoritative_vitals(reason);
}

// Makes the pawn and its ability system the target for writes. An unchanged pair returns at once,
// which lets callers run this before each write. A changed pair, including the same pawn with a
// different ability system, drops what was known about applied effects and queues the full state
// again.
void KvoNativeMod::rebind_progression_target(RC::Unreal::AActor* pawn) {
  if (!is_live_object(pawn)) return;
  UObject* asc = find_ability_system_component(pawn);
  auto& t = items.target;
  if (t.pawn == pawn && t.ability_system == asc) return;
  t.pawn = pawn;
  t.ability_system = asc;
  // Until the consumable hooks are complete, a new target clears their attempt count and
  // next-attempt time, so waiting built up under the old pawn does not carry over.
  if (!core.hooks.consumables_complete) {
    core.hooks.consumable_attempts = 0;
    core.hooks.next_consumable_attempt_ms = 0;
  }
  auto& p = items.progression;
  // These two sets describe effects on the old target. If they were kept, set_authoritative_skill
  // would take a skill as already applied and skip it on the new pawn.
  p.applied_skills = {};
  p.known_skills = {};
  ++t.rebinds;
  t.magician_level_readback = 0;
  t.magician_level_read = false;
  t.magician_level_matches = false;
  if (items.armor.enabled) raise_armor_barrier(u"pawn-rebind-barrier");
  // Needs a full snapshot; deltas alone do not cause the state to be queued again here.
  if (p.snapshot_received) {
    for (std::size_t i = 0; i < kStatCount; ++i) p.pending[i] = p.stored[i];
    p.pending_mask |= p.stored_mask;
    reapply_authoritative_vitals(u"pawn-rebind");
    p.wanted_skills = p.skill_bits;
    // Queues one bit per skill row, including unlearned ones so their effects get removed. If
    // kSkillCount were 70, the upper word would be (1 << 6) - 1, or 0x3F. The expression needs a
    // count from 64 to 127.
    p.pending_skills = {~std::uint64_t{0}, (std::uint64_t{1} << (kSkillCount - 64)) - 1};
    p.guild_target = p.guild;
    p.guild_pending = true;
    write_native_debug_log(u"player progression target changed; authoritative state queued");
  }
}

// Compares the live MagicianLevel with stored stat 37 and queues a repair when they differ by more
// than 0.01. Both flags are cleared first, so an early return means no reading was made, not that
// the level matched.
void KvoNativeMod::check_magician_level(RC::Unreal::AActor* pawn) {
  auto& t = items.target;
  auto& p = items.progression;
  t.magician_level_read = false;
  t.magician_level_matches = false;
  if (!is_live_object(pawn) || (p.stored_mask & stat_bit(37)) == 0) return;
  t.magician_level_expected = p.stored[37];
  UObject* asc = find_ability_system_component(pawn);
  UObject* set = asc != nullptr ? find_array_element_by_name(asc, u"SpawnedAttributes", u"AttributeSet_Mana") : nullptr;
  float level = 0;
  if (set == nullptr || !read_float_property(set, u"MagicianLevel", level)) return;
  t.magician_level_readback = level;
  t.magician_level_read = true;
  t.magician_level_matches = std::fabs(level - t.magician_level_expected) <= 0.01F;
  if (t.magician_level_matches) return;
  p.pending[37] = t.magician_level_expected;
  p.pending_mask |= stat_bit(37);
  for (auto key : {"c0", "camateur", "c1", "c2", "c3", "c4", "c5", "c6"}) {
    if (auto row = skill_row_by_key(key)) {
      // Clearing the known bit makes set_authoritative_skill remove and reapply the effect even
      // when its applied bit already agrees. Without it the retry would be skipped as already
      // done.
      set_bit(p.known_skills, *row, false);
      set_bit(p.wanted_skills, *row, bit_of(p.skill_bits, *row));
      set_bit(p.pending_skills, *row, true);
    }
  }
  items.last_result = "live-magician-level-mismatch-retry";
}

// ---- Packets 15 and 16 ----

void KvoNativeMod::apply_progression_delta(std::span<const std::uint8_t> packet) {
  // The exact length is checked before the direct reads of bytes 29 and 30, which have no bounds
  // check of their own.
  if (packet.size() != kProgressionDeltaLength) return;
  const std::uint32_t player = rd_u32(packet, 7);
  const std::uint32_t revision = rd_u32(packet, 15);
  const std::uint16_t index = rd_u16(packet, 27);
  const std::uint8_t kind = packet[29], flags = packet[30];
  const float value = rd_f32(packet, 31), second = rd_f32(packet, 35);
  // Flag 0x02 must be present for either kind of player; flag 1 is read further down as the
  // learned state of a skill.
  if (player == 0 || (flags & 0x02) == 0 || !std::isfinite(value) || !std::isfinite(second)) return;
  const bool local = player == net.playerId;
  if (local) {
    auto& p = items.progression;
    // An older revision is dropped and an equal one is applied again. Revision 0 skips the order
    // check.
    if (revision != 0 && revision < p.revision) return;
    p.revision = revision;
    p.progression_received = true;
    if (kind == 0 && index < kStatCount) {
      p.stored[index] = value;
      p.stored_mask |= stat_bit(index);
      p.second[index] = second;
      p.snapshot_mask |= stat_bit(index);
      p.pending[index] = value;
      p.pending_mask |= stat_bit(index);
      // The raw value was queued just above. For the four vital stats this call replaces it with
      // the clamped one and updates the health and mana copies kept outside progression.
      if (index == 20 || index == 21 || index == 35 || index == 36) reapply_authoritative_vitals(u"progression-delta");
    } else if (kind == 1 && index < 128) {
      set_bit(p.skill_bits, index, (flags & 1) != 0);
      set_bit(p.wanted_skills, index, (flags & 1) != 0);
      set_bit(p.pending_skills, index, true);
      items.learned_skills.words = p.wanted_skills;
    } else if (kind == 2) {
      p.guild = static_cast<std::uint8_t>(index & 0xFF);
      p.guild_target = p.guild;
      p.guild_pending = true;
    }
    return;
  }
  // Another player's values go into that player's context and are only recorded. Nothing is
  // queued, because the pending fields belong to the local pawn.
  if (!select_player_context(player, true)) return;
  auto& r = current_player_context().remote_items;
  if (revision != 0 && revision < r.progressionRevision) return;
  r.progressionRevision = revision;
  if (kind == 0 && index < kStatCount) {
    r.progressionValues[index] = value;
    r.progressionMask |= stat_bit(index);
  } else if (kind == 1 && index < 128) {
    set_bit(r.progressionSkills, index, (flags & 1) != 0);
  } else if (kind == 2) {
    r.progressionGuild = static_cast<std::uint8_t>(index & 0xFF);
  }
}

void KvoNativeMod::apply_progression_snapshot(std::span<const std::uint8_t> packet) {
  if (packet.size() != kProgressionSnapshotLength) return;
  const std::uint32_t player = rd_u32(packet, 7);
  const std::uint32_t revision = rd_u32(packet, 11);
  // Bits beyond the stat table are dropped, so later loops and masks never see an index without a
  // row. The shift needs kStatCount below 64.
  const std::uint64_t mask = rd_u64(packet, 23) & ((std::uint64_t{1} << kStatCount) - 1);
  const std::array<std::uint64_t, 2> skills = {rd_u64(packet, 267), rd_u64(packet, 275)};
  const std::uint8_t guild = packet[283], flags = packet[284];
  if (player == 0 || (flags & 0x02) == 0) return;
  std::array<float, kStatCount> values{}, seconds{};
  // Values start at byte 31 and the skill words at 267, which leaves room for 236 / 4 = 59 floats.
  // A larger kStatCount would read skill bits as stats.
  for (std::size_t i = 0; i < kStatCount; ++i) {
    values[i] = rd_f32(packet, 31 + 4 * i);
    seconds[i] = rd_f32(packet, 285 + 4 * i);
    const bool present = (mask & stat_bit(i)) != 0;
    // One non-finite number in a present stat rejects the whole packet. This loop finishes before
    // any player state is touched, so a rejected snapshot is never half applied.
    if (present && (!std::isfinite(values[i]) || !std::isfinite(seconds[i]))) return;
    // A stat outside the mask carries no value; a non-finite one is kept as 0.
    if (!std::isfinite(values[i])) values[i] = 0;
    if (!std::isfinite(seconds[i])) seconds[i] = 0;
  }
  const bool local = player == net.playerId;
  if (!local) {
    if (!select_player_context(player, true)) return;
    auto& r = current_player_context().remote_items;
    if (revision != 0 && revision < r.progressionRevision) return;
    r.progressionRevision = revision;
    r.progressionValues = values;
    r.progressionSkills = skills;
    r.progressionMask = mask;
    r.progressionGuild = guild;
    return;
  }
  auto& p = items.progression;
  if (revision != 0 && revision < p.revision) return;
  const bool first = !p.progression_received;
  // An entirely empty first snapshot with revision 0 is ignored, and progression_received stays
  // false. Accepting it would queue guild 0 and strip the pawn's guild effects.
  if (first && revision == 0 && mask == 0 && guild == 0 && skills[0] == 0 && skills[1] == 0) return;
  p.revision = revision;
  const std::uint8_t previous_guild = p.guild;
  p.progression_received = true;
  p.snapshot_received = true;
  p.stored = values;
  p.second = seconds;
  p.snapshot_mask = mask;
  p.skill_bits = skills;
  p.stored_mask = mask;
  p.guild = guild;
  p.pending = values;
  p.pending_mask |= mask;
  // Must follow the copies above, since it reads the stored values and replaces raw vitals in the
  // queue with clamped ones.
  reapply_authoritative_vitals(u"progression-snapshot");
  // The exclusive-or finds skills whose wanted state changes: wanted 0110 against incoming 0011
  // queues 0101. Skills still waiting from before stay queued. This has to run before
  // wanted_skills is replaced, or there would be no difference to find.
  for (std::size_t w = 0; w < 2; ++w) p.pending_skills[w] |= p.wanted_skills[w] ^ skills[w];
  p.wanted_skills = skills;
  items.learned_skills.words = skills;
  if (!first && guild == previous_guild) return;
  // On the first snapshot the effects already on the pawn are unknown, so every skill row is
  // queued, not just the ones that differ from the empty wanted set.
  if (first && revision != 0) p.pending_skills = {~std::uint64_t{0}, (std::uint64_t{1} << (kSkillCount - 64)) - 1};
  p.guild_target = guild;
  p.guild_pending = true;
}

// ---- Setters ----

bool KvoNativeMod::set_authoritative_stat(RC::Unreal::AActor* pawn, std::uint16_t id, float value) {
  if (!is_live_object(pawn) || id >= kStatCount || !std::isfinite(value)) {
    items.last_result = "set-stat-invalid-input";
    return false;
  }
  const StatRow& row = stat_table()[id];
  // The table's range is applied before the write, so the readback is compared with the clamped
  // value, and that is also what gets stored on success.
  value = std::clamp(value, row.minimum, row.maximum);
  UObject* asc = find_ability_system_component(pawn);
  UObject* set = (asc != nullptr && !row.attribute.empty()) ? attribute_set_for(asc, row) : nullptr;
  if (set == nullptr) {
    items.last_result = "set-stat-attribute-set-not-ready";
    return false;
  }
  const RC::StringType attribute(row.attribute);
  if (!try_set_attribute_base_value(asc, attribute.c_str(), value)) {
    items.last_result = "set-stat-write-failed";
    return false;
  }
  float read = 0;
  const bool ok = read_float_property(set, attribute.c_str(), read);
  auto& t = items.target;
  // Success is decided by reading the property back, not by the write call alone. A false return
  // leaves the caller's pending bit set, so the stat is tried again in a later pass.
  if (!ok || std::fabs(read - value) > 0.01F) {
    if (id == 37) {
      t.magician_level_expected = value;
      t.magician_level_readback = read;
      t.magician_level_read = ok && std::isfinite(read);
      t.magician_level_matches = false;
    }
    items.last_result = "set-stat-readback-failed";
    return false;
  }
  if (id == 37) {
    t.magician_level_expected = value;
    t.magician_level_readback = read;
    t.magician_level_read = true;
    t.magician_level_matches = true;
  }
  items.progression.stored[id] = value;
  items.progression.stored_mask |= stat_bit(id);
  items.last_result = "set-stat-ok:" + std::string(row.key);
  return true;
}

namespace {

// One call with the named slots written; false when the function, its size or a slot does not fit.
template <typename Fill>
bool call_with(UObject* target, const char16_t* function, std::size_t bound, Fill&& fill) {
  if (!is_live_object(target)) return false;
  // The slots are filled before the function is invoked, so a missing parameter ends the attempt
  // with nothing called. An engine failure caught by the guard also gives false.
  return EngineGuard::catching(false, [&] {
    UFunction* f = find_sized_function(target, function, bound);
    if (f == nullptr) return false;
    ParamBlock block(f->GetParmsSize());
    if (!fill(f, block)) return false;
    return process_event_guarded(target, f, block.data());
  });
}

}  // namespace

bool apply_gameplay_effect_to_self(UObject* asc, RC::Unreal::UClass* effect) {
  if (!is_live_object(effect)) return false;
  return call_with(asc, u"BP_ApplyGameplayEffectToSelf", 512, [&](const UFunction* f, ParamBlock& b) {
    UObject* c = effect;
    const float level = 1.0F;
    return write_parameter(f, b, u"GameplayEffectClass", &c, sizeof c) && write_parameter(f, b, u"Level", &level, 4);
  });
}

bool remove_gameplay_effect_by_source(UObject* asc, RC::Unreal::UClass* effect) {
  return call_with(asc, u"RemoveActiveGameplayEffectBySourceEffect", 256, [&](const UFunction* f, ParamBlock& b) {
    UObject* c = effect;
    UObject* none = nullptr;
    // A stack count of -1 removes every stack of the effect, and the null instigator does not
    // limit the removal to one source.
    const std::int32_t all = -1;
    return write_parameter(f, b, u"GameplayEffect", &c, sizeof c) &&
           write_parameter(f, b, u"InstigatorAbilitySystemComponent", &none, sizeof none) &&
           write_parameter(f, b, u"StacksToRemove", &all, 4);
  });
}

// A null guild_effect is valid and is written as a null class; set_authoritative_guild passes it
// for guild 0.
bool invoke_set_true_guild(UObject* character_state, RC::Unreal::UClass* guild_effect) {
  return call_with(character_state, u"SetTrueGuild", 128, [&](const UFunction* f, ParamBlock& b) {
    UObject* c = guild_effect;
    return write_parameter(f, b, u"GuildEffectClass", &c, sizeof c);
  });
}

bool KvoNativeMod::set_authoritative_skill(RC::Unreal::AActor* pawn, std::uint16_t id, bool learned) {
  if (!is_live_object(pawn) || id >= kSkillCount) {
    items.last_result = "set-skill-invalid-input";
    return false;
  }
  // Must come before the known and applied bits are read, because a changed pawn clears them and
  // forces the effect to be applied afresh.
  rebind_progression_target(pawn);
  auto& p = items.progression;
  const SkillRow& row = skill_table()[id];
  if (!bit_of(p.known_skills, id) || bit_of(p.applied_skills, id) != learned) {
    UObject* asc = find_ability_system_component(pawn);
    auto* effect = static_cast<RC::Unreal::UClass*>(row.effect_class.empty() ? nullptr
                                                                             : find_script_class(row.effect_class, false));
    if (!is_live_object(asc) || !is_live_object(effect)) {
      items.last_result = "set-skill-effect-not-ready";
      return false;
    }
    // Removing first keeps a repeated learn from adding a second copy. When learning, the removal
    // result is overwritten, as there may have been nothing to remove; when unlearning, it decides
    // success.
    bool ok = remove_gameplay_effect_by_source(asc, effect);
    if (learned) ok = apply_gameplay_effect_to_self(asc, effect);
    if (!ok) {
      items.last_result = "set-skill-effect-failed";
      return false;
    }
  }
  set_bit(p.known_skills, id, true);
  set_bit(p.applied_skills, id, learned);
  set_bit(p.skill_bits, id, learned);
  items.last_result = std::string(learned ? "learn-skill-ok:" : "unlearn-skill-ok:") + std::string(row.key);
  return true;
}

bool KvoNativeMod::set_authoritative_guild(RC::Unreal::AActor* pawn, std::uint8_t id) {
  if (!is_live_object(pawn) || id >= kGuildCount) {
    items.last_result = "set-guild-invalid-input";
    return false;
  }
  UObject* state = find_character_state(pawn);
  if (!is_live_object(state)) {
    items.last_result = "set-guild-character-state-not-ready";
    return false;
  }
  // The character state and the pawn can each supply an ability system. If both give the same
  // object, the second is dropped so the guild effect is not applied to it twice.
  UObject* first = read_object_property(state, u"AbilitySystemComponent");
  UObject* second = invoke_object_return(pawn, u"GetAbilitySystemComponent");
  if (!is_live_object(first)) first = nullptr;
  if (!is_live_object(second) || second == first) second = (second == first) ? nullptr : second;
  if (first == nullptr && second == nullptr) {
    items.last_result = "set-guild-ability-system-not-ready";
    return false;
  }
  auto resolve = [](const GuildRow& g) {
    return static_cast<RC::Unreal::UClass*>(g.effect_class.empty() ? nullptr : find_script_class(g.effect_class, false));
  };
  // Clears every guild's effect, not just the current one, so two guilds are never active together
  // whatever was applied before. Rows whose class does not resolve are skipped.
  for (const GuildRow& g : guild_table()) {
    auto* effect = resolve(g);
    if (!is_live_object(effect)) continue;
    if (first != nullptr) remove_gameplay_effect_by_source(first, effect);
    if (second != nullptr) remove_gameplay_effect_by_source(second, effect);
  }
  const GuildRow& row = guild_table()[id];
  RC::Unreal::UClass* effect = nullptr;
  // Guild 0 applies no effect: after the removals above it goes straight to writing a null guild
  // class into the character state.
  if (id != 0) {
    effect = resolve(row);
    if (!is_live_object(effect)) {
      items.last_result = "set-guild-effect-not-found";
      return false;
    }
    if (first != nullptr && !apply_gameplay_effect_to_self(first, effect)) {
      items.last_result = "set-guild-state-effect-failed";
      return false;
    }
    if (second != nullptr) apply_gameplay_effect_to_self(second, effect);
  }
  if (!invoke_set_true_guild(state, effect)) {
    items.last_result = "set-guild-state-write-failed";
    return false;
  }
  items.progression.guild = id;
  items.last_result = "set-guild-ok:" + std::string(row.key);
  return true;
}

// ---- The pass ----

void KvoNativeMod::run_progression_and_grant_pass(RC::Unreal::AActor* pawn, bool vitals_only) {
  if (!is_live_object(pawn)) return;
  auto& p = items.progression;
  auto pending = [&](std::size_t i) { return (p.pending_mask & stat_bit(i)) != 0; };
  auto attempt = [&](std::size_t i) {
    // The pending bit is cleared only on success. A failed write keeps its place and is tried
    // again in a later pass.
    if (set_authoritative_stat(pawn, static_cast<std::uint16_t>(i), p.pending[i])) p.pending_mask &= ~stat_bit(i);
  };
  // A row this build has no attribute for stays pending and costs nothing.
  auto known = [&](std::size_t i) { return !stat_table()[i].attribute.empty(); };
  if (vitals_only) {
    for (std::size_t i : {21U, 36U})
      if (pending(i) && known(i)) attempt(i);
    // Current health waits until its maximum has left the queue, and mana likewise below, so
    // neither is written while an old maximum is still in place.
    if (pending(20) && !pending(21)) attempt(20);
    if (pending(35) && !pending(36)) attempt(35);
    return;
  }
  // Limits the engine writes of one pass, with failed attempts counting too. With all 8 priority
  // stats and 20 others pending and writable, this pass does 8 plus 8, and the remaining 12 and
  // any skills wait.
  int budget = 16;
  constexpr std::size_t kPriority[] = {21, 36, 15, 41, 47, 1, 4, 57};
  for (std::size_t i : kPriority) {
    if (budget <= 0) break;
    if (!pending(i) || !known(i)) continue;
    --budget;
    attempt(i);
  }
  for (std::size_t i = 0; i < kStatCount && budget > 0; ++i) {
    if (std::find(std::begin(kPriority), std::end(kPriority), i) != std::end(kPriority)) continue;
    if (!pending(i) || !known(i)) continue;
    if (i == 20 && pending(21)) continue;
    if (i == 35 && pending(36)) continue;
    --budget;
    attempt(i);
  }
  for (std::size_t i = 0; i < kSkillCount && budget > 0; ++i) {
    if (!bit_of(p.pending_skills, i) || skill_table()[i].effect_class.empty()) continue;
    --budget;
    if (set_authoritative_skill(pawn, static_cast<std::uint16_t>(i), bit_of(p.wanted_skills, i)))
      set_bit(p.pending_skills, i, false);
  }
  // The guild write uses no budget but needs some left over, so it waits while stats and skills
  // use up the whole pass.
  if (budget > 0 && p.guild_pending && set_authoritative_guild(pawn, p.guild_target)) p.guild_pending = false;

  // Grants.
  auto& g = items.grants;
  auto grant_rows = [&](std::span<const ItemCatalogRow> rows, std::atomic<std::uint32_t>& pending_mask,
                        std::uint32_t& completed) {
    for (std::size_t i = 0; i < rows.size() && budget > 0; ++i) {
      // Catalog row i is tied to bit i of a 32-bit mask, so a catalog passed here may have at most
      // 32 rows and its order must match whoever sets the bits.
      const std::uint32_t bit = 1U << i;
      if ((pending_mask.load() & bit) == 0) continue;
      --budget;
      if (grant_inventory_item(pawn, rows[i].class_name, 1, false)) {
        completed |= bit;
        // Clearing one bit atomically keeps requests for other rows that arrive during the grant.
        pending_mask.fetch_and(~bit);
      }
    }
  };
  grant_rows(rune_catalog(), g.pendingRuneGrantMask, g.completedRuneGrantMask);
  grant_rows(armor_catalog(), g.pendingArmorGrantMask, g.completedArmorGrantMask);
  if (!g.weaponGrantActive) {
    const std::uint32_t requests = g.pendingWeaponGrantRequests.exchange(0);
    if (requests != 0) {
      // Takes one request and returns the rest: with 3 queued, one run starts and 2 remain. Adding
      // instead of storing keeps requests that arrived after the exchange.
      if (requests > 1) g.pendingWeaponGrantRequests.fetch_add(requests - 1);
      g.weaponGrantActive = true;
      g.weaponGrantCursor = 0;
    }
  }
  if (g.weaponGrantActive && budget > 0) {
    const auto melee = melee_catalog();
    // At most 4 weapons are granted per pass, and the cursor carries the run on to the next one. A
    // catalog of 10 takes passes of 4, 4 and 2 if budget allows. A failed weapon is counted and
    // passed over, not retried.
    for (int n = std::min(budget, 4); n > 0 && g.weaponGrantCursor < melee.size(); --n, --budget) {
      if (grant_inventory_item(pawn, melee[g.weaponGrantCursor].class_name, 1, false)) ++g.completedWeaponGrantCount;
      else ++g.failedWeaponGrantCount;
      ++g.weaponGrantCursor;
    }
    if (g.weaponGrantCursor >= melee.size()) {
      g.weaponGrantActive = false;
      items.last_result = "grant-test-weapons-complete";
      write_native_debug_log(u"authoritative melee weapon catalog grant completed on GameThread");
    }
  }
  if (budget > 0) {
    const std::uint32_t taken = g.pendingManaPotionCount.exchange(0);
    if (taken != 0) {
      const std::uint32_t now = std::min<std::uint32_t>(taken, 100);
      // One grant covers at most 100 potions. From 250, 150 go back at once, and the other 100
      // follow if the grant fails, so no request is lost.
      if (taken > now) g.pendingManaPotionCount.fetch_add(taken - now);
      if (grant_inventory_item(pawn, u"ItFo_Potion_Mana_03", static_cast<std::int32_t>(now), true))
        g.completedManaPotionCount += now;
      else
        g.pendingManaPotionCount.fetch_add(now);
    }
  }
}

// Orders the local pawn's work. Inventory and armor steps run on every call; the rest runs at most
// once per 8 ticks, with the target rebound first so that a new pawn's state is queued before
// anything is written.
void KvoNativeMod::update_local_authority(RC::Unreal::AActor* pawn) {
  if (!is_live_object(pawn)) return;
  reconcile_authoritative_inventory(pawn, 4);
  step_armor_intent(pawn);
  auto& t = items.target;
  const auto tick = static_cast<std::int64_t>(game_thread_tick_counter());
  if (t.last_pass_tick >= 0 && tick - t.last_pass_tick < 8) return;
  t.last_pass_tick = tick;
  rebind_progression_target(pawn);
  update_consumable_intents(pawn);
  const auto& a = items.armor;
  // The full pass runs only when armor is enabled with no change under way and no inventory phase
  // is active. Otherwise stats, skills and grants wait, and just the vitals may go through below.
  const bool quiet = a.enabled && !a.correction && !a.effects_dirty && !a.intent_pending && !a.in_flight &&
                     !(a.candidate_valid && a.candidate_index != a.stable_index) && !inventory_phase_active();
  if (quiet) {
    run_progression_and_grant_pass(pawn, false);
  } else if ((items.progression.pending_mask & kVitalStatMask) != 0 && core.game_thread_id != 0 &&
             Platform::current_thread_id() == core.game_thread_id && is_gameplay_pawn_candidate(pawn) &&
             t.pawn == pawn && a.enabled && !a.restoring && !inventory_phase_active() &&
             normalize_armor_effects(pawn)) {
    items.armor.effects_dirty = false;
    run_progression_and_grant_pass(pawn, true);
  }
  // Checked after the pass so that it sees any level just written. A mismatch is queued for a
  // later pass.
  check_magician_level(pawn);
  // Passes are at least 8 ticks apart, so at most one falls in each 8-tick window. With passes at
  // 296, 304 and 312, only 304 writes, since 304 % 300 is 4.
  if (core.options.debug_writes && tick % 300 < 8) write_progression_status();
}

}  // namespace Brask
