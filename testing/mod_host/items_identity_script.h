// What a session's stand-in game adds for world items and identities: the
// world item blueprints and the identity content in its world, a player who
// picks up the items it stands by, as the game's pickup does (the item's
// actor ends play), and report lines of what the mod shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "testing/host/identity/session_identity.h"
#include "testing/host/world/catalog_world_items.h"

namespace Brask {
class KvoNativeMod;
}

namespace Brask::Testing {

class ItemsIdentityScript {
 public:
  // Before any pawn is spawned. The player picks up each world item whose
  // visual stands within 250 units of its pawn and whose key is a line of the
  // file `pick_up_keys` (none when empty; at most 64 keys are read).
  ItemsIdentityScript(CannedGame& game, std::filesystem::path pick_up_keys,
                      std::function<void(const std::string&)> report);
  // The game-owned body and visuals component on the local pawn.
  void dress(RC::Unreal::AActor* pawn, RC::Unreal::UObject* body) const { identity_.dress(pawn, body); }
  // After each frame: the pickups, then "world items <key>=<shown|waiting|removed>..."
  // and "identity local=<stage>:<body generation> <id>=<status>:<head layer stage>:<body>/<head>/<skin>:<body mesh>..."
  // whenever they change.
  void after_frame(KvoNativeMod& mod, RC::Unreal::AActor* pawn);

 private:
  void pick_up(KvoNativeMod& mod, RC::Unreal::AActor* pawn);
  CatalogWorldItems items_;
  SessionIdentity identity_;
  std::filesystem::path pick_up_keys_;
  std::set<std::uint64_t> wanted_, picked_;  // keys read from the file; at most 64
  std::function<void(const std::string&)> report_;
  std::string last_items_, last_identity_;
};

}  // namespace Brask::Testing
