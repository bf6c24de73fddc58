// The remote nameplate on the host's widget component: nothing before the
// identity is complete, the published text with its suffixes, the debounced
// show with read-back, and the refusal of an invalid custom name.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "native/avatars/nameplate_text.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "native/engine/property_access.h"
#include "native/net/movement_snapshot.h"
#include "platform/win32/clock.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/host_builder.h"
#include "testing/host/proxy/proxy_host.h"

namespace Brask {
namespace {

using namespace RC::Unreal;

class NameplateTest : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    clock.advance_ms(100000);
    game.emplace();
    Testing::ProxyHost::add(*game);
    Testing::ProxyHost::add_nameplate_content(*game);
    SubObjectFactories f;
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    const std::string dir = folder.path.string();
    mod->core.options.runtime_directory = RC::StringType(dir.begin(), dir.end());
    mod->core.options.transport = "enet";
    mod->net.playerId = 1;
    player = game->spawn_player(FVector(1000, 2000, 300));
    mod->core.local_pawn = player.pawn;
  }
  void TearDown() override {
    mod.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  // A placed proxy 200 units in front of the local player.
  void spawn(std::uint32_t id) {
    MovementSnapshotFields f;
    f.player_id = id;
    f.sequence = 1;
    f.ticks = Platform::tick_count_ms();
    f.position = {1200, 2000, 300};
    ASSERT_TRUE(mod->apply_movement_snapshot(encode_movement_snapshot(f)));
    ASSERT_TRUE(mod->select_player_context(id, false));
    mod->update_remote_proxy(player.pawn);
    ASSERT_NE(mod->current_remote_proxy_actor(), nullptr);
  }
  void identity(std::uint32_t id, std::uint16_t flags, const std::string& custom = "") {
    std::vector<std::uint8_t> m(118, 0);
    m[kIdentityFlagsOffset] = static_cast<std::uint8_t>(flags);
    m[kIdentityFlagsOffset + 1] = static_cast<std::uint8_t>(flags >> 8);
    for (std::size_t i = 0; i < custom.size() && i < 97; ++i) m[kCustomNameOffset + i] = static_cast<std::uint8_t>(custom[i]);
    mod->net.player_identity_packets[id] = m;
    mod->net.player_join_records[id] = {true, true, true};
    mod->net.player_display_names[id] = u"Mara";
  }
  void tick() {
    mod->update_remote_nameplate();
    clock.advance_ms(300);
    mod->update_remote_nameplate();
  }
  PlayerContext& ctx() { return mod->current_player_context(); }
  UObject* component() { return ctx().proxy_state.nameplate_component; }
  UObject* text_block() { return read_object_property(ctx().nameplate.nameplateWidget, u"Text_CharacterName"); }
  bool shown() { return read_bool_property(component(), u"bVisible") == 1 && read_bool_property(component(), u"bHiddenInGame") == 0; }

  Platform::FakeClock clock;
  Platform::TempFolder folder;
  std::optional<Testing::CannedGame> game;
  Testing::CannedGame::Player player{};
  std::unique_ptr<KvoNativeMod> mod;
};

TEST_F(NameplateTest, NothingIsShownBeforeTheIdentityIsComplete) {
  spawn(5);
  mod->net.player_display_names[5] = u"Mara";
  tick();
  EXPECT_EQ(ctx().proxy_state.nameplate_stage, RC::StringType(u"waiting-for-fresh-resolved-nameplate"));
  EXPECT_EQ(ctx().nameplate.nameplateVisible, 0);
  EXPECT_TRUE(component() == nullptr || !shown());
}

TEST_F(NameplateTest, ACompleteIdentityPublishesNameAndIdAndShowsItAfterTheDebounce) {
  spawn(5);
  identity(5, 0x1);
  mod->update_remote_nameplate();
  ASSERT_NE(component(), nullptr);
  EXPECT_EQ(Testing::ProxyHost::text_of(text_block()), u"Mara [ID: 5]");
  EXPECT_FALSE(shown());  // the change waits out 250 ms
  clock.advance_ms(300);
  mod->update_remote_nameplate();
  EXPECT_TRUE(shown());
  EXPECT_EQ(ctx().nameplate.nameplateVisible, 1);
  EXPECT_EQ(ctx().proxy_state.nameplate_stage, RC::StringType(u"dedicated-name-and-id-shown"));
  EXPECT_EQ(read_int32_property(component(), u"LayerZOrder"), 1005);
}

TEST_F(NameplateTest, TheIdSuffixCanBeLeftOutAndACustomNameReplacesTheDisplayName) {
  spawn(5);
  identity(5, 0x1 | 0x2 | 0x4, "Tor");
  tick();
  EXPECT_EQ(Testing::ProxyHost::text_of(text_block()), u"Tor");
}

TEST_F(NameplateTest, AnInvalidCustomNameHidesAHumanPlayersNameplate) {
  spawn(5);
  identity(5, 0x1 | 0x2, "\xff\xfe");
  tick();
  EXPECT_EQ(ctx().proxy_state.nameplate_stage, RC::StringType(u"resolved-custom-name-invalid"));
  EXPECT_EQ(ctx().nameplate.nameplateVisible, 0);
}

TEST_F(NameplateTest, AFreshIdentityForcesARepublication) {
  spawn(5);
  identity(5, 0x1);
  tick();
  mod->mark_authoritative_identity_received(ctx());
  EXPECT_EQ(ctx().proxy_state.nameplate_text_published, 0);
  EXPECT_EQ(ctx().proxy_state.nameplate_stage, RC::StringType(u"authoritative-identity-received"));
  mod->net.player_display_names[5] = u"Mara Tor";
  mod->update_remote_nameplate();
  EXPECT_EQ(Testing::ProxyHost::text_of(text_block()), u"Mara Tor [ID: 5]");
}

}  // namespace
}  // namespace Brask
