// The relay's fight verbs: what an authoritative server sends the other
// players once a player's cast or bow shot is under way, as a timed script of
// packets (cast states, the projectile's spawn, snapshots, impact and end;
// ranged sync, draw and release states, the arrow, its updates, impact and
// end, then the clear), from that player's last place and facing.
#include <charconv>
#include <cmath>
#include <sstream>
#include <string>

#include "testing/peers/game_server/ranged_packets.h"
#include "testing/peers/game_server/relay_server.h"
#include "testing/peers/game_server/spell_packets.h"

namespace Brask::Testing {

namespace {

constexpr std::size_t kMaxPendingFights = 64;
constexpr float kSpellSpeed = 1500, kArrowSpeed = 3000;

Vec3 ahead(float x, float y, float z, float yaw_degrees, float distance) {
  const double yaw = double(yaw_degrees) * M_PI / 180.0;
  return {x + distance * float(std::cos(yaw)), y + distance * float(std::sin(yaw)), z};
}
Vec3 along(float yaw_degrees, float speed) { return ahead(0, 0, 0, yaw_degrees, speed); }

template <typename T>
bool whole_number(const std::string& text, T& out) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, out);
  return !text.empty() && error == std::errc() && at == end;
}

}  // namespace

bool RelayServer::command_fight(const std::string& verb, const std::string& rest) {
  // "<id> [after ms]", each a whole decimal number: a stream's extraction
  // would read a word or an overflow as no delay and "-N" as a wrapped id.
  std::istringstream args(rest);
  std::string id_text, after_text, extra;
  args >> id_text >> after_text >> extra;
  std::uint32_t id = 0;
  long long after = 0;
  const bool well_formed = whole_number(id_text, id) && (after_text.empty() || whole_number(after_text, after)) &&
                           extra.empty();
  const Client* from = well_formed && id != 0 ? joined(id) : nullptr;
  if (from == nullptr || after < 0 || after > 60000 || pending_fights_.size() >= kMaxPendingFights ||
      (after == 0 && !from->placed)) {
    note("command refused: " + verb + " " + rest);
    return false;
  }
  if (after > 0) {
    const FightKind kind = verb == "cast"     ? FightKind::Cast
                           : verb == "strike" ? FightKind::Strike
                           : verb == "eat"    ? FightKind::Eat
                                              : FightKind::Shoot;
    pending_fights_.push_back({now_ms() + std::uint64_t(after), kind, id});
    return true;
  }
  if (verb == "eat") return start_meal(*from);
  return verb == "strike" ? start_strike(*from) : start_fight(verb == "cast", *from);
}

