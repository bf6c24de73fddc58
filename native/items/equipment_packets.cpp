// The local character's packets: action intents (8), equipment state (9),
// attributes (13), progression request (14), spell presence (19), armor intent
// (33); the action history; the session resets of the senders.
#include <algorithm>
#include <cmath>
#include <string>

#include "native/avatars/action_packet.h"
#include "native/core/kvo_native_mod.h"
#include "native/core/stored_packet.h"
#include "native/engine/debug_log.h"
#include "native/engine/feature_log.h"
#include "native/engine/item_catalog.h"
#include "native/engine/path_join.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

std::uint64_t now_tick() { return Platform::clock_source().tick_count_ms(); }

// Widens character by character, which is right for ASCII only; here it gets digits and plain log
// words.
RC::StringType wide(std::string_view text) { return RC::StringType(text.begin(), text.end()); }
RC::StringType num(std::uint64_t v) { return wide(std::to_string(v)); }

// Advances the counter in place and skips 0 on overflow: 0xFFFFFFFF is followed by 1.
std::uint32_t next_nonzero(std::uint32_t& sequence) {
  if (++sequence == 0) sequence = 1;
  return sequence;
}

// The item fits the kind: ranged rows by their crossbow mark, others by presentation kind.
bool item_fits_kind(std::uint32_t item_id, std::uint8_t kind) {
  // Item 0 fits no kind. Kind 8 wants a ranged row with the crossbow mark and kind 7 one without
  // it, and an id missing from the ranged table fits neither.
  if (item_id == 0) return false;
  if (kind == 7 || kind == 8) {
    const auto* row = ranged_row_by_catalog_id(item_id);
    return row != nullptr && (row->crossbow != 0) == (kind == 8);
  }
  return weapon_presentation_kind_of_item(item_id) == kind;
}

}  // namespace

// Player id 0 means the session has not given this client an identity yet, so nothing may be sent.
// With a packet sink installed, its own connected flag stands in for the ENet peer.
bool KvoNativeMod::items_session_connected() {
  if (!net.connected || net.playerId == 0) return false;
  if (items.packet_sink) return items.sink_peer_connected;
  return net.enet_peer != nullptr && enet_peer_connected();
}

// The one way out for the packets built here. On false the failure is counted, and the callers
// leave their last-sent values and markers as they were, so the same state is still due.
bool KvoNativeMod::send_items_packet(std::span<const std::uint8_t> packet) {
  const bool sent = items.packet_sink ? items.packet_sink(packet) : send_enet_reliable(packet, 1);
  if (!sent) {
    ++items.send_failures;
    return false;
  }
  ++net.packetsSent;
  // ENet queues outgoing packets until the host is serviced or flushed; flushing here puts them on
  // the wire without waiting for the next service call.
  if (!items.packet_sink) flush_enet_host();
  return true;
}

// Clearing means forgetting what was sent, so all markers go to true. Each one asks for a fresh
// send and is lowered by the sender that succeeds.
void KvoNativeMod::clear_local_send_markers() { items.send_markers = LocalSendMarkers{true, true, true, true}; }

// Sequences restart at 0 and are raised before use, so the first packet of the new session carries
// 1. With equipment_sent false, the first equipment state counts as different whatever the old
// values were.
void KvoNativeMod::reset_items_for_new_session() {
  auto& e = items.equipment;
  e.equipment_sent = false;
  e.sent_ms = 0;
  e.sent_player_id = 0;
  e.equipment_sequence = 0;
  auto& a = items.armor;
  a.intent_sequence = 0;
  // 255 lies outside the armor index range, so no real choice can equal it.
  a.last_sent_intent_index = 255;
  a.intent_sent_mark = false;
  reset_world_items_for_session();
  reset_consumable_intents();
}

