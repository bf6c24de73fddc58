#pragma once
// The renderer's shader programs: HLSL source text compiled at start-up, and
// the fixed pipeline settings of each of the 22 programs.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Brask::Overlay {

enum class PipelineProgram : std::uint32_t {
  None = 0,
  Color,
  ColorStencilTest,
  ClipMaskSet,
  ClipMaskSetInverse,
  ClipMaskIntersect,
  ColorNoStencil,
  Texture,
  TextureStencilTest,
  TextureNoStencil,
  Gradient,
  Creation,
  Passthrough,
  PassthroughPostprocess,
  PassthroughBlendFactor,
  LayerComposite,
  LayerCompositeStencilTest,
  LayerCompositeReplace,
  PassthroughNoBlend,
  ColorMatrix,
  BlendMask,
  Blur,
  DropShadow,
};
inline constexpr std::uint32_t kProgramCount = 22;

enum class VertexShader { Transform, Passthrough, Blur };
enum class PixelShader { Color, Texture, Passthrough, Blur, DropShadow, ColorMatrix, BlendMask, Gradient, Creation };

// Root-signature layouts by their parameters, in order.
enum class RootLayout {
  A,  // b0 vertex
  B,  // b0 vertex, t0 pixel; sampler
  C,  // b0 vertex, b0 pixel
  D,  // t0 pixel; sampler
  E,  // t0 pixel, b0 pixel; sampler
  F,  // t0 pixel, t1 pixel; sampler
  G,  // t0 pixel, b0 vertex, b0 pixel; sampler
};

enum class BlendMode { Premultiplied, PremultipliedNoColorWrite, BlendFactor, None };
enum class StencilFunc { Always, Equal };
enum class StencilPass { Keep, Replace, Increment };

struct ProgramDesc {
  PipelineProgram id;
  VertexShader vertex;
  PixelShader pixel;
  RootLayout layout;
  BlendMode blend;
  bool stencil_enabled;
  StencilFunc stencil_func;
  StencilPass stencil_pass;
  std::uint8_t stencil_write_mask;
  bool depth_stencil;   // D32_FLOAT_S8X24_UINT when true, UNKNOWN otherwise
  bool frame_samples;   // the renderer's sample count when true, 1 otherwise
};

// Indexed by id − 1.
extern const std::array<ProgramDesc, kProgramCount> kPrograms;

// The order the programs are built in at start-up (ids).
extern const std::array<std::uint32_t, kProgramCount> kProgramBuildOrder;

std::string_view vertex_shader_source(VertexShader shader);
std::string_view pixel_shader_source(PixelShader shader);

// Byte size of one constant slot: the largest constant layout of any program.
inline constexpr std::uint32_t kConstantSlotSize = 416;

}  // namespace Brask::Overlay
