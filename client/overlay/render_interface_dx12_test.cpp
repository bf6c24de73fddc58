#include "client/overlay/render_interface_dx12.h"
#include "client/overlay/renderer_test_support.h"
#include "client/overlay/wic_dx12_render_interface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/d3d12/png_writer.h"
#include "platform/d3d12/stand_in.h"
#include "platform/win32/com.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include "platform/rmlui/core.h"
#include "platform/rmlui/file_interface.h"
#include "platform/rmlui/system_interface.h"

namespace Brask::Overlay {
namespace {

using namespace Testing;
using D3d12StandIn::read_window_frame;


// The expected rectangle has no area and both colours are the clear colour, so the comparison
// covers the whole frame.
TEST_F(RendererTest, EmptyFrameIsTransparentEverywhere) {
  make();
  const auto f = frame([](RenderInterface_DX12&) {});
  expect_rect(f, 0, 0, 0, 0, kClear, kClear);
}

TEST_F(RendererTest, ProjectionPutsAQuadOnExactlyItsPixels) {
  make();
  // Corners are half open: the quad fills columns 10 to 29 and rows 20 to 39. An error of one
  // pixel, or of half a pixel in the projection, would move an edge and fail the comparison.
  const auto g = quad(10, 20, 30, 40, kRedVertex);
  expect_rect(frame([&](RenderInterface_DX12& r) { r.RenderGeometry(g, {0, 0}, 0); }), 10, 20, 30, 40, kRed, kClear);
  // The translation is in pixels with y pointing down: 10 + 5 = 15 and 20 - 3 = 17 for the near
  // corner, 30 + 5 = 35 and 40 - 3 = 37 for the far one. The same geometry handle serves both
  // frames.
  expect_rect(frame([&](RenderInterface_DX12& r) { r.RenderGeometry(g, {5, -3}, 0); }), 15, 17, 35, 37, kRed, kClear);
  renderer_->ReleaseGeometry(g);
}

TEST_F(RendererTest, TransformIsAppliedAfterTheTranslationAndNullRestoresTheProjection) {
  make();
  const auto g = quad(0, 0, 10, 4, kRedVertex);
  // A quarter turn about the origin, then a shift of (30, 10): (x, y) -> (30 - y, 10 + x).
  Rml::Matrix4f m = Rml::Matrix4f::Identity();
  float* d = m.data();
  // The matrix data is column by column, so elements 12 and 13 hold the shift. Corner (0, 0) goes
  // to (30, 10) and corner (10, 4) to (30 - 4, 10 + 10) = (26, 20), which gives the expected
  // rectangle 26, 10, 30, 20.
  d[0] = 0, d[1] = 1, d[4] = -1, d[5] = 0, d[12] = 30, d[13] = 10;
  expect_rect(frame([&](RenderInterface_DX12& r) {
                r.SetTransform(&m);
                r.RenderGeometry(g, {0, 0}, 0);
              }),
              26, 10, 30, 20, kRed, kClear);
  expect_rect(frame([&](RenderInterface_DX12& r) {
                r.SetTransform(&m);
                // The null comes after a real transform in the same frame, so a renderer that
                // merely ignored null would still draw the turned quad. The quad must land on its
                // own coordinates instead.
                r.SetTransform(nullptr);
                r.RenderGeometry(g, {0, 0}, 0);
              }),
              0, 0, 10, 4, kRed, kClear);
  renderer_->ReleaseGeometry(g);
}

TEST_F(RendererTest, ScissorClipsClampsAndAnInvertedRegionTurnsItOff) {
  make();
  const auto g = quad(0, 0, kW, kH, kRedVertex);
  struct Case {
    const char* what;
    Rml::Rectanglei region;
    int x0, y0, x1, y1;
  };
  // The quad covers the whole viewport, so the visible part is the scissor itself. In the second
  // case the corner (-10, 40) becomes (0, 40) and (100, 100) becomes the viewport's far corner. In
  // the third, right 10 is less than left 30, and the full viewport is drawn even though the
  // scissor was enabled just before.
  const Case cases[] = {
      {"inside", Rml::Rectanglei::FromCorners({4, 6}, {20, 30}), 4, 6, 20, 30},
      {"clamped to the viewport", Rml::Rectanglei::FromCorners({-10, 40}, {100, 100}), 0, 40, kW, kH},
      {"right < left: off", Rml::Rectanglei::FromCorners({30, 0}, {10, 10}), 0, 0, kW, kH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_rect(frame([&](RenderInterface_DX12& r) {
                  r.EnableScissorRegion(true);
                  r.SetScissorRegion(c.region);
                  r.RenderGeometry(g, {0, 0}, 0);
                }),
                c.x0, c.y0, c.x1, c.y1, kRed, kClear);
  }
  renderer_->ReleaseGeometry(g);
}

TEST_F(RendererTest, TextureTexelsLandOnTheirPixels) {
  make();
  // Six texels in two rows of three, already premultiplied: the fourth is half-transparent yellow,
  // stored as 128, 128, 0, 128, and the fifth is fully transparent.
  const std::vector<std::uint8_t> texels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                            128, 128, 0, 128, 0, 0, 0, 0,   255, 255, 255, 255};
  const Rml::TextureHandle t = renderer_->GenerateTexture(texels, {3, 2});
  ASSERT_NE(t, 0u);
  // Three by two pixels for a three by two texture, so one texel meets one pixel and a half-texel
  // offset would show as mixed colours. White vertices leave the texel values unchanged.
  const auto g = quad(8, 8, 11, 10, {255, 255, 255, 255});
  const auto f = frame([&](RenderInterface_DX12& r) { r.RenderGeometry(g, {0, 0}, t); });
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // Rows are tightly packed with four bytes a texel. For x = 0, y = 1 the offset is (1 * 3 +
      // 0) * 4 = 12, the yellow texel.
      const std::uint8_t* s = &texels[static_cast<std::size_t>(y * 3 + x) * 4];
      EXPECT_TRUE(near(at(f, 8 + x, 8 + y), {s[0], s[1], s[2], s[3]})) << x << "," << y;
    }
  EXPECT_TRUE(near(at(f, 7, 8), kClear));
  renderer_->ReleaseGeometry(g);
  renderer_->ReleaseTexture(t);
}

TEST_F(RendererTest, TgaFilesLoadUprightAndBadOnesAreRefusedWithTheirText) {
  make();
  // 2 x 1, 32 bit, bottom-up: red at half alpha, opaque blue.
  std::vector<std::uint8_t> tga(18, 0);
  // Header byte 2 is the image type, 2 for uncompressed true colour; bytes 12 and 14 are the low
  // bytes of width and height, and byte 16 is the bit depth. The descriptor in byte 17 stays 0,
  // which puts the first row at the bottom.
  tga[2] = 2, tga[12] = 2, tga[14] = 1, tga[16] = 32;
  // TGA stores blue, green, red, alpha. The first pixel is therefore red 255 with alpha 128, and
  // after premultiplying it is expected as 128, 0, 0, 128.
  tga.insert(tga.end(), {0, 0, 255, 128, 255, 0, 0, 255});
  files_.files["ok.tga"] = tga;
  // One byte less than the 18 + 2 * 1 * 4 = 26 that the header calls for.
  files_.files["short.tga"] = std::vector<std::uint8_t>(tga.begin(), tga.end() - 1);
  // A file of exactly 18 bytes, with nothing after the header, is already refused as too small.
  files_.files["header.tga"] = std::vector<std::uint8_t>(18, 0);
  Rml::Vector2i size{};
  const Rml::TextureHandle t = renderer_->LoadTexture(size, "ok.tga");
  ASSERT_NE(t, 0u);
  EXPECT_EQ(size.x, 2);
  EXPECT_EQ(size.y, 1);
  const auto g = quad(0, 0, 2, 1, {255, 255, 255, 255});
  const auto f = frame([&](RenderInterface_DX12& r) { r.RenderGeometry(g, {0, 0}, t); });
  EXPECT_TRUE(near(at(f, 0, 0), {128, 0, 0, 128}));
  EXPECT_TRUE(near(at(f, 1, 0), {0, 0, 255, 255}));
  EXPECT_EQ(renderer_->LoadTexture(size, "missing.tga"), 0u);
  // This check has to come before the damaged files are loaded, because those do leave messages.
  EXPECT_TRUE(system_.messages.empty()) << "a missing file says nothing";
  EXPECT_EQ(renderer_->LoadTexture(size, "short.tga"), 0u);
  EXPECT_TRUE(system_.saw("TGA image data is shorter than its header."));
  EXPECT_EQ(renderer_->LoadTexture(size, "header.tga"), 0u);
  EXPECT_TRUE(system_.saw("Texture file size is smaller than TGAHeader"));
  renderer_->ReleaseGeometry(g);
  renderer_->ReleaseTexture(t);
}

TEST_F(RendererTest, FullShaderViewHeapRefusesTexturesWithAWarning) {
  make();
  const std::vector<std::uint8_t> texel = {1, 2, 3, 255};
  std::vector<Rml::TextureHandle> made;
  // The bound of 200 lies above the expected 128, so the loop ends at the first zero handle, and a
  // heap that never filled would fail the count rather than loop forever.
  for (int i = 0; i < 200; ++i) {
    const Rml::TextureHandle t = renderer_->GenerateTexture(texel, {1, 1});
    if (!t) break;
    made.push_back(t);
  }
  EXPECT_EQ(made.size(), 128u) << "no frame yet, so no layer holds a view";
  EXPECT_TRUE(system_.saw("the shader-resource heap is full"));
  for (auto t : made) renderer_->ReleaseTexture(t);
  // The flush stands between the releases and the retry; releasing alone is not relied on to make
  // a view available at once.
  renderer_->flush();
  const Rml::TextureHandle again = renderer_->GenerateTexture(texel, {1, 1});
  EXPECT_NE(again, 0u) << "views come back once released";
  renderer_->ReleaseTexture(again);
}

TEST_F(RendererTest, ConstantPoolGrowsPastItsSlotsAndTheCursorRestarts) {
  make();
  const auto g = quad(0, 0, 1, 1, kRedVertex);
  for (int round = 0; round < 2; ++round)
    frame([&](RenderInterface_DX12& r) {
      for (int i = 0; i < 600; ++i) r.RenderGeometry(g, {0, 0}, 0);
    });
  // Both rounds record 600 draws a frame. A cursor that kept running from one use of a buffer to
  // the next would need more than 600 slots, so exactly 600 shows that the slots were grown once
  // and then reused.
  for (std::uint32_t b = 0; b < 3; ++b) EXPECT_EQ(renderer_->constant_slots(b), 600u) << b;
  renderer_->ReleaseGeometry(g);
}

TEST_F(RendererTest, ReleasedGeometryIsHeldWhileItsFrameIsInFlight) {
  make();
  const auto g = quad(0, 0, 10, 10, kRedVertex);
  // One frame first: the frame after a resize waits for itself.
  frame([](RenderInterface_DX12&) {});
  // Holding the queue keeps the submitted frame unfinished, which makes the in-flight state
  // certain instead of a matter of timing.
  D3d12StandIn::hold_queue(renderer_->direct_queue(), true);
  renderer_->begin_frame();
  renderer_->clear();
  renderer_->RenderGeometry(g, {0, 0}, 0);
  // The release comes after the draw is recorded but before the frame is submitted, so the buffer
  // has to outlive both the release and end_frame.
  renderer_->ReleaseGeometry(g);
  renderer_->end_frame();
  EXPECT_EQ(renderer_->pending_releases(), 1u) << "the held frame may still read it";
  // The queue has to run again before the flush, since work on a held queue does not finish and
  // its release could not be retired.
  D3d12StandIn::hold_queue(renderer_->direct_queue(), false);
  renderer_->flush();
  EXPECT_EQ(renderer_->pending_releases(), 0u);
}

// Geometry in a second upload buffer, drawn between two quads of the first,
// lands on its pixels as theirs do.
TEST_F(RendererTest, GeometryFromSeveralUploadBuffersLandsOnItsPixels) {
  make();
  const auto left = quad(0, 0, 8, 8, kRedVertex);
  // More vertices than the first buffer holds: only the first four are drawn.
  std::vector<Rml::Vertex> many(UploadBufferManager::kInitialBlockSize / sizeof(Rml::Vertex) + 1,
                                Rml::Vertex{{0, 0}, kRedVertex, {0, 0}});
  many[0].position = {20, 0};
  many[1].position = {28, 0};
  many[2].position = {28, 8};
  many[3].position = {20, 8};
  const int indices[6] = {0, 1, 2, 0, 2, 3};
  const auto middle = renderer_->CompileGeometry(many, indices);
  const auto right = quad(40, 0, 48, 8, kRedVertex);
  // Checks the premise: with a single live buffer the draws below would not switch buffers and the
  // test would prove nothing.
  ASSERT_GE(renderer_->upload_buffers().live_buffer_count(), 2u);
  const auto f = frame([&](RenderInterface_DX12& r) {
    for (auto g : {left, middle, right}) r.RenderGeometry(g, {0, 0}, 0);
  });
  // The first and last column of each quad, then the columns just outside. Far edges are
  // exclusive, so the quad from 20 to 28 colours 27 but not 28. Row 4 lies inside all three.
  for (int x : {0, 7, 20, 27, 40, 47}) EXPECT_TRUE(near(at(f, x, 4), kRed)) << x;
  for (int x : {8, 19, 28, 39, 48}) EXPECT_TRUE(near(at(f, x, 4), kClear)) << x;
  for (auto g : {left, middle, right}) renderer_->ReleaseGeometry(g);
}

TEST_F(RendererTest, ViewportIgnoresZeroAndSameSizeAndResizeShows) {
  make();
  // A zero in either dimension drops the call, so the height of 10 must not take effect. The next
  // call repeats the current size. The frame that follows still has its old width.
  renderer_->set_viewport(0, 10);
  renderer_->set_viewport(kW, kH);
  auto f = frame([](RenderInterface_DX12&) {});
  EXPECT_EQ(f.width, static_cast<std::uint32_t>(kW));
  renderer_->set_viewport(20, 10);
  const auto g = quad(0, 0, 20, 10, kRedVertex);
  f = frame([&](RenderInterface_DX12& r) { r.RenderGeometry(g, {0, 0}, 0); });
  ASSERT_EQ(f.width, 20u);
  ASSERT_EQ(f.height, 10u);
  // The last pixel of the 20 by 10 frame. It is red only if the projection was rebuilt for the new
  // size along with the buffers.
  EXPECT_TRUE(near(at(f, 19, 9), kRed));
  renderer_->ReleaseGeometry(g);
}

TEST_F(RendererTest, ZeroClientAreaMakesAOneByOneChain) {
  // The renderer is built directly and set_viewport is not called, so the size comes from the
  // window's empty client area. The frame is read back without anything being drawn.
  renderer_ = std::make_unique<RenderInterface_DX12>(kWindow, RendererSettings{});
  ASSERT_TRUE(renderer_->is_valid());
  const auto f = read_window_frame(kWindow);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->width, 1u);
  EXPECT_EQ(f->height, 1u);
}