bool KvoNativeMod::send_character_attributes() {
  if (!items_session_connected()) return false;
  auto& e = items.equipment;
  StoredPacket<kCharacterAttributesType, kCharacterAttributesLength> p;
  const std::uint64_t now = now_tick();
  p.put_u32(7, net.playerId);
  // Raised before the send, so a failed attempt leaves a gap in the numbers but never a number
  // used twice.
  p.put_u32(11, ++e.attributes_sequence);
  p.put_u64(15, now);
  const float values[] = {e.health, e.max_health, e.damage_multiplier, e.strength, e.dexterity,
                          e.resistance_blunt, e.resistance_edge, e.resistance_point};
  // The order of the array is the wire layout: eight floats from offset 23 to 51 in steps of 4.
  // Moving an entry changes the packet.
  for (std::size_t i = 0; i < std::size(values); ++i) p.put_f32(23 + 4 * i, values[i]);
  if (!send_items_packet(p.bytes)) return false;
  // A tick of 0 is stored as 1, which keeps 0 free to mean that nothing has been sent.
  e.attributes_sent_ms = now == 0 ? 1 : now;
  items.send_markers.attributes = false;
  return true;
}

// Turns the sampled hand, stance and weapon into one consistent state: active is what the hand
// holds, equipped is the weapon carried. The last-sent values are updated only after a successful
// send.
bool KvoNativeMod::send_local_equipment_state() {
  if (!core.options.combat_visual || !items_session_connected()) return false;
  auto& e = items.equipment;
  const auto& s = items.sampler;
  std::uint8_t active = std::min<std::uint8_t>(s.hand_kind, 9);
  std::uint8_t equipped = std::min<std::uint8_t>(e.equipped_kind, 9);
  const std::uint8_t stance = std::min<std::uint8_t>(s.stance, 3);
  // A spell in the hand outranks whatever weapon kind was sampled, but only while a spell is
  // readied.
  if (s.spell_in_hand && e.readied_spell_id != 0) active = 9;
  bool in_hand = active == 9 ? s.spell_in_hand : (active == 7 || active == 8) ? s.ranged_in_hand : s.weapon_in_hand;
  const bool has_weapon = e.weapon_equipped;
  // An axe of kind 3 in hand sends active 3 and equipped 3; put away, it sends active 0 and keeps
  // the equipped kind. A spell sends active 9 and leaves equipped alone, so the carried weapon is
  // still reported.
  if (!in_hand) {
    active = 0;
  } else if (active != 0 && active != 9) {
    equipped = active;
  }
  // Bit 1 is the sampled drawn state, 2 something in hand, 4 a weapon equipped. The combinations
  // matter on the receiving side, where losing bit 2 starts a sheath.
  std::uint16_t flags = static_cast<std::uint16_t>((s.drawn ? 1 : 0) | (in_hand ? 2 : 0) | (has_weapon ? 4 : 0));
  std::uint32_t item_id = e.equipped_item_id;
  // The item id can disagree with the kind. If equipped is 7 but the id names an axe, the last
  // valid ranged id is used when it fits a bow, and otherwise 0, so receivers do not get an id
  // that contradicts the kind.
  if (has_weapon && !item_fits_kind(item_id, equipped)) {
    const std::uint32_t fallback = (equipped == 7 || equipped == 8) ? e.last_valid_ranged_id : e.last_valid_melee_id;
    item_id = item_fits_kind(fallback, equipped) ? fallback : 0;
  }
  const float damage = finite_clamped(e.weapon_damage_base, 0.0F, 10000.0F);

  StoredPacket<kEquipmentStateType, kEquipmentStateLength> p;
  const std::uint64_t now = now_tick();
  const std::uint32_t sequence = ++e.equipment_sequence;
  p.put_u32(7, net.playerId);
  p.put_u32(11, sequence);
  p.put_u64(15, now);
  p.put_u8(23, active);
  p.put_u8(24, equipped);
  p.put_u8(25, stance);
  p.put_u16(26, flags);
  p.put_u32(28, item_id);
  p.put_f32(32, damage);
  if (!send_items_packet(p.bytes)) return false;

  // Decides only whether a log line is written; the packet has gone out by now. Damage is not
  // compared, so a change of damage alone is sent without a line.
  const bool differs = !e.equipment_sent || e.sent_flags != flags || e.sent_active != active ||
                       e.sent_equipped != equipped || e.sent_stance != stance || e.sent_item_id != item_id;
  if (differs) {
    RC::StringType line = u"stage=local-equipment-send sequence=" + num(sequence) + u" active=" + num(active) +
                          u" equipped=" + num(equipped) + u" flags=" + num(flags) + u" itemId=" + num(item_id) +
                          u" rawPhysicalHand=" + num(s.raw_hand ? 1 : 0) + u" identityPending=" +
                          num(s.identity_pending ? 1 : 0) + u" identityRecovery=" + num(s.identity_recovery);
    append_feature_log_line(path_join(core.options.runtime_directory, u"equipment-presentation.log"), line);
  }
  e.equipment_sent = true;
  e.sent_flags = flags;
  e.sent_active = active;
  e.sent_equipped = equipped;
  e.sent_stance = stance;
  e.sent_item_id = item_id;
  e.sent_damage_base = damage;
  e.sent_ms = now;
  e.sent_player_id = net.playerId;
  items.send_markers.equipment_state = false;
  return true;
}

