// The relay's eat verb: a player eats an apple, and the others get its
// interaction as the server relays a player's action (type 8): the start
// (eating, the apple's catalog id, the first food visual) and, once the meal
// is over, its end. The action follows the last one the player sent itself.
#include <string>

#include "testing/peers/game_server/action_packets.h"
#include "testing/peers/game_server/relay_server.h"

namespace Brask::Testing {

namespace {

constexpr std::uint32_t kMealMs = 3033;  // the food animation's length
constexpr std::uint8_t kInteract = 9, kInteractStart = 20, kInteractEnd = 21, kEating = 4;

}  // namespace

bool RelayServer::start_meal(const Client& player) {
  if (scheduled_.size() + 2 > kMaxScheduled) {
    note("eat refused id=" + std::to_string(player.id));
    return false;
  }
  const std::uint64_t now = now_ms();
  ActionPacketFields f;
  f.player_id = player.id;
  f.action_id = player.last_action_id + 1 == 0 ? 1 : player.last_action_id + 1;
  f.server_time_ms = now;
  f.duration_ms = kMealMs;
  f.action_type = kInteract;
  f.phase = kInteractStart;
  f.weapon_kind = 0;
  f.interaction = kEating;
  f.flags = 0;
  f.item_id = catalog_id("itfo_apple");
  f.visual = 1;
  scheduled_.push_back({now, player.peer, player.id, build_action_packet(f), true});
  f.phase = kInteractEnd;  // its server time stays the one the meal began at
  scheduled_.push_back({now + kMealMs + 100, player.peer, player.id, build_action_packet(f), true});
  note("eat id=" + std::to_string(player.id) + " action=" + std::to_string(f.action_id) + " item=itfo_apple");
  return true;
}

}  // namespace Brask::Testing
