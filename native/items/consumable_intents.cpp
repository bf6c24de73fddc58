// Consumable intents (type 29): what the local player consumed, sent to the
// server, kept in a slot until the result arrives, resent three times at most
// and released after 15 s; a release brings the server's vitals back into the game.
#include <charconv>
#include <cmath>
#include <cstring>

#include "native/core/kvo_native_mod.h"
#include "native/core/stored_packet.h"
#include "native/engine/feature_log.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

using IntentPacket = StoredPacket<kConsumableIntentType, kConsumableIntentLength>;

// A use that passes the checks becomes one fixed-length packet, which goes out and is then kept in
// a slot; later passes and the release read sequence, item, kind and build time back from those
// bytes. An update pass first frees or resends slots and then carries out a due vitals refresh, so
// a time-out gets its refresh in the same pass, while a release by result sets it a little ahead.
// The record's pending flag is derived from the slots and has to be recomputed once one is freed.
std::uint64_t now_tick() { return Platform::clock_source().tick_count_ms(); }

RC::StringType num(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}

RC::StringType num_f(float v) {
  char buffer[32];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return RC::StringType(buffer, r.ptr);
}

// memcpy because the fields lie at unaligned offsets such as 11 and 23; the caller keeps at + 4
// within the packet.
std::uint32_t packet_u32(const std::array<std::uint8_t, kConsumableIntentLength>& p, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, p.data() + at, 4);
  return v;
}

std::uint64_t packet_u64(const std::array<std::uint8_t, kConsumableIntentLength>& p, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, p.data() + at, 8);
  return v;
}

void recompute_pending(ConsumableIntentRecord& r) {
  r.pending = false;
  for (const auto& slot : r.slots) r.pending = r.pending || slot.active;
}

}  // namespace

void KvoNativeMod::reset_consumable_intents() {
  auto& r = items.consumable_intents;
  for (auto& slot : r.slots) {
    slot = PendingConsumableIntent{};
    // An idle slot still holds a packet with its default header, not a blank one.
    slot.packet = IntentPacket{}.bytes;
  }
  r.sequence = 0;
  r.pending = false;
}

// Player and sequence are read back from the bytes, so a stored packet is refused once the local
// player id has changed. First sends are counted by the caller, resends here and only on success.
bool KvoNativeMod::send_consumable_intent_packet(std::span<const std::uint8_t> packet, bool resend) {
  if (packet.size() != kConsumableIntentLength || !items_session_connected()) return false;
  std::uint32_t player = 0, sequence = 0;
  std::memcpy(&player, packet.data() + 7, 4);
  std::memcpy(&sequence, packet.data() + 11, 4);
  if (net.playerId == 0 || player != net.playerId || sequence == 0) return false;
  if (!send_items_packet(packet)) return false;
  if (resend) {
    ++items.consumable_intents.resends_sent;
    items.consumable_result = "consumable-intent-retried";
  }
  return true;
}