TEST_F(RendererTest, FailuresLeaveTheRendererInvalid) {
  struct Case {
    const char* function;
    const char* text;
  };
  // A null text means that only the invalid state is checked, not a message. The code 0x80004005
  // in the second text is E_FAIL, the value injected below, so it shows that the real result
  // reaches the message.
  const Case cases[] = {
      {"D3D12CreateDevice", nullptr},
      {"Commit", "failed to initialize transparent DirectComposition swapchain (HRESULT 0x80004005)."},
      {"CreateAllocator", "could not create the memory allocator"},
      {"D3DCompile", "could not compile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    // Messages and injections from the previous case are cleared first; otherwise an old text
    // could satisfy this case, or an old failure could stop the constructor earlier than intended.
    system_.messages.clear();
    D3d12StandIn::clear_injections();
    D3d12StandIn::inject_failure(c.function, 1, E_FAIL);
    RenderInterface_DX12 r(kWindow, RendererSettings{});
    EXPECT_FALSE(r.is_valid());
    if (c.text) {
      EXPECT_TRUE(system_.saw(c.text));
    }
    r.begin_frame();  // harmless on an invalid renderer
    r.end_frame();
  }
}

TEST_F(RendererTest, TexturesUpToAMebibyteArePlacedInSharedHeapsAndLargerOnesCommitted) {
  make();
  // 512 * 512 * 4 is 1,048,576 bytes, exactly 1 MiB and still placed. One more row makes 1,050,624
  // bytes, which is over the limit and gets a resource of its own.
  const std::vector<std::uint8_t> square(std::size_t{512} * 512 * 4, 0x20);
  const std::vector<std::uint8_t> taller(std::size_t{512} * 513 * 4, 0x20);
  const Rml::TextureHandle committed = renderer_->GenerateTexture(taller, {512, 513});
  ASSERT_NE(committed, 0u);
  // A heap index of -1 marks a committed texture. The heap count is read before anything is
  // placed, so 0 shows that the large texture opened none.
  EXPECT_EQ(RenderInterface_DX12::texture_heap(committed), -1);
  EXPECT_EQ(renderer_->texture_heaps(), 0u);
  // Four 1 MiB textures fill a 4 MiB heap; the fifth opens the next one.
  std::vector<Rml::TextureHandle> placed;
  for (int i = 0; i < 5; ++i) {
    placed.push_back(renderer_->GenerateTexture(square, {512, 512}));
    ASSERT_NE(placed.back(), 0u);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(RenderInterface_DX12::texture_heap(placed[static_cast<std::size_t>(i)]), 0) << i;
  EXPECT_EQ(RenderInterface_DX12::texture_heap(placed[4]), 1);
  // A small texture takes the first heap with room; freed space is found again.
  renderer_->ReleaseTexture(placed[1]);
  // The flush lets the released space in heap 0 be used again before the next allocation.
  renderer_->flush();
  const std::vector<std::uint8_t> texel = {0, 255, 0, 255};
  const Rml::TextureHandle small = renderer_->GenerateTexture(texel, {1, 1});
  // Heap 1 holds one texture and has room too, so index 0 shows that the search starts from the
  // first heap. The count of two below confirms that no third heap was opened.
  EXPECT_EQ(RenderInterface_DX12::texture_heap(small), 0);
  EXPECT_EQ(renderer_->texture_heaps(), 2u);
  // Placed textures draw like any other.
  const auto g = quad(2, 2, 3, 3, {255, 255, 255, 255});
  const auto f = frame([&](RenderInterface_DX12& r) { r.RenderGeometry(g, {0, 0}, small); });
  EXPECT_TRUE(near(at(f, 2, 2), {0, 255, 0, 255}));
  renderer_->ReleaseGeometry(g);
  for (std::size_t i = 0; i < placed.size(); ++i)
    if (i != 1) renderer_->ReleaseTexture(placed[i]);
  renderer_->ReleaseTexture(small);
  renderer_->ReleaseTexture(committed);
}

// Rules held by the table: texture -2 keeps the bound program whatever the mask state; any other
// nonzero value, -1 included, picks a texture program and ignores the operation. With texture 0,
// operation -1 is an ordinary colour draw, while 0, 1 and 2 pick the mask-writing programs if the
// mask is enabled and otherwise keep the bound one. For ordinary draws the present flag counts
// only while the mask is enabled.
TEST(ProgramTable, TextureArgumentAndClipMaskStateChooseTheProgram) {
  using P = PipelineProgram;
  const auto handle = static_cast<Rml::TextureHandle>(0x1000);
  const auto minus1 = static_cast<Rml::TextureHandle>(-1);
  const auto minus2 = static_cast<Rml::TextureHandle>(-2);
  struct Case {
    Rml::TextureHandle texture;
    std::int32_t operation;
    bool enabled, present;
    P expected;
  };
  // No other row expects this program, so getting it back can only mean that the bound one was
  // kept.
  const P current = P::Gradient;  // whatever was bound before
  const Case cases[] = {
      {minus2, -1, false, false, current}, {minus2, 0, true, true, current},
      {handle, -1, false, true, P::TextureNoStencil}, {minus1, -1, false, false, P::TextureNoStencil},
      {handle, 0, false, false, P::TextureNoStencil}, {handle, -1, true, false, P::Texture},
      {minus1, -1, true, true, P::TextureStencilTest}, {handle, 2, true, true, P::TextureStencilTest},
      {0, -1, false, true, P::ColorNoStencil}, {0, -1, true, false, P::Color},
      {0, -1, true, true, P::ColorStencilTest}, {0, 0, true, false, P::ClipMaskSet},
      {0, 1, true, true, P::ClipMaskSetInverse}, {0, 2, true, false, P::ClipMaskIntersect},
      {0, 0, false, false, current}, {0, 2, false, true, current},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "texture " << static_cast<std::intptr_t>(c.texture) << " op " << c.operation
                                      << " enabled " << c.enabled << " present " << c.present);
    EXPECT_EQ(choose_program(c.texture, c.operation, c.enabled, c.present, current), c.expected);
  }
}

TEST_F(RendererTest, DrawsBindTheProgramTheirTextureArgumentAsks) {
  make();
  const std::vector<std::uint8_t> texel = {1, 2, 3, 255};
  const Rml::TextureHandle t = renderer_->GenerateTexture(texel, {1, 1});
  const auto g = quad(0, 0, 1, 1, kRedVertex);
  struct Case {
    Rml::TextureHandle texture;
    PipelineProgram expected;
  };
  // The order matters: -2 keeps what is bound, so its expected value is the program left by the
  // textured draw before it. Straight after the colour draw it would be ColorNoStencil.
  const Case cases[] = {{0, PipelineProgram::ColorNoStencil},
                        {t, PipelineProgram::TextureNoStencil},
                        {static_cast<Rml::TextureHandle>(-2), PipelineProgram::TextureNoStencil}};
  // The frame is opened by hand because the bound program has to be read between draws, while
  // recording is still going on.
  renderer_->begin_frame();
  renderer_->clear();
  for (const Case& c : cases) {
    renderer_->RenderGeometry(g, {0, 0}, c.texture);
    EXPECT_EQ(renderer_->current_program(), c.expected) << static_cast<std::intptr_t>(c.texture);
  }
  // With the clip mask on: always-pass programs until a mask is drawn, then stencil-equal ones.
  renderer_->EnableClipMask(true);
  const Case masked[] = {{0, PipelineProgram::Color}, {t, PipelineProgram::Texture}};
  for (const Case& c : masked) {
    renderer_->RenderGeometry(g, {0, 0}, c.texture);
    EXPECT_EQ(renderer_->current_program(), c.expected) << "no mask yet";
  }
  // Drawing the mask marks it as present. The same two draws as above now move from the plain
  // programs to the stencil-testing ones, with nothing else changed.
  renderer_->RenderToClipMask(Rml::ClipMaskOperation::Set, g, {0, 0});
  const Case tested[] = {{0, PipelineProgram::ColorStencilTest}, {t, PipelineProgram::TextureStencilTest}};
  for (const Case& c : tested) {
    renderer_->RenderGeometry(g, {0, 0}, c.texture);
    EXPECT_EQ(renderer_->current_program(), c.expected) << "a mask is present";
  }
  renderer_->EnableClipMask(false);
  renderer_->end_frame();
  renderer_->flush();
  renderer_->ReleaseGeometry(g);
  renderer_->ReleaseTexture(t);
}

TEST_F(RendererTest, InternalIndexErrorsThrowWithTheirFixedText) {
  make();
  try {
    // A call that returns normally reaches ADD_FAILURE, and an exception of another type is not
    // caught here, so either way the test fails.
    renderer_->layers().postprocess_target(4);
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "DirectX-12: postprocess target index out of range");
  }
  // The other tests read back buffers 0 to 2, so 3 is the first index past the end. begin_frame
  // has to notice it before using it.
  renderer_->set_back_buffer_index_for_test(3);
  try {
    renderer_->begin_frame();
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "DirectX-12: back-buffer index out of range");
  }
  // A valid index is put back before the fixture tears the renderer down.
  renderer_->set_back_buffer_index_for_test(0);
}

