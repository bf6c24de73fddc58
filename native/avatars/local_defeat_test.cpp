// The local pawn's defeat and knockdown montages on a fake clock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "native/net/local_presentation_test_fixture.h"
#include "platform/win32/clock.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/host_builder.h"
#include "testing/host/presentation/local/local_presentation_host.h"
#include "testing/host/proxy/proxy_host.h"
#include "testing/peers/game_server/hit_packets.h"

namespace Brask {
namespace {

// Spelled out apart from the mod's own path code, so a change of folder or naming there makes the
// preload miss and the tests fail.
std::u16string defeated(const char16_t* name) {
  const std::u16string n(name);
  return u"/Game/AnimLibrary/Humanoid/Man/Items/NoWeapon/Hits/Defeated/" + n + u"." + n;
}

class LocalDefeatTest : public Testing::LocalPresentationModTest {
 protected:
  UObject* add(const char16_t* name, float seconds) {
    UObject* m = Testing::ProxyHost::add_asset(game->anim_montage_class, defeated(name).c_str());
    *m->GetValuePtrByPropertyNameInChain<float>(u"SequenceLength") = seconds;
    return m;
  }
  void add_base(float entry_s = 2.0F) {
    entry = add(u"A_Man_NWpn_Hit_Defeated_Push_Humanoid_F_In_Montage", entry_s);
    loop = add(u"A_Man_NWpn_Hit_Defeated_Push_Humanoid_Loop_01_Montage", 11.1F);
    stand_up = add(u"A_Man_NWpn_Hit_Defeated_Push_Humanoid_Out_Montage", 5.0F);
  }
  // The clock moves first, so a montage started by this pass counts from the advanced time.
  void tick(std::uint64_t ms) {
    clock.advance_ms(ms);
    mod->update_local_defeated_presentation();
  }
  // Ticks until every asset that exists is loaded.
  void preload() {
    // 200 ms is longer than the 150 ms between two successful loads, so each pass can load one
    // asset: the three base ones first, then back, left and right. Six passes are enough when all
    // six exist.
    for (int i = 0; i < 12; ++i) tick(200);
  }
  // Requests a mode through the fields the update reads. The zeroed times keep an earlier retry
  // delay from holding the start back.
  void start(std::uint8_t mode) {
    auto& v = mod->avatars.local_life;
    v.mode = mode;
    v.dirty = true;
    v.active = false;
    v.retry_due_ms = v.watchdog_due_ms = 0;
    v.mode_end = 0;
  }
  const std::string& stage() const { return mod->avatars.life_visual_stage; }
  const Testing::LocalPresentationHost::Play& last_play() const { return host->state->plays.back(); }

