// The remote nameplate on the host's widget component: nothing before the
// identity is complete, the published text with its suffixes, the debounced
// show with read-back, and the refusal of an invalid custom name.
#include <gtest/gtest.h>

#include "native/avatars/proxy_test_fixture.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/avatars/nameplate_text.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "native/engine/lookups.h"
#include "native/engine/property_access.h"
#include "native/net/movement_snapshot.h"
#include "platform/win32/clock.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/host_builder.h"
#include "testing/host/proxy/proxy_host.h"

namespace Brask {
namespace {

using namespace RC::Unreal;

// Drives the mod through its own update calls against the canned game. Tests first call spawn,
// which selects the player's context, then identity for the data behind the text, then tick. The
// helpers ctx, component, text_block and shown all read whichever player context was selected
// last, so a test with two players must select the right one before it looks.
class NameplateTest : public Testing::ProxyModTest {
 protected:
  void add_content(Testing::CannedGame& g) override { Testing::ProxyHost::add_nameplate_content(g); }
  void configure(KvoNativeMod& m) override {
    m.core.options.transport = "enet";
    // The local player is 1; the tests use other ids (5, 6 and 7) for remote players.
    m.net.playerId = 1;
  }
  // A placed proxy 200 units in front of the local player.
  void spawn(std::uint32_t id) {
    // The order matters: the snapshot gives the player a position, selecting the context makes it
    // the current one, and only then is the proxy updated. A failed ASSERT here leaves only this
    // helper, not the calling test.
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
  // Writes the packet, the join record and the display name straight into the net state, with no
  // receive path in between. The display name is set to "Mara" each time, so a test that wants
  // another name must set it after this call.
  void identity(std::uint32_t id, std::uint16_t flags, const std::string& custom = "") {
    // As the server sends it: the flags word at 15, the custom name at 21.
    std::vector<std::uint8_t> m(118, 0);
    // The flags word is stored low byte first.
    m[15] = static_cast<std::uint8_t>(flags);
    m[16] = static_cast<std::uint8_t>(flags >> 8);
    // At most 97 bytes are copied, so the last lands at 21 + 96 = 117, the end of the 118-byte
    // message. A shorter name is ended by the zeros already there.
    for (std::size_t i = 0; i < custom.size() && i < 97; ++i) m[21 + i] = static_cast<std::uint8_t>(custom[i]);
    mod->net.player_identity_packets[id] = m;
    mod->net.player_join_records[id] = {true, true, true};
    mod->net.player_display_names[id] = u"Mara";
  }
  // Two passes, since one cannot both start a change and show it: the first begins it, and the
  // second comes 300 ms later, past the 250 ms debounce.
  void tick() {
    mod->update_remote_nameplate();
    clock.advance_ms(300);
    mod->update_remote_nameplate();
  }
  PlayerContext& ctx() { return mod->current_player_context(); }
  UObject* component() { return ctx().proxy_state.nameplate_component; }
  UObject* text_block() { return read_object_property(ctx().nameplate.nameplateWidget, u"Text_CharacterName"); }
  // Both flags must agree, and any reading other than exactly 1 and 0 counts as not shown. It
  // reads through component(), so callers make sure there is one first.
  bool shown() { return read_bool_property(component(), u"bVisible") == 1 && read_bool_property(component(), u"bHiddenInGame") == 0; }

};

TEST_F(NameplateTest, NothingIsShownBeforeTheIdentityIsComplete) {
  spawn(5);
  // Only the name is set, without an identity packet or a join record: a known name alone must not
  // bring up the nameplate.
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
  // One pass is enough to create the component and write its text; only the showing waits.
  ASSERT_NE(component(), nullptr);
  EXPECT_EQ(Testing::ProxyHost::text_of(text_block()), u"Mara [ID: 5]");
  EXPECT_FALSE(shown());  // the change waits out 250 ms
  clock.advance_ms(250);
  mod->update_remote_nameplate();
  EXPECT_TRUE(shown());  // and not a millisecond more
  EXPECT_EQ(ctx().nameplate.nameplateVisible, 1);
  EXPECT_EQ(ctx().proxy_state.nameplate_stage, RC::StringType(u"dedicated-name-and-id-shown"));
  // The layer is the id modulo 10000 plus 1000, so id 5 gives 1005.
  EXPECT_EQ(read_int32_property(component(), u"LayerZOrder"), 1005);
  // The widget component never ticks.
  EXPECT_EQ(read_bool_property(component(), u"PrimaryComponentTick.bCanEverTick"), 0);
  EXPECT_EQ(read_bool_property(component(), u"PrimaryComponentTick.bStartWithTickEnabled"), 0);
}

// A published nameplate whose component is gone is rebuilt; while the widget
// class cannot be set on the new component no text stands on it.
TEST_F(NameplateTest, ARebuiltComponentWithoutItsWidgetClassHasNoTextPublished) {
  spawn(5);
  identity(5, 0x1);
  tick();
  // Checked first so that the 0 expected below proves a reset and not a value that was never set.
  ASSERT_EQ(ctx().nameplate.nameplateApplied, 1);
  StandIn::MarkAsGarbage(component());
  StandIn::MarkAsGarbage(load_object_by_soft_path(u"/Game/UI/Crosshair/W_DisplayName_DravikFont.W_DisplayName_DravikFont_C"));
  clock.advance_ms(300);
  mod->update_remote_nameplate();
  EXPECT_EQ(ctx().proxy_state.nameplate_stage, RC::StringType(u"nameplate-widget-class-write-failed"));
  EXPECT_EQ(ctx().nameplate.nameplateApplied, 0);
  EXPECT_EQ(ctx().nameplate.nameplateWidgetValid, 0);
}

TEST_F(NameplateTest, APlayerWithoutAProxyHasItsNameplateStateCleared) {
  // No spawn here: the context is selected without a proxy behind it.
  ASSERT_TRUE(mod->select_player_context(7, true));
  NameplateGroup& n = ctx().nameplate;
  // The fields are given values unlike their cleared ones, so each expectation below can fail if
  // its reset is dropped. The view dot is cleared to -1.0, not to 0.
  n.nameplateWidgetValid = n.nameplateApplied = n.nameplateVisible = 1;
  n.nameplateDistance = 420;
  n.nameplateViewDot = 0.5;
  mod->update_remote_nameplate();
  EXPECT_EQ(ctx().proxy_state.nameplate_stage, RC::StringType(u"proxy-or-player-unavailable"));
  EXPECT_EQ(n.nameplateWidgetValid, 0);
  EXPECT_EQ(n.nameplateApplied, 0);
  EXPECT_EQ(n.nameplateVisible, 0);
  EXPECT_EQ(n.nameplateDistance, 0);
  EXPECT_EQ(n.nameplateViewDot, -1.0);
}

TEST_F(NameplateTest, TheIdSuffixCanBeLeftOutAndACustomNameReplacesTheDisplayName) {
  spawn(5);
  // Bit 0x2 puts the custom name in place of "Mara" and bit 0x4 drops the id suffix.
  identity(5, 0x1 | 0x2 | 0x4, "Tor");
  tick();
  EXPECT_EQ(Testing::ProxyHost::text_of(text_block()), u"Tor");
}

TEST_F(NameplateTest, AnInvalidCustomNameHidesAHumanPlayersNameplate) {
  spawn(5);
  // These bytes are not UTF-8, so no custom name can be read. The valid display name "Mara" is
  // there too, but the nameplate must stay hidden and not fall back to it.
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
  // The mark itself clears the applied state, before any update has run.
  EXPECT_EQ(ctx().nameplate.nameplateApplied, 0);
  EXPECT_EQ(ctx().proxy_state.nameplate_stage, RC::StringType(u"authoritative-identity-received"));
  mod->net.player_display_names[5] = u"Mara Tor";
  // A single pass suffices, as the text is written before the debounced show.
  mod->update_remote_nameplate();
  EXPECT_EQ(Testing::ProxyHost::text_of(text_block()), u"Mara Tor [ID: 5]");
}

// The stored component pointer may come to name another object once the
// engine took the component: another player's nameplate is never touched.
TEST_F(NameplateTest, AComponentPointerThatNamesAnotherProxysNameplateIsLeftAlone) {
  // Player 6 gets a complete, shown nameplate first, so that any write to it on behalf of player 5
  // would be visible.
  spawn(6);
  identity(6, 0x1);
  tick();
  UObject* theirs = component();
  ASSERT_NE(theirs, nullptr);
  ASSERT_TRUE(shown());
  spawn(5);
  mod->net.player_display_names[5] = u"Tor";  // identity still incomplete: hide
  // Plants the other player's component in this context. The incomplete identity then sends the
  // update down the hiding path, where trusting the stored pointer would hide player 6's
  // nameplate.
  ctx().proxy_state.nameplate_component = theirs;
  tick();
  EXPECT_EQ(read_bool_property(theirs, u"bVisible"), 1);
  EXPECT_EQ(read_bool_property(theirs, u"bHiddenInGame"), 0);
  EXPECT_NE(ctx().proxy_state.nameplate_component, theirs);
  // With the identity complete, player 5 must get a component of its own, whose outer is its own
  // proxy actor.
  identity(5, 0x1);
  tick();
  ASSERT_NE(component(), nullptr);
  EXPECT_NE(component(), theirs);
  EXPECT_EQ(component()->GetOuterPrivate(), mod->current_remote_proxy_actor());
  // Back to player 6, as text_block() reads from the selected context.
  ASSERT_TRUE(mod->select_player_context(6, false));
  EXPECT_EQ(Testing::ProxyHost::text_of(text_block()), u"Mara [ID: 6]");
}

// Records what the component shows around each text write: wraps the natives
// of the visibility calls and of the text block's "SetText".
class VisibilityLog {
 public:
  // Replaces the function's native with one that runs the original and then logs what "after"
  // returns. The entry therefore tells the state the call left behind. An empty string logs
  // nothing.
  void watch(UClass* cls, const char16_t* name, std::function<std::string()> after) {
    UFunction* f = cls->FindFunctionInChain(FName(name));
    ASSERT_NE(f, nullptr);
    NativeFunction original = f->GetNativeFunc();
    // The wrapper holds its own reference to the shared list, so the list lives as long as either
    // the log or a wrapped native does.
    auto events = events_;
    f->SetNativeFunc([original, events, after](UObject* o, void* p) {
      if (original) original(o, p);
      const std::string e = after();
      if (!e.empty()) events->push_back(e);
    });
  }
  std::vector<std::string>& events() { return *events_; }

