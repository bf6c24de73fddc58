// Runs server packets through the check-gate-route step before and after the
// welcome, then through the decoder of the route it picked, and checks what
// each promises: nothing passes with a foreign header or a wrong length,
// before the welcome only the handshake passes, and every decoder accepts
// exactly what was routed to it. The same bytes then go through the mod's
// dispatcher, before and after the welcome, in one round with an earlier
// snapshot: no non-finite server float may reach voice.
//
// Then the input is read as a program: one welcomed service round of server
// packets of every routed type, at their own length or any other, naming the
// local player, a few known ones or players never seen, against a mod whose
// player contexts, world decisions and world items are all but full. After every
// packet the memory bounds hold (player contexts, roster tables, world decisions,
// world items and the lists the item pass keeps), no hit's slide reaches beyond
// its clamped distance from where it starts or starts outside the world, and no
// control character reaches a line of the debug or feature logs. Then the
// presentation's ranks are taken in the stand-in world with a local pawn: no more
// monsters or moving players than their bounds may show a proxy, and a monster
// update probes the ground no more often than its budget.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_reader.h"

#include "native/avatars/presentation_helpers.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/shared_helpers.h"
#include "native/items/world_item_catalog.h"
#include "native/net/handshake_messages.h"
#include "native/net/message_table.h"
#include "native/net/movement_snapshot.h"
#include "native/net/net_state.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "testing/host/host_builder.h"
#include "testing/host/monsters/monster_host.h"
#include "testing/host/proxy/proxy_host.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Voice as the session sees it: a ticket is accepted or refused here, the
// devices and the voice transport have targets of their own.
class FiniteVoice : public Brask::VoiceChat {
 public:
  bool start(const std::string&, const std::array<std::uint8_t, Brask::kVoiceTicketSize>&) override { return false; }
  void stop() override {}
  void set_speaker_position(std::uint32_t, float x, float y, float z) override {
    check(std::isfinite(x) && std::isfinite(y) && std::isfinite(z));
  }
};

// Made once per run and removed at its end.
char log_folder_name[] = "/tmp/kvo-fuzz-session-XXXXXX";

const std::filesystem::path& log_folder() {
  static const std::filesystem::path folder = [] {
    check(mkdtemp(log_folder_name) != nullptr);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(log_folder_name, ignored);
    });
    return std::filesystem::path(log_folder_name);
  }();
  return folder;
}

// The folder as the mod names host files: drive Z: is the root.
RC::StringType log_folder_wide() {
  RC::StringType out = u"Z:";
  for (char c : log_folder().string()) out.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return out;
}

Brask::KvoNativeMod& mod() {
  static Brask::KvoNativeMod* instance = [] {
    RC::Unreal::Version::Major = 5;
    RC::Unreal::Version::Minor = 4;
    // The logs go to a folder of this run's own, read after every input.
    const RC::StringType folder = log_folder_wide();
    Brask::set_native_debug_log_folder(folder);
    Brask::SubObjectFactories f;
    f.voice_chat = [] { return std::make_unique<FiniteVoice>(); };
    auto* m = new Brask::KvoNativeMod(std::move(f));
    m->voice.chat = m->factories.voice_chat();
    m->world.policy = std::make_unique<Brask::MultiplayerWorldPolicy>();
    m->core.options.transport = "enet";
    m->core.options.runtime_directory = folder;
    return m;
  }();
  return *instance;
}

// The stand-in world of the presentation's ranks: a local pawn, the proxies'
// Character and a monster kind with assets; sweeps (ground probes) are counted.
struct Stage {
  Brask::Platform::FakeClock clock;
  Brask::Testing::CannedGame* game = nullptr;
  RC::Unreal::AActor* pawn = nullptr;
  int sweeps = 0;
};

Stage& stage() {
  static Stage* s = [] {
    auto* out = new Stage;
    Brask::Platform::set_clock_source(out->clock);
    out->clock.advance_ms(100000);
    out->game = new Brask::Testing::CannedGame;
    Brask::Testing::ProxyHost::add(*out->game);
    Brask::Testing::MonsterHost::add(*out->game);
    for (Brask::MonsterKindDefinition& row : mod().avatars.monster_kinds)
      if (row.kind_id == 3) row = Brask::Testing::MonsterHost::with_fixture_paths(row);
    out->pawn = out->game->spawn_player(RC::Unreal::FVector(0, 0, 0)).pawn;
    RC::Unreal::StandIn::SetSweepBlocker(out->game->world,
                                         [out](RC::Unreal::AActor*, const RC::Unreal::FVector&,
                                               const RC::Unreal::FVector& end) -> std::optional<RC::Unreal::FVector> {
                                           ++out->sweeps;
                                           return RC::Unreal::FVector(end.GetX(), end.GetY(), end.GetZ() + 1350);
                                         });
    return out;
  }();
  return *s;
}

