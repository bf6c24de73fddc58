// End to end over loopback ENet: a remote player's snapshots from the game
// server double reach the mod's tick, which spawns the proxy, binds its
// locomotion through the animation pass and shows it.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "native/avatars/proxy_test_fixture.h"
#include "native/core/kvo_native_mod.h"
#include "native/core/overlay_class.h"
#include "native/engine/property_access.h"
#include "native/net/client_host.h"
#include "native/net/movement_snapshot.h"
#include "platform/win32/key_storage.h"
#include "platform/win32/registry.h"
#include "testing/host/anim/anim_host.h"
#include "testing/peers/game_server/game_server.h"

namespace Brask {
namespace {

constexpr std::uint32_t kRemote = 7;

class RemoteAnimationSessionTest : public Testing::ProxyModTest {
 protected:
  void add_content(Testing::CannedGame& g) override {
    anim = Testing::AnimHost::add(g);
    for (const auto& row : kRemoteLocomotionTable) anim->add_locomotion_asset(row.object_path, row.blend_space);
  }
  void configure(KvoNativeMod& m) override {
    melee_overlay_class_cache() = {};
    auto& o = m.core.options;
    o.transport = "enet";
    o.server = "127.0.0.1";
    o.port = server.port();
    o.server_id = "00112233445566778899aabb";
    o.player_name = "Rook";
    auto identity = std::make_unique<DeviceIdentity>(storage, registry);
    ASSERT_TRUE(identity->ensure());
    m.net.device_serial = identity->serial();
    m.net.device_identity = std::move(identity);
  }
  void TearDown() override {
    // The mod keeps its host for the whole process; a test's process outlives many.
    if (mod && mod->net.enet_host != nullptr) {
      destroy_enet_client_host(static_cast<ENetHost*>(mod->net.enet_host));
      mod->net.enet_host = nullptr;
      mod->net.enet_peer = nullptr;
    }
    melee_overlay_class_cache() = {};
    ProxyModTest::TearDown();
  }
  // One game-thread tick, then a short wait on the socket instead of a sleep.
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

  Platform::FakeKeyStorage storage;
  Platform::MemoryRegistry registry;
  Testing::GameServerDouble server;
  std::shared_ptr<Testing::AnimHost> anim;
  std::uint32_t sequence = 0;
};

TEST_F(RemoteAnimationSessionTest, ARemotePlayersSnapshotsBindItsProxysLocomotionAndShowIt) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto bound = [&] {
    PlayerContext* c = mod->find_player_context(kRemote);
    return c != nullptr && c->animation.locomotion_binding_state == 1 && c->proxy.visualReady != 0;
  };
  while (!bound() && std::chrono::steady_clock::now() < deadline) {
    if (mod->net.playerId != 0) server.send(snapshot(), 0, false);
    tick();
  }
  ASSERT_TRUE(bound());
  PlayerContext& c = *mod->find_player_context(kRemote);
  ASSERT_NE(c.proxy.remoteProxy, nullptr);
  EXPECT_EQ(read_bool_property(c.proxy.remoteProxy, u"bHidden"), 0);
  EXPECT_GT(c.animation_pass.passes, 0u);
  UObject* mesh = *c.proxy.remoteProxy->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh");
  EXPECT_EQ(c.anim_feed.boundAnimInstance, Testing::AnimHost::instance_of(mesh));
  EXPECT_EQ(c.locomotion_blend.activeMode, 0);
}

}  // namespace
}  // namespace Brask
