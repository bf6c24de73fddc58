// Splits arbitrary bytes into the server's ranged packets (41, 48, 43, 44, 45,
// 46) at their exact lengths for two remote archers, applies each and runs the
// bow presentation. Whatever the bytes: no stored record or shot holds a
// non-finite value, a tombstoned state is never stored, the release queue
// holds at most four and the shot table stays its 32 slots. Some packets go
// through the session's dispatcher and its selection.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_mod.h"
#include "native/core/kvo_native_mod.h"
#include "native/net/snapshot_coalescing.h"
#include "platform/win32/clock.h"

namespace {

using namespace Brask;
using P = RangedStatePacket;
using S = RangedSyncPacket;

void check(bool condition) {
  if (!condition) std::abort();
}

struct World {
  KvoNativeMod* mod = nullptr;
  Platform::FakeClock clock;
};

// Built on the first call and kept for the whole run, so the mod, its player contexts and the
// clock carry over between inputs. That is why the entry point ends by clearing both archers.
World& world() {
  static World* w = [] {
    auto* out = new World;
    out->mod = Fuzz::new_fuzz_mod();
    Platform::set_clock_source(out->clock);
    out->clock.advance_ms(100000);
    out->mod->core.options.runtime_directory = u"Z:\\tmp\\kvo-fuzz-ranged-appliers";
    out->mod->net.connected = true;
    out->mod->net.playerId = 7;
    return out;
  }();
  return *w;
}

// Offsets are byte positions in the image. Origin and aim are three consecutive 4-byte floats
// each, so the last component sits 8 bytes past the given offset.
template <typename Image>
void check_state_vectors(const Image& r, std::size_t origin, std::size_t aim, std::size_t charge) {
  for (std::size_t i = 0; i < 3; ++i) {
    check(std::isfinite(packet_f32(r, origin + 4 * i)));
    check(std::isfinite(packet_f32(r, aim + 4 * i)));
  }
  check(std::isfinite(packet_f32(r, charge)));
}

void check_context(const PlayerContext& c) {
  for (const RangedStateImage& r : c.ranged_state_records.packets) check_state_vectors(r, P::kOrigin, P::kAimDirection, P::kCharge);
  for (const RangedStateImage& r : c.ranged_presentation.packets) check_state_vectors(r, P::kOrigin, P::kAimDirection, P::kCharge);
  check_state_vectors(c.ranged_clear.rangedSync, S::kOrigin, S::kAimDirection, S::kCharge);
  check(c.remote_ranged.state.release_queue_count <= kReleaseQueueCapacity);
  for (const RangedShotRecord& s : c.ranged_shots) {
    for (std::size_t i = 0; i < 3; ++i) {
      check(std::isfinite(s.origin[i]) && std::isfinite(s.launch_origin[i]));
      check(std::isfinite(s.velocity[i]) && std::isfinite(s.launch_direction[i]));
    }
    check(std::isfinite(s.gravity) && std::isfinite(s.expire_ms) && std::isfinite(s.land_ms));
  }
}

// Packet type and full length, the 7 header bytes included. A type added here also needs a branch
// in the route choice below, where whatever is not matched goes to RangedImpact.
constexpr std::array<std::pair<std::uint8_t, std::size_t>, 6> kTypes{
    {{41, 91}, {48, 95}, {43, 87}, {44, 47}, {45, 20}, {46, 79}}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  KvoNativeMod& m = *w.mod;
  std::size_t at = 0;
  while (at < size) {
    // One byte steers the round: its remainder picks the type, and the top three bits pick the
    // archer, the well-formed patch and the dispatcher. 0xC0 is 192, a multiple of 6, so it gives
    // type 41 for player 22, patched and applied directly.
    const std::uint8_t head = data[at++];
    const auto [type, length] = kTypes[head % kTypes.size()];
    const std::uint32_t player = (head & 0x40) != 0 ? 22 : 21;
    std::vector<std::uint8_t> packet(length, 0);
    // Type 45 takes up to 13 bytes after its header. A shorter tail leaves the rest of the packet
    // zero, so the length stays exact.
    const std::size_t take = std::min(length - 7, size - at);
    std::memcpy(packet.data() + 7, data + at, take);
    at += take;
    std::memcpy(packet.data(), "TRVO", 4);
    packet[4] = 35;
    packet[6] = type;
    // Often a well-formed archer: the player's id and a bow.
    if ((head & 0x80) != 0) {
      // Type 43 carries the player id 4 bytes later than types 41 and 48. Types 44, 45 and 46 keep
      // their fuzz bytes.
      const std::size_t id_at = type == 43 ? 11 : 7;
      if (type == 41 || type == 48 || type == 43) std::memcpy(packet.data() + id_at, &player, 4);
      if (type == 41) packet[39] = 7;
      if (type == 48) packet[51] = 7;
      if (type == 43) packet[31] = 7;
    }
    check(m.select_player_context(player, true));
    PlayerContext& c = m.current_player_context();
    // Copied by value before the apply, like the tombstone verdict below, since both must describe
    // the state the packet meets.
    const RangedStateImage before = c.ranged_presentation.packets[kLatestRangedStateSlot];
    bool tombstoned = false;
    if (type == 41) {
      RangedStatePacket s;
      std::memcpy(s.bytes.data(), packet.data(), s.bytes.size());
      // Only a state for this archer with kind 7 or 8 counts. Otherwise the flag stays false and
      // the comparison after the apply is skipped.
      tombstoned = s.player_id() == player && ranged_kind_7_or_8(s.weapon_kind()) &&
                   ranged_packet_tombstoned(c.ranged_clear, packet_u64(s, P::kServerTimeMs), s.action_id());
    }
    // Some go through the dispatcher, whose selection finds a shot's owner.
    if ((head & 0x20) != 0) {
      m.clear_player_context_selection();
      SnapshotCoalescer round;
      m.dispatch_server_packet(packet, 1, true, round);
    } else {
      m.apply_routed_packet(type == 41   ? ServerRoute::RangedState
                          : type == 48 ? ServerRoute::RangedSync
                          : type == 43 ? ServerRoute::RangedProjectile
                          : type == 44 ? ServerRoute::RangedProjectileUpdate
                          : type == 45 ? ServerRoute::RangedProjectileEnd
                                       : ServerRoute::RangedImpact,
                            packet, 0);
    }
    // The reference was bound before the apply, so this reads the chosen archer's record even
    // after the dispatcher branch has dropped the selection.
    if (tombstoned) check(std::memcmp(before.bytes.data(), c.ranged_presentation.packets[kLatestRangedStateSlot].bytes.data(),
                                      before.bytes.size()) == 0);
    check(m.select_player_context(player, true));
    m.update_remote_bow_presentation();
    check_context(m.current_player_context());
    m.clear_player_context_selection();
    w.clock.advance_ms(16);
  }
  // The next input starts from an empty presentation.
  for (std::uint32_t player : {21u, 22u}) {
    if (!m.select_player_context(player, false)) continue;
    m.reset_remote_ranged_state(1);
    PlayerContext& c = m.current_player_context();
    // Dropping the clear group keeps one input's tombstones from rejecting states of the next. It
    // follows the reset call so that nothing written there survives in either group.
    c.ranged_clear = RangedClearGroup{};
    c.ranged_presentation = RangedPresentationGroup{};
    m.clear_player_context_selection();
  }
  return 0;
}
