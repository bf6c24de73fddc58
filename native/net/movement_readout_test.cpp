// The movement snapshots the network tick puts on the wire carry what the
// stand-in game's pawn does: its movement component, locomotion module and
// animation instance climbing a ladder, swimming, jumping and falling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

// The sent yaw is the forward vector's unless that has (almost) no horizontal
// part: then the rotation's yaw, or the last one sent when that is out of range.
TEST_F(MovementReadoutLive, TheYawIsTheForwardVectorsOnlyWhenItHasAHorizontalDirection) {
  ASSERT_TRUE(joined());
  struct Row {
    const char* name;
    FRotator rotation;
    double yaw;
  };
  const Row rows[] = {
      {"level", FRotator(0, 45, 0), 45},
      // Horizontal length 0.0000017: no direction, and the rotation's yaw is beyond 100000.
      {"straight up", FRotator(89.9999, 100090, 0), 45},
      // Horizontal length 0.0017: squared above 0.000001, a direction.
      {"nearly up", FRotator(89.9, 100090, 0), 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(pawn.pawn->K2_SetActorRotation(row.rotation, false));
    std::optional<MovementSnapshotFields> last;
    for (int i = 0; i < 3; ++i)
      if (auto sent = tick()) last = sent;
    ASSERT_TRUE(last);
    EXPECT_NEAR(last->yaw, row.yaw, 1e-3);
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
  // An animation instance without the ladder flag: not on a ladder.
  UClass* bare_anim = Testing::ClassBuilder(u"/Script/Kvo", u"AnimInstance_Sparse", UObject::StaticClass());
  *pawn.mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") =
      StandIn::NewObject(bare_anim, pawn.mesh, u"SparseInstance");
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

// The file transport's JSON carries the pose and what it derives from it: a
// fall shows once the pawn falls, not from the game's movement data.
TEST_F(MovementReadoutLive, TheFileTransportsSnapshotShowsTheFallThePawnMakes) {
  mod->core.options.transport = "file";
  mod->core.local_pawn = pawn.pawn;
  LocalPawnHost::Locomotion fall;
  fall.movement_state = 3;
  std::uint64_t round = 10;
  auto outbox_after = [&](const Move& m) {
    for (int i = 0; i < 3; ++i, round += 2) {
      move(m);
      mod->core.update_counter.store(round);
      clock.advance_ms(30);
      mod->network_tick();
    }
    return Platform::read_text_file(runtime.path / "outbox" / "local_snapshot.json").value;
  };
  // The component reports a fall the pawn does not make.
  std::string text = outbox_after({FVector(), 3, FVector(0, 0, -400), fall});
  EXPECT_NE(text.find("\"animationState\":\"Idle\""), std::string::npos) << text;
  // 12 units down every 30 ms: 400 units a second.
  text = outbox_after({FVector(0, 0, -12), 3, FVector(0, 0, -400), fall});
  EXPECT_NE(text.find("\"animationState\":\"Fall\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"z\":-400"), std::string::npos) << text;
}


// How many times the readout's component lookup (the pawn's actor components) ran while recording.
int movement_lookups(AActor* pawn) {
  UClass* component = Testing::engine_class(u"ActorComponent");
  int n = 0;
  for (const auto& call : StandIn::RecordedProcessEvents()) {
    if (call.target != pawn || call.function->GetName() != u"K2_GetComponentsByClass" || call.params.size() < 8)
      continue;
    UClass* asked = nullptr;
    std::memcpy(&asked, call.params.data(), sizeof asked);
    if (asked == component) ++n;
  }
  return n;
}

// A pawn without the movement component is not searched every tick: it is
// looked for again a second later, and one that turns up then is read.
TEST_F(MovementReadoutLive, APawnWithoutAMovementComponentIsSearchedAgainOnlyAfterASecond) {
  LocalPawnHost::Locomotion zero;  // the state left to the component's mode
  zero.movement_state = 0;
  LocalPawnHost::set_locomotion(pawn, zero);
  ASSERT_TRUE(joined());
  // The pawn's other component searches (the local action sampler's) over 750 ms, then the same without it.
  std::optional<MovementSnapshotFields> last;
  auto lookups_over_750_ms = [&] {
    StandIn::RecordProcessEvents(true);
    int sent = 0;
    for (int i = 0; i < 25; ++i)
      if (auto s = tick()) ++sent, last = s;
    StandIn::RecordProcessEvents(false);
    EXPECT_GE(sent, 20);
    return movement_lookups(pawn.pawn);
  };
  const int with_component = lookups_over_750_ms();
  StandIn::MarkAsGarbage(pawn.movement);
  StandIn::CollectGarbage();
  const int without = lookups_over_750_ms();
  EXPECT_LE(without - with_component, 1) << with_component << " with it";
  EXPECT_EQ(last->state_code, 1);
  // The game adds it: read within the next second.
  auto* added = StandIn::AddComponent(pawn.pawn, game->character_movement_class, u"CharMoveComp");
  *added->GetValuePtrByPropertyNameInChain<uint8>(u"MovementMode") = 4;
  for (int i = 0; i < 40 && !(last && last->state_code == 2); ++i)
    if (auto s = tick()) last = s;
  EXPECT_EQ(last->state_code, 2) << "the swimming mode of the component added later";
}

// Objects the readout reads die or change under it between ticks; what it
// sends comes only from the pawn's own live objects. The engine's allocator
// may build a new object in a dead one's memory.
TEST_F(MovementReadoutLive, ObjectsThatDieOrAreReplacedBetweenTicksAreNotRead) {
  StandIn::ReuseCollectedMemory(true);
  struct Restore {
    ~Restore() { StandIn::ReuseCollectedMemory(false); }
  } restore;
  ASSERT_TRUE(joined());
  auto settle = [&](std::uint8_t want) {
    std::optional<MovementSnapshotFields> last;
    for (int i = 0; i < 20 && !(last && last->state_code == want); ++i)
      if (auto s = tick()) last = s;
    return last ? int(last->state_code) : -1;
  };
  LocalPawnHost::Locomotion swim;
  swim.movement_state = 2;
  LocalPawnHost::set_locomotion(pawn, swim);
  LocalPawnHost::set_movement(pawn, 3, FVector());
  ASSERT_EQ(settle(2), 2);

  // The animation instance is swapped for one off the ladder while the old one, on it, lives on.
  UObject* old_instance = pawn.anim_instance;
  *old_instance->GetValuePtrByPropertyNameInChain<uint8>(u"m_DesiredMovementAction") = 0;
  CastField<FBoolProperty>(old_instance->GetPropertyByNameInChain(u"bIsOnLadder"))
      ->SetPropertyValueInContainer(old_instance, true);
  ASSERT_EQ(settle(9), 9);
  UObject* instance = StandIn::NewObject(old_instance->GetClassPrivate(), pawn.mesh, u"Swapped");
  *pawn.mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = instance;
  EXPECT_EQ(settle(2), 2) << "the module's swim, the old instance's ladder no more";

  // The locomotion module dies while the local action sampler still keeps it
  // (its next look is 25 ms off): the component's falling mode decides.
  StandIn::MarkAsGarbage(pawn.locomotion);
  StandIn::CollectGarbage();
  clock.advance_ms(10);
  const auto before = live->of_type(3).size();
  mod->network_tick();
  ASSERT_TRUE(live->pump([&] { return live->of_type(3).size() > before; }));
  EXPECT_EQ(decode_movement_snapshot(live->of_type(3).back())->state_code, 3);
  EXPECT_EQ(settle(3), 3);

  // The movement component goes and another actor's is built in its memory: not the pawn's.
  UObject* old_movement = pawn.movement;
  StandIn::MarkAsGarbage(old_movement);
  StandIn::CollectGarbage();
  const FVector far(5000, 0, 0);
  AActor* other = game->world->SpawnActor(game->character_class, &far, nullptr);
  UObject* other_movement = *other->GetValuePtrByPropertyNameInChain<UObject*>(u"CharacterMovement");
  ASSERT_EQ(other_movement, old_movement) << "the allocator did not hand the memory back";
  *other_movement->GetValuePtrByPropertyNameInChain<uint8>(u"MovementMode") = 4;
  EXPECT_EQ(settle(1), 1) << "no movement component of its own: state 1, not the other actor's swim";
}

// The game replaces the pawn with one built in its memory, and another
// actor's movement component in the old one's: the new pawn's own is read.
TEST_F(MovementReadoutLive, APawnBuiltInTheOldOnesMemoryIsReadThroughItsOwnComponent) {
  StandIn::ReuseCollectedMemory(true);
  struct Restore {
    ~Restore() { StandIn::ReuseCollectedMemory(false); }
  } restore;
  ASSERT_TRUE(joined());
  LocalPawnHost::Locomotion zero;  // the state left to the component's mode
  zero.movement_state = 0;
  LocalPawnHost::set_locomotion(pawn, zero);
  LocalPawnHost::set_movement(pawn, 4, FVector());
  std::optional<MovementSnapshotFields> last;
  for (int i = 0; i < 3; ++i)
    if (auto s = tick()) last = s;
  ASSERT_TRUE(last);
  ASSERT_EQ(last->state_code, 2);
  AActor* old_pawn = pawn.pawn;
  UObject* old_movement = pawn.movement;
  StandIn::DestroyActor(old_pawn);
  StandIn::CollectGarbage();
  const FVector far(5000, 0, 0);
  AActor* other = game->world->SpawnActor(game->character_class, &far, nullptr);
  UObject* other_movement = *other->GetValuePtrByPropertyNameInChain<UObject*>(u"CharacterMovement");
  ASSERT_EQ(other_movement, old_movement) << "the allocator did not hand the memory back";
  *other_movement->GetValuePtrByPropertyNameInChain<uint8>(u"MovementMode") = 4;
  pawn = host->spawn(FVector(50, 0, 0));
  ASSERT_EQ(pawn.pawn, old_pawn) << "the allocator did not hand the memory back";
  LocalPawnHost::set_locomotion(pawn, zero);
  LocalPawnHost::set_movement(pawn, 3, FVector());
  last.reset();
  for (int i = 0; i < 200 && !(last && last->state_code == 3); ++i) {
    if (auto s = tick()) last = s;
    live->wait_socket(2);
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state_code, 3) << "the new pawn falls; the swim is the other actor's";
}

// Properties of the wrong type or width read as their defaults (a byte is
// the first byte of whatever the property holds, as the byte reader reads it).
TEST_F(MovementReadoutLive, PropertiesOfTheWrongTypeOrWidthTakeTheirDefaults) {
  UClass* odd_module = Testing::ClassBuilder(u"/Script/Kvo", u"DataModule_Locomotion_Odd", UObject::StaticClass())
                           .prop<FByteProperty>(u"m_MovementState")
                           .prop<FIntProperty>(u"m_MovementInputAmount")
                           .prop<FFloatProperty>(u"m_ClimbingInput")
                           .prop<FIntProperty>(u"m_ClimbType");
  UClass* odd_anim = Testing::ClassBuilder(u"/Script/Kvo", u"OddAnimInstance", game->anim_instance_class)
                         .prop<FIntProperty>(u"bIsOnLadder")
                         .prop<FIntProperty>(u"m_DesiredMovementAction");
  UObject* holder = *pawn.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"DataModuleComponent");
  UObject* module = StandIn::NewObject(odd_module, holder, u"DataModule_Locomotion");
  *module->GetValuePtrByPropertyNameInChain<uint8>(u"m_MovementState") = 9;
  *module->GetValuePtrByPropertyNameInChain<int32>(u"m_MovementInputAmount") = 1;
  *module->GetValuePtrByPropertyNameInChain<float>(u"m_ClimbingInput") = 1.0F;
  *module->GetValuePtrByPropertyNameInChain<int32>(u"m_ClimbType") = 0x0302;
  auto* list = static_cast<FScriptArray*>(holder->GetValuePtrByPropertyNameInChain(u"m_DataModules"));
  static_cast<UObject**>(list->GetData())[0] = module;
  *pawn.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"m_DataModule_Locomotion") = module;
  UObject* instance = StandIn::NewObject(odd_anim, pawn.mesh, u"OddInstance");
  *instance->GetValuePtrByPropertyNameInChain<int32>(u"bIsOnLadder") = 1;
  *instance->GetValuePtrByPropertyNameInChain<int32>(u"m_DesiredMovementAction") = 0x0103;
  *pawn.mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = instance;
  // Not-finite and huge component velocities are not used.
  for (const double z : {std::nan(""), 1e30, -3000.0}) {
    SCOPED_TRACE(z);
    LocalPawnHost::set_movement(pawn, 200, FVector(z, z, z));
    std::optional<MovementSnapshotFields> last;
    for (int i = 0; i < 200 && !last; ++i) {
      last = tick();
      live->wait_socket(2);
    }
    for (int i = 0; i < 3; ++i)
      if (auto s = tick()) last = s;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state_code, 9);
    EXPECT_EQ(climb_of(last->flags), 2) << "the first byte of the wider climb type";
    EXPECT_EQ(action_of(last->flags), 3) << "the first byte of the wider desired action: a jump";
    EXPECT_EQ(last->velocity[2], 0) << "no climbing input, no usable component velocity, no motion";
    EXPECT_EQ(last->flags & kInMotion, 0) << "an input amount that is not a real is no input";
    EXPECT_EQ(last->flags & kDescending, 0);
  }
}

// The runtime polls the start-up file for the gameplay marker: the first
// network tick that finds the local pawn writes it, before any session.
TEST_F(MovementReadoutLive, TheFirstTickWithTheLocalPawnTellsTheRuntimeTheMapIsLoaded) {
  const auto status = [&] {
    return Platform::read_text_file(runtime.path / "native-startup-status.json").value;
  };
  mod->core.options.transport = "file";
  EXPECT_EQ(status().find("\"mainMapLoadedSeen\": true"), std::string::npos);
  mod->network_tick();
  EXPECT_NE(status().find("\n  \"state\": 4,\n"), std::string::npos) << status();
  EXPECT_NE(status().find("\n  \"mainMapLoadedSeen\": true,\n"), std::string::npos) << status();
}

}  // namespace
}  // namespace Brask
