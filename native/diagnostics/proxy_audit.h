// The proxy visibility audit and the skeletal-mesh description of the animation
// audit, kept as JSON text for the multiplayer debug file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ue4ss/unreal.h"

namespace Brask {

class KvoNativeMod;

// Enforces the visibility settings of the proxy's components and leaves a JSON
// summary of before and after in the current player context. Writes engine
// properties on every call, whatever the switches.
[[gnu::cold]] void audit_proxy_visibility_json(KvoNativeMod& mod, RC::Unreal::AActor* proxy);

// The audit's running state over one proxy.
struct ProxyVisibilityAudit {
  explicit ProxyVisibilityAudit(KvoNativeMod& owner) : mod(owner) {}
  KvoNativeMod& mod;
  bool detailed = false;  // "primarySkeletalBefore" members are added
  std::u16string text;
  bool first = true;
  std::uint32_t primitive_components = 0, skeletal_components = 0, hidden_before = 0, owner_only_before = 0,
                owner_no_see_before = 0, changed = 0;
  std::vector<const RC::Unreal::UObject*> visited;
};

// One component of the audit: skeletal (primary) components are shown and
// ticking, health bars keep rendering, every other primitive is hidden; the
// attachments that their own features manage are left alone.
void enforce_proxy_component_visibility(ProxyVisibilityAudit& audit, RC::Unreal::UObject* component, bool primary);

// The JSON description of a skeletal mesh component's assets, animation and
// visibility settings, left in the current player context.
[[gnu::cold]] void describe_skeletal_mesh_json(KvoNativeMod& mod, RC::Unreal::UObject* mesh);

// Ticks since the last multiplayer debug event (all of them before the first).
std::uint64_t ticks_since_mp_debug_event(const KvoNativeMod& mod);

}  // namespace Brask
