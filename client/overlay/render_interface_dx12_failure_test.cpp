// Hostile conditions for the renderer: a failure at any create call, a
// removed device, byte spans that do not match their size, and memory still
// in flight when its owner lets go.
#include "client/overlay/render_interface_dx12.h"
#include "client/overlay/renderer_test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "platform/d3d12/stand_in.h"

namespace Brask::Overlay {
namespace {

using namespace Testing;

// Builds a renderer, draws a frame with a small and a committed texture, then
// lets everything go; whatever fails must fail as a refusal, never as a crash
// or a handle without a resource.
void exercise(RendererTest& fixture, CapturingSystem& system, HWND window) {
  (void)fixture;
  // The injected failure may strike inside this constructor, so the calls below can run on a
  // renderer that is only partly built. Their results are not checked: a handle that came back as
  // 0 goes on into the draw and release calls, which have to cope with it.
  RenderInterface_DX12 r(window, RendererSettings{});
  r.set_viewport(kW, kH);
  const std::vector<std::uint8_t> small(4u * 3u * 2u, 200);
  // 600 by 600 texels at 4 bytes each are 1,440,000 bytes, above kCommittedThreshold (1,048,576);
  // the small texture has only 24 bytes.
  const std::vector<std::uint8_t> large(4u * 600u * 600u, 90);
  const Rml::TextureHandle a = r.GenerateTexture(small, {3, 2});
  const Rml::TextureHandle b = r.GenerateTexture(large, {600, 600});
  const Rml::Vertex v[4] = {{{0, 0}, {255, 255, 255, 255}, {0, 0}},
                            {{10, 0}, {255, 255, 255, 255}, {1, 0}},
                            {{10, 10}, {255, 255, 255, 255}, {1, 1}},
                            {{0, 10}, {255, 255, 255, 255}, {0, 1}}};
  const int i[6] = {0, 1, 2, 0, 2, 3};
  const Rml::CompiledGeometryHandle g = r.CompileGeometry(v, i);
  // The second round makes the renderer carry on after a frame in which a call, such as Present,
  // may have failed.
  for (int round = 0; round < 2; ++round) {
    r.begin_frame();
    r.clear();
    r.RenderGeometry(g, {0, 0}, 0);
    r.RenderGeometry(g, {10, 0}, a);
    r.RenderGeometry(g, {20, 0}, b);
    r.end_frame();
  }
  r.ReleaseGeometry(g);
  r.ReleaseTexture(a);
  r.ReleaseTexture(b);
  // There is no device to ask when its own creation was the injected failure. GoogleTest evaluates
  // the streamed messages.front() only when the expectation fails, so it is not called on an empty
  // list.
  if (r.device()) {
    const auto messages = D3d12StandIn::debug_messages(r.device());
    EXPECT_TRUE(messages.empty()) << messages.front();
  }
  (void)system;
}

// Each injection point is a case of its own, so ctest runs them side by side.
struct Injection {
  const char* function;
  // Counts from 1: the case fails the nth call of that function.
  unsigned nth;
};

// GoogleTest finds this through argument-dependent lookup and shows a case as "CreateFence #2";
// without it the struct would be printed as raw bytes, pointer included.
void PrintTo(const Injection& i, std::ostream* os) { *os << i.function << " #" << i.nth; }

// Pairs each of the 26 functions with its first four calls, which gives 104 cases.
std::vector<Injection> every_injection() {
  const char* functions[] = {"CreateDXGIFactory2",
                             "D3D12CreateDevice",
                             "CreateCommandQueue",
                             "CreateDescriptorHeap",
                             "CreateCommandAllocator",
                             "CreateCommandList",
                             "CreateFence",
                             "CreateAllocator",
                             "D3D12MA::CreateResource",
                             "CreateVirtualBlock",
                             "CreateCommittedResource",
                             "CreateHeap",
                             "CreatePlacedResource",
                             "CreateSwapChainForComposition",
                             "DCompositionCreateDevice2",
                             "CreateTargetForHwnd",
                             "CreateVisual",
                             "SetContent",
                             "SetRoot",
                             "Commit",
                             "D3DCompile",
                             "D3D12SerializeRootSignature",
                             "CreateRootSignature",
                             "CreateGraphicsPipelineState",
                             "Present",
                             "ResizeBuffers"};
  std::vector<Injection> out;
  for (const char* function : functions)
    for (unsigned nth = 1; nth <= 4; ++nth) out.push_back({function, nth});
  return out;
}

// GoogleTest accepts only unique names made of letters, digits and underscores, so other
// characters are dropped: the second call of "D3D12MA::CreateResource" becomes
// "D3D12MACreateResource_2". The cast is needed because std::isalnum is undefined for negative
// char values.
std::string injection_name(const ::testing::TestParamInfo<Injection>& info) {
  std::string name;
  for (const char* c = info.param.function; *c != '\0'; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name + "_" + std::to_string(info.param.nth);
}

class RendererInjection : public RendererTest, public ::testing::WithParamInterface<Injection> {};

TEST_P(RendererInjection, AFailureAtAnyCreateCallIsARefusalNotACrash) {
  // Cleared before and after the run, so that no injection carries over into another test of the
  // same process.
  D3d12StandIn::clear_injections();
  D3d12StandIn::inject_failure(GetParam().function, GetParam().nth, E_OUTOFMEMORY);
  exercise(*this, system_, kWindow);
  D3d12StandIn::clear_injections();
}

INSTANTIATE_TEST_SUITE_P(EveryCreateCall, RendererInjection, ::testing::ValuesIn(every_injection()), injection_name);

TEST_F(RendererTest, FailedTextureCreationReturnsItsViewAndHeapSpace) {
  make();
  const std::vector<std::uint8_t> small(4u * 8u * 8u, 7);
  const std::vector<std::uint8_t> large(4u * 600u * 600u, 7);
  // The baseline for every case below: a view that one failed creation kept would show as a lower
  // count there and in each case after it.
  const std::size_t free_views = renderer_->descriptor_ranges()->free_storage();
  // Larger than the staging buffer: uploaded through a temporary buffer, the second creation.
  const std::vector<std::uint8_t> huge(4u * 1500u * 1500u, 7);
  // The order of the cases matters. CreateHeap comes first, while no texture heap is open yet;
  // after a successful small texture the call might not happen at all. In the last case the
  // texture itself already exists when its temporary upload buffer fails, so more has to be
  // undone.
  struct Case {
    const char* function;
    unsigned nth;
    const std::vector<std::uint8_t>* pixels;
    int side;
  };
  // The first placed texture opens the first heap.
  const Case cases[] = {{"CreateHeap", 1, &small, 8},
                        {"CreatePlacedResource", 1, &small, 8},
                        {"D3D12MA::CreateResource", 1, &large, 600},
                        {"D3D12MA::CreateResource", 2, &huge, 1500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(c.nth));
    system_.messages.clear();
    D3d12StandIn::inject_failure(c.function, c.nth, E_OUTOFMEMORY);
    EXPECT_EQ(renderer_->GenerateTexture(*c.pixels, {c.side, c.side}), 0u);
    // Messages were cleared for this case, so the match must come from this refusal; on a mismatch
    // the last message is shown.
    EXPECT_TRUE(system_.saw("DirectX-12: could")) << (system_.messages.empty() ? "" : system_.messages.back());
    EXPECT_EQ(renderer_->descriptor_ranges()->free_storage(), free_views);
    D3d12StandIn::clear_injections();
  }
}

TEST_F(RendererTest, AByteSpanThatIsNotFourBytesPerTexelIsRefused) {
  make();
  // Twelve bytes: three for each of the four texels in a 2 by 2 texture, which needs sixteen.
  const std::vector<std::uint8_t> three(3u * 4u, 1);
  const std::vector<std::uint8_t> none;
  struct Case {
    const char* what;
    const std::vector<std::uint8_t>* pixels;
    Rml::Vector2i size;
  };
  // Two of these would pass a bare comparison of byte counts: 0 * 2 * 4 equals the empty span, and
  // -1 * -3 * 4 equals the 12 bytes of the other one. They have to be refused for their
  // dimensions. A width of 1 << 20 is far above Direct3D 12's limit of 16384.
  const Case cases[] = {
      {"one short", &three, {2, 2}}, {"zero width", &none, {0, 2}},
      {"negative", &three, {-1, -3}}, {"wider than a texture can be", &none, {1 << 20, 1}},
      {"no texels for a real size", &none, {2, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    system_.messages.clear();
    EXPECT_EQ(renderer_->GenerateTexture(*c.pixels, c.size), 0u);
    EXPECT_FALSE(system_.messages.empty());
  }
}

TEST_F(RendererTest, ARemovedDeviceNeitherHangsNorCrashes) {
  make();
  const std::vector<std::uint8_t> texel = {1, 2, 3, 255};
  const Rml::TextureHandle t = renderer_->GenerateTexture(texel, {1, 1});
  const auto g = quad(0, 0, 4, 4, kRedVertex);
  frame([&](RenderInterface_DX12& r) { r.RenderGeometry(g, {0, 0}, t); });
  D3d12StandIn::remove_device(renderer_->device());
  // From here on no GPU work completes. The geometry and texture are released while the frame is
  // still open, so both wait in the release queues for a frame that will not finish normally.
  renderer_->begin_frame();
  renderer_->clear();
  renderer_->RenderGeometry(g, {0, 0}, t);
  renderer_->ReleaseGeometry(g);
  renderer_->ReleaseTexture(t);
  renderer_->end_frame();
  // A changed size, so that the resize path also runs on the removed device.
  renderer_->set_viewport(kW + 2, kH + 2);
  EXPECT_EQ(renderer_->GenerateTexture(texel, {1, 1}) != 0, false) << "no upload completes on a removed device";
  renderer_->flush();
  // The queues must be drained even though the device is gone; otherwise the records would never
  // be freed.
  EXPECT_EQ(renderer_->pending_releases(), 0u);
}

TEST_F(RendererTest, ReleasedTexturesAndTheirViewsWaitForTheHeldFrame) {
  make();
  const std::vector<std::uint8_t> texel = {0, 255, 0, 255};
  const Rml::TextureHandle t = renderer_->GenerateTexture(texel, {1, 1});
  ASSERT_NE(t, 0u);
  const auto g = quad(0, 0, 4, 4, kRedVertex);
  // An empty frame first, so that the base layer already holds its views when the baseline is
  // taken and does not lower the count later.
  frame([](RenderInterface_DX12&) {});
  const std::size_t free_views = renderer_->descriptor_ranges()->free_storage();
  // While the queue is held the frame's fence value cannot complete, which keeps the frame in
  // flight for as long as the test needs.
  D3d12StandIn::hold_queue(renderer_->direct_queue(), true);
  renderer_->begin_frame();
  renderer_->clear();
  renderer_->RenderGeometry(g, {0, 0}, t);
  renderer_->end_frame();
  // Released after the frame closed: the held frame still samples it.
  renderer_->ReleaseTexture(t);
  renderer_->ReleaseGeometry(g);
  // One geometry and one texture.
  EXPECT_EQ(renderer_->pending_releases(), 2u);
  EXPECT_EQ(renderer_->descriptor_ranges()->free_storage(), free_views) << "its view is not handed out again yet";
  const std::vector<std::uint8_t> other = {9, 9, 9, 255};
  // Uploads run on the copy queue, so a new texture can be made while the direct queue stands
  // still.
  const Rml::TextureHandle u = renderer_->GenerateTexture(other, {1, 1});
  EXPECT_NE(u, 0u);
  D3d12StandIn::hold_queue(renderer_->direct_queue(), false);
  renderer_->flush();
  EXPECT_EQ(renderer_->pending_releases(), 0u);
  renderer_->ReleaseTexture(u);
}

TEST_F(RendererTest, AFullViewHeapLeavesTheFrameTransparentUntilAViewComesBack) {
  make();
  const std::vector<std::uint8_t> texel = {1, 2, 3, 255};
  std::vector<Rml::TextureHandle> made;
  // Takes views until creation returns 0. No frame has been drawn yet, so the base layer finds
  // none left when it is first needed.
  for (Rml::TextureHandle t = renderer_->GenerateTexture(texel, {1, 1}); t; t = renderer_->GenerateTexture(texel, {1, 1}))
    made.push_back(t);
  ASSERT_FALSE(made.empty());
  const auto g = quad(0, 0, 10, 10, kRedVertex);
  auto f = frame([&](RenderInterface_DX12& r) { r.RenderGeometry(g, {0, 0}, made.front()); });
  expect_rect(f, 0, 0, 0, 0, kClear, kClear);
  EXPECT_TRUE(system_.saw("the base layer could not be made"));
  // The base layer takes three views: its colour, its depth-stencil and the postprocess target.
  for (int i = 0; i < 3; ++i) {
    renderer_->ReleaseTexture(made.back());
    made.pop_back();
  }
  // Releases are deferred, so the three views return to the heap only once the flush has let the
  // queues drain.
  renderer_->flush();
  EXPECT_EQ(renderer_->pending_releases(), 0u);
  // Emptied so that the check after the next frame proves that the warning does not come back once
  // the layer can be made.
  system_.messages.clear();
  f = frame([&](RenderInterface_DX12& r) { r.RenderGeometry(g, {0, 0}, 0); });
  EXPECT_TRUE(system_.messages.empty());
  expect_rect(f, 0, 0, 10, 10, kRed, kClear);
  renderer_->ReleaseGeometry(g);
  for (auto t : made) renderer_->ReleaseTexture(t);
}

}  // namespace
}  // namespace Brask::Overlay
