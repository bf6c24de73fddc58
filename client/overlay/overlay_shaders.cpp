/*
 * Supplies the HLSL text and the fixed pipeline settings from which the overlay's programs are
 * built. A row of kPrograms names its shaders by enumerator, and the two lookup functions at the
 * end turn those into source text. Vertex and pixel shaders meet through matching semantics, while
 * constants meet the code that fills them through byte offsets alone. That is why some shaders
 * declare constants they never read: removing one would shift those after it. Ids start at 1, so
 * the row for an id is at id - 1.
 */
#include "client/overlay/overlay_shaders.h"

namespace Brask::Overlay {

namespace {

// Adds the translation before applying the matrix, so m_translate is in the geometry's own
// untransformed units. The matrix stands on the left of a column vector; swapping the arguments of
// mul would transpose it. The output struct carries the same semantics as the pixel shaders'
// input, so colour and uv arrive there interpolated.
constexpr std::string_view kTransformVs = R"(
cbuffer ConstantBuffer : register(b0) {
  float4x4 m_transform;
  float2 m_translate;
};
struct VS_INPUT {
  float2 position : POSITION;
  float4 color : COLOR;
  float2 uv : TEXCOORD;
};
struct PS_OUTPUT {
  float4 position : SV_Position;
  float4 color : COLOR;
  float2 uv : TEXCOORD;
};
PS_OUTPUT main(VS_INPUT input) {
  PS_OUTPUT output;
  output.position = mul(m_transform, float4(input.position + m_translate, 0.0, 1.0));
  output.color = input.color;
  output.uv = input.uv;
  return output;
}
)";

// Full-screen quads are in clip space already; v turns over so targets are
// sampled upright.
constexpr std::string_view kPassthroughVs = R"(
struct VS_INPUT {
  float2 position : POSITION;
  float4 color : COLOR;
  float2 uv : TEXCOORD;
};
struct PS_OUTPUT {
  float4 position : SV_Position;
  float4 color : COLOR;
  float2 uv : TEXCOORD;
};
PS_OUTPUT main(VS_INPUT input) {
  PS_OUTPUT output;
  output.position = float4(input.position.x, input.position.y, 0.0, 1.0);
  output.color = input.color;
  output.uv = float2(input.uv.x, 1.0 - input.uv.y);
  return output;
}
)";

// Works out the seven sample positions per vertex, centred on the input uv. BLUR_NUM_WEIGHTS is (7
// + 1) / 2 = 4, so the factor is i - 3: index 0 gives uv + 3 offsets, index 3 gives uv itself and
// index 6 gives uv - 3 offsets. The direction of m_texelOffset sets the blur axis, so one shader
// serves horizontal and vertical passes. Unlike kPassthroughVs it leaves v unturned; kBlurPs turns
// it when sampling.
constexpr std::string_view kBlurVs = R"(
#define BLUR_SIZE 7
#define BLUR_NUM_WEIGHTS ((BLUR_SIZE + 1) / 2)
cbuffer SharedConstantBuffer : register(b0) {
  float4x4 m_transform;
  float2 m_translate;
  float2 m_texelOffset;
  float4 m_weights;
  float2 m_texCoordMin;
  float2 m_texCoordMax;
};
struct VS_INPUT {
  float2 position : POSITION;
  float4 color : COLOR;
  float2 uv : TEXCOORD;
};
struct PS_OUTPUT {
  float4 position : SV_Position;
  float2 uv[BLUR_SIZE] : TEXCOORD;
};
PS_OUTPUT main(VS_INPUT input) {
  PS_OUTPUT output;
  output.position = float4(input.position.x, input.position.y, 1.0, 1.0);
  for (int i = 0; i < BLUR_SIZE; i++)
    output.uv[i] = input.uv - float(i - BLUR_NUM_WEIGHTS + 1) * m_texelOffset;
  return output;
}
)";

