#include "client/overlay/layer_target_stack.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Brask::Overlay {
namespace {

// Hands out numbered records until its budget runs out, and records what it did.
class FakeFactory : public RenderTargetFactory {
 public:
  int budget = 100;
  std::vector<std::string> calls;
  std::vector<std::unique_ptr<TextureRecord>> made;

  bool create_render_target(RenderTarget& target, std::int32_t w, std::int32_t h, std::uint32_t samples,
                            bool depth) override {
    calls.push_back(std::string(depth ? "depth " : "colour ") + std::to_string(w) + "x" + std::to_string(h) + "x" +
                    std::to_string(samples));
    if (budget-- <= 0) return false;
    made.push_back(std::make_unique<TextureRecord>());
    target.texture = made.back().get();
    target.view_slot = static_cast<std::uint32_t>(made.size());
    return true;
  }
  void free_render_target(RenderTarget& target) override { calls.push_back(target.colour ? "free colour" : "free depth"); }
  void clear_render_target(const RenderTarget&) override { calls.push_back("clear"); }
};

TEST(LayerTargetStack, LayersShareOneDepthTargetAndAreReusedAcrossFrames) {
  FakeFactory factory;
  LayerTargetStack stack;
  stack.initialize(&factory, 4);
  stack.set_size(64, 48);
  EXPECT_EQ(stack.push_layer(), 0);
  EXPECT_EQ(stack.push_layer(), 1);
  EXPECT_EQ(factory.calls, (std::vector<std::string>{"depth 64x48x4", "colour 64x48x4", "clear", "colour 64x48x4", "clear"}));
  EXPECT_EQ(stack.layer(1).depth_stencil, &stack.depth_stencil());
  EXPECT_EQ(stack.layer(1).index, 1);
  stack.pop_layer();
  stack.pop_layer();
  factory.calls.clear();
  EXPECT_EQ(stack.push_layer(), 0);
  EXPECT_EQ(stack.push_layer(), 1);
  EXPECT_TRUE(factory.calls.empty()) << "a layer built in an earlier frame is reused";
  EXPECT_EQ(stack.postprocess_target(2).index, 2);
  EXPECT_EQ(factory.calls, (std::vector<std::string>{"colour 64x48x1", "clear"})) << "postprocess targets are single-sampled";
}

TEST(LayerTargetStack, ANewSizeReleasesEveryTarget) {
  FakeFactory factory;
  LayerTargetStack stack;
  stack.initialize(&factory, 1);
  stack.set_size(64, 48);
  stack.push_layer();
  stack.postprocess_target(0);
  factory.calls.clear();
  stack.set_size(64, 48);
  EXPECT_TRUE(factory.calls.empty());
  stack.set_size(32, 48);
  EXPECT_EQ(factory.calls, (std::vector<std::string>{"free depth", "free colour", "free colour"}));
  EXPECT_EQ(stack.layers_built(), 0u);
  EXPECT_EQ(stack.layer_count(), 0);
  EXPECT_EQ(stack.postprocess_target(0).texture != nullptr, true);
}

TEST(LayerTargetStack, ALayerThatCannotBeMadePushesNothing) {
  FakeFactory factory;
  LayerTargetStack stack;
  stack.initialize(&factory, 1);
  stack.set_size(8, 8);
  factory.budget = 2;  // the depth target and one layer
  EXPECT_EQ(stack.push_layer(), 0);
  EXPECT_EQ(stack.push_layer(), -1);
  EXPECT_EQ(stack.layer_count(), 1);
  EXPECT_EQ(stack.layers_built(), 1u);
  factory.budget = 1;
  EXPECT_EQ(stack.push_layer(), 1) << "a later push tries again";
  factory.budget = 0;
  RenderTarget& post = stack.postprocess_target(0);
  EXPECT_EQ(post.texture, nullptr);
  EXPECT_EQ(post.index, -1);
}

TEST(LayerTargetStack, IndicesOutsideTheirListsAreInternalErrors) {
  FakeFactory factory;
  LayerTargetStack stack;
  stack.initialize(&factory, 1);
  stack.set_size(8, 8);
  stack.push_layer();
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* text;
  };
  const Case cases[] = {
      {"postprocess 4", [&] { stack.postprocess_target(4); }, "DirectX-12: postprocess target index out of range"},
      {"layer 1", [&] { stack.layer(1); }, "DirectX-12: layer index out of range"},
      {"layer -1", [&] { stack.layer(-1); }, "DirectX-12: layer index out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  stack.pop_layer();
  EXPECT_THROW(stack.pop_layer(), std::logic_error);
}

}  // namespace
}  // namespace Brask::Overlay