  UObject *entry = nullptr, *loop = nullptr, *stand_up = nullptr;
};

TEST_F(LocalDefeatTest, ATransientKnockdownFromTheLeftPlaysItsEntryFastThenStandsUp) {
  add_base();
  UObject* left = add(u"A_Man_NWpn_Hit_Defeated_Push_Humanoid_L_In_Montage", 2.5F);
  add(u"A_Man_NWpn_Hit_Defeated_Push_Humanoid_B_In_Montage", 2.5F);
  add(u"A_Man_NWpn_Hit_Defeated_Push_Humanoid_R_In_Montage", 2.5F);
  preload();
  ASSERT_TRUE(mod->avatars.local_life.assets_ready);
  mod->net.combat_results.transientKnockdownDirection = 2;
  // Long enough to cover both the entry and the stand-up, since each reads the lock when it
  // starts.
  mod->net.freeze.combatControlLockedUntilMs = Platform::tick_count_ms() + 10000;
  start(1);
  tick(1);
  ASSERT_EQ(stage(), "local-transient-knockdown-entry-active");
  EXPECT_EQ(last_play().montage, left);
  EXPECT_FLOAT_EQ(last_play().rate, 1.25F);
  const std::uint64_t started = Platform::tick_count_ms();
  // 2.5 s at rate 1.25 is 2000 ms, and a transient entry ends 100 ms early.
  EXPECT_EQ(mod->avatars.local_life.mode_end, started + 2000 - 100);
  EXPECT_EQ(*pawn.anim_instance->GetValuePtrByPropertyNameInChain<std::uint8_t>(u"RootMotionMode"), 1);
  // Lands exactly on mode_end, which already starts the stand-up; the extra millisecond shows that
  // a further pass leaves it running.
  tick(1900);
  tick(1);
  EXPECT_EQ(stage(), "local-transient-knockdown-standup-active");
  EXPECT_EQ(last_play().montage, stand_up);
  EXPECT_FLOAT_EQ(last_play().rate, 1.25F);
  // 5.0 s at rate 1.25 is 4000 ms, and the stand-up is given 100 ms more.
  tick(4000 + 100);
  tick(1);
  EXPECT_EQ(stage(), "local-defeated-standup-complete");
  EXPECT_EQ(mod->avatars.local_life.mode, 0);
  EXPECT_FALSE(mod->avatars.local_life.root_motion_override.active);
  // A real defeat plays the base entry though the directions are loaded.
  mod->avatars.local_life.life_state = 1;
  // Only about 6 of the lock's 10 seconds have passed, so it is life_state alone that makes this
  // start a real defeat.
  mod->net.combat_results.transientKnockdownDirection = 2;
  start(1);
  tick(1);
  EXPECT_EQ(stage(), "local-defeated-entry-active");
  EXPECT_EQ(last_play().montage, entry);
}

TEST_F(LocalDefeatTest, ADefeatBeforeTheDirectionsLoadPlaysTheBaseEntryAndTheLoopIsWatched) {
  add_base();
  preload();
  mod->avatars.local_life.life_state = 1;
  start(1);
  tick(1);
  ASSERT_EQ(stage(), "local-defeated-entry-active");
  EXPECT_EQ(last_play().montage, entry);
  EXPECT_FLOAT_EQ(last_play().rate, 1.0F);
  // The entry ends at 2000 - 450 = 1550 ms, so the loop starts in this pass and its first check is
  // due 1000 ms later.
  tick(2000);
  tick(1);
  ASSERT_EQ(stage(), "local-defeated-loop-active");
  EXPECT_EQ(last_play().montage, loop);
  // Something else stops the loop: the next watchdog check restarts it.
  *pawn.anim_instance->GetValuePtrByPropertyNameInChain<UObject*>(u"CurrentMontage") = nullptr;
  // This pass stands at 1 + 998 = 999 ms after the loop began; the next one, at 1001 ms, is past
  // the due time.
  tick(998);
  EXPECT_EQ(mod->avatars.local_life.lifeVisualWatchdogRestarts, 0u);  // checked a second after the loop began
  tick(2);
  EXPECT_EQ(mod->avatars.local_life.lifeVisualWatchdogRestarts, 1u);
  EXPECT_EQ(last_play().montage, loop);
  // The entry, the loop and its restart.
  EXPECT_EQ(host->state->plays.size(), 3u);
}

TEST_F(LocalDefeatTest, AnUnusableLengthOrMeshDelaysOrFallsBackButNeverTimesByIt) {
  enum class Instance { Usable, Missing, SingleNode };
  struct Case {
    const char* what;
    float entry_length;
    Instance instance;
    const char* stage;
    std::uint64_t mode_end_after;  // ms after the start; 0: no start
    std::uint64_t retry_after;     // ms until a usable instance is tried again
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN or infinite length counts as started without a length, so the end comes from the
  // expected time less the 450 ms overlap.
  const Case cases[] = {
      {"a NaN length takes the expected 2433 ms", nan, Instance::Usable, "local-defeated-entry-active", 2433 - 450, 0},
      {"an infinite length likewise", std::numeric_limits<float>::infinity(), Instance::Usable,
       "local-defeated-entry-active", 2433 - 450, 0},
      {"no anim instance waits 250 ms", 2.0F, Instance::Missing, "local-life-mesh-or-anim-unavailable", 0, 250},
      {"a single-node instance is refused for 500 ms", 2.0F, Instance::SingleNode, "local-life-single-node-refused", 0,
       500},
  };
  for (const Case& c : cases) {
    SetUp();
    add_base(c.entry_length);
    preload();
    // The instance is swapped after the preload, which does not need one, so only the start meets
    // the missing or refused instance.
    auto* instance_slot = pawn.mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance");
    UObject* usable = *instance_slot;
    if (c.instance == Instance::Missing) *instance_slot = nullptr;
    if (c.instance == Instance::SingleNode) {
      *instance_slot = RC::Unreal::StandIn::NewObject(
          Testing::ClassBuilder(u"/Script/Engine", u"AnimSingleNodeInstance", host->anim_instance).get(), pawn.mesh);
    }
    mod->avatars.local_life.life_state = 1;
    start(1);
    tick(1);
    EXPECT_EQ(stage(), c.stage) << c.what;
    if (c.mode_end_after != 0) {
      EXPECT_EQ(mod->avatars.local_life.mode_end, Platform::tick_count_ms() + c.mode_end_after) << c.what;
    } else {
      EXPECT_TRUE(host->state->plays.empty()) << c.what;
    }
    if (c.retry_after != 0) {
      *instance_slot = usable;
      // The usable instance is back, yet the start still has to wait: one millisecond before the
      // due time nothing may play.
      tick(c.retry_after - 1);
      EXPECT_TRUE(host->state->plays.empty()) << c.what;
      tick(1);
      EXPECT_EQ(stage(), "local-defeated-entry-active") << c.what;
      EXPECT_EQ(host->state->plays.size(), 1U) << c.what;
    }
    TearDown();
  }
  // The last case tore the fixture down, and the framework runs its own TearDown after the body,
  // so it is set up once more.
  SetUp();
}

// A revive followed by a further alive state (the movement lock lifted) while the
// stand-up still plays: the presentation goes idle and gives the root motion
// back, so nothing stays blocked behind a visual that no longer runs.
TEST_F(LocalDefeatTest, AFurtherAliveStateDuringTheStandUpLeavesNothingActive) {
  add_base();
  preload();
  // Goes through apply_life_state, unlike start(), so the modes seen here come from the applied
  // states.
  auto life = [&](std::uint32_t revision, std::uint8_t state, std::uint8_t flags) {
    Testing::LifeStateFields f;
    f.revision = revision;
    f.state = state;
    f.flags = flags;
    f.health = state == 0 ? 50.0F : 0.0F;
    mod->apply_life_state(Testing::build_life_state(f));
  };
  life(1, 1, 1);
  tick(1);
  ASSERT_EQ(stage(), "local-defeated-entry-active");
  life(2, 0, 1);
  tick(1);
  ASSERT_EQ(stage(), "local-defeated-standup-active");
  ASSERT_TRUE(mod->local_scripted_yields());
  // The stand-up has 5000 + 100 ms to run and only a few pass, so its timer cannot be what ends
  // it. The applied state leaves mode 0, and the pass then gives the root motion back because an
  // override is still held while life_state is 0.
  life(3, 0, 0);
  tick(1);
  const auto& v = mod->avatars.local_life;
  EXPECT_EQ(v.mode, 0);
  EXPECT_FALSE(v.active);
  EXPECT_FALSE(v.dirty);
  EXPECT_FALSE(v.root_motion_override.active);
  EXPECT_FALSE(mod->local_scripted_yields());
}

}  // namespace
}  // namespace Brask
