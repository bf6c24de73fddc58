// Hints that ask for the next player's cold lines while a pass over the players
// works on this one, so the pass's misses overlap instead of following one
// another. A prefetch never faults and changes nothing a step sees.
#pragma once

#include <cstddef>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "native/core/player_context.h"

namespace Brask {

// The context's first groups (through the movement intake) and the first lines
// of its proxy actor and meshes. Measured: the whole 9.7 KB a tick reads paid no
// more than its first 2.4-4.8 KB, and two players ahead paid less than one.
inline constexpr std::size_t kPrefetchContextBytes = offsetof(PlayerContext, net_timing);
inline constexpr std::size_t kPrefetchObjectBytes = 4 * 64;

inline void prefetch_bytes(const void* at, std::size_t bytes) {
  const char* base = static_cast<const char*>(at);
  for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(base + off, 0, 3);
}

// Before player i's step: player i + 1's lines. Only while none of the walk's
// contexts was erased (the objects' addresses are raw values read from it; the
// objects themselves are not read).
inline void prefetch_next_player(const std::vector<PlayerContext*>& held, std::size_t i) {
  if (i + 1 >= held.size()) return;
  const PlayerContext& next = *held[i + 1];
  prefetch_bytes(&next, kPrefetchContextBytes);
  if (const void* actor = next.proxy.remoteProxy) prefetch_bytes(actor, kPrefetchObjectBytes);
  if (const void* mesh = next.proxy_state.character_mesh.mesh) prefetch_bytes(mesh, kPrefetchObjectBytes);
  if (const void* mesh = next.proxy_state.proxy_mesh) prefetch_bytes(mesh, kPrefetchObjectBytes);
}

// A walk's player i, selected as `select_walked_player_context` does, with the
// next player's lines asked for first while none was erased.
inline bool select_walked_player(KvoNativeMod& mod, const std::vector<std::uint32_t>& ids,
                                 const std::vector<PlayerContext*>& held, std::size_t i, std::uint64_t erased_before) {
  if (mod.core.player_contexts_erased == erased_before) [[likely]]
    prefetch_next_player(held, i);
  return mod.select_walked_player_context(ids[i], held[i], erased_before);
}

}  // namespace Brask
