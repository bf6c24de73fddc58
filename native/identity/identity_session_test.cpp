// End to end over loopback ENet: the game server double sends a remote
// player's armor, skin and body/head; the mod spawns the proxy, generates the
// player's body for it, swaps it in and layers the identity's head over it.
// The identity content rides on the proxy host's game (one SkeletalMeshComponent
// class, one world), so the proxy the mod spawns carries it.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "native/avatars/proxy_test_fixture.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/property_access.h"
#include "native/identity/customization.h"
#include "native/net/client_host.h"
#include "native/net/movement_snapshot.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/key_storage.h"
#include "platform/win32/registry.h"
#include "testing/host/identity/session_identity.h"
#include "testing/peers/game_server/game_server.h"
#include "testing/peers/game_server/identity_packets.h"

namespace Brask {
namespace {

constexpr std::uint32_t kRemote = 7;

class IdentitySessionTest : public Testing::ProxyModTest {
 protected:
  void SetUp() override {
    ProxyModTest::SetUp();
    if (HasFatalFailure()) return;
    content->dress(player.pawn, static_cast<UObject*>(player.mesh));
  }
  // Xardas (body 74, head 76): the prebaked identity whose head is layered over the body.
  void add_content(Testing::CannedGame& g) override {
    content = std::make_unique<Testing::SessionIdentity>(g);
    materials = content->materials.get();
    game_body = content->game_body;
    generated = content->generated;
    head = content->head;
  }
  void configure(KvoNativeMod& m) override {
    auto& o = m.core.options;
    o.transport = "enet";
    o.server = "127.0.0.1";
    o.port = server.port();
    o.server_id = "00112233445566778899aabb";
    o.player_name = "Rook";
    auto device = std::make_unique<DeviceIdentity>(storage, registry);
    ASSERT_TRUE(device->ensure());
    m.net.device_serial = device->serial();
    m.net.device_identity = std::move(device);
  }
  void TearDown() override {
    if (mod && mod->net.enet_host != nullptr) {
      destroy_enet_client_host(static_cast<ENetHost*>(mod->net.enet_host));
      mod->net.enet_host = nullptr;
      mod->net.enet_peer = nullptr;
    }
    ProxyModTest::TearDown();
    content.reset();
  }
  void tick() {
    clock.advance_ms(16);
    mod->game_thread_tick(RC::Unreal::StandIn::GetEngine(), 0.016F);
    if (auto* host = static_cast<ENetHost*>(mod->net.enet_host)) {
      enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
      enet_socket_wait(host->socket, &condition, 2);
    }
  }
  std::vector<std::uint8_t> snapshot() {
    MovementSnapshotFields f;
    f.player_id = kRemote;
    f.sequence = ++sequence;
    f.ticks = 5000 + sequence * 16;
    f.position = {1200, 2000, 300};
    const auto bytes = encode_movement_snapshot(f);
    return {bytes.begin(), bytes.end()};
  }
  PlayerContext* remote() { return mod->find_player_context(kRemote); }
  double clock_ms() const { return monotonic_now_ms(); }
  // Ticks (snapshots of the remote player going out) until `done` or 10 s.
  bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (mod->net.playerId != 0) server.send(snapshot(), 0, false);
      tick();
    }
    return done();
  }
  void run_ms(double ms) {
    const double until = clock_ms() + ms;
    run_until([&] { return clock_ms() >= until; });
  }
  bool applied() {
    PlayerContext* c = remote();
    return c != nullptr && c->remote_identity.remoteMutableStatus == u"applied" &&
           c->identity_head.stage == u"layered-player-body-identity-head";
  }
  // The proxy spawned, then its armor, skin and body/head sent once: the look applied.
  bool reach_applied() {
    if (!run_until([&] { return proxy_live(); })) return false;
    server.send_batch({Testing::build_armor_state(kRemote, 1, 0), Testing::build_skin_state(kRemote, 1, 32),
                       Testing::build_body_head_state(kRemote, 1, 74, 76)});
    return run_until([&] { return applied(); });
  }
  bool proxy_live() {
    PlayerContext* c = remote();
    return c != nullptr && c->proxy.remoteProxy != nullptr;
  }

