// End to end over loopback ENet: the game server double sends a remote
// player's armor, skin and body/head; the mod spawns the proxy, generates the
// player's body for it, swaps it in and layers the identity's head over it.
// The identity content rides on the proxy host's game (one SkeletalMeshComponent
// class, one world), so the proxy the mod spawns carries it.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "native/avatars/proxy_test_fixture.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/property_access.h"
#include "native/identity/customization.h"
#include "native/net/client_host.h"
#include "native/net/movement_snapshot.h"
#include "platform/win32/key_storage.h"
#include "platform/win32/registry.h"
#include "testing/host/identity/identity_host.h"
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
    auto* body = static_cast<UObject*>(player.mesh);
    *body->GetValuePtrByPropertyNameInChain<UObject*>(u"SkinnedAsset") = game_body;
    id->add_visuals(player.pawn, body, player_definition, default_visuals);
  }
  void add_content(Testing::CannedGame& g) override {
    materials = std::make_unique<Testing::MaterialsHost>(g);
    id = std::make_unique<Testing::IdentityHost>(*materials);
    default_visuals = id->make_visual_definition(u"VD_Player", {});
    player_definition = id->make_character_definition(u"CharacterDefinition_Human_Player", default_visuals);
    skin = materials->make_material(u"MI_Skin_Torso", materials->skin_master);
    game_body = materials->make_mesh(u"SK_GameBody", {{u"Body", skin}});
    generated = materials->make_mesh(u"SK_Generated", {{u"Body", skin}});
    id->script->meshes = {generated};
    // Xardas (body 74, head 76): the prebaked identity whose head is layered over the body.
    UObject* identity_visuals = id->make_identity_visual_definition(u"VD_Xardas", u"XT_DMB_Xardas_404");
    id->make_character_definition(u"CharacterDefinition_Human_XT_DMB_Xardas_404_Sleeper", identity_visuals);
    id->make_asset(u"/Game/GTO", u"GTO_XT_DMB_Xardas_404");
    head = id->make_asset(u"/Game/Prebaked/XT_DMB_Xardas_404", u"SK_XT_DMB_Xardas_404");
    Testing::MaterialsHost::MeshAsset& a = materials->store->assets[head];
    a.slot_names = {u"Head_Skin", u"Torso_Cloth"};
    a.materials = {materials->make_material(u"MI_Skin_Face", materials->skin_master), nullptr};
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
    id.reset();
    materials.reset();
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
  bool proxy_live() {
    PlayerContext* c = remote();
    return c != nullptr && c->proxy.remoteProxy != nullptr;
  }

  Platform::FakeKeyStorage storage;
  Platform::MemoryRegistry registry;
  Testing::GameServerDouble server;
  std::unique_ptr<Testing::MaterialsHost> materials;
  std::unique_ptr<Testing::IdentityHost> id;
  UObject* default_visuals = nullptr;
  UObject* player_definition = nullptr;
  UObject* skin = nullptr;
  UObject* game_body = nullptr;
  UObject* generated = nullptr;
  UObject* head = nullptr;
  std::uint32_t sequence = 0;
};

TEST_F(IdentitySessionTest, ARemotePlayersIdentityGivesItsProxyTheGeneratedBodyUnderItsHeadLayer) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool sent = false;
  auto done = [&] {
    PlayerContext* c = remote();
    return c != nullptr && c->remote_identity.remoteMutableStatus == u"applied" &&
           c->identity_head.stage == u"layered-player-body-identity-head";
  };
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (mod->net.playerId != 0) server.send(snapshot(), 0, false);
    if (!sent && proxy_live()) {
      server.send_batch({Testing::build_armor_state(kRemote, 1, 0), Testing::build_skin_state(kRemote, 1, 32),
                         Testing::build_body_head_state(kRemote, 1, 74, 76)});
      sent = true;
    }
    tick();
  }
  ASSERT_TRUE(sent);
  PlayerContext* c = remote();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(done()) << "status " << std::string(c->remote_identity.remoteMutableStatus.begin(),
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

}  // namespace
}  // namespace Brask
