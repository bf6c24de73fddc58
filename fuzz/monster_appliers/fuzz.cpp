// Splits arbitrary bytes into monster states (type 51, on channel 0 or 1) and
// nameplates (type 60) at their exact lengths, applies each and runs the
// monster update on the stand-in with a live proxy kind. Whatever the bytes: no
// record holds a non-finite value, no proxy is moved to one, and both tables
// stay within their bounds.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_mod.h"
#include "native/core/kvo_native_mod.h"
#include "platform/win32/clock.h"
#include "testing/host/monsters/monster_host.h"
#include "testing/host/proxy/proxy_host.h"

namespace {

using namespace Brask;

void check(bool condition) {
  if (!condition) std::abort();
}

struct World {
  KvoNativeMod* mod = nullptr;
  Platform::FakeClock clock;
  Testing::CannedGame* game = nullptr;
};

World& world() {
  static World* w = [] {
    auto* out = new World;
    out->mod = Fuzz::new_fuzz_mod();
    Platform::set_clock_source(out->clock);
    out->clock.advance_ms(100000);
    out->game = new Testing::CannedGame;
    Testing::ProxyHost::add(*out->game);
    Testing::ProxyHost::add_nameplate_content(*out->game);
    Testing::MonsterHost::add(*out->game);
    out->mod->core.options.runtime_directory = u"Z:\\tmp\\kvo-fuzz-monster-appliers";
    for (MonsterKindDefinition& row : out->mod->avatars.monster_kinds) {
      if (row.kind_id == 3 || row.kind_id == 4) row = Testing::MonsterHost::with_fixture_paths(row);
    }
    out->mod->core.local_pawn = out->game->spawn_player(RC::Unreal::FVector(0, 0, 0)).pawn;
    return out;
  }();
  return *w;
}

bool finite(double v) { return std::isfinite(v); }

void check_records(KvoNativeMod& m) {
  check(m.avatars.monster_states.size() <= AvatarsState::kMaxMonsterStates);
  check(m.net.monster_nameplates.size() <= 4096);
  for (const auto& [id, r] : m.avatars.monster_states) {
    for (double v : r.position) check(finite(v));
    check(finite(r.yaw) && finite(r.ground_z) && std::isfinite(r.smoothed_speed) && std::isfinite(r.play_rate));
    check(r.play_rate >= 0.25F && r.play_rate <= 3.0F);
    if (auto* actor = static_cast<RC::Unreal::AActor*>(live_object_from_identity(r.actor))) {
      const RC::Unreal::FVector at = actor->K2_GetActorLocation();
      check(finite(at.GetX()) && finite(at.GetY()) && finite(at.GetZ()));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  KvoNativeMod& m = *w.mod;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t route = data[at++] % 4;
    const bool nameplate = route == 3;
    const std::size_t length = nameplate ? 122 : 81;
    std::vector<std::uint8_t> packet(length, 0);
    const std::size_t take = std::min(length - 7, size - at);
    std::memcpy(packet.data() + 7, data + at, take);
    at += take;
    std::memcpy(packet.data(), "TRVO", 4);
    packet[4] = 35;
    packet[6] = nameplate ? 60 : 51;
    if (route == 2) packet[27] = 3, packet[28] = 0;  // often a kind with a proxy
    if (nameplate) {
      m.apply_monster_nameplate(packet);
    } else {
      m.apply_monster_state(packet, route == 0 ? 0 : 1);
    }
    ++m.core.tick.tick_count;
    m.update_server_monster_proxies();
    w.clock.advance_ms(16);
    check_records(m);
  }
  // The next input starts from an empty world: every proxy removed.
  m.mark_all_monsters_absent();
  m.update_server_monster_proxies();
  check(m.avatars.monster_states.empty());
  return 0;
}