TEST_F(RendererTest, WindowSwapChainClearsOpaqueBlackAndPresentsWithOrWithoutVsync) {
  for (bool vsync : {true, false}) {
    SCOPED_TRACE(vsync ? "vsync" : "no vsync");
    RendererSettings settings;
    settings.transparent = false;
    settings.vsync = vsync;
    make(settings);
    const Rgba black{0, 0, 0, 255};
    // An opaque window chain clears to alpha 255, unlike the transparent chain of the other tests,
    // so black is expected both inside and outside.
    expect_rect(frame([](RenderInterface_DX12&) {}), 0, 0, 0, 0, black, black);
    // A tearing flag with a sync interval fails the present, and the quad would not show.
    const auto g = quad(4, 4, 8, 8, kRedVertex);
    expect_rect(frame([&](RenderInterface_DX12& r) { r.RenderGeometry(g, {0, 0}, 0); }), 4, 4, 8, 8, kRed, black);
    renderer_->ReleaseGeometry(g);
    // The messages are read through the device, so this has to come before the renderer is
    // destroyed.
    EXPECT_TRUE(D3d12StandIn::debug_messages(renderer_->device()).empty());
    // A window takes one flip-model swap chain at a time, so the old renderer must be gone before
    // the next pass builds another for the same window.
    renderer_.reset();
  }
}