  Platform::FakeKeyStorage storage;
  Platform::MemoryRegistry registry;
  Testing::GameServerDouble server;
  std::unique_ptr<Testing::SessionIdentity> content;
  Testing::MaterialsHost* materials = nullptr;
  UObject* game_body = nullptr;
  UObject* generated = nullptr;
  UObject* head = nullptr;
  std::uint32_t sequence = 0;
};

TEST_F(IdentitySessionTest, ARemotePlayersIdentityGivesItsProxyTheGeneratedBodyUnderItsHeadLayer) {
  const bool done = reach_applied();
  PlayerContext* c = remote();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(done) << "status " << std::string(c->remote_identity.remoteMutableStatus.begin(),
                                                c->remote_identity.remoteMutableStatus.end())
                    << " head " << std::string(c->identity_head.stage.begin(), c->identity_head.stage.end());
  UObject* body = *c->proxy.remoteProxy->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh");
  EXPECT_EQ(skeletal_mesh_of_component(body), generated);
  EXPECT_EQ(c->appearance.appliedBodyCatalogIndex, 74);
  EXPECT_EQ(c->appearance.appliedHeadCatalogIndex, 76);
  EXPECT_EQ(c->remote_identity.appliedSkinIndex, 32);
  UObject* layer = c->identity_head.component;
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(has_outer(layer, c->proxy.remoteProxy));
  EXPECT_EQ(skeletal_mesh_of_component(layer), head);
  EXPECT_FALSE(materials->section_hidden(layer, 0, 0));  // the head shows
  EXPECT_TRUE(materials->section_hidden(layer, 1, 0));   // the body under it is the generated one
  // The local player is untouched by another player's identity.
  EXPECT_EQ(skeletal_mesh_of_component(static_cast<UObject*>(player.mesh)), game_body);
}

// A default head settles once, then its step reads nothing of the layer on
// later ticks: the layer taken down under it, the look made dirty or a named
// head sent is still seen.
TEST_F(IdentitySessionTest, ASettledDefaultHeadStillSeesItsLayerClearedAndANamedHeadArrive) {
  ASSERT_TRUE(run_until([&] { return proxy_live(); }));
  PlayerContext& c = *remote();
  ASSERT_TRUE(run_until([&] { return c.identity_head.stage == u"native-mutable-head"; }));
  run_ms(100);
  EXPECT_EQ(c.identity_head.stage, u"native-mutable-head");

  ASSERT_TRUE(mod->select_player_context(kRemote, false));
  ASSERT_TRUE(mod->clear_remote_identity_head_visual(1));
  mod->clear_player_context_selection();
  EXPECT_EQ(c.identity_head.stage, u"cleared");
  tick();
  EXPECT_EQ(c.identity_head.stage, u"native-mutable-head");
  EXPECT_EQ(c.identity_head.head_index, 0);

  // The look made dirty: the default head is marked as waiting for it.
  server.send(Testing::build_armor_state(kRemote, 1, 0));
  EXPECT_TRUE(run_until([&] { return c.identity_head.stage == u"default-head-preparation-pending"; }));

  server.send_batch({Testing::build_skin_state(kRemote, 1, 32), Testing::build_body_head_state(kRemote, 1, 74, 76)});
  EXPECT_TRUE(run_until([&] { return applied(); }));
  EXPECT_NE(c.identity_head.component, nullptr);
}

