// The mod core tests' fixture (compiled into the test binary only).
#include <algorithm>

#include "common/resource_event.h"
#include "native/core/core_test_fixture.h"
#include "platform/win32/files.h"

namespace Brask::Testing {

std::vector<std::string> RecordingBridge::events() const {
  std::vector<std::string> names;
  for (const auto& m : sent) {
    Net::ResourceEventMessage message;
    if (Net::decode_resource_event(m, message)) names.push_back(message.event_name);
  }
  return names;
}

void ModTest::SetUp() {
  EngineTest::SetUp();
  Platform::set_clock_source(clock);
  clock.advance_ms(100000);
}

void ModTest::TearDown() {
  mod.reset();
  g_mod.store(nullptr);
  Platform::reset_clock_source();
  EngineTest::TearDown();
}

std::unique_ptr<KvoNativeMod> ModTest::make_mod() {
  SubObjectFactories f;
  Journal j = journal;
  f.world_policy = [j] { return std::make_unique<RecordingPolicy>(j); };
  f.pipe_bridge = [j] { return std::make_unique<RecordingBridge>(j); };
  f.camera_rig = [j] { return std::make_unique<RecordingCamera>(j); };
  f.voice_chat = [j] { return std::make_unique<RecordingVoice>(j); };
  f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
  auto m = std::make_unique<KvoNativeMod>(std::move(f));
  m->core.options.runtime_directory = runtime_dir();
  return m;
}

RC::StringType ModTest::runtime_dir() const {
  const std::string p = runtime_.path.string();
  return RC::StringType(p.begin(), p.end());
}

std::vector<std::string> ModTest::feature_log(const char* name) const {
  std::vector<std::string> lines;
  const auto text = Platform::read_text_file(runtime_.path / name);
  std::size_t start = 0;
  const std::string& all = text.value;
  while (start < all.size()) {
    std::size_t end = all.find("\r\n", start);
    std::string line = all.substr(start, end - start);
    // Drop the "tickMs=<n> " stamp.
    const std::size_t blank = line.find(' ');
    lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

bool ModTest::has_log(const std::u16string& line) const {
  const auto lines = log_lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace Brask::Testing