// Needs no texture or pixel constants, which is why it fits root layout A. The clip mask programs
// use it as well and differ from the plain colour ones in their blend and stencil settings.
constexpr std::string_view kColorPs = R"(
struct PS_OUTPUT {
  float4 position : SV_Position;
  float4 color : COLOR;
  float2 uv : TEXCOORD;
};
float4 main(PS_OUTPUT input) : SV_Target {
  return input.color;
}
)";

// Multiplying all four channels keeps premultiplied colour premultiplied: a half-covered white
// texel (0.5, 0.5, 0.5, 0.5) times opaque red (1, 0, 0, 1) gives (0.5, 0, 0, 0.5).
constexpr std::string_view kTexturePs = R"(
Texture2D g_InputTexture : register(t0);
SamplerState g_SamplerLinear : register(s0);
struct PS_OUTPUT {
  float4 position : SV_Position;
  float4 color : COLOR;
  float2 uv : TEXCOORD;
};
float4 main(PS_OUTPUT input) : SV_Target {
  return input.color * g_InputTexture.Sample(g_SamplerLinear, input.uv);
}
)";

// Copies the texel and ignores the vertex colour. Seven rows of kPrograms share it, and their
// results differ only through blend, stencil, depth format and sample count.
constexpr std::string_view kPassthroughPs = R"(
Texture2D g_InputTexture : register(t0);
SamplerState g_SamplerLinear : register(s0);
struct PS_OUTPUT {
  float4 position : SV_Position;
  float4 color : COLOR;
  float2 uv : TEXCOORD;
};
float4 main(PS_OUTPUT input) : SV_Target {
  return g_InputTexture.Sample(g_SamplerLinear, input.uv);
}
)";

// Sums seven weighted samples using four stored weights, since the kernel is symmetric: abs(i - 3)
// runs 3, 2, 1, 0, 1, 2, 3. The total is therefore w0 + 2 * (w1 + w2 + w3), and the shader does
// not normalise it. A sample outside the bounds counts as transparent, because step makes its
// factor 0; the bounds themselves are inside. The bounds are tested on the unturned uv, and v is
// turned only for the texture read. The constant block must stay identical to the one in kBlurVs.
constexpr std::string_view kBlurPs = R"(
#define BLUR_SIZE 7
#define BLUR_NUM_WEIGHTS ((BLUR_SIZE + 1) / 2)
Texture2D g_InputTexture : register(t0);
SamplerState g_SamplerLinear : register(s0);
cbuffer SharedConstantBuffer : register(b0) {
  float4x4 m_transform;
  float2 m_translate;
  float2 m_texelOffset;
  float4 m_weights;
  float2 m_texCoordMin;
  float2 m_texCoordMax;
};
struct PS_OUTPUT {
  float4 position : SV_Position;
  float2 uv[BLUR_SIZE] : TEXCOORD;
};
float4 main(PS_OUTPUT input) : SV_Target {
  float4 color = float4(0.0, 0.0, 0.0, 0.0);
  for (int i = 0; i < BLUR_SIZE; i++) {
    float2 uv = input.uv[i];
    float2 inside = step(m_texCoordMin, uv) * step(uv, m_texCoordMax);
    float weight = m_weights[abs(i - BLUR_NUM_WEIGHTS + 1)];
    color += g_InputTexture.Sample(g_SamplerLinear, float2(uv.x, 1.0 - uv.y)) * weight * inside.x * inside.y;
  }
  return color;
}
)";

// Uses only the alpha of the input as coverage and tints it with m_color: alpha 0.5 and colour
// (0.2, 0, 0, 0.4) give (0.1, 0, 0, 0.2). Outside the bounds the result is fully transparent. The
// uv was already turned over by kPassthroughVs, so these bounds are in turned coordinates, unlike
// those of the blur. The block has no transform in front, so its fields start at byte 0.
constexpr std::string_view kDropShadowPs = R"(
Texture2D g_InputTexture : register(t0);
SamplerState g_SamplerLinear : register(s0);
cbuffer DropShadowBuffer : register(b0) {
  float2 m_texCoordMin;
  float2 m_texCoordMax;
  float4 m_color;
};
struct PS_OUTPUT {
  float4 position : SV_Position;
  float4 color : COLOR;
  float2 uv : TEXCOORD;
};
float4 main(PS_OUTPUT input) : SV_Target {
  float2 inside = step(m_texCoordMin, input.uv) * step(input.uv, m_texCoordMax);
  return g_InputTexture.Sample(g_SamplerLinear, input.uv).a * m_color * inside.x * inside.y;
}
)";

