// A hostile server's flood against the game-thread tick: 10,000 mixed server
// packets over ENet (snapshots, spawns, names, identities, voice speakers,
// appliers' packets and world decisions, nearly every one naming a player or
// an object the mod has not seen), taken by the mod's own ticks on the stand-in
// engine with a live local pawn. Reports the longest tick during the flood,
// an idle tick while what the flood left behind lives, and an empty tick
// before it, with the memory bounds the flood ran into.
#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "bench/session_service/server_packets.h"
#include "native/avatars/presentation_helpers.h"
#include "native/core/kvo_native_mod.h"
#include "native/items/world_item_catalog.h"
#include "native/net/client_host.h"
#include "native/net/movement_snapshot.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "platform/win32/key_storage.h"
#include "platform/win32/registry.h"
#include "testing/host/host_builder.h"
#include "testing/host/monsters/monster_host.h"
#include "testing/host/proxy/proxy_host.h"
#include "testing/host/world/catalog_world_items.h"
#include "testing/peers/game_server/game_server.h"
#include "testing/peers/game_server/monster_packets.h"

namespace {

using namespace Brask;
using Clock = std::chrono::steady_clock;
constexpr int kFloodPackets = 10000;
// The 10,000 packets go out in 40 calls of send_batch.
constexpr int kBatch = 250;

using Bench::put_u32;
using Bench::put_u64;
std::vector<std::uint8_t> packet(std::uint8_t type, std::size_t size) { return Bench::server_packet(type, size); }

std::vector<std::vector<std::uint8_t>> flood() {
  // The fixed seed makes each run send the same kinds in the same order, so figures from two runs
  // can be compared.
  std::mt19937 random(44);
  std::vector<std::vector<std::uint8_t>> packets;
  std::uint32_t fresh = 1000;
  for (int i = 0; i < kFloodPackets; ++i) {
    // Taken for each packet, whether or not its kind uses it, so no two packets share a fresh id.
    // The first is 1001 and the last 11000.
    const std::uint32_t id = ++fresh;
    std::vector<std::uint8_t> p;
    switch (random() % 12) {
      case 0: p = packet(3, 67), put_u32(p, 11, 1 + random() % 1000); break;
      case 1: p = packet(4, 19); break;
      // The high bit puts these ids in a range of their own, away from the plain ids, which end at
      // 11000. The name takes bytes 11 to 17.
      case 2: p = packet(32, 28), std::memcpy(p.data() + 11, "Mallory", 7), put_u32(p, 7, id | 0x80000000u); break;
      case 3: p = packet(57, 118), put_u32(p, 7, id | 0x80000000u); break;
      case 4: p = packet(56, 39); break;
      case 5: p = packet(9, 36); break;
      case 6: p = packet(8, 75); break;
      case 7: p = packet(53, 27); break;
      case 8: p = packet(36, 47); break;
      // A random 64-bit key at bytes 23 to 30 makes nearly every one of these a different object.
      // Bytes 31 and 32 are the last two of the 33.
      case 9: p = packet(35, 33), put_u64(p, 23, random() | (std::uint64_t(random()) << 32)), p[31] = 1, p[32] = 0x09;
        break;
      // Picks an id from 1000 up to this packet's own, so most of these name an id that was handed
      // out earlier: with id 1001 the choice is 1000 or 1001.
      case 10: p = packet(5, 19), put_u32(p, 7, 1000 + random() % (id - 999)); break;
      default: p = packet(12, 78), put_u32(p, 11, id); break;
    }
    // Byte 6 holds the packet type. The four types left out have set their id above, with the high
    // bit, from the earlier range or at offset 11, and writing the fresh id at 7 would undo or add
    // to that.
    if (p[6] != 32 && p[6] != 57 && p[6] != 5 && p[6] != 12) put_u32(p, 7, id);
    packets.push_back(std::move(p));
  }
  return packets;
}

// Spawn and name notices only: players the server names and never moves.
std::vector<std::vector<std::uint8_t>> named_players() {
  std::vector<std::vector<std::uint8_t>> packets;
  // Two packets are added per player and the size is checked before each pair, so this ends at
  // exactly 10,000 packets for 5,000 players, ids 5000 to 9999.
  for (std::uint32_t id = 5000; packets.size() < kFloodPackets; ++id) {
    auto spawn = packet(4, 19);
    put_u32(spawn, 7, id);
    auto name = packet(32, 28);
    put_u32(name, 7, id);
    std::memcpy(name.data() + 11, "Mallory", 7);
    packets.push_back(std::move(spawn));
    packets.push_back(std::move(name));
  }
  return packets;
}

struct FloodRig {
  Platform::FakeKeyStorage storage;
  Platform::MemoryRegistry registry;
  Testing::GameServerDouble server;
  std::unique_ptr<Testing::CannedGame> game;
  std::unique_ptr<KvoNativeMod> mod;
  RC::Unreal::UEngine* engine = nullptr;

