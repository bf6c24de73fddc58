// A relay server double for local sessions: many clients on real ENet, each
// through the device handshake (and the join password when one is set), then
// player ids, the welcome and roster, and the players' packets relayed to one
// another as an authoritative server echoes them. It can stream seeded
// synthetic players and kick or ban a player on a command. Single-threaded:
// the owner calls service() in its loop. Test support, not a product server.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/peers/game_server/mechanism_authority.h"
#include "testing/peers/game_server/proof_check.h"

namespace Brask::Testing {

// An item's catalog id from its text id, as the game's catalog makes it (relay_world_items.cpp).
std::uint32_t catalog_id(const std::string& text_id);

struct RelayConfig {
  std::string server_id = "00112233445566778899aabb";
  std::optional<std::string> join_password;
  std::uint16_t port = 0;  // 0: an ephemeral port
  std::size_t max_clients = 64;
  std::uint32_t bots = 0;  // synthetic players, at most 63
  std::uint64_t seed = 1;
  double bot_rate_hz = 30.0;
  // Added to every synthetic player's y: a session keeps them clear of its players' fight.
  float bots_north = 0;
  // The link the synthetic players' snapshots cross, seeded so runs repeat:
  // each is lost with this chance and held back a uniform share of the send
  // period up to this one (0.2: up to a fifth of a period late).
  double bot_loss = 0, bot_jitter = 0;
  std::uint64_t session_epoch = 77;
  std::uint16_t minute_of_day = 600;  // world time sent after each welcome
  std::uint8_t weather = 1;
  // A client that has not finished the handshake by then is disconnected, so
  // silent peers cannot hold the server's slots.
  std::uint32_t handshake_timeout_ms = 10000;
  // A server monster that keeps 100 units in front of the player of this name
  // (from that player's snapshots), streamed at 10 Hz to everyone and hurt by
  // that player's hit intents; empty: no monster.
  std::string monster_near;
  // The voice server each joined player's voice ticket names (0: no tickets)
  // and the session its credentials belong to; every player is heard by the
  // others within this radius.
  std::uint16_t voice_port = 0;
  std::uint64_t voice_session_id = 0;
  float voice_max_distance = 20000;
  // The identity the server gives each player of these names (body, head and
  // skin catalog indexes), sent about it to everyone, itself included.
  struct Identity {
    std::uint8_t body = 0, head = 0, skin = 0;
  };
  std::map<std::string, Identity> identities;
  // The resource whose scripts hear a "players" event (a JSON list of names,
  // the receiver's own first) whenever someone joins or leaves; empty: none.
  std::string players_event_resource;
};

// One synthetic player's pose at a time, from its seeded path of legs (walk,
// run, turn, jump, stop): the same seed gives the same poses.
struct BotPose {
  float x = 0, y = 0, z = 0, yaw = 0;
  float vx = 0, vy = 0, vz = 0, speed = 0;
  std::uint8_t gait = 0;  // 0 stop, 1 walk, 2 run
};
class BotPath {
 public:
  enum class Leg : std::uint8_t { Walk, Run, Turn, Jump, Stop };
  BotPath(std::uint64_t seed, std::uint32_t index);
  BotPose at(double seconds) const;

 private:
  struct Segment {
    Leg leg;
    double start, length;  // seconds
    float yaw_rate;        // degrees per second while turning
  };
  std::vector<Segment> segments_;
  float origin_x_, origin_y_;
};

// Packets this double builds (little-endian, header included).
std::vector<std::uint8_t> relay_packet(std::uint8_t type, std::size_t size);
std::vector<std::uint8_t> bot_snapshot(std::uint32_t id, std::uint32_t sequence, std::uint64_t ticks,
                                       const BotPose& pose);
// The voice ticket (type 55) and a speaker's voice properties (type 56,
// positional, voice on, volume 1).
std::vector<std::uint8_t> voice_ticket_packet(std::uint32_t id, std::uint64_t session_id, std::uint16_t port,
                                              const Bytes32& token);
std::vector<std::uint8_t> voice_speaker_packet(std::uint32_t id, float max_distance);
// A player's armor as the server holds it (type 33): the intent it answers, 0 for none.
std::vector<std::uint8_t> armor_state_packet(std::uint32_t id, std::uint32_t sequence, std::uint8_t index,
                                             std::uint32_t revision, std::uint32_t acknowledged);
// The relay's monster: its entity id and kind (a wolf, within the kind catalog).
inline constexpr std::uint64_t kRelayMonsterId = 9001;
inline constexpr std::uint16_t kRelayMonsterKind = 3;

class RelayServer {
 public:
  explicit RelayServer(RelayConfig config, std::function<void(const std::string&)> log = {});
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  std::uint16_t port() const { return port_; }

