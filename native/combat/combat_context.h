// Player-context groups whose first writer is combat sync.
#pragma once

#include <array>
#include <cstdint>

#include "native/combat/remote_ranged_records.h"
#include "native/engine/object_validity.h"

namespace Brask {

struct BurnVfxEntry {
  RC::Unreal::UObject* component = nullptr;
  WeakObjectHandle handle = 0;
  double started_ms = 0;
};
struct BurnVfxGroup {
  std::array<BurnVfxEntry, 12> entries{};
};
struct SpellVisualTransformsGroup {
  std::array<double, 9> transform{};
};
struct SpellOrbGroup {
  RC::Unreal::UObject* orb_actor = nullptr;
  WeakObjectHandle orb_handle = 0;
};
struct RuneVisualGroup {
  RC::Unreal::UObject* rune_actor = nullptr;
  WeakObjectHandle rune_handle = 0;
  std::uint8_t hidden = 1;
};
struct SpellPresentationTailGroup {
  RC::Unreal::UObject* spell_visual_actor = nullptr;
  WeakObjectHandle spell_visual_handle = 0;
};
struct RemoteEffectsGroup {
  RC::Unreal::UObject* effect_actor = nullptr;
  WeakObjectHandle effect_handle = 0;
};

}  // namespace Brask
