/*
 * Turns each entry of kPrograms into one root signature and one pipeline state and keeps both at
 * index id - 1. build drops what the set held, then walks kProgramBuildOrder and hands one entry
 * at a time to build_program, which creates the root signature, compiles both shaders and creates
 * the pipeline from them. A failing step ends the walk, but objects created before it stay in the
 * arrays until release. So a non-null pointer from pipeline or root_signature does not prove that
 * the build succeeded; valid does.
 */
#include "client/overlay/program_set.h"

#include <cfloat>
#include <string>
#include <vector>

#include "platform/d3d12/d3dcompiler.h"
#include "platform/rmlui/log.h"

namespace Brask::Overlay {

namespace {

// Holds one COM reference and drops it at the end of the scope, so the early returns of
// build_program need no cleanup. It must not be copied, since both copies would release the same
// blob, and p must be null when its address goes to an out parameter.
struct Blob {
  ID3DBlob* p = nullptr;
  ~Blob() {
    if (p) p->Release();
  }
  std::string text() const {
    return p ? std::string(static_cast<const char*>(p->GetBufferPointer()), p->GetBufferSize()) : std::string();
  }
};

// Root constant buffer at register b0, space 0. Layouts C and G use it twice, which is legal only
// because one is visible to the vertex stage and the other to the pixel stage.
D3D12_ROOT_PARAMETER cbv(D3D12_SHADER_VISIBILITY visibility) {
  D3D12_ROOT_PARAMETER p{};
  p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  p.Descriptor = {0, 0};
  p.ShaderVisibility = visibility;
  return p;
}

// Stores the pointer, not the range, so the range has to live until the root signature is
// serialised.
D3D12_ROOT_PARAMETER table(const D3D12_DESCRIPTOR_RANGE* range) {
  D3D12_ROOT_PARAMETER p{};
  p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  p.DescriptorTable = {1, range};
  p.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  return p;
}

// The starting value writes the source unchanged, and None keeps it. Premultiplied adds the source
// to the target times 1 - alpha: 0.5 at alpha 0.5 over 0.2 gives 0.5 + 0.2 * 0.5 = 0.6.
// BlendFactor scales the source by the factor set on the command list and drops the target.
D3D12_RENDER_TARGET_BLEND_DESC blend_for(BlendMode mode) {
  D3D12_RENDER_TARGET_BLEND_DESC b{0, 0, D3D12_BLEND_ONE, D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD, D3D12_BLEND_ONE,
                                   D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD, D3D12_LOGIC_OP_NOOP,
                                   D3D12_COLOR_WRITE_ENABLE_ALL};
  switch (mode) {
    case BlendMode::Premultiplied:
    case BlendMode::PremultipliedNoColorWrite:
      b.BlendEnable = 1;
      b.SrcBlend = b.SrcBlendAlpha = D3D12_BLEND_ONE;
      b.DestBlend = b.DestBlendAlpha = D3D12_BLEND_INV_SRC_ALPHA;
      if (mode == BlendMode::PremultipliedNoColorWrite) b.RenderTargetWriteMask = 0;
      break;
    case BlendMode::BlendFactor:
      b.BlendEnable = 1;
      b.SrcBlend = b.SrcBlendAlpha = D3D12_BLEND_BLEND_FACTOR;
      b.DestBlend = b.DestBlendAlpha = D3D12_BLEND_ZERO;
      break;
    case BlendMode::None:
      break;
  }
  return b;
}

const char* stage_name(bool vertex) { return vertex ? "vertex" : "pixel"; }

}  // namespace

bool ProgramSet::build(ID3D12Device* device, std::uint32_t frame_samples) {
  release();
  // A null device skips the loop and gives false without a log message.
  valid_ = device != nullptr;
  for (std::uint32_t id : kProgramBuildOrder) {
    if (!valid_) break;
    // Ids start at 1. The entry is looked up by id but its objects are stored by desc.id, so
    // kPrograms has to stay in id order.
    valid_ = build_program(device, kPrograms[id - 1], frame_samples);
  }
  return valid_;
}

bool ProgramSet::build_program(ID3D12Device* device, const ProgramDesc& desc, std::uint32_t frame_samples) {
  const auto id = static_cast<std::uint32_t>(desc.id);
  const D3D12_DESCRIPTOR_RANGE t0{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
  const D3D12_DESCRIPTOR_RANGE t1{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 1, 0, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
  std::vector<D3D12_ROOT_PARAMETER> params;
  bool sampler = true;
  // The order here fixes the root parameter index that drawing code must bind to. In G the texture
  // is 0, the vertex constants 1 and the pixel constants 2, while in B the constants are 0 and the
  // texture 1.
  switch (desc.layout) {
    case RootLayout::A:
      params = {cbv(D3D12_SHADER_VISIBILITY_VERTEX)};
      sampler = false;
      break;
    case RootLayout::B: params = {cbv(D3D12_SHADER_VISIBILITY_VERTEX), table(&t0)}; break;
    case RootLayout::C:
      params = {cbv(D3D12_SHADER_VISIBILITY_VERTEX), cbv(D3D12_SHADER_VISIBILITY_PIXEL)};
      sampler = false;
      break;
    case RootLayout::D: params = {table(&t0)}; break;
    case RootLayout::E: params = {table(&t0), cbv(D3D12_SHADER_VISIBILITY_PIXEL)}; break;
    case RootLayout::F: params = {table(&t0), table(&t1)}; break;
    case RootLayout::G:
      params = {table(&t0), cbv(D3D12_SHADER_VISIBILITY_VERTEX), cbv(D3D12_SHADER_VISIBILITY_PIXEL)};
      break;
  }
  const D3D12_STATIC_SAMPLER_DESC linear{D3D12_FILTER_MIN_MAG_MIP_LINEAR,
                                         D3D12_TEXTURE_ADDRESS_MODE_WRAP,
                                         D3D12_TEXTURE_ADDRESS_MODE_WRAP,
                                         D3D12_TEXTURE_ADDRESS_MODE_WRAP,
                                         0.0f,
                                         0,
                                         D3D12_COMPARISON_FUNC_NEVER,
                                         D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK,
                                         0.0f,
                                         FLT_MAX,
                                         0,
                                         0,
                                         D3D12_SHADER_VISIBILITY_PIXEL};
  // The input layout flag is needed because the pipeline below reads vertices through one. The
  // description points into params and linear, so both must outlive the serialise call.
  const D3D12_ROOT_SIGNATURE_DESC rs_desc{
      static_cast<UINT>(params.size()), params.data(), sampler ? 1u : 0u, sampler ? &linear : nullptr,
      D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT | D3D12_ROOT_SIGNATURE_FLAG_DENY_HULL_SHADER_ROOT_ACCESS |
          D3D12_ROOT_SIGNATURE_FLAG_DENY_DOMAIN_SHADER_ROOT_ACCESS |
          D3D12_ROOT_SIGNATURE_FLAG_DENY_GEOMETRY_SHADER_ROOT_ACCESS};

  Blob serialized, serialize_errors;
  HRESULT hr = D3D12SerializeRootSignature(&rs_desc, D3D_ROOT_SIGNATURE_VERSION_1, &serialized.p, &serialize_errors.p);
  if (FAILED(hr) || !serialized.p) {
    // The cast through 32 bits stops sign extension where long has 64 bits, so E_FAIL prints as
    // 0x80004005.
    Rml::Log::Message(Rml::Log::LT_ERROR, "DirectX-12: could not serialize the root signature of program %u (HRESULT 0x%08lx): %s",
                      id, static_cast<unsigned long>(static_cast<std::uint32_t>(hr)), serialize_errors.text().c_str());
    return false;
  }
  // A reference into the array, so the set owns the object at once and release frees it even if a
  // later step fails. The slot is null here because build released the old one.
  ID3D12RootSignature*& root = root_signatures_[id - 1];
  hr = device->CreateRootSignature(0, serialized.p->GetBufferPointer(), serialized.p->GetBufferSize(),
                                   ID3D12RootSignature::kIid, reinterpret_cast<void**>(&root));
  if (FAILED(hr) || !root) {
    Rml::Log::Message(Rml::Log::LT_ERROR, "DirectX-12: could not create the root signature of program %u (HRESULT 0x%08lx).",
                      id, static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
    return false;
  }

  Blob code[2];
  for (int stage = 0; stage < 2; ++stage) {
    const bool vertex = stage == 0;
    const std::string_view source = vertex ? vertex_shader_source(desc.vertex) : pixel_shader_source(desc.pixel);
    Blob errors;
    // The size is passed since a string_view need not end in a null. Without an include handler,
    // the sources cannot include other files.
    hr = D3DCompile(source.data(), source.size(), nullptr, nullptr, nullptr, "main", vertex ? "vs_5_0" : "ps_5_0", 0, 0,
                    &code[stage].p, &errors.p);
    if (FAILED(hr) || !code[stage].p) {
      Rml::Log::Message(Rml::Log::LT_ERROR, "DirectX-12: could not compile the %s shader of program %u (HRESULT 0x%08lx): %s",
                        stage_name(vertex), id, static_cast<unsigned long>(static_cast<std::uint32_t>(hr)),
                        errors.text().c_str());
      return false;
    }
  }

  // Position takes bytes 0 to 7, colour 8 to 11 and texture coordinates 12 to 19, so vertex
  // buffers need this layout with a stride of 20.
  static const D3D12_INPUT_ELEMENT_DESC kInputs[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 8, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
  };
  D3D12_GRAPHICS_PIPELINE_STATE_DESC pso{};
  pso.pRootSignature = root;
  pso.VS = {code[0].p->GetBufferPointer(), code[0].p->GetBufferSize()};
  pso.PS = {code[1].p->GetBufferPointer(), code[1].p->GetBufferSize()};
  pso.BlendState.AlphaToCoverageEnable = 0;
  pso.BlendState.IndependentBlendEnable = 0;
  for (auto& rt : pso.BlendState.RenderTarget) rt = blend_for(desc.blend);
  pso.SampleMask = 0xFFFFFFFFu;
  // No culling, so the winding of the triangles does not matter, and no depth clipping.
  pso.RasterizerState = {D3D12_FILL_MODE_SOLID, D3D12_CULL_MODE_NONE, 0, 0, 0.0f, 0.0f, 0, 0, 0, 0,
                         D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF};
  const D3D12_DEPTH_STENCILOP_DESC face{
      D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP,
      desc.stencil_pass == StencilPass::Replace     ? D3D12_STENCIL_OP_REPLACE
      : desc.stencil_pass == StencilPass::Increment ? D3D12_STENCIL_OP_INCR
                                                    : D3D12_STENCIL_OP_KEEP,
      desc.stencil_func == StencilFunc::Equal ? D3D12_COMPARISON_FUNC_EQUAL : D3D12_COMPARISON_FUNC_ALWAYS};
  // Depth testing is off, which also stops depth writes; only the stencil part is used. Both faces
  // share one setting because back faces are drawn too.
  pso.DepthStencilState = {0, D3D12_DEPTH_WRITE_MASK_ALL, D3D12_COMPARISON_FUNC_ALWAYS,
                           desc.stencil_enabled ? 1 : 0, 0xFF, desc.stencil_write_mask, face, face};
  pso.InputLayout = {kInputs, 3};
  pso.IBStripCutValue = D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
  pso.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  pso.NumRenderTargets = 1;
  pso.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
  pso.DSVFormat = desc.depth_stencil ? DXGI_FORMAT_D32_FLOAT_S8X24_UINT : DXGI_FORMAT_UNKNOWN;
  // Sample count and depth format must match the targets bound when drawing. Programs without the
  // frame_samples flag stay at 1 sample whatever build was given.
  pso.SampleDesc = {desc.frame_samples ? frame_samples : 1u, 0};
  pso.NodeMask = 0;
  pso.Flags = D3D12_PIPELINE_STATE_FLAG_NONE;

  ID3D12PipelineState*& pipeline = pipelines_[id - 1];
  hr = device->CreateGraphicsPipelineState(&pso, ID3D12PipelineState::kIid, reinterpret_cast<void**>(&pipeline));
  if (FAILED(hr) || !pipeline) {
    Rml::Log::Message(Rml::Log::LT_ERROR, "DirectX-12: could not create the pipeline of program %u (HRESULT 0x%08lx).", id,
                      static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
    return false;
  }
  return true;
}

// Nulls each slot after releasing it, so repeated calls are harmless. The GPU must have finished
// with these objects before this runs, and therefore before build or the destructor too.
void ProgramSet::release() {
  for (auto*& p : pipelines_) {
    if (p) p->Release();
    p = nullptr;
  }
  for (auto*& r : root_signatures_) {
    if (r) r->Release();
    r = nullptr;
  }
  valid_ = false;
}

// The pointer is borrowed: no reference is added, and it ends with the next build or release.
ID3D12PipelineState* ProgramSet::pipeline(PipelineProgram id) const {
  const auto i = static_cast<std::uint32_t>(id);
  return i >= 1 && i <= kProgramCount ? pipelines_[i - 1] : nullptr;
}

ID3D12RootSignature* ProgramSet::root_signature(PipelineProgram id) const {
  const auto i = static_cast<std::uint32_t>(id);
  return i >= 1 && i <= kProgramCount ? root_signatures_[i - 1] : nullptr;
}

}  // namespace Brask::Overlay