  FloodRig() {
    RC::Unreal::StandIn::Reset();
    game = std::make_unique<Testing::CannedGame>();
    Testing::ProxyHost::add(*game);  // remote proxies spawn as in the game
    Testing::ProxyHost::add_nameplate_content(*game);
    Testing::MonsterHost::add(*game);  // and so do monsters of the wolf's kind
    auto player = game->spawn_player();
    mod = std::make_unique<KvoNativeMod>();
    // Kind 3 is pointed at classes the fixture provides, so that monsters of this kind can spawn;
    // shown_monsters sends this kind for that reason.
    for (auto& row : mod->avatars.monster_kinds)
      if (row.kind_id == 3) row = Testing::MonsterHost::with_fixture_paths(row);
    auto& o = mod->core.options;
    o.runtime_directory = u"Q:\\nowhere";  // names no host file: nothing is written
    o.remote_warmup = false;
    o.transport = "enet";
    o.server = "127.0.0.1";
    o.port = server.port();
    o.server_id = "00112233445566778899aabb";
    o.player_name = "Rook";
    mod->world.policy = std::make_unique<MultiplayerWorldPolicy>();
    // The pawn and the loaded map are set by hand, because no real map load happens here to set
    // them. Both are in place before the first tick.
    mod->core.local_pawn = player.pawn;
    mod->core.main_map_loaded = true;
    auto identity = std::make_unique<DeviceIdentity>(storage, registry);
    identity->ensure();
    mod->net.device_serial = identity->serial();
    mod->net.device_identity = std::move(identity);
    engine = RC::Unreal::StandIn::GetEngine();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (mod->net.playerId == 0 && Clock::now() < deadline) tick();
  }
  // Runs while the mod still exists, since its members are destroyed only after this body.
  ~FloodRig() { destroy_enet_client_host(mod->net.enet_host); }

