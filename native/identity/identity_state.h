// The identity visuals' record in the main object.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "native/identity/customization.h"
#include "native/identity/identity_context.h"

namespace Brask {

// What a component's full name is made of: the name and class of it and of
// each of its outers, innermost first. Equal facts spell the same full name.
struct ComponentNameFacts {
  static constexpr std::size_t kMaxLinks = 8;
  struct Link {
    const RC::Unreal::UObject* object = nullptr;
    const RC::Unreal::UObject* cls = nullptr;
    RC::Unreal::FName name, class_name;
    bool operator==(const Link&) const = default;
  };
  std::array<Link, kMaxLinks> links{};
  std::size_t count = 0;
  // Links past the count are stale and do not take part.
  bool operator==(const ComponentNameFacts& o) const {
    if (count != o.count) return false;
    for (std::size_t i = 0; i < count; ++i)
      if (!(links[i] == o.links[i])) return false;
    return true;
  }
};

// The pawn's components the last visuals search read and found not to be the
// one, so a search that meets them again unchanged skips building their names.
struct VisualsSearchMemo {
  static constexpr std::size_t kMaxRejected = 64;
  std::vector<ComponentNameFacts> rejected;
  std::vector<ComponentNameFacts> scratch;
};

struct IdentityState {
  // Local identity binding (constructor defaults; the welcome restores them).
  std::uint32_t skin_sequence = 0;
  std::uint32_t identity_attempts = 0;
  std::uint32_t identity_failures = 0;
  std::uint8_t skin_index = 0;
  std::uint8_t built_skin_index = 255;
  std::uint8_t built_armor_index = 255;
  bool skin_received = false;
  bool identity_dirty = false;
  RC::Unreal::UObject* default_character_definition = nullptr;
  RC::Unreal::UObject* default_visual_definition = nullptr;
  RC::Unreal::UObject* composed_visual_definition = nullptr;
  RC::Unreal::UObject* composed_base_definition = nullptr;
  RC::Unreal::UObject* composed_identity_visual_definition = nullptr;
  RC::Unreal::UObject* prepared_gto_asset = nullptr;
  RC::Unreal::UObject* prepared_identity_mesh = nullptr;
  IdentityVisualRecord local_identity_record;
  IdentityVisualRecord local_body_record;
  RC::Unreal::UObject* customizable_component_cache = nullptr;
  std::uint32_t identity_generation = 0;
  // Body generation epoch.
  std::uint64_t body_generation_epoch = 0;
  std::uint64_t scheduled_body_epoch = 0;
  std::uint64_t completed_body_epoch = 0;
  std::uint32_t scheduled_generation = 0;
  std::uint8_t body_attempt = 0;
  double body_retry_ms = 0;
  RC::StringType baseline_body_path;
  RC::StringType body_generation_status = u"not-requested";
  std::uint8_t composed_armor_index = 255, composed_body_index = 255;
  double next_identity_rebuild_ms = 0;
  RC::StringType identity_stage = u"not-received";
  RC::StringType logged_identity_stage;
  std::uint32_t appearance_sequence = 0;
  std::uint8_t body_index = 0, head_index = 0;
  std::uint8_t built_body_index = 255, built_head_index = 255;
  bool appearance_received = false;
  bool appearance_change_pending = false;
  RC::Unreal::UObject* unarmored_game_body = nullptr;
  RC::Unreal::UObject* captured_game_body = nullptr;
  std::uint8_t captured_body_armor_index = 255;
  IdentityHeadLayer local_identity_head_layer;
  RC::Unreal::UObject* skeletal_mesh_component_class_cache = nullptr;
  double appearance_change_not_before_ms = 0;
  RC::StringType captured_body_path;
  RC::StringType identity_status = u"not-received";

  // The identity visual trace's last signature per "scope:player" (unbounded by design: two scopes per player).
  std::unordered_map<RC::StringType, RC::StringType> trace_signatures;

  std::unique_ptr<CustomizationRegistry> customization_registry;

  VisualsSearchMemo local_visuals_search;
};

}  // namespace Brask
