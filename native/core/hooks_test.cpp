#include <optional>
#include <stdexcept>

#include "common/gui_cursor_protocol.h"
#include "native/bridge/cursor_guard.h"
#include "native/core/core_test_fixture.h"
#include "native/core/overlay_class.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/desktop.h"
#include "platform/win32/loaded_image.h"
#include "platform/win32/pe_image.h"
#include "platform/win32/process.h"
#include "testing/host/mod_core/mod_core_host.h"

namespace Brask::Testing {
namespace {

using namespace RC::Unreal;

// Gives each test a game world and a mod already reachable through g_mod.
class HooksTest : public ModTest {
 protected:
  void SetUp() override {
    ModTest::SetUp();
    game.emplace();
    mod = make_mod();
    g_mod.store(mod.get());
  }
  // Optional so that a test can build a new world with emplace after StandIn::Reset.
  std::optional<CannedGame> game;
};

// Calls the door function through ProcessEvent, so an installed hook takes part as it would in the
// game. The return value sits at offset 0 of the zeroed block, which holds for the shapes without
// a parameter.
int32 call_door(UObject* door) {
  UFunction* f = door->GetFunctionByNameInChain(u"GetCurrentStep");
  alignas(8) uint8 block[16] = {};
  door->ProcessEvent(f, block);
  int32 v = 0;
  std::memcpy(&v, block, 4);
  return v;
}

// Each shape gets three calls. The first sets the next attempt to 1000 ms later, the one at 500 ms
// is refused, and the one at 1001 ms tries again only if nothing was hooked.
TEST_F(HooksTest, DoorStepQueryIsHookedOnlyInTheGamesShapeAndRetriedOnceASecond) {
  struct Case {
    DoorStepShape shape;
    bool hooked;
  } cases[] = {{DoorStepShape::ByteReturn, false}, {DoorStepShape::IntReturnWithParam, false},
               {DoorStepShape::IntReturn, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.shape));
    // The engine is reset before the world and mod are rebuilt, so no hook or door class from the
    // previous shape is left to be found.
    StandIn::Reset();
    game.emplace();
    mod = make_mod();
    // Must follow the assignment: the old mod is destroyed there, and its destructor clears g_mod
    // when it still points to that mod.
    g_mod.store(mod.get());
    ModCoreHost::add_door_component(c.shape, 3);
    mod->install_mechanism_door_query_hook();
    EXPECT_EQ(mod->core.hooks.door_query, c.hooked);
    // Too soon for another attempt.
    const std::uint64_t next = mod->core.hooks.next_door_attempt_ms;
    clock.advance_ms(500);
    mod->install_mechanism_door_query_hook();
    EXPECT_EQ(mod->core.hooks.next_door_attempt_ms, next);
    clock.advance_ms(501);
    mod->install_mechanism_door_query_hook();
    // After a successful hook the call returns before touching the timer, so the time is
    // unchanged. After a rejected shape a new attempt has moved it.
    EXPECT_EQ(mod->core.hooks.next_door_attempt_ms == next, c.hooked);
  }
}

// Goes through the gates of the callback in order: no thread id, no override, then an override
// from 3 to 7.
TEST_F(HooksTest, DoorStepIsCorrectedOnTheGameThreadAndOnly128AreLogged) {
  UClass* cls = ModCoreHost::add_door_component(DoorStepShape::IntReturn, 3);
  mod->install_mechanism_door_query_hook();
  ASSERT_TRUE(mod->core.hooks.door_query);
  UObject* door = StandIn::NewObject(cls, game->world);
  EXPECT_EQ(call_door(door), 3);  // no game thread recorded yet: left alone
  mod->core.game_thread_id = Platform::current_thread_id();
  EXPECT_EQ(call_door(door), 3);  // the policy does not override
  policy()->door_override = true;
  policy()->door_step = 7;
  for (int i = 0; i < 129; ++i) EXPECT_EQ(call_door(door), 7);
  const auto lines = feature_log("mechanism-handoff.log");
  // One line comes from the installation and 128 from corrections. The 129th call is corrected and
  // counted, but adds no line.
  ASSERT_EQ(lines.size(), 1U + 128U);
  EXPECT_EQ(lines[0], "scoped door query post-hook installed");
  EXPECT_EQ(lines[1], "door native query corrected from=3 to=7");
  EXPECT_EQ(mod->core.hooks.door_corrections, 129U);
}

// None of the three functions exists here, so each attempt finds nothing and the mask stays 0.
TEST_F(HooksTest, ConsumableHooksStopAfter240Attempts) {
  // Once a second: a call within the second after an attempt is no attempt.
  mod->install_consumable_authority_hooks();
  clock.advance_ms(999);
  mod->install_consumable_authority_hooks();
  EXPECT_EQ(mod->core.hooks.consumable_attempts, 1U);
  clock.advance_ms(1);
  // One attempt is already spent, so the first 239 rounds reach 240 and the other 61 return at the
  // limit. Each attempt writes one log line, which is why the file has 240 lines too.
  for (int i = 0; i < 300; ++i) {
    mod->install_consumable_authority_hooks();
    clock.advance_ms(1000);
  }
  EXPECT_EQ(mod->core.hooks.consumable_attempts, 240U);
  EXPECT_EQ(mod->core.hooks.consumable_mask, 0);
  const auto lines = feature_log("consumable-sync.log");
  ASSERT_EQ(lines.size(), 240U);
  EXPECT_EQ(lines.back(), "consumable authority hooks=0 mask=0 attempts=240");
}

// The armor function may load late: looked for once a second, hooked once.
TEST_F(HooksTest, TheArmorHookIsTriedOnceASecondAndInstalledOnce) {
  mod->install_armor_authority_hook();
  EXPECT_FALSE(mod->core.hooks.armor);
  // The class appears only after the first look has failed, as with a package that loads late.
  ClassBuilder(u"/Script/Kvo", u"CharacterVisualsComponent", engine_class(u"ActorComponent"))
      .function(u"SetNewArmor", FunctionSpec().object_param(u"itemDef", nullptr).bool_param(u"IsPreview"),
                [](Call&) {})
      .get();
  clock.advance_ms(999);
  mod->install_armor_authority_hook();
  EXPECT_FALSE(mod->core.hooks.armor) << "too soon for another look";
  clock.advance_ms(1);
  mod->install_armor_authority_hook();
  EXPECT_TRUE(mod->core.hooks.armor);
  // The timer would allow all three calls, so it is the armor flag that keeps the list at one
  // entry.
  for (int i = 0; i < 3; ++i) {
    clock.advance_ms(1000);
    mod->install_armor_authority_hook();
  }
  EXPECT_EQ(mod->core.hooks.script_hooks.size(), 1U);
}

TEST_F(HooksTest, SubsystemCaptureSkipsDefaultsAndKeepsTheLatest) {
  mod->install_subsystem_capture_hook();
  ASSERT_TRUE(mod->core.hooks.subsystem_capture);
  UClass* weather = ModCoreHost::add_subsystem_class(u"WeatherSubsystem");
  UClass* time = ModCoreHost::add_subsystem_class(u"GameTimeSubsystem");
  (void)weather->GetClassDefaultObject();
  // Creating the class default object also counts as a construction, but its flags make the
  // capture pass over it.
  EXPECT_EQ(mod->core.hooks.weather_captures.load(), 0U);
  UObject* first = StandIn::NewObject(weather, game->world);
  UObject* second = StandIn::NewObject(weather, game->world);
  UObject* clock_object = StandIn::NewObject(time, game->world);
  EXPECT_EQ(mod->core.hooks.weather_captures.load(), 2U);
  // Two weather objects were made: the counter shows both, the handle only the second.
  EXPECT_EQ(resolve_weak_object_handle(mod->core.hooks.weather_subsystem.load()), second);
  EXPECT_NE(resolve_weak_object_handle(mod->core.hooks.weather_subsystem.load()), first);
  EXPECT_EQ(resolve_weak_object_handle(mod->core.hooks.game_time_subsystem.load()), clock_object);
  EXPECT_EQ(mod->core.hooks.game_time_captures.load(), 1U);
  // A destroyed mod no longer sees constructions.
  g_mod.store(nullptr);
  (void)StandIn::NewObject(weather, game->world);
  EXPECT_EQ(mod->core.hooks.weather_captures.load(), 2U);
}

// The pawn serves as the visual of world item 5, so ending its play shows whether the item record
// is touched.
TEST_F(HooksTest, EndPlayForTravelReachesThePolicyButNotTheWorldItems) {
  mod->install_world_policy_end_play_hook();
  auto player = game->spawn_player();
  WorldItemRecord record;
  record.visual = to_weak_object_handle(player.pawn);
  record.state[59] = 1;  // present
  mod->items.world_items[5] = record;
  mod->on_end_play(player.pawn, EEndPlayReason::LevelTransition);
  EXPECT_EQ(policy()->end_plays, 1);
  // A level transition returns before the world item step, so the handle is still set although the
  // policy was told.
  EXPECT_NE(mod->items.world_items[5].visual, 0U);
  mod->on_end_play(player.pawn, EEndPlayReason::Destroyed);
  EXPECT_EQ(policy()->end_plays, 2);
  // With Destroyed, the record loses its visual and is marked as a requested pickup.
  EXPECT_EQ(mod->items.world_items[5].visual, 0U);
  EXPECT_TRUE(mod->items.world_items[5].pickup_requested);
  mod->on_end_play(nullptr, EEndPlayReason::Destroyed);
  // A null actor is still passed on to the policy, so its count goes up here as well.
  EXPECT_EQ(policy()->end_plays, 3);
}

// W is down from the start, but it counts only once it is bound. Its release is noticed at the
// next tick.
TEST_F(HooksTest, BoundKeysArePolledOnlyWhenBound) {
  Platform::FakeKeyState keys;
  mod->core.hooks.keys = &keys;
  keys.press('W');
  mod->on_engine_tick_pre(StandIn::GetEngine());
  EXPECT_FALSE(mod->core.hooks.bound_key_held);
  mod->core.hooks.bound_keys['W'] = true;
  mod->on_engine_tick_pre(StandIn::GetEngine());
  EXPECT_TRUE(mod->core.hooks.bound_key_held);
  keys.release('W');
  mod->on_engine_tick_pre(StandIn::GetEngine());
  EXPECT_FALSE(mod->core.hooks.bound_key_held);
}

// The game's window with its cursor held back by the guard while the overlay
// in front asked for another one.
class CursorHooksTest : public HooksTest {
 protected:
  // The desktop and the main image must be in place before the mod is made, because its
  // constructor installs the cursor guard on the image's SetCursor import. The mod from the base
  // SetUp was built too early for that and is replaced.
  void SetUp() override {
    HooksTest::SetUp();
    Platform::set_desktop(desktop_);
    Platform::PeImageBuilder b;
    b.add_module("USER32.dll", {{"SetCursor", 0,
                                 Platform::get_proc_address(Platform::get_module_handle(u"user32.dll"), "SetCursor")}});
    image_ = std::make_unique<Platform::PeImage>(b.build());
    Platform::set_main_image(*image_);
    reset_gui_cursor_guard_for_testing();
    // Destroyed first, not just assigned over. With a plain assignment the new mod would install
    // the guard and the old one's destructor would then remove it.
    mod.reset();
    mod = make_mod();  // the main object installs the guard
    g_mod.store(mod.get());
  }
  // The mod goes before the image and the desktop, since its destructor removes the guard and
  // still needs both in place.
  void TearDown() override {
    g_mod.store(nullptr);
    mod.reset();
    reset_gui_cursor_guard_for_testing();
    Platform::reset_main_image();
    Platform::reset_desktop();
    HooksTest::TearDown();
  }
  Platform::WindowHandle window(std::uint32_t process, std::uint32_t thread, std::u16string class_name) {
    Platform::WindowInfo info;
    info.process_id = process;
    info.thread_id = thread;
    info.class_name = std::move(class_name);
    info.visible = true;
    return desktop_.create_window(info);
  }
  Platform::FakeDesktop desktop_;
  std::unique_ptr<Platform::PeImage> image_;
};

// Sends a cursor request from the game while an overlay window is in front, then brings the game
// window forward and ticks once.
TEST_F(CursorHooksTest, TheEngineTickRestoresTheGamesCursorOnceItsWindowIsInFront) {
  const Platform::WindowHandle game = window(Platform::current_process_id(), Platform::current_thread_id(), u"KvoGameWindow");
  // Other process and thread ids make this window foreign to the game, and the property below
  // links it back to the game's process.
  const Platform::WindowHandle ui = window(Platform::current_process_id() + 1, Platform::current_thread_id() + 1,
                                           GuiCursor::kOverlayWindowClass);
  desktop_.set_property(ui, GuiCursor::kGameProcessProperty, Platform::current_process_id());
  desktop_.set_property(ui, GuiCursor::kShapeProperty, GuiCursor::kHand);
  desktop_.set_foreground_window(ui);
  const Platform::CursorHandle beam = desktop_.load_cursor(GuiCursor::kTextBeam);
  Platform::call_imported_set_cursor(beam);
  // The game asked for the text beam, but the overlay's hand is what shows. The guard has to
  // remember the beam for later.
  ASSERT_EQ(desktop_.current_cursor(), desktop_.load_cursor(GuiCursor::kHand));
  mod->install_engine_tick_post_hook();
  desktop_.remove_property(ui, GuiCursor::kShapeProperty);
  desktop_.set_foreground_window(game);
  // The refresh runs in the pre-tick callback, so a single tick is enough to bring the beam back.
  StandIn::Tick(0.016F);
  EXPECT_EQ(desktop_.current_cursor(), beam);
}

// Captures one client, lets it be collected and checks that the next call moves to its successor.
TEST_F(HooksTest, ViewportCaptureFollowsANewClientWhenTheOldOneIsGone) {
  UObject* first = make_game_viewport_client();
  mod->core.hooks.input_capture_wanted = true;
  mod->apply_viewport_input_capture(StandIn::GetEngine());
  EXPECT_EQ(first->Bytes()[937], 1);
  EXPECT_TRUE(has_log(u"client runtime applied native viewport input capture"));
  EXPECT_FALSE(has_log(u"client runtime released native viewport input capture")) << "nothing was held before";
  // The second client exists before the first is collected, so one call can both drop the old
  // capture and start the new one.
  UObject* second = make_game_viewport_client();
  StandIn::MarkAsGarbage(first);
  StandIn::CollectGarbage();
  mod->apply_viewport_input_capture(StandIn::GetEngine());
  // The release is logged even though the dead client's byte is not written.
  EXPECT_TRUE(has_log(u"client runtime released native viewport input capture"));
  EXPECT_EQ(mod->core.hooks.captured_viewport, second);
  EXPECT_EQ(second->Bytes()[937], 1);
  mod->core.hooks.input_capture_wanted = false;
  mod->apply_viewport_input_capture(StandIn::GetEngine());
  // The byte returns to the value saved at capture, which was 0 for this client.
  EXPECT_EQ(second->Bytes()[937], 0);
  EXPECT_FALSE(mod->core.hooks.viewport_captured);
}

// A client whose mode bytes are out of the known range is another layout:
// its byte 937 is not the ignore-input flag and is never written.
TEST_F(HooksTest, AViewportClientOfAnotherLayoutIsLeftAloneAndTheDeferralLoggedOnce) {
  UObject* client = make_game_viewport_client();
  // Byte 938 is among the mode bytes the layout check looks at, and 5 is outside what it accepts.
  client->Bytes()[938] = 5;
  mod->core.hooks.input_capture_wanted = true;
  mod->apply_viewport_input_capture(StandIn::GetEngine());
  mod->apply_viewport_input_capture(StandIn::GetEngine());
  EXPECT_EQ(client->Bytes()[937], 0);
  EXPECT_FALSE(mod->core.hooks.viewport_captured);
  int deferrals = 0;
  for (const auto& line : log_lines())
    deferrals += line.rfind(u"client runtime native viewport input capture deferred", 0) == 0 ? 1 : 0;
  // Both calls were refused, but the flag set by the first keeps the second silent.
  EXPECT_EQ(deferrals, 1);
}

// Follows the lookup from failure through the cooldown to a load and a cache hit. The cache is
// shared between calls, so the test empties it at the start, before the engine reset and at the
// end.
TEST_F(HooksTest, OverlayClassComesBySoftPathOrFromTheRegistryAtMostEvery5Seconds) {
  melee_overlay_class_cache() = {};
  const char* word = nullptr;
  bool returned = false;
  EXPECT_EQ(acquire_melee_overlay_class(word, returned), nullptr);
  EXPECT_STREQ(word, "direct-load-failed");
  EXPECT_FALSE(returned);
  EXPECT_FALSE(has_log(u"overlay GC: unexpected retained class invalidation")) << "nothing was held yet";
  EXPECT_EQ(acquire_melee_overlay_class(word, returned), nullptr);
  EXPECT_STREQ(word, "direct-load-cooldown");
  // The class is available from here on, yet the next call still reports the cooldown, as the
  // clock has not moved since the failed load.
  ModCoreHost::add_overlay_class(true);
  EXPECT_EQ(acquire_melee_overlay_class(word, returned), nullptr);
  EXPECT_STREQ(word, "direct-load-cooldown");
  // Exactly 5000 ms after the failed load another one is allowed.
  clock.advance_ms(5000);
  UObject* cls = acquire_melee_overlay_class(word, returned);
  ASSERT_NE(cls, nullptr);
  EXPECT_STREQ(word, "direct-load-ok");
  EXPECT_TRUE(cls->GetObjectItem()->IsRootSet()) << "kept from the collector";
  EXPECT_TRUE(returned);
  EXPECT_EQ(acquire_melee_overlay_class(word, returned), cls);
  EXPECT_STREQ(word, "cache-live");
  EXPECT_FALSE(returned) << "no load ran";
  // Emptied before the engine is reset, so the second half starts without the class held from the
  // first world.
  melee_overlay_class_cache() = {};
  StandIn::Reset();
  game.emplace();
  UClass* soft = ModCoreHost::add_overlay_class(false);
  soft->GetObjectItem()->ClearRootSet();  // a loaded blueprint class is in no root set
  EXPECT_EQ(acquire_melee_overlay_class(word, returned), soft);
  // The root flag was cleared above, so finding it set shows that the lookup itself roots the
  // class.
  EXPECT_TRUE(soft->GetObjectItem()->IsRootSet());
  EXPECT_STREQ(word, "soft-asset-loaded");
  melee_overlay_class_cache() = {};
}

// Throws from the three policy calls that the BeginPlay, EndPlay and door callbacks make, so each
// of those bodies fails partway.
class ThrowingPlayPolicy : public RecordingPolicy {
 public:
  using RecordingPolicy::RecordingPolicy;
  void on_actor_begin_play(AActor*) override { throw std::runtime_error("begin play"); }
  void on_actor_end_play(AActor*) override { throw std::runtime_error("end play"); }
  std::optional<std::uint32_t> on_door_step_query(UObject*, std::uint32_t) override {
    throw std::runtime_error("door");
  }
};

// What a callback's body throws stays in the callback; the engine goes on.
TEST_F(HooksTest, ThrowingCallbackBodiesNeverReachTheEngine) {
  mod->world.policy = std::make_unique<ThrowingPlayPolicy>(journal);
  // Without the game thread id the door callback would return before it asks the policy, and
  // nothing would be thrown.
  mod->core.game_thread_id = Platform::current_thread_id();
  mod->on_engine_initialized();
  UClass* door_class = ModCoreHost::add_door_component(DoorStepShape::IntReturn, 5);
  mod->install_mechanism_door_query_hook();
  ASSERT_TRUE(mod->core.hooks.door_query);
  AActor* actor = game->world->SpawnActor(game->pawn_class, nullptr, nullptr);
  EXPECT_NO_THROW(StandIn::BeginPlay(actor));
  EXPECT_NO_THROW(StandIn::DestroyActor(actor));
  // The policy throws before the result slot is written, so the engine's own step of 5 comes back
  // unchanged.
  EXPECT_EQ(call_door(StandIn::NewObject(door_class, game->world)), 5);
  mod->core.tick.trace.enabled = true;
  mod->core.tick.trace.probe = [](const char*) { throw std::runtime_error("tick"); };
  EXPECT_NO_THROW(StandIn::Tick(0.016F));
  // The probe throws in the middle of a tick, and the in-tick flag must still be cleared on the
  // way out.
  EXPECT_FALSE(mod->core.tick.in_tick);
}

}  // namespace
}  // namespace Brask::Testing
