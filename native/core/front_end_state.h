// State of the front-end automation, one field group of CoreState; frames are
// values of the mod's update counter.
#pragma once

#include <cstdint>

namespace Brask {

struct FrontEndState {
  std::uint64_t frontEndRoundFrame = 0;    // last pass through the 5-frame gate
  std::uint64_t continueAttemptFrame = 0;  // 0 = no continue attempt yet
  bool nativeContinueTriggered = false;
  std::uint64_t frontEndRecoveryFrame = 0;
  std::uint32_t frontendRecoveryAttempts = 0;
  bool nativeDisclaimerAdvanceTriggered = false;
  // Reported in the start-up status file; nothing in this system sets it.
  bool clientRestartSeen = false;
};

}  // namespace Brask
