// The relay's world items and identities, as an authoritative server keeps
// them: items its scripts place (type 49 to everyone), pickups it grants to
// the first player in reach who asks for the revision it holds (the item
// removed for everyone), and the identity (types 53 and 54) it gives a player.
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "testing/peers/game_server/identity_packets.h"
#include "testing/peers/game_server/item_packets.h"
#include "testing/peers/game_server/relay_server.h"

namespace Brask::Testing {
namespace {

constexpr std::size_t kMaxWorldItems = 256;
constexpr std::size_t kMaxTextId = 64;
// The game's pickup reach, with room for the picker's last snapshot being late.
constexpr double kPickupReach = 400;


bool is_text_id(const std::string& text) {
  if (text.empty() || text.size() > kMaxTextId) return false;
  for (const char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::uint64_t read_le(const std::vector<std::uint8_t>& p, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[at + std::size_t(i)];
  return v;
}

}  // namespace

// FNV-1a (32 bits) over the text id, 0 taken as 1.
std::uint32_t catalog_id(const std::string& text_id) {
  std::uint32_t hash = 0x811C9DC5U;
  for (const char c : text_id) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619U;
  }
  return hash == 0 ? 1U : hash;
}

bool RelayServer::place_world_item(const std::string& arguments) {
  std::istringstream in(arguments);
  std::string name, text_id;
  in >> name >> text_id;
  const Client* near = nullptr;
  for (const auto& [peer, c] : clients_)
    if (c.stage == Stage::Joined && c.placed && c.name == name) near = &c;
  if (near == nullptr || !is_text_id(text_id) || world_items_.size() >= kMaxWorldItems) {
    note(std::string("command refused: item ") +
         (near == nullptr ? "(no placed player of that name)"
                          : !is_text_id(text_id) ? "(not an item text id)" : "(too many world items)"));
    return false;
  }
  const std::uint64_t key = next_world_item_key_++;
  WorldItem& item = world_items_[key];
  item = {catalog_id(text_id), 1, near->x, near->y, near->z, 0, true};
  broadcast(build_world_item_state({.id = key, .revision = item.revision, .item = item.item, .x = item.x,
                                    .y = item.y, .z = item.z, .yaw = item.yaw, .flags = 5}),
            nullptr, 1, true);
  // The steady clock's ms, as the players' traces stamp their frames: where the player stood then.
  const auto steady =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  note("world item key=" + std::to_string(key) + " item=" + text_id + " near id=" + std::to_string(near->id) +
       " x=" + std::to_string(std::lround(item.x)) + " y=" + std::to_string(std::lround(item.y)) +
       " steadyMs=" + std::to_string(steady));
  return true;
}

// Granted to a player in reach asking for the revision the server holds: the
// item is gone for everyone (a new revision, no longer present). Any other
// request is answered to the asker alone with the state the server holds.
void RelayServer::on_world_item_pickup(const Client& client, const std::vector<std::uint8_t>& p) {
  const std::uint64_t key = read_le(p, 23, 8);
  const auto revision = std::uint32_t(read_le(p, 31, 4));
  auto it = world_items_.find(key);
  if (it == world_items_.end()) {
    note("world item pickup id=" + std::to_string(client.id) + " key=" + std::to_string(key) + " accepted=0 unknown");
    return;
  }
  WorldItem& item = it->second;
  const bool in_reach = std::hypot(client.x - item.x, client.y - item.y, client.z - item.z) <= kPickupReach;
  const bool granted = item.present && revision == item.revision && in_reach;
  if (granted) {
    item.present = false;
    ++item.revision;
  }
  const auto state = build_world_item_state({.id = key, .revision = item.revision, .item = item.item, .x = item.x,
                                             .y = item.y, .z = item.z, .yaw = item.yaw,
                                             .flags = std::uint16_t(item.present ? 5 : 4)});
  if (granted) {
    broadcast(state, nullptr, 1, true);
  } else {
    send(client, state, 1, true);
  }
  note("world item pickup id=" + std::to_string(client.id) + " key=" + std::to_string(key) +
       " revision=" + std::to_string(revision) + " accepted=" + (granted ? "1" : "0"));
}

// A newcomer learns the items lying in the world.
void RelayServer::send_world_items(const Client& to) {
  for (const auto& [key, item] : world_items_) {
    if (!item.present) continue;
    send(to,
         build_world_item_state({.id = key, .revision = item.revision, .item = item.item, .x = item.x, .y = item.y,
                                 .z = item.z, .yaw = item.yaw, .flags = 5}),
         1, true);
  }
}

void RelayServer::send_identities(const Client& newcomer) {
  const auto about = [&](const Client& of, const auto& deliver) {
    auto it = config_.identities.find(of.name);
    if (it == config_.identities.end()) return false;
    deliver(build_skin_state(of.id, 1, it->second.skin));
    deliver(build_body_head_state(of.id, 1, it->second.body, it->second.head));
    return true;
  };
  for (const auto& [peer, other] : clients_) {
    if (&other == &newcomer || other.stage != Stage::Joined) continue;
    about(other, [&](const std::vector<std::uint8_t>& p) { send(newcomer, p, 1, true); });
  }
  if (about(newcomer, [&](const std::vector<std::uint8_t>& p) { broadcast(p, nullptr, 1, true); })) {
    const auto& identity = config_.identities.at(newcomer.name);
    note("identity id=" + std::to_string(newcomer.id) + " body=" + std::to_string(identity.body) +
         " head=" + std::to_string(identity.head) + " skin=" + std::to_string(identity.skin));
  }
}

}  // namespace Brask::Testing