  // The steady clock's ms at its start: the synthetic players' paths count from it.

  std::uint64_t started_steady_ms() const { return start_ms_; }
  // The clock the synthetic players' paths run on: seconds since the server started.
  double seconds_since_start() const;
  // One service round: packets in, bots streamed, waiting at most wait_ms.
  void service(int wait_ms);
  // "kick <id> [reason]", "ban <id> [reason]", "time <minute>", "weather <0..4>",
  // "item <player name> <item text id>" (a world item placed where that player
  // stands, as a server script would),
  // "flood <id> <count>" (that player's last snapshot sent to the others
  // <count> times, 1 to 100,000, spread over one second, as a client gone
  // wild would), "cast <id> [after ms]" and "shoot <id> [after ms]"
  // (relay_actions.cpp: that player's Fire Bolt or bow shot sent to the others
  // as the server plays it out, over about 1.4 s, from its place then; after
  // up to 60,000 ms), "strike <id> [after ms]" (relay_strikes.cpp: the server's
  // hit result on that player, as the monster striking back, sent to everyone,
  // the player itself included). Returns false (and logs why) for anything else.
  bool command(const std::string& line);
  // Told each voice ticket handed out (player id, token) and each player who
  // left, so the voice server admits exactly the players present.
  void set_voice_hooks(std::function<void(std::uint32_t, const Bytes32&)> ticket,
                       std::function<void(std::uint32_t)> left) {
    voice_ticket_ = std::move(ticket);
    voice_left_ = std::move(left);
  }
  // Disconnects everyone and flushes, as a server that shuts down.
  void shutdown();

  struct PlayerStats {
    std::uint32_t id = 0;
    std::string name;
    std::uint64_t snapshots_in = 0, relayed_in = 0, events_in = 0;
    std::uint64_t snapshots_out = 0;  // players' and bots' snapshots sent to this one
    std::uint64_t monster_hits = 0;   // hit intents on the monster that landed
  };
  // Every player who joined, those who have left included, by id.
  std::vector<PlayerStats> players() const;
  std::size_t refused() const { return refused_; }

 private:
  enum class Stage : std::uint8_t { Hello, Proof, Joined, Leaving };
  struct Client {
    void* peer = nullptr;
    Stage stage = Stage::Hello;
    std::uint32_t id = 0;
    Bytes64 public_key{};
    std::string serial, name;
    std::uint64_t challenge_id = 0;
    Bytes32 nonce{};
    std::uint64_t connected_ms = 0;
    std::uint64_t snapshots_in = 0, relayed_in = 0, events_in = 0, snapshots_out = 0, monster_hits = 0;
    bool placed = false;  // a snapshot of its own has given its place
    std::uint32_t last_action_id = 0;  // of the last action (type 8) it sent
    std::vector<std::uint8_t> last_snapshot;  // as relayed, under its id
    float x = 0, y = 0, z = 0, yaw = 0;
    // The armor the server holds for it: index, revision and appearance sequence.
    std::uint8_t armor_index = 0;
    std::uint32_t armor_revision = 0, armor_sequence = 0;
  };
  struct Monster {
    std::uint32_t revision = 0, action_sequence = 0;
    std::uint64_t hit_until_ms = 0;
    float x = 0, y = 0, z = 0, yaw = 0, health = 100;
    bool shown = false;
  };
  struct Bot {
    std::uint32_t id;
    BotPath path;
    std::uint32_t sequence = 0;
  };

