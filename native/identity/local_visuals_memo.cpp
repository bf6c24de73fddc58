// The local pawn's visuals component, looked up once per game-thread tick.
#include "native/core/kvo_native_mod.h"
#include "native/engine/object_validity.h"
#include "native/identity/local_identity_support.h"

namespace Brask {

// A found component is taken while it is the same live object (its handle
// carries the serial); a miss holds for the tick, so a pawn without one is
// searched once a tick however many players ask. Outside a tick every call
// looks up. The search skips the names of the pawn's components it already
// found not to be the one.
RC::Unreal::UObject* KvoNativeMod::local_visuals_component_this_tick(RC::Unreal::AActor* pawn) {
  TickDriverState& tick = core.tick;
  auto& memo = tick.local_visuals;
  if (!tick.in_tick) return find_character_visuals_component(pawn);
  const WeakObjectHandle pawn_handle = to_weak_object_handle(pawn);
  if (memo.tick == tick.tick_count && memo.pawn == pawn && memo.pawn_handle == pawn_handle && pawn_handle != 0) {
    if (memo.component == nullptr) return nullptr;
    UObject* kept = nullptr;
    if (check_weak_object_handle(memo.component_handle, kept) == kHandleLive && kept == memo.component) return kept;
  }
  UObject* found = find_character_visuals_component(pawn, identity.local_visuals_search);
  memo = {pawn, pawn_handle, found, found != nullptr ? to_weak_object_handle(found) : 0, tick.tick_count};
  return found;
}

}  // namespace Brask
