// A swing's hit request: the target chosen by geometry, sent as a player hit
// request (11) or a monster hit intent (52), reliable on channel 1.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "native/combat/intent_packets.h"
#include "native/avatars/animation_helpers.h"
#include "native/avatars/monster_kinds.h"
#include "native/combat/melee_target.h"
#include "native/core/kvo_native_mod.h"
#include "platform/win32/clock.h"

namespace Brask {

// An empty result means the kind cannot make a hit request at all: 7 and above end here, so
// callers test the optional before adding a bonus to it.
std::optional<double> melee_reach(std::uint8_t weapon_kind) {
  if (weapon_kind == 0) return 145.0;
  if (weapon_kind == 1 || weapon_kind == 3 || weapon_kind == 5) return 205.0;
  if (weapon_kind == 2 || weapon_kind == 4 || weapon_kind == 6) return 235.0;
  return std::nullopt;
}

// One pass keeps the nearest candidate that passes each test. The result indexes the caller's own
// list, so that list must keep its order until the index is used.
std::optional<std::size_t> choose_melee_target(const MeleeTargetQuery& q, std::span<const MeleeCandidate> candidates) {
  const auto reach = melee_reach(std::min<std::uint8_t>(q.weapon_kind, 9));
  if (!reach) return std::nullopt;
  const double cos_yaw = std::cos(q.yaw_radians), sin_yaw = std::sin(q.yaw_radians);
  double best = std::numeric_limits<double>::max();
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const MeleeCandidate& c = candidates[i];
    const double dx = c.x - q.x, dy = c.y - q.y, dz = c.z - q.z;
    // Distance is measured on the ground plane alone; height has its own limit of 150 either way.
    const double d = std::sqrt(dx * dx + dy * dy);
    // The finite checks come first because a NaN height would pass the 150 test, every comparison
    // with NaN being false. A one-handed weapon and a monster bonus of 70 reach 275, so a monster
    // at 230 is kept where a player at 230 is not.
    if (!std::isfinite(d) || !std::isfinite(dz) || d > *reach + (c.monster ? c.reach_bonus : 0.0) ||
        std::fabs(dz) > 150.0 || !(d < best))
      continue;
    // Up to 70 units the direction is ignored, which also keeps a distance of zero out of the
    // divisions. Beyond that, facing is the cosine of the angle to the target: with yaw 0, (-80,
    // 0) gives -1 and is refused, while (0, 100) gives 0 and is kept.
    if (d > 70.0) {
      const double facing = cos_yaw * dx / d + sin_yaw * dy / d;
      if (!std::isfinite(facing) || facing < 0) continue;
    }
    // Updated only after the facing test, so a near target behind cannot shut out a farther one
    // ahead.
    best = d;
    chosen = i;
  }
  return chosen;
}

std::optional<double> monster_reach_bonus(std::span<const MonsterKindDefinition> catalog, std::uint16_t kind) {
  const MonsterKindDefinition* row = find_monster_kind_row(catalog, kind);
  // A NaN bonus would make the reach comparison false at any distance, so it is treated like a
  // missing row.
  if (row == nullptr || !std::isfinite(row->hit_reach_bonus)) return std::nullopt;
  return row->hit_reach_bonus;
}

// A packet sink, when set, replaces both the network send and the real flush, yet the flush is
// still counted. A failed send returns before the sent and flush counters change.
bool KvoNativeMod::send_combat_packet(std::span<const std::uint8_t> bytes, std::uint8_t channel, bool reliable,
                                      bool flush) {
  const bool sent = combat.packet_sink ? combat.packet_sink(bytes, channel, reliable)
                                       : send_enet_packet(bytes, channel, reliable);
  if (!sent) {
    ++combat.send_failures;
    return false;
  }
  ++net.packetsSent;
  if (flush) {
    ++combat.flushes;
    if (!combat.packet_sink) flush_enet_host();
  }
  return true;
}

bool KvoNativeMod::combat_session_ready() {
  if (!core.options.combat_visual || !net.connected || net.playerId == 0) return false;
  if (combat.packet_sink) return combat.sink_peer_connected;
  return net.enet_peer != nullptr && enet_peer_connected();
}