  void on_receive(Client& client, const std::vector<std::uint8_t>& p);
  void on_hello(Client& client, const std::vector<std::uint8_t>& p);
  void on_proof(Client& client, const std::vector<std::uint8_t>& p);
  void join(Client& client);
  void refuse(Client& client, std::uint8_t code, const std::string& reason);
  void leave(void* peer);
  void send_players_events();
  void relay(const Client& from, std::vector<std::uint8_t> p, std::uint8_t channel, bool reliable);
  void send(const Client& to, const std::vector<std::uint8_t>& p, std::uint8_t channel, bool reliable);
  void broadcast(const std::vector<std::uint8_t>& p, const Client* except, std::uint8_t channel, bool reliable,
                 bool snapshot = false);
  void stream_bots();
  void stream_monster();
  void stream_flood();
  void on_monster_hit(Client& client, const std::vector<std::uint8_t>& p);
  void on_armor_intent(Client& client, const std::vector<std::uint8_t>& p);
  std::vector<std::uint8_t> armor_state(const Client& of, std::uint32_t acknowledged) const;
  void on_mechanism_intent(const Client& client, const std::vector<std::uint8_t>& p);
  // World items the server placed and the pickups it grants (relay_world_items.cpp).
  bool place_world_item(const std::string& arguments);
  void on_world_item_pickup(const Client& client, const std::vector<std::uint8_t>& p);
  void send_world_items(const Client& to);
  // The identities of the newcomer and of those present (relay_world_items.cpp).
  void send_identities(const Client& newcomer);
  std::vector<std::uint8_t> monster_state();
  void drop_stalled_handshakes();
  std::uint32_t take_id();
  std::vector<std::uint8_t> world_environment() const;
  std::uint64_t now_ms() const;
  Client* joined(std::uint32_t id);
  void note(const std::string& line) const;

  RelayConfig config_;
  std::function<void(const std::string&)> log_;
  void* host_ = nullptr;
  std::uint16_t port_ = 0;
  std::map<void*, Client> clients_;  // bounded by the host's peer count
  // Every event sent to a player takes the next of this one sequence, as a
  // server numbers its own: a runtime delivers only newer ones.
  std::uint32_t event_sequence_ = 0;
  bool players_changed_ = false;  // a players event is due at the end of this pass
  std::set<std::string> banned_;     // serials; bounded by the ban commands given
  std::vector<PlayerStats> departed_;  // players who left; at most 4096
  std::vector<Bot> bots_;
  std::uint32_t next_id_ = 1;
  std::uint32_t environment_revision_ = 1;
  std::size_t refused_ = 0;
  std::uint64_t start_ms_ = 0;
  std::uint64_t next_bot_ms_ = 0;
  // Held-back synthetic snapshots by the ms they go out; at most kMaxHeld.
  std::multimap<std::uint64_t, std::vector<std::uint8_t>> held_;
  std::uint64_t link_state_ = 0;
  void send_held();
  Monster monster_;
  struct Flood {
    void* from = nullptr;  // the client whose snapshot floods; null: none
    std::uint64_t count = 0, sent = 0, start_ms = 0;
  };
  Flood flood_;
  std::uint64_t next_monster_ms_ = 0;
  std::function<void(std::uint32_t, const Bytes32&)> voice_ticket_;
  std::function<void(std::uint32_t)> voice_left_;
  MechanismAuthority mechanisms_{config_.session_epoch};
  struct WorldItem {
    std::uint32_t item = 0, revision = 0;
    float x = 0, y = 0, z = 0, yaw = 0;
    bool present = false;
  };
  std::map<std::uint64_t, WorldItem> world_items_;  // by key; at most kMaxWorldItems placed
  std::uint64_t next_world_item_key_ = 4001;

  // The fight verbs' timed packets (relay_actions.cpp); at most 1024 due.
  struct Scheduled {
    std::uint64_t due_ms;
    void* from;  // the player they are about (by peer and id), who does not get them
    std::uint32_t id;
    std::vector<std::uint8_t> packet;
    bool reliable;
  };
  enum class FightKind : std::uint8_t { Shoot, Cast, Strike, Eat };
  struct PendingFight {
    std::uint64_t due_ms;
    FightKind kind;
    std::uint32_t id;
  };
  bool command_fight(const std::string& verb, const std::string& rest);
  bool start_fight(bool cast_spell, const Client& player);
  // A hit result on the player, knocked back away from where it faces (relay_strikes.cpp).
  bool start_strike(const Client& player);
  // The player eats an apple: its interaction's start and end (relay_meals.cpp).
  bool start_meal(const Client& player);
  void send_scheduled();
  static constexpr std::size_t kMaxScheduled = 1024;
  std::vector<Scheduled> scheduled_;  // at most kMaxScheduled
  std::vector<PendingFight> pending_fights_;  // at most 64
  std::uint32_t fight_serial_ = 0;
};

}  // namespace Brask::Testing
