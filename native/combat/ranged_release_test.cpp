// The local bow: phases and release edges from the host's archery states, the
// duplicate window, and the bytes of release intents and aim updates.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "native/combat/intent_packets.h"
#include "native/combat/local_combat_test_fixture.h"
#include "platform/win32/files.h"

namespace Brask {
namespace {

using Testing::at;
using namespace RC::Unreal;
using Testing::LocalCombatHost;

class RangedReleaseTest : public Testing::LocalSamplerTest {
 protected:
  void SetUp() override {
    LocalSamplerTest::SetUp();
    logs = runtime_.path;
  }
  // One detector tick `ms` after the previous one with the bow in hand.
  void tick(std::int32_t raw, std::uint64_t ms = 30, bool aim = false, std::uint8_t kind = 7) {
    clock.advance_ms(ms);
    *pawn.archery->GetValuePtrByPropertyNameInChain<int32>(u"m_CurrentArcheryState") = raw;
    mod->detect_local_ranged_release(pawn.pawn, pawn.anim_instance, kind, 0, aim, true, false, false, false);
  }
  std::vector<CombatPacket> of_type(std::uint8_t type) {
    std::vector<CombatPacket> out;
    for (const auto& p : combat_sent)
      if (p.bytes[6] == type) out.push_back(p);
    return out;
  }
  void set_control_rotation(double pitch, double yaw) {
    UObject* controller = *pawn.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"Controller");
    auto* v = static_cast<std::uint8_t*>(controller->GetValuePtrByPropertyNameInChain(u"ControlRotation"));
    ASSERT_NE(v, nullptr);
    const FVector rotation(pitch, yaw, 0);
    std::memcpy(v, rotation.Bytes(), Version::VectorSize());
  }
  std::filesystem::path logs;
};

TEST(RangedAim, AimFromARotationIsFiniteAndUnit) {
  const struct {
    double pitch, yaw;
    bool ok;
  } cases[] = {{0, 0, true}, {45, 90, true}, {NAN, 0, false}, {0, INFINITY, false}, {89.9, -180, true}};
  for (const auto& c : cases) {
    const auto aim = aim_direction_from_rotation(c.pitch, c.yaw);
    ASSERT_EQ(aim.has_value(), c.ok) << c.pitch << " " << c.yaw;
    if (aim) {
      EXPECT_NEAR(std::hypot((*aim)[0], (*aim)[1], (*aim)[2]), 1.0, 1e-5);
    }
  }
}

TEST(RangedAim, TargetAssistPrefersTheLineThenTheNearer) {
  const std::array<float, 3> origin{0, 0, 0}, aim{1, 0, 0};
  auto at_z = [](double x, double y) { return std::array<double, 3>{x, y, -55.0}; };  // the assist aims 55 above
  const struct {
    const char* what;
    std::vector<std::array<double, 3>> proxies;
    std::optional<std::size_t> chosen;
  } cases[] = {
      {"nearer the line wins", {at_z(1000, 40), at_z(2000, 10)}, 1},
      {"within 1.0 of the line: nearer along wins", {at_z(2000, 10.0), at_z(1000, 10.04)}, 1},
      {"behind is never chosen", {at_z(-100, 0)}, std::nullopt},
      {"beyond 20000 along is never chosen", {at_z(20001, 0)}, std::nullopt},
      {"at 10000 along 117 off is accepted", {at_z(10000, 116.9)}, 0},
      {"at 10000 along 118 off is refused", {at_z(10000, 118)}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(choose_aim_target(origin, aim, c.proxies), c.chosen);
  }
}

TEST_F(RangedReleaseTest, ADrawAndReleaseSendsPhasesAShotAndAimUpdates) {
  tick(3);   // relaxed, active: first tick
  tick(15);  // draw start
  tick(16);  // draw hold
  tick(9);   // release
  const auto releases = of_type(40);
  ASSERT_GE(releases.size(), 4U);
  for (std::size_t i = 0; i < releases.size(); ++i)
    EXPECT_EQ(at<std::uint32_t>(releases[i].bytes, 19), i + 1) << "release intents are numbered from 1";
  const auto& shot = releases.back();
  EXPECT_EQ(shot.channel, 1);
  EXPECT_TRUE(shot.reliable);
  EXPECT_EQ(shot.bytes.size(), 77U);
  EXPECT_EQ(shot.bytes[32], static_cast<std::uint8_t>(ArcheryState::kRelease));
  EXPECT_EQ(at<std::uint32_t>(shot.bytes, 15), 1U);  // first shot id
  EXPECT_EQ(shot.bytes[31], 7);
  EXPECT_GE(at<float>(shot.bytes, 73), 0.08F);
  // The pawn faces +x with no rotation: actor fallback origin 28 ahead, 68 up.
  EXPECT_FLOAT_EQ(at<float>(shot.bytes, 49), 28.0F);
  EXPECT_FLOAT_EQ(at<float>(shot.bytes, 57), 68.0F);
  EXPECT_FLOAT_EQ(at<float>(shot.bytes, 61), 1.0F);
  EXPECT_EQ(mod->combat.local_ranged.actor_fallback_count, 1U);
  // The shot's ranged-sync.log line names it with the packet's numbers.
  char charge[32];
  std::snprintf(charge, sizeof charge, "%g", double(at<float>(shot.bytes, 73)));
  const std::string line = "stage=local-release-packet actionId=" + std::to_string(at<std::uint32_t>(shot.bytes, 11)) +
                           " shotId=1 phase=Release sequence=" + std::to_string(at<std::uint32_t>(shot.bytes, 19)) +
                           " charge=" + charge + " origin=actor-fallback targetPlayerId=0";
  const std::string sync = Platform::read_text_file(logs / "ranged-sync.log").value;
  EXPECT_NE(sync.find(line), std::string::npos) << line;
  // Without a sampler probe the edge alone is the proof: 8 for a release.
  EXPECT_NE(sync.find(" proofFlags=8 probeAgeMs=0 "), std::string::npos) << sync;
  const auto aims = of_type(42);
  ASSERT_FALSE(aims.empty());
  for (std::size_t i = 0; i < aims.size(); ++i) {
    const auto& a = aims[i];
    EXPECT_EQ(at<std::uint32_t>(a.bytes, 15), i + 1) << "aim updates are numbered from 1";
    EXPECT_EQ(a.channel, 0);
    EXPECT_FALSE(a.reliable);
    EXPECT_EQ(a.bytes.size(), 63U);
    EXPECT_EQ(at<std::uint32_t>(a.bytes, 7), mod->net.playerId);
    EXPECT_EQ(at<std::uint16_t>(a.bytes, 59), 6);
  }
  // Only the release intents asked for a flush.
  EXPECT_EQ(mod->combat.flushes, releases.size());
}

// A bow that goes from its draw straight to a nock state shot without a release
// sample: the fast edge goes out as a Release of the first shot.
TEST_F(RangedReleaseTest, ADrawStraightToANockStateSendsARelease) {
  tick(3);   // relaxed, active: first tick
  tick(15);  // draw start
  tick(16);  // draw hold
  tick(14);  // nock: the release sample was skipped
  ASSERT_EQ(mod->combat.local_ranged.fast_edge_count, 1U);
  const auto releases = of_type(40);
  ASSERT_FALSE(releases.empty());
  EXPECT_EQ(releases.back().bytes[32], static_cast<std::uint8_t>(ArcheryState::kRelease));
  EXPECT_EQ(at<std::uint32_t>(releases.back().bytes, 15), 1U);
}

// The draw's time term counts only from a phase start this detector saw: a
// first tick already holding the draw charges from the string alone (none here).
TEST_F(RangedReleaseTest, AFirstTickInADrawHoldHasNoTimeCharge) {
  tick(16);
  const auto releases = of_type(40);
  ASSERT_EQ(releases.size(), 1U);
  EXPECT_FLOAT_EQ(at<float>(releases[0].bytes, 73), 0.0F);
}

// A shot flies at a remote player on its line: the release names them, sets
// the target flag and aims at them; a quick release (raw 10) carries its own
// flag, a plain one (raw 9) does not.
TEST_F(RangedReleaseTest, AReleaseNamesThePlayerOnItsLineAndAQuickReleaseItsFlag) {
  spawn_proxy(21, FVector(1000, 0, 13));  // 55 below the line from 68 up
  const struct {
    std::int32_t raw;
    bool quick;
  } rows[] = {{9, false}, {10, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.raw);
    mod->combat.local_ranged = LocalRangedState{};
    combat_sent.clear();
    clock.advance_ms(2000);
    tick(3);
    tick(15);
    tick(r.raw);
    const auto releases = of_type(40);
    ASSERT_FALSE(releases.empty());
    const auto& shot = releases.back().bytes;
    ASSERT_EQ(shot[32], static_cast<std::uint8_t>(r.quick ? ArcheryState::kQuickRelease : ArcheryState::kRelease));
    const auto flags = at<std::uint16_t>(shot, 35);
    EXPECT_EQ(flags & 0x0030, r.quick ? 0x0030 : 0x0020);  // quick release 0x10, target 0x20
    EXPECT_EQ(at<std::uint32_t>(shot, 45), 21U);
    EXPECT_FLOAT_EQ(at<float>(shot, 61), 1.0F);
  }
}

// A bow the pawn carries but does not use (not in the hand, no ranged state,
// never engaged) goes out as Equipped whatever its archery state says.
TEST_F(RangedReleaseTest, AnUnusedBowIsEquippedWhateverItsArcheryState) {
  for (const std::int32_t raw : {0, 3}) {
    SCOPED_TRACE(raw);
    mod->combat.local_ranged = LocalRangedState{};
    combat_sent.clear();
    clock.advance_ms(2000);
    *pawn.archery->GetValuePtrByPropertyNameInChain<int32>(u"m_CurrentArcheryState") = raw;
    mod->detect_local_ranged_release(pawn.pawn, pawn.anim_instance, 7, 0, false, false, false, false, false);
    const auto intents = of_type(40);
    ASSERT_FALSE(intents.empty());
    EXPECT_EQ(intents.back().bytes[32], static_cast<std::uint8_t>(ArcheryState::kEquipped));
  }
}

// The archery component comes from the first source that has one, and the
// ranged debug file's componentSource names which: the anim instance's
// property 1, last tick's 2, the pawn's bow 3 or crossbow 4 component, any
// archery component 5, none 0.
TEST_F(RangedReleaseTest, TheArcheryComponentComesFromTheFirstSourceThatHasOne) {
  UClass* bow = Testing::ClassBuilder(u"/Script/Kvo", u"BowComponent", host->archery_component);
  UClass* crossbow = Testing::ClassBuilder(u"/Script/Kvo", u"CrossbowComponent", host->archery_component);
  auto& property = *pawn.anim_instance->GetValuePtrByPropertyNameInChain<UObject*>(u"m_ArcheryComponent");
  UObject* const own = pawn.archery;
  const struct {
    const char* what;
    UClass* add;  // added to the pawn before the tick
    bool property_set, keep_last;
    std::uint8_t kind, source;
  } cases[] = {
      {"the anim instance's property", nullptr, true, false, 7, 1},
      {"last tick's component", nullptr, false, true, 7, 2},
      {"nothing on the pawn", nullptr, false, false, 7, 0},
      {"an archery component", host->archery_component, false, false, 7, 5},
      {"a bow before the archery component", bow, false, false, 7, 3},
      {"a crossbow for the crossbow", crossbow, false, false, 8, 4},
      {"still the bow for the bow", nullptr, false, false, 7, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.add != nullptr) {
      ASSERT_NE(StandIn::AddComponent(pawn.pawn, c.add), nullptr);
    }
    if (!c.keep_last) mod->combat.local_ranged = LocalRangedState{};
    property = c.property_set ? own : nullptr;
    clock.advance_ms(2000);
    tick(3, 30, false, c.kind);
    EXPECT_EQ(int(mod->combat.local_ranged.archery_component_source), int(c.source));
    EXPECT_EQ(mod->combat.local_ranged.archery_component != nullptr, c.source != 0);
  }
}

TEST_F(RangedReleaseTest, ASecondEdgeWithin160MsIsSuppressedAndAt160BothCount) {
  const struct {
    std::uint64_t gap_ms;
    std::uint32_t shots;
    std::uint32_t duplicates;
  } cases[] = {{150, 1, 1}, {160, 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap_ms);
    mod->combat.local_ranged = LocalRangedState{};
    clock.advance_ms(2000);
    tick(15);
    tick(9, 30);  // first edge
    const std::uint64_t first_edge = clock.tick_count_ms();
    tick(15, 30);
    clock.set_tick_count_ms(first_edge + c.gap_ms - 30);
    tick(9, 30);  // the second edge c.gap_ms after the first
    EXPECT_EQ(mod->combat.local_ranged.ranged_shot_id, c.shots);
    EXPECT_EQ(mod->combat.local_ranged.duplicate_release_count, c.duplicates);
  }
}

TEST_F(RangedReleaseTest, DroppingTheBowSendsOneUnequipped) {
  tick(3);
  combat_sent.clear();
  for (int i = 0; i < 3; ++i) {
    clock.advance_ms(30);
    mod->detect_local_ranged_release(pawn.pawn, pawn.anim_instance, 0, 0, false, false, false, false, false);
  }
  const auto releases = of_type(40);
  ASSERT_EQ(releases.size(), 1U);
  EXPECT_EQ(releases[0].bytes[32], static_cast<std::uint8_t>(ArcheryState::kUnequipped));
  EXPECT_EQ(at<std::uint16_t>(releases[0].bytes, 35) & 1, 0);
  EXPECT_EQ(at<std::uint32_t>(releases[0].bytes, 15), 0U);
  EXPECT_EQ(at<float>(releases[0].bytes, 73), 0.0F);
}

// A drawn crossbow is loaded, and both its release intent and its aim update
// say so; a drawn bow never does.
TEST_F(RangedReleaseTest, ADrawnCrossbowSaysLoadedInBothPackets) {
  for (const std::uint8_t kind : {7, 8}) {
    SCOPED_TRACE(int(kind));
    mod->combat.local_ranged = LocalRangedState{};
    combat_sent.clear();
    clock.advance_ms(2000);
    tick(3, 30, false, kind);
    tick(15, 30, false, kind);
    tick(16, 30, false, kind);  // draw hold
    tick(16, 60, false, kind);  // past the aim update's 50 ms spacing
    const auto releases = of_type(40), aims = of_type(42);
    ASSERT_FALSE(releases.empty());
    ASSERT_FALSE(aims.empty());
    const bool loaded = kind == 8;
    EXPECT_EQ(at<std::uint16_t>(releases.back().bytes, 35) & 0x0008, loaded ? 0x0008 : 0);
    EXPECT_EQ(at<std::uint16_t>(aims.back().bytes, 59), loaded ? 6 | 8 : 6);
  }
}

TEST_F(RangedReleaseTest, NoNonFiniteAimLeavesInEitherPacket) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    double control_pitch, control_yaw, actor_yaw;
    bool sent;
    float aim_y;
  } cases[] = {
      {"finite control rotation", 0, 90, 0, true, 1.0F},
      {"NaN control: the actor's rotation", nan, 90, 0, true, 0.0F},
      {"both NaN: nothing sent", nan, nan, nan, false, 0.0F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_control_rotation(c.control_pitch, c.control_yaw);
    FHitResult hit;
    (void)hit;
    pawn.pawn->K2_SetActorRotation(FRotator(0, c.actor_yaw, 0), false);
    mod->combat.local_ranged.ranged_action_id = 5;
    mod->combat.local_ranged.sampled_ranged_weapon_kind = 7;
    combat_sent.clear();
    const bool release = mod->send_ranged_release_intent(pawn.pawn, 4, 5, 0, 0.5F, true);
    const bool aim = mod->send_ranged_aim_update(pawn.pawn, NAN);
    EXPECT_EQ(release, c.sent);
    EXPECT_EQ(aim, c.sent);
    for (const auto& p : combat_sent) {
      const std::size_t origin = p.bytes[6] == 40 ? 49 : 31;
      for (std::size_t i = 0; i < 7; ++i) EXPECT_TRUE(std::isfinite(at<float>(p.bytes, origin + 4 * i))) << i;
      EXPECT_NEAR(at<float>(p.bytes, origin + 16), c.aim_y, 1e-5);
    }
  }
}

}  // namespace
}  // namespace Brask