// Hostile identity packets after the look is applied: ids at their bounds,
// indexes past the catalogs, bad flags, versions and lengths, and floods.
// Nothing reaches past a table, the applied look stands, the contexts stay
// bounded and a flood of valid changes costs one swap attempt per 500 ms.
TEST_F(IdentitySessionTest, HostileIdentityPacketsLeaveTheAppliedLookAndTheTablesBounded) {
  ASSERT_TRUE(reach_applied());
  PlayerContext& c = *remote();
  const std::uint32_t local = mod->net.playerId;
  using Testing::build_body_head_state;
  using Testing::build_skin_state;
  auto cut = [](std::vector<std::uint8_t> p, std::size_t size) {
    p.resize(size);
    return p;
  };
  const std::vector<std::vector<std::uint8_t>> junk = {
      build_skin_state(kRemote, 2, 33),                  // skin past the catalog
      build_skin_state(kRemote, 3, 255),
      build_skin_state(kRemote, 4, 1, 1),                // a flag
      build_skin_state(kRemote, 5, 1, 0, 2),             // another catalog version
      build_skin_state(kRemote, 1, 1),                   // stale sequence
      build_body_head_state(kRemote, 2, 155, 76),        // body past the catalog
      build_body_head_state(kRemote, 3, 74, 77),         // head past the catalog
      build_body_head_state(kRemote, 4, 255, 255),
      build_body_head_state(kRemote, 5, 1, 3, 0x80),
      build_body_head_state(kRemote, 6, 1, 3, 0, 4),
      build_body_head_state(kRemote, 0, 1, 3),
      cut(build_skin_state(kRemote, 7, 1), 26),          // short
      cut(build_skin_state(kRemote, 8, 1), 28),          // long
      cut(build_body_head_state(kRemote, 9, 1, 3), 27),
      cut(build_body_head_state(kRemote, 10, 1, 3), 7),
      build_skin_state(0, 11, 1),                        // nobody
      build_body_head_state(0, 11, 1, 3),
      build_skin_state(local, 1, 33),                    // the local player's, past the catalog
      build_body_head_state(local, 1, 155, 77),
  };
  for (const auto& p : junk) server.send(p);
  // Ids at the top of their range and indexes at the catalogs' ends are a player's word.
  server.send(build_skin_state(0xFFFFFFFFU, 1, 32));
  server.send(build_body_head_state(0xFFFFFFFFU, 1, 154, 76));
  // A flood of players nobody announced.
  for (std::uint32_t id = 1000; id < 2200; ++id) server.send(build_skin_state(id, 1, 1));
  run_ms(1500);
  EXPECT_EQ(c.remote_identity.remoteMutableStatus, u"applied");
  EXPECT_EQ(c.appearance.dirty, 0);
  EXPECT_EQ(c.remote_identity.lastSkinSequence, 1U);
  EXPECT_EQ(c.remote_identity.lastBodyHeadSequence, 1U);
  EXPECT_EQ(c.remote_identity.skinIndex, 32);
  EXPECT_EQ(c.remote_identity.remoteBodyCatalogIndex, 74);
  EXPECT_EQ(c.hit_displacement.remoteHeadCatalogIndex, 76);
  EXPECT_FALSE(mod->identity.skin_received);
  EXPECT_FALSE(mod->identity.appearance_received);
  PlayerContext* top = mod->find_player_context(0xFFFFFFFFU);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->remote_identity.skinIndex, 32);
  EXPECT_EQ(top->remote_identity.remoteBodyCatalogIndex, 154);
  EXPECT_EQ(top->hit_displacement.remoteHeadCatalogIndex, 76);
  EXPECT_LE(mod->core.player_contexts.size(), kMaxPlayerContexts);

  // A flood of valid skin changes: the swap is tried at most once per 500 ms, then settles on the last.
  const std::uint32_t attempts = c.remote_identity.appearanceAttempts;
  const double from = clock_ms();
  for (std::uint32_t s = 2; s < 302; ++s) server.send(build_skin_state(kRemote, s, s % 2 == 1 ? 31 : 32));
  run_ms(1000);
  const double flood_ms = clock_ms() - from;
  EXPECT_LE(c.remote_identity.appearanceAttempts - attempts, static_cast<std::uint32_t>(flood_ms / 500) + 1);
  EXPECT_TRUE(run_until([&] { return c.remote_identity.remoteMutableStatus == u"applied" && c.appearance.dirty == 0; }))
      << std::string(c.remote_identity.remoteMutableStatus.begin(), c.remote_identity.remoteMutableStatus.end());
  EXPECT_EQ(c.remote_identity.lastSkinSequence, 301U);
  EXPECT_EQ(c.remote_identity.appliedSkinIndex, 31);
}

}  // namespace
}  // namespace Brask
