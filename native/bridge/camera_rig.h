// The scripted camera: the main object's third sub-object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ue4ss/unreal.h"

namespace Brask {

struct CameraContext {
  RC::Unreal::UObject* controller = nullptr;
  RC::Unreal::AActor* pawn = nullptr;
  RC::Unreal::UObject* world = nullptr;
  double location[3] = {0, 0, 0};
  bool ready = false;
};

class CameraRig {
 public:
  CameraRig() = default;
  CameraRig(const CameraRig&) = delete;
  CameraRig& operator=(const CameraRig&) = delete;
  virtual ~CameraRig() = default;

  virtual void cancel_all(const CameraContext& context, std::string_view reason, std::uint64_t tick_ms);
  virtual void on_ipc_session_lost(int source, const CameraContext& context, std::string_view reason,
                                   std::uint64_t tick_ms);
  virtual void tick(const CameraContext& context, std::uint64_t tick_ms);
  virtual RC::Unreal::AActor* rig_actor() const;
  virtual void on_actor_end_play(RC::Unreal::AActor* actor, const CameraContext& context, std::uint64_t tick_ms);
  // Source 0 is the client runtime; the command is the request's JSON text.
  virtual void submit_command(int source, const std::string& owner, std::int64_t first, std::int64_t second,
                              std::string_view command_json, const CameraContext& context, std::uint64_t tick_ms);
  virtual void release_owner(int source, std::string_view owner, std::int64_t first, const CameraContext& context,
                             std::uint64_t tick_ms);
};

}  // namespace Brask
