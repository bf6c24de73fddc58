// The game's ranged content on the engine host, as the remote bow, quiver,
// arrows and bow string use it: the weapon, quiver and ammo meshes and the
// "P_ArrowTrail" system at their soft paths; sequences added by path;
// "/Script/Engine.StaticMeshActor" with its "StaticMeshComponent0"; the proxy
// mesh's weapon and hand sockets; "StringSocket" on a skeletal mesh component
// given the bow mesh; and the mod's "ABP_BraskRemoteBowVisual_C" (vector
// "BraskStringLocation"), whose instance SetAnimClass makes after a chosen
// number of ticks (0 = at once, as the engine does). An attach at a socket can
// be refused, as a broken attachment would be. Build after EngineHost.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "testing/host/engine/engine_host.h"
#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct RangedHostOptions {
  bool bow_class = true;  // the mod's bow animation class is in the content
  int anim_class_delay_ticks = 0;
};

class RangedHost {
 public:
  RangedHost(EngineHost& engine, const RangedHostOptions& options = {});
  RangedHost(const RangedHost&) = delete;
  RangedHost& operator=(const RangedHost&) = delete;

  // A sequence loadable by its object path ("/Game/A/B.B").
  UObject* add_sequence(const char16_t* object_path, float length_s);
  // The proxy mesh's weapon, quiver and hand sockets.
  void add_proxy_sockets(UObject* mesh);
  // One engine tick: pending SetAnimClass instances appear when due.
  void tick();
  void set_anim_class_delay(int ticks) { options_.anim_class_delay_ticks = ticks; }
  // K2_AttachToComponent at this socket leaves the child where it was.
  void refuse_attach_at(const char16_t* socket) { refused_sockets_.insert(socket); }
  void allow_attach_at(const char16_t* socket) { refused_sockets_.erase(socket); }

  static UObject* instance_of(UObject* mesh);
  static FVector string_location(UObject* instance);

  UClass* static_mesh_actor = nullptr;
  UClass* bow_class = nullptr;  // null without options.bow_class
  UObject* bow_mesh = nullptr;
  UObject* crossbow_mesh = nullptr;
  UObject* quiver_mesh = nullptr;
  UObject* crossbow_quiver_mesh = nullptr;
  UObject* quiver_arrows_mesh = nullptr;
  UObject* arrow_mesh = nullptr;
  UObject* bolt_mesh = nullptr;
  UObject* arrow_trail = nullptr;
  int refused_attaches = 0;

  static constexpr const char16_t* kBowClassPath =
      u"/Game/Brask/Animation/ABP_BraskRemoteBowVisual.ABP_BraskRemoteBowVisual_C";

 private:
  struct PendingClass {
    UObject* mesh;
    UClass* cls;
    int ticks_left;
  };
  EngineHost& engine_;
  RangedHostOptions options_;
  std::vector<PendingClass> pending_;
  std::set<std::u16string> refused_sockets_;
};

}  // namespace Brask::Testing
