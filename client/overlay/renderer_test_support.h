// The renderer fixture of the pixel tests: a renderer on a fake window with
// RmlUi's log and file interface captured, reading the composed frame.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/overlay/render_interface_dx12.h"
#include "platform/d3d12/stand_in.h"
#include "platform/rmlui/core.h"
#include "platform/rmlui/file_interface.h"
#include "platform/rmlui/system_interface.h"

namespace Brask::Overlay::Testing {


// Collects RmlUi's warnings and errors so a test can look for a given text with saw(). Other log
// levels are dropped.
class CapturingSystem : public Rml::SystemInterface {
 public:
  bool LogMessage(Rml::Log::Type type, const Rml::String& message) override {
    if (type == Rml::Log::LT_ERROR || type == Rml::Log::LT_WARNING) messages.push_back(message);
    // RmlUi treats false as a request to break into the debugger, so a captured error still lets
    // the test run on.
    return true;
  }
  bool saw(const std::string& text) const {
    for (const auto& m : messages)
      if (m.find(text) != std::string::npos) return true;
    return false;
  }
  double GetElapsedTime() override { return time; }
  std::vector<std::string> messages;
  // Stands still unless a test changes it, which makes time-driven behaviour repeatable.
  double time = 0;
};

// Files from memory, by path.
class MemoryFiles : public Rml::FileInterface {
 public:
  std::map<std::string, std::vector<std::uint8_t>> files;
  Rml::FileHandle Open(const Rml::String& path) override {
    auto it = files.find(path);
    if (it == files.end()) return 0;
    open_.push_back({&it->second, 0});
    // A handle is the index in open_ plus one: the first Open returns 1 and reads open_[0]. That
    // leaves 0 free as RmlUi's mark for a failed open.
    return open_.size();
  }
  void Close(Rml::FileHandle) override {}
  size_t Read(void* buffer, size_t size, Rml::FileHandle file) override {
    auto& [data, pos] = open_[file - 1];
    const size_t n = std::min(size, data->size() - pos);
    std::memcpy(buffer, data->data() + pos, n);
    pos += n;
    return n;
  }
  bool Seek(Rml::FileHandle file, long offset, int origin) override {
    auto& [data, pos] = open_[file - 1];
    const long base = origin == SEEK_SET ? 0 : origin == SEEK_END ? static_cast<long>(data->size()) : static_cast<long>(pos);
    pos = static_cast<size_t>(base + offset);
    return true;
  }
  size_t Tell(Rml::FileHandle file) override { return open_[file - 1].second; }

 private:
  // Pairs a file's bytes with its read position. The pointer refers to the entry in files, so that
  // entry must stay in the map while the handle is in use.
  std::vector<std::pair<const std::vector<std::uint8_t>*, size_t>> open_;
};

struct Rgba {
  int r, g, b, a;
};

constexpr int kW = 64;
constexpr int kH = 48;

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    D3d12StandIn::clear_injections();
    previous_system_ = Rml::GetSystemInterface();
    previous_files_ = Rml::GetFileInterface();
    Rml::SetSystemInterface(&system_);
    Rml::SetFileInterface(&files_);
  }
  void TearDown() override {
    if (renderer_) {
      // Asked before the reset because the messages belong to the device, which the renderer
      // holds. The streamed front() is evaluated only when the list is not empty.
      EXPECT_TRUE(D3d12StandIn::debug_messages(renderer_->device()).empty())
          << D3d12StandIn::debug_messages(renderer_->device()).front();
      renderer_.reset();
    }
    Rml::SetSystemInterface(previous_system_);
    Rml::SetFileInterface(previous_files_);
    D3d12StandIn::clear_injections();
  }

  // Call this before quad() or frame(), which use renderer_ directly. A failed assertion leaves
  // make() but not the calling test.
  void make(RendererSettings settings = {}) {
    renderer_ = std::make_unique<RenderInterface_DX12>(kWindow, settings);
    ASSERT_TRUE(renderer_->is_valid()) << (system_.messages.empty() ? "" : system_.messages.front());
    renderer_->set_viewport(kW, kH);
  }

  template <typename Draw>
  D3d12StandIn::Frame frame(Draw&& draw) {
    renderer_->begin_frame();
    renderer_->clear();
    draw(*renderer_);
    renderer_->end_frame();
    // The flush comes before the read so that the frame read back holds the finished drawing.
    renderer_->flush();
    auto f = D3d12StandIn::read_window_frame(kWindow);
    EXPECT_TRUE(f.has_value());
    return f.value_or(D3d12StandIn::Frame{});
  }

  static Rgba at(const D3d12StandIn::Frame& f, int x, int y) {
    // Four bytes per pixel, rows without padding: in a frame 64 wide, pixel (2, 1) starts at byte
    // (64 + 2) * 4 = 264. The coordinates are not checked.
    const std::uint8_t* p = &f.rgba[(static_cast<std::size_t>(y) * f.width + static_cast<std::size_t>(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  // One step of tolerance per channel absorbs rounding, so 127 matches 128 but not 129.
  static bool near(Rgba a, Rgba b, int tolerance = 1) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
           std::abs(a.a - b.a) <= tolerance;
  }

  Rml::CompiledGeometryHandle quad(float x0, float y0, float x1, float y1, Rml::ColourbPremultiplied colour,
                                   float u1 = 1, float v1 = 1) {
    const Rml::Vertex v[4] = {{{x0, y0}, colour, {0, 0}}, {{x1, y0}, colour, {u1, 0}}, {{x1, y1}, colour, {u1, v1}},
                              {{x0, y1}, colour, {0, v1}}};
    // Two triangles share the diagonal from the first corner to the third. The corners run top
    // left, top right, bottom right, bottom left.
    const int i[6] = {0, 1, 2, 0, 2, 3};
    return renderer_->CompileGeometry(v, i);
  }

  // Every pixel inside [x0, x1) x [y0, y1) is `inside`, every other one `outside`.
  void expect_rect(const D3d12StandIn::Frame& f, int x0, int y0, int x1, int y1, Rgba inside, Rgba outside) {
    ASSERT_EQ(f.width, static_cast<std::uint32_t>(kW));
    ASSERT_EQ(f.height, static_cast<std::uint32_t>(kH));
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
        // The counter moves only on a mismatch, so the first three wrong pixels are printed and
        // the rest are just counted for the check below.
        if (!near(at(f, x, y), in ? inside : outside) && wrong++ < 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << at(f, x, y).r << "," << at(f, x, y).g << ","
                        << at(f, x, y).b << "," << at(f, x, y).a;
      }
    EXPECT_EQ(wrong, 0);
  }

  // A made-up handle that is the same for the renderer and for read_window_frame, which is how the
  // frame is found again.
  static constexpr HWND kWindow = 0x7a01;
  CapturingSystem system_;
  MemoryFiles files_;
  Rml::SystemInterface* previous_system_ = nullptr;
  Rml::FileInterface* previous_files_ = nullptr;
  std::unique_ptr<RenderInterface_DX12> renderer_;
};

inline const Rgba kClear{0, 0, 0, 0};
inline const Rgba kRed{255, 0, 0, 255};
inline const Rml::ColourbPremultiplied kRedVertex{255, 0, 0, 255};

}  // namespace Brask::Overlay::Testing
