// The scripted camera: the main object's third sub-object. A script takes the
// local player's view through a spawned camera actor and gets it back to the
// pawn; every request is answered by results, never by return values. Game
// thread only, no locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/camera_command.h"
#include "native/bridge/camera_intake.h"
#include "native/bridge/camera_motion.h"
#include "native/bridge/camera_results.h"
#include "platform/ue4ss/unreal.h"

namespace Brask {

// A snapshot of the local player, sampled by the caller before each rig call.
struct CameraContext {
  RC::Unreal::UObject* controller = nullptr;
  RC::Unreal::AActor* pawn = nullptr;
  RC::Unreal::UObject* world = nullptr;
  Camera::Vector3 position;  // metres
  bool position_valid = false;
  bool ready = false;
};

inline constexpr std::u16string_view kCameraRigClassPath = u"/Game/Brask/Camera/BP_BraskCameraRig.BP_BraskCameraRig_C";
inline constexpr std::u16string_view kCameraRigPackage = u"/Game/Brask/Camera/BP_BraskCameraRig";
inline constexpr std::u16string_view kCameraRigAssetName = u"BP_BraskCameraRig_C";
inline constexpr std::u16string_view kStreamingSourceClassPath =
    u"/Script/Engine.WorldPartitionStreamingSourceComponent";

// The player camera manager and the addresses of the five values the rig reads.
struct CameraManagerCache {
  RC::Unreal::FWeakObjectPtr manager;
  std::uint8_t* view_target = nullptr;
  std::uint8_t* pending_view_target = nullptr;
  std::uint8_t* pov_location = nullptr;
  std::uint8_t* pov_rotation = nullptr;
  std::uint8_t* pov_fov = nullptr;
};

// A rig actor kept until the camera manager stops naming it.
struct RetiredRigActor {
  RC::Unreal::FWeakObjectPtr actor, controller, pawn, world;
  bool restore_when_pawn_changed = false;
  bool restore_to_same_pawn = false;
  bool restore_done = false;
};

struct StreamingSourceSlot {
  RC::Unreal::FWeakObjectPtr component, pawn, world;
  bool abandoned = false;
};

struct ParkedStreamingSource {
  RC::Unreal::FWeakObjectPtr component, pawn, world;
  bool destruction_tried = false;
};

struct CameraResetTransition {
  bool in_progress = false;
  bool retried = false;
  std::uint64_t next_poll_ms = 0;
  std::uint64_t deadline_ms = 0;
  RC::Unreal::FWeakObjectPtr restore_target;
  std::vector<CameraRequest> waiting;  // in order of arrival
};

inline constexpr std::size_t kMaxCameraResetWaiters = 64;
inline constexpr std::size_t kMaxParkedStreamingSources = 64;
// Between reset polls, and the grace after a blend before the first poll.
inline constexpr std::uint64_t kCameraResetPollMs = 100;
// How long after a blend's end the view may still show the rig actor.
inline constexpr std::uint64_t kCameraResetDeadlineMs = 10'000;

// Calls the controller's "SetViewTargetWithBlend"; false when anything is
// missing or the call fails.
bool set_view_target_with_blend(RC::Unreal::UObject* controller, RC::Unreal::UObject* target,
                                std::uint32_t blend_ms, Camera::Easing easing);
// Adds a streaming-source component to the pawn; `component` is what came back.
bool add_streaming_source_component(RC::Unreal::UObject* pawn, RC::Unreal::UObject*& component);
bool destroy_streaming_source_component(RC::Unreal::UObject* component, RC::Unreal::UObject* pawn);

class CameraRig {
 public:
  CameraRig() = default;
  CameraRig(const CameraRig&) = delete;
  CameraRig& operator=(const CameraRig&) = delete;
  // Frees memory only: touches no engine object and makes no result.
  virtual ~CameraRig() = default;