// Only red, green and blue come from the matrix; the source alpha is kept and the matrix's fourth
// row has no effect. The fourth column is multiplied by alpha, so a constant added to a colour
// shrinks with coverage and a fully transparent texel stays at zero.
constexpr std::string_view kColorMatrixPs = R"(
Texture2D g_InputTexture : register(t0);
SamplerState g_SamplerLinear : register(s0);
cbuffer ConstantBuffer : register(b0) {
  float4x4 m_color_matrix;
};
struct PS_OUTPUT {
  float4 position : SV_Position;
  float4 color : COLOR;
  float2 uv : TEXCOORD;
};
float4 main(PS_OUTPUT input) : SV_Target {
  float4 c = g_InputTexture.Sample(g_SamplerLinear, input.uv);
  return float4(mul(m_color_matrix, c).rgb, c.a);
}
)";

// Scales all four channels by the mask's alpha, so premultiplied colour stays consistent; the
// mask's own colour is ignored. Both textures are read at the same uv and must therefore cover the
// same area. Reading t1 is what requires root layout F.
constexpr std::string_view kBlendMaskPs = R"(
Texture2D g_InputTexture : register(t0);
Texture2D g_MaskTexture : register(t1);
SamplerState g_SamplerLinear : register(s0);
struct PS_OUTPUT {
  float4 position : SV_Position;
  float4 color : COLOR;
  float2 uv : TEXCOORD;
};
float4 main(PS_OUTPUT input) : SV_Target {
  return g_InputTexture.Sample(g_SamplerLinear, input.uv) * g_MaskTexture.Sample(g_SamplerLinear, input.uv).a;
}
)";

// Turns a position into t, then blends through the stops. Linear: start 10 and vector 100 put
// position 60 at 5000 / 10000 = 0.5. Radial: m_v scales the distance, so 0.01 puts 50 units at
// 0.5. Conic: with m_v (1, 0), a point to the right gives 0.25. Repeating wraps t between the
// first and last stops: for 0.2 to 0.6, 0.9 becomes 0.5; floor in glsl_mod also wraps values below
// the first stop, where fmod would keep the sign. Positions are packed four to a row because array
// elements take 16 bytes each: position 6 is [1][2].
constexpr std::string_view kGradientPs = R"(
#define MAX_NUM_STOPS 16
#define MAX_NUM_STOPS_PACKED (MAX_NUM_STOPS / 4)
#define LINEAR 0
#define RADIAL 1
#define CONIC 2
#define REPEATING_LINEAR 3
#define REPEATING_RADIAL 4
#define REPEATING_CONIC 5
#define PI 3.14159265
cbuffer SharedConstantBuffer : register(b0) {
  float4x4 m_transform;
  float2 m_translate;
  int m_func;
  int m_num_stops;
  float2 m_p;
  float2 m_v;
  float4 m_stop_colors[MAX_NUM_STOPS];
  float4 m_stop_positions[MAX_NUM_STOPS_PACKED];
};
struct PS_OUTPUT {
  float4 position : SV_Position;
  float4 color : COLOR;
  float2 uv : TEXCOORD;
};
float glsl_mod(float x, float y) {
  return x - y * floor(x / y);
}
float stop_position(int i) {
  return m_stop_positions[i / 4][i % 4];
}
float4 main(PS_OUTPUT input) : SV_Target {
  float t = 0.0;
  if (m_func == LINEAR || m_func == REPEATING_LINEAR) {
    t = dot(m_v, input.uv - m_p) / dot(m_v, m_v);
  } else if (m_func == RADIAL || m_func == REPEATING_RADIAL) {
    t = length(m_v * (input.uv - m_p));
  } else {
    float2 d = input.uv - m_p;
    float2 V = float2(d.x * m_v.x + d.y * m_v.y, -d.x * m_v.y + d.y * m_v.x);
    t = 0.5 + atan2(-V.x, V.y) / (2.0 * PI);
  }
  if (m_func == REPEATING_LINEAR || m_func == REPEATING_RADIAL || m_func == REPEATING_CONIC) {
    float t0 = stop_position(0);
    float t1 = stop_position(m_num_stops - 1);
    // One stop, or stops at one place, leave nothing to repeat.
    if (t1 - t0 > 0.0) t = t0 + glsl_mod(t - t0, t1 - t0);
  }
  float4 color = m_stop_colors[0];
  for (int i = 1; i < m_num_stops; i++)
    color = lerp(color, m_stop_colors[i], smoothstep(stop_position(i - 1), stop_position(i), t));
  return input.color * color;
}
)";

