// A mod object over the proxy host: the proxy Character's content in a canned
// world, the local player at (1000, 2000, 300), a fake clock and a runtime folder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "native/net/movement_snapshot.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/host_builder.h"
#include "testing/host/proxy/proxy_host.h"

namespace Brask::Testing {

class ProxyModTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (const auto [major, minor] = engine_version(); major != 5 || minor != 4) use_version(major, minor);
    Platform::set_clock_source(clock);
    clock.advance_ms(100000);
    game.emplace();
    prebaked = ProxyHost::add(*game, host_options());
    add_content(*game);
    SubObjectFactories f;
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    const std::string dir = folder.path.string();
    mod->core.options.runtime_directory = RC::StringType(dir.begin(), dir.end());
    configure(*mod);
    player = game->spawn_player(RC::Unreal::FVector(1000, 2000, 300));
    mod->core.local_pawn = player.pawn;
  }
  void TearDown() override {
    mod.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  virtual ProxyHostOptions host_options() const { return {}; }
  // The engine version the host is built for; its vectors follow it.
  virtual std::pair<int, int> engine_version() const { return {5, 4}; }
  // The lines of a feature log in the runtime folder, without their CR LF.
  std::vector<std::string> feature_log_lines(const char* name) const {
    const auto text = Platform::read_text_file(folder.path / name);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.value.size()) {
      const std::size_t end = text.value.find("\r\n", at);
      lines.push_back(text.value.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 2;
    }
    return lines;
  }
  // A first snapshot of `id` at (0, 0, 100) and the update that spawns its proxy;
  // the proxy's mesh (null when none), with the player's context left selected.
  RC::Unreal::UObject* spawn_remote_proxy_of(std::uint32_t id) {
    MovementSnapshotFields f;
    f.player_id = id;
    f.sequence = 1;
    f.ticks = Platform::tick_count_ms();
    f.position = {0, 0, 100};
    if (!mod->apply_movement_snapshot(encode_movement_snapshot(f)) || !mod->select_player_context(id, false))
      return nullptr;
    mod->update_remote_proxy(player.pawn);
    RC::Unreal::AActor* proxy = mod->find_player_context(id)->proxy.remoteProxy;
    return proxy != nullptr ? *proxy->GetValuePtrByPropertyNameInChain<RC::Unreal::UObject*>(u"Mesh") : nullptr;
  }
  // More host content, after the proxy's own.
  virtual void add_content(CannedGame&) {}
  // Options and state of the mod before the local player exists.
  virtual void configure(KvoNativeMod&) {}

  Platform::FakeClock clock;
  Platform::TempFolder folder;
  std::optional<CannedGame> game;
  RC::Unreal::UObject* prebaked = nullptr;
  CannedGame::Player player{};
  std::unique_ptr<KvoNativeMod> mod;
};

}  // namespace Brask::Testing
