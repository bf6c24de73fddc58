// The work props' module state and its release queue.
#include "native/avatars/work_props.h"

#include <algorithm>
#include <mutex>

namespace Brask {

WorkPropTracking& work_prop_tracking() {
  static WorkPropTracking tracking;
  return tracking;
}

void queue_work_prop_release(std::uint64_t& token, std::uint64_t delay_ms) {
  if (token == 0) return;
  WorkPropTracking& tracking = work_prop_tracking();
  {
    std::lock_guard<std::mutex> lock(tracking.release_mutex);
    tracking.release_queue.push_back({token, std::min(delay_ms, WorkPropTracking::kMaxReleaseDelayMs)});
  }
  token = 0;
}

}  // namespace Brask
