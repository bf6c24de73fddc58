#include "client/overlay/program_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/d3d12/stand_in.h"
#include "platform/rmlui/core.h"
#include "platform/rmlui/system_interface.h"

namespace Brask::Overlay {
namespace {

class CapturingSystem : public Rml::SystemInterface {
 public:
  // Keeps errors only. Returning true tells RmlUi to carry on rather than break into the debugger.
  bool LogMessage(Rml::Log::Type type, const Rml::String& message) override {
    if (type == Rml::Log::LT_ERROR) errors.push_back(message);
    return true;
  }
  std::vector<std::string> errors;
};

class ProgramSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    D3d12StandIn::clear_injections();
    previous_ = Rml::GetSystemInterface();
    Rml::SetSystemInterface(&system_);
    ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device_)), S_OK);
  }
  void TearDown() override {
    // The programs go first, while the device is alive, so messages caused by their release are
    // also seen by the check.
    programs_.release();
    EXPECT_TRUE(D3d12StandIn::debug_messages(device_).empty());
    device_->Release();
    // RmlUi holds a plain pointer to system_, so the old interface must return before the fixture
    // is destroyed.
    Rml::SetSystemInterface(previous_);
    D3d12StandIn::clear_injections();
  }

  CapturingSystem system_;
  Rml::SystemInterface* previous_ = nullptr;
  ID3D12Device* device_ = nullptr;
  ProgramSet programs_;
};

TEST_F(ProgramSetTest, EveryProgramIsBuiltAtOneAndFourSamples) {
  // The second pass rebuilds the same set, so it also covers build on a set that is already full.
  for (std::uint32_t samples : {1u, 4u}) {
    ASSERT_TRUE(programs_.build(device_, samples)) << samples;
    for (std::uint32_t id = 1; id <= kProgramCount; ++id) {
      EXPECT_NE(programs_.pipeline(static_cast<PipelineProgram>(id)), nullptr) << id;
      EXPECT_NE(programs_.root_signature(static_cast<PipelineProgram>(id)), nullptr) << id;
    }
    EXPECT_EQ(programs_.pipeline(PipelineProgram::None), nullptr);
    EXPECT_TRUE(system_.errors.empty());
  }
}

TEST_F(ProgramSetTest, EachFailingStepLeavesTheSetInvalidWithItsText) {
  struct Case {
    const char* function;
    unsigned nth;
    const char* text;
  };
  // A program makes one call of each function except D3DCompile, which it calls twice, vertex
  // first. Compile call 2 is thus the pixel shader of the first program built, 20, and pipeline
  // call 22 belongs to the last, 9.
  const Case cases[] = {
      {"D3D12SerializeRootSignature", 3, "could not serialize the root signature of program 1"},
      {"CreateRootSignature", 1, "could not create the root signature of program 20"},
      {"D3DCompile", 2, "could not compile the pixel shader of program 20 (HRESULT 0x80004005)"},
      {"CreateGraphicsPipelineState", 22, "could not create the pipeline of program 9"},
  };
  for (const Case& c : cases) {
    system_.errors.clear();
    D3d12StandIn::clear_injections();
    D3d12StandIn::inject_failure(c.function, c.nth, E_FAIL);
    EXPECT_FALSE(programs_.build(device_, 1)) << c.function;
    EXPECT_FALSE(programs_.valid()) << c.function;
    // Exactly one error shows that the build stopped at the failure.
    ASSERT_EQ(system_.errors.size(), 1u) << c.function;
    EXPECT_NE(system_.errors[0].find(c.text), std::string::npos) << system_.errors[0];
  }
  D3d12StandIn::clear_injections();
  EXPECT_TRUE(programs_.build(device_, 1)) << "a later build starts afresh";
}

}  // namespace
}  // namespace Brask::Overlay
