// Whether a bow or crossbow is really the local player's active weapon, from
// the weapon kinds the sample knows and the evidence of ranged use.
#include <cstdint>

#include "native/combat/local_hand_records.h"

namespace Brask {

namespace {
// Kind 7 is a bow and 8 a crossbow; the code below treats 0 as no kind known, so 0 is neither
// ranged nor a conflict.
bool is_ranged(std::uint8_t kind) { return kind == 7 || kind == 8; }
}  // namespace

RangedResolution resolve_ranged_weapon_kind(const RangedResolutionInput& in) {
  const std::uint8_t k = in.weapon_kind, d = in.definition_kind, r = in.ranged_catalog_kind;
  const bool other_kind = k != 0 && !is_ranged(k);
  const bool non_ranged_kind = other_kind;
  // A known non-ranged sample kind blocks only when a second source agrees: the definition is also
  // non-ranged, or the identity came from the equipped weapon. With k=3, d=0, r=7 and evidence,
  // the bow still wins as an override.
  const bool definition_conflict = other_kind && d != 0 && !is_ranged(d);
  const bool mismatch = other_kind && in.identity_from_equipped_weapon != 0;

  const bool archery_active = in.archery_state_valid != 0 && in.archery_state >= 3 && in.archery_state <= 23;
  const bool any_ranged = is_ranged(k) || is_ranged(d) || is_ranged(r);
  const bool evidence = in.host_ranged_state == 1 || in.host_ranged_state == 2 || archery_active ||
                        in.recent_ranged_evidence != 0 || (in.firing != 0 && any_ranged) ||
                        (in.aim_hold != 0 && any_ranged);
  // The hand flag doesn't count for the catalog's kind alone.
  const bool hand = evidence || (in.hand_flag != 0 && (is_ranged(k) || is_ranged(d)));
  const bool blocked = in.spell_flag != 0 || in.carry_flag != 0 || in.torch_in_hand != 0 || definition_conflict ||
                       mismatch || (in.hand_flag != 0 && (non_ranged_kind || definition_conflict) && !evidence);

  // This can end as a non-ranged r, even 0, which is then returned inactive.
  const std::uint8_t kind = is_ranged(k) ? k : (is_ranged(d) ? d : r);
  if (!is_ranged(k) && is_ranged(kind) && hand && in.traversal == 0 && !blocked) return {kind, 1, 0, 1};
  if (!is_ranged(kind) || !hand || in.traversal != 0 || blocked) return {kind, 0, static_cast<std::uint8_t>(blocked), 0};
  return {kind, 1, 0, 0};
}

}  // namespace Brask