TEST_F(RendererTest, MultisampledLayersAreResolvedIntoTheFrame) {
  // A diagonal edge: with four samples the pixels it crosses are partly covered.
  for (std::uint8_t samples : {std::uint8_t{1}, std::uint8_t{4}}) {
    SCOPED_TRACE(int{samples});
    RendererSettings settings;
    settings.msaa_samples = samples;
    make(settings);
    EXPECT_EQ(renderer_->msaa_enabled(), samples == 4);
    // The long edge runs along x + y = 40: pixel (5, 5) is well inside and (30, 30) well outside.
    const Rml::Vertex v[3] = {{{0, 0}, kRedVertex, {0, 0}}, {{40, 0}, kRedVertex, {0, 0}}, {{0, 40}, kRedVertex, {0, 0}}};
    const int i[3] = {0, 1, 2};
    const auto g = renderer_->CompileGeometry(v, i);
    const auto f = frame([&](RenderInterface_DX12& r) { r.RenderGeometry(g, {0, 0}, 0); });
    EXPECT_TRUE(near(at(f, 5, 5), kRed));
    EXPECT_TRUE(near(at(f, 30, 30), kClear));
    int partial = 0;
    for (int x = 1; x < 38; ++x) {
      // The centre of pixel (x, 39 - x) is at (x + 0.5, 39.5 - x), whose sum is 40, so it lies
      // exactly on the edge. One sample at the centre gives either full cover or none; four
      // samples fall on both sides and average to about half.
      const Rgba p = at(f, x, 39 - x);
      if (p.a > 10 && p.a < 245) ++partial;
      EXPECT_EQ(p.r, p.a) << "premultiplied after the resolve";
    }
    if (samples == 4)
      EXPECT_GT(partial, 30);
    else
      EXPECT_EQ(partial, 0);
    renderer_->ReleaseGeometry(g);
    EXPECT_TRUE(D3d12StandIn::debug_messages(renderer_->device()).empty());
    renderer_.reset();
  }
}

