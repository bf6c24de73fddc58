#include "platform/d3d12/d3d12.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d12/d3dcompiler.h"
#include "platform/d3d12/stand_in.h"
#include "platform/win32/events.h"

namespace {

using Brask::D3d12StandIn::debug_messages;

template <typename T>
struct Ptr {
  T* p = nullptr;
  ~Ptr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T** out() { return &p; }
  operator T*() const { return p; }
};

const char kVs[] = R"(
cbuffer ConstantBuffer : register(b0) { float2 m_translate; };
struct VS_INPUT { float2 pos : POSITION; float4 color : COLOR; float2 uv : TEXCOORD; };
struct PS_INPUT { float4 pos : SV_Position; float4 color : COLOR; float2 uv : TEXCOORD; };
PS_INPUT main(VS_INPUT i) { PS_INPUT o; o.pos = float4(i.pos + m_translate, 0, 1); o.color = i.color; o.uv = i.uv; return o; }
)";
const char kPsTexture[] = R"(
Texture2D g_InputTexture : register(t0);
SamplerState g_SamplerLinear : register(s0);
struct PS_INPUT { float4 pos : SV_Position; float4 color : COLOR; float2 uv : TEXCOORD; };
float4 main(PS_INPUT i) : SV_Target { return i.color * g_InputTexture.Sample(g_SamplerLinear, i.uv); }
)";

struct Vertex {
  float x, y;
  uint8_t rgba[4];
  float u, v;
};

class D3d12Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Brask::D3d12StandIn::clear_injections();
    ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(device.out())), S_OK);
    D3D12_COMMAND_QUEUE_DESC qd{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    ASSERT_EQ(device->CreateCommandQueue(&qd, IID_PPV_ARGS(queue.out())), S_OK);
    ASSERT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(allocator.out())), S_OK);
    ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr, IID_PPV_ARGS(list.out())), S_OK);
    ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence.out())), S_OK);
    event = Brask::Platform::CreateEventW(nullptr, 0, 0, nullptr);
  }
  void TearDown() override {
    Brask::Platform::CloseHandle(event);
    Brask::D3d12StandIn::clear_injections();
  }

  void submit_and_wait() {
    ASSERT_EQ(list->Close(), S_OK);
    ID3D12CommandList* lists[] = {list};
    queue->ExecuteCommandLists(1, lists);
    ASSERT_EQ(queue->Signal(fence, ++fence_value), S_OK);
    ASSERT_EQ(fence->SetEventOnCompletion(fence_value, event), S_OK);
    ASSERT_EQ(Brask::Platform::WaitForSingleObject(event, Brask::Platform::INFINITE), Brask::Platform::WAIT_OBJECT_0);
    ASSERT_EQ(allocator->Reset(), S_OK);
    ASSERT_EQ(list->Reset(allocator, nullptr), S_OK);
  }

  ID3D12Resource* buffer(D3D12_HEAP_TYPE type, uint64_t size) {
    D3D12_HEAP_PROPERTIES hp{type};
    D3D12_RESOURCE_DESC d{D3D12_RESOURCE_DIMENSION_BUFFER, 0, size, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR, D3D12_RESOURCE_FLAG_NONE};
    ID3D12Resource* r = nullptr;
    D3D12_RESOURCE_STATES s = type == D3D12_HEAP_TYPE_UPLOAD ? D3D12_RESOURCE_STATE_GENERIC_READ : type == D3D12_HEAP_TYPE_READBACK ? D3D12_RESOURCE_STATE_COPY_DEST : D3D12_RESOURCE_STATE_COMMON;
    EXPECT_EQ(device->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &d, s, nullptr, IID_PPV_ARGS(&r)), S_OK);
    return r;
  }
  ID3D12Resource* texture(uint32_t w, uint32_t h, D3D12_RESOURCE_FLAGS flags, D3D12_RESOURCE_STATES state, uint32_t samples = 1) {
    D3D12_HEAP_PROPERTIES hp{D3D12_HEAP_TYPE_DEFAULT};
    D3D12_RESOURCE_DESC d{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, w, h, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {samples, 0}, D3D12_TEXTURE_LAYOUT_UNKNOWN, flags};
    ID3D12Resource* r = nullptr;
    EXPECT_EQ(device->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &d, state, nullptr, IID_PPV_ARGS(&r)), S_OK);
    return r;
  }

  // Copies a texture in COPY_SOURCE-promotable state out and returns its pixels.
  std::vector<uint8_t> read(ID3D12Resource* tex, uint32_t w, uint32_t h) {
    Ptr<ID3D12Resource> rb;
    rb.p = buffer(D3D12_HEAP_TYPE_READBACK, 256 * h);
    D3D12_TEXTURE_COPY_LOCATION dst{rb, D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT};
    dst.PlacedFootprint = {0, {DXGI_FORMAT_R8G8B8A8_UNORM, w, h, 1, 256}};
    D3D12_TEXTURE_COPY_LOCATION src{tex, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX};
    src.SubresourceIndex = 0;
    list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    submit_and_wait();
    void* p = nullptr;
    EXPECT_EQ(rb->Map(0, nullptr, &p), S_OK);
    std::vector<uint8_t> out(w * h * 4);
    for (uint32_t y = 0; y < h; ++y) std::memcpy(&out[y * w * 4], static_cast<uint8_t*>(p) + y * 256, w * 4);
    rb->Unmap(0, nullptr);
    return out;
  }

  Ptr<ID3D12Device> device;
  Ptr<ID3D12CommandQueue> queue;
  Ptr<ID3D12CommandAllocator> allocator;
  Ptr<ID3D12GraphicsCommandList> list;
  Ptr<ID3D12Fence> fence;
  uint64_t fence_value = 0;
  Brask::Platform::HANDLE event = nullptr;
};