// Server types routed after the welcome (the handshake's own left out: a
// second welcome or challenge belongs to the handshake's targets).
constexpr std::uint8_t kRoutedTypes[] = {3,  4,  5,  8,  9,  10, 12, 15, 16, 17, 18, 19, 21, 23, 24,
                                         25, 26, 27, 30, 32, 33, 35, 36, 37, 38, 41, 43, 44, 45, 46,
                                         48, 49, 51, 53, 54, 55, 56, 57, 60, 63, 64, 66};
constexpr std::uint32_t kLocal = 1;
constexpr std::uint32_t kFillerPlayers = 0x40000000;  // ids of the contexts that fill the table
constexpr std::uint64_t kFillerObjects = 0xF100000000000000ULL;
constexpr std::uint64_t kFillerItems = 0xF200000000000000ULL;
constexpr std::size_t kFreeContexts = 3, kFreeDecisions = 3, kFreeItems = 3;

// A present world item of the build's first catalog row: only an input's own
// removals make room at the bound.
std::vector<std::uint8_t> filler_item(std::uint64_t key) {
  std::vector<std::uint8_t> p(Brask::kWorldItemStateLength, 0);
  std::copy_n("TRVO\x23\x00", 6, p.begin());
  p[6] = Brask::kWorldItemStateType;
  const std::uint32_t revision = 1, count = 1, item = Brask::world_item_catalog().front().catalog_id;
  const std::uint16_t flags = 5;
  std::memcpy(p.data() + 7, &key, 8);
  std::memcpy(p.data() + 15, &revision, 4);
  std::memcpy(p.data() + 27, &item, 4);
  std::memcpy(p.data() + 31, &count, 4);
  std::memcpy(p.data() + 59, &flags, 2);
  return p;
}

void fill_to_the_bounds(Brask::KvoNativeMod& m) {
  for (std::uint32_t i = 0; m.core.player_contexts.size() < Brask::kMaxPlayerContexts - kFreeContexts; ++i)
    check(m.get_or_create_player_context(kFillerPlayers + i) != nullptr);
  auto& decisions = m.world.policy->authoritativeWorldObjectStates;
  for (std::uint64_t i = 0; decisions.size() < Brask::kMaxAuthoritativeWorldObjectStates - kFreeDecisions; ++i)
    decisions[kFillerObjects + i].state = 0x08;
  // Fillers an input forgot come back under keys of their own.
  static std::uint64_t next_item = kFillerItems;
  while (m.items.world_items.size() < Brask::kMaxWorldItems - kFreeItems) m.apply_world_item_state(filler_item(next_item++));
}

// What one input left behind goes; the fillers stay for the next input.
void forget_input(Brask::KvoNativeMod& m, std::span<const std::uint64_t> named_objects) {
  for (std::uint32_t id : m.sorted_player_context_ids())
    if (id < kFillerPlayers || id >= kFillerPlayers + Brask::kMaxPlayerContexts) m.erase_player_context(id);
  for (std::uint64_t id : named_objects)
    if (id < kFillerObjects) m.world.policy->authoritativeWorldObjectStates.erase(id);
  std::erase_if(m.items.world_items, [](const auto& entry) { return entry.first < kFillerItems; });
  // The item pass takes what the input marked (no pawn: nothing is shown).
  m.update_world_items();
  m.reset_roster_tables();
}

std::uint64_t decision_id(std::span<const std::uint8_t> p) {
  std::uint64_t id = 0;
  if (p.size() == 33 && p[6] == 35)
    for (int i = 0; i < 8; ++i) id |= std::uint64_t(p[23 + i]) << (8 * i);
  return id;
}

