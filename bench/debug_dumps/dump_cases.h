// The cases of bench/debug_dumps: each source of the folder registers its own
// (a dump and the bare engine or file work it stands beside) at start-up.
#pragma once

#include <functional>
#include <vector>

namespace Brask::Bench {

struct DumpCase {
  const char* name;
  const char* bare_name;
  std::function<double()> dump_seconds;  // seconds per call, best of rounds
  std::function<double()> bare_seconds;
  double budget_ms = 0;  // the dump's throttle interval; 0 = none
};

inline std::vector<DumpCase>& dump_cases() {
  static std::vector<DumpCase> cases;
  return cases;
}

struct RegisterDumpCase {
  explicit RegisterDumpCase(DumpCase c) { dump_cases().push_back(std::move(c)); }
};

}  // namespace Brask::Bench
