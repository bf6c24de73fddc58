// End to end over loopback ENet: the game server double's ranged packets reach
// the mod's tick, which shows a remote archer's bow in hand with its string
// drawn, the arrow leaving it and flying, removes the arrow at its impact with
// the struck player's hit handed on, and hides everything at the clear.
#include <enet/enet.h>

#include <chrono>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "native/combat/ranged_test_fixture.h"
#include "native/combat/spell_test_packets.h"
#include "native/net/client_host.h"
#include "platform/win32/key_storage.h"
#include "platform/win32/win_path.h"
#include "platform/win32/registry.h"
#include "testing/peers/game_server/game_server.h"
#include "testing/peers/game_server/ranged_packets.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::kArcher;

// Joins the base fixture's mod to a game server double over a real socket. The mod's time comes
// from the fake clock, while the waiting for packets is bounded by real time.
class RangedSessionTest : public Testing::RangedEngineTest {
 protected:
  void SetUp() override {
    RangedEngineTest::SetUp();
    load_ranged_animations();
    // The local player's character, possessed as the game's is.
    game.emplace();
    // Replaces the pawn the base fixture spawned. The player id is then set from the fixture's 7
    // back to 0, so that a nonzero id later shows that the server has assigned one.
    mod->core.local_pawn = game->spawn_player().pawn;
    mod->net.connected = false;
    mod->net.playerId = 0;
    auto& o = mod->core.options;
    o.transport = "enet";
    o.server = "127.0.0.1";
    o.port = server.port();
    o.server_id = "00112233445566778899aabb";
    o.player_name = "Rook";
    // The identity must be ensured before its serial is read, and the serial read before the move,
    // which leaves this local pointer null.
    auto identity = std::make_unique<DeviceIdentity>(storage, registry);
    ASSERT_TRUE(identity->ensure());
    mod->net.device_serial = identity->serial();
    mod->net.device_identity = std::move(identity);
  }
  void TearDown() override {
    // The mod is null when the setup stopped early. The host is destroyed while the mod still
    // holds its pointer, and both ENet pointers are cleared so nothing refers to the freed host or
    // its peer. The mod and the game then go before the base fixture tears down the engine they
    // use.
    if (mod && mod->net.enet_host != nullptr) {
      destroy_enet_client_host(static_cast<ENetHost*>(mod->net.enet_host));
      mod->net.enet_host = nullptr;
      mod->net.enet_peer = nullptr;
    }
    mod.reset();
    game.reset();
    RangedEngineTest::TearDown();
  }
  // One frame: the fake clock moves 16 ms, the ranged host ticks, then the mod. The socket wait of
  // at most 2 ms gives loopback packets real time to arrive, since fake time alone would let the
  // loop spin ahead of them.
  void tick() {
    clock.advance_ms(16);
    ranged->tick();
    mod->game_thread_tick(StandIn::GetEngine(), 0.016F);
    if (auto* h = static_cast<ENetHost*>(mod->net.enet_host)) {
      // ENet reads the wanted condition from this variable and writes back what happened, so it is
      // set anew on each tick.
      enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
      enet_socket_wait(h->socket, &condition, 2);
    }
  }
  // The limit is ten real seconds, not fake ones. The condition is asked once more at the end, so
  // the result reflects the state after the last tick.
  bool tick_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) tick();
    return done();
  }
  // Dereferences the lookup without a check; the archer's context exists because the base
  // fixture's setup selects it and asserts that this worked.
  PlayerContext& archer() { return *mod->find_player_context(kArcher); }
  // The remote archer's proxy, as the proxy pass leaves it.
  void place_proxy() {
    // The context must be selected before current_player_context() can be filled in for the
    // archer. The selection is cleared again at the end, so the mod's own tick doesn't start with
    // the archer left selected by the test.
    ASSERT_TRUE(mod->select_player_context(kArcher, true));
    proxy = engine->spawn_actor();
    mesh = engine->add_component(proxy, engine->skeletal_mesh_component, u"CharacterMesh0");
    ranged->add_proxy_sockets(mesh);
    PlayerContext& c = mod->current_player_context();
    c.proxy.remoteProxy = proxy;
    c.identity.playerId = kArcher;
    mod->clear_player_context_selection();
  }
  Testing::RangedStateFields state(std::uint32_t action, std::uint8_t archery, std::uint64_t time,
                                   std::uint32_t shot = 0) {
    Testing::RangedStateFields f;
    f.player = kArcher;
    f.action = action;
    f.shot = shot;
    // The same time serves as the packet's server time and the action's start, so each state
    // describes an action that begins as it is sent.
    f.server_time_ms = time;
    f.action_start_ms = time;
    f.archery_state = archery;
    f.flags = 3;
    f.weapon_item = 500;
    f.origin = {100, 200, 300};
    return f;
  }
  // Arrow 9 of the archer's action 3, shot 5.
  Testing::RangedProjectileFields arrow() {
    // The owner, action, shot, time and position match state(3, 10, 1900, 5), so the arrow belongs
    // to that release and starts at its origin. The velocity is along X alone, which is why the
    // test watches only X.
    Testing::RangedProjectileFields shot;
    shot.projectile = 9;
    shot.owner = kArcher;
    shot.action = 3;
    shot.shot = 5;
    shot.server_time_ms = 1900;
    shot.position = {100, 200, 300};
    shot.velocity = {3000, 0, 0};
    return shot;
  }
  // Skips inactive records, so a finished arrow gives null even if its id is still in the slot.
  const RangedShotRecord* flying_shot(std::uint32_t projectile) {
    for (const RangedShotRecord& s : archer().ranged_shots)
      if (s.active && s.projectile_id == projectile) return &s;
    return nullptr;
  }
  // Reads the socket from the component itself rather than from the mod's record, so it shows
  // where the bow really hangs. Without a bow or the property it is empty.
  std::u16string weapon_socket() {
    UObject* w = archer().ranged_clear.bowComponent;
    const FName* name = w != nullptr ? w->GetValuePtrByPropertyNameInChain<FName>(u"AttachSocketName") : nullptr;
    return name != nullptr ? name->ToString() : u"";
  }

  // Optional, because the canned game can only be built once the base setup has made the engine,
  // and it must be dropped before that engine goes.
  std::optional<Testing::CannedGame> game;
  Platform::FakeKeyStorage storage;
  Platform::MemoryRegistry registry;
  Testing::GameServerDouble server;
  AActor* proxy = nullptr;
  UObject* mesh = nullptr;
};

