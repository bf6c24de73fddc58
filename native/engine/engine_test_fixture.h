// Shared by the engine access layer's tests: a fresh engine per test with
// every cache of the layer forgotten, and the debug log's lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/lookups.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/files.h"
#include "platform/win32/test_temp_folder.h"
#include "platform/win32/win_path.h"

namespace Brask::Testing {

inline void reset_engine_access() {
  RC::Unreal::StandIn::Reset();
  reset_script_class_cache();
  reset_engine_call_caches();
}

class EngineTest : public ::testing::Test {
 protected:
  // The engine's version decides its vector layouts, so it is set before the reset.
  void use_version(int major, int minor) {
    RC::Unreal::Version::Major = major;
    RC::Unreal::Version::Minor = minor;
    reset_engine_access();
  }
  void SetUp() override {
    use_version(5, 4);
    set_native_debug_log_folder(*Platform::utf8_to_utf16(log_dir_.path.string()));
  }
  void TearDown() override {
    reset_native_debug_log_folder();
    use_version(5, 4);
  }

  // The messages of the debug log, stamps and line ends removed.
  std::vector<std::u16string> log_lines() const {
    std::vector<std::u16string> lines;
    const auto text = Platform::read_text_file(log_dir_.path / "native-debug.log");
    const std::string& bytes = text.value;
    std::u16string all;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      all.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    std::size_t start = 0;
    while (start < all.size()) {
      const std::size_t end = all.find(u"\r\n", start);
      std::u16string line = all.substr(start, end - start);
      const std::size_t stamp_end = line.find(u"] ");
      lines.push_back(stamp_end == std::u16string::npos ? line : line.substr(stamp_end + 2));
      if (end == std::u16string::npos) break;
      start = end + 2;
    }
    return lines;
  }

  Platform::TempFolder log_dir_;
};

// A test on one rooted object of a class the test declares.
class ObjectTest : public EngineTest {
 protected:
  void make_object(RC::Unreal::UClass* cls, const char16_t* name) {
    cls_ = cls;
    o_ = RC::Unreal::StandIn::NewObject(cls_, RC::Unreal::StandIn::GetPackage(u"/Game/T"), name);
    o_->GetObjectItem()->SetRootSet();
  }
  // Where the named property's value sits in the object.
  RC::Unreal::uint8* value(const char16_t* name) {
    return static_cast<RC::Unreal::uint8*>(o_->GetValuePtrByPropertyNameInChain(name));
  }
  RC::Unreal::UClass* cls_ = nullptr;
  RC::Unreal::UObject* o_ = nullptr;
};

}  // namespace Brask::Testing
