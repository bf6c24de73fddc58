// The movement snapshots the network tick puts on the wire carry what the
// stand-in game's pawn does: its movement component, locomotion module and
// animation instance climbing a ladder, swimming, jumping and falling.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/debug_dumps.h"
#include "native/engine/engine_test_fixture.h"
#include "native/net/live_session_test_support.h"
#include "native/net/movement_snapshot.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/local_pawn/local_pawn_host.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::LocalPawnHost;

class MovementReadoutLive : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    clock.set_tick_count_ms(100000);
    game.emplace();
    host.emplace(*game);
    pawn = host->spawn(FVector(0, 0, 0));
    SubObjectFactories f;
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    mod->core.options.runtime_directory = *Platform::utf8_to_utf16(runtime.path.string());
    live.emplace(*mod);
  }
  void TearDown() override {
    live.reset();
    mod.reset();
    host.reset();
    game.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }

  // What the game's movement does for one tick: the pawn moved by `step`, the
  // component's mode and velocity and the locomotion data as given.
  struct Move {
    FVector step;
    uint8 mode = 1;
    FVector velocity;
    LocalPawnHost::Locomotion locomotion;
  };
  void move(const Move& m) {
    const FVector at = pawn.pawn->K2_GetActorLocation();
    FHitResult hit;
    pawn.pawn->K2_SetActorLocation(FVector(at.GetX() + m.step.GetX(), at.GetY() + m.step.GetY(),
                                           at.GetZ() + m.step.GetZ()),
                                   false, hit, false);
    LocalPawnHost::set_movement(pawn, m.mode, m.velocity);
    LocalPawnHost::set_locomotion(pawn, m.locomotion);
  }
  // One network tick 30 ms after the last, until the server holds the snapshot it sent.
  std::optional<MovementSnapshotFields> tick() {
    clock.advance_ms(30);
    const auto before = live->of_type(3).size();
    const auto sends = mod->core.telemetry.snapshot_sends;
    mod->network_tick();
    if (mod->core.telemetry.snapshot_sends == sends) return std::nullopt;
    if (!live->pump([&] { return live->of_type(3).size() > before; })) return std::nullopt;
    return decode_movement_snapshot(live->of_type(3).back());
  }
  // Ticks until the session is joined and a snapshot went out.
  bool joined() {
    for (int i = 0; i < 200; ++i) {
      if (tick()) return true;
      live->wait_socket(5);
    }
    return false;
  }

  Platform::FakeClock clock;
  Platform::TempFolder runtime;
  std::optional<Testing::CannedGame> game;
  std::optional<LocalPawnHost> host;
  LocalPawnHost::Pawn pawn;
  std::unique_ptr<KvoNativeMod> mod;
  std::optional<Testing::LiveSession> live;
};

constexpr std::uint16_t kActive = 1 << 0, kInMotion = 1 << 1, kRising = 1 << 2, kDescending = 1 << 3,
                        kSwimDown = 1 << 4;
std::uint8_t action_of(std::uint16_t flags) { return (flags >> 5) & 0x0F; }
std::uint8_t climb_of(std::uint16_t flags) { return (flags >> 9) & 0x0F; }