// Sends on a change, on force or a raised marker, and otherwise once a second as a repeat. True
// also means that nothing had to be sent; false is kept for a blocked or failed send.
bool KvoNativeMod::send_equipment_presence(bool force) {
  if (!core.options.magic_replication || !items_session_connected()) return false;
  auto& e = items.equipment;
  const auto& s = items.sampler;
  force = force || items.send_markers.presence;
  const std::uint16_t spell = e.readied_spell_id;
  // No spell gives 0, a readied one 1, and one in the hand 3.
  const std::uint16_t flags = spell == 0 ? 0 : static_cast<std::uint16_t>(1 | (s.spell_in_hand ? 2 : 0));
  std::uint8_t level = 1;
  if (const auto* row = spell_definition_by_id(spell)) {
    // Both sides are raised to at least 1 before the smaller is taken: with a maximum of 3, charge
    // 5 gives 3 and charge 0 gives 1. A spell without a definition keeps level 1.
    level = std::min<std::uint8_t>(std::max<std::uint8_t>(row->max_charge_level, 1),
                                   std::max<std::uint8_t>(s.charge_level, 1));
  }
  const std::uint64_t now = now_tick();
  const bool changed = spell != e.presence_spell_id || flags != e.presence_flags || level != e.presence_level;
  // The check for an earlier tick comes first, because the unsigned subtraction would wrap if the
  // clock had gone back.
  const bool due = !e.presence_sent_once || now < e.presence_sent_ms || now - e.presence_sent_ms >= 1000;
  if (!force && !changed && !due) return true;
  // An empty hand is not repeated every second: once no spell has been reported, silence is enough
  // unless a send is forced.
  if (!force && spell == 0 && e.presence_spell_id == 0) return true;

  StoredPacket<kEquipmentPresenceType, kEquipmentPresenceLength> p;
  p.put_u32(7, net.playerId);
  std::uint32_t sequence = e.presence_sequence + 1;
  // 0 is skipped because the receiver drops a first presence that carries it.
  if (sequence == 0) sequence = 1;
  p.put_u32(11, sequence);
  p.put_u64(15, now);
  p.put_u16(23, spell);
  p.put_u8(25, level);
  p.put_u16(27, flags);
  // Lets the receiver refuse the packet if its rune catalog differs, since the same spell id could
  // then mean another rune.
  p.put_u32(29, kRuneCatalogHash);
  // Stored before the send, so a retry after a failure takes a new number.
  e.presence_sequence = sequence;
  if (!send_items_packet(p.bytes)) return false;
  e.presence_spell_id = spell;
  e.presence_flags = flags;
  e.presence_level = level;
  e.presence_sent_ms = now;
  e.presence_sent_once = true;
  ++e.presence_sent_count;
  items.send_markers.presence = false;
  combat.magic_stage = "equipment-sent";
  return true;
}

// Kind 3 is the only request a client may make; any other is refused here with a result text and
// never reaches the wire.
bool KvoNativeMod::send_progression_mutation(std::uint8_t kind, std::uint16_t argument, float value, std::uint8_t extra) {
  if (kind != 3) {
    items.last_result = "client-progression-mutation-blocked";
    return false;
  }
  if (!items_session_connected()) return false;
  StoredPacket<kProgressionMutationType, kProgressionMutationLength> p;
  p.put_u32(7, net.playerId);
  p.put_u32(11, next_nonzero(items.target.request_sequence));
  p.put_u32(15, 0);
  p.put_u16(19, argument);
  p.put_u8(21, kind);
  p.put_u8(22, extra);
  // NaN and infinity become 0, so the packet always holds a finite number.
  p.put_f32(23, std::isfinite(value) ? value : 0.0F);
  return send_items_packet(p.bytes);
}

