// A remote hit reaction through the hit result applier beside the bare
// Montage_Play a reaction ends in; for the upper-body and hits benchmark.
#pragma once

namespace Brask::Bench {

struct HitReactionTimes {
  double applier_seconds = 0;  // one apply_hit_result on a remote target
  double bare_seconds = 0;     // one bare Montage_Play on an anim instance
};

// Registers "HitReaction/ApplyHitResult" and "HitReaction/BareMontagePlay".
void register_hit_reaction_case();
// Interleaved best-of rounds of both, for the ratio line.
HitReactionTimes measure_hit_reaction_case();

}  // namespace Brask::Bench
