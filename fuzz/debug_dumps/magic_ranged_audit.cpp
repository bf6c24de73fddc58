#include "fuzz/debug_dumps/magic_ranged_audit.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "native/combat/remote_ranged_records.h"
#include "native/diagnostics/proxy_audit.h"
#include "native/engine/host_file_path.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "testing/host/engine/engine_host.h"

namespace Brask::Fuzz {

namespace {

using namespace RC::Unreal;

void check(bool condition) {
  if (!condition) std::abort();
}

// The documents have fixed key lists; their texts are bounded by them and by
// the engine's names (at most 1024 units each here).
constexpr std::size_t kMaxDocumentBytes = 256 * 1024;

// A writer that creates another file in the runtime folder needs its name here, or the folder
// check aborts.
const std::set<std::string>& runtime_files() {
  static const std::set<std::string> names = {"native-magic-debug.json", "native-ranged-debug.json",
                                              "native-proxy-components.txt", "anim-feed-trace.jsonl"};
  return names;
}

// Lives until the process ends. The serial counts calls and only varies the component names.
struct Host {
  std::unique_ptr<Testing::EngineHost> engine;
  std::uint32_t serial = 0;
};

Host& host() {
  static Host* h = [] {
    auto* out = new Host;
    out->engine = std::make_unique<Testing::EngineHost>();
    return out;
  }();
  return *h;
}

// Takes up to 24 units and, on an odd byte, adds a quote, a backslash and a newline, so the result
// has at most 27. The added ending brings in characters that JSON must escape without the fuzzer
// having to find them.
std::u16string fuzz_name(Reader& in) {
  std::u16string name = in.units(24);
  if (in.byte() & 1) name += u"\"\\\n";
  return name;
}

// At most 23 input bytes plus the two added ones, 25 in all; they need not be valid UTF-8.
std::string narrow_text(Reader& in) {
  std::string out = in.bytes(in.byte() % 24);
  if (in.byte() & 1) out += "\"\x01";
  return out;
}

}  // namespace

void compose_magic_ranged_audit(KvoNativeMod& mod, Platform::FakeClock& clock, Reader& in) {
  Host& h = host();
  Testing::EngineHost& e = *h.engine;
  auto& o = mod.core.options;
  o.debug_writes = true;
  o.magic_debug = true;
  o.ranged_debug = true;
  o.anim_feed_trace = true;
  // One byte steers several choices below: 0x92 selects player 22, binds the body as anim instance
  // and destroys the proxy before the writers run.
  const std::uint8_t flags = in.byte();
  o.magic_replication = (flags & 1) != 0;
  check(mod.select_player_context(21 + (flags >> 7), true));
  PlayerContext& c = mod.current_player_context();
  c.identity.playerId = 21 + (flags >> 7);
  c.server_timeline.remoteSnapshotSeen = 1;

  // A proxy with its body, an overlay, a health bar, props and attachments,
  // some of them dead before the documents are composed.
  AActor* proxy = e.spawn_actor();
  // The letter cycles with the serial: the first call names its weapon PaBow, the second PbBow,
  // and the 27th PaBow again.
  const std::u16string tag = u"P" + std::u16string(1, char16_t(u'a' + (h.serial++ % 26)));
  UObject* body = e.add_component(proxy, e.skeletal_mesh_component, u"CharacterMesh0");
  UObject* bar = e.add_component(proxy, e.static_mesh_component, u"NPCHealthBar");
  UObject* weapon = e.add_component(proxy, e.skeletal_mesh_component, (tag + u"Bow").c_str());
  UObject* quiver = e.add_component(proxy, e.static_mesh_component, (tag + u"Quiver").c_str());
  c.proxy.remoteProxy = proxy;
  c.proxy.remoteProxyClass = fuzz_name(in);
  c.ranged_clear.bowComponent = weapon;
  c.remote_ranged.weapon.quiver_component = quiver;
  c.anim_feed.boundAnimInstance = (flags & 2) != 0 ? body : nullptr;
  if (flags & 4) c.remote_ranged.weapon.wanted_mesh = bar;

  // Records from the bytes.
  c.ranged_presentation.packets[kLatestRangedStateSlot].bytes[RangedStatePacket::kWeaponKind] = in.byte();
  // Bytes 0 to 6 keep their values here and in the next loop; the input supplies 57 bytes, then
  // 26.
  for (std::size_t i = 7; i < 64; ++i) c.spell_presentation.castStates[0].bytes[i] = in.byte();
  for (std::size_t i = 7; i < 33; ++i) c.spell_presentation.equipmentPresence.bytes[i] = in.byte();
  c.movement.remoteSpeed = in.f32();
  // A braced list is evaluated left to right, so the three floats are taken from the input in
  // component order.
  c.movement.remoteVelocity = {in.f32(), in.f32(), in.f32()};
  c.movement.sanitizedAnimSpeed = in.f32();
  c.bow_string.pullOffset = in.f32();
  c.movement_intake.gait = fuzz_name(in);
  c.rune_visual.stage = fuzz_name(in);
  c.spell_orb.stage = fuzz_name(in);
  c.remote_identity.rebindStage = fuzz_name(in);
  c.remote_identity.rangedHoldUntilMs = in.f32();
  c.remote_ranged.assets.cache_miss_row = in.byte();
  c.remote_ranged.assets.cache_miss_text = fuzz_name(in);
  c.remote_ranged.nocked_arrow.shown_mode = in.byte();
  c.remote_ranged.bow_string.string_mode = in.byte();
  mod.combat.magic_stage = narrow_text(in);
  mod.combat.ranged_stage = narrow_text(in);
  mod.combat.last_collision_function = narrow_text(in);
  mod.combat.authoritative_cast.phase = in.byte();
  mod.combat.local_cast.observedCharge = in.f32();
  mod.combat.authoritative_cast.mana = in.f32();
  mod.combat.local_ranged.last_ranged_phase = static_cast<ArcheryState>(in.byte());
  mod.combat.local_ranged.muzzle_sample = {in.f32(), in.f32(), in.f32()};
  mod.diagnostics.last_mp_debug_write_known = (flags & 8) != 0;
  mod.core.update_counter = in.u64();
  // A destroyed proxy: its objects are garbage, their memory still held.
  if (flags & 16) StandIn::DestroyActor(proxy);

  // Each of the low four bits enables one call, so 5 runs the component dump and the mesh
  // description. Bit 8 also reads a name, which shifts the byte used for the clock.
  const std::uint8_t steps = in.byte();
  if (steps & 1) mod.write_proxy_components_dump(proxy);
  if (steps & 2) audit_proxy_visibility_json(mod, proxy);
  if (steps & 4) describe_skeletal_mesh_json(mod, body);
  if (steps & 8) mod.trace_anim_feed(fuzz_name(in), c.anim_feed.boundAnimInstance, nullptr);
  clock.advance_ms(1000 + in.byte());
  mod.write_magic_debug_json();
  mod.write_ranged_debug_json();

  // Both strings are checked even when the step bits skipped the calls above.
  check(c.visibility_audit_json.size() < 4096);
  check(c.mesh_description_json.size() < 8192);
  const auto folder = host_file_path(mod.core.options.runtime_directory);
  check(folder.has_value());
  std::error_code ec;
  // A folder that cannot be opened gives an empty loop through the error code instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
    check(runtime_files().contains(entry.path().filename().string()));
    // When the size cannot be read, file_size returns the largest value, so the bound fails. Only
    // the trace file is exempt from it.
    check(entry.file_size(ec) < kMaxDocumentBytes || entry.path().filename() == "anim-feed-trace.jsonl");
  }
}

}  // namespace Brask::Fuzz
