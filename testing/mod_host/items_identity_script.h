// What a session's stand-in game adds for world items and identities: the
// world item blueprints and the identity content in its world, a player who
// picks up the items it stands by, as the game's pickup does (the item's
// actor ends play), and report lines of what the mod shows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "testing/host/identity/session_identity.h"
#include "testing/host/world/catalog_world_items.h"

namespace Brask {
struct KvoNativeMod;
}

namespace Brask::Testing {

class ItemsIdentityScript {
 public:
  // Before any pawn is spawned. With `pick_up` the player picks up every world
  // item whose visual has stood for 400 ms within 250 units of its pawn.
  ItemsIdentityScript(CannedGame& game, bool pick_up, std::function<void(const std::string&)> report);
  // The game-owned body and visuals component on the local pawn.
  void dress(RC::Unreal::AActor* pawn, RC::Unreal::UObject* body) const { identity_.dress(pawn, body); }
  // After each frame: the pickups, then "world items <key>=<shown|waiting|removed>..."
  // and "identity local=<stage>:<body generation> <id>=<status>:<head layer stage>:<body>/<head>/<skin>:<body mesh>..."
  // whenever they change.
  void after_frame(KvoNativeMod& mod, RC::Unreal::AActor* pawn, double now_ms);

 private:
  void pick_up(KvoNativeMod& mod, RC::Unreal::AActor* pawn, double now_ms);
  CatalogWorldItems items_;
  SessionIdentity identity_;
  bool pick_up_;
  std::function<void(const std::string&)> report_;
  std::map<std::uint64_t, double> shown_since_;  // by world item key; bounded by the mod's records
  std::string last_items_, last_identity_;
};

}  // namespace Brask::Testing
