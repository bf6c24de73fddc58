// End to end over loopback ENet: the game server double's world item state and
// script command reach the mod's tick, which shows the item at the server's
// place and the text on the local pawn; the game's pickup of that item reaches
// the server as a type-50 request.
#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "native/engine/engine_calls.h"
#include "native/engine/reflection_call.h"
#include "native/items/items_test_fixture.h"
#include "native/net/client_host.h"
#include "platform/win32/key_storage.h"
#include "platform/win32/registry.h"
#include "testing/host/consumables/consumables_host.h"
#include "testing/peers/game_server/game_server.h"
#include "testing/peers/game_server/item_packets.h"

namespace Brask {
namespace {

using RC::Unreal::AActor;
using RC::Unreal::FVector;
using Arg = Net::EventArgument;

// Runs the mod as an ENet client against a game server double on loopback and checks what its
// packets do to the item tables. SetUp replaces the base fixture's packet sink with a session
// aimed at the double's port, so states come in and intents go out over the socket. Each test
// first ticks until a player id arrives, then sends packets and polls the mod's state with
// tick_until. The mod's clock is simulated while the polling deadline is real time, so a slow
// machine delays a test without changing the timing the mod sees.
class ItemsSessionTest : public Testing::ItemsTest {
 protected:
  void SetUp() override {
    ItemsTest::SetUp();
    Testing::make_text_render_component_class();
    Testing::ClassBuilder(u"/Game/Test/BP_Apple_World", u"BP_Apple_World_C", Testing::engine_class(u"Actor"))
        .default_subobject(u"DefaultSceneRoot", Testing::engine_class(u"SceneComponent"), u"DefaultSceneRoot");
    apple = mod->item_catalog_id_of(host->item_class(u"ItFo_Apple"));
    // A non-empty fixture takes the place of the build's world item catalog. The row's class path
    // has to match the package and class name registered above, or the visual has no class to
    // spawn from.
    mod->items.world_item_catalog_fixture = {
        {apple, "apple", "itfo_apple", u"ItFo_Apple", u"/Game/Test/BP_Apple_World.BP_Apple_World_C"}};
    // The session, not a sink, carries the packets.
    mod->items.packet_sink = nullptr;
    // Starting with no connection and player id 0 lets the tests read a nonzero id as proof that
    // the join over ENet went through.
    mod->net.connected = false;
    mod->net.playerId = 0;
    auto& o = mod->core.options;
    o.transport = "enet";
    o.server = "127.0.0.1";
    o.port = server.port();
    o.server_id = "00112233445566778899aabb";
    o.player_name = "Rook";
    auto identity = std::make_unique<DeviceIdentity>(storage, registry);
    ASSERT_TRUE(identity->ensure());
    // The serial is read before the move below, which leaves this pointer null.
    mod->net.device_serial = identity->serial();
    mod->net.device_identity = std::move(identity);
    c = local_character();
  }
  void TearDown() override {
    // The mod is tested too because TearDown still runs after a failed assertion in SetUp. The
    // host goes before the base teardown, and both pointers are cleared because an ENet peer lives
    // in its host's memory.
    if (mod && mod->net.enet_host != nullptr) {
      destroy_enet_client_host(static_cast<ENetHost*>(mod->net.enet_host));
      mod->net.enet_host = nullptr;
      mod->net.enet_peer = nullptr;
    }
    ItemsTest::TearDown();
  }
  // One simulated frame of 16 ms, followed by a real wait of at most 2 ms for incoming data. The
  // wait keeps the polling loop from spinning and gives loopback packets time to arrive before the
  // next frame.
  void tick() {
    clock.advance_ms(16);
    mod->game_thread_tick(RC::Unreal::StandIn::GetEngine(), 0.016F);
    // Looked up after the tick, since the pointer is null until a session is open. ENet overwrites
    // the condition with the events it saw, so it is set afresh each time.
    if (auto* h = static_cast<ENetHost*>(mod->net.enet_host)) {
      enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
      enet_socket_wait(h->socket, &condition, 2);
    }
  }
  bool tick_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) tick();
    // Asked once more after the loop, so a condition met by the last tick before the deadline
    // still counts. Predicates therefore run at least twice and must bear being repeated without a
    // tick between.
    return done();
  }
  AActor* item_visual() {
    auto it = mod->items.world_items.find(11);
    if (it == mod->items.world_items.end()) return nullptr;
    return static_cast<AActor*>(resolve_weak_object_handle(it->second.visual));
  }
  int received(std::uint8_t type) const {
    int n = 0;
    for (const auto& p : server.received())
      if (p.bytes.size() > 6 && std::memcmp(p.bytes.data(), "TRVO", 4) == 0 && p.bytes[6] == type) ++n;
    return n;
  }