// Runs the base fixture inside a COM apartment, which Windows Imaging Component needs on the
// calling thread, and adds helpers that build the PNG-reading renderer and make PNG bytes for it.
class WicRendererTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    ASSERT_EQ(Platform::CoInitializeEx(nullptr, Platform::COINIT_APARTMENTTHREADED), Platform::kComOk);
  }
  void TearDown() override {
    // The base teardown goes first, so that whatever it releases is released while COM is still
    // initialised.
    RendererTest::TearDown();
    Platform::CoUninitialize();
  }
  void make_wic() {
    renderer_ = std::make_unique<WicDx12RenderInterface>(kWindow, RendererSettings{});
    ASSERT_TRUE(renderer_->is_valid());
    // Gives the frame its real size, because a renderer built on this window alone starts with a
    // one by one chain.
    renderer_->set_viewport(kW, kH);
  }
  static std::vector<std::uint8_t> png(const D3d12StandIn::Frame& image) {
    const std::string path = ::testing::TempDir() + "/wic_renderer_test.png";
    EXPECT_TRUE(D3d12Impl::write_png(path, image));
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. The stream is opened in binary mode so that line-ending bytes inside the PNG
    // are not translated.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
  }
};

TEST_F(WicRendererTest, PngIsDecodedPremultipliedAndDrawn) {
  make_wic();
  // PNG alpha is straight, so the first pixel is stored as 255, 0, 0, 128 and has to be drawn as
  // 128, 0, 0, 128. The second is opaque and comes through unchanged.
  D3d12StandIn::Frame image{2, 1, {255, 0, 0, 128, 0, 255, 0, 255}};
  files_.files["a.png"] = png(image);
  Rml::Vector2i size{};
  const Rml::TextureHandle t = renderer_->LoadTexture(size, "a.png");
  ASSERT_NE(t, 0u);
  EXPECT_EQ(size.x, 2);
  EXPECT_EQ(size.y, 1);
  const auto g = quad(4, 4, 6, 5, {255, 255, 255, 255});
  const auto f = frame([&](RenderInterface_DX12& r) { r.RenderGeometry(g, {0, 0}, t); });
  EXPECT_TRUE(near(at(f, 4, 4), {128, 0, 0, 128}));
  EXPECT_TRUE(near(at(f, 5, 4), {0, 255, 0, 255}));
  renderer_->ReleaseGeometry(g);
  renderer_->ReleaseTexture(t);
}