bool KvoNativeMod::send_consumable_intent(std::uint32_t item_id, std::uint8_t kind, float before, float after,
                                          float maximum) {
  auto& r = items.consumable_intents;
  PendingConsumableIntent* slot = nullptr;
  for (auto& s : r.slots) {
    if (!s.active) {
      slot = &s;
      break;
    }
  }
  // These refusals come before the sequence is touched and use no number. The finite tests are
  // needed beside maximum <= 0, a comparison that is false for NaN.
  if (slot == nullptr || !items_session_connected() || net.playerId < 1 || item_id == 0 || kind == 0 ||
      !std::isfinite(before) || !std::isfinite(after) || !std::isfinite(maximum) || maximum <= 0)
    return false;
  const std::uint64_t now = now_tick();
  std::uint32_t sequence = r.sequence + 1;
  // After 4294967295 the sum wraps to 0, which the packet sender refuses, so numbering goes on at
  // 1.
  if (sequence == 0) sequence = 1;
  // Stored before the send: a failed send uses up its number and the next try gets a new one.
  r.sequence = sequence;
  IntentPacket p;
  p.put_u32(7, static_cast<std::uint32_t>(net.playerId));
  p.put_u32(11, sequence);
  p.put_u64(15, now);
  p.put_u32(23, item_id);
  p.put_u8(27, kind);
  p.put_f32(28, before);
  p.put_f32(32, after);
  p.put_f32(36, maximum);
  if (!send_consumable_intent_packet(p.bytes, false)) return false;
  // The slot is taken only after the send succeeded, so a failed first send leaves nothing to
  // resend.
  slot->packet = p.bytes;
  slot->last_send_ms = now;
  slot->resends = 0;
  slot->active = true;
  r.last_sequence = sequence;
  r.last_item_id = item_id;
  r.last_kind = kind;
  r.last_tick_ms = now;
  r.last_before = before;
  r.last_after = after;
  r.last_maximum = maximum;
  r.pending = true;
  ++r.sent;
  items.consumable_result = "consumable-intent-sent";
  const auto& d = items.detection;
  append_feature_log_line(
      path_join(core.options.runtime_directory, u"consumable-detection.log"),
      u"event=intent-sent sequence=" + num(sequence) + u" actionId=" + num(combat.local_action.actionId) +
          u" itemId=" + num(item_id) + u" visual=" + num(kind) + u" before=" + num_f(before) + u" after=" +
          num_f(after) + u" maximum=" + num_f(maximum) + u" taskHandle=" + num(d.observed_task_handle) +
          u" taskStage=" + num(d.observed_stage) + u" source=" +
          RC::StringType(d.observation_source.begin(), d.observation_source.end()));
  return true;
}

void KvoNativeMod::update_consumable_intents(RC::Unreal::AActor* pawn) {
  if (!is_live_object(pawn)) return;
  auto& r = items.consumable_intents;
  const std::uint64_t now = now_tick();
  for (auto& slot : r.slots) {
    if (!slot.active) continue;
    const std::uint64_t built = packet_u64(slot.packet, 15);
    // Age counts from the build time, which resends don't alter. Built at 100000, an intent still
    // waits at 115000 and is released at 115001. Testing now > built first keeps the unsigned
    // difference from wrapping.
    if (now > built && now - built > kConsumableIntentTimeoutMs) {
      slot.active = false;
      ++r.timeouts;
      ++r.failures;
      // A deadline of now is already due, so the refresh below runs in this same pass.
      r.authority_refresh_deadline_ms = now;
      items.consumable_result = "consumable-result-timeout";
      continue;
    }
    if (slot.resends < kConsumableIntentMaxResends && now > slot.last_send_ms &&
        now - slot.last_send_ms > kConsumableIntentResendMs) {
      // Set before the send, so a failed resend also uses one of the tries and waits the full
      // interval again.
      slot.last_send_ms = now;
      ++slot.resends;
      if (!send_consumable_intent_packet(slot.packet, true)) ++r.failures;
    }
  }
  recompute_pending(r);
  // Zero means no refresh is scheduled. The mask is merged by OR, which keeps bits that were
  // already waiting.
  if (r.authority_refresh_deadline_ms != 0 && now >= r.authority_refresh_deadline_ms) {
    r.authority_refresh_deadline_ms = 0;
    auto& p = items.progression;
    p.pending = p.stored;
    p.pending_mask |= p.stored_mask;
  }
}

bool KvoNativeMod::release_consumable_intent(std::uint32_t sequence, std::uint32_t item_id, std::uint8_t kind,
                                             bool accepted) {
  auto& r = items.consumable_intents;
  for (auto& slot : r.slots) {
    // All three values must match; a second result for the same intent, or one after the time-out,
    // finds no active slot and returns false.
    if (!slot.active || packet_u32(slot.packet, 11) != sequence || packet_u32(slot.packet, 23) != item_id ||
        slot.packet[27] != kind)
      continue;
    slot.active = false;
    recompute_pending(r);
    ++(accepted ? r.accepted : r.rejected);
    // Released at 100000, the refresh falls due at 100250; another release before then moves it
    // later.
    r.authority_refresh_deadline_ms = now_tick() + 250;
    r.last_sequence = 0;
    r.last_item_id = 0;
    r.last_kind = 0;
    r.last_tick_ms = 0;
    return true;
  }
  return false;
}

}  // namespace Brask