// Draws an animated pattern from uv and m_value. Scaling p.x by width over height keeps the rings
// round in a box that is not square. Each colour channel runs the same formula 0.07 further along
// in z, which separates the colours, and glsl_mod folds the shifted uv back into 0 to 1. Only
// alpha is taken from the vertex colour.
constexpr std::string_view kCreationPs = R"(
cbuffer SharedConstantBuffer : register(b0) {
  float4x4 m_transform;
  float2 m_translate;
  float2 m_dimensions;
  float m_value;
};
struct PS_OUTPUT {
  float4 position : SV_Position;
  float4 color : COLOR;
  float2 uv : TEXCOORD;
};
float2 glsl_mod(float2 x, float y) {
  return x - y * floor(x / y);
}
float4 main(PS_OUTPUT input) : SV_Target {
  float t = m_value;
  float3 c;
  float l;
  for (int i = 0; i < 3; i++) {
    float2 p = input.uv - float2(0.5, 0.5);
    p.x *= m_dimensions.x / m_dimensions.y;
    float z = t + 0.07 * float(i);
    l = length(p);
    float2 q = input.uv + p / l * (sin(z) + 1.0) * abs(sin(l * 9.0 - z - z));
    c[i] = 0.01 / length(glsl_mod(q, 1.0) - 0.5);
  }
  return float4(c / l, input.color.a);
}
)";

using enum PipelineProgram;
using VS = VertexShader;
using PS = PixelShader;
using L = RootLayout;
using B = BlendMode;
using F = StencilFunc;
using P = StencilPass;

}  // namespace

