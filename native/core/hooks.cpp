// Every callback the mod registers with the framework, and their small bodies.
// Each callback checks the global mod pointer first and lets no exception out.
#include <cstring>
#include <mutex>
#include <string>

#include "native/bridge/cursor_guard.h"
#include "native/core/kvo_native_mod.h"
#include "native/core/wide_text.h"
#include "native/engine/debug_log.h"
#include "native/engine/feature_log.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"
#include "platform/win32/process.h"

namespace Brask {

using namespace RC::Unreal;

namespace {

// FNAME_Add enters the name in the engine's name table when it is missing, so this works before
// the class itself is loaded. The static keeps one FName, and later checks compare names rather
// than strings.
const FName& game_time_subsystem_fname() {
  static const FName name(u"GameTimeSubsystem", FNAME_Add);
  return name;
}
const FName& weather_subsystem_fname() {
  static const FName name(u"WeatherSubsystem", FNAME_Add);
  return name;
}

// The viewport client's ignore-input byte: the first of the mode bytes that
// is_game_viewport_client checks.
constexpr std::size_t kIgnoreInputByte = 937;

// The position in this array is the bit number in consumable_mask: entry 0 is 0x01, entry 1 is
// 0x02, entry 2 is 0x04. Reordering the entries changes what a logged mask means, and adding one
// needs a new full mask and loop bound in install_consumable_authority_hooks.
constexpr const char16_t* kConsumableFunctions[3] = {
    u"/Script/Kvo.DataModule_Container:Multicast_ConsumeItem",
    u"/Script/Kvo.DataModule_Container:Multicast_ConsumeItemOfType",
    u"/Script/Kvo.CarryComponent:Multicast_AttachVisualItem",
};
constexpr const char16_t* kArmorFunction = u"/Script/Kvo.CharacterVisualsComponent:SetNewArmor";
constexpr const char16_t* kDoorFunction = u"/Script/Kvo.DoorInteractiveComponent:GetCurrentStep";

// Runs the body and swallows whatever it throws. Work done before the throw stays done, so a body
// must leave its state usable at each point where it can fail.
template <typename F>
void guarded_callback(F&& body) {
  try {
    body();
  } catch (...) {
    // A hook never lets an exception into the engine.
  }
}

// Gives null both when the path is not loaded and when the object found is not live. The
// installers treat the two alike and look again later.
UFunction* find_live_function(const char16_t* path) {
  auto* function = UObjectGlobals::FindObject<UFunction>(nullptr, nullptr, path);
  return is_live_object(function) ? function : nullptr;
}

// Exactly one 32-bit integer return value and no other parameter.
bool has_door_step_shape(UFunction* f) {
  // The parameter block must be exactly four bytes, because on_door_step_query_post reads and
  // writes four bytes at the result address. A one-byte return is turned away here.
  if (f->GetParmsSize() != 4) return false;
  FProperty* ret = f->FindOwnProperty(FName(u"ReturnValue", FNAME_Find));
  if (ret == nullptr || CastField<FIntProperty>(ret) == nullptr) return false;
  // The value must be a single element at offset 0 and flagged as the return value, so a plain
  // parameter that happens to be named ReturnValue does not pass.
  if (ret->GetArrayDim() != 1 || ret->GetElementSize() * ret->GetArrayDim() != 4 || ret->GetOffset_Internal() != 0 ||
      !ret->HasAnyPropertyFlags(CPF_ReturnParm))
    return false;
  // Walks the function's own fields and skips those that are not parameters, such as locals. Any
  // parameter other than ret rejects the function, so the count can only end at 0 or 1.
  int params = 0;
  for (FField* field = f->GetChildProperties(); field != nullptr; field = field->GetNext()) {
    auto* p = CastField<FProperty>(field);
    if (p == nullptr || !p->HasAnyPropertyFlags(CPF_Parm)) continue;
    if (p != ret) return false;
    ++params;
  }
  return params == 1;
}

}  // namespace

// Both names are created before the callback is registered, so the first construction seen by
// on_subsystem_constructed finds them ready.
void KvoNativeMod::install_subsystem_capture_hook() {
  try {
    (void)game_time_subsystem_fname();
    (void)weather_subsystem_fname();
    Hook::FCallbackOptions options{false, true, u"KvoMultiplayerNative", u"CaptureGameStateSubsystems"};
    Hook::RegisterStaticConstructObjectPostCallback(
        [](TCallbackIterationData<UObject*>& data, const FStaticConstructObjectParameters& params,
           UObject* constructed) {
          KvoNativeMod* mod = g_mod.load();
          if (mod == nullptr) return;
          // A return value already set in the iteration data takes precedence over the object the
          // engine constructed, since that is what the caller will receive.
          UObject* object = data.HasReturnValue() ? data.GetReturnValue() : constructed;
          guarded_callback([&] { mod->on_subsystem_constructed(object, params.Class); });
        },
        options);
    HookStaticConstructObject();
    core.hooks.subsystem_capture = true;
    write_native_debug_log(u"GameState subsystem construction capture hook installed");
  } catch (...) {
    core.hooks.subsystem_capture = false;
    write_native_debug_log(u"GameState subsystem construction capture hook install failed");
  }
}

// Remembers the latest game time or weather subsystem as a weak handle, so the object is not kept
// alive and a reader has to resolve the handle before use. A newer instance replaces the older
// one, while the capture counters keep growing.
void KvoNativeMod::on_subsystem_constructed(UObject* object, UClass* cls) {
  if (object == nullptr || cls == nullptr) return;
  // Class defaults and archetypes are templates, not running subsystems. Storing one would replace
  // the handle of the real instance.
  if (object->HasAnyFlags(RF_ClassDefaultObject | RF_ArchetypeObject)) return;
  const WeakObjectHandle handle = to_weak_object_handle(object);
  if (handle == 0) return;
  const FName name = cls->GetFName();
  // The match is on the exact class name, so a subclass with another name is not captured.
  if (name == game_time_subsystem_fname()) {
    core.hooks.game_time_subsystem.store(handle);
    core.hooks.game_time_captures.fetch_add(1);
  } else if (name == weather_subsystem_fname()) {
    core.hooks.weather_subsystem.store(handle);
    core.hooks.weather_captures.fetch_add(1);
  }
}

// Each callback has its own flag, set right after its registration. If the second registration
// throws, a later call adds only the missing one and the first is not registered twice.
void KvoNativeMod::install_engine_tick_post_hook() {
  if (core.hooks.engine_tick_pre && core.hooks.engine_tick_post) return;
  try {
    if (!core.hooks.engine_tick_pre) {
      Hook::RegisterEngineTickPreCallback([](UEngine* engine, float) {
        KvoNativeMod* mod = g_mod.load();
        if (mod == nullptr || engine == nullptr) return;
        guarded_callback([&] { mod->on_engine_tick_pre(engine); });
      });
      core.hooks.engine_tick_pre = true;
    }
    if (!core.hooks.engine_tick_post) {
      Hook::RegisterEngineTickPostCallback([](UEngine* engine, float delta) {
        KvoNativeMod* mod = g_mod.load();
        if (mod == nullptr) return;
        guarded_callback([&] { mod->game_thread_tick(engine, delta); });
      });
      core.hooks.engine_tick_post = true;
    }
    HookEngineTick();
    write_native_debug_log(u"engine tick input pre-hook and animation post-hook installed");
  } catch (...) {
    write_native_debug_log(u"engine tick hook install failed");
  }
}

// Runs ahead of the engine's own tick, so the cursor and the ignore-input byte are settled before
// the engine handles input in that frame.
void KvoNativeMod::on_engine_tick_pre(UEngine* engine) {
  refresh_gui_cursor_guard();
  if (!core.hooks.cursor_coordination_logged && gui_cursor_guard_coordinated_count() != 0) {
    core.hooks.cursor_coordination_logged = true;
    write_native_debug_log(u"GUI cursor guard coordinated native SetCursor calls with foreground overlay");
  }
  bool held = false;
  if (core.hooks.keys != nullptr) {
    // Tests virtual keys 1 to 255 and stops at the first bound one that is down. The bound_keys
    // test comes first, so unbound keys are never polled. Without a key source, held stays false.
    for (int vk = 1; vk <= 255 && !held; ++vk)
      if (core.hooks.bound_keys[static_cast<std::size_t>(vk)] &&
          (core.hooks.keys->async_key_state(vk) & Platform::kKeyDownBit) != 0)
        held = true;
  }
  // Must be stored before the capture step below, which reads it. A key released since the last
  // tick then ends the capture in this same tick.
  core.hooks.bound_key_held = held;
  apply_viewport_input_capture(engine);
}

// Holds the viewport's ignore-input byte at 1 while the client wants capture or a bound key is
// down, and puts the old value back afterwards. For example, a byte of 0 is saved as 0, set to 1,
// and returns to 0 on release. captured_viewport is a raw pointer, so it is checked for life
// before each write.
void KvoNativeMod::apply_viewport_input_capture(UEngine* engine) {
  auto& h = core.hooks;
  // Can be called with nothing captured: it then writes no byte, logs nothing and only clears
  // fields that are already clear. If the viewport has died, its byte is not touched but the state
  // is still reset.
  const auto release = [&h] {
    if (h.viewport_captured && is_live_object(h.captured_viewport)) {
      h.captured_viewport->Bytes()[kIgnoreInputByte] = h.saved_ignore_input;
    }
    if (h.viewport_captured) write_native_debug_log(u"client runtime released native viewport input capture");
    h.captured_viewport = nullptr;
    h.viewport_captured = false;
    h.saved_ignore_input = 0;
  };
  if (!h.input_capture_wanted && !h.bound_key_held) {
    release();
    return;
  }
  if (h.viewport_captured) {
    if (is_live_object(h.captured_viewport)) {
      // Written again on each tick, so the capture holds even if something else cleared the byte
      // meanwhile. saved_ignore_input is not refreshed here, or it would pick up our own 1.
      h.captured_viewport->Bytes()[kIgnoreInputByte] = 1;
      return;
    }
    // The captured client is gone. Its state is dropped first, and the code below then looks for
    // the current client in the same call.
    release();
  }
  UObject* viewport = engine != nullptr ? read_object_property(engine, u"GameViewport") : nullptr;
  // The layout check has to come before any access to the byte, because the fixed offset means
  // something only in a viewport client of the expected layout.
  if (viewport != nullptr && is_game_viewport_client(viewport)) {
    h.captured_viewport = viewport;
    // Save before overwriting, otherwise the release would restore 1 and input would stay ignored.
    h.saved_ignore_input = viewport->Bytes()[kIgnoreInputByte];
    viewport->Bytes()[kIgnoreInputByte] = 1;
    h.viewport_captured = true;
    // A successful capture allows the deferral message again. Until then it is written once, not
    // on each tick.
    h.capture_deferred_logged = false;
    write_native_debug_log(u"client runtime applied native viewport input capture");
  } else if (!h.capture_deferred_logged) {
    write_native_debug_log(
        u"client runtime native viewport input capture deferred: UE5.4 layout was unavailable or rejected");
    h.capture_deferred_logged = true;
  }
}

void KvoNativeMod::install_world_policy_begin_play_hook() {
  try {
    Hook::RegisterBeginPlayPostCallback([](AActor* actor) {
      KvoNativeMod* mod = g_mod.load();
      if (mod == nullptr) return;
      guarded_callback([&] { mod->observe_spell_actor_begin_play(actor); });
    });
    core.hooks.begin_play = true;
    write_native_debug_log(u"multiplayer world policy BeginPlay post hook installed");
  } catch (...) {
    core.hooks.begin_play = false;
    write_native_debug_log(u"multiplayer world policy BeginPlay hook install failed");
  }
  // Reports the outcome on failure too, so the policy knows whether it can expect BeginPlay
  // events.
  if (world.policy) world.policy->set_begin_play_hook_installed(core.hooks.begin_play);
}

void KvoNativeMod::install_world_policy_end_play_hook() {
  try {
    Hook::RegisterEndPlayPreCallback([](AActor* actor, EEndPlayReason reason) {
      KvoNativeMod* mod = g_mod.load();
      if (mod == nullptr) return;
      guarded_callback([&] { mod->on_end_play(actor, reason); });
    });
    HookEndPlay();
    core.hooks.end_play = true;
    write_native_debug_log(u"local spell projectile EndPlay pre-hook installed");
  } catch (...) {
    core.hooks.end_play = false;
    write_native_debug_log(u"local spell projectile EndPlay hook install failed");
  }
}

// Hands an ending actor to everyone who may hold it: the camera rig, the local projectiles, the
// world item visuals and the policy. The policy is told for each reason, but the world item step
// runs only for Destroyed and RemovedFromWorld. A level transition thus leaves the item records
// alone.
void KvoNativeMod::on_end_play(AActor* actor, EEndPlayReason reason) {
  // This is a raw pointer, so it must be dropped before the actor goes away. A later actor could
  // otherwise get the same address and be taken for the old one.
  if (actor != nullptr && actor == core.hooks.last_camera_rig_actor) core.hooks.last_camera_rig_actor = nullptr;
  if (bridge.camera_rig) {
    bridge.camera_rig->on_actor_end_play(actor, sample_camera_context(), Platform::tick_count_ms());
  }
  on_local_projectile_end_play(actor, reason);
  if (reason != EEndPlayReason::Destroyed && reason != EEndPlayReason::RemovedFromWorld) {
    if (world.policy) world.policy->on_actor_end_play(actor);
    return;
  }
  // Goes before the policy call, so the item records are already updated if the policy throws.
  on_world_item_visual_end_play(actor);
  if (world.policy) world.policy->on_actor_end_play(actor);
}

void KvoNativeMod::install_anim_pre_hook() {
  try {
    Hook::RegisterProcessEventPreCallback([](UObject* object, UFunction* function, void*) {
      KvoNativeMod* mod = g_mod.load();
      if (mod == nullptr) return;
      guarded_callback([&] { mod->on_anim_feed_pre_hook(object, function); });
    });
    core.hooks.anim_pre = true;
    write_native_debug_log(u"native anim pre hook installed");
    write_startup_status();
  } catch (...) {
    core.hooks.anim_pre = false;
  }
}

void KvoNativeMod::install_actor_tick_proxy_hook() {
  try {
    Hook::RegisterAActorTickPostCallback([](AActor* actor, float delta) {
      KvoNativeMod* mod = g_mod.load();
      if (mod == nullptr) return;
      guarded_callback([&] { mod->run_actor_tick_pass(actor, delta); });
    });
    HookAActorTick();
    core.hooks.actor_tick = true;
    install_engine_tick_post_hook();
    core.tick_driver_live = true;
    write_native_debug_log(u"actor tick proxy hook installed");
  } catch (...) {
    core.hooks.actor_tick = false;
    write_native_debug_log(u"actor tick proxy hook install failed");
  }
}

// Hooks whichever of the three functions are loaded and leaves the rest for a later call. Calls do
// nothing once the mask is 0x07, after 240 attempts, or within a second of the last attempt. An
// attempt at 10000 ms blocks calls until 11000 ms.
void KvoNativeMod::install_consumable_authority_hooks() {
  auto& h = core.hooks;
  const std::uint64_t now = Platform::tick_count_ms();
  if (h.consumable_mask == 0x07 || h.consumable_attempts >= 240 || now < h.next_consumable_attempt_ms) return;
  ++h.consumable_attempts;
  h.next_consumable_attempt_ms = now + 1000;
  try {
    for (int bit = 0; bit < 3; ++bit) {
      // A function hooked in an earlier attempt is skipped, so it never gets a second callback.
      // With a mask of 0x05 only entry 1 is looked up.
      if ((h.consumable_mask & (1U << bit)) != 0) continue;
      UFunction* function = find_live_function(kConsumableFunctions[bit]);
      if (function == nullptr) continue;
      const CallbackId id = function->RegisterPreHook(
          [](UnrealScriptFunctionCallableContext& context, void* custom) {
            KvoNativeMod* mod = g_mod.load();
            if (mod == nullptr) return;
            guarded_callback([&] {
              mod->on_consumable_rpc_hook(context.Context, static_cast<UFunction*>(custom), context.TheStack.Locals);
            });
          },
          function);
      // The function and callback id are kept together, as both are needed to unregister the hook.
      h.script_hooks.emplace_back(function, id);
      h.consumable_mask = static_cast<std::uint8_t>(h.consumable_mask | (1U << bit));
    }
  } catch (...) {
  }
  h.consumables_complete = h.consumable_mask == 0x07;
  const std::u16string line = u"consumable authority hooks=" + to_u16(std::to_string(h.script_hooks.size())) +
                              u" mask=" + to_u16(std::to_string(h.consumable_mask)) + u" attempts=" +
                              to_u16(std::to_string(h.consumable_attempts));
  write_native_debug_log(line);
  append_feature_log_line(path_join(core.options.runtime_directory, u"consumable-sync.log"), line);
}

// Like the consumable hooks this tries at most once a second, but with no limit on attempts, since
// it returns before logging anything when the function is not found.
void KvoNativeMod::install_armor_authority_hook() {
  auto& h = core.hooks;
  const std::uint64_t now = Platform::tick_count_ms();
  if (h.armor || now < h.next_armor_attempt_ms) return;
  // Set before the lookup, so an attempt that finds nothing or throws also waits its second.
  h.next_armor_attempt_ms = now + 1000;
  try {
    UFunction* function = find_live_function(kArmorFunction);
    if (function == nullptr) return;
    const CallbackId id = function->RegisterPreHook(
        [](UnrealScriptFunctionCallableContext& context, void* custom) {
          KvoNativeMod* mod = g_mod.load();
          if (mod == nullptr) return;
          guarded_callback([&] {
            mod->on_set_new_armor_hook(context.Context, static_cast<UFunction*>(custom), context.TheStack.Locals);
          });
        },
        function);
    h.script_hooks.emplace_back(function, id);
    h.armor = true;
    log_armor_authority(u"optional-hook-installed");
  } catch (...) {
  }
}

// The shape check guards the callback: a function that returned another type would have its result
// overwritten with an int32. A function of the wrong shape leaves door_query false and is examined
// again a second later.
void KvoNativeMod::install_mechanism_door_query_hook() {
  auto& h = core.hooks;
  const std::uint64_t now = Platform::tick_count_ms();
  if (h.door_query || now < h.next_door_attempt_ms) return;
  h.next_door_attempt_ms = now + 1000;
  try {
    UFunction* function = find_live_function(kDoorFunction);
    if (function == nullptr || !has_door_step_shape(function)) return;
    // A post-hook, because the engine's own step must already be in the result slot before the
    // policy can confirm or replace it.
    const CallbackId id = function->RegisterPostHook([](UnrealScriptFunctionCallableContext& context, void*) {
      KvoNativeMod* mod = g_mod.load();
      if (mod == nullptr) return;
      guarded_callback([&] { mod->on_door_step_query_post(context); });
    });
    h.script_hooks.emplace_back(function, id);
    h.door_query = true;
    append_feature_log_line(path_join(core.options.runtime_directory, u"mechanism-handoff.log"),
                            u"scoped door query post-hook installed");
  } catch (...) {
  }
}

// Lets the policy replace the step the engine just returned. Until the game thread id is recorded,
// and on any other thread, the engine's answer stands.
void KvoNativeMod::on_door_step_query_post(UnrealScriptFunctionCallableContext& context) {
  if (core.game_thread_id == 0 || Platform::current_thread_id() != core.game_thread_id) return;
  if (!world.policy || context.RESULT_DECL == nullptr) return;
  std::int32_t engine_step = 0;
  std::memcpy(&engine_step, context.RESULT_DECL, 4);
  const std::optional<std::uint32_t> answer =
      world.policy->on_door_step_query(context.Context, static_cast<std::uint32_t>(engine_step));
  // Compared as unsigned values: an engine step of -1 becomes 4294967295, and the same answer from
  // the policy counts as no change. The slot is then left untouched and no correction is counted.
  if (!answer || *answer == static_cast<std::uint32_t>(engine_step)) return;
  const std::uint32_t step = *answer;
  // The counter goes up with each correction but only the first 128 are logged. The 129th sees 128
  // here and is still applied below.
  if (core.hooks.door_corrections++ < 128) {
    append_feature_log_line(path_join(core.options.runtime_directory, u"mechanism-handoff.log"),
                            u"door native query corrected from=" + to_u16(std::to_string(engine_step)) + u" to=" +
                                to_u16(std::to_string(step)));
  }
  const auto value = static_cast<std::int32_t>(step);
  std::memcpy(context.RESULT_DECL, &value, 4);
}

}  // namespace Brask
