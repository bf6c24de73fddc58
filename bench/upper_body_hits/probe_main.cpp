/*
 * Registers the hit-reaction case before the runner starts, then measures it and prints applier
 * and bare times in microseconds with their ratio.
 */
#include <cstdio>
#include "bench/upper_body_hits/hit_reaction_case.h"
#include "bench/bench_support.h"
int main(int argc, char** argv) {
  Brask::Bench::register_hit_reaction_case();
  return Brask::Bench::run_then_report(argc, argv, [] {
    const auto t = Brask::Bench::measure_hit_reaction_case();
    std::printf("hit reaction: applier %.3f us, bare Montage_Play %.3f us, ratio %.2f\n", t.applier_seconds * 1e6,
                t.bare_seconds * 1e6, t.applier_seconds / t.bare_seconds);
  });
}
