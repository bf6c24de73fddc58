// The monster kind catalog and its lookups.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "native/avatars/presentation_records.h"

namespace Brask {

inline constexpr std::size_t kMonsterKindCount = 35;
extern const std::array<MonsterKindDefinition, kMonsterKindCount> kMonsterKindCatalog;

// The row of a kind id by linear search; null when the id has none.
const MonsterKindDefinition* find_monster_kind_row(std::span<const MonsterKindDefinition> catalog, std::uint16_t id);
// True for a non-null, non-empty path.
bool has_path(const char* path);
// The row, but only when it names a mesh and an animation class: a kind
// without them has no proxy to show.
const MonsterKindDefinition* find_presentable_monster_kind(std::span<const MonsterKindDefinition> catalog,
                                                           std::uint16_t id);

}  // namespace Brask
