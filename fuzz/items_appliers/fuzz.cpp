// Splits arbitrary bytes into server packets of types 9, 15, 16, 19 and 33, for
// the local player and for a remote one, at their exact lengths, and applies
// them in order. Whatever the bytes: no non-finite value reaches a record, the
// stored revisions only move forward (or to 0, which the server may send), and
// equipment and presence sequences only grow.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_mod.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/lookups.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/ue4ss/unreal.h"

namespace {

using namespace Brask;

// Each packet names one of these two players, as its table row says; the id in the input bytes is
// overwritten.
constexpr std::uint32_t kLocal = 7;
constexpr std::uint32_t kRemote = 21;

void check(bool condition) {
  if (!condition) std::abort();
}

// One mod serves all inputs. It counts as connected, and its sink reports success while dropping
// whatever the appliers send.
KvoNativeMod& mod() {
  static KvoNativeMod* instance = [] {
    auto* m = Fuzz::new_fuzz_mod();
    m->core.options.runtime_directory = u"Z:\\tmp\\kvo-fuzz-items-appliers";
    m->net.connected = true;
    m->net.playerId = kLocal;
    m->items.packet_sink = [](std::span<const std::uint8_t>) { return true; };
    return m;
  }();
  return *instance;
}

// Covers infinities as well as NaN, and stops at the first bad value.
bool finite_all(const std::array<float, kStatCount>& values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KvoNativeMod& m = mod();
  // Each input starts with fresh progression and armor records and no remote context, so the
  // revision checks depend on this input's packets. Other state, such as the vitals, is not reset
  // here.
  m.items.progression = ProgressionRecord{};
  m.items.armor = ArmorAuthorityRecord{};
  m.erase_player_context(kRemote);
  struct Route {
    std::uint8_t type;
    std::size_t length;
    bool local;
  };
  // Lengths include the 7 header bytes. Types 15, 16 and 33 appear twice, once for each player.
  static constexpr Route kRoutes[] = {{9, 36, false},  {15, 39, true},  {15, 39, false}, {16, 521, true},
                                      {16, 521, false}, {19, 33, false}, {33, 35, true},  {33, 35, false}};
  std::size_t at = 0;
  while (at < size) {
    // One byte picks the row: 10 % 8 = 2 is type 15 for the remote player.
    const Route& route = kRoutes[data[at++] % std::size(kRoutes)];
    std::vector<std::uint8_t> packet(route.length, 0);
    // A short tail is padded with zeros. Type 16 takes up to 514 bytes, so with 100 left the other
    // 414 stay zero.
    const std::size_t take = std::min(route.length - 7, size - at);
    std::memcpy(packet.data() + 7, data + at, take);
    at += take;
    std::memcpy(packet.data(), "TRVO", 4);
    packet[4] = 35;
    packet[6] = route.type;
    const std::uint32_t player = route.local ? kLocal : kRemote;
    std::memcpy(packet.data() + 7, &player, 4);

    const std::uint32_t revision = m.items.progression.revision;
    const std::uint32_t armor_revision = m.items.armor.canonical_revision;
    // Null until a remote packet has created the context, and the values then count as 0. They are
    // copied now because the pointer would show the changed record afterwards.
    const PlayerContext* before = m.find_player_context(kRemote);
    const std::uint32_t equipment_sequence = before ? before->remote_items.lastEquipmentSequence : 0;
    const std::uint32_t remote_revision = before ? before->remote_items.progressionRevision : 0;

    // The remote context must be selected, and created if needed, before the applier runs. Local
    // packets run with none selected.
    if (!route.local) check(m.select_player_context(kRemote, true));
    switch (route.type) {
      case 9: m.apply_remote_equipment_state(packet); break;
      case 15: m.apply_progression_delta(packet); break;
      case 16: m.apply_progression_snapshot(packet); break;
      case 19: m.apply_remote_equipment_presence(packet); break;
      // Type 33 has a separate method for each player, while types 15 and 16 use one method for
      // both.
      case 33: route.local ? m.apply_local_armor_ack(packet) : m.apply_remote_armor_appearance(packet); break;
      default: break;
    }
    m.clear_player_context_selection();

    const auto& p = m.items.progression;
    check(finite_all(p.stored) && finite_all(p.second) && finite_all(p.pending) && finite_all(p.baseline));
    check(p.revision == revision || p.revision == 0 || p.revision >= revision);
    // Unsigned subtraction lets the armor revision wrap: from 0xFFFFFFFF to 2 is 3 ahead and
    // passes, while from 5 to 4 gives 0xFFFFFFFF and aborts. A starting revision of 0 accepts any
    // successor.
    const std::uint32_t ahead = m.items.armor.canonical_revision - armor_revision;
    check(armor_revision == 0 || ahead == 0 || ahead <= 0x7FFFFFFFu);
    check(std::isfinite(m.items.vitals.health) && std::isfinite(m.items.vitals.mana));
    // An input with only local packets so far has no remote context to check.
    if (const PlayerContext* c = m.find_player_context(kRemote)) {
      check(c->remote_items.lastEquipmentSequence >= equipment_sequence);
      check(std::isfinite(c->equipment.weaponDamageBase) && c->equipment.weaponDamageBase >= 0 &&
            c->equipment.weaponDamageBase <= 10000);
      const std::uint32_t r = c->remote_items.progressionRevision;
      check(r == remote_revision || r == 0 || r >= remote_revision);
      for (float v : c->remote_items.progressionValues) check(std::isfinite(v));
    }
  }
  return 0;
}
