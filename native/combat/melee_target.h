// The target of a local swing: the nearest remote player or server monster in
// front of the local player within the held weapon's reach.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "native/avatars/presentation_records.h"

namespace Brask {

struct MeleeCandidate {
  bool monster = false;
  std::uint64_t id = 0;  // player id, or the monster's entity id
  double x = 0, y = 0, z = 0;
  double reach_bonus = 0;  // a monster kind's own bonus
};

struct MeleeTargetQuery {
  std::uint8_t weapon_kind = 0;
  double x = 0, y = 0, z = 0;
  double yaw_radians = 0;
};

// Reach by weapon kind: 145 fists, 205 one-handed, 235 two-handed; none for the rest.
std::optional<double> melee_reach(std::uint8_t weapon_kind);

// Players first in their table order, then monsters, which must be strictly
// nearer than the best so far. The index of the chosen candidate, or nothing.
std::optional<std::size_t> choose_melee_target(const MeleeTargetQuery& query, std::span<const MeleeCandidate> candidates);

// A monster kind's own reach bonus from the kind catalog; nothing for a kind
// without a row (such a monster is no swing's target).
std::optional<double> monster_reach_bonus(std::span<const MonsterKindDefinition> catalog, std::uint16_t kind);

}  // namespace Brask
