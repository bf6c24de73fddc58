// Neutral bodies of the bridge subsystem until it is built (listed in docs/architecture.md).
#include "native/bridge/camera_rig.h"
#include "native/core/kvo_native_mod.h"

namespace Brask {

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
