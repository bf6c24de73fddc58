/*
 * Keeps a table, shared by the process and guarded by a mutex, of planned failures per function
 * name, which injected_failure counts down on each call it is asked about.
 */
#include <map>
#include <mutex>
#include <string>

#include "platform/d3d12/stand_in.h"

namespace Brask::D3d12StandIn {
namespace {

struct Injection {
  unsigned remaining;  // calls left before the failing one
  HRESULT hr;
};

struct Injections {
  std::mutex mutex;
  std::multimap<std::string, Injection, std::less<>> table;
};

Injections& injections() {
  static Injections i;
  return i;
}

}  // namespace

void inject_failure(std::string_view function, unsigned nth, HRESULT hr) {
  auto& i = injections();
  std::lock_guard lock(i.mutex);
  i.table.emplace(std::string(function), Injection{nth == 0 ? 0 : nth - 1, hr});
}

void clear_injections() {
  auto& i = injections();
  std::lock_guard lock(i.mutex);
  i.table.clear();
}

std::optional<HRESULT> injected_failure(std::string_view function) {
  auto& i = injections();
  std::lock_guard lock(i.mutex);
  auto [first, last] = i.table.equal_range(function);
  std::optional<HRESULT> result;
  // Entries for one name count down side by side: with nth 1 and nth 3 planned, calls one and
  // three fail and call two passes. If two are due on the same call, both are erased and the one
  // added first gives the result.
  for (auto it = first; it != last;) {
    if (it->second.remaining == 0) {
      if (!result) result = it->second.hr;
      it = i.table.erase(it);
    } else {
      --it->second.remaining;
      ++it;
    }
  }
  return result;
}

}  // namespace Brask::D3d12StandIn
