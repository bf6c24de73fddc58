// Runs customization (64), skin (53) and body/head (54) packets at their exact
// lengths over a mod on this thread: each input is a list of (kind, player,
// random payload) steps. Player 7 is the local player: its skin and body/head
// packets go to the local appliers and are followed by ticks of the local
// identity binding on a scripted pawn whose system answers, stays silent or
// keeps updating, and whose generated mesh may be the player fallback or the
// identity's own. The registry must never hold more than 1024 records, a
// player's stored revision may only move forward in serial-number order, and
// the local indexes stay within their catalogs. A remote player's packets are
// followed by ticks of the remote body generation, swap and head layer on a
// scripted proxy, with armor indexes past the catalog too: no record beyond the
// 25 is touched, a key never gets more than two preparations and an applied armor
// is a catalog index.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "fuzz/fuzz_mod.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/lookups.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "platform/win32/process.h"
#include "testing/host/identity/identity_host.h"

namespace {

using namespace Brask;

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::uint32_t kLocalPlayer = 7;

struct LocalScene {
  Platform::FakeClock clock;
  Testing::MaterialsHost* materials = nullptr;
  Testing::IdentityHost* identity = nullptr;
  std::vector<RC::Unreal::UObject*> meshes;
  RC::Unreal::AActor* proxy = nullptr;
};

LocalScene& scene();

KvoNativeMod& mod() {
  static KvoNativeMod* instance = [] {
    auto* m = Fuzz::new_fuzz_mod();
    m->core.game_thread_id = Platform::current_thread_id();
    LocalScene& s = scene();
    Platform::set_clock_source(s.clock);
    s.materials = new Testing::MaterialsHost();
    s.identity = new Testing::IdentityHost(*s.materials);
    RC::Unreal::UObject* visuals = s.identity->make_visual_definition(u"VD_Player", {});
    RC::Unreal::UObject* definition =
        s.identity->make_character_definition(u"CharacterDefinition_Human_Player", visuals);
    s.meshes = {s.identity->make_mesh(u"SK_Body"), s.identity->make_mesh(u"MutableSkMesh-MO_Player_0"),
                s.identity->make_mesh(u"SK_Other")};
    auto pawn = s.identity->make_pawn(s.meshes[0], definition, visuals);
    m->core.local_pawn = pawn.actor;
    m->net.playerId = kLocalPlayer;
    s.proxy = s.identity->make_pawn(s.identity->make_mesh(u"SK_Proxy"), definition, visuals).actor;
    m->identity.default_character_definition = definition;
    m->identity.default_visual_definition = visuals;
    return m;
  }();
  return *instance;
}

LocalScene& scene() {
  static LocalScene s;
  return s;
}

// The scripted system answers and mesh of one step.
void script_system(std::uint8_t script, RC::Unreal::UObject* own_mesh) {
  LocalScene& s = scene();
  using Answer = Testing::IdentityHost::Answer;
  const Answer answers[] = {Answer::idle, Answer::updating, Answer::none};
  s.identity->script->answers = {answers[script % 3]};
  s.identity->script->queries = 0;
  s.identity->script->meshes = {(script & 0x10) != 0 ? own_mesh : s.meshes[(script >> 2) % 3]};
  s.identity->script->mesh_reads = 0;
  s.identity->script->refuse_clone = (script & 0x20) != 0;
}

// A few ticks of the local identity under a scripted system answer and mesh.
void tick_local_identity(KvoNativeMod& m, std::uint8_t script) {
  LocalScene& s = scene();
  script_system(script, m.identity.prepared_identity_mesh);
  for (int i = 0; i < 4; ++i) {
    m.maintain_local_identity_binding();
    m.update_local_identity_body_generation();
    m.update_local_identity_body_publication();
    s.clock.advance_ms((script & 0x40) != 0 ? 2100 : 110);
  }
  const IdentityState& id = m.identity;
  check(id.skin_index <= 32 && id.body_index <= 154 && id.head_index <= 76);
  check(id.local_body_record.attempts <= 2);  // two started generations per epoch
}

// A few ticks of a remote player's body, swap and head layer.
void tick_remote_identity(KvoNativeMod& m, PlayerContext& c, std::uint8_t script, std::uint8_t armor) {
  LocalScene& s = scene();
  script_system(script, nullptr);
  c.proxy.remoteProxy = s.proxy;
  c.appearance.remoteKnown = 1;
  c.appearance.remoteArmorCatalogIndex = static_cast<std::uint8_t>(armor % 27);  // 25 and 26 are past the catalog
  if ((armor & 0x80) != 0) c.appearance.dirty = 1;
  for (int i = 0; i < 4; ++i) {
    m.update_remote_armor_mesh_generation();
    m.update_remote_appearance_visual();
    m.update_remote_identity_head_visual();
    s.clock.advance_ms((script & 0x40) != 0 ? 2100 : 110);
  }
  for (const IdentityVisualRecord& r : c.appearance_slots.slots) check(r.attempts <= 2);
  check(c.remote_identity.appliedArmorIndex == 255 || c.remote_identity.appliedArmorIndex <= 24);
  check(c.appearance.dirty != 0 || c.appearance.appliedCatalogIndex <= 24 || c.appearance.appliedCatalogIndex == 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KvoNativeMod& m = mod();
  m.identity.customization_registry.reset();
  std::map<std::uint32_t, std::uint32_t> seen;
  PlayerContext context;
  m.core.selected_context = &context;
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t kind = data[at] % 3;
    // Few players, so revisions meet; sometimes a wide id to fill the registry.
    std::uint32_t player = data[at + 1] % 8;
    if ((data[at + 2] & 0x80) != 0) player = 1000U + data[at + 2] * 8U + (data[at + 1] & 7U);
    at += 3;
    const std::size_t length = kind == 0 ? 31 : kind == 1 ? 27 : 28;
    std::vector<std::uint8_t> p(length, 0);
    const std::size_t take = std::min(length, size - at);
    std::memcpy(p.data(), data + at, take);
    at += take;
    const std::uint8_t header[7] = {'T', 'R', 'V', 'O', 35, 0, static_cast<std::uint8_t>(kind == 0 ? 64 : 53 + kind - 1)};
    std::memcpy(p.data(), header, 7);
    std::memcpy(p.data() + 7, &player, 4);
    // Half the steps carry a valid catalog version and small fields, so packets get accepted.
    if ((data[at - take - 1] & 1U) != 0) {
      if (kind == 0) {
        p[23] &= 3U;
        const std::uint16_t preset = static_cast<std::uint16_t>(p[27] % 12U) * ((p[23] & 2U) != 0 ? 1U : 0U);
        const std::uint16_t catalog = 1;
        std::memcpy(p.data() + 27, &preset, 2);
        std::memcpy(p.data() + 29, &catalog, 2);
      } else if (kind == 1) {
        p[23] %= 33U;
        p[24] = 0;
        const std::uint16_t catalog = 1;
        std::memcpy(p.data() + 25, &catalog, 2);
      } else {
        p[23] %= 155U;
        p[24] %= 77U;
        p[25] = 0;
        const std::uint16_t catalog = 5;
        std::memcpy(p.data() + 26, &catalog, 2);
      }
    }
    context.identity.playerId = player;
    if (kind == 0) {
      m.apply_customization_packet(p);
    } else if (player == kLocalPlayer) {
      if (kind == 1) {
        m.apply_local_skin(p);
      } else {
        m.apply_local_body_head(p);
      }
      tick_local_identity(m, p[20]);
    } else {
      if (kind == 1) {
        m.apply_remote_skin(p);
      } else {
        m.apply_remote_body_head(p);
      }
      tick_remote_identity(m, context, p[20], p[21]);
    }
    if (!m.identity.customization_registry) continue;
    const auto& records = m.identity.customization_registry->records;
    check(records.size() <= 1024);
    const auto it = records.find(player);
    if (it == records.end()) continue;
    const std::uint32_t revision = it->second.revision();
    auto [old, inserted] = seen.emplace(player, revision);
    if (!inserted) {
      check(revision == old->second || static_cast<std::int32_t>(revision - old->second) > 0);
      old->second = revision;
    }
  }
  m.core.selected_context = nullptr;
  return 0;
}
