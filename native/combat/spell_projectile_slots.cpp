// The local projectile table's slot lookup.
#include "native/combat/spell_actor_records.h"
#include "native/core/kvo_native_mod.h"

namespace Brask {

SpellProjectileRecord* find_or_claim_projectile_slot(std::span<SpellProjectileRecord> table,
                                                     std::uint32_t projectile_id) {
  // Id zero is refused first, so it never takes a slot.
  if (projectile_id == 0) return nullptr;
  for (SpellProjectileRecord& record : table)
    if (record.active != 0 && record.projectile_id == projectile_id) return &record;
  // Claiming waits until the whole table has been searched, so an id active behind a free slot is
  // found there rather than claimed a second time.
  for (SpellProjectileRecord& record : table) {
    if (record.active != 0) continue;
    // Clears what an inactive record still holds before the new id goes in.
    record = SpellProjectileRecord{};
    record.projectile_id = projectile_id;
    record.active = 1;
    return &record;
  }
  return nullptr;
}

SpellProjectileRecord* find_or_claim_projectile_slot(KvoNativeMod& mod, std::uint32_t projectile_id) {
  return find_or_claim_projectile_slot(std::span<SpellProjectileRecord>(mod.core.local_spell_projectiles),
                                       projectile_id);
}

}  // namespace Brask
