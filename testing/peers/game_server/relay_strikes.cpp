// The relay's strike verb: the monster strikes a player back, and the server's
// hit result on that player (type 12) goes to everyone, the struck player
// itself included, as an authoritative server tells the target and those who
// see it: a hit reaction from the front, the impact effect, and a knock-back
// away from where the player faces.
#include <cmath>
#include <string>

#include "testing/peers/game_server/hit_packets.h"
#include "testing/peers/game_server/relay_server.h"

namespace Brask::Testing {

namespace {

constexpr float kStrikeDamage = 20, kMaxHealth = 100, kKnockbackUnits = 120;

}  // namespace

bool RelayServer::start_strike(const Client& player) {
  if (!player.placed) {
    note("strike refused id=" + std::to_string(player.id));
    return false;
  }
  const double yaw = double(player.yaw) * M_PI / 180.0;
  HitResultFields hit;
  hit.attacker_id = 0;  // the monster: no player
  hit.target_id = player.id;
  hit.hit_id = 70000 + ++fight_serial_;
  hit.request_id = 0;
  hit.server_time_ms = now_ms();
  hit.damage = kStrikeDamage;
  hit.health_after = kMaxHealth - kStrikeDamage;
  hit.max_health = kMaxHealth;
  hit.flags = 2;  // the impact effect, not fatal
  hit.reaction = 1;
  hit.direction = 0;
  hit.impact = {player.x, player.y, player.z + 100};
  hit.knockback_direction = {-float(std::cos(yaw)), -float(std::sin(yaw))};
  hit.knockback_distance = kKnockbackUnits;
  broadcast(build_hit_result(hit), nullptr, 1, true);
  note("strike id=" + std::to_string(player.id) + " hit=" + std::to_string(hit.hit_id) +
       " health=" + std::to_string(int(hit.health_after)));
  return true;
}

}  // namespace Brask::Testing