bool KvoNativeMod::send_melee_hit_request(RC::Unreal::AActor* pawn, std::uint32_t action_id) {
  if (!combat_session_ready() || !is_live_object(pawn) || action_id == 0) return false;
  const std::uint8_t kind = std::min<std::uint8_t>(combat.local_action.weapon, 9);
  if (!melee_reach(kind)) return false;
  const RC::Unreal::FVector at = pawn->K2_GetActorLocation();
  MeleeTargetQuery q{kind, at.GetX(), at.GetY(), at.GetZ(), pawn->K2_GetActorRotation().GetYaw() * M_PI / 180.0};

  std::vector<MeleeCandidate> candidates;
  // Players are gathered before monsters because the chooser does not sort: at equal distance the
  // earlier entry wins.
  for (const auto& [id, context] : core.player_contexts) {
    if (!context) continue;
    RC::Unreal::AActor* proxy = context_proxy_actor(*context);
    if (proxy == nullptr) continue;
    const RC::Unreal::FVector p = proxy->K2_GetActorLocation();
    // The table key stands in while the context's identity has no player id.
    candidates.push_back({false, context->identity.playerId != 0 ? context->identity.playerId : id, p.GetX(), p.GetY(),
                          p.GetZ(), 0});
  }
  for (const auto& [entity, record] : avatars.monster_states) {
    if (entity == 0) continue;
    const auto bonus = monster_reach_bonus(avatars.monster_kinds, record.state.monster_type());
    const std::uint16_t flags = record.state.flags();
    // The bonus is tested here before it is dereferenced below; a kind without a usable one never
    // becomes a candidate.
    if (!bonus || (flags & 1) == 0 || (flags & 16) != 0 || record.state.action_kind() == 4) continue;
    float pos[3];
    std::memcpy(pos, record.state.bytes.data() + MonsterStatePacket::kPosition, sizeof pos);
    candidates.push_back({true, entity, pos[0], pos[1], pos[2], *bonus});
  }
  const auto chosen = choose_melee_target(q, candidates);
  if (!chosen) return false;
  const MeleeCandidate& target = candidates[*chosen];
  auto& counters = combat.melee_hits;
  const std::uint64_t now = Platform::clock_source().tick_count_ms();
  if (target.monster) {
    MonsterHitIntentPacket p;
    p.put_u32(p.kPlayerId, net.playerId);
    // The number is taken before the send, so a failed send still uses it up. Monster and player
    // requests count separately.
    p.put_u32(p.kSequence, ++counters.monster_hit_intent_sequence);
    p.put_u64(p.kSenderTickMs, now);
    p.put_u64(p.kMonsterEntityId, target.id);
    p.put_u32(p.kActionId, action_id);
    p.put_u8(p.kOne, 1);
    p.put_u8(p.kWeaponKind, kind);
    p.put_f32(p.kTargetPoint, static_cast<float>(target.x));
    p.put_f32(p.kTargetPoint + 4, static_cast<float>(target.y));
    p.put_f32(p.kTargetPoint + 8, static_cast<float>(target.z));
    if (!send_combat_packet(p.bytes, 1, true, true)) return false;
    ++counters.monster_hit_intents_sent;
    combat.combat_stage = "monster-hit-intent-sent";
    return true;
  }
  MeleeHitRequestPacket p;
  p.put_u32(p.kPlayerId, net.playerId);
  p.put_u32(p.kTargetPlayerId, static_cast<std::uint32_t>(target.id));
  p.put_u32(p.kSequence, ++counters.player_hit_request_sequence);
  p.put_u32(p.kActionId, action_id);
  p.put_u64(p.kSenderTickMs, now);
  if (!send_combat_packet(p.bytes, 1, true, true)) return false;
  ++counters.hitRequestsSent;
  combat.combat_stage = "hit-request-sent";
  return true;
}

RC::Unreal::AActor* context_proxy_actor(const PlayerContext& context) {
  RC::Unreal::UObject* proxy = nullptr;
  // A non-zero handle decides alone: if it does not lead to a live object the result is null, and
  // the raw pointer is not tried.
  if (context.proxy.remoteProxyHandle != 0) {
    proxy = resolve_weak_object_handle(context.proxy.remoteProxyHandle);
  } else {
    proxy = context.proxy.remoteProxy;
  }
  return is_live_object(proxy) ? static_cast<RC::Unreal::AActor*>(proxy) : nullptr;
}

}  // namespace Brask