TEST_F(RangedSessionTest, ARemoteShotIsDrawnReleasedFlownAndRemovedAtItsImpact) {
  // The id was set to 0 in the setup, so any other value means the join is complete. The id is
  // also needed below as the struck player.
  ASSERT_TRUE(tick_until([&] { return mod->net.playerId != 0; }));
  const std::uint32_t me = mod->net.playerId;
  ASSERT_NE(me, kArcher);
  place_proxy();
  // Both counts are taken after the proxy is placed and before any shot, so later differences come
  // from the archer's visuals.
  const int trails_at_start = live_of(engine->niagara_component);
  const int actors_at_start = live_of(actor_class);

  // Before any bow the archer's pass is the bowless one; it still preloads the
  // ranged assets, so the bow taken up below is shown.
  ASSERT_TRUE(tick_until([&] { return archer().remote_ranged.assets.assets_ready; }));
  EXPECT_EQ(archer().remote_ranged.bow_string.bind_status, u"inactive-rest");
  EXPECT_EQ(archer().remote_ranged.weapon.weapon_handle, 0u);

  // The standing bow in hand, then the draw.
  server.send(Testing::build_ranged_sync(state(1, 9, 1000)));
  server.send(Testing::build_ranged_state(state(2, 9, 1100)));
  ASSERT_TRUE(tick_until([&] {
    // All three must hold in the same tick: the bow hangs from the left hand's socket, its string
    // binding has reached stage 3, and the string is in mode 2. On a timeout the text below prints
    // the state of each step on the way there.
    const RemoteBowString& b = archer().remote_ranged.bow_string;
    return weapon_socket() == u"hand_socket_l" && b.bind_stage == 3 && b.string_mode == 2;
  })) << "stage " << int(archer().remote_ranged.bow_string.bind_stage) << " latest "
      << int(archer().ranged_presentation.packets[kLatestRangedStateSlot].u8(RangedStatePacket::kArcheryState)) << " sync "
      << int(archer().ranged_clear.rangedSync.u8(RangedSyncPacket::kArcheryState)) << " pending "
      << int(archer().action_presentation.visualPending) << int(archer().action_presentation.visualActive) << " variant "
      << int(archer().remote_action.action_variant) << " weapon " << int(archer().action_presentation.weaponKind) << " "
      << mod->combat.ranged_stage << " "
      << Platform::utf16_to_utf8(archer().remote_ranged.bow_string.bind_status);
  // The pull is checked twice, in the mod's record and in the bow's animation instance, so a value
  // computed but never written to the engine would fail.
  EXPECT_EQ(archer().bow_string.pullOffset, -97.0F);
  EXPECT_EQ(Testing::RangedHost::string_location(archer().bow_string.bowAnimInstance).GetX(), -97.0);

  // The release and its arrow.
  server.send(Testing::build_ranged_state(state(3, 10, 1900, 5)));
  server.send(Testing::build_ranged_projectile(arrow()));
  ASSERT_TRUE(tick_until([&] {
    // The record can exist before its actor does, and at() dereferences the actor, so the wait
    // covers both.
    const RangedShotRecord* s = flying_shot(9);
    return s != nullptr && s->visual_actor != nullptr;
  }));
  const double first_x = at(*flying_shot(9)).GetX();
  tick();
  tick();
  EXPECT_GT(at(*flying_shot(9)).GetX(), first_x) << "the arrow flies";
  EXPECT_GT(live_of(engine->niagara_component), trails_at_start);

  // Its impact on this client's player.
  Testing::RangedImpactFields hit;
  // Projectile 9 and its owner tie the impact to the flying arrow, and the struck id is this
  // client's own. The serial 77 must come out again as the request id of the hit handed on.
  hit.projectile = 9;
  hit.owner = kArcher;
  hit.struck = me;
  hit.hit_serial = 77;
  hit.server_time_ms = 2000;
  hit.impact_kind = 1;
  hit.point = {400, 200, 300};
  hit.damage = 12;
  hit.health_after = 88;
  server.send(Testing::build_ranged_impact(hit));
  ASSERT_TRUE(tick_until([&] { return mod->combat.ranged_counters.hitsHandedOn == 1; }));
  const RangedHitResultPacket& handed = mod->combat.ranged_counters.last_hit;
  EXPECT_EQ(handed.u32(RangedHitResultPacket::kAttackerId), kArcher);
  EXPECT_EQ(handed.u32(RangedHitResultPacket::kTargetId), me);
  EXPECT_EQ(handed.u32(RangedHitResultPacket::kRequestId), 77u);
  // The actor count back at its starting value shows that the arrow's actor was destroyed, not
  // merely hidden.
  ASSERT_TRUE(tick_until([&] { return live_of(actor_class) == actors_at_start; }));

  // The clear hides everything and gives back every component.
  server.send(Testing::build_ranged_clear(kArcher, 3000));
  // The bow pointer and the string's binding are both awaited, since the component counts below
  // are only meaningful once the teardown is done.
  ASSERT_TRUE(tick_until([&] {
    return archer().ranged_clear.bowComponent == nullptr && archer().remote_ranged.bow_string.bind_stage == 0;
  }));
  EXPECT_EQ(live_of(engine->niagara_component), trails_at_start);
  EXPECT_EQ(archer().remote_ranged.nocked_arrow.shown_mode, 0);
}

