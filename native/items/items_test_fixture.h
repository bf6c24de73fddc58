// Shared by the items authority's tests: a fresh engine, a fake clock, a mod
// whose packets go to a recording sink, and the character state content.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "native/engine/feature_log.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/character-state/character_state_host.h"

namespace Brask::Testing {

class ItemsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    clock.set_tick_count_ms(100000);
    game.emplace();
    host.emplace(*game);
    SubObjectFactories f;
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    mod->core.options.runtime_directory = *Platform::utf8_to_utf16(runtime_.path.string());
    mod->net.connected = true;
    mod->net.playerId = 7;
    mod->items.packet_sink = [this](std::span<const std::uint8_t> p) {
      if (refuse_sends) return false;
      sent.emplace_back(p.begin(), p.end());
      return true;
    };
  }
  void TearDown() override {
    mod.reset();
    host.reset();
    game.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  // A live character that is the mod's local pawn and progression target.
  CharacterStateHost::Character local_character() {
    auto c = host->spawn_character();
    // Possessed by the local player's controller, as the gameplay pawn is.
    auto player = game->spawn_player();
    *c.actor->GetValuePtrByPropertyNameInChain<RC::Unreal::UObject*>(u"Controller") = player.controller;
    *player.controller->GetValuePtrByPropertyNameInChain<RC::Unreal::UObject*>(u"Pawn") = c.actor;
    mod->core.local_pawn = c.actor;
    mod->core.game_thread_id = Platform::current_thread_id();
    return c;
  }
  std::vector<std::string> feature_log(const char* name) const {
    std::vector<std::string> lines;
    const auto text = Platform::read_text_file(runtime_.path / name);
    std::size_t start = 0;
    const std::string& all = text.value;
    while (start < all.size()) {
      const std::size_t end = all.find("\r\n", start);
      std::string line = all.substr(start, end - start);
      if (line.rfind("tickMs=", 0) == 0) line = line.substr(line.find(' ') + 1);
      lines.push_back(line);
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return lines;
  }
  template <typename T>
  static T at(const std::vector<std::uint8_t>& p, std::size_t offset) {
    T v;
    std::memcpy(&v, p.data() + offset, sizeof v);
    return v;
  }

  Platform::FakeClock clock;
  Platform::TempFolder runtime_;
  std::optional<CannedGame> game;
  std::optional<CharacterStateHost> host;
  std::unique_ptr<KvoNativeMod> mod;
  std::vector<std::vector<std::uint8_t>> sent;
  bool refuse_sends = false;
};

// A packet of the given type and length with the header written and the rest zero.
struct PacketBuilder {
  std::vector<std::uint8_t> bytes;
  PacketBuilder(std::uint8_t type, std::size_t length) : bytes(length, 0) {
    std::memcpy(bytes.data(), "TRVO", 4);
    bytes[4] = 35;
    bytes[6] = type;
  }
  template <typename T>
  PacketBuilder& put(std::size_t at, T v) {
    std::memcpy(bytes.data() + at, &v, sizeof v);
    return *this;
  }
};

}  // namespace Brask::Testing
