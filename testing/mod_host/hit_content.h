// The stand-in game's content for the session rows that show a server's hit on
// a player and a remote player's weapon: the pawn's blood component
// ("GetDravikBloodComponent", "RegisterHit"), its health attribute set, the
// hit-reaction and knock-back montages, and a remote weapon's host content
// (the mesh-in-socket spawner, the catalogue meshes); and the report lines
// that read them back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/host/anim/anim_host.h"
#include "testing/host/host_builder.h"
#include "testing/host/presentation/remote/remote_presentation_host.h"

namespace Brask {
class KvoNativeMod;
}

namespace Brask::Testing {

class HitContent {
 public:
  // After the other hosts declared their mesh and sound classes, before any character.
  HitContent(CannedGame& game, AnimHost& anim);
  // The local pawn's class gets its blood component and the ability system's class
  // its spawned attributes; call before the pawn exists.
  void extend(UClass* character, UClass* ability_system);
  // The pawn's blood component and health set at 100/100, once its ability system exists.
  void dress(AActor* pawn);
  // "hits local blood=<n> reactions=<n> healthTarget=<v> health=<v> result=<text>" (the
  // blood component's RegisterHit calls, the local reactions started, the server's
  // health target, the health attribute) and "weapons <id>=<status>:<socket>:<spawned>
  // ..." (each remote player's weapon visual, the socket its component hangs on, what
  // the spawner last named); call once a frame, each comes only on change.
  std::vector<std::string> take_changed_lines(const KvoNativeMod& mod);

 private:
  std::shared_ptr<RemotePresentationHost> remote_;
  std::shared_ptr<int> blood_hits_ = std::make_shared<int>(0);
  UClass* blood_class_ = nullptr;
  UClass* health_set_ = nullptr;
  UObject* health_ = nullptr;
  std::string last_local_, last_weapons_;
};

}  // namespace Brask::Testing
