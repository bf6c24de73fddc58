// Shared by the customization tests: a fresh engine with the game's material
// content, a mod on this thread as its game thread, and a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "native/core/core_test_fixture.h"
#include "native/identity/customization.h"
#include "platform/win32/process.h"
#include "testing/host/materials/materials_host.h"

namespace Brask::Testing {

// Sets up in the order the mod needs: engine, clock, material host, then the mod itself. TearDown
// goes the other way, so the mod is gone before the host and the clock it uses.
class CustomizationTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    // Moves time well away from the start, so a deadline of 0 counts as long past.
    clock.advance_ms(100000);
    host = std::make_unique<MaterialsHost>();
    SubObjectFactories f;
    // Each factory holds its own copy of the shared journal pointer, so all the recording parts
    // write to one list, which outlives the factories.
    f.world_policy = [j = journal] { return std::make_unique<RecordingPolicy>(j); };
    f.pipe_bridge = [j = journal] { return std::make_unique<RecordingBridge>(j); };
    f.camera_rig = [j = journal] { return std::make_unique<RecordingCamera>(j); };
    f.voice_chat = [j = journal] { return std::make_unique<RecordingVoice>(j); };
    f.device_identity = [] { return std::make_unique<UnavailableDeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    const std::string p = runtime.path.string();
    mod->core.options.runtime_directory = RC::StringType(p.begin(), p.end());
    // Calls that check for the recorded game thread return without doing anything unless this
    // thread is the one recorded.
    mod->core.game_thread_id = Platform::current_thread_id();
  }
  void TearDown() override {
    mod.reset();
    host.reset();
    // The clock is a member of this fixture, so the platform must stop using it before the fixture
    // is destroyed.
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }

  // A customization packet of type 64.
  static std::array<std::uint8_t, 31> packet(std::uint32_t player, std::uint32_t revision, std::uint8_t flags,
                                             std::array<std::uint8_t, 3> rgb = {200, 150, 100},
                                             std::uint16_t preset = 0, std::uint16_t catalog = 1) {
    // Seven header bytes, the last one the type, then the player at 7 and the revision at 11.
    // Bytes 15 to 22 stay zero.
    std::array<std::uint8_t, 31> p{'T', 'R', 'V', 'O', 35, 0, 64};
    // Copied bytewise because offset 7 is not aligned for a 32-bit value. On a little-endian
    // machine player 9 becomes 9, 0, 0, 0.
    std::memcpy(p.data() + 7, &player, 4);
    std::memcpy(p.data() + 11, &revision, 4);
    p[23] = flags;
    p[24] = rgb[0];
    p[25] = rgb[1];
    p[26] = rgb[2];
    std::memcpy(p.data() + 27, &preset, 2);
    std::memcpy(p.data() + 29, &catalog, 2);
    return p;
  }
  CustomizationRegistry& registry() { return *mod->identity.customization_registry; }
  // Returns the trace file's lines without their first word, so a test can compare the rest: "a b
  // c" gives "b c". A line without a blank is kept whole.
  std::vector<std::string> trace() const {
    std::vector<std::string> lines;
    const auto text = Platform::read_text_file(runtime.path / "remote-visual-trace.log");
    std::size_t start = 0;
    const std::string& all = text.value;
    // Stops at the end of the text, so a final line break does not add an empty line.
    while (start < all.size()) {
      const std::size_t end = all.find("\r\n", start);
      // If no line break is left, end is npos and the length is cut off at the end of the text.
      std::string line = all.substr(start, end - start);
      const std::size_t blank = line.find(' ');
      lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return lines;
  }
  bool root_set_has(RC::Unreal::UObject* o) const { return o->GetObjectItem()->IsRootSet(); }

  Platform::FakeClock clock;
  Platform::TempFolder runtime;
  Journal journal = std::make_shared<std::vector<std::string>>();
  // Declared before the mod, so the mod is destroyed first even when TearDown did not run.
  std::unique_ptr<MaterialsHost> host;
  std::unique_ptr<KvoNativeMod> mod;
};

// Server packets 53 (skin) and 54 (body and head) about a player.
inline std::array<std::uint8_t, 27> skin_packet(std::uint32_t player, std::uint32_t sequence, std::uint8_t skin,
                                                std::uint8_t flags = 0, std::uint16_t catalog = 1) {
  // Same start as the customization packet: type at 6, player at 7, sequence at 11. The catalog
  // fills the last two of the 27 bytes.
  std::array<std::uint8_t, 27> p{'T', 'R', 'V', 'O', 35, 0, 53};
  std::memcpy(p.data() + 7, &player, 4);
  std::memcpy(p.data() + 11, &sequence, 4);
  p[23] = skin;
  p[24] = flags;
  std::memcpy(p.data() + 25, &catalog, 2);
  return p;
}

inline std::array<std::uint8_t, 28> body_head_packet(std::uint32_t player, std::uint32_t sequence, std::uint8_t body,
                                                     std::uint8_t head, std::uint8_t flags = 0,
                                                     std::uint16_t catalog = 5) {
  // One byte longer than the skin packet, because body and head each take one, which moves flags
  // to 25 and catalog to 26.
  std::array<std::uint8_t, 28> p{'T', 'R', 'V', 'O', 35, 0, 54};
  std::memcpy(p.data() + 7, &player, 4);
  std::memcpy(p.data() + 11, &sequence, 4);
  p[23] = body;
  p[24] = head;
  p[25] = flags;
  std::memcpy(p.data() + 26, &catalog, 2);
  return p;
}

}  // namespace Brask::Testing
