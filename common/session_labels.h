// Fixed ASCII labels mixed into the device serial, the device proof digest,
// the join-password key, the join-password proof and the DPAPI entropy of the
// join credential. The game server and the launcher use the same bytes, so
// they never change; docs/protocol.md gives every layout they enter.
#pragma once

#include <cstddef>
#include <string_view>

namespace Brask::Net {

inline constexpr std::string_view kDeviceSerialLabel = "BRASK-DEVICE-SERIAL-V1";
inline constexpr std::string_view kDeviceProofLabel = "BRASK-DEVICE-PROOF-V1";
inline constexpr std::string_view kJoinEntropyLabel = "BRASK-JOIN-ENTROPY-V1";
inline constexpr std::string_view kJoinPasswordKeyLabel = "BRASK-JOIN-PASSWORD-KEY-V1";
inline constexpr std::string_view kJoinPasswordProofLabel = "BRASK-JOIN-PASSWORD-PROOF-V1";

static_assert(kDeviceSerialLabel.size() == 22);
static_assert(kDeviceProofLabel.size() == 21);
static_assert(kJoinEntropyLabel.size() == 21);
static_assert(kJoinPasswordKeyLabel.size() == 26);
static_assert(kJoinPasswordProofLabel.size() == 28);

}  // namespace Brask::Net
