// Fills the records the diagnostic documents read from arbitrary bytes (texts
// with quotes, control characters and unpaired surrogates, NaN and infinite
// floats, masks with high bits, an unreachable or unreadable object graph) and
// writes every document. Whatever the bytes: nothing crashes, only the known
// file names appear, nothing is written beside the runtime folder, and each
// file stays within what its fixed keys and the texts put in allow.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <string>

#include "fuzz/fuzz_mod.h"
#include "fuzz/fuzz_reader.h"
#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/debug_dumps.h"
#include "platform/win32/clock.h"
#include "testing/host/host_builder.h"

namespace {

using namespace Brask;
namespace fs = std::filesystem;

void check(bool condition) {
  if (!condition) std::abort();
}

struct World {
  KvoNativeMod* mod = nullptr;
  Platform::FakeClock clock;
  fs::path sandbox, runtime;
  Testing::CannedGame* game = nullptr;
  Testing::CannedGame::Player player{};
  // While the documents are written, an object the object array does not hold.
  RC::Unreal::UObject* unreadable = nullptr;
};

World& world() {
  static World* w = [] {
    auto* out = new World;
    out->mod = Fuzz::new_fuzz_mod();
    Platform::set_clock_source(out->clock);
    out->clock.advance_ms(100000);
    out->sandbox = fs::path("/tmp") / ("kvo-fuzz-debug-dumps-" + std::to_string(::getpid()));
    out->runtime = out->sandbox / "runtime";
    fs::create_directories(out->runtime);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(world().sandbox, ignored);
    });
    const std::string dir = "Z:" + out->runtime.string();
    RC::StringType wide(dir.begin(), dir.end());
    for (auto& c : wide) c = c == u'/' ? u'\\' : c;
    out->mod->core.options.runtime_directory = wide;
    out->mod->core.options.debug_writes = true;
    out->mod->core.options.anim_audit = true;
    out->game = new Testing::CannedGame;
    out->player = out->game->spawn_player();
    out->unreadable = RC::Unreal::StandIn::NewObject(out->game->anim_montage_class, nullptr, u"Unreadable");
    out->unreadable->GetObjectItem()->SetRootSet();
    return out;
  }();
  return *w;
}

std::string narrow_bytes(Fuzz::Reader& r, std::size_t max) { return r.bytes(r.byte() % (max + 1)); }

// The object a byte names: none, the pawn, its mesh, its anim instance or an unreadable one.
RC::Unreal::UObject* object_of(World& w, std::uint8_t b) {
  switch (b % 5) {
    case 1: return w.player.pawn;
    case 2: return w.player.mesh;
    case 3: return w.player.anim_instance;
    case 4: return w.unreadable;
    default: return nullptr;
  }
}

std::size_t fill(World& w, Fuzz::Reader& r) {
  KvoNativeMod& m = *w.mod;
  std::size_t text = 0;
  const auto u = [&](RC::StringType& into) {
    into = r.units(48);
    text += into.size();
  };
  const auto s = [&](std::string& into) {
    into = narrow_bytes(r, 48);
    text += into.size();
  };
  s(m.combat.combat_stage);
  s(m.items.last_result);
  s(m.avatars.life_visual_stage);
  u(m.combat.local_action.montage_name);
  m.items.progression.snapshot_mask = r.u64();
  m.items.progression.pending_mask = r.u64();
  m.items.progression.skill_bits = {r.u64(), r.u64()};
  for (float& v : m.items.progression.stored) v = r.f32();
  m.items.grants.pendingRuneGrantMask = r.word();
  m.avatars.local_hit_displacement.start_position = {r.f32(), r.f32(), r.f32()};
  m.avatars.local_hit_displacement.target_position = {r.f32(), r.f32(), r.f32()};
  m.core.options.transport = (r.byte() & 1) != 0 ? "enet" : "file";

  const std::uint32_t id = 1 + r.byte() % 3;
  if (!m.select_player_context(id, true)) return text;
  PlayerContext& c = m.current_player_context();
  u(c.nameplate.nameplateText);
  u(c.hand_domain.hand_domain);
  u(c.action_binding.visual_asset);
  u(c.proxy.remoteProxyClass);
  u(c.feed_gate.last_result);
  u(c.weapon_visual.socket_name);
  c.remote_items.progressionMask = r.u64();
  c.remote_items.progressionSkills = {r.u64(), r.u64()};
  for (float& v : c.remote_items.progressionValues) v = r.f32();
  c.movement.remoteSpeed = r.f32();
  c.movement.yaw = r.f32();
  c.movement.remoteSequence = r.f32();
  c.action_presentation.actionType = r.byte();
  c.action_presentation.phase = r.byte();
  c.equipment.equipmentWeapon = r.byte();
  c.equipment.equipmentInHand = r.byte() & 1;
  c.proxy.remoteProxy = static_cast<RC::Unreal::AActor*>(object_of(w, r.byte()) == w.player.pawn ? w.player.pawn : nullptr);
  c.weapon_visual.component = object_of(w, r.byte());
  c.weapon_visual.bound_parent = object_of(w, r.byte());
  c.action_history.entries.clear();
  for (std::uint8_t n = r.byte() % 6; n > 0; --n) {
    ActionHistoryEntry e;
    e.stage = r.units(24);
    text += e.stage.size();
    e.type = r.byte();
    e.phase = r.byte();
    e.visualPosition = r.f32();
    c.action_history.entries.push_back(e);
  }
  // The graph the locomotion sections walk: its mesh unreachable or not.
  auto* item = w.player.mesh->GetObjectItem();
  if ((r.byte() & 1) != 0) {
    item->SetUnreachable();
  } else {
    item->Flags &= ~static_cast<RC::Unreal::int32>(RC::Unreal::EInternalObjectFlags::Unreachable);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  Fuzz::Reader r{data, size};
  const std::size_t text = fill(w, r);
  KvoNativeMod& m = *w.mod;
  w.clock.advance_ms(1000);
  const RC::Unreal::int32 slot = w.unreadable->InternalIndex;
  w.unreadable->InternalIndex = std::numeric_limits<RC::Unreal::int32>::max();
  m.write_progression_catalog();
  m.write_progression_status();
  m.write_combat_debug_json();
  const RC::StringType stage = r.units(32), detail = r.units(32);
  m.write_mp_debug_json(stage, detail);
  m.write_locomotion_chain_audit(w.player.pawn);
  // The magic, ranged, proxy and mesh documents: fuzz.cpp of this folder.
  w.unreadable->InternalIndex = slot;

  // Every file is one of the documents', in the runtime folder only. A text
  // grows by at most its own length, quoted once per use; a name, path or
  // class of the object graph by its own length.
  static const std::set<std::string> known = {
      "player-progression-catalog.json", "player-progression-status.json", "native-combat-debug.json",
      "native-mp-debug.json", "native-mp-last-moving-debug.json", "locomotion-chain-audit.json",
      "locomotion-chain-audit-moving.json"};
  for (const auto& entry : fs::directory_iterator(w.sandbox)) check(entry.path() == w.runtime);
  for (const auto& entry : fs::directory_iterator(w.runtime)) {
    check(known.count(entry.path().filename().string()) == 1);
    check(fs::file_size(entry.path()) <= 96 * 1024 + 8 * (text + stage.size() + detail.size()) * 3);
  }
  return 0;
}