TEST_F(RangedSessionTest, WithDebugWritesOnAShotAndACastWriteTheRangedAndMagicDumps) {
  auto& o = mod->core.options;
  // The general switch for debug writes is on together with the one for each feature, and both
  // dumps are expected in the runtime folder.
  o.debug_writes = true;
  o.ranged_debug = true;
  o.magic_debug = true;
  ASSERT_TRUE(tick_until([&] { return mod->net.playerId != 0; }));
  place_proxy();
  // Gives nothing while the file is missing or empty, so the polling below goes on until the first
  // dump is written instead of failing on it.
  auto dump = [&](const char* name) -> std::optional<nlohmann::json> {
    const auto text = Platform::read_text_file(runtime_.path / name);
    if (!text.ok() || text.value.empty()) return std::nullopt;
    return nlohmann::json::parse(text.value);
  };
  server.send(Testing::build_ranged_sync(state(1, 9, 1000)));
  server.send(Testing::build_ranged_state(state(3, 10, 1900, 5)));
  server.send(Testing::build_ranged_projectile(arrow()));
  // The dump shows the live shot once its one-second throttle lets it.
  ASSERT_TRUE(tick_until([&] {
    // Shot 5 must be both the remote player's current shot and the one active projectile, which no
    // dump from before the arrow can satisfy.
    const auto doc = dump("native-ranged-debug.json");
    return doc && (*doc)["remote"]["shotId"] == 5 && (*doc)["projectiles"]["active"] == 1;
  })) << Platform::read_text_file(runtime_.path / "native-ranged-debug.json").value;
  const auto ranged = dump("native-ranged-debug.json");
  EXPECT_EQ((*ranged)["remote"]["playerId"], kArcher);
  EXPECT_EQ((*ranged)["remote"]["actionId"], 3);
  EXPECT_EQ((*ranged)["remote"]["weapon"], 7);

  // The 41 is the cast id awaited in the dump. One cast packet is sent, so the counter of received
  // states must be exactly 1.
  server.send(Testing::cast_packet(kArcher, 41, 3, 1, 2, 2100, 2000).b);
  ASSERT_TRUE(tick_until([&] {
    const auto doc = dump("native-magic-debug.json");
    return doc && (*doc)["remote"]["activeCastId"] == 41;
  })) << Platform::read_text_file(runtime_.path / "native-magic-debug.json").value;
  const auto magic = dump("native-magic-debug.json");
  EXPECT_EQ((*magic)["remote"]["playerId"], kArcher);
  EXPECT_EQ((*magic)["remote"]["phase"], "Charging");
  EXPECT_EQ((*magic)["counters"]["statesReceived"], 1);
  EXPECT_EQ((*magic)["enabled"], true);
}

}  // namespace
}  // namespace Brask
