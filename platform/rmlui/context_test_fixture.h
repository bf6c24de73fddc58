#pragma once
// A context over the recording renderer for the library's tests: set up with
// the given system interface and a Windows UI font, torn down checking that
// the renderer saw no misuse and got every geometry and texture back.
#include <gtest/gtest.h>

#include "client/overlay/recording_renderer.h"
#include "platform/rmlui/core.h"

namespace Rml::Testing {

template <typename System>
class ContextFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Rml::SetSystemInterface(&system_);
    Rml::SetRenderInterface(&renderer_);
    ASSERT_TRUE(Rml::Initialise());
    ASSERT_TRUE(Rml::LoadFontFace("C:/Windows/Fonts/segoeui.ttf"));
    context_ = Rml::CreateContext("test", {800, 600});
  }
  void TearDown() override {
    Rml::Shutdown();
    Rml::SetRenderInterface(nullptr);
    Rml::SetSystemInterface(nullptr);
    EXPECT_TRUE(renderer_.errors().empty()) << renderer_.errors().front();
    EXPECT_TRUE(renderer_.geometries().empty());
    EXPECT_TRUE(renderer_.textures().empty());
  }
  void frame() {
    context_->Update();
    renderer_.begin_frame();
    renderer_.clear();
    context_->Render();
    renderer_.end_frame();
  }

  System system_;
  Brask::Overlay::RecordingRenderer renderer_;
  Rml::Context* context_ = nullptr;
};

}  // namespace Rml::Testing
