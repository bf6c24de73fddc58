// Neutral bodies of the bridge subsystem until it is built (listed in docs/architecture.md).
#include "native/bridge/camera_rig.h"
#include "native/bridge/client_runtime_bridge.h"
#include "native/bridge/cursor_guard.h"
#include "native/core/kvo_native_mod.h"

namespace Brask {

bool install_gui_cursor_guard() { return false; }
void remove_gui_cursor_guard() {}
void refresh_gui_cursor_guard() {}
std::uint64_t gui_cursor_guard_coordinated_count() { return 0; }

bool ClientRuntimeBridge::start() { return false; }
void ClientRuntimeBridge::stop() {}
bool ClientRuntimeBridge::is_connected() const { return false; }
bool ClientRuntimeBridge::enqueue_outbound(std::span<const std::uint8_t>) { return false; }
bool ClientRuntimeBridge::pop_inbound(std::vector<std::uint8_t>&) { return false; }
std::uint64_t ClientRuntimeBridge::connection_epoch() const { return 0; }

void CameraRig::cancel_all(const CameraContext&, std::string_view, std::uint64_t) {}
void CameraRig::on_ipc_session_lost(int, const CameraContext&, std::string_view, std::uint64_t) {}
void CameraRig::tick(const CameraContext&, std::uint64_t) {}
RC::Unreal::AActor* CameraRig::rig_actor() const { return nullptr; }
void CameraRig::on_actor_end_play(RC::Unreal::AActor*, const CameraContext&, std::uint64_t) {}
void CameraRig::submit_command(int, const std::string&, std::int64_t, std::int64_t, std::string_view,
                               const CameraContext&, std::uint64_t) {}
void CameraRig::release_owner(int, std::string_view, std::int64_t, const CameraContext&, std::uint64_t) {}

CameraContext* KvoNativeMod::sample_camera_context(CameraContext& out) {
  out = CameraContext{};
  return &out;
}
void KvoNativeMod::forward_camera_results() {}

}  // namespace Brask