  Platform::FakeKeyStorage storage;
  Platform::MemoryRegistry registry;
  Testing::GameServerDouble server;
  Testing::CharacterStateHost::Character c{};
  std::uint32_t apple = 0;
};

TEST_F(ItemsSessionTest, TheServersItemAndTextShowAndThePickupReachesTheServer) {
  ASSERT_TRUE(tick_until([&] { return mod->net.playerId != 0; }));
  // The id and revision chosen here, 11 and 3, are the values the pickup request must carry back
  // at the end of the test.
  server.send(Testing::build_world_item_state({.id = 11, .revision = 3, .item = apple, .x = 120, .y = 40, .yaw = 90}));
  server.send(Testing::build_script_command(
      "rp", "kvo:3dText:upsert:v1",
      {Arg{std::string("1")}, Arg{std::string("Welcome")}, Arg{5.0}, Arg{0.0}, Arg{1.0}, Arg{10.0}, Arg{2.0},
       Arg{std::int64_t{1}}, Arg{std::int64_t{2}}, Arg{std::int64_t{3}}, Arg{std::int64_t{4}}}));
  // Both results are awaited together, because the item visual and the text component need not
  // appear in the same tick.
  ASSERT_TRUE(tick_until([&] {
    auto t = mod->items.script_texts.find(1);
    return item_visual() != nullptr && t != mod->items.script_texts.end() && t->second.component != nullptr;
  }));
  FVector where;
  ASSERT_TRUE(get_finite_actor_location(item_visual(), where));
  EXPECT_EQ(where.GetX(), 120);
  EXPECT_EQ(where.GetY(), 40);
  UObject* text = mod->items.script_texts.at(1).component;
  EXPECT_EQ(text->GetOuterPrivate(), c.actor);
  EXPECT_EQ(RC::Unreal::FText::ToStringRaw(text->GetValuePtrByPropertyNameInChain<std::uint8_t>(u"Text")),
            u"Welcome");

  // The game picks the item up: its actor ends play beside the pawn.
  AActor* visual = item_visual();
  // The end-play hook is called by hand while the actor still exists; destroying it first would
  // leave the hook a dead actor.
  mod->on_world_item_visual_end_play(visual);
  hide_and_destroy_actor(visual);
  ASSERT_TRUE(tick_until([&] { return received(kWorldItemPickupType) == 1; }));
  for (const auto& p : server.received()) {
    // The exact length is checked before byte 6 is read. In a 35-byte request the item id fills
    // bytes 23 to 30 and the revision bytes 31 to 34, so the two reads end exactly at the packet's
    // end.
    if (p.bytes.size() != kWorldItemIntentLength || p.bytes[6] != kWorldItemPickupType) continue;
    EXPECT_EQ(at<std::uint64_t>(p.bytes, 23), 11U);
    EXPECT_EQ(at<std::uint32_t>(p.bytes, 31), 3U);
  }
}