// Asks for an armor and names the last accepted revision as its base. The armor counts as
// confirmed only through apply_local_armor_ack, which matches the acknowledged number with the
// intent's sequence.
bool KvoNativeMod::send_armor_intent(std::uint8_t index) {
  if (!items_session_connected()) return false;
  StoredPacket<kArmorStateType, kArmorStateLength> p;
  p.put_u32(7, net.playerId);
  std::uint32_t sequence = items.armor.intent_sequence + 1;
  if (sequence == 0) sequence = 1;
  p.put_u32(11, sequence);
  p.put_u64(15, now_tick());
  p.put_u8(23, index);
  // Flag and index have to agree: index 0 goes with flag 0 and every other index with 1, as a
  // mismatch is refused on receipt.
  p.put_u8(24, index != 0 ? 1 : 0);
  p.put_u16(25, 1);
  p.put_u32(27, items.armor.canonical_revision);
  // The acknowledgement field has a meaning only in packets from the server, so an intent sends 0.
  p.put_u32(31, 0);
  items.armor.intent_sequence = sequence;
  return send_items_packet(p.bytes);
}

bool KvoNativeMod::send_local_action_intent(std::uint8_t action_type, std::uint8_t phase, std::uint32_t action_id,
                                            std::uint16_t flags, std::uint32_t montage_id, std::uint32_t duration_ms,
                                            std::uint32_t item_id, std::uint32_t visual_id, std::uint8_t weapon_kind,
                                            std::uint8_t interaction_kind) {
  if (!core.options.combat_visual || !items_session_connected()) return false;
  // Zero is no valid action id, type or phase, so such a call is refused before anything is built
  // or counted.
  if (action_id == 0 || action_type == 0 || phase == 0) return false;
  const auto& s = items.sampler;
  const auto& d = items.detection;
  const bool consume = action_type == 9 && is_held_item_kind(interaction_kind);
  if (consume) {
    // For a held consumable the caller's item id is replaced. The announced item is used unless it
    // belongs to another action: announced for action 12 while 13 is running gives 0 rather than
    // the wrong item.
    item_id = (d.presentation_action_id != 0 && d.presentation_action_id != s.current_action_id) ? 0
                                                                                                 : d.announced_item_id;
  }
  const std::uint32_t duration = std::min<std::uint32_t>(duration_ms, 10000);
  // A weapon kind above 9 asks for the sampled hand kind, so passing 255 sends what the hand
  // holds. The outer limit then also covers a sampled value above 9.
  const std::uint8_t kind = std::min<std::uint8_t>(weapon_kind > 9 ? s.hand_kind : weapon_kind, 9);
  // Only the low flag bits come from the caller; 0x10 marks an intent, 0x20 a montage.
  const std::uint16_t wire_flags =
      static_cast<std::uint16_t>((flags & 0x0F) | 0x10 | (montage_id != 0 ? 0x20 : 0));

  StoredPacket<kActionPacketType, kActionPacketLength> p;
  using A = ActionPacket;
  p.put_u32(A::kPlayerId, net.playerId);
  p.put_u32(A::kActionId, action_id);
  p.put_u64(A::kClientTick, now_tick());
  p.put_u32(A::kDurationMs, duration);
  p.put_u8(A::kActionType, action_type);
  p.put_u8(A::kPhase, phase);
  p.put_u8(A::kWeaponKind, kind);
  p.put_u8(A::kStance, std::min<std::uint8_t>(s.stance, 3));
  p.put_u8(A::kPresentationByte, s.attack_count);
  p.put_u8(A::kInteraction, interaction_kind);
  p.put_u16(A::kFlags, wire_flags);
  p.put_u32(A::kItemId, item_id);
  p.put_u32(A::kMontageId, montage_id);
  p.put_u32(A::kVisual, visual_id);
  p.put_f32(A::kValue55, s.yaw);
  if (!send_items_packet(p.bytes)) return false;
  ++items.action_intents_sent;
  if ((flags & 0x02) != 0) items.task_active = true;
  // Must come after the line above: an ending phase that still carries flag 0x02 has to leave the
  // task inactive.
  if (is_ending_action_phase(phase)) items.task_active = false;
  // The history is fed from the finished bytes, so it shows the clamped values and wire flags
  // rather than the caller's arguments.
  record_consumable_action_history(u"send", p.bytes);
  if (consume) {
    RC::StringType line = u"direction=send actionId=" + num(action_id) + u" phase=" + num(phase) +
                          u" interaction=" + num(interaction_kind) + u" visual=" + num(visual_id) +
                          u" durationMs=" + num(duration) + u" montageId=" + num(montage_id) +
                          u" authorityItemId=" + num(d.authority_item_id) + u" presentationItemId=" +
                          num(d.announced_item_id) + u" taskHandle=" + num(d.observed_task_handle) +
                          u" taskStage=" + num(d.observed_stage) + u" taskActive=" + num(d.observed_active ? 1 : 0) +
                          u" physicalCarry=" + num(d.physical_carry ? 1 : 0) + u" physicalConsumable=" +
                          num(d.physical_consumable ? 1 : 0) + u" source=" + wide(d.observation_source);
    append_feature_log_line(path_join(core.options.runtime_directory, u"consumable-sync.log"), line);
  }
  return true;
}