 private:
  std::shared_ptr<std::vector<std::string>> events_ = std::make_shared<std::vector<std::string>>();
};

class NameplateOrderTest : public NameplateTest {
 protected:
  void SetUp() override {
    // The wrappers go in after the base set-up and before the test body, so a test's very first
    // publication is logged too.
    NameplateTest::SetUp();
    UClass* component_class = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/UMG.WidgetComponent");
    UClass* text_class = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/UMG.TextBlock");
    ASSERT_NE(component_class, nullptr);
    ASSERT_NE(text_class, nullptr);
    // Without a component a visibility call adds no entry, while a text write is still logged, as
    // a bare "text-".
    auto state = [this]() -> std::string {
      if (component() == nullptr) return "";
      return shown() ? "shown" : "hidden";
    };
    // "SetHiddenInGame" is not wrapped. An entry reads "shown" only if "bHiddenInGame" is already
    // clear when "SetVisibility" returns.
    log.watch(component_class, u"SetVisibility", state);
    log.watch(text_class, u"SetText", [this, state] { return "text-" + state(); });
  }
  VisibilityLog log;
};

TEST_F(NameplateOrderTest, AHumanPlayersTextIsOnlyEverWrittenWhileHiddenAndShownAfterwards) {
  spawn(5);
  identity(5, 0x1);
  tick();
  ASSERT_TRUE(shown());
  // A later change of the text: hidden, written, then shown again.
  log.events().clear();
  mod->net.player_display_names[5] = u"Mara Tor";
  clock.advance_ms(150);
  // This pass hides the component and writes the new text; the one 300 ms later is past the
  // debounce and shows it again.
  mod->update_remote_nameplate();
  clock.advance_ms(300);
  mod->update_remote_nameplate();
  EXPECT_EQ(Testing::ProxyHost::text_of(text_block()), u"Mara Tor [ID: 5]");
  const auto& e = log.events();
  const auto text = std::find(e.begin(), e.end(), "text-hidden");
  ASSERT_NE(text, e.end()) << ::testing::PrintToString(e);
  EXPECT_EQ(std::count(e.begin(), e.end(), "text-shown"), 0) << ::testing::PrintToString(e);
  // The search stops at the text write, so a result equal to "text" means that no "hidden" entry
  // came before it.
  EXPECT_NE(std::find(e.begin(), text, "hidden"), text) << "no hide before the write: " << ::testing::PrintToString(e);
  EXPECT_NE(std::find(text, e.end(), "shown"), e.end()) << "not shown after the write: " << ::testing::PrintToString(e);
  EXPECT_TRUE(shown());
  // Nothing changed since: the next pass leaves the shown nameplate alone.
  log.events().clear();
  clock.advance_ms(150);
  mod->update_remote_nameplate();
  EXPECT_TRUE(log.events().empty()) << ::testing::PrintToString(log.events());
}

TEST_F(NameplateOrderTest, AFailedHideConfirmationKeepsTheTextUnwrittenAndRetriesLater) {
  spawn(5);
  identity(5, 0x1);
  tick();
  ASSERT_TRUE(shown());
  log.events().clear();
  // The component's read-back lies: "bHiddenInGame" stays clear whatever is asked.
  UFunction* hide = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/UMG.WidgetComponent")
                        ->FindFunctionInChain(FName(u"SetHiddenInGame"));
  ASSERT_NE(hide, nullptr);
  NativeFunction original = hide->GetNativeFunc();
  // The call now does nothing, so a hide can never be confirmed by reading "bHiddenInGame" back.
  hide->SetNativeFunc([](UObject*, void*) {});
  mod->net.player_display_names[5] = u"Mara Tor";
  clock.advance_ms(150);
  mod->update_remote_nameplate();
  // The real native is put back before the checks, so the replacement covers this one pass only.
  hide->SetNativeFunc(original);
  EXPECT_EQ(std::count(log.events().begin(), log.events().end(), "text-shown"), 0);
  // The text is compared as well as the log: if "bVisible" was cleared, a wrong write would be
  // logged as "text-hidden" and the count above would miss it.
  EXPECT_EQ(Testing::ProxyHost::text_of(text_block()), u"Mara [ID: 5]");
  // The old text still stands, but it no longer counts as applied, so the new name remains to be
  // published.
  EXPECT_EQ(ctx().nameplate.nameplateApplied, 0);
  EXPECT_EQ(ctx().proxy_state.nameplate_stage, RC::StringType(u"text-publication-hide-unconfirmed"));
}

}  // namespace
}  // namespace Brask
