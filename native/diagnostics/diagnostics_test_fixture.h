// A mod object on a fake clock with its runtime folder in a temp dir, for the
// dump and status file tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/win32/clock.h"
#include "platform/win32/test_temp_folder.h"

namespace Brask::Testing {

// Widens each narrow char on its own without decoding, so the result matches the path only while
// that path is plain ASCII.
inline RC::StringType wide_path(const std::filesystem::path& p) {
  const std::string s = p.string();
  return RC::StringType(s.begin(), s.end());
}

// A file that can't be opened gives an empty string, the same as an empty file; use exists() to
// tell the two apart.
inline std::string read_file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class DumpModTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Installed before the mod is built, so a time read during construction already comes from the
    // fake clock.
    Platform::set_clock_source(clock);
    SubObjectFactories f;
    f.world_policy = [] { return std::make_unique<MultiplayerWorldPolicy>(); };
    f.pipe_bridge = [] {
      return std::make_unique<ClientRuntimeBridge>(ClientRuntimeBridgeOptions{u"\\\\.\\pipe\\kvo-dump-test", 262144, nullptr});
    };
    f.camera_rig = [] { return std::make_unique<CameraRig>(); };
    f.voice_chat = [] { return std::make_unique<VoiceChat>(); };
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    mod->bridge.pipe->stop();
    // Set only after construction, so the constructor still runs with the default directory.
    mod->core.options.runtime_directory = wide_path(runtime.path);
  }
  void TearDown() override {
    // The mod goes first, while the fake clock and the engine fixture its destructor might use are
    // still in place.
    mod.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  std::string file(const char* name) const { return read_file_bytes(runtime.path / name); }
  bool exists(const char* name) const { return std::filesystem::exists(runtime.path / name); }

  Platform::FakeClock clock;
  Platform::TempFolder runtime;
  std::unique_ptr<KvoNativeMod> mod;
};

}  // namespace Brask::Testing
