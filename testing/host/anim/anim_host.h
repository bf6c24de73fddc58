// The engine's animation behaviour on the canned Character's mesh, as the
// remote animation binding drives it: "SetAnimationMode" 1 puts a new
// AnimSingleNodeInstance into "AnimScriptInstance" and 0 an instance of
// "AnimClass"; "SetAnimClass" makes the class's instance after a chosen number
// of ticks (0 = at once, as the engine does); an instance can be re-created
// behind the mod's back. Every SetAnimation, Play, SetBlendSpacePosition,
// SetPlayRate and SetPositionWithPreviousTime is recorded. Locomotion assets
// (blend spaces or sequences) load by the soft paths the test gives; the mod's
// overlay class
// "ABP_BraskRemoteMeleeOverlay_C" carries its eight variables.
// Add after ProxyHost::add (pause flag and component tick come from there).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct AnimHostOptions {
  int anim_class_delay_ticks = 0;  // ticks before SetAnimClass's instance exists
  bool overlay_class = true;
};

struct AnimCall {
  UObject* context = nullptr;
  std::u16string function;
  UObject* object = nullptr;  // SetAnimation's asset, SetAnimClass's class
  double x = 0, y = 0, z = 0;  // blend position, rate, position and previous time
  bool flag = false;          // bLooping, bForceInitAnimScriptInstance
  int mode = -1;
};

class AnimHost {
 public:
  static std::shared_ptr<AnimHost> add(CannedGame& game, const AnimHostOptions& options = {});

  // A blend space or sequence loadable by its object path ("/Game/A/B.B").
  UObject* add_locomotion_asset(const char16_t* object_path, bool blend_space);
  // A montage loadable by its object path, with its "SequenceLength".
  UObject* add_montage(const char16_t* object_path, float seconds);
  // Montages (each of `seconds`) and static meshes by object path; a path
  // given twice is added once.
  void add_montages(const std::vector<std::u16string>& paths, float seconds);
  void add_static_meshes(const std::vector<std::u16string>& paths);
  // One engine tick: pending SetAnimClass instances appear when due.
  void tick();
  // The engine makes a new instance of the mesh's current instance class.
  UObject* recreate_instance(UObject* mesh);
  void set_anim_class_delay(int ticks) { options_.anim_class_delay_ticks = ticks; }

  static UObject* instance_of(UObject* mesh);
  static bool paused(UObject* mesh);

  int count(const char16_t* function) const;
  const AnimCall* last(const char16_t* function) const;
  std::vector<AnimCall> calls;

  UClass* single_node_class = nullptr;
  UClass* overlay_class = nullptr;
  UClass* blend_space_class = nullptr;
  UClass* sequence_class = nullptr;

 private:
  struct PendingClass {
    UObject* mesh;
    UClass* cls;
    int ticks_left;
  };
  AnimHostOptions options_;
  std::vector<PendingClass> pending_;
  UClass* anim_instance_class_ = nullptr;
  UClass* montage_class_ = nullptr;
  UClass* static_mesh_class_ = nullptr;
  std::set<std::u16string> added_;
};

}  // namespace Brask::Testing