TEST_F(MovementReadoutLive, TheSnapshotOnTheWireCarriesTheGamesLadderSwimJumpAndFall) {
  ASSERT_TRUE(joined());
  struct Row {
    const char* name;
    Move move;
    int ticks;
    std::uint8_t state, action, climb;
    std::uint16_t set, clear;
    double vz_at_least, vz_at_most;
  };
  LocalPawnHost::Locomotion ladder;
  ladder.movement_state = 9;
  ladder.on_ladder = true;
  ladder.climb_type = 3;
  ladder.climbing_input = FVector(0, 0, 1);
  LocalPawnHost::Locomotion swim;
  swim.movement_state = 2;
  swim.input_amount = 1;
  LocalPawnHost::Locomotion jump;  // the animation instance asks for the jump
  jump.movement_state = 3;
  jump.desired_action = 3;
  LocalPawnHost::Locomotion wall_climb;  // a climb-like state of the game's own, whatever the mode
  wall_climb.movement_state = 11;
  wall_climb.climb_type = 5;
  wall_climb.input_amount = 1;
  LocalPawnHost::Locomotion vault;  // the locomotion requests a vault (14) on the ground
  vault.requested_action = 14;
  vault.movement_state = 13;    // beyond the table: sent as 1
  LocalPawnHost::Locomotion fall;
  fall.movement_state = 3;
  LocalPawnHost::Locomotion walk_in_place;
  walk_in_place.input_amount = 1;
  walk_in_place.walk_speed = 2;
  LocalPawnHost::Locomotion unknown_state;  // the game's state 0: the component's mode decides
  unknown_state.movement_state = 0;
  const Row rows[] = {
      // Input held standing (first: a held horizontal speed renews itself while input is held): in motion from input, the walk class's gait.
      {"walk-in-place", {FVector(0, 0, 0), 1, FVector(0, 0, 0), walk_in_place}, 12, 1, 0, 0, kActive | kInMotion,
       kRising | kDescending, 0, 0},
      // Up a ladder at 100 units a second (3 units a tick): state 9, rising, its climb type.
      {"ladder", {FVector(0, 0, 3), 5, FVector(0, 0, 100), ladder}, 4, 9, 0, 3, kActive | kInMotion | kRising,
       kDescending, 90, 110},
      // Swimming forward and down: state 2 with the swim-down bit, moving from input.
      {"swim", {FVector(6, 0, -1.5), 4, FVector(200, 0, -50), swim}, 4, 2, 0, 0,
       kActive | kInMotion | kDescending | kSwimDown, kRising, -60, -40},
      // A jump: the game's jump action, rising with the component's velocity.
      {"jump", {FVector(3, 0, 9), 3, FVector(100, 0, 420), jump}, 2, 3, 3, 0, kActive | kInMotion | kRising,
       kDescending, 400, 440},
      // Falling right after it: the jump is still reported (14) a while, descending.
      {"fall", {FVector(3, 0, -12), 3, FVector(100, 0, -400), fall}, 1, 3, 14, 0, kActive | kInMotion | kDescending,
       kRising, -420, -380},
      // Up a wall at 60 units a second with the flying mode: state 11, rising.
      {"wall-climb", {FVector(0, 0, 2), 5, FVector(0, 0, 60), wall_climb}, 10, 11, 0, 5,
       kActive | kInMotion | kRising, kDescending, 55, 70},
      {"vault", {FVector(0, 0, 0), 1, FVector(0, 0, 0), vault}, 2, 1, 14, 0, 0, kRising | kDescending, 0, 0},
      // A state the game leaves at 0: the component's swimming mode gives 2.
      {"mode-fallback", {FVector(0, 0, 0), 4, FVector(0, 0, 0), unknown_state}, 10, 2, 0, 0, kActive, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<MovementSnapshotFields> last;
    for (int i = 0; i < row.ticks; ++i) {
      move(row.move);
      if (auto sent = tick()) last = sent;
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state_code, row.state);
    EXPECT_EQ(action_of(last->flags), row.action);
    EXPECT_EQ(climb_of(last->flags), row.climb);
    EXPECT_EQ(last->flags & row.set, row.set) << last->flags;
    EXPECT_EQ(last->flags & row.clear, 0) << last->flags;
    EXPECT_GE(last->velocity[2], row.vz_at_least);
    EXPECT_LE(last->velocity[2], row.vz_at_most);
    if (std::string(row.name) == "walk-in-place") {
      EXPECT_EQ(last->gait, 3);
    }
    if (std::string(row.name) == "ladder") {
      // The multiplayer dump shows what the sender read of the ladder.
      const std::u16string text = compose_mp_debug_json(*mod, u"s", u"d");
      const auto ladder_dump = nlohmann::json::parse(std::string(text.begin(), text.end()))["ladder"];
      EXPECT_EQ(ladder_dump["localAnimOnLadder"], true);
      EXPECT_EQ(ladder_dump["localClimbingInput"]["z"], 1);
    }
  }
}

// A module of another build: the input amount at double width, nothing else
// readable; the readable value is used, the others take their defaults.
TEST_F(MovementReadoutLive, AModuleWithoutTheFieldsSendsTheDefaultsAndWhatItHas) {
  UClass* sparse = Testing::ClassBuilder(u"/Script/Kvo", u"DataModule_Locomotion_Sparse", UObject::StaticClass())
                       .prop<FDoubleProperty>(u"m_MovementInputAmount");
  UObject* holder = *pawn.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"DataModuleComponent");
  UObject* module = StandIn::NewObject(sparse, holder, u"DataModule_Locomotion");
  *module->GetValuePtrByPropertyNameInChain<double>(u"m_MovementInputAmount") = 0.8;
  auto* list = static_cast<FScriptArray*>(holder->GetValuePtrByPropertyNameInChain(u"m_DataModules"));
  static_cast<UObject**>(list->GetData())[0] = module;
  *pawn.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"m_DataModule_Locomotion") = module;
  // Swimming by the component's mode: with a module present its state (unreadable: 1) holds.
  LocalPawnHost::set_movement(pawn, 4, FVector());
  ASSERT_TRUE(joined());
  std::optional<MovementSnapshotFields> last;
  for (int i = 0; i < 3; ++i)
    if (auto sent = tick()) last = sent;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state_code, 1);
  EXPECT_EQ(action_of(last->flags), 0);
  EXPECT_EQ(climb_of(last->flags), 0);
  EXPECT_EQ(last->flags & kInMotion, kInMotion) << "moving from the input amount";
  EXPECT_EQ(last->gait, 1);
}

