// Splits arbitrary bytes into spell packets (cast state 21, projectile spawn
// 23, snapshot 24, despawn 25, impact 26) at their exact length or cut short,
// each in a buffer of exactly that size, into the appliers directly, for the
// local player and a remote one, with the presentation and projectile passes
// between them. Whatever the bytes: nothing reads past a packet, and no
// non-finite value reaches a projectile record, the local cast state, the
// remote action record or a component the mod moves.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_mod.h"
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "platform/win32/clock.h"
#include "testing/host/magic/magic_host.h"

namespace {

using namespace Brask;

constexpr std::uint32_t kLocal = 7, kRemote = 42;

void check(bool condition) {
  if (!condition) std::abort();
}

struct World {
  KvoNativeMod* mod = nullptr;
  Platform::FakeClock clock;
  Testing::CannedGame* game = nullptr;
  Testing::MagicHost* magic = nullptr;
};

World& world() {
  static World* w = [] {
    auto* out = new World;
    out->mod = Fuzz::new_fuzz_mod();
    Platform::set_clock_source(out->clock);
    out->clock.advance_ms(100000);
    out->game = new Testing::CannedGame;
    out->magic = new Testing::MagicHost(*out->game);
    const SpellPresentationRow* fire = spell_presentation_row(2);
    out->magic->add_system(fire->projectile_effect);
    out->magic->add_system(fire->impact_effect);
    out->magic->add_piece_class();
    KvoNativeMod& m = *out->mod;
    m.core.options.runtime_directory = u"Z:\\tmp\\kvo-fuzz-spell-appliers";
    m.net.connected = true;
    m.net.playerId = kLocal;
    m.combat.packet_sink = [](std::span<const std::uint8_t>, std::uint8_t, bool) { return true; };
    m.core.local_pawn = out->game->spawn_player(RC::Unreal::FVector(0, 0, 0)).pawn;
    PlayerContext* c = m.get_or_create_player_context(kRemote);
    c->proxy.remoteProxy = out->game->spawn_player(RC::Unreal::FVector(300, 0, 0)).pawn;
    return out;
  }();
  return *w;
}

bool finite3(const std::array<float, 3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

void check_record(const SpellProjectileRecord& r) {
  check(finite3(r.spawn_position) && finite3(r.spawn_velocity) && finite3(r.impact_position));
  check(finite3(r.base_position) && finite3(r.base_velocity) && finite3(r.visual_start_position));
  check(std::isfinite(r.radius) && std::isfinite(r.expiry_ms) && std::isfinite(r.base_time_ms));
}

void check_state(World& w) {
  KvoNativeMod& m = *w.mod;
  for (const auto& r : m.core.local_spell_projectiles) check_record(r);
  PlayerContext* c = m.find_player_context(kRemote);
  for (const auto& r : c->spell_projectiles) check_record(r);
  const auto& ra = c->remote_action;
  for (std::uint32_t v : ra.packet_values) check(std::isfinite(std::bit_cast<float>(v)));
  check(std::isfinite(ra.visual_position) && std::isfinite(ra.visual_segment_start) &&
        std::isfinite(ra.visual_segment_end));
  const auto& lc = m.combat.local_cast;
  check(std::isfinite(lc.observedCharge) && std::isfinite(lc.last_sent_charge));
  check(std::isfinite(m.combat.authoritative_cast.mana) && std::isfinite(m.combat.authoritative_cast.max_mana));
  for (const auto& rv : {c->rune_visual.rune_position, c->rune_visual.return_from})
    for (double v : rv) check(std::isfinite(v));
}

constexpr std::uint8_t kTypes[] = {21, 23, 24, 25, 26};
constexpr std::size_t kLengths[] = {96, 65, 47, 20, 73};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  KvoNativeMod& m = *w.mod;
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::uint8_t pick = data[at++], cut = data[at++];
    const std::size_t kind = pick % 5;
    const std::size_t full = kLengths[kind];
    // One in four packets is cut short, to any length below its own.
    const std::size_t length = (cut & 3) == 0 ? (cut >> 2) % full : full;
    std::vector<std::uint8_t> packet(full, 0);
    std::memcpy(packet.data(), "TRVO", 4);
    packet[4] = 35;
    packet[6] = kTypes[kind];
    const std::size_t take = std::min(full - 7, size - at);
    std::memcpy(packet.data() + 7, data + at, take);
    at += take;
    // Ids the tables know, so the packets reach records.
    const bool remote = (pick & 0x20) != 0;
    const std::uint32_t owner = remote ? kRemote : kLocal;
    if ((pick & 0x40) != 0) {
      if (kind == 0) std::memcpy(packet.data() + 7, &owner, 4);
      if (kind == 1) std::memcpy(packet.data() + 11, &owner, 4);
      const std::uint32_t id = 1 + (pick >> 7);
      if (kind >= 1) std::memcpy(packet.data() + 7, &id, 4);
      if (kind == 1) packet[27] = 2, packet[28] = 0;
    }
    std::vector<std::uint8_t> exact(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(length));
    const std::span<const std::uint8_t> p(exact.data(), exact.size());
    if (remote) m.select_player_context(kRemote, false);
    switch (kind) {
      case 0: m.apply_spell_cast_state(p); break;
      case 1: m.apply_projectile_spawn(p); break;
      case 2: m.apply_spell_projectile_snapshot(p); break;
      case 3: m.apply_spell_projectile_despawn(p); break;
      default: m.apply_magic_impact(p); break;
    }
    m.select_player_context(kRemote, false);
    m.update_remote_spell_presentation();
    m.clear_player_context_selection();
    m.update_spell_projectile_visuals();
    w.clock.advance_ms(16 + (pick & 0x1F) * 8);
    check_state(w);
  }
  return 0;
}