// A server that announces more items than the table holds: the table keeps its
// bound and counts the refused states, a removed record makes room for a new
// item, and the visuals come a few per tick.
TEST_F(ItemsSessionTest, TheItemTableAndTheVisualsPerTickStayBounded) {
  ASSERT_TRUE(tick_until([&] { return mod->net.playerId != 0; }));
  const std::size_t extra = 40;
  // 4096 + 40 = 4136 ids, which makes sixteen full batches of 256 and a last one of 40.
  const std::size_t total = kMaxWorldItems + extra;
  const std::uint64_t before = mod->items.world_item_states_accepted;
  std::vector<std::vector<std::uint8_t>> batch;
  for (std::uint64_t id = 1; id <= total; ++id) {
    const float x = 100.0F + static_cast<float>(id % 64) * 10.0F;
    batch.push_back(Testing::build_world_item_state({.id = id, .revision = 1, .item = apple, .x = x}));
    if (batch.size() == 256 || id == total) server.send_batch(std::exchange(batch, {}));
  }
  std::size_t most_made = 0;
  std::size_t shown = 0;
  ASSERT_TRUE(tick_until([&] {
    std::size_t now_shown = 0;
    for (const auto& [key, r] : mod->items.world_items) now_shown += r.visual != 0 ? 1 : 0;
    // Subtracting the smaller of the two counts keeps the unsigned difference from wrapping: a
    // rise from 10 to 18 gives 8, a fall from 10 to 7 gives 0. The predicate runs once per tick,
    // so this is the growth of one tick.
    most_made = std::max(most_made, now_shown - std::min(now_shown, shown));
    shown = now_shown;
    // Accepted and refused states are added so that the wait ends once all are handled: 4096 + 40
    // reaches 4136.
    return mod->items.world_item_states_accepted - before + mod->items.worldItemStatesRefused >= total;
  }));
  EXPECT_EQ(mod->items.world_items.size(), kMaxWorldItems);
  EXPECT_EQ(mod->items.worldItemStatesRefused, extra);
  EXPECT_FALSE(mod->items.world_items.contains(total));
  // Without this the upper bound below would also hold if no visual had been made at all.
  EXPECT_GT(most_made, 0U);
  EXPECT_LE(most_made, kWorldItemSpawnsPerTick);

  // A removal, then a new item: the removed record goes, the new one is kept.
  server.send(Testing::build_world_item_state({.id = 7, .revision = 2, .item = apple, .x = 100, .flags = 4}));
  // The removed record stays in the table, merely not present, until a new key needs its place.
  // Waiting here makes sure the removal is in effect before the new item arrives, which would
  // otherwise be refused by the full table.
  ASSERT_TRUE(tick_until([&] { return !mod->items.world_items.at(7).present; }));
  server.send(Testing::build_world_item_state({.id = total + 1, .revision = 1, .item = apple, .x = 100}));
  ASSERT_TRUE(tick_until([&] { return mod->items.world_items.contains(total + 1); }));
  EXPECT_FALSE(mod->items.world_items.contains(7));
  EXPECT_EQ(mod->items.world_items.size(), kMaxWorldItems);
  EXPECT_EQ(mod->items.worldItemsForgotten, 1U);
  EXPECT_EQ(mod->items.worldItemStatesRefused, extra);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// Hostile streams: one item removed and brought back again and again, then a
// table full of removed items that new items replace. The table, the lists the
// pass keeps and the visuals stay bounded, and the last item still shows.
TEST_F(ItemsSessionTest, HostileItemStreamsKeepTheTableAndItsListsBounded) {
  ASSERT_TRUE(tick_until([&] { return mod->net.playerId != 0; }));
  // Run between batches as well as at the end, so a list that swells and shrinks again is still
  // caught. With one item in the table the wake list may hold 2 * 1 + 256 = 258 entries, far fewer
  // than the 3000 states sent for it.
  const auto check_lists = [&] {
    const auto& items = mod->items;
    EXPECT_LE(items.world_items.size(), kMaxWorldItems);
    EXPECT_LE(items.world_item_dirty.size(), kMaxWorldItems + 512);
    EXPECT_LE(items.world_item_removals.size(), 2 * kMaxWorldItems + 1);
    EXPECT_LE(items.world_item_wakes.size(), 2 * items.world_items.size() + 256);
    EXPECT_LE(items.retired_visuals.size(), kMaxRetiredWorldItemVisuals);
  };
  std::vector<std::vector<std::uint8_t>> batch;
  const auto flush = [&] {
    server.send_batch(std::exchange(batch, {}));
    tick();
    check_lists();
  };
  const std::uint64_t accepted = mod->items.world_item_states_accepted;
  std::uint32_t revision = 0;
  for (int n = 0; n < 3000; ++n) {
    // Even steps send flags 5 and odd steps flags 4, so the loop ends on flags 4 at revision 3000.
    // The state after the loop, with default flags and revision 3001, is the one that must show.
    const std::uint16_t flags = n % 2 == 0 ? 5 : 4;
    batch.push_back(Testing::build_world_item_state({.id = 500, .revision = ++revision, .item = apple, .x = 100, .flags = flags}));
    if (batch.size() == 256) flush();
  }
  batch.push_back(Testing::build_world_item_state({.id = 500, .revision = ++revision, .item = apple, .x = 100}));
  flush();
  ASSERT_TRUE(tick_until([&] {
    check_lists();
    return mod->items.world_item_states_accepted - accepted == 3001 && mod->items.world_items.at(500).visual != 0;
  }));
  EXPECT_EQ(mod->items.world_items.size(), 1U);

  // A full table of removed items, then as many new present ones: each forgets one.
  for (std::uint64_t id = 10000; id < 10000 + kMaxWorldItems - 1; ++id) {
    batch.push_back(Testing::build_world_item_state({.id = id, .revision = 1, .item = apple, .x = 100, .flags = 4}));
    if (batch.size() == 256) flush();
  }
  flush();
  // 3001 + 4095 = 7096 states accepted in all. The table must be full of removals before the new
  // items start, or the forgotten count checked below would come out lower.
  ASSERT_TRUE(tick_until([&] { return mod->items.world_item_states_accepted - accepted == 3001 + kMaxWorldItems - 1; }));
  const auto visuals = [&] {
    std::size_t n = 0;
    for (const auto& [key, r] : mod->items.world_items) n += r.visual != 0 ? 1 : 0;
    return n;
  };
  // Starts from the visuals already there, so that item 500's is not counted as newly made.
  std::size_t most_made = 0, shown = visuals();
  const auto count_made = [&] {
    const std::size_t now_shown = visuals();
    most_made = std::max(most_made, now_shown - std::min(now_shown, shown));
    shown = now_shown;
  };
  for (std::uint64_t id = 20000; id < 20000 + kMaxWorldItems - 1; ++id) {
    batch.push_back(Testing::build_world_item_state({.id = id, .revision = 1, .item = apple, .x = 120}));
    if (batch.size() == 256) {
      flush();
      count_made();
    }
  }
  flush();
  count_made();
  // At 8 spawns per tick, 4095 new visuals need at least 512 ticks, so most of them appear in this
  // wait and not during the sends.
  ASSERT_TRUE(tick_until([&] {
    check_lists();
    count_made();
    return shown == kMaxWorldItems;
  }));
  EXPECT_LE(most_made, kWorldItemSpawnsPerTick);
  EXPECT_EQ(mod->items.worldItemsForgotten, kMaxWorldItems - 1);
  EXPECT_EQ(mod->items.worldItemStatesRefused, 0U);
  // Item 500 was removed many times earlier but is present now, so old entries in the removal
  // queue must not cost it its record. Item 10000 was the first of the block to be removed and has
  // made way.
  EXPECT_TRUE(mod->items.world_items.contains(500));
  EXPECT_FALSE(mod->items.world_items.contains(10000));
}

}  // namespace
}  // namespace Brask
