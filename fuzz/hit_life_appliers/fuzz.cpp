// Splits arbitrary bytes into the server's combat results: hit results (type
// 12) for the local player and for a remote one with a proxy, consumable
// results (30), state syncs (27) and life states (36), at their exact length
// or cut short, and the ranged side's bridged hit; applies each through the
// dispatcher's hand-off and runs the local presentation for a frame. Whatever
// the bytes: no non-finite value reaches the remote action record, a slide,
// the health or mana targets or the pawn's position and blood calls; life
// revisions only rise; a packet of the wrong length changes nothing.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_mod.h"
#include "native/avatars/animation_helpers.h"
#include "native/core/kvo_native_mod.h"
#include "native/net/message_table.h"
#include "platform/win32/clock.h"
#include "testing/host/presentation/local/local_presentation_host.h"

namespace {

using namespace Brask;

// The mod plays as kLocal, and kRemote is the one other player that gets a context with a proxy.
// The ids 0 and 9 used further down match neither.
constexpr std::uint32_t kLocal = 1, kRemote = 5;

void check(bool condition) {
  if (!condition) std::abort();
}
bool finite3(const std::array<double, 3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// One instance serves every input in the process, so revisions, slides and the clock carry over
// from one input to the next. That is why the checks compare values before and after a packet
// instead of expecting fixed ones.
struct World {
  KvoNativeMod* mod = nullptr;
  Platform::FakeClock clock;
  Testing::CannedGame* game = nullptr;
  Testing::LocalPresentationHost* host = nullptr;
  Testing::LocalPresentationHost::Pawn pawn;
};

// Built on the first call and never freed, which keeps the clock handed to set_clock_source alive
// for as long as the mod may read it. Time starts at 100000 ms and then moves only in frame().
World& world() {
  static World* w = [] {
    auto* out = new World;
    out->mod = Fuzz::new_fuzz_mod();
    Platform::set_clock_source(out->clock);
    out->clock.advance_ms(100000);
    out->game = new Testing::CannedGame;
    out->host = new Testing::LocalPresentationHost(*out->game);
    KvoNativeMod& m = *out->mod;
    m.core.options.runtime_directory = u"Z:\\tmp\\kvo-fuzz-hit-life";
    m.net.playerId = kLocal;
    out->pawn = out->host->spawn(RC::Unreal::FVector(0, 0, 100));
    m.core.local_pawn = out->pawn.pawn;
    auto& cache = m.avatars.combat_assets;
    // Fills HitA to HitX with ids 700 to 723. The stored 1600 is the montage's 1.6 seconds in
    // milliseconds, so the two must change together; the same goes for 5000 and 5.0F below.
    for (std::uint8_t i = 0; i < 24; ++i) {
      UObject* mo = out->host->make_montage((u"Hit" + std::u16string(1, char16_t(u'A' + i))).c_str(), 1.6F);
      cache.hit_react_montages[i] = {mo, 700u + i, 1600, describe_object_full_name(mo)};
    }
    for (std::uint8_t i = 0; i < 12; ++i) {
      UObject* mo =
          out->host->make_montage((u"Knock" + std::u16string(1, char16_t(u'A' + i))).c_str(), 5.0F, {u"LoopEnd"});
      cache.knockback_montages[i] = {mo, 800u + i, 5000, describe_object_full_name(mo)};
    }
    // The proxy is written into whichever context is selected, so the selection has to come first.
    // Clearing it afterwards keeps later local work from running against the remote player.
    m.select_player_context(kRemote, true);
    const RC::Unreal::FVector at(300, 0, 100);
    m.current_player_context().proxy.remoteProxy = out->game->world->SpawnActor(out->game->character_class, &at, nullptr);
    m.clear_player_context_selection();
    return out;
  }();
  return *w;
}

// Advances 16 ms and runs the local steps with no player selected, then the remote slide under
// kRemote's selection. The remote target starts at the proxy's spawn point and must still be
// finite after the slide has had its turn with it.
void frame(World& w) {
  KvoNativeMod& m = *w.mod;
  w.clock.advance_ms(16);
  m.update_local_defeated_presentation();
  m.update_local_knockback_loop_end();
  m.update_local_hit_displacement();
  if (m.select_player_context(kRemote, false)) {
    std::array<double, 3> target{300, 0, 100};
    m.apply_remote_hit_displacement(target, Platform::tick_count_ms());
    check(finite3(target));
  }
  m.clear_player_context_selection();
}

// Runs after each packet's frame, so a bad value is caught next to the packet that caused it.
void check_state(World& w) {
  KvoNativeMod& m = *w.mod;
  const auto& prog = m.items.progression;
  for (std::size_t i : {20, 21, 35, 36}) check(std::isfinite(prog.stored[i]) && std::isfinite(prog.pending[i]));
  check(std::isfinite(m.net.combat_results.authoritativeHealthTarget));
  check(std::isfinite(m.net.combat_results.damage) && std::isfinite(m.net.combat_results.targetHealthAfter));
  const HitDisplacement& d = m.avatars.local_hit_displacement;
  check(finite3(d.start_position) && finite3(d.target_position) && std::isfinite(d.yaw));
  check(std::isfinite(d.distance) && d.distance <= 240.0);
  const RC::Unreal::FVector at = w.pawn.pawn->K2_GetActorLocation();
  check(std::isfinite(at.GetX()) && std::isfinite(at.GetY()) && std::isfinite(at.GetZ()));
  if (const PlayerContext* c = m.find_player_context(kRemote)) {
    check(finite3(c->hit_slide.start_position) && finite3(c->hit_slide.target_position));
    check(std::isfinite(c->hit_displacement.hitDisplacementRequestedDistance));
    check(c->action_presentation.durationMs <= 6800);
  }
  for (const auto& h : w.host->state->hits) {
    check(std::isfinite(h.location.GetX()) && std::isfinite(h.location.GetY()) && std::isfinite(h.location.GetZ()));
    // A NaN fails these ranges as well, because its comparisons are false.
    check(h.size >= 8 && h.size <= 22 && h.severity >= 0.05F && h.severity <= 1);
  }
  // Hits and plays are emptied once checked; otherwise they would pile up over the whole run and
  // be checked again after each packet.
  w.host->state->hits.clear();
  for (const auto& p : w.host->state->plays) check(std::isfinite(p.rate) && std::isfinite(p.start));
  w.host->state->plays.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  KvoNativeMod& m = *w.mod;
  std::size_t at = 0;
  // Each round needs two control bytes, one for the route and one for the cut. A single leftover
  // byte ends the input.
  while (at + 2 <= size) {
    const std::uint8_t route = data[at++] % 6;
    // True when the low three bits are zero, which is one byte value in eight.
    const bool cut = (data[at++] & 7) == 0;
    struct Kind {
      ServerRoute route;
      std::uint8_t type;
      std::size_t length;
    };
    // Indexed by route. The three hit result rows are equal on purpose: row 1 puts the known id at
    // another offset, and row 5 takes the bridged path when it is not cut.
    static const Kind kinds[] = {{ServerRoute::HitResult, 12, 78},       {ServerRoute::HitResult, 12, 78},
                                 {ServerRoute::ConsumableResult, 30, 56}, {ServerRoute::StateSync, 27, 67},
                                 {ServerRoute::LifeState, 36, 47},        {ServerRoute::HitResult, 12, 78}};
    const Kind& k = kinds[route];
    // A cut packet is 1 or more bytes short but never under 7, so the header writes below fit and
    // length - 7 cannot wrap. For 78 bytes, a byte of 0 gives 77 and a byte of 70 gives 7. The
    // byte is only peeked at, so it also becomes the first payload byte.
    const std::size_t length = cut ? k.length - 1 - (at < size ? data[at] % (k.length - 7) : 0) : k.length;
    std::vector<std::uint8_t> packet(length, 0);
    // When the input runs out, the rest of the packet stays zero.
    const std::size_t take = std::min(length - 7, size - at);
    std::memcpy(packet.data() + 7, data + at, take);
    at += take;
    std::memcpy(packet.data(), "TRVO", 4);
    packet[4] = 35;
    packet[6] = k.type;
    if (length >= 15) {
      // Mostly players this client knows: the local one, the proxy's, or none.
      const std::uint32_t ids[4] = {kLocal, kRemote, 0, 9};
      // Route 1 replaces the id at offset 11 and leaves the one at 7 raw; the other routes replace
      // the one at 7. The later field ends at byte 15, hence the length test above. A byte of 5
      // there gives 5 % 4 = 1, which selects kRemote.
      const std::size_t who = route == 1 ? 11 : 7;
      std::uint32_t id = ids[packet[who] % 4];
      std::memcpy(packet.data() + who, &id, 4);
    }
    // The revisions are copied out before the packet is applied, since the records they come from
    // are what it may change. A missing remote context counts as 0.
    const std::uint32_t local_revision = m.net.combat_results.lifeStateRevision;
    const PlayerContext* remote = m.find_player_context(kRemote);
    const std::uint32_t remote_revision = remote != nullptr ? remote->life.lifeStateRevision : 0;
    const std::uint32_t received = m.net.combat_results.hitResultsReceived;
    // Only a full-length packet is bridged; a cut one on this route goes through the ordinary
    // hand-off.
    if (route == 5 && !cut) {
      RangedHitResultPacket bridged;
      std::memcpy(bridged.bytes.data(), packet.data(), bridged.bytes.size());
      m.hand_on_ranged_hit(bridged);
    } else {
      m.apply_routed_packet(k.route, packet, 0);
    }
    m.clear_player_context_selection();
    // Equality is allowed, because a packet may leave the revision as it was.
    check(m.net.combat_results.lifeStateRevision >= local_revision);
    if (const PlayerContext* c = m.find_player_context(kRemote)) check(c->life.lifeStateRevision >= remote_revision);
    if (cut) check(m.net.combat_results.hitResultsReceived == received);
    frame(w);
    check_state(w);
  }
  return 0;
}
