// The identity content a game carries beside its proxies (the local
// session's stand-in game, the identity end to end test):
// the materials and identity content, the player's own character and visual
// definitions, the body the customizable object generates, and one prebaked
// identity (body 74, head 76: "XT_DMB_Xardas_404") with its GTO and its head
// asset of a face and a torso section, and the guard's armor ("Grd_Armor")
// with a visual definition of its own (its "Armor" option "GRD_Armor_M").
#pragma once

#include <memory>

#include "testing/host/identity/identity_host.h"

namespace Brask::Testing {

struct SessionIdentity {
  // Call after the proxy content is added and before any pawn is spawned.
  explicit SessionIdentity(CannedGame& game);
  SessionIdentity(const SessionIdentity&) = delete;
  SessionIdentity& operator=(const SessionIdentity&) = delete;

  std::unique_ptr<MaterialsHost> materials;
  std::unique_ptr<IdentityHost> identity;
  UObject* player_definition = nullptr;
  UObject* default_visuals = nullptr;
  UObject* game_body = nullptr;   // "SK_GameBody": what a pawn's CharacterMesh0 shows before any identity
  UObject* generated = nullptr;   // "SK_Generated": every body the customizable object generates
  UObject* head = nullptr;        // the prebaked identity's head asset

  // The game-owned body on `body` and the identity fields on the pawn's
  // visuals component (its m_CharacterVisualsComponent, else one added).
  void dress(AActor* pawn, UObject* body) const;
};

}  // namespace Brask::Testing
