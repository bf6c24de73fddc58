// Shared by the mod core's tests: a fresh engine and fake clock per test, a mod
// object whose sub-objects are recorders, and readers for its logs.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/win32/clock.h"
#include "platform/win32/fault_guard.h"
#include "testing/host/host_builder.h"

namespace Brask::Testing {

// One shared journal, so tests see the order of calls across the sub-objects.
using Journal = std::shared_ptr<std::vector<std::string>>;

class RecordingPolicy : public MultiplayerWorldPolicy {
 public:
  explicit RecordingPolicy(Journal j) : journal(std::move(j)) { journal->push_back("policy:create"); }
  ~RecordingPolicy() override { journal->push_back("policy:destroy"); }
  void configure(const Config& c, const RC::StringType&) override {
    journal->push_back("policy:configure");
    config = c;
  }
  void set_observation_sender(ObservationSender s) override { observation_sender = std::move(s); }
  void tick(RC::Unreal::AActor*, const std::vector<RC::Unreal::UObject*>& p, const std::vector<RC::Unreal::UObject*>& o,
            bool gameplay) override {
    ++ticks;
    proxies = p.size();
    owned = o.size();
    last_gameplay = gameplay;
  }
  void exempt_object(RC::Unreal::UObject*) override { ++exempted; }
  std::optional<std::uint32_t> on_door_step_query(RC::Unreal::UObject*, std::uint32_t) override {
    return door_override ? std::optional<std::uint32_t>(door_step) : std::nullopt;
  }
  void on_actor_end_play(RC::Unreal::AActor*) override { ++end_plays; }

  Journal journal;
  Config config;
  ObservationSender observation_sender;
  int ticks = 0, exempted = 0, end_plays = 0;
  std::size_t proxies = 0, owned = 0;
  bool last_gameplay = false;
  bool door_override = false;
  std::uint32_t door_step = 0;
};

class RecordingBridge : public ClientRuntimeBridge {
 public:
  explicit RecordingBridge(Journal j) : journal(std::move(j)) { journal->push_back("pipe:create"); }
  ~RecordingBridge() override { journal->push_back("pipe:destroy"); }
  bool start() override {
    journal->push_back("pipe:start");
    return start_result;
  }
  void stop() override { journal->push_back("pipe:stop"); }
  bool is_connected() const override { return connected; }
  bool enqueue_outbound(std::span<const std::uint8_t> m) override {
    if (refuse) return false;
    sent.emplace_back(m.begin(), m.end());
    return true;
  }
  std::uint64_t connection_epoch() const override { return epoch; }
  // The event names of the messages queued so far.
  std::vector<std::string> events() const;

  Journal journal;
  bool start_result = true;
  bool connected = false;
  bool refuse = false;
  std::uint64_t epoch = 1;
  std::vector<std::vector<std::uint8_t>> sent;
};

class RecordingCamera : public CameraRig {
 public:
  explicit RecordingCamera(Journal j) : journal(std::move(j)) { journal->push_back("camera:create"); }
  ~RecordingCamera() override { journal->push_back("camera:destroy"); }
  void cancel_all(const CameraContext&, std::string_view reason, std::uint64_t) override {
    journal->push_back("camera:cancel:" + std::string(reason));
  }
  RC::Unreal::AActor* rig_actor() const override { return rig; }
  Journal journal;
  RC::Unreal::AActor* rig = nullptr;
};

class RecordingVoice : public VoiceChat {
 public:
  explicit RecordingVoice(Journal j) : journal(std::move(j)) { journal->push_back("voice:create"); }
  ~RecordingVoice() override { journal->push_back("voice:destroy"); }
  void stop() override { journal->push_back("voice:stop"); }
  Journal journal;
};

// A machine without a usable key store: the session runs unauthenticated.
class UnavailableDeviceIdentity : public DeviceIdentity {
 public:
  bool ensure() override { return false; }
};

class ModTest : public EngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A mod whose sub-objects record into `journal`.
  std::unique_ptr<KvoNativeMod> make_mod();
  RecordingPolicy* policy() const { return static_cast<RecordingPolicy*>(mod->world.policy.get()); }
  RecordingBridge* pipe() const { return static_cast<RecordingBridge*>(mod->bridge.pipe.get()); }
  RecordingCamera* camera() const { return static_cast<RecordingCamera*>(mod->bridge.camera_rig.get()); }
  RC::StringType runtime_dir() const;
  std::vector<std::string> feature_log(const char* name) const;
  bool has_log(const std::u16string& line) const;

  Platform::FakeClock clock;
  Platform::TempFolder runtime_;
  Journal journal = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<KvoNativeMod> mod;
};

}  // namespace Brask::Testing