// The multisample probe of the renderer: counts the device lacks fail with E_FAIL and 0 levels.
TEST_F(D3d12Test, MultisampleQualityLevels) {
  struct Case {
    UINT count;
    HRESULT hr;
    UINT levels;
  };
  const Case cases[] = {{64, E_FAIL, 0}, {8, E_FAIL, 0}, {4, S_OK, 1}, {2, E_FAIL, 0}, {1, S_OK, 1}};
  for (const Case& c : cases) {
    D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS q{DXGI_FORMAT_R8G8B8A8_UNORM, c.count, D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE, 99};
    EXPECT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &q, sizeof(q)), c.hr) << c.count;
    EXPECT_EQ(q.NumQualityLevels, c.levels) << c.count;
  }
}

TEST_F(D3d12Test, AllocationInfoGrantsSmallAlignmentOnlyToSmallTextures) {
  struct Case {
    uint32_t w, h;
    D3D12_RESOURCE_FLAGS flags;
    UINT64 alignment;
  };
  const Case cases[] = {{64, 64, D3D12_RESOURCE_FLAG_NONE, 4096},
                        {128, 128, D3D12_RESOURCE_FLAG_NONE, 4096},
                        {512, 512, D3D12_RESOURCE_FLAG_NONE, 65536},
                        {64, 64, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, 65536}};
  for (const Case& c : cases) {
    D3D12_RESOURCE_DESC d{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 4096, c.w, c.h, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D12_TEXTURE_LAYOUT_UNKNOWN, c.flags};
    auto info = device->GetResourceAllocationInfo(0, 1, &d);
    EXPECT_EQ(info.Alignment, c.alignment) << c.w << "x" << c.h;
    EXPECT_EQ(info.SizeInBytes % info.Alignment, 0u);
  }
}

TEST_F(D3d12Test, FootprintOfWidthThreePitchesTo256) {
  D3D12_RESOURCE_DESC d{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, 3, 2, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D12_TEXTURE_LAYOUT_UNKNOWN, D3D12_RESOURCE_FLAG_NONE};
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT fp{};
  UINT rows = 0;
  UINT64 row = 0, total = 0;
  device->GetCopyableFootprints(&d, 0, 1, 0, &fp, &rows, &row, &total);
  EXPECT_EQ(fp.Footprint.RowPitch, 256u);
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(row, 12u);
  EXPECT_EQ(total, 256u + 12u);
}

TEST_F(D3d12Test, PlacedResourcesCheckHeapFlagsAndAlignment) {
  D3D12_HEAP_DESC hd{4 << 20, {D3D12_HEAP_TYPE_DEFAULT}, 0, D3D12_HEAP_FLAG_DENY_BUFFERS | D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES};
  Ptr<ID3D12Heap> heap;
  ASSERT_EQ(device->CreateHeap(&hd, IID_PPV_ARGS(heap.out())), S_OK);
  D3D12_RESOURCE_DESC small{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 4096, 64, 64, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D12_TEXTURE_LAYOUT_UNKNOWN, D3D12_RESOURCE_FLAG_NONE};
  D3D12_RESOURCE_DESC target = small;
  target.Alignment = 0;
  target.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  D3D12_RESOURCE_DESC buf{D3D12_RESOURCE_DIMENSION_BUFFER, 0, 4096, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR, D3D12_RESOURCE_FLAG_NONE};
  struct Case {
    const D3D12_RESOURCE_DESC* desc;
    UINT64 offset;
    HRESULT hr;
  };
  const Case cases[] = {{&small, 4096, S_OK}, {&small, 1024, E_INVALIDARG}, {&target, 0, E_INVALIDARG}, {&buf, 0, E_INVALIDARG}, {&small, 4 << 20, E_INVALIDARG}};
  for (const Case& c : cases) {
    Ptr<ID3D12Resource> r;
    EXPECT_EQ(device->CreatePlacedResource(heap, c.offset, c.desc, D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(r.out())), c.hr) << c.offset;
    EXPECT_EQ(c.hr == S_OK, r.p != nullptr);
  }
}