void KvoNativeMod::record_consumable_action_history(const RC::CharType* stage, std::span<const std::uint8_t> packet) {
  // The fields are read at fixed offsets, so a packet shorter than a full action is left out.
  // Nothing is kept unless debug writes are on.
  if (!core.options.debug_writes || packet.size() < kActionPacketLength) return;
  PlayerContext& c = current_player_context();
  using A = ActionPacket;
  const ActionPacket v{packet};
  const std::uint64_t server_ms = v.u64(A::kServerTimeMs);
  ActionHistoryEntry entry;
  entry.sequence = ++c.action_history.sequence;
  entry.timeMs = now_tick();
  entry.stage = (stage != nullptr && *stage != 0) ? RC::StringType(stage) : RC::StringType(u"unknown");
  entry.playerId = v.u32(A::kPlayerId);
  entry.actionId = v.u32(A::kActionId);
  entry.serverStartTimeMs = server_ms;
  entry.durationMs = v.u32(A::kDurationMs);
  entry.type = v.u8(A::kActionType);
  entry.phase = v.u8(A::kPhase);
  entry.weapon = v.u8(A::kWeaponKind);
  entry.combo = v.u8(A::kPresentationByte);
  entry.attackId = v.u32(A::kItemId);
  entry.montageId = v.u32(A::kMontageId);
  if (items.server_clock_offset_valid && server_ms != 0) {
    // Server time plus offset gives the local start: 5000 with an offset of 95000 is 100000, so at
    // tick 100250 the age is 250 ms. A start in the future leaves the age at its default, which
    // also avoids an unsigned wrap.
    const double local = static_cast<double>(server_ms) + items.server_clock_offset_ms;
    // A start before the tick clock's zero (a large negative offset) has no age.
    if (std::isfinite(local) && local >= 0 && local <= static_cast<double>(entry.timeMs))
      entry.actionAgeMs = entry.timeMs - static_cast<std::uint64_t>(local);
  }
  // These four values come from the selected context as it stands now, not from the packet, so
  // they show how far the visual had got when the entry was made.
  entry.visualPosition = c.remote_action.visual_position;
  entry.visualInitPhase = c.remote_action.visual_init_phase;
  entry.visualPending = c.action_presentation.visualPending != 0;
  entry.visualActive = c.action_presentation.visualActive != 0;
  auto& entries = c.action_history.entries;
  // The new entry goes to the back and the loop then drops from the front, so the oldest entries
  // leave once the limit is passed.
  entries.push_back(std::move(entry));
  while (entries.size() > ActionHistoryGroup::kMaxEntries) entries.pop_front();
}

}  // namespace Brask
