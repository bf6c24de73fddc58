// The server's spell packets: a player's cast state (21), a projectile's
// snapshot (24) and despawn (25), and where a spell struck (26).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "native/combat/log_text.h"
#include "native/combat/spell_helpers.h"
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/item_catalog.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

namespace {

// Reads server packets at fixed byte offsets, after dropping those shorter than these minimum
// lengths. A cast state for the local player corrects or ends the local attempt; one for another
// player goes into the selected player context, which the caller must have chosen beforehand, and
// drives that player's animation. Snapshots, despawns and impacts share one record lookup: an
// impact that stops a projectile freezes its record against later snapshots, while a despawn only
// sets an expiry. An impact on a player is also rebuilt as a hit packet and sent through the
// normal hit route.
constexpr std::size_t kCastStateLength = 96, kSnapshotLength = 47, kDespawnLength = 20, kImpactLength = 73;

// The wire byte is the index, so the order of the names is part of the protocol. A value past the
// table reads as "None".
const char* reject_reason_name(std::uint8_t reason) {
  static constexpr const char* kNames[] = {"None",          "ServerDisabled", "CatalogMismatch", "InvalidSpell",
                                           "NotImplemented", "NotGranted",    "CircleTooLow",    "NotEnoughMana",
                                           "Cooldown",      "InvalidPhase",   "DuplicateCast",   "RateLimited",
                                           "InvalidOrigin", "InvalidAim",     "InvalidTarget",   "OutOfRange",
                                           "StaleSnapshot"};
  return reason < std::size(kNames) ? kNames[reason] : "None";
}

// Keeps only the low byte of each character, which suits plain ASCII names. A null pointer gives
// an empty string.
std::string narrow(const RC::CharType* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// Compares through the signed difference so that the order survives wraparound: 0xFFFFFFFF against
// 2 gives -3 and is older, 2 against 0xFFFFFFFF gives 3 and is not. Equal serials are not older.
bool older_serial(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

}  // namespace

void KvoNativeMod::apply_spell_cast_state(std::span<const std::uint8_t> p) {
  if (p.size() < kCastStateLength) {
    combat.magic_stage = "spell-cast-state-truncated-rejected";
    return;
  }
  if (!core.options.magic_replication) return;
  const std::uint32_t player = SpellWire::u32(p, 7);
  if (player == 0) return;
  ++combat.castStatesReceived;
  const std::uint32_t cast = SpellWire::u32(p, 11);
  const std::uint64_t server_ms = SpellWire::u64(p, 15), start_ms = SpellWire::u64(p, 23);
  const std::uint32_t duration = SpellWire::u32(p, 31);
  const std::uint16_t spell = SpellWire::u16(p, 35);
  const std::uint8_t phase = SpellWire::u8(p, 37), result = SpellWire::u8(p, 38), reason = SpellWire::u8(p, 39);
  const std::uint16_t flags = SpellWire::u16(p, 42);

  if (player == net.playerId) {
    auto& a = combat.authoritative_cast;
    a.player_id = player;
    a.cast_id = cast;
    a.server_ms = server_ms;
    a.start_ms = start_ms;
    a.end_ms = start_ms + duration;
    a.spell_id = spell;
    a.phase = phase;
    a.presentation = SpellWire::u8(p, 41);
    a.flags = flags;
    a.catalog_hash = kRuneCatalogHash;
    const float mana = SpellWire::f32(p, 48), max_mana = SpellWire::f32(p, 52);
    // A NaN or infinite value keeps the previous number, and a negative one becomes 0.
    if (std::isfinite(mana)) a.mana = std::max(mana, 0.0F);
    if (std::isfinite(max_mana)) a.max_mana = std::max(max_mana, 0.0F);
    if (std::isfinite(mana) && std::isfinite(max_mana) && max_mana > 0)
      store_authoritative_mana(mana, max_mana, u"spell-cast-state");
    auto& t = combat.local_cast;
    // An idle client holds cast id 0, so without the first test a packet with cast 0 would match
    // it.
    const bool tracked = cast != 0 && cast == t.activeCastId;
    // Result 2 is a rejection. For other results the attempt ends on phase 7 or 8 or result 3 or
    // 4, but only if it is the tracked cast; a late end of an earlier cast leaves the newer one
    // alone.
    if (result != 2) {
      combat.magic_stage = "local-authoritative-" + narrow(cast_phase_name(phase));
      if ((phase == 8 || phase == 7 || result == 3 || result == 4) && tracked)
        reset_spell_cast_tracking(u"local-cast-authoritative-terminal", 0);
      return;
    }
    combat.magic_stage = std::string("local-rejected-") + reject_reason_name(reason);
    if (!tracked) return;
    // The server has to set flag 0x80, and the reason has to be Cooldown, InvalidPhase or
    // DuplicateCast.
    const bool retryable = (flags & 0x80) != 0 && (reason == 8 || reason == 9 || reason == 10);
    bool armed = false;
    // A refused release keeps its cast id and is made pending again, so the same cast can be
    // released once more.
    if (retryable && phase == 5) {
      t.release_pending = 1;
      t.releaseObserved = 1;
      t.released = 0;
      t.releasePendingMs = spell_now_tick();
      armed = true;
    } else if (retryable && phase == 2 && t.cast_start_sent != 0 && t.released == 0) {
      // A refused start that was not yet released forgets its id and its sent flag, so the start
      // can be made anew.
      t.activeCastId = 0;
      t.cast_start_sent = 0;
      armed = true;
    }
    if (armed) {
      // The detector's repeat-ready time is the retry time: a repeat's re-armed
      // release waits it out instead of going out again on the next sample.
      t.repeatBaseMs = spell_now_tick() + 75;
      ++t.retryAttempts;
    } else {
      reset_spell_cast_tracking(u"local-cast-rejected-terminal", 0);
    }
    return;
  }

  PlayerContext& c = current_player_context();
  // A remote state is dropped unless the selected context belongs to its player; otherwise it
  // would animate somebody else.
  if (player != c.identity.playerId) return;
  auto& sp = c.spell_presentation;
  if (sp.lastCastId != 0 && older_serial(cast, sp.lastCastId)) {
    ++c.cast_presentation.cast_rejects;
    combat.magic_stage = "remote-stale-older-cast-rejected";
    return;
  }
  // Within one cast the server time may not run backwards: after 5000, a packet stamped 4900 is
  // dropped and another stamped 5000 is applied. A zero time on either side skips the test.
  if (cast == sp.lastCastId && server_ms != 0 && sp.lastCastMs != 0 && static_cast<double>(server_ms) < sp.lastCastMs) {
    ++c.cast_presentation.cast_rejects;
    combat.magic_stage = "remote-stale-cast-phase-rejected";
    return;
  }
  if (result == 1 && spell_is_flag8(spell) && (phase == 5 || phase == 6 || phase == 8)) {
    constexpr std::uint64_t kLightLifetimeMs = 300000;
    std::uint64_t remaining = 0;
    if (spell == 1) {
      // Only spell 1 gets a remaining time. Started at 60000 and reported at 100000, it has 260000
      // ms left. For other spells it stays 0, which clears an orb of the same cast.
      const std::uint64_t elapsed = server_ms > start_ms ? server_ms - start_ms : 0;
      remaining = elapsed < kLightLifetimeMs ? kLightLifetimeMs - elapsed : 0;
    }
    auto& orb = c.spell_orb;
    if (remaining > 0) {
      const std::uint64_t end = spell_now_tick() + remaining;
      // The remaining time is added to the local tick because the start time is on the server's
      // clock. A repeated packet of the same cast keeps the first end tick, so packet delay does
      // not shift it.
      const bool keep = orb.cast_id == cast && orb.spell_id == spell && orb.end_tick != 0;
      orb.spell_id = spell;
      orb.cast_id = cast;
      if (!keep) orb.end_tick = end;
    } else if (orb.cast_id == cast) {
      clear_remote_spell_orb(1, 1);
    }
  }
  sp.lastCastId = cast;
  if (server_ms != 0) sp.lastCastMs = std::max(sp.lastCastMs, static_cast<double>(server_ms));

  const auto& presence = sp.equipmentPresence;
  const std::uint16_t readied = presence.u16(23);
  // Retires an accepted cast in phases 2 to 6 when the player's own equipment record shows a
  // different spell readied. The id check at offset 7 keeps another player's record from deciding
  // this.
  if (result == 1 && phase >= 2 && phase <= 6 && c.remote_items.presenceReceived && presence.u32(7) == player &&
      readied != 0 && (presence.u16(27) & 2) != 0 && readied != spell) {
    auto& ap = c.action_presentation;
    // Only an action started by this very cast is undone; any other action of the player goes on.
    if (ap.actionType == 6 && ap.weaponKind == 9 && ap.visualEventId == cast) {
      restore_remote_locomotion();
      ap.actionType = 0;
      ap.phase = 0;
      ap.visualEventId = 0;
      ap.durationMs = 0;
      ap.montageId = 0;
      ap.flags = 0;
      ap.finished = 1;
    }
    if (sp.castStates[0].u32(11) == cast) {
      sp.castStates[0].defaults();
      clear_spell_presentation(true);
    }
    if (sp.castStates[1].u32(11) == cast) sp.castStates[1].defaults();
    sp.lastRetiredCastId = cast;
    ++c.cast_presentation.cast_rejects;
    combat.magic_stage = "remote-cast-equipment-spell-mismatch-retired";
    return;
  }

  auto& stored = sp.castStates[0];
  const auto& ap = c.action_presentation;
  // A phase 8 packet does not overwrite a stored release (phase 5 or 6) of the same cast while its
  // visual is pending or active. The animation call below then gets the release again instead of
  // the end state. Spell 2 is exempt.
  const bool keep_release = phase == 8 && spell != 2 && stored.u32(11) == cast && stored.u8(38) == 1 &&
                            (stored.u8(37) == 5 || stored.u8(37) == 6) && ap.actionType == 6 &&
                            ap.visualEventId == cast && (ap.visualPending != 0 || ap.visualActive != 0);
  if (!keep_release) std::memcpy(stored.bytes.data(), p.data(), kCastStateLength);
  sp.castStateReceivedMs = monotonic_now_ms();
  combat.magic_stage = "remote-authoritative-" + narrow(cast_phase_name(phase));
  apply_remote_cast_animation(stored, false);
}

// Searches the local records first, then falls back to the general lookup. Id 0 means no
// projectile, so unused records cannot match it. The result points into the table and is not owned
// by the caller.
SpellProjectileRecord* KvoNativeMod::find_spell_projectile_for_packet(std::uint32_t projectile_id) {
  if (projectile_id == 0) return nullptr;
  for (auto& r : core.local_spell_projectiles)
    if (r.active != 0 && r.projectile_id == projectile_id) return &r;
  return find_active_spell_projectile(projectile_id);
}

void KvoNativeMod::apply_spell_projectile_snapshot(std::span<const std::uint8_t> p) {
  if (p.size() < kSnapshotLength || !core.options.magic_replication) return;
  SpellProjectileRecord* r = find_spell_projectile_for_packet(SpellWire::u32(p, 7));
  // After a stopping impact the record rests at the hit point, and a late snapshot would set it
  // moving again.
  if (r == nullptr || r->impacted != 0) return;
  const std::uint32_t sequence = SpellWire::u32(p, 11);
  // Drops duplicates and late arrivals: after sequence 5, both 5 and 4 are ignored.
  if (sequence <= r->snapshot_sequence) return;
  r->snapshot_sequence = sequence;
  r->base_time_ms = monotonic_now_ms();
  const std::array<float, 3> pos{SpellWire::f32(p, 23), SpellWire::f32(p, 27), SpellWire::f32(p, 31)};
  const std::array<float, 3> vel{SpellWire::f32(p, 35), SpellWire::f32(p, 39), SpellWire::f32(p, 43)};
  // Position and velocity are checked separately, so a bad one leaves the other usable.
  if (finite3(pos)) r->base_position = pos;
  if (finite3(vel)) r->base_velocity = vel;
  ++combat.projectileSnapshots;
  combat.magic_stage = "projectile-snapshot";
}

void KvoNativeMod::apply_spell_projectile_despawn(std::span<const std::uint8_t> p) {
  if (p.size() < kDespawnLength || !core.options.magic_replication) return;
  SpellProjectileRecord* r = find_spell_projectile_for_packet(SpellWire::u32(p, 7));
  if (r == nullptr) return;
  r->despawned = 1;
  const bool none_live = !is_live_object(r->fallback_actor) && !is_live_object(r->effect_component);
  // The record is not removed here but gets a short expiry. It lasts 450 ms instead of 90 if its
  // visual is still pending and neither actor nor effect is live, which leaves time for the visual
  // to appear.
  r->expiry_ms = monotonic_now_ms() + (r->visual_pending != 0 && none_live ? 450 : 90);
  ++combat.projectileDespawns;
  combat.magic_stage = "projectile-despawn";
}

void KvoNativeMod::apply_magic_impact(std::span<const std::uint8_t> p) {
  if (p.size() < kImpactLength || !core.options.magic_replication) return;
  const std::uint32_t id = SpellWire::u32(p, 7);
  if (id == 0) return;
  ++combat.magicImpacts;
  const std::uint32_t owner = SpellWire::u32(p, 11), struck = SpellWire::u32(p, 15), serial = SpellWire::u32(p, 19);
  const std::uint64_t server_ms = SpellWire::u64(p, 23);
  const std::uint16_t spell = SpellWire::u16(p, 31);
  const std::uint8_t kind = SpellWire::u8(p, 34);
  const std::uint16_t flags = SpellWire::u16(p, 35);
  const std::array<float, 3> point{SpellWire::f32(p, 37), SpellWire::f32(p, 41), SpellWire::f32(p, 45)};
  const float damage = SpellWire::f32(p, 61), health = SpellWire::f32(p, 65), max_health = SpellWire::f32(p, 69);
  const std::uint32_t local = net.playerId;

  if (SpellProjectileRecord* r = find_spell_projectile_for_packet(id)) {
    const bool world_hit = kind == 2 && struck == 0;
    bool flies_on = false;
    // Spells 4, 11 and 12 can go on after a hit. They pass through players (kind 1), and through
    // world hits with damage or flag 0x10 unless flag 0x04 is set. Spell 4 with damage 12 and no
    // flags flies on; with 0x04 it stops. Spell 11 also flies on when damage is 0 and 0x04 is set.
    if (spell == 4 || spell == 11 || spell == 12) {
      flies_on = kind == 1 || (world_hit && std::isfinite(damage) && (damage > 0 || (flags & 0x10) != 0) &&
                               (flags & 0x04) == 0);
      if (spell == 11 && world_hit && std::fabs(damage) <= 0.001F && (flags & 0x04) != 0) flies_on = true;
    }
    const double now = monotonic_now_ms();
    if (finite3(point)) {
      r->impact_position = point;
      if (!flies_on) r->base_position = point;
    }
    if (!flies_on) {
      // With the base at the hit point and no velocity, a position computed from this record stays
      // there.
      r->base_velocity = {0, 0, 0};
      r->base_time_ms = r->impact_ms = now;
      r->impacted = 1;
      const bool live = is_live_object(r->fallback_actor) || is_live_object(r->effect_component);
      // The hit arrived before anything was visible, so the visual is marked due at once.
      if (!live) {
        r->visual_pending = 1;
        r->impact_flight_pending = 1;
        r->visual_due_ms = 0;
        ++combat.impactsWithoutVisual;
      } else {
        r->visual_pending = 0;
      }
      r->despawned = 1;
      // Leaves at least 260 ms after the impact. A visual spawned at 1000 and hit at 1300 expires
      // at 1560, not at 1360.
      const double by_visual = r->visual_spawned_ms > 0 ? r->visual_spawned_ms + 360 : now + (live ? 260 : 520);
      r->expiry_ms = std::max(by_visual, now + 260);
    }
  }

  // The struck remote player takes precedence over the owner. When neither can be selected the
  // selection is cleared, so the effects below do not run against a player left over from an
  // earlier packet.
  if (struck != 0 && struck != local) {
    if (!select_player_context(struck, false)) clear_player_context_selection();
  } else if (owner != 0 && owner != local) {
    if (!select_player_context(owner, false)) clear_player_context_selection();
  } else {
    clear_player_context_selection();
  }
  // All three run for world hits too, ahead of the return below; their results only feed the log
  // line.
  const bool impact_vfx = spawn_spell_impact_vfx(p);
  const bool burn = apply_burn_vfx(p);
  const bool ice = spawn_ice_block_piece_visual(p);
  combat.magic_stage = struck == local && local != 0 ? "impact-local-authoritative" : "impact-received";
  write_native_debug_log(u"magic: impact received projectile=" + decimal_text(id) + u" owner=" + decimal_text(owner) +
                         u" target=" + decimal_text(struck) + u" kind=" + decimal_text(kind) + u" damage=" +
                         general_text(damage) + u" hp=" + general_text(health) + u"/" + general_text(max_health) +
                         u" impactVfx=" + (impact_vfx ? u"spawned" : u"failed") + u" burnVfx=" +
                         (burn ? u"active" : u"not-applicable") + u" iceBlockVfx=" +
                         (ice ? u"active" : u"not-applicable"));

  if (kind != 1 || struck == 0) return;
  const bool knockdown = (flags & 0x10) != 0;
  // The top bit sets bridged hits apart from ids that leave it clear: projectile 301 becomes
  // 0x8000012D.
  const std::uint32_t hit_id = id | 0x80000000u;
  std::array<std::uint8_t, 78> hit{'T', 'R', 'V', 'O', 35, 0, 12};
  // Copies sizeof v bytes, so the argument's type fixes the field width. The cast at offset 44
  // makes a two-byte field where a plain int would write four. Bytes not written stay zero.
  auto put = [&](std::size_t at, const auto& v) { std::memcpy(hit.data() + at, &v, sizeof v); };
  put(7, owner);
  put(11, struck);
  put(15, hit_id);
  put(19, serial);
  put(23, server_ms);
  hit[31] = 1;
  put(32, damage);
  put(36, health);
  put(40, max_health);
  put(44, static_cast<std::uint16_t>((flags & 0x01) != 0 ? 1 : 0));
  hit[46] = knockdown ? 2 : 0;
  // Computed from serial and hit id rather than drawn at random, so the same impact gives the same
  // duration wherever this runs. A knockdown lasts 3800 to 6800 ms, other hits 1633.
  const std::uint32_t reaction_ms = knockdown ? ((serial * 1664525u) ^ (hit_id * 1013904223u)) % 3001u + 3800u : 1633u;
  put(50, reaction_ms);
  put(54, point);
  put(66, SpellWire::f32(p, 49));
  put(70, SpellWire::f32(p, 53));
  put(74, knockdown ? 200.0F : 0.0F);
  combat.last_bridged_hit = hit;
  apply_routed_packet(ServerRoute::HitResult, hit, 0);
  if ((flags & 0x08) != 0 && struck == local) {
    auto& f = net.freeze;
    // The max lets a new freeze extend a lock but not shorten it: at tick 7000 a lock until 10000
    // moves to 11000, while one until 12000 stays.
    f.combatControlLockedUntilMs = std::max<std::uint64_t>(f.combatControlLockedUntilMs, spell_now_tick() + 4000);
    f.anchor_valid = false;
  }
  write_native_debug_log(u"magic: player impact bridged to authoritative health and hit reaction");
}

}  // namespace Brask
