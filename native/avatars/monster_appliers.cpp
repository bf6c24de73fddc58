// The server monster appliers: a monster's state (type 51) and nameplate
// (type 60) checked, ordered by revision and stored; no engine work.
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "native/avatars/monster_kinds.h"
#include "native/avatars/monster_motion.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

namespace {

// Copies the bytes out because a packet field need not be aligned for its type. The value is taken
// in the machine's own byte order and no bound is checked, so callers must have checked the
// packet's length first.
template <typename T>
T read_at(std::span<const std::uint8_t> p, std::size_t at) {
  T v;
  std::memcpy(&v, p.data() + at, sizeof v);
  return v;
}
float f32_at(std::span<const std::uint8_t> p, std::size_t at) { return read_at<float>(p, at); }
std::uint64_t u64_at(std::span<const std::uint8_t> p, std::size_t at) { return read_at<std::uint64_t>(p, at); }
std::uint32_t u32_at(std::span<const std::uint8_t> p, std::size_t at) { return read_at<std::uint32_t>(p, at); }
std::uint16_t u16_at(std::span<const std::uint8_t> p, std::size_t at) { return read_at<std::uint16_t>(p, at); }

RC::StringType decimal(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}

// Counts 1, 2, 3 and every power of two are worth a log line.
bool throttled_log_due(std::uint32_t count) { return count <= 3 || std::has_single_bit(count); }

}  // namespace

// The exact length comes first, as the reads after it rely on it. The remaining checks can stand
// in any order, since they only read.
bool is_valid_monster_state(std::span<const std::uint8_t> p, std::span<const MonsterKindDefinition> catalog) {
  using P = MonsterStatePacket;
  if (p.size() != P::kLength) return false;
  if (find_monster_kind_row(catalog, u16_at(p, P::kMonsterType)) == nullptr) return false;
  if (u64_at(p, P::kMonsterId) == 0 || u32_at(p, P::kRevision) == 0) return false;
  if (p[P::kActionKind] > 4 || p[P::kSecondState] > 4) return false;
  const std::uint16_t flags = u16_at(p, P::kFlags);
  // Bit 1 must be set and nothing above bit 4 may be: 2 and 3 pass, 1 lacks the bit, and 35 is out
  // of range.
  if ((flags & 2) == 0 || flags >= 32) return false;
  // Position, velocity, yaw, health and maximum health.
  float v[9];
  // Nine floats lie side by side from kPosition on: v[0..2] position, v[3..5] velocity, v[6] yaw,
  // v[7] health, v[8] maximum health. Finiteness is tested first, so the comparisons below never
  // meet a NaN.
  for (int i = 0; i < 9; ++i) {
    v[i] = f32_at(p, P::kPosition + 4 * static_cast<std::size_t>(i));
    if (!std::isfinite(v[i])) return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(v[i]) > 1e8F) return false;
  }
  // Compares squares and so needs no root: (3000, 4000, 0) gives exactly 2.5e7 and passes, (3000,
  // 4001, 0) gives 25008001 and fails.
  const double speed_sq = double(v[3]) * v[3] + double(v[4]) * v[4] + double(v[5]) * v[5];
  if (speed_sq > 2.5e7) return false;
  const float health = v[7], max_health = v[8];
  if (!(max_health > 0.0F) || max_health > 1e6F) return false;
  return health >= 0.0F && health <= max_health + 0.01F;  // in the wire's float precision
}

