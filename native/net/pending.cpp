// Neutral bodies of the other subsystems' appliers the session hands packets
// to, until they are built (listed in docs/architecture.md).
#include "native/core/kvo_native_mod.h"

namespace Brask {

void KvoNativeMod::apply_routed_packet(ServerRoute, std::span<const std::uint8_t>, std::uint8_t) {}

}  // namespace Brask