// A fresh rank of the moving players, and monster updates long enough for
// assets to load and proxies to stand: what may show a proxy stays within
// the bounds.
void check_live_bounds(Brask::KvoNativeMod& m) {
  using Brask::AvatarsState;
  Stage& st = stage();
  m.core.local_pawn = st.pawn;
  st.clock.advance_ms(300);
  m.rank_live_player_proxies(st.pawn, Brask::monotonic_now_ms());
  std::size_t players = 0;
  for (const auto& [id, c] : m.core.player_contexts)
    if (c->server_timeline.remoteSnapshotSeen != 0 && m.player_in_live_set(*c)) ++players;
  check(players <= AvatarsState::kMaxLivePlayerProxies);
  for (int round = 0; round < 12; ++round) {
    st.clock.advance_ms(100);
    ++m.core.tick.tick_count;
    st.sweeps = 0;
    m.update_server_monster_proxies();
    check(st.sweeps <= AvatarsState::kMonsterGroundProbesPerTick);
    std::size_t ranked_in = 0, live = 0;
    for (auto& [id, r] : m.avatars.monster_states) {
      ranked_in += m.monster_in_live_set(r) ? 1 : 0;
      live += Brask::live_monster_proxy_actor(r) != nullptr ? 1 : 0;
    }
    check(live <= AvatarsState::kMaxLiveMonsterProxies);
    if (m.avatars.monster_states.size() > AvatarsState::kMaxLiveMonsterProxies)
      check(ranked_in <= AvatarsState::kMaxLiveMonsterProxies);
  }
  // The next input starts without monsters.
  m.mark_all_monsters_absent();
  m.update_server_monster_proxies();
  check(m.avatars.monster_states.empty());
  m.core.local_pawn = nullptr;
}

// One round's dispatch of the input after a finite snapshot of player 2.
void dispatch(std::span<const std::uint8_t> packet, std::uint32_t local_id) {
  Brask::KvoNativeMod& m = mod();
  m.net.playerId = local_id;
  m.net.session_authenticated = local_id != 0;
  m.net.terminal_disconnect = false;
  const std::uint64_t resets = m.net.session_resets;
  Brask::SnapshotCoalescer coalesced;
  std::array<std::uint8_t, 67> earlier{'T', 'R', 'V', 'O', 35, 0, 3, 2};
  earlier[11] = 1;
  if (local_id != 0) m.dispatch_server_packet(earlier, 0, false, coalesced);
  m.dispatch_server_packet(packet, 1, false, coalesced);
  m.apply_coalesced_snapshots(coalesced, m.net.session_resets != resets || m.net.terminal_disconnect);
  m.clear_player_context_selection();
  const std::uint64_t named[] = {decision_id(packet)};
  forget_input(m, named);
}

// Every line of every log ends with the writer's own CR LF, and nothing
// else in it is a control character. The logs are emptied for the next input.
void check_logs_and_empty_them() {
  for (const auto& entry : std::filesystem::directory_iterator(log_folder())) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = entry.path().filename().string();
    const bool wide = name == "native-debug.log";
    const std::size_t step = wide ? 2 : 1;
    if (name.ends_with(".log") || name.ends_with(".log.prev")) {
      for (std::size_t i = 0; i + step <= bytes.size(); i += step) {
        const unsigned unit = wide ? static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8
                                   : static_cast<unsigned char>(bytes[i]);
        if (unit >= 0x20 && unit != 0x7F) continue;
        // Only CR LF, with the next line (if any) starting as the writer starts it.
        check(unit == '\r' && i + 2 * step <= bytes.size() && bytes[i + step] == '\n');
        i += step;
        if (i + step < bytes.size()) check(bytes[i + step] == (wide ? '[' : 't'));
      }
    }
    std::filesystem::remove(entry.path());
  }
}

void check_bounds(const Brask::KvoNativeMod& m) {
  check(m.core.player_contexts.size() <= Brask::kMaxPlayerContexts);
  for (std::size_t size : {m.net.player_join_records.size(), m.net.player_identity_packets.size(),
                           m.net.player_display_names.size(), m.net.voice_speaker_records.size(),
                           m.net.departed_player_ids.size()}) {
    check(size <= Brask::kMaxRosterRecords);
  }
  check(m.world.policy->authoritativeWorldObjectStates.size() <= Brask::kMaxAuthoritativeWorldObjectStates);
  // The item table and what the item pass keeps beside it: one round's packets
  // can leave at most one stale entry each.
  const auto& items = m.items;
  check(items.world_items.size() <= Brask::kMaxWorldItems);
  check(items.world_item_dirty.size() <= Brask::kMaxWorldItems + 512);
  check(items.world_item_removals.size() <= 2 * Brask::kMaxWorldItems + 1);
  check(items.world_item_wakes.size() <= 2 * Brask::kMaxWorldItems + 256);
  check(items.retired_visuals.size() <= Brask::kMaxRetiredWorldItemVisuals);
  const auto within_reach = [](const std::array<double, 3>& from, const std::array<double, 3>& to) {
    for (double v : from) check(std::isfinite(v) && std::fabs(v) <= 1e8 + 95);
    check(std::hypot(to[0] - from[0], to[1] - from[1]) <= 240 + 1e-6);
  };
  const Brask::HitDisplacement& local = m.avatars.local_hit_displacement;
  if (local.active != 0) within_reach(local.start_position, local.target_position);
  for (const auto& [id, c] : m.core.player_contexts) {
    if (c->hit_displacement.hitDisplacementActive != 0)
      within_reach(c->hit_slide.start_position, c->hit_slide.target_position);
  }
}

