// Construction and teardown of the main object.
#include "native/core/kvo_native_mod.h"

#include <algorithm>

#include "native/bridge/cursor_guard.h"
#include "native/engine/debug_log.h"
#include "platform/win32/clock.h"
#include "platform/win32/process.h"

namespace Brask {

std::atomic<KvoNativeMod*> g_mod{nullptr};

SubObjectFactories SubObjectFactories::defaults() {
  SubObjectFactories f;
  f.world_policy = [] { return std::make_unique<MultiplayerWorldPolicy>(); };
  f.pipe_bridge = [] { return std::make_unique<ClientRuntimeBridge>(); };
  f.camera_rig = [] { return std::make_unique<CameraRig>(); };
  f.voice_chat = [] { return std::make_unique<VoiceChat>(); };
  f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
  return f;
}

namespace {

// Fills the template from which every context (the default one included) is seeded.
void fill_context_template(PlayerContext& t) {
  t.appearance.stage = u"pending";
  t.presentation.renderRefreshStage = u"idle";
  t.snapshot_arrival.status = u"not-received";
  t.work_prop.workPropStatus = u"inactive";
  t.identity_head.stage = u"not-created";
}

}  // namespace

KvoNativeMod::KvoNativeMod(SubObjectFactories f) : factories(std::move(f)) {
  core.options.runtime_directory = RC::StringType(default_runtime_directory());
  fill_context_template(core.template_context);
  write_native_debug_log(u"KvoNativeMod ctor enter");
  if (install_gui_cursor_guard()) {
    write_native_debug_log(u"GUI cursor guard installed: main-image USER32 SetCursor import");
  } else {
    write_native_debug_log(u"GUI cursor guard unavailable: SetCursor import not safely replaceable");
  }
  ModName = STR("KvoMultiplayerNative");
  ModVersion = STR("1.0");
  ModDescription = STR("Online multiplayer session for the game");
  ModAuthors = STR("Brask");
  // Strictly in this order; a throwing factory propagates and what was made is destroyed.
  if (factories.world_policy) world.policy = factories.world_policy();
  if (factories.pipe_bridge) bridge.pipe = factories.pipe_bridge();
  if (factories.camera_rig) bridge.camera_rig = factories.camera_rig();
  if (factories.voice_chat) voice.chat = factories.voice_chat();
  if (bridge.pipe && bridge.pipe->start()) {
    write_native_debug_log(u"client IPC bridge listening");
  } else {
    write_native_debug_log(u"client IPC bridge failed to start");
  }
  write_native_debug_log(u"KvoNativeMod ctor leave");
}

KvoNativeMod::~KvoNativeMod() {
  // Each step on its own: one that throws must not skip the later ones (a
  // global pointer left set, or threads left running, would outlive the object).
  const auto step = [](auto&& body) noexcept {
    try {
      body();
    } catch (...) {
    }
  };
  step([] { remove_gui_cursor_guard(); });
  step([this] { remove_crash_context_logger(); });
  step([this] {
    if (bridge.camera_rig && core.game_thread_id != 0 && Platform::current_thread_id() == core.game_thread_id) {
      bridge.camera_rig->cancel_all(sample_camera_context(), "camera-shutdown", Platform::tick_count_ms());
    }
  });
  KvoNativeMod* self = this;
  g_mod.compare_exchange_strong(self, nullptr);
  step([this] { world.policy.reset(); });
  step([this] {
    if (voice.chat) voice.chat->stop();
  });
  step([this] { voice.chat.reset(); });
  step([this] {
    if (bridge.pipe) bridge.pipe->stop();
  });
  step([this] { bridge.pipe.reset(); });
  std::fill(net.join_password_key.begin(), net.join_password_key.end(), std::uint8_t{0});
  net.join_password_key_present = false;
  step([this] { net.device_identity.reset(); });
  // The host is only forgotten: no disconnect goes out from here.
  net.enet_host = nullptr;
  net.enet_peer = nullptr;
  net.enet_initialized = false;
  step([this] {
    if (net.raw_udp_socket != NetState::kInvalidSocket) close_raw_udp_socket();
  });
  step([] { write_native_debug_log(u"KvoNativeMod dtor"); });
  step([this] { identity.customization_registry.reset(); });
}

}  // namespace Brask
