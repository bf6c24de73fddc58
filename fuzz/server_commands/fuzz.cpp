// Builds resource events with flags bit 0 from arbitrary bytes (one of the
// server's command kinds or an operation word, up to 32 arguments of every
// kind, strings up to 32,768 bytes, NaN, infinities and int64 extremes) and
// hands them to the script command handler, then runs the text pass. Whatever
// the bytes: no non-finite value reaches a 3D text, the position request or
// the freeze anchor, and the text table stays within its bound.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "fuzz/fuzz_mod.h"
#include "fuzz/fuzz_reader.h"
#include "native/core/kvo_native_mod.h"

namespace {

using namespace Brask;

void check(bool condition) {
  if (!condition) std::abort();
}

// The instance is built on the first call and kept for the whole process, so texts, position
// requests and freeze state left by one input are still there when the next one starts.
KvoNativeMod& mod() {
  static KvoNativeMod* instance = [] {
    auto* m = Fuzz::new_connected_items_mod(u"Z:\\tmp\\kvo-fuzz-server-commands");
    return m;
  }();
  return *instance;
}

constexpr const char* kKinds[] = {"kvo:3dText:upsert:v1", "kvo:3dText:destroy:v1", "kvo:playerControl:v1",
                                  "kvo:mechanism:applyProbe:v1", "kvo:grantManaPotions:v1", "kvo:grantTestArmors:v1",
                                  "kvo:grantTestWeapons:v1", "kvo:grantAllRunes:v1", "other"};
constexpr const char* kWords[] = {"set_position", "spawn", "freeze", "unfreeze", "inventory_reset", "inventory_adjust",
                                  "inventory_set", "set_equipment", "spawn_test_item", "damage", "chapter_show",
                                  "chapter_hide", "camera_command", "camera_reset", "camera_target", "start_animation",
                                  "stop_animation", "open", "close", "ItFo_Apple", "12345678901234567890"};

// Covers the float fields of a text: its place, its visible distance and its scale. One NaN or
// infinity in any of them makes the result false.
bool finite_text(const ScriptWorldText& t) {
  return std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z) && std::isfinite(t.visible_distance) &&
         std::isfinite(t.scale);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KvoNativeMod& m = mod();
  Fuzz::Reader in{data, size};
  while (in.more()) {
    Net::ResourceEventMessage e;
    // The OR keeps bit 0 set whatever the byte holds: 0x00 becomes 1 and 0x06 becomes 7. The high
    // byte of the flags stays zero.
    e.flags = static_cast<std::uint16_t>(in.byte() | 1U);
    e.resource_name = (in.byte() & 1U) != 0 ? "dravik_rp" : "other";
    e.event_name = kKinds[in.byte() % std::size(kKinds)];
    // Gives 0 to 32 arguments; the loop below ends sooner if the input runs out.
    const std::size_t count = in.byte() % 33;
    for (std::size_t i = 0; i < count && in.more(); ++i) {
      switch (in.byte() % 8) {
        case 0: e.arguments.emplace_back(std::monostate{}); break;
        case 1: e.arguments.emplace_back(in.byte() % 2 == 1); break;
        case 2: e.arguments.emplace_back(static_cast<std::int64_t>(in.u64())); break;
        case 3: {
          // 1e300 is finite as a double but far beyond float's range of about 3.4e38, so a
          // finiteness test made before narrowing would not be enough for it.
          static constexpr double kOdd[] = {std::numeric_limits<double>::quiet_NaN(),
                                            std::numeric_limits<double>::infinity(),
                                            -std::numeric_limits<double>::infinity(), 1e300, -0.0, 255.5};
          e.arguments.emplace_back(kOdd[in.byte() % std::size(kOdd)]);
          break;
        }
        case 4: {
          // Copying the bits rather than converting the number lets the input reach every double,
          // including NaNs with odd payloads and subnormals.
          const std::uint64_t bits = in.u64();
          double v;
          std::memcpy(&v, &bits, sizeof v);
          e.arguments.emplace_back(v);
          break;
        }
        case 5: e.arguments.emplace_back(std::string(kWords[in.byte() % std::size(kWords)])); break;
        case 6: {
          // Two bytes choose a length from 0 to 32768: 0x8000 stays 32768, while 0x8001 wraps to
          // 0. One further byte fills the whole string, so a very long argument costs little
          // input.
          const std::size_t n = (std::size_t{in.byte()} << 8 | in.byte()) % 32769;
          e.arguments.emplace_back(std::string(n, static_cast<char>(in.byte())));
          break;
        }
        default: {
          const std::size_t n = in.byte();
          std::string s;
          for (std::size_t k = 0; k < n && in.more(); ++k) s.push_back(static_cast<char>(in.byte()));
          e.arguments.emplace_back(std::move(s));
          break;
        }
      }
    }
    // The checks follow every event, not just the last, so a bad value cannot be hidden by a later
    // event overwriting it.
    m.handle_server_lua_command(e);
    m.update_lua_world_texts();
    check(m.items.script_texts.size() <= kMaxScriptTexts);
    for (const auto& [id, t] : m.items.script_texts) check(finite_text(t));
    const auto& p = m.net.position_command;
    // These fields are tested even when the event was no position command, so their values at rest
    // must pass too. Yaw must also lie within -180 to 180.
    check(std::isfinite(p.target_x) && std::isfinite(p.target_y) && std::isfinite(p.target_z) &&
          std::isfinite(p.target_yaw) && std::fabs(p.target_yaw) <= 180);
    const auto& f = m.net.freeze;
    // The anchor's yaw need only be finite; no range is asked of it here.
    check(std::isfinite(f.anchor_x) && std::isfinite(f.anchor_y) && std::isfinite(f.anchor_z) &&
          std::isfinite(f.anchor_yaw));
  }
  return 0;
}