// A player id: the local one, one of a few known ones, a restricted one, or
// one never seen in this run.
std::uint32_t pick_player(Brask::Fuzz::Reader& in, std::uint32_t& fresh) {
  const std::uint8_t choice = in.byte();
  switch (choice % 8) {
    case 0: return kLocal;
    case 1: return 0;
    case 2: return 0x80000000u | (choice >> 3);
    case 3:
    case 4: return ++fresh;
    default: return 2 + (choice >> 3) % 6;
  }
}

void put_u32(std::vector<std::uint8_t>& p, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4 && at + i < p.size(); ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The input as one welcomed round of server packets.
void run_program(std::span<const std::uint8_t> input) {
  Brask::KvoNativeMod& m = mod();
  m.net.playerId = kLocal;
  m.net.session_authenticated = true;
  m.net.terminal_disconnect = false;
  fill_to_the_bounds(m);
  Brask::Fuzz::Reader in{input.data(), input.size()};
  std::uint32_t fresh = 0x10000;
  std::vector<std::uint64_t> named_objects;
  Brask::SnapshotCoalescer coalesced;
  const std::uint64_t resets = m.net.session_resets;
  for (int n = 0; n < 256 && in.more(); ++n) {
    const std::uint8_t type = kRoutedTypes[in.byte() % std::size(kRoutedTypes)];
    const std::uint8_t shape = in.byte();
    std::size_t size = Brask::server_message_length(type).value_or(0);
    if (type == 18) size = 27 + in.byte() * 4;
    if (shape % 16 == 0) size = in.byte();  // any other length
    std::vector<std::uint8_t> p(std::max<std::size_t>(size, 7), 0);
    const std::string body = in.bytes(in.byte());
    std::copy_n(body.begin(), std::min(body.size(), p.size() - 7), p.begin() + 7);
    p.resize(size);
    if (p.size() >= 7) {
      std::copy_n("TRVO\x23\x00", 6, p.begin());
      p[6] = type;
    }
    // Bit 5 keeps the bytes as read; otherwise the players are the program's.
    if ((shape & 0x20) == 0) {
      put_u32(p, 7, pick_player(in, fresh));
      if (shape & 0x10) put_u32(p, 11, pick_player(in, fresh));
    }
    // A terminal notice ends the session; the program keeps to the rest.
    if (type == 37 && p.size() > 7 && p[7] >= 3 && p[7] <= 6) p[7] = 7;
    named_objects.push_back(decision_id(p));
    m.dispatch_server_packet(p, static_cast<std::uint8_t>(shape >> 6), true, coalesced);
    m.clear_player_context_selection();
    check_bounds(m);
  }
  m.apply_coalesced_snapshots(coalesced, m.net.session_resets != resets);
  m.clear_player_context_selection();
  check_bounds(m);
  check_live_bounds(m);
  check_logs_and_empty_them();
  forget_input(m, named_objects);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace Brask;
  const std::span<const std::uint8_t> packet(data, size);
  NetState before;
  NetState after;
  after.playerId = 1;
  for (const NetState* net : {&before, &after}) {
    const ServerRoute route = route_server_packet(packet, *net);
    if (route == ServerRoute::Drop || route == ServerRoute::RejectPreWelcome) continue;
    check(size >= 7 && data[0] == 'T' && data[1] == 'R' && data[2] == 'V' && data[3] == 'O' && data[4] == 35 &&
          data[5] == 0);
    const auto length = server_message_length(data[6]);
    check(length.has_value());
    if (*length != 0) check(size == *length);
    if (net->playerId == 0) {
      check(route == ServerRoute::Welcome || route == ServerRoute::DisconnectNotice ||
            route == ServerRoute::DeviceChallenge);
    }
    switch (route) {
      case ServerRoute::Welcome: check(decode_welcome(packet).has_value()); break;
      case ServerRoute::DisconnectNotice: check(decode_server_disconnect(packet).has_value()); break;
      case ServerRoute::PlayerName: check(decode_player_name(packet).has_value()); break;
      case ServerRoute::Snapshot: check(decode_movement_snapshot(packet).has_value()); break;
      case ServerRoute::DeviceChallenge: (void)decode_device_challenge(packet); break;
      default: break;
    }
  }
  dispatch(packet, 0);
  dispatch(packet, 1);
  check_logs_and_empty_them();
  run_program(packet);
  return 0;
}