TEST_F(WicRendererTest, DamagedSignatureGoesToTheTgaLoaderAndOversizedPngsAreRefused) {
  make_wic();
  std::vector<std::uint8_t> damaged = png({1, 1, {1, 2, 3, 255}});
  // Overwrites the P of the signature. The file is then no longer taken for a PNG, and the message
  // expected below is the TGA loader's, in spite of the file name.
  damaged[1] = 'X';
  files_.files["damaged.png"] = damaged;
  // A PNG header claiming 8,193 pixels across; no pixel data is needed to refuse it.
  std::vector<std::uint8_t> wide = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                    0, 0, 0x20, 0x01, 0, 0, 0, 1, 8, 6, 0, 0, 0, 0, 0, 0, 0};
  files_.files["wide.png"] = wide;
  Rml::Vector2i size{};
  EXPECT_EQ(renderer_->LoadTexture(size, "damaged.png"), 0u);
  EXPECT_TRUE(system_.saw("Only 24/32bit uncompressed TGAs are supported."));
  EXPECT_EQ(renderer_->LoadTexture(size, "wide.png"), 0u);
  EXPECT_TRUE(system_.saw("Brask: invalid PNG texture 'wide.png'."));
}

TEST_F(WicRendererTest, LargeTexturesGoThroughATemporaryUploadWithTheWarning) {
  make_wic();
  // 2048 * 2048 * 4 is 16,777,216 bytes, or 16 MiB, the two figures in the expected message. The
  // size brings a warning, not a refusal, so the handle must still be nonzero.
  const std::vector<std::uint8_t> pixels(std::size_t{2048} * 2048 * 4, 0x40);
  const Rml::TextureHandle t = renderer_->GenerateTexture(pixels, {2048, 2048});
  ASSERT_NE(t, 0u);
  EXPECT_TRUE(system_.saw("you are trying to upload huge texture = 16777216 bytes (16 MB)"));
  renderer_->ReleaseTexture(t);
}

}  // namespace
}  // namespace Brask::Overlay