// Program 17 draws with the layer's depth-stencil view bound, so it names the
// layers' depth-stencil format.
const std::array<ProgramDesc, kProgramCount> kPrograms = {{
    {Color, VS::Transform, PS::Color, L::A, B::Premultiplied, true, F::Always, P::Keep, 0xFF, true, true},
    {ColorStencilTest, VS::Transform, PS::Color, L::A, B::Premultiplied, true, F::Equal, P::Keep, 0xFF, true, true},
    {ClipMaskSet, VS::Transform, PS::Color, L::A, B::PremultipliedNoColorWrite, true, F::Always, P::Replace, 0xFF, true, true},
    {ClipMaskSetInverse, VS::Transform, PS::Color, L::A, B::PremultipliedNoColorWrite, true, F::Always, P::Replace, 0xFF, true,
     true},
    {ClipMaskIntersect, VS::Transform, PS::Color, L::A, B::PremultipliedNoColorWrite, true, F::Always, P::Increment, 0xFF, true,
     true},
    {ColorNoStencil, VS::Transform, PS::Color, L::A, B::Premultiplied, false, F::Equal, P::Keep, 0xFF, true, true},
    {Texture, VS::Transform, PS::Texture, L::B, B::Premultiplied, true, F::Always, P::Keep, 0xFF, true, true},
    {TextureStencilTest, VS::Transform, PS::Texture, L::B, B::Premultiplied, true, F::Equal, P::Keep, 0xFF, true, true},
    {TextureNoStencil, VS::Transform, PS::Texture, L::B, B::Premultiplied, false, F::Equal, P::Keep, 0xFF, true, true},
    {Gradient, VS::Transform, PS::Gradient, L::C, B::Premultiplied, true, F::Always, P::Keep, 0x00, true, true},
    {Creation, VS::Transform, PS::Creation, L::C, B::Premultiplied, true, F::Always, P::Keep, 0x00, true, true},
    {Passthrough, VS::Passthrough, PS::Passthrough, L::D, B::Premultiplied, true, F::Equal, P::Keep, 0x00, true, false},
    {PassthroughPostprocess, VS::Passthrough, PS::Passthrough, L::D, B::Premultiplied, true, F::Equal, P::Keep, 0x00, false, false},
    {PassthroughBlendFactor, VS::Passthrough, PS::Passthrough, L::D, B::BlendFactor, true, F::Equal, P::Keep, 0x00, false, false},
    {LayerComposite, VS::Passthrough, PS::Passthrough, L::D, B::Premultiplied, true, F::Always, P::Keep, 0x00, true, true},
    {LayerCompositeStencilTest, VS::Passthrough, PS::Passthrough, L::D, B::Premultiplied, true, F::Equal, P::Keep, 0x00, true,
     true},
    {LayerCompositeReplace, VS::Passthrough, PS::Passthrough, L::D, B::None, true, F::Always, P::Keep, 0xFF, true, true},
    {PassthroughNoBlend, VS::Passthrough, PS::Passthrough, L::D, B::None, true, F::Always, P::Keep, 0xFF, false, false},
    {ColorMatrix, VS::Passthrough, PS::ColorMatrix, L::E, B::None, true, F::Equal, P::Keep, 0x00, false, false},
    {BlendMask, VS::Passthrough, PS::BlendMask, L::F, B::None, true, F::Equal, P::Keep, 0x00, false, false},
    {Blur, VS::Blur, PS::Blur, L::G, B::None, true, F::Always, P::Keep, 0xFF, false, false},
    {DropShadow, VS::Passthrough, PS::DropShadow, L::E, B::None, true, F::Equal, P::Keep, 0x00, false, false},
}};

// Holds ids, not table indexes: the first entry, 20, is BlendMask at kPrograms[19]. Each id from 1
// to 22 must appear exactly once, or a program is built twice and another not at all. A list left
// too short would be filled up with 0, which is PipelineProgram::None.
const std::array<std::uint32_t, kProgramCount> kProgramBuildOrder = {20, 21, 1, 2, 3, 4, 5, 6, 19, 11, 22,
                                                                      10, 12, 13, 14, 15, 16, 17, 18, 7, 8, 9};

// The view points at a string literal, so it stays valid for the whole run and needs no copy.
// Leaving out a default case lets compilers warn when a new enumerator has no source.
std::string_view vertex_shader_source(VertexShader shader) {
  switch (shader) {
    case VertexShader::Transform: return kTransformVs;
    case VertexShader::Passthrough: return kPassthroughVs;
    case VertexShader::Blur: return kBlurVs;
  }
  // Reached only by a value that matches no enumerator; the caller gets an empty source.
  return {};
}

// Works like vertex_shader_source. The chosen shader must read only the registers that the
// program's root layout provides, for example t0 and t1 for BlendMask in layout F.
std::string_view pixel_shader_source(PixelShader shader) {
  switch (shader) {
    case PixelShader::Color: return kColorPs;
    case PixelShader::Texture: return kTexturePs;
    case PixelShader::Passthrough: return kPassthroughPs;
    case PixelShader::Blur: return kBlurPs;
    case PixelShader::DropShadow: return kDropShadowPs;
    case PixelShader::ColorMatrix: return kColorMatrixPs;
    case PixelShader::BlendMask: return kBlendMaskPs;
    case PixelShader::Gradient: return kGradientPs;
    case PixelShader::Creation: return kCreationPs;
  }
  return {};
}

}  // namespace Brask::Overlay