bool RelayServer::start_fight(bool cast_spell, const Client& player) {
  const Client* from = &player;
  const std::uint32_t id = player.id;
  if (!from->placed || scheduled_.size() + 16 > kMaxScheduled) {
    note(std::string(cast_spell ? "cast" : "shoot") + " refused id=" + std::to_string(id));
    return false;
  }
  const std::uint64_t now = now_ms();
  const auto at = [&](std::uint64_t after, std::vector<std::uint8_t> packet, bool reliable) {
    scheduled_.push_back({now + after, from->peer, id, std::move(packet), reliable});
  };
  const float x = from->x, y = from->y, z = from->z + 100, yaw = from->yaw;
  if (cast_spell) {
    // A Fire Bolt: cast start, release, a projectile that flies 400 ms and strikes
    // the first other placed player (setting it on fire), else the world.
    const std::uint32_t cast = ++fight_serial_, projectile = 50000 + fight_serial_;
    SpellCastFields state;
    state.player = id;
    state.cast = cast;
    state.start_ms = now;
    state.duration_ms = 1300;
    const auto phase = [&](std::uint8_t p, std::uint64_t after) {
      state.phase = p;
      state.server_time_ms = now + after;
      at(after, build_spell_cast_state(state), true);
    };
    phase(2, 0);
    phase(5, 400);
    SpellProjectileFields spawn;
    spawn.projectile = projectile;
    spawn.owner = id;
    spawn.cast = cast;
    spawn.origin = ahead(x, y, z, yaw, 60);
    spawn.velocity = along(yaw, kSpellSpeed);
    at(450, build_spell_projectile_spawn(spawn), true);
    for (std::uint32_t n = 1; n <= 3; ++n)
      at(450 + 100 * n, build_spell_projectile_snapshot(projectile, n, ahead(x, y, z, yaw, 60 + kSpellSpeed * 0.1F * float(n)),
                                                        spawn.velocity),
         false);
    MagicImpactFields impact;
    impact.projectile = projectile;
    impact.caster = id;
    impact.position = ahead(x, y, z, yaw, 60 + kSpellSpeed * 0.4F);
    const Client* struck = nullptr;
    for (const auto& [peer, other] : clients_)
      if (other.stage == Stage::Joined && other.id != id && other.placed && (struck == nullptr || other.id < struck->id)) struck = &other;
    if (struck != nullptr) {
      impact.impact_kind = 1;
      impact.target = struck->id;
      impact.effect = 2;
      impact.position = {struck->x, struck->y, struck->z + 100};
    }
    at(850, build_magic_impact(impact), true);
    at(900, build_spell_projectile_despawn(projectile), true);
    phase(8, 1300);
    note("cast id=" + std::to_string(id) + " cast=" + std::to_string(cast) + " projectile=" + std::to_string(projectile));
    if (struck != nullptr) note("burn id=" + std::to_string(id) + " target=" + std::to_string(struck->id));
    return true;
  }
  // A bow shot: the bow in hand, the draw, the release with its arrow, 280 ms of flight, the impact, the clear.
  const std::uint32_t action = fight_serial_ + 1, projectile = 60000 + fight_serial_ + 1;
  fight_serial_ += 3;
  RangedStateFields state;
  state.player = id;
  state.flags = 3;
  state.weapon_item = 500;
  state.origin = {x, y, z};
  state.aim = along(yaw, 1);
  const auto ranged = [&](bool sync, std::uint32_t a, std::uint8_t archery, std::uint32_t shot, std::uint64_t after) {
    state.action = a;
    state.archery_state = archery;
    state.shot = shot;
    state.server_time_ms = state.action_start_ms = now + after;
    at(after, sync ? build_ranged_sync(state) : build_ranged_state(state), true);
  };
  ranged(true, action, 9, 0, 0);
  ranged(false, action + 1, 9, 0, 100);
  ranged(false, action + 2, 10, 1, 700);
  RangedProjectileFields shot;
  shot.projectile = projectile;
  shot.owner = id;
  shot.action = action + 2;
  shot.shot = 1;
  shot.server_time_ms = now + 720;
  shot.position = ahead(x, y, z, yaw, 40);
  shot.velocity = along(yaw, kArrowSpeed);
  at(720, build_ranged_projectile(shot), true);
  for (std::uint32_t n = 1; n <= 2; ++n)
    at(720 + 100 * n,
       build_ranged_projectile_update(projectile, n, ahead(x, y, z, yaw, 40 + kArrowSpeed * 0.1F * float(n)), shot.velocity),
       false);
  RangedImpactFields impact;
  impact.projectile = projectile;
  impact.owner = id;
  impact.hit_serial = projectile;
  impact.server_time_ms = now + 1000;
  impact.impact_kind = 0;
  impact.point = ahead(x, y, z, yaw, 40 + kArrowSpeed * 0.28F);
  impact.direction = along(yaw, 1);
  at(1000, build_ranged_impact(impact), true);
  at(1050, build_ranged_projectile_end(projectile), true);
  at(1400, build_ranged_clear(id, now + 1400), true);
  note("shoot id=" + std::to_string(id) + " action=" + std::to_string(action + 2) +
       " projectile=" + std::to_string(projectile));
  return true;
}

// Due fights start; due packets go to everyone but the player they are about;
// a player who left takes its script with it.
void RelayServer::send_scheduled() {
  const std::uint64_t now = now_ms();
  // Fights due now start from where their player is now.
  for (auto it = pending_fights_.begin(); it != pending_fights_.end();) {
    if (it->due_ms > now) {
      ++it;
      continue;
    }
    const PendingFight due = *it;
    it = pending_fights_.erase(it);
    if (const Client* player = joined(due.id)) {
      if (due.kind == FightKind::Strike) {
        start_strike(*player);
      } else if (due.kind == FightKind::Eat) {
        start_meal(*player);
      } else {
        start_fight(due.kind == FightKind::Cast, *player);
      }
    } else {
      const char* verb = due.kind == FightKind::Cast     ? "cast"
                         : due.kind == FightKind::Strike ? "strike"
                         : due.kind == FightKind::Eat    ? "eat"
                                                         : "shoot";
      note(std::string(verb) + " dropped: no player " + std::to_string(due.id));
    }
  }
  for (auto it = scheduled_.begin(); it != scheduled_.end();) {
    auto from = clients_.find(it->from);
    if (from == clients_.end() || from->second.stage != Stage::Joined || from->second.id != it->id) {
      it = scheduled_.erase(it);
      continue;
    }
    if (it->due_ms > now) {
      ++it;
      continue;
    }
    broadcast(it->packet, &from->second, it->reliable ? 1 : 0, it->reliable);
    it = scheduled_.erase(it);
  }
}

}  // namespace Brask::Testing