// Takes one state packet into the monster's record. It only sets flags such as needs_spawn and
// despawn_pending for later engine work. Every refusal comes before the record is changed, so a
// dropped packet leaves the stored state as it was.
void KvoNativeMod::apply_monster_state(std::span<const std::uint8_t> packet, std::uint8_t channel) {
  using P = MonsterStatePacket;
  if (!is_valid_monster_state(packet, avatars.monster_kinds)) {
    write_native_debug_log(u"authoritative monster state rejected");
    return;
  }
  const std::uint64_t id = u64_at(packet, P::kMonsterId);
  const std::uint32_t revision = u32_at(packet, P::kRevision);
  const std::uint16_t flags = u16_at(packet, P::kFlags);
  const bool present = (flags & P::kFlagPresent) != 0;
  auto it = avatars.monster_states.find(id);
  const bool is_new = it == avatars.monster_states.end();
  if (is_new) {
    // Only a present state on channel 1 may create a record; others for an unknown id are dropped
    // without a log line, so a late absence cannot bring a removed monster back.
    if (!present || channel != 1) return;
    if (avatars.monster_states.size() >= AvatarsState::kMaxMonsterStates) {
      const std::uint32_t n = ++avatars.monster_states_over_capacity;
      // Logs at drops 1, 2, 4, 8 and so on, so a full table does not flood the log.
      if (std::has_single_bit(n)) {
        write_native_debug_log(u"authoritative monster state dropped: monster table full (" +
                               decimal(n) + u")");
      }
      return;
    }
    it = avatars.monster_states.emplace(id, ServerMonsterRecord{}).first;
  } else {
    ServerMonsterRecord& known = it->second;
    const std::uint32_t stored = known.state.revision();
    if (revision < stored) return;
    // An equal revision is normally taken again as a refresh. If it flips the present bit, though,
    // only channel 1 is believed.
    if (revision == stored && present != ((known.state.flags() & P::kFlagPresent) != 0) && channel != 1) return;
    const std::uint16_t stored_type = known.state.monster_type();
    // A record keeps its monster type for life. The whole packet is dropped, so the stored
    // revision does not advance and a packet of the right type may still use that revision.
    if (stored_type != 0 && stored_type != u16_at(packet, P::kMonsterType)) {
      write_native_debug_log(u"monster identity mutation rejected");
      return;
    }
  }
  ServerMonsterRecord& r = it->second;
  const double now = monotonic_now_ms();
  if (is_new) {
    // With no earlier state, the packet serves as its own predecessor, so there is no movement
    // between the two.
    std::memcpy(r.previous_state.bytes.data(), packet.data(), P::kLength);
    r.previous_receive_ms = now;
  } else {
    // Must come before the new packet is copied into r.state below, or the earlier state would be
    // lost.
    r.previous_state = r.state;
    r.previous_receive_ms = r.receive_ms;
  }
  const std::uint32_t sequence = u32_at(packet, P::kActionSequence);
  const std::uint8_t kind = packet[P::kActionKind];
  // A new sequence starts a cue only with kinds 2 to 4. Under another kind the sequence is not
  // remembered: 8 sent with kind 1 leaves cue_event_id at 7, so 8 sent later with kind 3 still
  // starts its cue. Repeats keep the played flags.
  if (sequence != 0 && (is_new || sequence != r.cue_event_id) && kind >= 2 && kind <= 4) {
    r.cue_event_id = sequence;
    r.cue_state = kind;
    r.cue_flags = flags;
    r.cue_sound_played = r.cue_blood_played = false;
    r.cue_expiry_ms = now + 6000.0;
  }
  std::memcpy(r.state.bytes.data(), packet.data(), P::kLength);
  r.receive_ms = now;
  if (present) {
    // A monster that returns before its removal was carried out keeps its record, and a spawn is
    // asked for only if it has no actor.
    r.despawn_pending = r.erase_after_despawn = false;
    if (r.actor.handle == 0) r.needs_spawn = true;
  } else {
    r.needs_spawn = false;
    r.despawn_pending = r.erase_after_despawn = true;
    net.monster_nameplates.erase(id);
  }
  ++avatars.monster_states_accepted;
}

// Checks the whole packet and decodes the name before the table is touched, so a refused packet
// never leaves a half-filled entry.
void KvoNativeMod::apply_monster_nameplate(std::span<const std::uint8_t> packet) {
  using P = MonsterSpawnPacket;
  const auto reject = [this] {
    if (throttled_log_due(++avatars.monster_nameplate_rejections))
      write_native_debug_log(u"authoritative monster nameplate state rejected");
  };
  if (packet.size() != P::kLength) return reject();
  const std::uint64_t id = u64_at(packet, P::kMonsterId);
  const std::uint32_t revision = u32_at(packet, P::kRevision);
  if (id == 0 || revision == 0 || u16_at(packet, P::kNameplateState) >= 4) return reject();
  if (packet[P::kLength - 1] != 0) return reject();
  const auto* name_begin = packet.data() + P::kName;
  // The name must end with a zero inside its field, and all bytes after that zero must be zero
  // too.
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(name_begin, 0, P::kNameBytes));
  if (zero == nullptr) return reject();
  for (const std::uint8_t* b = zero; b != name_begin + P::kNameBytes; ++b) {
    if (*b != 0) return reject();
  }
  const std::string_view name_bytes(reinterpret_cast<const char*>(name_begin), static_cast<std::size_t>(zero - name_begin));
  RC::StringType name;
  // An empty name is valid and skips the decoder.
  if (!name_bytes.empty()) {
    auto decoded = decode_utf8_display_text(name_bytes);
    if (!decoded) return reject();
    name = std::move(*decoded);
  }
  auto it = net.monster_nameplates.find(id);
  if (it != net.monster_nameplates.end()) {
    const std::uint32_t stored = it->second.packet.u32(P::kRevision);
    if (revision < stored) return;
    // An identical repeat is ignored silently, while other bytes under the same revision are a
    // contradiction and count as a rejection.
    if (revision == stored) {
      if (std::memcmp(it->second.packet.bytes.data(), packet.data(), P::kLength) == 0) return;
      return reject();
    }
  } else if (net.monster_nameplates.size() >= 4096) {
    return reject();
  } else {
    it = net.monster_nameplates.emplace(id, MonsterNameplateEntry{}).first;
  }
  std::memcpy(it->second.packet.bytes.data(), packet.data(), P::kLength);
  it->second.name = std::move(name);
  // Revision 0 is refused by both appliers, so 0 matches no stored revision and the record counts
  // as not yet applied with this nameplate.
  if (auto m = avatars.monster_states.find(id); m != avatars.monster_states.end()) m->second.applied_revision = 0;
  if (++avatars.monster_nameplates_accepted == 1) write_native_debug_log(u"authoritative monster nameplate state received");
}

// Sets the same marks as an absent state but leaves the records, with their stored revisions, in
// the table. A newer present state therefore still cancels the removal, while an older one is
// still dropped.
void KvoNativeMod::mark_all_monsters_absent() {
  for (auto& [id, r] : avatars.monster_states) {
    r.needs_spawn = false;
    r.despawn_pending = r.erase_after_despawn = true;
  }
  net.monster_nameplates.clear();
}

}  // namespace Brask