  // Milliseconds of one game-thread tick. The mod is told 16 ms whatever the tick really took, and
  // the callers tick back to back, so far more ticks pass in a second than in a game.
  double tick() {
    const auto start = Clock::now();
    mod->game_thread_tick(engine, 0.016F);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  // The smallest of several ticks, which leaves out interruptions by the system. The ticks are
  // real ones: the session moves on by that many, so where this is called in a sequence matters.
  double best_tick_ms(int ticks) {
    double best = 1e9;
    for (int i = 0; i < ticks; ++i) best = std::min(best, tick());
    return best;
  }
};

void BM_IdleTickOfAWelcomedSession(benchmark::State& state) {
  FloodRig rig;
  for (auto _ : state) rig.tick();
}
BENCHMARK(BM_IdleTickOfAWelcomedSession)->Iterations(2000);

void run_flood(const char* name, const std::vector<std::vector<std::uint8_t>>& packets) {
  FloodRig rig;
  if (rig.mod->net.playerId == 0) {
    std::printf("%s: no welcome from the server double\n", name);
    return;
  }
  // Measured before anything is sent, as the base for the ratios printed later.
  const double empty_ms = rig.best_tick_ms(500);
  // The welcome and whatever else came while connecting are already in the counter; progress is
  // measured from here.
  const std::uint32_t base = rig.mod->net.packetsReceived;
  // All at once, as a hostile server would: ENet paces what arrives per tick.
  for (std::size_t at = 0; at < packets.size(); at += kBatch) {
    // Cuts the last batch short when the number of packets is not a multiple of kBatch.
    const std::size_t end = std::min(packets.size(), at + kBatch);
    rig.server.send_batch({packets.begin() + static_cast<std::ptrdiff_t>(at),
                           packets.begin() + static_cast<std::ptrdiff_t>(end)});
  }
  std::vector<double> tick_ms;
  std::size_t most_contexts = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  // Ends when the mod has counted as many packets as were sent, or after 60 s, so lost progress
  // shows as a smaller number in the report and not as a hang.
  while (rig.mod->net.packetsReceived - base < packets.size() && Clock::now() < deadline) {
    const std::uint32_t before = rig.mod->net.packetsReceived;
    const std::size_t contexts_before = rig.mod->core.player_contexts.size();
    tick_ms.push_back(rig.tick());
    // The peak is kept apart from the final count, since contexts may also go away again during
    // the flood. It is sampled between ticks, so a higher number within one tick is not seen.
    most_contexts = std::max(most_contexts, rig.mod->core.player_contexts.size());
    // The trace is printed after the tick has been timed, so it does not lengthen the figure of
    // that tick.
    if (std::getenv("KVO_FLOOD_TICKS"))
      std::printf("  tick %zu: %.3f ms, %u packets, contexts %zu -> %zu\n", tick_ms.size(), tick_ms.back(),
                  rig.mod->net.packetsReceived - before, contexts_before, rig.mod->core.player_contexts.size());
  }
  // Sorting loses the order in time but puts the longest last. With 200 ticks the median is read
  // at index 100, the 90th percentile at 180 and the longest at 199; with a single tick all three
  // are index 0. The empty case is caught before any index is used.
  std::sort(tick_ms.begin(), tick_ms.end());
  const int ticks = static_cast<int>(tick_ms.size());
  const double longest_ms = tick_ms.empty() ? 0 : tick_ms.back();
  const double median_ms = tick_ms.empty() ? 0 : tick_ms[tick_ms.size() / 2];
  const double p90_ms = tick_ms.empty() ? 0 : tick_ms[tick_ms.size() * 9 / 10];
  // Taken with the flood's leftovers still in place, so it shows their lasting cost per tick.
  const double idle_ms = rig.best_tick_ms(500);
  std::size_t proxies = 0;
  // Counts pointers that are set, without asking whether the engine object is still alive;
  // live_player_proxies makes that stricter check.
  for (const auto& [id, c] : rig.mod->core.player_contexts) proxies += c->proxy.remoteProxy != nullptr ? 1 : 0;
  std::printf("%s: %u of %zu packets in %d ticks; longest tick %.3f ms (median %.3f, 90th percentile %.3f), "
              "empty tick before %.3f ms (longest %.0fx)\n",
              name, rig.mod->net.packetsReceived - base, packets.size(), ticks, longest_ms, median_ms, p90_ms, empty_ms,
              longest_ms / empty_ms);
  std::printf("  idle tick after it: %.3f ms (%.1fx the empty tick) with %zu contexts, %zu of them with a proxy\n",
              idle_ms, idle_ms / empty_ms, rig.mod->core.player_contexts.size(), proxies);
  std::printf("  contexts at most %zu (bound %zu), %u packets refused as playerContextLimit; world decisions %zu "
              "(bound %zu)\n",
              most_contexts, kMaxPlayerContexts, rig.mod->core.playerContextLimit,
              rig.mod->world.policy->authoritativeWorldObjectStates.size(), kMaxAuthoritativeWorldObjectStates);
}

// The flood's packets, kBatch to a service round of the server double.
void send_in_batches(FloodRig& rig, const std::vector<std::vector<std::uint8_t>>& packets) {
  for (std::size_t at = 0; at < packets.size(); at += kBatch) {
    const std::size_t end = std::min(packets.size(), at + kBatch);
    rig.server.send_batch({packets.begin() + static_cast<std::ptrdiff_t>(at),
                           packets.begin() + static_cast<std::ptrdiff_t>(end)});
  }
}

// The floods that leave proxies behind: a tick sees every packet the server
// sent, then the proxies the flood asked for come, one spawn a tick. The
// longest tick covers both; the idle tick is taken once they stand.
struct ProxyFloodFigures {
  double empty_ms = 0, longest_ms = 0, idle_ms = 0, idle_median_ms = 0;
  // Ticks of the flood and of the settling after it; the 500 idle ticks on either side are not
  // counted.
  int ticks = 0;
};

template <typename Count>
ProxyFloodFigures run_proxy_flood(FloodRig& rig, const std::vector<std::vector<std::uint8_t>>& packets, int settle_ticks,
                                  Count live_proxies) {
  // The rig must be welcomed already, which the callers check. live_proxies is called after every
  // settling tick, outside the timed part, so it may walk a whole map.
  ProxyFloodFigures out;
  out.empty_ms = rig.best_tick_ms(500);
  const std::uint32_t base = rig.mod->net.packetsReceived;
  send_in_batches(rig, packets);
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (rig.mod->net.packetsReceived - base < packets.size() && Clock::now() < deadline) {
    out.longest_ms = std::max(out.longest_ms, rig.tick());
    ++out.ticks;
  }
  // Until the proxies stand, or the settling ticks are spent.
  std::size_t live = live_proxies();
  // still counts the ticks in a row without a change in the number of live proxies, and 50 of them
  // end the settling. A proxy that comes or goes sets it back to 0. If none ever appears, the loop
  // ends after 50 ticks; if the number keeps changing, after settle_ticks.
  for (int i = 0, still = 0; i < settle_ticks && still < 50; ++i) {
    out.longest_ms = std::max(out.longest_ms, rig.tick());
    ++out.ticks;
    const std::size_t now_live = live_proxies();
    still = now_live == live ? still + 1 : 0;
    live = now_live;
  }
  // All 500 times are kept, because both the smallest and the median, at index 250, are reported.
  // A median well above the minimum shows that some idle ticks still do more work than others.
  std::vector<double> idle;
  for (int i = 0; i < 500; ++i) idle.push_back(rig.tick());
  std::sort(idle.begin(), idle.end());
  out.idle_ms = idle.front();
  out.idle_median_ms = idle[idle.size() / 2];
  return out;
}

std::size_t live_player_proxies(const KvoNativeMod& m) {
  std::size_t n = 0;
  // Asks the engine side whether the actor is alive, so a pointer left behind by a destroyed proxy
  // does not count.
  for (const auto& [id, c] : m.core.player_contexts) n += is_live_object(c->proxy.remoteProxy) ? 1 : 0;
  return n;
}

std::size_t live_monster_proxies(KvoNativeMod& m) {
  std::size_t n = 0;
  for (auto& [id, r] : m.avatars.monster_states) n += live_monster_proxy_actor(r) != nullptr ? 1 : 0;
  return n;
}

// Players who each sent a spawn, a name and one snapshot within 2,000 units.
std::vector<std::vector<std::uint8_t>> shown_players(std::uint32_t count) {
  std::vector<std::vector<std::uint8_t>> packets;
  // Read once, so all players' snapshots carry the same time and none looks older than another.
  const std::uint64_t now = Platform::tick_count_ms();
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t id = 100 + i;
    auto spawn = packet(4, 19);
    put_u32(spawn, 7, id);
    auto name = packet(32, 28);
    put_u32(name, 7, id);
    std::memcpy(name.data() + 11, "Mallory", 7);
    MovementSnapshotFields f;
    f.player_id = id;
    f.sequence = 1;
    f.ticks = now;
    // Each player stands 0.618 of a turn on from the one before, which spreads them around the
    // origin without forming rows.
    const double angle = 0.618 * 6.283185307 * i;
    // The radius runs through 97 steps from 300 up to about 1,982, so it stays under 2,000 for any
    // count. Player 0 stands at (300, 0).
    const float r = 300.0F + 1700.0F * float(i % 97) / 97.0F;
    f.position = {r * float(std::cos(angle)), r * float(std::sin(angle)), 100};
    const auto snapshot = encode_movement_snapshot(f);
    packets.push_back(std::move(spawn));
    packets.push_back(std::move(name));
    packets.emplace_back(snapshot.begin(), snapshot.end());
  }
  return packets;
}

// Monsters of the wolf's kind, present and idle, within 6,000 units.
std::vector<std::vector<std::uint8_t>> shown_monsters(std::uint64_t count) {
  std::vector<std::vector<std::uint8_t>> packets;
  for (std::uint64_t id = 1; id <= count; ++id) {
    Testing::MonsterStateFields f;
    // Monster ids start at 0x5001.
    f.id = 0x5000 + id;
    f.kind = 3;
    const double angle = 0.618 * 6.283185307 * double(id);
    // 211 steps from 200 to about 5,972 units, so the bound of 6,000 holds for any count.
    const float r = 200.0F + 5800.0F * float(id % 211) / 211.0F;
    f.position = {r * float(std::cos(angle)), r * float(std::sin(angle)), 100};
    packets.push_back(Testing::build_monster_state(f));
  }
  return packets;
}

double idle_tick_with_players(std::uint32_t players) {
  // A rig of its own, so the baseline carries nothing from a flood. The result is the divisor for
  // the later idle ticks.
  FloodRig rig;
  if (rig.mod->net.playerId == 0) return 0;
  // Up to 400 settling ticks leave room for 64 spawns at one a tick and the 50 quiet ticks that
  // end the settling.
  const auto f = run_proxy_flood(rig, shown_players(players), 400, [&] { return live_player_proxies(*rig.mod); });
  std::printf("idle tick with %u shown players: %.3f ms (median %.3f), %zu live proxies, empty tick before %.3f ms\n",
              players, f.idle_ms, f.idle_median_ms, live_player_proxies(*rig.mod), f.empty_ms);
  return f.idle_ms;
}

void report_proxy_flood(const char* name, const ProxyFloodFigures& f, std::size_t proxies, std::size_t bound,
                        double idle_64_ms) {
  // Two bases are used: the rig's own empty tick, and the idle tick of a session with 64 shown
  // players. An idle tick of 0.30 ms against 0.20 ms with the players prints as 1.50x, within the
  // aim of 2.
  std::printf("%s: %d ticks; longest tick %.3f ms, empty tick before %.3f ms (longest %.0fx)\n", name, f.ticks,
              f.longest_ms, f.empty_ms, f.longest_ms / f.empty_ms);
  std::printf("  idle tick after it: %.3f ms (median %.3f), %.1fx the empty tick, %.2fx the idle tick with 64 "
              "players (aim <= 2); %zu live proxies (bound %zu)\n",
              f.idle_ms, f.idle_median_ms, f.idle_ms / f.empty_ms, f.idle_ms / idle_64_ms, proxies, bound);
}

void run_monster_flood(double idle_64_ms) {
  FloodRig rig;
  if (rig.mod->net.playerId == 0) return;
  // Sends as many monsters as the mod may hold states for. The label below spells the number out,
  // so it has to be changed together with kMaxMonsterStates.
  const auto f = run_proxy_flood(rig, shown_monsters(AvatarsState::kMaxMonsterStates), 5000,
                                 [&] { return live_monster_proxies(*rig.mod); });
  report_proxy_flood("4,096 monsters of a shown kind", f, live_monster_proxies(*rig.mod),
                     AvatarsState::kMaxLiveMonsterProxies, idle_64_ms);
}

void run_player_flood(double idle_64_ms) {
  FloodRig rig;
  if (rig.mod->net.playerId == 0) return;
  const auto f =
      run_proxy_flood(rig, shown_players(2000), 3000, [&] { return live_player_proxies(*rig.mod); });
  report_proxy_flood("2,000 shown players", f, live_player_proxies(*rig.mod), AvatarsState::kMaxLivePlayerProxies,
                     idle_64_ms);
  // Shows how many of the 2,000 players were kept as contexts, which is a separate bound from that
  // on live proxies above.
  std::printf("  contexts %zu (bound %zu), %u packets refused as playerContextLimit\n",
              rig.mod->core.player_contexts.size(), kMaxPlayerContexts, rig.mod->core.playerContextLimit);
}

// World items flood: 20,000 distinct present items of the game's two world item
// blueprints, beside the idle tick of a session showing 64 players.
constexpr std::size_t kFloodItems = 20000;
constexpr std::uint32_t kShownPlayers = 64;

std::vector<std::uint8_t> world_item_state(std::uint64_t key, std::uint32_t revision, std::uint32_t kind,
                                           std::uint16_t flags) {
  // The catalog ids are looked up by class path, so the packets follow the catalog when its ids
  // change. A path that is not found leaves 0. The whole catalog is walked for each packet, which
  // costs only time before the measured ticks.
  std::uint32_t ids[2] = {0, 0};
  for (const WorldItemCatalogRow& row : world_item_catalog()) {
    if (row.world_class_path == u"/Game/Items/Food/BP_ItFo_Apple_World.BP_ItFo_Apple_World_C") ids[0] = row.catalog_id;
    if (row.world_class_path == u"/Game/Items/Weapon/1Handed/BP_ItMw_1H_Axe_01_World.BP_ItMw_1H_Axe_01_World_C")
      ids[1] = row.catalog_id;
  }
  auto p = packet(49, 63);
  put_u64(p, 7, key);
  put_u32(p, 15, revision);
  // An even kind is the apple, an odd one the axe.
  put_u32(p, 27, ids[kind % 2]);
  put_u32(p, 31, 1);
  // A grid 200 items wide with 100 units between neighbours, so that no two keys share a place:
  // key 401 lies at x 100, y 200.
  const float x = 100.0F * static_cast<float>(key % 200), y = 100.0F * static_cast<float>(key / 200);
  std::memcpy(p.data() + 43, &x, 4);
  std::memcpy(p.data() + 47, &y, 4);
  // The two values used differ in bit 0: 5 for an item to be shown, 4 for its removal.
  std::memcpy(p.data() + 59, &flags, 2);
  return p;
}

std::vector<std::vector<std::uint8_t>> world_items_flood() {
  std::vector<std::vector<std::uint8_t>> packets;
  // Keys start at 1. Odd keys are axes and even ones apples, 10,000 of each, all at revision 1 so
  // that later states can go above it.
  for (std::uint64_t key = 1; key <= kFloodItems; ++key) packets.push_back(world_item_state(key, 1, key % 2, 5));
  return packets;
}

void run_world_items_flood(double players_ms) {
  FloodRig rig;
  // Must live as long as items are being shown, so it stays in scope for the whole run.
  Testing::CatalogWorldItems blueprints;
  if (rig.mod->net.playerId == 0) {
    std::printf("world items flood: no welcome from the server double\n");
    return;
  }
  const auto packets = world_items_flood();
  const double empty_ms = rig.best_tick_ms(500);
  const std::uint32_t base = rig.mod->net.packetsReceived;
  send_in_batches(rig, packets);
  std::vector<double> tick_ms;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  // Items with a visual. It walks all kept items, but is called only between the timed ticks.
  const auto shown = [&] {
    std::size_t n = 0;
    for (const auto& [key, r] : rig.mod->items.world_items) n += r.visual != 0 ? 1 : 0;
    return n;
  };
  // Until every packet is in and every kept item shows its visual.
  while ((rig.mod->net.packetsReceived - base < packets.size() || shown() < rig.mod->items.world_items.size()) &&
         Clock::now() < deadline) {
    const std::uint32_t before = rig.mod->net.packetsReceived;
    tick_ms.push_back(rig.tick());
    if (std::getenv("KVO_FLOOD_TICKS"))
      std::printf("  tick %zu: %.3f ms, %u packets, %zu items, %zu visuals\n", tick_ms.size(), tick_ms.back(),
                  rig.mod->net.packetsReceived - before, rig.mod->items.world_items.size(), shown());
  }
  std::sort(tick_ms.begin(), tick_ms.end());
  const double longest_ms = tick_ms.empty() ? 0 : tick_ms.back();
  const double median_ms = tick_ms.empty() ? 0 : tick_ms[tick_ms.size() / 2];
  // Runs with every kept item in place, before the swap below changes them.
  const double idle_ms = rig.best_tick_ms(500);
  std::printf("world items flood: %u of %zu packets in %zu ticks; longest tick %.3f ms (median %.3f), empty tick "
              "before %.3f ms (longest %.0fx)\n",
              rig.mod->net.packetsReceived - base, packets.size(), tick_ms.size(), longest_ms, median_ms, empty_ms,
              longest_ms / empty_ms);
  std::printf("  idle tick after it: %.3f ms (%.1fx the empty tick, %.2fx the idle tick with %u players; aim <= 2) "
              "with %zu items kept (bound %zu), %zu visuals, %u states refused\n",
              idle_ms, idle_ms / empty_ms, idle_ms / players_ms, kShownPlayers, rig.mod->items.world_items.size(),
              kMaxWorldItems, shown(), rig.mod->items.worldItemStatesRefused);

  // Every kept item made an apple, then removed and brought back as an axe: the
  // apples retired together must not make each new axe search them all.
  const auto send_and_show = [&](const std::vector<std::vector<std::uint8_t>>& states, std::size_t& ticks) {
    // A new base for each call, because the counter already holds the flood and any earlier swap.
    const std::uint32_t swap_base = rig.mod->net.packetsReceived;
    for (std::size_t at = 0; at < states.size(); at += kBatch) {
      const std::size_t end = std::min(states.size(), at + kBatch);
      rig.server.send_batch(
          {states.begin() + static_cast<std::ptrdiff_t>(at), states.begin() + static_cast<std::ptrdiff_t>(end)});
    }
    double longest = 0;
    const auto swap_deadline = Clock::now() + std::chrono::seconds(120);
    while ((rig.mod->net.packetsReceived - swap_base < states.size() || shown() < rig.mod->items.world_items.size()) &&
           Clock::now() < swap_deadline) {
      longest = std::max(longest, rig.tick());
      // Adds to the caller's number and does not reset it, which is why ticks is set to 0 again
      // between the two calls.
      ++ticks;
    }
    return longest;
  };
  // Both lists are built in full before either is sent, since a tick may change the map being
  // walked.
  std::vector<std::vector<std::uint8_t>> apples, axes;
  for (const auto& [key, r] : rig.mod->items.world_items) {
    // The revisions go up from the flood's 1: 2 makes the item an apple, 3 removes it, 4 brings it
    // back as an axe. The last two are adjacent, and a batch of 250 holds 125 whole pairs, so a
    // removal and its return always go out in the same batch.
    apples.push_back(world_item_state(key, 2, 0, 5));
    axes.push_back(world_item_state(key, 3, 0, 4));
    axes.push_back(world_item_state(key, 4, 1, 5));
  }
  std::size_t ticks = 0;
  // Only prepares the state in which all items are apples, so its longest tick is not kept.
  send_and_show(apples, ticks);
  ticks = 0;
  const double swap_longest_ms = send_and_show(axes, ticks);
  std::printf("  every item removed and re-shown as another kind: %zu packets in %zu ticks; longest tick %.3f ms "
              "(%.0fx the empty tick), idle tick after it %.3f ms\n",
              axes.size(), ticks, swap_longest_ms, swap_longest_ms / empty_ms, rig.best_tick_ms(500));
}

// KVO_FLOOD=mixed, named, items, monsters or players runs only that one (for a profiler).
void report() {
  const char* only = std::getenv("KVO_FLOOD");
  // Without the variable every flood runs. A name that matches none of the five runs nothing.
  const auto wanted = [&](const char* name) { return only == nullptr || std::string_view(only) == name; };
  if (wanted("mixed")) run_flood("mixed flood", flood());
  if (wanted("named")) run_flood("named players", named_players());
  if (wanted("items") || wanted("monsters") || wanted("players")) {
    // These three compare their idle tick with that of 64 shown players, so the baseline is
    // measured once, before them, even when only one is asked for.
    const double idle_64_ms = idle_tick_with_players(kShownPlayers);
    if (wanted("items")) run_world_items_flood(idle_64_ms);
    if (wanted("monsters")) run_monster_flood(idle_64_ms);
    if (wanted("players")) run_player_flood(idle_64_ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before run_then_report, as both the benchmark and the floods build rigs that open ENet
  // hosts.
  enet_initialize();
  return Brask::Bench::run_then_report(argc, argv, report);
}
