// Shared by the world policy's tests: a fresh engine with the host's world
// classes, a fake clock, a runtime folder and a configured policy.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "native/engine/engine_test_fixture.h"
#include "native/world/multiplayer_world_policy.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/test_temp_folder.h"
#include "platform/win32/win_path.h"
#include "testing/host/world/world_host.h"

namespace Brask::Testing {

// Gives each world policy test an engine, a fake clock, canned game content and a temporary
// folder, and wraps the policy in short helpers. SetUp() builds everything except the policy, so a
// test calls configure() before tick() or count(), which dereference it. The audit and report
// helpers read back the files in the folder that configure() passes on.
class WorldPolicyTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock_);
    // The policy's timers use 0 for "not yet", so time is moved on before a policy reads it.
    clock_.advance_ms(5000);
    game_ = std::make_unique<CannedGame>();
    host_ = std::make_unique<WorldHost>();
    player_ = game_->spawn_player();
  }
  void TearDown() override {
    // The policy goes first, while the engine objects and the clock it works with still exist.
    policy_.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }

  // A fresh engine and content, and no audit log, within one test.
  void rebuild() {
    policy_.reset();
    reset_engine_access();
    // Assignment constructs the new game before the old one is destroyed, so both exist for a
    // moment.
    game_ = std::make_unique<CannedGame>();
    host_ = std::make_unique<WorldHost>();
    player_ = game_->spawn_player();
    std::error_code ignored;
    std::filesystem::remove(out_.path / "world-policy-audit.log", ignored);
  }
  RC::StringType dir() const { return *Platform::utf8_to_utf16(out_.path.string()); }
  // The returned reference holds until the next configure(), rebuild() or TearDown().
  MultiplayerWorldPolicy& configure(WorldPolicyOptions o = {}, bool with_dir = true) {
    policy_ = std::make_unique<MultiplayerWorldPolicy>();
    policy_->configure(o, with_dir ? dir() : RC::StringType());
    return *policy_;
  }
  // A tick with the canned player as the live local pawn.
  void tick(bool gameplay = true) { policy_->tick(player_.pawn, {}, {}, gameplay); }

  AActor* spawn(UClass* cls, const char16_t* name, UWorld* in = nullptr) {
    FActorSpawnParameters p;
    p.Name = FName(name);
    return (in ? in : game_->world)->SpawnActor(cls, nullptr, nullptr, p);
  }
  UObject* make(UClass* cls, const char16_t* name, UObject* outer = nullptr) {
    return StandIn::NewObject(cls, outer ? outer : game_->world->PersistentLevel, name);
  }
  std::uint64_t count(MultiplayerWorldPolicy::Counter c) const { return policy_->counters[c]; }

  // Splits at CRLF and marks an unfinished tail: "a\r\nb" gives "a" and "b<no line end>".
  std::vector<std::string> audit_lines() const {
    std::vector<std::string> lines;
    const auto text = Platform::read_text_file(out_.path / "world-policy-audit.log");
    const std::string& all = text.value;
    std::size_t start = 0;
    while (start < all.size()) {
      const std::size_t end = all.find("\r\n", start);
      if (end == std::string::npos) {
        lines.push_back(all.substr(start) + "<no line end>");
        break;
      }
      lines.push_back(all.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }
  std::string report() const { return Platform::read_text_file(out_.path / "world-policy-report.json").value; }

  Platform::FakeClock clock_;
  Platform::TempFolder out_;
  std::unique_ptr<CannedGame> game_;
  std::unique_ptr<WorldHost> host_;
  CannedGame::Player player_{};
  // Declared last, so it is destroyed before the members above.
  std::unique_ptr<MultiplayerWorldPolicy> policy_;
};

}  // namespace Brask::Testing
