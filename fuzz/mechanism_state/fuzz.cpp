// Runs of 59-byte mechanism states — epochs, ids, steps, counts, busy, owner,
// revisions, replies — after the intents of a session, into the policy. Every
// stored state keeps its step below its step count (2..32) and busy matching its
// owner, the records stay within the catalogue, and (under ASan) nothing is read
// past a packet.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "native/world/mechanism_sync.h"
#include "native/world/multiplayer_world_policy.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Brask::MultiplayerWorldPolicy policy;
  policy.configure({}, {});
  policy.mechanism_intent_sender = [](const Brask::Net::MechanismIntentPacket&) { return true; };
  policy.on_mechanism_session_connected(7, 1);
  const auto catalogue = Brask::mechanism_catalogue();
  for (std::size_t at = 0; at + 60 <= size; at += 60) {
    const std::uint8_t control = data[at];
    std::array<std::uint8_t, 59> p{};
    std::memcpy(p.data(), data + at + 1, 59);
    // Mostly this session and a catalogued id, so the checks past them are reached.
    if ((control & 1) == 0) {
      const std::uint64_t epoch = 7;
      std::memcpy(p.data() + 7, &epoch, 8);
    }
    if ((control & 2) == 0) {
      const std::uint64_t id = catalogue[(control >> 2) % catalogue.size()].id;
      std::memcpy(p.data() + 23, &id, 8);
    }
    if ((control & 0x40) != 0) {
      auto& r = policy.mechanism_record(catalogue[(control >> 2) % catalogue.size()].id);
      policy.send_mechanism_intent(u"", r, 1000.0 * at, 1, 0, 1, 2, 1, 0);
    }
    policy.receive_mechanism_packet(p);
  }
  check(policy.mechanismRecords.size() <= catalogue.size());
  check(policy.mechanismIds.size() == policy.mechanismRecords.size());
  for (const auto& [id, record] : policy.mechanismRecords) {
    const Brask::MechanismStateView s = Brask::view_mechanism_state(record.lastState);
    if (s.revision == 0) continue;
    check(s.id == id);
    check(s.stepCount >= 2 && s.stepCount <= 32 && s.step < s.stepCount);
    check((s.busy == 1) == (s.owner != 0) && s.accepted <= 1);
  }
  return 0;
}