TEST_F(MovementReadoutLive, AnotherPawnIsReadThroughItsOwnMovementComponent) {
  ASSERT_TRUE(joined());
  LocalPawnHost::Locomotion unknown_state;
  unknown_state.movement_state = 0;
  move({FVector(), 4, FVector(), unknown_state});
  auto first = tick();
  for (int i = 0; i < 3 && !first; ++i) first = tick();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->state_code, 2);
  // The game replaces the pawn: the cached component of the old one is not read.
  LocalPawnHost::set_movement(pawn, 4, FVector());
  const LocalPawnHost::Pawn next = host->spawn(FVector(50, 0, 0));
  LocalPawnHost::set_movement(next, 3, FVector());
  LocalPawnHost::Locomotion zero;
  zero.movement_state = 0;
  LocalPawnHost::set_locomotion(next, zero);
  StandIn::DestroyActor(pawn.pawn);
  pawn = next;
  std::optional<MovementSnapshotFields> later;
  for (int i = 0; i < 200 && !(later && later->state_code == 3); ++i) {
    if (auto sent = tick()) later = sent;
    live->wait_socket(2);
  }
  ASSERT_TRUE(later);
  EXPECT_EQ(later->state_code, 3) << "the new pawn falls";
}

TEST_F(MovementReadoutLive, TheFileTransportsSnapshotShowsAFallTheComponentReports) {
  mod->core.options.transport = "file";
  mod->core.local_pawn = pawn.pawn;
  LocalPawnHost::Locomotion fall;
  fall.movement_state = 3;
  // The component reports the fall before the pawn has moved.
  move({FVector(), 3, FVector(0, 0, -400), fall});
  for (std::uint64_t round = 10; round <= 14; round += 2) {
    mod->core.update_counter.store(round);
    clock.advance_ms(30);
    mod->network_tick();
  }
  const auto text = Platform::read_text_file(runtime.path / "outbox" / "local_snapshot.json").value;
  EXPECT_NE(text.find("\"animationState\":\"Fall\""), std::string::npos) << text;
}

}  // namespace
}  // namespace Brask