TEST_F(D3d12Test, HandlesOutsideTheirHeapAreReported) {
  D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 2, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  Ptr<ID3D12DescriptorHeap> heap;
  ASSERT_EQ(device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(heap.out())), S_OK);
  Ptr<ID3D12Resource> rt;
  rt.p = texture(4, 4, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, D3D12_RESOURCE_STATE_RENDER_TARGET);
  UINT inc = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  D3D12_CPU_DESCRIPTOR_HANDLE h = heap->GetCPUDescriptorHandleForHeapStart();
  device->CreateRenderTargetView(rt, nullptr, {h.ptr + inc});
  EXPECT_TRUE(debug_messages(device).empty());
  device->CreateRenderTargetView(rt, nullptr, {h.ptr + 2 * inc});
  ASSERT_EQ(debug_messages(device).size(), 1u);
  EXPECT_NE(debug_messages(device)[0].find("outside"), std::string::npos);
}

// Upload through a buffer, draw a textured quad with premultiplied blending over
// a half-transparent clear, and read the exact pixels back.
TEST_F(D3d12Test, TexturedBlendedQuadReadsBack) {
  // Root signature B: CBV b0 (vertex), table t0 (pixel), static sampler s0.
  D3D12_DESCRIPTOR_RANGE range{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
  D3D12_ROOT_PARAMETER params[2]{};
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  params[0].Descriptor = {0, 0};
  params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
  params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  params[1].DescriptorTable = {1, &range};
  params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  D3D12_STATIC_SAMPLER_DESC sampler{D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP, D3D12_TEXTURE_ADDRESS_MODE_CLAMP,
                                    D3D12_TEXTURE_ADDRESS_MODE_CLAMP, 0, 0, D3D12_COMPARISON_FUNC_NEVER, D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK,
                                    0, D3D12_FLOAT32_MAX, 0, 0, D3D12_SHADER_VISIBILITY_PIXEL};
  D3D12_ROOT_SIGNATURE_DESC rsd{2, params, 1, &sampler, static_cast<D3D12_ROOT_SIGNATURE_FLAGS>(0x1D)};
  Ptr<ID3DBlob> rs_blob, rs_error;
  ASSERT_EQ(D3D12SerializeRootSignature(&rsd, D3D_ROOT_SIGNATURE_VERSION_1, rs_blob.out(), rs_error.out()), S_OK);
  Ptr<ID3D12RootSignature> root;
  ASSERT_EQ(device->CreateRootSignature(0, rs_blob->GetBufferPointer(), rs_blob->GetBufferSize(), IID_PPV_ARGS(root.out())), S_OK);

  Ptr<ID3DBlob> vs, ps, err;
  ASSERT_EQ(D3DCompile(kVs, sizeof(kVs) - 1, nullptr, nullptr, nullptr, "main", "vs_5_0", 0, 0, vs.out(), err.out()), S_OK)
      << (err.p ? static_cast<const char*>(err->GetBufferPointer()) : "");
  ASSERT_EQ(D3DCompile(kPsTexture, sizeof(kPsTexture) - 1, nullptr, nullptr, nullptr, "main", "ps_5_0", 0, 0, ps.out(), err.out()), S_OK)
      << (err.p ? static_cast<const char*>(err->GetBufferPointer()) : "");

  D3D12_INPUT_ELEMENT_DESC layout[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 8, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
  };
  D3D12_GRAPHICS_PIPELINE_STATE_DESC pd{};
  pd.pRootSignature = root;
  pd.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
  pd.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
  auto& bt = pd.BlendState.RenderTarget[0];
  bt.BlendEnable = 1;
  bt.SrcBlend = bt.SrcBlendAlpha = D3D12_BLEND_ONE;
  bt.DestBlend = bt.DestBlendAlpha = D3D12_BLEND_INV_SRC_ALPHA;
  bt.BlendOp = bt.BlendOpAlpha = D3D12_BLEND_OP_ADD;
  bt.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  pd.SampleMask = 0xFFFFFFFFu;
  pd.RasterizerState = {D3D12_FILL_MODE_SOLID, D3D12_CULL_MODE_NONE, 0, 0, 0, 0, 0, 0, 0, 0, D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF};
  pd.InputLayout = {layout, 3};
  pd.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  pd.NumRenderTargets = 1;
  pd.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
  pd.SampleDesc = {1, 0};
  Ptr<ID3D12PipelineState> pso;
  ASSERT_EQ(device->CreateGraphicsPipelineState(&pd, IID_PPV_ARGS(pso.out())), S_OK);

  // A 2x2 texture: four distinct premultiplied texels.
  const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 128, 128, 128, 128};
  Ptr<ID3D12Resource> upload, tex, rt, geometry;
  upload.p = buffer(D3D12_HEAP_TYPE_UPLOAD, 512);
  geometry.p = buffer(D3D12_HEAP_TYPE_UPLOAD, 4096);
  tex.p = texture(2, 2, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON);
  rt.p = texture(8, 8, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, D3D12_RESOURCE_STATE_RENDER_TARGET);
  uint8_t* up = nullptr;
  ASSERT_EQ(upload->Map(0, nullptr, reinterpret_cast<void**>(&up)), S_OK);
  std::memcpy(up, texels, 8);
  std::memcpy(up + 256, texels + 8, 8);
  upload->Unmap(0, nullptr);
  D3D12_TEXTURE_COPY_LOCATION dst{tex, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX};
  dst.SubresourceIndex = 0;
  D3D12_TEXTURE_COPY_LOCATION src{upload, D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT};
  src.PlacedFootprint = {0, {DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2, 1, 256}};
  list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);  // promotion from COMMON
  D3D12_RESOURCE_BARRIER b{D3D12_RESOURCE_BARRIER_TYPE_TRANSITION};
  b.Transition = {tex, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE};
  list->ResourceBarrier(1, &b);

  D3D12_DESCRIPTOR_HEAP_DESC rtv_desc{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  D3D12_DESCRIPTOR_HEAP_DESC srv_desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 4, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  Ptr<ID3D12DescriptorHeap> rtv_heap, srv_heap;
  ASSERT_EQ(device->CreateDescriptorHeap(&rtv_desc, IID_PPV_ARGS(rtv_heap.out())), S_OK);
  ASSERT_EQ(device->CreateDescriptorHeap(&srv_desc, IID_PPV_ARGS(srv_heap.out())), S_OK);
  device->CreateRenderTargetView(rt, nullptr, rtv_heap->GetCPUDescriptorHandleForHeapStart());
  D3D12_SHADER_RESOURCE_VIEW_DESC sv{DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_SRV_DIMENSION_TEXTURE2D, D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING};
  sv.Texture2D = {0, 1, 0, 0};
  UINT inc = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  device->CreateShaderResourceView(tex, &sv, {srv_heap->GetCPUDescriptorHandleForHeapStart().ptr + inc});

  // Quad covering pixels 2..5 in x and y of the 8x8 target (clip -0.5..0.5).
  Vertex verts[4] = {{-0.5f, 0.5f, {255, 255, 255, 255}, 0, 0}, {0.5f, 0.5f, {255, 255, 255, 255}, 1, 0},
                     {0.5f, -0.5f, {255, 255, 255, 255}, 1, 1}, {-0.5f, -0.5f, {255, 255, 255, 255}, 0, 1}};
  uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
  uint8_t* g = nullptr;
  ASSERT_EQ(geometry->Map(0, nullptr, reinterpret_cast<void**>(&g)), S_OK);
  std::memset(g, 0, 4096);  // constant buffer at 0: no translation
  std::memcpy(g + 256, verts, sizeof(verts));
  std::memcpy(g + 512, idx, sizeof(idx));
  D3D12_GPU_VIRTUAL_ADDRESS base = geometry->GetGPUVirtualAddress();

  D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtv_heap->GetCPUDescriptorHandleForHeapStart();
  const float clear[4] = {0, 0, 0.5f, 0.5f};
  list->ClearRenderTargetView(rtv, clear, 0, nullptr);
  list->OMSetRenderTargets(1, &rtv, 0, nullptr);
  D3D12_VIEWPORT vp{0, 0, 8, 8, 0, 1};
  D3D12_RECT sc{0, 0, 8, 8};
  list->RSSetViewports(1, &vp);
  list->RSSetScissorRects(1, &sc);
  list->SetPipelineState(pso);
  list->SetGraphicsRootSignature(root);
  ID3D12DescriptorHeap* heaps[] = {srv_heap};
  list->SetDescriptorHeaps(1, heaps);
  list->SetGraphicsRootConstantBufferView(0, base);
  list->SetGraphicsRootDescriptorTable(1, {srv_heap->GetGPUDescriptorHandleForHeapStart().ptr + inc});
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  D3D12_VERTEX_BUFFER_VIEW vbv{base + 256, sizeof(verts), sizeof(Vertex)};
  D3D12_INDEX_BUFFER_VIEW ibv{base + 512, sizeof(idx), DXGI_FORMAT_R32_UINT};
  list->IASetVertexBuffers(0, 1, &vbv);
  list->IASetIndexBuffer(&ibv);
  list->DrawIndexedInstanced(6, 1, 0, 0, 0);
  b.Transition = {rt, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE};
  list->ResourceBarrier(1, &b);
  auto pixels = read(rt, 8, 8);
  geometry->Unmap(0, nullptr);
  EXPECT_TRUE(debug_messages(device).empty()) << debug_messages(device)[0];

  auto at = [&](int x, int y) {
    const uint8_t* p = &pixels[(y * 8 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Outside the quad: the clear colour.
  EXPECT_EQ(at(0, 0), (std::vector<int>{0, 0, 128, 128}));
  EXPECT_EQ(at(7, 7), (std::vector<int>{0, 0, 128, 128}));
  // Top-left texel is opaque red, top-right green, bottom-left blue: the quad is upright.
  EXPECT_EQ(at(2, 2), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(at(5, 2), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(at(2, 5), (std::vector<int>{0, 0, 255, 255}));
  // 50 % grey over 50 % blue, premultiplied: 128 + dst * (1 - 0.5).
  auto over = at(5, 5);
  EXPECT_NEAR(over[0], 128, 1);
  EXPECT_NEAR(over[2], 128 + 64, 1);
  EXPECT_NEAR(over[3], 128 + 64, 1);
}

TEST_F(D3d12Test, WrongStateBeforeIsReported) {
  Ptr<ID3D12Resource> rt;
  rt.p = texture(4, 4, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, D3D12_RESOURCE_STATE_RENDER_TARGET);
  D3D12_RESOURCE_BARRIER b{D3D12_RESOURCE_BARRIER_TYPE_TRANSITION};
  b.Transition = {rt, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, D3D12_RESOURCE_STATE_COPY_SOURCE};
  list->ResourceBarrier(1, &b);
  ASSERT_EQ(debug_messages(device).size(), 1u);
  EXPECT_NE(debug_messages(device)[0].find("StateBefore"), std::string::npos);
}

TEST_F(D3d12Test, D3DCompileReportsErrorsInTheErrorBlob) {
  struct Case {
    const char* source;
    const char* target;
  };
  const Case cases[] = {{"float4 main() : SV_Target { return undefined_name; }", "ps_5_0"}, {"float4 main() : SV_Target { return 0; }", "cs_5_0"}};
  for (const Case& c : cases) {
    Ptr<ID3DBlob> code, err;
    EXPECT_EQ(D3DCompile(c.source, std::strlen(c.source), nullptr, nullptr, nullptr, "main", c.target, 0, 0, code.out(), err.out()), E_FAIL);
    EXPECT_EQ(code.p, nullptr);
    ASSERT_NE(err.p, nullptr);
    EXPECT_GT(err->GetBufferSize(), 1u);
  }
}

TEST_F(D3d12Test, InjectedFailuresHitTheNthCall) {
  Brask::D3d12StandIn::inject_failure("CreateFence", 2, E_OUTOFMEMORY);
  Ptr<ID3D12Fence> a, b, c;
  EXPECT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(a.out())), S_OK);
  EXPECT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(b.out())), E_OUTOFMEMORY);
  EXPECT_EQ(b.p, nullptr);
  EXPECT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(c.out())), S_OK);
  Brask::D3d12StandIn::inject_failure("D3D12CreateDevice", 1, E_FAIL);
  Ptr<ID3D12Device> d;
  EXPECT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(d.out())), E_FAIL);
}

TEST_F(D3d12Test, RemovedDeviceCompletesFencesAtMax) {
  Brask::D3d12StandIn::remove_device(device, DXGI_ERROR_DEVICE_HUNG);
  EXPECT_EQ(fence->GetCompletedValue(), UINT64_MAX);
  EXPECT_EQ(device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_HUNG);
  EXPECT_EQ(queue->Signal(fence, 1), DXGI_ERROR_DEVICE_REMOVED);
}

}  // namespace