  virtual void submit_command(CameraRequestKind kind, std::string owner, std::int64_t generation,
                              std::int64_t request_id, std::string_view command_text, const CameraContext& context,
                              std::uint64_t now_ms);
  virtual void release_owner(CameraRequestKind kind, std::string_view owner, std::int64_t generation,
                             const CameraContext& context, std::uint64_t now_ms);
  virtual void on_ipc_session_lost(CameraRequestKind kind, const CameraContext& context, std::string_view reason,
                                   std::uint64_t now_ms);
  virtual void cancel_all(const CameraContext& context, std::string_view reason, std::uint64_t now_ms);
  virtual void on_actor_end_play(RC::Unreal::AActor* actor, const CameraContext& context, std::uint64_t now_ms);
  virtual void tick(const CameraContext& context, std::uint64_t now_ms);
  // The live rig actor, or null.
  virtual RC::Unreal::AActor* rig_actor() const;

  const CameraResult* front_result() const { return results_.front(); }
  void pop_result() { results_.pop(); }

  bool session_active() const { return session_.active; }
  std::size_t retired_actor_count() const { return retired_.size(); }
  std::size_t parked_source_count() const { return parked_.size(); }

 private:
  struct Session {
    bool active = false;
    CameraSessionOwner owner;
    RC::Unreal::FWeakObjectPtr controller, pawn, world, initial_view_target;
    RC::Unreal::FWeakObjectPtr rig_actor;
    std::uint8_t* rig_location = nullptr;
    std::uint8_t* rig_rotation = nullptr;
    std::uint8_t* rig_fov = nullptr;
    Camera::Pose pose;
    bool pose_known = false;
  };

  // Sessions and the entry points.
  void execute_command(const CameraRequest& request, const Camera::Command& command, const CameraContext& context,
                       std::uint64_t now_ms);
  void run_operation(const CameraRequest& request, const Camera::Command& command, const Camera::Pose& base,
                     const CameraContext& context, std::uint64_t now_ms);
  bool is_same_session(const CameraRequest& request) const;
  bool context_matches_session(const CameraContext& context) const;
  void end_session(std::string_view reason, bool restore, bool force, const CameraContext& context,
                   std::uint64_t now_ms);
  void cancel_session(std::string_view reason, bool restore, bool force, const CameraContext& context,
                      std::uint64_t now_ms);
  void clear_session();
  void push_result(const CameraRequest& request, bool ok, std::string_view status, std::string_view error,
                   const CameraContext& context, std::uint64_t now_ms);

  // Motion.
  bool update_motion(const CameraContext& context, std::uint64_t now_ms);
  void complete_motion(const CameraContext& context, std::uint64_t now_ms);
  void cancel_motion(std::string_view reason, const CameraContext& context, std::uint64_t now_ms);

  // The rig actor and the view target.
  RC::Unreal::UObject* load_rig_class();
  bool find_camera_manager(RC::Unreal::UObject* controller);
  RC::Unreal::UObject* current_view_target() const;
  RC::Unreal::UObject* pending_view_target() const;
  bool rig_is_view_target(const CameraContext& context);
  std::optional<Camera::Pose> read_camera_pov(RC::Unreal::UObject* controller);
  bool write_rig_pose(const Camera::Pose& pose);
  bool begin_session(const CameraRequest& request, const CameraContext& context, const Camera::Pose& base,
                     std::string_view& error);
  RC::Unreal::UObject* restore_target(const CameraContext& context) const;
  void hand_view_back(bool restore, bool force, const CameraContext& context);
  void retire_rig_actor(bool restore_when_pawn_changed, bool restore_to_same_pawn);
  void reap_retired_rig_actors(const CameraContext& context);
  void destroy_actor_guarded(RC::Unreal::UObject* actor);

  // The pawn's streaming source.
  bool attach_streaming_source(const CameraContext& context);
  bool streaming_source_intact(const CameraContext& context) const;
  void park_streaming_source();
  void reap_parked_streaming_sources(const CameraContext& context);

  // The reset transition.
  void handle_reset(const CameraRequest& request, const Camera::Command& command, const CameraContext& context,
                    std::uint64_t now_ms);
  void poll_reset(const CameraContext& context, std::uint64_t now_ms);

  Session session_;
  CameraMotion motion_;
  CameraResetTransition reset_;
  CameraManagerCache manager_;
  RC::Unreal::UObject* rig_class_ = nullptr;  // rooted, so a plain pointer
  std::vector<RetiredRigActor> retired_;
  StreamingSourceSlot source_;
  std::vector<ParkedStreamingSource> parked_;
  CameraResultQueue results_;
  bool actor_guard_ = false;
  bool component_guard_ = false;
};

}  // namespace Brask
