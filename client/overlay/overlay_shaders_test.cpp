/*
 * Checks the shader sources and the program table without creating a device. A helper compiles a
 * source through D3DCompile and decodes the result to SPIR-V, from which a second helper reads the
 * byte offsets of the constants. The tests use these to pin the offsets, and they walk the table
 * and the build order to pin ids, sample counts and depth formats.
 */
#include "client/overlay/overlay_shaders.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "platform/d3d12/d3dcompiler.h"
#include "platform/d3d12/shader_blob.h"

namespace Brask::Overlay {
namespace {

// The result of one compile. The text in errors may be filled even when ok is true, since
// compilers also report warnings there.
struct Compiled {
  bool ok = false;
  std::string errors;
  std::vector<std::uint32_t> spirv;
};

// Succeeds only when the source compiles and the resulting blob also decodes. The entry point is
// main and no flags are set, so matrices use the default column-major packing.
Compiled compile(std::string_view source, const char* target) {
  Compiled out;
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  const HRESULT hr =
      D3DCompile(source.data(), source.size(), nullptr, nullptr, nullptr, "main", target, 0, 0, &code, &errors);
  if (errors) {
    // The text is copied before Release, which may free the blob's memory.
    out.errors.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    errors->Release();
  }
  if (SUCCEEDED(hr) && code) {
    auto decoded = D3d12Impl::decode_shader(code->GetBufferPointer(), code->GetBufferSize());
    out.ok = decoded.has_value();
    if (decoded) out.spirv = decoded->spirv;
  }
  if (code) code->Release();
  return out;
}

// Constant-buffer member name -> byte offset, read from the SPIR-V
// decorations the compiler emitted.
std::map<std::string, std::uint32_t> member_offsets(const std::vector<std::uint32_t>& w) {
  // Opcode and decoration numbers from the SPIR-V specification.
  constexpr std::uint32_t kOpMemberName = 6, kOpMemberDecorate = 72, kDecorationOffset = 35;
  // Both maps use the pair of struct id and member index as key, which is how names and offsets
  // are matched below.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> names;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> offsets;
  // The first five words of a module are its header; instructions follow.
  for (std::size_t i = 5; i < w.size();) {
    // An instruction's first word holds the opcode in its low 16 bits and the length in words,
    // itself included, in its high 16 bits.
    const std::uint32_t op = w[i] & 0xFFFF;
    const std::uint32_t len = w[i] >> 16;
    // A zero length would loop forever, and a length past the end would read outside the vector.
    if (len == 0 || i + len > w.size()) break;
    // The name is a null-terminated string packed into the words after the struct id and member
    // index.
    if (op == kOpMemberName && len >= 4)
      names[{w[i + 1], w[i + 2]}] = reinterpret_cast<const char*>(&w[i + 3]);
    if (op == kOpMemberDecorate && len >= 5 && w[i + 3] == kDecorationOffset) offsets[{w[i + 1], w[i + 2]}] = w[i + 4];
    i += len;
  }
  std::map<std::string, std::uint32_t> out;
  for (const auto& [key, name] : names) {
    auto o = offsets.find(key);
    // Only constant-buffer fields begin with m_, so the members of input and output structs drop
    // out here.
    if (o != offsets.end() && name.rfind("m_", 0) == 0) out[name] = o->second;
  }
  return out;
}

TEST(OverlayShadersTest, EveryProgramsShadersCompile) {
  for (const ProgramDesc& p : kPrograms) {
    const Compiled vs = compile(vertex_shader_source(p.vertex), "vs_5_0");
    const Compiled ps = compile(pixel_shader_source(p.pixel), "ps_5_0");
    EXPECT_TRUE(vs.ok) << "program " << static_cast<std::uint32_t>(p.id) << " vertex: " << vs.errors;
    EXPECT_TRUE(ps.ok) << "program " << static_cast<std::uint32_t>(p.id) << " pixel: " << ps.errors;
  }
}

// Compares whole maps, so an added, missing or moved field fails. In the gradient block the
// 64-byte matrix puts m_translate at 64, and 16 stop colours of 16 bytes from 96 put the positions
// at 96 + 256 = 352.
TEST(OverlayShadersTest, ConstantFieldsSitWhereTheSlotWritersPutThem) {
  using Offsets = std::map<std::string, std::uint32_t>;
  struct Case {
    const char* what;
    std::string_view source;
    const char* target;
    Offsets want;
  };
  const Case cases[] = {
      {"transform", vertex_shader_source(VertexShader::Transform), "vs_5_0", {{"m_transform", 0}, {"m_translate", 64}}},
      {"gradient", pixel_shader_source(PixelShader::Gradient), "ps_5_0",
       {{"m_transform", 0}, {"m_translate", 64}, {"m_func", 72}, {"m_num_stops", 76}, {"m_p", 80}, {"m_v", 88},
        {"m_stop_colors", 96}, {"m_stop_positions", 352}}},
      {"creation", pixel_shader_source(PixelShader::Creation), "ps_5_0",
       {{"m_transform", 0}, {"m_translate", 64}, {"m_dimensions", 72}, {"m_value", 80}}},
      {"blur", pixel_shader_source(PixelShader::Blur), "ps_5_0",
       {{"m_transform", 0}, {"m_translate", 64}, {"m_texelOffset", 72}, {"m_weights", 80}, {"m_texCoordMin", 96},
        {"m_texCoordMax", 104}}},
      {"drop shadow", pixel_shader_source(PixelShader::DropShadow), "ps_5_0",
       {{"m_texCoordMin", 0}, {"m_texCoordMax", 8}, {"m_color", 16}}},
      {"colour matrix", pixel_shader_source(PixelShader::ColorMatrix), "ps_5_0", {{"m_color_matrix", 0}}},
  };
  for (const Case& c : cases) {
    const Compiled compiled = compile(c.source, c.target);
    ASSERT_TRUE(compiled.ok) << c.what << ": " << compiled.errors;
    EXPECT_EQ(member_offsets(compiled.spirv), c.want) << c.what;
  }
  // 16 stop colours of 16 bytes and 4 packed position rows end the slot.
  EXPECT_EQ(352u + 4u * 16u, kConstantSlotSize);
}

TEST(OverlayShadersTest, SampleCountsAndDepthFormatsFollowTheTable) {
  std::set<std::uint32_t> frame_samples;
  std::set<std::uint32_t> no_depth;
  for (std::uint32_t i = 0; i < kProgramCount; ++i) {
    // Lookups use id - 1 as the index, so the rows must stay in enumerator order.
    EXPECT_EQ(static_cast<std::uint32_t>(kPrograms[i].id), i + 1);
    if (kPrograms[i].frame_samples) frame_samples.insert(i + 1);
    if (!kPrograms[i].depth_stencil) no_depth.insert(i + 1);
  }
  EXPECT_EQ(frame_samples, (std::set<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 17}));
  // Program 17 draws with the layer's depth-stencil view bound.
  EXPECT_EQ(no_depth, (std::set<std::uint32_t>{13, 14, 18, 19, 20, 21, 22}));
  // The set drops duplicates, so one repeated id would leave 21 entries instead of 22.
  std::set<std::uint32_t> built(kProgramBuildOrder.begin(), kProgramBuildOrder.end());
  EXPECT_EQ(built.size(), kProgramCount);
}

// Shows that the helper can fail, without which the compile test above would prove little.
TEST(OverlayShadersTest, BrokenSourceComesBackWithCompilerText) {
  const Compiled c = compile("float4 main() : SV_Target { return undefined_name; }", "ps_5_0");
  EXPECT_FALSE(c.ok);
  EXPECT_FALSE(c.errors.empty());
}

}  // namespace
}  // namespace Brask::Overlay
