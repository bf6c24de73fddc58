/*
 * Exercises a D3D12 implementation through its public interfaces, with D3d12StandIn hooks to
 * inject failures, hold a queue, remove the device and read back debug messages. A fixture builds
 * a fresh device, direct queue, allocator, recording command list, fence and event for each test,
 * and its helpers record draws, submit, wait and read pixels back for comparison with exact bytes.
 * Most checks take one of two forms: pixels after a submission, or the debug messages a wrong call
 * adds to the device. Messages pile up until they are cleared, so tests that count them clear
 * between cases. Helpers depend on order: a pipeline must exist before a quad is drawn, and a
 * target must live until the list that uses it has run.
 */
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

// Yields an empty string when there is no message, so it can be streamed into any assertion
// without checking first, including those that expect no messages.
std::string first_message(ID3D12Device* device) {
  auto all = debug_messages(device);
  return all.empty() ? std::string() : all[0];
}

// Owns one COM reference and releases it on scope exit. It has no copy handling of its own, and a
// copy would release the same reference twice, so helpers take it by reference.
template <typename T>
struct Ptr {
  // Open to direct assignment, because buffer() and texture() return an owned raw pointer that is
  // stored here without another AddRef.
  T* p = nullptr;
  ~Ptr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  // Gives the creating call the slot to fill. A pointer already held is not released first, so
  // this is meant for an empty Ptr.
  T** out() { return &p; }
  // Lets a Ptr be passed wherever the API wants the raw interface pointer. The reference stays
  // with the Ptr.
  operator T*() const { return p; }
};

// Adds m_translate to the position and does no other transform, so with a zeroed constant buffer
// the vertex positions are clip coordinates as they stand.
const char kVs[] = R"(
cbuffer ConstantBuffer : register(b0) { float2 m_translate; };
struct VS_INPUT { float2 pos : POSITION; float4 color : COLOR; float2 uv : TEXCOORD; };
struct PS_INPUT { float4 pos : SV_Position; float4 color : COLOR; float2 uv : TEXCOORD; };
PS_INPUT main(VS_INPUT i) { PS_INPUT o; o.pos = float4(i.pos + m_translate, 0, 1); o.color = i.color; o.uv = i.uv; return o; }
)";
// Multiplies the texel by the vertex colour. White vertices therefore give the texel unchanged,
// which is what the textured test relies on for its exact values.
const char kPsTexture[] = R"(
Texture2D g_InputTexture : register(t0);
SamplerState g_SamplerLinear : register(s0);
struct PS_INPUT { float4 pos : SV_Position; float4 color : COLOR; float2 uv : TEXCOORD; };
float4 main(PS_INPUT i) : SV_Target { return i.color * g_InputTexture.Sample(g_SamplerLinear, i.uv); }
)";

// Reads no texture or constant, so it works with a root signature that exposes nothing but the
// vertex shader's b0.
const char kPsColour[] = R"(
struct PS_INPUT { float4 pos : SV_Position; float4 color : COLOR; float2 uv : TEXCOORD; };
float4 main(PS_INPUT i) : SV_Target { return i.color; }
)";

// Twenty bytes with no padding: position at 0, colour at 8, texture coordinates at 12. Both input
// layouts below spell out these offsets and the vertex buffer views use sizeof(Vertex) as stride,
// so a change here must be made there too.
struct Vertex {
  float x, y;
  uint8_t rgba[4];
  float u, v;
};

// GoogleTest builds a new instance per test, so the cached root signature, the geometry buffer and
// the fence counter start afresh each time. The command list is left recording by SetUp and again
// by submit_and_wait(), so tests can record at once.
class D3d12Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before the device is created, because a failure still armed for one of the calls below
    // would break the setup itself.
    Brask::D3d12StandIn::clear_injections();
    ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(device.out())), S_OK);
    D3D12_COMMAND_QUEUE_DESC qd{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    ASSERT_EQ(device->CreateCommandQueue(&qd, IID_PPV_ARGS(queue.out())), S_OK);
    ASSERT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(allocator.out())), S_OK);
    // A list is created in the recording state, so no Reset is needed before the first command.
    ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr, IID_PPV_ARGS(list.out())), S_OK);
    ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence.out())), S_OK);
    // Auto-reset and initially unset: a successful wait consumes the signal. That lets one event
    // serve wait after wait, and lets a test check that a completion fires just once.
    event = Brask::Platform::CreateEventW(nullptr, 0, 0, nullptr);
  }
  void TearDown() override {
    Brask::Platform::CloseHandle(event);
    // Drops failures that a test armed but did not use up, so they do not reach the next test.
    Brask::D3d12StandIn::clear_injections();
  }

  // Closes the list, runs it, waits for the GPU and reopens the list. Resetting the list drops the
  // pipeline, root arguments, targets and viewport, so a caller that draws again must set them
  // anew. The ASSERTs leave this helper but do not stop the calling test.
  void submit_and_wait() {
    ASSERT_EQ(list->Close(), S_OK);
    ID3D12CommandList* lists[] = {list};
    queue->ExecuteCommandLists(1, lists);
    // The signal is queued behind the list, so reaching the value means the list has finished.
    // Counting up first gives every wait a value that has not been reached yet, for example 1 for
    // the first call and 2 for the second.
    ASSERT_EQ(queue->Signal(fence, ++fence_value), S_OK);
    ASSERT_EQ(fence->SetEventOnCompletion(fence_value, event), S_OK);
    ASSERT_EQ(Brask::Platform::WaitForSingleObject(event, Brask::Platform::INFINITE), Brask::Platform::WAIT_OBJECT_0);
    // The allocator may be reset only when the GPU is done with its commands, hence after the
    // wait, and the list can then record into it again.
    ASSERT_EQ(allocator->Reset(), S_OK);
    ASSERT_EQ(list->Reset(allocator, nullptr), S_OK);
  }

  // Returns one owned reference that the caller must release, usually by storing it in Ptr::p.
  // Uses EXPECT because ASSERT needs a void function, so after a failed creation the test carries
  // on with the pointer as the call left it.
  ID3D12Resource* buffer(D3D12_HEAP_TYPE type, uint64_t size) {
    D3D12_HEAP_PROPERTIES hp{type};
    // Buffers are described as one row: the size goes in the width, the height, depth and mip
    // count are 1, the format is UNKNOWN and the layout is ROW_MAJOR. D3D12 rejects other
    // combinations.
    D3D12_RESOURCE_DESC d{D3D12_RESOURCE_DIMENSION_BUFFER, 0, size, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR, D3D12_RESOURCE_FLAG_NONE};
    ID3D12Resource* r = nullptr;
    // The heap type fixes the initial state: upload buffers must start in GENERIC_READ and
    // readback buffers in COPY_DEST. Default-heap buffers start in COMMON and are promoted by
    // their first use.
    D3D12_RESOURCE_STATES s = type == D3D12_HEAP_TYPE_UPLOAD ? D3D12_RESOURCE_STATE_GENERIC_READ : type == D3D12_HEAP_TYPE_READBACK ? D3D12_RESOURCE_STATE_COPY_DEST : D3D12_RESOURCE_STATE_COMMON;
    EXPECT_EQ(device->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &d, s, nullptr, IID_PPV_ARGS(&r)), S_OK);
    return r;
  }
  // Returns an owned reference, as buffer() does. The format is fixed to four bytes per pixel,
  // which the readback arithmetic in read() depends on.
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
    // Rows in a buffer footprint must start at multiples of 256 bytes. One such row holds 64
    // pixels of four bytes, so this helper serves widths up to 64.
    rb.p = buffer(D3D12_HEAP_TYPE_READBACK, 256 * h);
    D3D12_TEXTURE_COPY_LOCATION dst{rb, D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT};
    dst.PlacedFootprint = {0, {DXGI_FORMAT_R8G8B8A8_UNORM, w, h, 1, 256}};
    D3D12_TEXTURE_COPY_LOCATION src{tex, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX};
    src.SubresourceIndex = 0;
    list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    // The copy is only recorded until here, and the mapped memory holds the pixels only after the
    // wait. This also ends whatever the test had recorded so far, so earlier draws run in the same
    // submission.
    submit_and_wait();
    void* p = nullptr;
    EXPECT_EQ(rb->Map(0, nullptr, &p), S_OK);
    std::vector<uint8_t> out(w * h * 4);
    // Squeezes out the row padding. For an 8-pixel-wide image, row 2 is read at byte 512 of the
    // mapping and written at byte 64 of the result.
    for (uint32_t y = 0; y < h; ++y) std::memcpy(&out[y * w * 4], static_cast<uint8_t*>(p) + y * 256, w * 4);
    rb->Unmap(0, nullptr);
    return out;
  }

  // Layout A: CBV b0 for the vertex shader; colour pixel shader.
  HRESULT colour_pipeline(ID3D12PipelineState** out, D3D12_BLEND src, D3D12_BLEND dst, bool stencil, D3D12_COMPARISON_FUNC func,
                          D3D12_STENCIL_OP pass, DXGI_FORMAT dsv, UINT samples, const char* ps_source = nullptr) {
    // Root signature and vertex shader do not depend on the arguments, so they are built on the
    // first call and shared by later pipelines of the same test. quad() binds root_a too, so one
    // call to this method must come before any quad.
    if (!root_a.p) {
      D3D12_ROOT_PARAMETER param{};
      param.ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
      param.Descriptor = {0, 0};
      // Visible to the vertex shader alone. A pixel shader that reads b0 does not find it here,
      // which the test of the missing register makes use of.
      param.ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
      D3D12_ROOT_SIGNATURE_DESC rsd{1, &param, 0, nullptr, static_cast<D3D12_ROOT_SIGNATURE_FLAGS>(0x1D)};
      Ptr<ID3DBlob> blob, err;
      EXPECT_EQ(D3D12SerializeRootSignature(&rsd, D3D_ROOT_SIGNATURE_VERSION_1, blob.out(), err.out()), S_OK);
      EXPECT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(root_a.out())), S_OK);
      Ptr<ID3DBlob> e2;
      // The size leaves out the literal's closing zero byte, which is not part of the source.
      EXPECT_EQ(D3DCompile(kVs, sizeof(kVs) - 1, nullptr, nullptr, nullptr, "main", "vs_5_0", 0, 0, vs_a.out(), e2.out()), S_OK);
    }
    const char* ps = ps_source ? ps_source : kPsColour;
    Ptr<ID3DBlob> psb, err;
    EXPECT_EQ(D3DCompile(ps, std::strlen(ps), nullptr, nullptr, nullptr, "main", "ps_5_0", 0, 0, psb.out(), err.out()), S_OK);
    static const D3D12_INPUT_ELEMENT_DESC layout[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 8, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
    };
    // Value-initialised, so whatever is not set below is zero. DepthEnable stays off and only the
    // stencil test can reject pixels in these pipelines.
    D3D12_GRAPHICS_PIPELINE_STATE_DESC pd{};
    pd.pRootSignature = root_a;
    pd.VS = {vs_a->GetBufferPointer(), vs_a->GetBufferSize()};
    pd.PS = {psb->GetBufferPointer(), psb->GetBufferSize()};
    auto& bt = pd.BlendState.RenderTarget[0];
    bt.BlendEnable = 1;
    // Colour and alpha share the same factors. ONE with ZERO replaces the target's pixel, while
    // BLEND_FACTOR with ZERO scales the source by the value set on the list.
    bt.SrcBlend = bt.SrcBlendAlpha = src;
    bt.DestBlend = bt.DestBlendAlpha = dst;
    bt.BlendOp = bt.BlendOpAlpha = D3D12_BLEND_OP_ADD;
    bt.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
    pd.SampleMask = 0xFFFFFFFFu;
    // Without culling, the winding of the quad's triangles does not matter.
    pd.RasterizerState = {D3D12_FILL_MODE_SOLID, D3D12_CULL_MODE_NONE, 0, 0, 0, 0, 0, 0, 0, 0, D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF};
    pd.DepthStencilState.StencilEnable = stencil;
    pd.DepthStencilState.DepthFunc = D3D12_COMPARISON_FUNC_ALWAYS;
    pd.DepthStencilState.StencilReadMask = 0xFF;
    pd.DepthStencilState.StencilWriteMask = 0xFF;
    // The pass operation applies where the stencil comparison succeeds; a failed comparison keeps
    // the stored value. The back face gets the same settings so that winding does not change the
    // outcome.
    pd.DepthStencilState.FrontFace = {D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP, pass, func};
    pd.DepthStencilState.BackFace = pd.DepthStencilState.FrontFace;
    pd.InputLayout = {layout, 3};
    pd.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    pd.NumRenderTargets = 1;
    pd.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
    // Must agree with the depth-stencil view bound at the draw, and be UNKNOWN when none is bound.
    // The same goes for the sample count below; the test of mismatched draws breaks each of these
    // on purpose.
    pd.DSVFormat = dsv;
    pd.SampleDesc = {samples, 0};
    // The result is returned unchecked, so tests can expect a refusal as well as success. The
    // steps before it are expected to succeed.
    return device->CreateGraphicsPipelineState(&pd, IID_PPV_ARGS(out));
  }

  // Writes the source colour as it is, without depth-stencil, one sample.
  HRESULT opaque_pipeline(ID3D12PipelineState** out) {
    return colour_pipeline(out, D3D12_BLEND_ONE, D3D12_BLEND_ZERO, false, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_STENCIL_OP_KEEP,
                           DXGI_FORMAT_UNKNOWN, 1);
  }

  // A target of w x h with its RTV (and DSV when asked), bound and cleared.
  struct Target {
    // These own everything the recorded commands refer to, so a Target must stay in scope until
    // the list has been submitted and waited for, which read_target() does.
    Ptr<ID3D12Resource> colour, depth;
    Ptr<ID3D12DescriptorHeap> rtv_heap, dsv_heap;
    D3D12_CPU_DESCRIPTOR_HANDLE rtv{}, dsv{};
  };
  // Records into the fixture's list as well as creating objects, so the list must be recording.
  // Afterwards the target is bound and fully covered by the viewport and scissor, and a test that
  // wants a smaller scissor must set it after this call.
  void make_target(Target& t, uint32_t w, uint32_t h, bool depth, UINT samples = 1) {
    t.colour.p = texture(w, h, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, D3D12_RESOURCE_STATE_RENDER_TARGET, samples);
    D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    ASSERT_EQ(device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(t.rtv_heap.out())), S_OK);
    t.rtv = t.rtv_heap->GetCPUDescriptorHandleForHeapStart();
    device->CreateRenderTargetView(t.colour, nullptr, t.rtv);
    if (depth) {
      D3D12_HEAP_PROPERTIES hp{D3D12_HEAP_TYPE_DEFAULT};
      // The same format as the DSVFormat that the stencil tests give their pipelines, and the same
      // sample count as the colour texture, since the two are bound together.
      D3D12_RESOURCE_DESC d{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, w, h, 1, 1, DXGI_FORMAT_D32_FLOAT_S8X24_UINT, {samples, 0}, D3D12_TEXTURE_LAYOUT_UNKNOWN, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL};
      ASSERT_EQ(device->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &d, D3D12_RESOURCE_STATE_DEPTH_WRITE, nullptr, IID_PPV_ARGS(t.depth.out())), S_OK);
      D3D12_DESCRIPTOR_HEAP_DESC dd{D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
      ASSERT_EQ(device->CreateDescriptorHeap(&dd, IID_PPV_ARGS(t.dsv_heap.out())), S_OK);
      t.dsv = t.dsv_heap->GetCPUDescriptorHandleForHeapStart();
      device->CreateDepthStencilView(t.depth, nullptr, t.dsv);
      // Stencil starts at 0 everywhere, so a later comparison with reference 1 passes only where a
      // draw has written 1.
      list->ClearDepthStencilView(t.dsv, D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 1.0f, 0, 0, nullptr);
    }
    // Transparent black marks pixels that no draw has touched, and the tests compare with it to
    // show that a draw was clipped, rejected or refused.
    const float zero[4] = {0, 0, 0, 0};
    list->ClearRenderTargetView(t.rtv, zero, 0, nullptr);
    list->OMSetRenderTargets(1, &t.rtv, 0, depth ? &t.dsv : nullptr);
    D3D12_VIEWPORT vp{0, 0, float(w), float(h), 0, 1};
    D3D12_RECT sc{0, 0, LONG(w), LONG(h)};
    // The scissor test cannot be switched off in D3D12, so without a rectangle nothing would be
    // drawn. Both are lost when the list is reset.
    list->RSSetViewports(1, &vp);
    list->RSSetScissorRects(1, &sc);
  }

  // Draws a quad over clip rectangle (x0, y0)-(x1, y1) in one colour.
  void quad(ID3D12PipelineState* pso, float x0, float y0, float x1, float y1, const uint8_t rgba[4]) {
    if (!geometry.p) {
      // The first 256 bytes are the constant buffer and each quad takes 256 more, so 65536 bytes
      // hold 255 quads before geometry_used has to go back to 0.
      geometry.p = buffer(D3D12_HEAP_TYPE_UPLOAD, 1 << 16);
      ASSERT_EQ(geometry->Map(0, nullptr, reinterpret_cast<void**>(&geometry_cpu)), S_OK);
      // Zeros mean no translation, so the rectangle passed in is the one drawn.
      std::memset(geometry_cpu, 0, 256);
    }
    // Clip space has y pointing up, so the larger y1 is the top edge and gets texture row 0. The
    // corners run from top left round to bottom left.
    Vertex v[4] = {{x0, y1, {rgba[0], rgba[1], rgba[2], rgba[3]}, 0, 0}, {x1, y1, {rgba[0], rgba[1], rgba[2], rgba[3]}, 1, 0},
                   {x1, y0, {rgba[0], rgba[1], rgba[2], rgba[3]}, 1, 1}, {x0, y0, {rgba[0], rgba[1], rgba[2], rgba[3]}, 0, 1}};
    uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
    // The third quad of a test, for example, has geometry_used at 512 and starts at byte 768.
    // Slots are not reused within a list, because the GPU reads them when the list runs and not
    // when the draw is recorded.
    uint64_t at = 256 + geometry_used;
    std::memcpy(geometry_cpu + at, v, sizeof(v));
    // Four vertices take 80 bytes, so the 24 bytes of indices at offset 128 do not overlap them
    // and the slot ends well within its 256 bytes.
    std::memcpy(geometry_cpu + at + 128, idx, sizeof(idx));
    geometry_used += 256;
    D3D12_GPU_VIRTUAL_ADDRESS base = geometry->GetGPUVirtualAddress();
    list->SetPipelineState(pso);
    list->SetGraphicsRootSignature(root_a);
    // All quads share the zeroed block at the start. Root constant buffer addresses must be
    // multiples of 256, which the start of the buffer meets.
    list->SetGraphicsRootConstantBufferView(0, base);
    list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    D3D12_VERTEX_BUFFER_VIEW vbv{base + at, sizeof(v), sizeof(Vertex)};
    D3D12_INDEX_BUFFER_VIEW ibv{base + at + 128, sizeof(idx), DXGI_FORMAT_R32_UINT};
    list->IASetVertexBuffers(0, 1, &vbv);
    list->IASetIndexBuffer(&ibv);
    list->DrawIndexedInstanced(6, 1, 0, 0, 0);
  }

  // Records a copy of four 256-byte rows of `upload` into the 4 x 4 texture.
  static void copy_rows_into(ID3D12GraphicsCommandList* l, ID3D12Resource* tex, ID3D12Resource* upload) {
    D3D12_TEXTURE_COPY_LOCATION dst{tex, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX};
    dst.SubresourceIndex = 0;
    D3D12_TEXTURE_COPY_LOCATION src{upload, D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT};
    src.PlacedFootprint = {0, {DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 256}};
    l->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  }
  // A 4 x 4 target with one opaque red quad drawn over all of it.
  void red_quad(Target& t, Ptr<ID3D12PipelineState>& pso) {
    // The target only has to be bound before the draw, but the pipeline must be created before
    // quad(), since creating it is what builds root_a.
    make_target(t, 4, 4, false);
    ASSERT_EQ(opaque_pipeline(pso.out()), S_OK);
    const uint8_t red[4] = {255, 0, 0, 255};
    quad(pso, -1, -1, 1, 1, red);
  }
  // Moves the colour texture out of RENDER_TARGET and submits the list. The texture stays in
  // COPY_SOURCE afterwards, so a second call on the same target would name a wrong StateBefore.
  std::vector<uint8_t> read_target(Target& t, uint32_t w, uint32_t h) {
    D3D12_RESOURCE_BARRIER b{D3D12_RESOURCE_BARRIER_TYPE_TRANSITION};
    b.Transition = {t.colour, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE};
    list->ResourceBarrier(1, &b);
    return read(t.colour, w, h);
  }

  // Empty until colour_pipeline() first runs. Tests that bind it by hand also create a pipeline
  // first.
  Ptr<ID3D12RootSignature> root_a;
  Ptr<ID3DBlob> vs_a;
  Ptr<ID3D12Resource> geometry;
  // Stays mapped for the whole test, which D3D12 allows for upload heaps, so later quads can be
  // written without mapping again.
  uint8_t* geometry_cpu = nullptr;
  // Bytes handed out after the constant block. It may go back to 0 only once the GPU has finished
  // with the quads drawn so far.
  uint64_t geometry_used = 0;
  // Members are destroyed in reverse order, so the fence and list are released first, then the
  // allocator and queue, and this device reference after them.
  Ptr<ID3D12Device> device;
  Ptr<ID3D12CommandQueue> queue;
  Ptr<ID3D12CommandAllocator> allocator;
  Ptr<ID3D12GraphicsCommandList> list;
  Ptr<ID3D12Fence> fence;
  // The last value signalled through the helpers. Tests that signal the same fence from another
  // queue count this up too, so the values keep rising.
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
    // The level count starts at 99, so the expected 0 proves that a failing query writes the field
    // and does not leave it alone.
    D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS q{DXGI_FORMAT_R8G8B8A8_UNORM, c.count, D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE, 99};
    EXPECT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &q, sizeof(q)), c.hr) << c.count;
    EXPECT_EQ(q.NumQualityLevels, c.levels) << c.count;
  }
}

// Small 4096-byte alignment is granted when the texture's largest mip fits in 64 KiB and it is not
// a render target. 128 x 128 x 4 is exactly 65536 bytes and still qualifies; 512 x 512 x 4 is 1
// MiB and falls back to 65536.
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
    // Asks for 4096 in every case; the call answers with the alignment that really applies instead
    // of failing.
    D3D12_RESOURCE_DESC d{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 4096, c.w, c.h, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D12_TEXTURE_LAYOUT_UNKNOWN, c.flags};
    auto info = device->GetResourceAllocationInfo(0, 1, &d);
    EXPECT_EQ(info.Alignment, c.alignment) << c.w << "x" << c.h;
    // The size is rounded up to whole alignment units, so resources can be laid end to end in a
    // heap using these numbers alone.
    EXPECT_EQ(info.SizeInBytes % info.Alignment, 0u);
  }
}

// Three pixels make a 12-byte row, and the pitch rounds that up to 256. The total counts a full
// pitch for the first row but just 12 bytes for the last: 268, not 512.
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

// The heap's two DENY flags leave room only for textures that are neither render targets nor
// depth-stencil, so placement can fail on the kind of resource as well as on its offset.
TEST_F(D3d12Test, PlacedResourcesCheckHeapFlagsAndAlignment) {
  D3D12_HEAP_DESC hd{4 << 20, {D3D12_HEAP_TYPE_DEFAULT}, 0, D3D12_HEAP_FLAG_DENY_BUFFERS | D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES};
  Ptr<ID3D12Heap> heap;
  ASSERT_EQ(device->CreateHeap(&hd, IID_PPV_ARGS(heap.out())), S_OK);
  D3D12_RESOURCE_DESC small{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 4096, 64, 64, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D12_TEXTURE_LAYOUT_UNKNOWN, D3D12_RESOURCE_FLAG_NONE};
  D3D12_RESOURCE_DESC target = small;
  // Render targets do not qualify for the small alignment, so 4096 is replaced by the default.
  // With offset 0 also valid, the heap flags are the reason left for the refusal.
  target.Alignment = 0;
  target.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  D3D12_RESOURCE_DESC buf{D3D12_RESOURCE_DIMENSION_BUFFER, 0, 4096, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR, D3D12_RESOURCE_FLAG_NONE};
  struct Case {
    const D3D12_RESOURCE_DESC* desc;
    UINT64 offset;
    HRESULT hr;
  };
  // Offset 4096 is a multiple of the texture's alignment and 1024 is not. The last offset is
  // aligned but equals the heap's 4 MiB size, so no byte of the texture would fit.
  const Case cases[] = {{&small, 4096, S_OK}, {&small, 1024, E_INVALIDARG}, {&target, 0, E_INVALIDARG}, {&buf, 0, E_INVALIDARG}, {&small, 4 << 20, E_INVALIDARG}};
  for (const Case& c : cases) {
    Ptr<ID3D12Resource> r;
    EXPECT_EQ(device->CreatePlacedResource(heap, c.offset, c.desc, D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(r.out())), c.hr) << c.offset;
    // A refused call must leave the output pointer null, and a successful one must fill it.
    EXPECT_EQ(c.hr == S_OK, r.p != nullptr);
  }
}

// Two buffers placed in one heap are both mappable at their own offsets.
TEST_F(D3d12Test, PlacedBuffersShareTheHeapMapping) {
  D3D12_HEAP_DESC hd{1 << 20, {D3D12_HEAP_TYPE_UPLOAD}, 0, D3D12_HEAP_FLAG_NONE};
  Ptr<ID3D12Heap> heap;
  ASSERT_EQ(device->CreateHeap(&hd, IID_PPV_ARGS(heap.out())), S_OK);
  D3D12_RESOURCE_DESC buf{D3D12_RESOURCE_DIMENSION_BUFFER, 0, 4096, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR, D3D12_RESOURCE_FLAG_NONE};
  Ptr<ID3D12Resource> a, b;
  ASSERT_EQ(device->CreatePlacedResource(heap, 0, &buf, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, IID_PPV_ARGS(a.out())), S_OK);
  // 65536 is the placement alignment of buffers, so this is the nearest offset after 0 at which a
  // second buffer may go.
  ASSERT_EQ(device->CreatePlacedResource(heap, 65536, &buf, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, IID_PPV_ARGS(b.out())), S_OK);
  uint8_t* pa = nullptr;
  uint8_t* pb = nullptr;
  ASSERT_EQ(a->Map(0, nullptr, reinterpret_cast<void**>(&pa)), S_OK);
  ASSERT_EQ(b->Map(0, nullptr, reinterpret_cast<void**>(&pb)), S_OK);
  // The distance between the two CPU pointers equals the distance between the heap offsets, which
  // shows that both look into one mapping.
  EXPECT_EQ(pb - pa, 65536);
  a->Unmap(0, nullptr);
  b->Unmap(0, nullptr);
}

// Views are written at handles computed by hand, as real code does. Creating a view returns
// nothing, so a bad handle can show up only as a debug message.
TEST_F(D3d12Test, HandlesOutsideTheirHeapAreReported) {
  D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 2, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  Ptr<ID3D12DescriptorHeap> heap;
  ASSERT_EQ(device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(heap.out())), S_OK);
  Ptr<ID3D12Resource> rt;
  rt.p = texture(4, 4, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, D3D12_RESOURCE_STATE_RENDER_TARGET);
  UINT inc = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  D3D12_CPU_DESCRIPTOR_HANDLE h = heap->GetCPUDescriptorHandleForHeapStart();
  // Index 1 is the last of the heap's two descriptors and must pass without a message; index 2
  // below is the first one past the end.
  device->CreateRenderTargetView(rt, nullptr, {h.ptr + inc});
  EXPECT_TRUE(debug_messages(device).empty());
  device->CreateRenderTargetView(rt, nullptr, {h.ptr + 2 * inc});
  ASSERT_EQ(debug_messages(device).size(), 1u);
  EXPECT_NE(debug_messages(device)[0].find("outside"), std::string::npos);
}

// A multisampled view of a single-sampled target (or the reverse) is refused.
TEST_F(D3d12Test, RenderTargetViewsMustMatchTheSampleCount) {
  D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  Ptr<ID3D12DescriptorHeap> heap;
  ASSERT_EQ(device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(heap.out())), S_OK);
  struct Case {
    UINT samples;
    D3D12_RTV_DIMENSION dimension;
    bool refused;
  };
  const Case cases[] = {{1, D3D12_RTV_DIMENSION_TEXTURE2D, false}, {1, D3D12_RTV_DIMENSION_TEXTURE2DMS, true},
                        {4, D3D12_RTV_DIMENSION_TEXTURE2DMS, false}, {4, D3D12_RTV_DIMENSION_TEXTURE2D, true}};
  for (const Case& c : cases) {
    // Messages gather on the device across cases, so without this the count of a refused case
    // would carry into the next.
    Brask::D3d12StandIn::clear_debug_messages(device);
    Ptr<ID3D12Resource> rt;
    rt.p = texture(4, 4, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, D3D12_RESOURCE_STATE_RENDER_TARGET, c.samples);
    D3D12_RENDER_TARGET_VIEW_DESC v{DXGI_FORMAT_R8G8B8A8_UNORM, c.dimension};
    device->CreateRenderTargetView(rt, &v, heap->GetCPUDescriptorHandleForHeapStart());
    EXPECT_EQ(debug_messages(device).size(), c.refused ? 1u : 0u) << c.samples << " samples, dimension " << c.dimension;
  }
}

// Upload through a buffer, draw a textured quad with premultiplied blending over
// a half-transparent clear, and read the exact pixels back.
TEST_F(D3d12Test, TexturedBlendedQuadReadsBack) {
  // Root signature B: CBV b0 (vertex), table t0 (pixel), static sampler s0.
  D3D12_DESCRIPTOR_RANGE range{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
  // The order of this array gives the root parameter indices used when recording: 0 is the
  // constant buffer and 1 is the texture table.
  D3D12_ROOT_PARAMETER params[2]{};
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  params[0].Descriptor = {0, 0};
  params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
  params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  params[1].DescriptorTable = {1, &range};
  params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  // Point filtering takes one texel per pixel without mixing neighbours, so the expected colours
  // can be stated exactly.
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
  // Premultiplied blending: the source colour is added as it is, and the destination is scaled by
  // one minus the source alpha.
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
  // The local geometry hides the fixture's member of the same name. quad(), called further down,
  // still uses the member, so the two sets of vertices do not collide.
  Ptr<ID3D12Resource> upload, tex, rt, geometry;
  upload.p = buffer(D3D12_HEAP_TYPE_UPLOAD, 512);
  geometry.p = buffer(D3D12_HEAP_TYPE_UPLOAD, 4096);
  tex.p = texture(2, 2, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON);
  rt.p = texture(8, 8, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, D3D12_RESOURCE_STATE_RENDER_TARGET);
  uint8_t* up = nullptr;
  ASSERT_EQ(upload->Map(0, nullptr, reinterpret_cast<void**>(&up)), S_OK);
  // Each texel row is 8 bytes, but the second must start at 256 to match the row pitch given to
  // the copy.
  std::memcpy(up, texels, 8);
  std::memcpy(up + 256, texels + 8, 8);
  upload->Unmap(0, nullptr);
  D3D12_TEXTURE_COPY_LOCATION dst{tex, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX};
  dst.SubresourceIndex = 0;
  D3D12_TEXTURE_COPY_LOCATION src{upload, D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT};
  src.PlacedFootprint = {0, {DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2, 1, 256}};
  list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);  // promotion from COMMON
  D3D12_RESOURCE_BARRIER b{D3D12_RESOURCE_BARRIER_TYPE_TRANSITION};
  // StateBefore is COPY_DEST although the texture was created in COMMON, because the copy above
  // has promoted it.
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
  // The view goes in slot 1, not slot 0, so the draw samples the right texture only if the table's
  // start offset is honoured. The GPU handle passed at the draw must use the same offset.
  device->CreateShaderResourceView(tex, &sv, {srv_heap->GetCPUDescriptorHandleForHeapStart().ptr + inc});

  // Quad covering pixels 2..5 in x and y of the 8x8 target (clip -0.5..0.5).
  Vertex verts[4] = {{-0.5f, 0.5f, {255, 255, 255, 255}, 0, 0}, {0.5f, 0.5f, {255, 255, 255, 255}, 1, 0},
                     {0.5f, -0.5f, {255, 255, 255, 255}, 1, 1}, {-0.5f, -0.5f, {255, 255, 255, 255}, 0, 1}};
  uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
  uint8_t* g = nullptr;
  // Kept mapped while recording, since the corner vertices are written later through the same
  // pointer.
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
  // The shader-visible heap must be set before a table that points into it.
  list->SetDescriptorHeaps(1, heaps);
  list->SetGraphicsRootConstantBufferView(0, base);
  list->SetGraphicsRootDescriptorTable(1, {srv_heap->GetGPUDescriptorHandleForHeapStart().ptr + inc});
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // The offsets match the two copies into the mapping above: vertices at 256, indices at 512, and
  // the zeroed constants at 0.
  D3D12_VERTEX_BUFFER_VIEW vbv{base + 256, sizeof(verts), sizeof(Vertex)};
  D3D12_INDEX_BUFFER_VIEW ibv{base + 512, sizeof(idx), DXGI_FORMAT_R32_UINT};
  list->IASetVertexBuffers(0, 1, &vbv);
  list->IASetIndexBuffer(&ibv);
  list->DrawIndexedInstanced(6, 1, 0, 0, 0);
  // Another root signature of another shape, then this one again, in the same
  // list: each draw gets the descriptor writes of the signature set at it.
  Ptr<ID3D12PipelineState> opaque;
  ASSERT_EQ(opaque_pipeline(opaque.out()), S_OK);
  const uint8_t white[4] = {255, 255, 255, 255};
  quad(opaque, 0.75f, 0.75f, 1, 1, white);  // pixel (7, 0)
  Vertex corner[4] = {{-1, -0.5f, {255, 255, 255, 255}, 0, 0}, {-0.5f, -0.5f, {255, 255, 255, 255}, 1, 0},
                      {-0.5f, -1, {255, 255, 255, 255}, 1, 1}, {-1, -1, {255, 255, 255, 255}, 0, 1}};
  // Goes to an unused part of the buffer. The first draw is recorded but has not run, so
  // overwriting its vertices at 256 would change that draw.
  std::memcpy(g + 1024, corner, sizeof(corner));
  list->SetPipelineState(pso);
  // quad() has switched to root_a, and changing the root signature invalidates the root arguments,
  // so both are set again. The descriptor heap, target, viewport and topology are still in force.
  list->SetGraphicsRootSignature(root);
  list->SetGraphicsRootConstantBufferView(0, base);
  list->SetGraphicsRootDescriptorTable(1, {srv_heap->GetGPUDescriptorHandleForHeapStart().ptr + inc});
  D3D12_VERTEX_BUFFER_VIEW corner_vbv{base + 1024, sizeof(corner), sizeof(Vertex)};
  list->IASetVertexBuffers(0, 1, &corner_vbv);
  list->IASetIndexBuffer(&ibv);
  list->DrawIndexedInstanced(6, 1, 0, 0, 0);  // the texels over pixels (0..1, 6..7)
  b.Transition = {rt, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE};
  list->ResourceBarrier(1, &b);
  // Submits everything recorded above in one go. Until then the buffers written through g must
  // keep their contents.
  auto pixels = read(rt, 8, 8);
  geometry->Unmap(0, nullptr);
  EXPECT_TRUE(debug_messages(device).empty()) << first_message(device);

  // Converts to ints so that a pixel can be compared with a plain list of numbers. Rows are packed
  // by read(), hence the stride of 8 pixels.
  auto at = [&](int x, int y) {
    const uint8_t* p = &pixels[(y * 8 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Outside the quad: the clear colour.
  EXPECT_EQ(at(0, 0), (std::vector<int>{0, 0, 128, 128}));
  // A clear value of 0.5 is 127.5 in eight bits, stored as 128. Opposite corners are checked to
  // show that the quad did not spill over.
  EXPECT_EQ(at(7, 7), (std::vector<int>{0, 0, 128, 128}));
  // Top-left texel is opaque red, top-right green, bottom-left blue: the quad is upright.
  EXPECT_EQ(at(2, 2), (std::vector<int>{255, 0, 0, 255}));
  // The quad is four pixels wide and the texture two texels, so each texel covers 2 x 2 pixels:
  // column 2 shows the left texel and column 5 the right one.
  EXPECT_EQ(at(5, 2), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(at(2, 5), (std::vector<int>{0, 0, 255, 255}));
  // 50 % grey over 50 % blue, premultiplied: 128 + dst * (1 - 0.5).
  auto over = at(5, 5);
  EXPECT_NEAR(over[0], 128, 1);
  // The destination share is 128 x (1 - 128/255), about 63.7, which gives 191.7. Rounding may go
  // either way in blending, so a difference of 1 is allowed.
  EXPECT_NEAR(over[2], 128 + 64, 1);
  EXPECT_NEAR(over[3], 128 + 64, 1);
  EXPECT_EQ(at(7, 0), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(at(0, 6), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(at(1, 6), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(at(0, 7), (std::vector<int>{0, 0, 255, 255}));
}

// The texture is in RENDER_TARGET but the barrier claims PIXEL_SHADER_RESOURCE. The message is
// expected while recording, with no submission needed.
TEST_F(D3d12Test, WrongStateBeforeIsReported) {
  Ptr<ID3D12Resource> rt;
  rt.p = texture(4, 4, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, D3D12_RESOURCE_STATE_RENDER_TARGET);
  D3D12_RESOURCE_BARRIER b{D3D12_RESOURCE_BARRIER_TYPE_TRANSITION};
  b.Transition = {rt, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, D3D12_RESOURCE_STATE_COPY_SOURCE};
  list->ResourceBarrier(1, &b);
  ASSERT_EQ(debug_messages(device).size(), 1u);
  EXPECT_NE(debug_messages(device)[0].find("StateBefore"), std::string::npos);
}

// The first source uses an undeclared name. The second is valid as a pixel shader, but it is
// compiled for a compute target, so errors must come from the profile as well as from the text.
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
    // More than one byte means there is text in the blob and not just a terminating zero.
    EXPECT_GT(err->GetBufferSize(), 1u);
  }
}

// Counting starts when the failure is armed: the fence made in SetUp does not count, so the first
// call here passes and the second fails. The third passes again, which shows that an injection is
// used up once it fires.
TEST_F(D3d12Test, InjectedFailuresHitTheNthCall) {
  Brask::D3d12StandIn::inject_failure("CreateFence", 2, E_OUTOFMEMORY);
  Ptr<ID3D12Fence> a, b, c;
  EXPECT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(a.out())), S_OK);
  EXPECT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(b.out())), E_OUTOFMEMORY);
  EXPECT_EQ(b.p, nullptr);
  EXPECT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(c.out())), S_OK);
  // Free functions are injected by name in the same way as device methods.
  Brask::D3d12StandIn::inject_failure("D3D12CreateDevice", 1, E_FAIL);
  Ptr<ID3D12Device> d;
  EXPECT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(d.out())), E_FAIL);
}

// A removed device reports its fences as complete at the largest value, so code waiting for any
// value gets through instead of hanging. The reason stays available separately, while new signals
// return the general DEVICE_REMOVED.
TEST_F(D3d12Test, RemovedDeviceCompletesFencesAtMax) {
  Brask::D3d12StandIn::remove_device(device, DXGI_ERROR_DEVICE_HUNG);
  EXPECT_EQ(fence->GetCompletedValue(), UINT64_MAX);
  EXPECT_EQ(device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_HUNG);
  EXPECT_EQ(queue->Signal(fence, 1), DXGI_ERROR_DEVICE_REMOVED);
}

// Takes tightly packed rows as returned by read(). For w = 8, pixel (3, 1) starts at byte (8 + 3)
// x 4 = 44.
std::vector<int> pixel(const std::vector<uint8_t>& px, uint32_t w, uint32_t x, uint32_t y) {
  const uint8_t* p = &px[(y * w + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Stencil REPLACE writes the reference where drawn; EQUAL then draws only there.
TEST_F(D3d12Test, StencilReplaceThenEqual) {
  Ptr<ID3D12PipelineState> set, test;
  // This pipeline marks the stencil wherever it draws, and the second one only tests it without
  // changing it.
  ASSERT_EQ(colour_pipeline(set.out(), D3D12_BLEND_ONE, D3D12_BLEND_ZERO, true, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_STENCIL_OP_REPLACE,
                            DXGI_FORMAT_D32_FLOAT_S8X24_UINT, 1), S_OK);
  ASSERT_EQ(colour_pipeline(test.out(), D3D12_BLEND_ONE, D3D12_BLEND_ZERO, true, D3D12_COMPARISON_FUNC_EQUAL, D3D12_STENCIL_OP_KEEP,
                            DXGI_FORMAT_D32_FLOAT_S8X24_UINT, 1), S_OK);
  Target t;
  make_target(t, 8, 8, true);
  // The marking colour has alpha 0 and equals the cleared target, so any green in the result comes
  // from the second quad alone.
  const uint8_t black[4] = {0, 0, 0, 0}, green[4] = {0, 255, 0, 255};
  // The reference belongs to the list and not to the pipeline, so this one call serves both draws:
  // the first writes 1 and the second compares with 1.
  list->OMSetStencilRef(1);
  quad(set, -1, 0, 1, 1, black);  // top half gets stencil 1
  quad(test, -1, -1, 1, 1, green);
  auto px = read_target(t, 8, 8);
  EXPECT_TRUE(debug_messages(device).empty()) << first_message(device);
  // Clip y from 0 to 1 covers rows 0 to 3. Row 1 has stencil 1 and turns green, while row 6 still
  // has 0 and keeps the clear colour.
  EXPECT_EQ(pixel(px, 8, 3, 1), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(px, 8, 3, 6), (std::vector<int>{0, 0, 0, 0}));
}

// Checks two values that are set on the list, not in the pipeline. White times 0.5 is 127.5,
// stored as 128, and the scissor limits the full-size quad to columns 0 to 3.
TEST_F(D3d12Test, BlendFactorAndScissor) {
  Ptr<ID3D12PipelineState> pso;
  ASSERT_EQ(colour_pipeline(pso.out(), D3D12_BLEND_BLEND_FACTOR, D3D12_BLEND_ZERO, false, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_STENCIL_OP_KEEP,
                            DXGI_FORMAT_UNKNOWN, 1), S_OK);
  Target t;
  make_target(t, 8, 8, false);
  const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  list->OMSetBlendFactor(half);
  D3D12_RECT left{0, 0, 4, 8};
  // Set after make_target(), which would otherwise replace it with the full rectangle.
  list->RSSetScissorRects(1, &left);
  const uint8_t white[4] = {255, 255, 255, 255};
  quad(pso, -1, -1, 1, 1, white);
  auto px = read_target(t, 8, 8);
  EXPECT_TRUE(debug_messages(device).empty()) << first_message(device);
  EXPECT_EQ(pixel(px, 8, 1, 4), (std::vector<int>{128, 128, 128, 128}));
  EXPECT_EQ(pixel(px, 8, 5, 4), (std::vector<int>{0, 0, 0, 0})) << "outside the scissor";
}

// A multisampled texture cannot be copied to a buffer directly, so the readback goes through a
// resolve into a single-sampled one. All four samples hold red, so their average is exactly red.
TEST_F(D3d12Test, MultisampledTargetResolvesToOneSample) {
  Ptr<ID3D12PipelineState> pso;
  ASSERT_EQ(colour_pipeline(pso.out(), D3D12_BLEND_ONE, D3D12_BLEND_ZERO, false, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_STENCIL_OP_KEEP,
                            DXGI_FORMAT_UNKNOWN, 4), S_OK);
  Target t;
  make_target(t, 4, 4, false, 4);
  const uint8_t red[4] = {255, 0, 0, 255};
  quad(pso, -1, -1, 1, 1, red);
  Ptr<ID3D12Resource> single;
  single.p = texture(4, 4, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_RESOLVE_DEST);
  D3D12_RESOURCE_BARRIER b{D3D12_RESOURCE_BARRIER_TYPE_TRANSITION};
  b.Transition = {t.colour, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_RESOLVE_SOURCE};
  list->ResourceBarrier(1, &b);
  list->ResolveSubresource(single, 0, t.colour, 0, DXGI_FORMAT_R8G8B8A8_UNORM);
  b.Transition = {single, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_RESOLVE_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE};
  list->ResourceBarrier(1, &b);
  // Uses read() because the resolved texture has its own barrier above, while read_target() would
  // transition the multisampled one.
  auto px = read(single, 4, 4);
  EXPECT_TRUE(debug_messages(device).empty()) << first_message(device);
  EXPECT_EQ(pixel(px, 4, 2, 2), (std::vector<int>{255, 0, 0, 255}));
}

// Draws the debug layer refuses are reported and never reach the target.
TEST_F(D3d12Test, MismatchedDrawsAreReportedAndNotDrawn) {
  Ptr<ID3D12PipelineState> no_dsv, with_dsv, four;
  ASSERT_EQ(colour_pipeline(no_dsv.out(), D3D12_BLEND_ONE, D3D12_BLEND_ZERO, true, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_STENCIL_OP_KEEP, DXGI_FORMAT_UNKNOWN, 1), S_OK);
  ASSERT_EQ(colour_pipeline(with_dsv.out(), D3D12_BLEND_ONE, D3D12_BLEND_ZERO, true, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_STENCIL_OP_KEEP, DXGI_FORMAT_D32_FLOAT_S8X24_UINT, 1), S_OK);
  ASSERT_EQ(colour_pipeline(four.out(), D3D12_BLEND_ONE, D3D12_BLEND_ZERO, false, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_STENCIL_OP_KEEP, DXGI_FORMAT_UNKNOWN, 4), S_OK);
  const uint8_t red[4] = {255, 0, 0, 255};
  struct Case {
    const char* name;
    ID3D12PipelineState* pso;
    bool bind_dsv;
    const char* message;
  };
  // Each case breaks one rule and keeps the others, so just one message is due. The sample-count
  // case draws without a depth view, because its pipeline declares DSVFormat UNKNOWN.
  const Case cases[] = {{"DSV under DSVFormat UNKNOWN", no_dsv, true, "DSVFormat is UNKNOWN"},
                        {"no DSV under a DSVFormat", with_dsv, false, "no depth-stencil view"},
                        {"sample count", four, false, "sample count"}};
  for (const Case& c : cases) {
    Brask::D3d12StandIn::clear_debug_messages(device);
    Target t;
    make_target(t, 4, 4, true);
    // make_target() binds the depth view, so the cases without one bind the colour target again on
    // its own.
    if (!c.bind_dsv) list->OMSetRenderTargets(1, &t.rtv, 0, nullptr);
    quad(c.pso, -1, -1, 1, 1, red);
    auto msgs = debug_messages(device);
    ASSERT_EQ(msgs.size(), 1u) << c.name;
    EXPECT_NE(msgs[0].find(c.message), std::string::npos) << msgs[0];
    // The list is still submitted after the refused draw. The clear colour in the result shows
    // that the draw was left out while the rest of the list ran.
    auto px = read_target(t, 4, 4);
    EXPECT_EQ(pixel(px, 4, 1, 1), (std::vector<int>{0, 0, 0, 0})) << c.name;
  }
}

// A first index and count that wrap around 32 bits still run past the view.
TEST_F(D3d12Test, IndicesWrappingPastTheViewAreReported) {
  Target t;
  Ptr<ID3D12PipelineState> pso;
  // Leaves the pipeline, root arguments and a 24-byte view of six indices bound, so the draws
  // below need no setters and are wrong only in their first index.
  red_quad(t, pso);
  ASSERT_TRUE(debug_messages(device).empty()) << first_message(device);
  // With 32-bit sums, 0xFFFFFFFF + 6 wraps to 5 and 0xFFFFFFFA + 6 to 0, both within six indices.
  // 0x40000000 wraps only when multiplied by four bytes, giving offset 0. The range check has to
  // use wider numbers to catch all three.
  for (const UINT first : {0xFFFFFFFFu, 0xFFFFFFFAu, 0x40000000u}) {
    list->DrawIndexedInstanced(6, 1, first, 0, 0);
    ASSERT_EQ(debug_messages(device).size(), 1u) << first;
    EXPECT_NE(first_message(device).find("run past the index buffer view"), std::string::npos) << first_message(device);
    Brask::D3d12StandIn::clear_debug_messages(device);
  }
  // Runs the list while the target is still alive. The pixels themselves are not of interest here.
  read_target(t, 4, 4);
}

// root_a has a b0, but it is visible only to the vertex shader, so a pixel shader reading b0 is
// not covered. Creation must fail and name the register and stage.
TEST_F(D3d12Test, RegisterMissingFromTheRootSignatureFailsThePipeline) {
  const char ps[] = R"(
cbuffer ConstantBuffer : register(b0) { float4 m_color; };
float4 main() : SV_Target { return m_color; }
)";
  Ptr<ID3D12PipelineState> pso;
  EXPECT_EQ(colour_pipeline(pso.out(), D3D12_BLEND_ONE, D3D12_BLEND_ZERO, false, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_STENCIL_OP_KEEP,
                            DXGI_FORMAT_UNKNOWN, 1, ps), E_INVALIDARG);
  EXPECT_EQ(pso.p, nullptr);
  ASSERT_FALSE(debug_messages(device).empty());
  // The newest message is checked, so earlier ones from the same call do not matter.
  EXPECT_NE(debug_messages(device).back().find("b0 of the pixel shader"), std::string::npos) << debug_messages(device).back();
}

// The root signature is set but its constant buffer address is not. The topology and the vertex
// and index buffers are unset too, yet a refused draw is expected to add just one message.
TEST_F(D3d12Test, UnboundRootParameterIsReported) {
  Ptr<ID3D12PipelineState> pso;
  ASSERT_EQ(colour_pipeline(pso.out(), D3D12_BLEND_ONE, D3D12_BLEND_ZERO, false, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_STENCIL_OP_KEEP, DXGI_FORMAT_UNKNOWN, 1), S_OK);
  Target t;
  make_target(t, 4, 4, false);
  list->SetPipelineState(pso);
  list->SetGraphicsRootSignature(root_a);
  list->DrawIndexedInstanced(6, 1, 0, 0, 0);
  ASSERT_EQ(debug_messages(device).size(), 1u);
}

// Setting a table where the signature has a root CBV must be reported at the call and must not
// count as setting parameter 0, so the draw that follows is refused as well.
TEST_F(D3d12Test, RootArgumentOfTheWrongTypeIsReportedAndNotBound) {
  Ptr<ID3D12PipelineState> pso;
  ASSERT_EQ(colour_pipeline(pso.out(), D3D12_BLEND_ONE, D3D12_BLEND_ZERO, false, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_STENCIL_OP_KEEP, DXGI_FORMAT_UNKNOWN, 1), S_OK);
  Target t;
  make_target(t, 4, 4, false);
  list->SetPipelineState(pso);
  // Before any root signature, then as a table where parameter 0 is a root CBV.
  list->SetGraphicsRootDescriptorTable(0, {0x10000});
  list->SetGraphicsRootSignature(root_a);
  list->SetGraphicsRootDescriptorTable(0, {0x10000});
  const auto set = debug_messages(device);
  // Both wrong calls are reported at once and in order, before any draw. A copy of the messages is
  // kept, so clearing the device's list does not affect the checks.
  ASSERT_EQ(set.size(), 2u);
  EXPECT_NE(set[0].find("no root signature is set"), std::string::npos) << set[0];
  EXPECT_NE(set[1].find("root parameter 0 is not of this type"), std::string::npos) << set[1];
  Brask::D3d12StandIn::clear_debug_messages(device);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  list->DrawIndexedInstanced(6, 1, 0, 0, 0);
  const auto drawn = debug_messages(device);
  ASSERT_EQ(drawn.size(), 1u);
  // The draw complains that parameter 0 is not set, which proves that the refused table was not
  // stored in its place.
  EXPECT_NE(drawn[0].find("root parameter 0 is not set"), std::string::npos) << drawn[0];
}

// Uploads on the copy queue promote the texture from COMMON and leave it
// COMMON again, so a later transition from COMMON is right and one from
// COPY_DEST is reported.
TEST_F(D3d12Test, CopyQueuePromotesAndDecays) {
  D3D12_COMMAND_QUEUE_DESC qd{D3D12_COMMAND_LIST_TYPE_COPY, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
  Ptr<ID3D12CommandQueue> copy_queue;
  Ptr<ID3D12CommandAllocator> copy_alloc;
  Ptr<ID3D12GraphicsCommandList> copy_list;
  ASSERT_EQ(device->CreateCommandQueue(&qd, IID_PPV_ARGS(copy_queue.out())), S_OK);
  ASSERT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_COPY, IID_PPV_ARGS(copy_alloc.out())), S_OK);
  // The list type must match its allocator and its queue, so the copy queue needs a set of its
  // own.
  ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_COPY, copy_alloc, nullptr, IID_PPV_ARGS(copy_list.out())), S_OK);
  Ptr<ID3D12Resource> upload, tex;
  upload.p = buffer(D3D12_HEAP_TYPE_UPLOAD, 1024);
  tex.p = texture(4, 4, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON);
  uint8_t* up = nullptr;
  ASSERT_EQ(upload->Map(0, nullptr, reinterpret_cast<void**>(&up)), S_OK);
  for (int i = 0; i < 1024; ++i) up[i] = static_cast<uint8_t>(i * 7);
  copy_rows_into(copy_list, tex, upload);
  ASSERT_EQ(copy_list->Close(), S_OK);
  ID3D12CommandList* lists[] = {copy_list};
  copy_queue->ExecuteCommandLists(1, lists);
  // The direct queue's fence and counter are shared, so the next submit_and_wait() signals a
  // higher value. Waiting here also finishes the upload before the other queue reads the texture.
  ASSERT_EQ(copy_queue->Signal(fence, ++fence_value), S_OK);
  ASSERT_EQ(fence->SetEventOnCompletion(fence_value, event), S_OK);
  ASSERT_EQ(Brask::Platform::WaitForSingleObject(event, Brask::Platform::INFINITE), Brask::Platform::WAIT_OBJECT_0);
  EXPECT_TRUE(debug_messages(device).empty()) << first_message(device);
  auto px = read(tex, 4, 4);  // promoted to COPY_SOURCE from COMMON on the direct queue
  EXPECT_TRUE(debug_messages(device).empty()) << first_message(device);
  for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(&px[y * 16], up + y * 256, 16), 0) << "row " << y;
  D3D12_RESOURCE_BARRIER b{D3D12_RESOURCE_BARRIER_TYPE_TRANSITION};
  // Names the state that the copy used. Since the texture has gone back to COMMON, this is the
  // wrong StateBefore and must add one message.
  b.Transition = {tex, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE};
  list->ResourceBarrier(1, &b);
  ASSERT_EQ(debug_messages(device).size(), 1u) << "the texture decayed to COMMON";
  upload->Unmap(0, nullptr);
}

// On a direct queue only read states decay: a texture a copy promoted to
// COPY_DEST stays there after its list, so reading it needs a barrier from it.
TEST_F(D3d12Test, DirectQueueCopyDestinationDoesNotDecay) {
  Ptr<ID3D12Resource> upload, tex;
  upload.p = buffer(D3D12_HEAP_TYPE_UPLOAD, 1024);
  tex.p = texture(4, 4, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON);
  // The upload buffer is left unfilled, because this test looks only at the texture's state and
  // not at its pixels.
  copy_rows_into(list, tex, upload);
  submit_and_wait();
  ASSERT_TRUE(debug_messages(device).empty()) << first_message(device);
  D3D12_RESOURCE_BARRIER b{D3D12_RESOURCE_BARRIER_TYPE_TRANSITION};
  // This barrier is wrong on purpose, as the texture is still in COPY_DEST. The one after it
  // passes, so a refused barrier does not change the tracked state.
  b.Transition = {tex, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_DEST};
  list->ResourceBarrier(1, &b);
  EXPECT_EQ(debug_messages(device).size(), 1u) << "the copy destination decayed to COMMON";
  Brask::D3d12StandIn::clear_debug_messages(device);
  b.Transition = {tex, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE};
  list->ResourceBarrier(1, &b);
  EXPECT_TRUE(debug_messages(device).empty()) << first_message(device);
}

// Every byte of the source differs: byte x of row y is 16y + x + 1, so values run from 1 to 64 and
// 0 is left to mean untouched. A wrong offset or pitch then shows up as a wrong number.
TEST_F(D3d12Test, BoxedCopyMovesOnlyTheBox) {
  Ptr<ID3D12Resource> upload, tex;
  upload.p = buffer(D3D12_HEAP_TYPE_UPLOAD, 1024);
  tex.p = texture(4, 4, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
  uint8_t* up = nullptr;
  ASSERT_EQ(upload->Map(0, nullptr, reinterpret_cast<void**>(&up)), S_OK);
  std::memset(up, 0, 1024);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) up[y * 256 + x] = static_cast<uint8_t>(16 * y + x + 1);
  D3D12_TEXTURE_COPY_LOCATION dst{tex, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX};
  dst.SubresourceIndex = 0;
  D3D12_TEXTURE_COPY_LOCATION src{upload, D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT};
  src.PlacedFootprint = {0, {DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 256}};
  // Clear first by copying the zero row area, then the 2x2 box from (1, 1) to (0, 2).
  D3D12_BOX zero_box{0, 0, 0, 4, 4, 1};
  // Both copies read the same upload buffer, and the GPU reads it when the list runs. The pattern
  // is set aside, zeros are copied and waited for, and only then is the pattern put back.
  std::vector<uint8_t> saved(up, up + 1024);
  std::memset(up, 0, 1024);
  list->CopyTextureRegion(&dst, 0, 0, 0, &src, &zero_box);
  submit_and_wait();
  std::memcpy(up, saved.data(), 1024);
  // Right and bottom are exclusive, so this is two by two texels. Texel (1, 1) lands at (0, 2) and
  // texel (2, 2) at (1, 3).
  D3D12_BOX box{1, 1, 0, 3, 3, 1};
  // No barrier is needed between the two submissions, since a copy destination on the direct queue
  // stays in COPY_DEST.
  list->CopyTextureRegion(&dst, 0, 2, 0, &src, &box);
  D3D12_RESOURCE_BARRIER b{D3D12_RESOURCE_BARRIER_TYPE_TRANSITION};
  b.Transition = {tex, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE};
  list->ResourceBarrier(1, &b);
  auto px = read(tex, 4, 4);
  EXPECT_TRUE(debug_messages(device).empty()) << first_message(device);
  // Source texel (1, 1) begins at byte 4 of row 1, so its first value is 16 + 4 + 1 = 21, written
  // here as 16 + 5.
  EXPECT_EQ(pixel(px, 4, 0, 2), (std::vector<int>{16 + 5, 16 + 6, 16 + 7, 16 + 8}));
  EXPECT_EQ(pixel(px, 4, 1, 3), (std::vector<int>{32 + 9, 32 + 10, 32 + 11, 32 + 12}));
  EXPECT_EQ(pixel(px, 4, 0, 0), (std::vector<int>{0, 0, 0, 0}));
  // Pixel (2, 2) lies just right of the copied box, so a copy of a full row would be caught here.
  EXPECT_EQ(pixel(px, 4, 2, 2), (std::vector<int>{0, 0, 0, 0}));
  upload->Unmap(0, nullptr);
}

// The same pattern and box as in the buffer copy, but between two textures, followed by a box that
// reaches past the source.
TEST_F(D3d12Test, TextureToTextureCopyMovesTheBoxAndChecksIt) {
  Ptr<ID3D12Resource> upload, from, to;
  upload.p = buffer(D3D12_HEAP_TYPE_UPLOAD, 1024);
  from.p = texture(4, 4, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
  to.p = texture(4, 4, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
  uint8_t* up = nullptr;
  ASSERT_EQ(upload->Map(0, nullptr, reinterpret_cast<void**>(&up)), S_OK);
  std::memset(up, 0, 1024);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) up[y * 256 + x] = static_cast<uint8_t>(16 * y + x + 1);
  D3D12_TEXTURE_COPY_LOCATION fill{from, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX};
  fill.SubresourceIndex = 0;
  D3D12_TEXTURE_COPY_LOCATION src{upload, D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT};
  src.PlacedFootprint = {0, {DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 256}};
  list->CopyTextureRegion(&fill, 0, 0, 0, &src, nullptr);
  submit_and_wait();
  // The pattern is already in the first texture because its copy has been waited for, so the same
  // buffer can now supply zeros for the second.
  std::memset(up, 0, 1024);
  D3D12_TEXTURE_COPY_LOCATION clear{to, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX};
  clear.SubresourceIndex = 0;
  list->CopyTextureRegion(&clear, 0, 0, 0, &src, nullptr);
  submit_and_wait();
  D3D12_RESOURCE_BARRIER b{D3D12_RESOURCE_BARRIER_TYPE_TRANSITION};
  b.Transition = {from, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE};
  list->ResourceBarrier(1, &b);
  D3D12_TEXTURE_COPY_LOCATION a{to, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX};
  a.SubresourceIndex = 0;
  D3D12_TEXTURE_COPY_LOCATION c{from, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX};
  c.SubresourceIndex = 0;
  D3D12_BOX box{1, 1, 0, 3, 3, 1};
  list->CopyTextureRegion(&a, 0, 2, 0, &c, &box);
  EXPECT_TRUE(debug_messages(device).empty()) << first_message(device);
  // The right edge 5 exceeds the width 4. The box begins at texel (2, 2), which is not zero, so if
  // the copy ran in spite of the message, pixel (0, 0) would no longer be 0 below.
  D3D12_BOX outside{2, 2, 0, 5, 4, 1};
  list->CopyTextureRegion(&a, 0, 0, 0, &c, &outside);
  ASSERT_EQ(debug_messages(device).size(), 1u);
  EXPECT_EQ(debug_messages(device)[0], "CopyTextureRegion: the box is outside the source or destination");
  Brask::D3d12StandIn::clear_debug_messages(device);
  b.Transition = {to, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE};
  list->ResourceBarrier(1, &b);
  auto px = read(to, 4, 4);
  EXPECT_TRUE(debug_messages(device).empty()) << first_message(device);
  EXPECT_EQ(pixel(px, 4, 0, 2), (std::vector<int>{16 + 5, 16 + 6, 16 + 7, 16 + 8}));
  EXPECT_EQ(pixel(px, 4, 1, 3), (std::vector<int>{32 + 9, 32 + 10, 32 + 11, 32 + 12}));
  EXPECT_EQ(pixel(px, 4, 0, 0), (std::vector<int>{0, 0, 0, 0}));
  upload->Unmap(0, nullptr);
}

// A fence event fires once per SetEventOnCompletion; a held queue runs nothing.
TEST_F(D3d12Test, HeldQueueRunsNothingUntilReleased) {
  Brask::D3d12StandIn::hold_queue(queue, true);
  ASSERT_EQ(list->Close(), S_OK);
  ID3D12CommandList* lists[] = {list};
  // The queue accepts the list but does not start it, so its allocator counts as in use from this
  // moment.
  queue->ExecuteCommandLists(1, lists);
  EXPECT_EQ(allocator->Reset(), E_FAIL) << "its commands are still in flight";
  ASSERT_EQ(debug_messages(device).size(), 1u);
  // The signal waits in the held queue behind the list. It uses 5 directly and not fence_value, so
  // submit_and_wait(), which would signal 1 next, does not fit after this point.
  ASSERT_EQ(queue->Signal(fence, 5), S_OK);
  ASSERT_EQ(fence->SetEventOnCompletion(5, event), S_OK);
  // A timeout of 0 only polls, so the test can show that nothing has happened yet without
  // blocking.
  EXPECT_EQ(Brask::Platform::WaitForSingleObject(event, 0), Brask::Platform::WAIT_TIMEOUT);
  EXPECT_EQ(fence->GetCompletedValue(), 0u);
  Brask::D3d12StandIn::hold_queue(queue, false);
  EXPECT_EQ(Brask::Platform::WaitForSingleObject(event, Brask::Platform::INFINITE), Brask::Platform::WAIT_OBJECT_0);
  EXPECT_EQ(fence->GetCompletedValue(), 5u);
  // The same call that failed above now passes, since the list has run.
  EXPECT_EQ(allocator->Reset(), S_OK);
  // The earlier wait consumed the auto-reset event, so finding it set here would mean a second
  // firing.
  EXPECT_EQ(Brask::Platform::WaitForSingleObject(event, 0), Brask::Platform::WAIT_TIMEOUT) << "fires once";
  ASSERT_EQ(fence->SetEventOnCompletion(3, event), S_OK);
  EXPECT_EQ(Brask::Platform::WaitForSingleObject(event, 0), Brask::Platform::WAIT_OBJECT_0) << "a reached value sets at once";
}

// Signalling the value a fence already holds (a flush at 0 does) completes as
// D3D12 does, instead of stalling the queue behind an invalid timeline signal.
TEST_F(D3d12Test, SignallingTheCurrentFenceValueCompletes) {
  // The fence starts at 0, so this repeats its current value, and the second signal of 2 does the
  // same further on. The later 3 shows that the queue still moves on after both repeats.
  ASSERT_EQ(queue->Signal(fence, 0), S_OK);
  ASSERT_EQ(queue->Signal(fence, 2), S_OK);
  ASSERT_EQ(queue->Signal(fence, 2), S_OK);
  ASSERT_EQ(fence->SetEventOnCompletion(2, event), S_OK);
  EXPECT_EQ(Brask::Platform::WaitForSingleObject(event, Brask::Platform::INFINITE), Brask::Platform::WAIT_OBJECT_0);
  EXPECT_EQ(fence->GetCompletedValue(), 2u);
  ASSERT_EQ(queue->Signal(fence, 3), S_OK);
  ASSERT_EQ(fence->SetEventOnCompletion(3, event), S_OK);
  EXPECT_EQ(Brask::Platform::WaitForSingleObject(event, Brask::Platform::INFINITE), Brask::Platform::WAIT_OBJECT_0);
  EXPECT_TRUE(debug_messages(device).empty());
}

// Covers three moments of release: while the work is queued, after it has finished, and between
// closing the list and executing it. src is a raw pointer so that each release happens exactly
// where the test wants it.
TEST_F(D3d12Test, ReleasingAResourceTheGpuStillUsesIsReported) {
  // Released while its copy is still queued: the debug layer's
  // OBJECT_DELETED_WHILE_STILL_IN_USE.
  ID3D12Resource* src = buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
  Ptr<ID3D12Resource> dst;
  dst.p = buffer(D3D12_HEAP_TYPE_DEFAULT, 256);
  list->CopyBufferRegion(dst, 0, src, 0, 256);
  // Holding the queue makes the timing certain; otherwise the copy might finish before the
  // release.
  Brask::D3d12StandIn::hold_queue(queue, true);
  ASSERT_EQ(list->Close(), S_OK);
  ID3D12CommandList* lists[] = {list};
  queue->ExecuteCommandLists(1, lists);
  ASSERT_TRUE(debug_messages(device).empty());
  src->Release();
  EXPECT_NE(first_message(device).find("still in flight"), std::string::npos) << first_message(device);
  Brask::D3d12StandIn::hold_queue(queue, false);
  Brask::D3d12StandIn::clear_debug_messages(device);
  // The wait has to come before dst and the allocator are used again, because the held list starts
  // only when the queue is released.
  ASSERT_EQ(queue->Signal(fence, ++fence_value), S_OK);
  ASSERT_EQ(fence->SetEventOnCompletion(fence_value, event), S_OK);
  ASSERT_EQ(Brask::Platform::WaitForSingleObject(event, Brask::Platform::INFINITE), Brask::Platform::WAIT_OBJECT_0);

  // Released after the work completed: nothing to report.
  ASSERT_EQ(allocator->Reset(), S_OK);
  // The list was closed by hand and not by submit_and_wait(), so it has to be reopened here.
  ASSERT_EQ(list->Reset(allocator, nullptr), S_OK);
  src = buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
  list->CopyBufferRegion(dst, 0, src, 0, 256);
  submit_and_wait();
  src->Release();
  EXPECT_TRUE(debug_messages(device).empty()) << first_message(device);

  // Released between recording and execution: the list is refused.
  src = buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
  list->CopyBufferRegion(dst, 0, src, 0, 256);
  ASSERT_EQ(list->Close(), S_OK);
  src->Release();
  // The release itself is quiet, because the list has not been handed to a queue. Executing it is
  // what gets reported.
  EXPECT_TRUE(debug_messages(device).empty());
  queue->ExecuteCommandLists(1, lists);
  EXPECT_NE(first_message(device).find("has been released"), std::string::npos) << first_message(device);
  Brask::D3d12StandIn::clear_debug_messages(device);
}

// Arms a failure for one call at a time, runs only the branch of that name, and checks that the
// injected code comes back and no object does. A new call needs both an entry in the array and a
// branch below.
TEST_F(D3d12Test, EveryCreatingCallCanBeInjected) {
  const char* calls[] = {"CreateCommandQueue", "CreateCommandAllocator", "CreateCommandList", "CreateDescriptorHeap", "CreateCommittedResource",
                         "CreateHeap", "CreateRootSignature", "CreateGraphicsPipelineState", "D3D12SerializeRootSignature", "D3DCompile"};
  for (const char* call : calls) {
    Brask::D3d12StandIn::clear_injections();
    // The code is not one that these calls are expected to return by themselves elsewhere in the
    // tests, so a match points to the injection and not to a bad argument.
    Brask::D3d12StandIn::inject_failure(call, 1, static_cast<HRESULT>(0x887A0020u));
    void* out = nullptr;
    // Starts as success, so a name in the array without a matching branch fails the check at the
    // end of the loop.
    HRESULT hr = S_OK;
    std::string name = call;
    D3D12_COMMAND_QUEUE_DESC qd{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    D3D12_HEAP_DESC heap{65536, {D3D12_HEAP_TYPE_DEFAULT}, 0, D3D12_HEAP_FLAG_NONE};
    D3D12_HEAP_PROPERTIES hp{D3D12_HEAP_TYPE_UPLOAD};
    D3D12_RESOURCE_DESC rd{D3D12_RESOURCE_DIMENSION_BUFFER, 0, 256, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR, D3D12_RESOURCE_FLAG_NONE};
    D3D12_ROOT_SIGNATURE_DESC rsd{0, nullptr, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
    ID3DBlob* blob = nullptr;
    ID3DBlob* err = nullptr;
    if (name == "CreateCommandQueue") hr = device->CreateCommandQueue(&qd, ID3D12CommandQueue::kIid, &out);
    if (name == "CreateCommandAllocator") hr = device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, ID3D12CommandAllocator::kIid, &out);
    // The fixture's list is already recording on this allocator, which alone would be refused with
    // E_INVALIDARG. The expected code shows that the injection is answered first.
    if (name == "CreateCommandList") hr = device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr, ID3D12GraphicsCommandList::kIid, &out);
    if (name == "CreateDescriptorHeap") hr = device->CreateDescriptorHeap(&hd, ID3D12DescriptorHeap::kIid, &out);
    if (name == "CreateCommittedResource") hr = device->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &rd, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, ID3D12Resource::kIid, &out);
    if (name == "CreateHeap") hr = device->CreateHeap(&heap, ID3D12Heap::kIid, &out);
    if (name == "D3D12SerializeRootSignature") hr = D3D12SerializeRootSignature(&rsd, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &err);
    if (name == "CreateRootSignature") {
      // This call needs a serialised signature as input, so the blob is made first with nothing
      // armed, and the failure is armed again just before the call under test.
      Brask::D3d12StandIn::clear_injections();
      ASSERT_EQ(D3D12SerializeRootSignature(&rsd, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &err), S_OK);
      Brask::D3d12StandIn::inject_failure(call, 1, static_cast<HRESULT>(0x887A0020u));
      hr = device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), ID3D12RootSignature::kIid, &out);
    }
    if (name == "CreateGraphicsPipelineState") {
      ID3D12PipelineState* pso = nullptr;
      // The helper also serialises and compiles, but only the pipeline call is armed, so its other
      // steps succeed and it passes the injected result back.
      hr = colour_pipeline(&pso, D3D12_BLEND_ONE, D3D12_BLEND_ZERO, false, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_STENCIL_OP_KEEP, DXGI_FORMAT_UNKNOWN, 1);
      out = pso;
    }
    if (name == "D3DCompile") hr = D3DCompile(kVs, sizeof(kVs) - 1, nullptr, nullptr, nullptr, "main", "vs_5_0", 0, 0, &blob, &err);
    EXPECT_EQ(hr, static_cast<HRESULT>(0x887A0020u)) << call;
    EXPECT_EQ(out, nullptr) << call;
    // The root signature case holds a blob from its successful preparation, while in other cases
    // the pointer may still be null.
    if (blob) blob->Release();
    if (err) err->Release();
  }
}

}  // namespace
namespace {

// Calls the debug layer refuses that the renderer could make by mistake.
TEST_F(D3d12Test, DrawWithoutVertexBufferAndMatchingBarrierStatesAreReported) {
  Target t;
  make_target(t, 8, 8, false);
  Ptr<ID3D12PipelineState> pso;
  ASSERT_EQ(colour_pipeline(pso.out(), D3D12_BLEND_ONE, D3D12_BLEND_ZERO, false, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_STENCIL_OP_KEEP,
                            DXGI_FORMAT_UNKNOWN, 1),
            S_OK);
  ASSERT_TRUE(debug_messages(device).empty()) << first_message(device);
  Ptr<ID3D12Resource> g;
  g.p = buffer(D3D12_HEAP_TYPE_UPLOAD, 4096);
  list->SetPipelineState(pso);
  list->SetGraphicsRootSignature(root_a);
  list->SetGraphicsRootConstantBufferView(0, g->GetGPUVirtualAddress());
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // Six 32-bit indices take 24 bytes. Index buffer, constants and topology are all set, so the
  // vertex buffer is the one thing the draw lacks.
  D3D12_INDEX_BUFFER_VIEW ibv{g->GetGPUVirtualAddress() + 256, 24, DXGI_FORMAT_R32_UINT};
  list->IASetIndexBuffer(&ibv);
  list->DrawIndexedInstanced(6, 1, 0, 0, 0);
  EXPECT_NE(first_message(device).find("vertex buffer slot 0"), std::string::npos) << first_message(device);
  Brask::D3d12StandIn::clear_debug_messages(device);

  D3D12_RESOURCE_BARRIER b{D3D12_RESOURCE_BARRIER_TYPE_TRANSITION};
  // RENDER_TARGET is the texture's true state, so the complaint can only be that the two states
  // are equal.
  b.Transition = {t.colour, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_RENDER_TARGET};
  list->ResourceBarrier(1, &b);
  EXPECT_NE(first_message(device).find("must differ"), std::string::npos) << first_message(device);
  Brask::D3d12StandIn::clear_debug_messages(device);
}

// A lookup the list remembers must not outlive its buffer: the same address,
// set again after the buffer is gone, names nothing, and the view set again
// over a live buffer draws as the first one did.
TEST_F(D3d12Test, AddressesOfAReleasedBufferResolveToNothing) {
  Target t;
  Ptr<ID3D12PipelineState> pso;
  // Binds everything a draw needs and records one valid quad, so the later draw is refused only
  // because of the addresses replaced below.
  red_quad(t, pso);
  ID3D12Resource* gone = buffer(D3D12_HEAP_TYPE_UPLOAD, 4096);
  const D3D12_GPU_VIRTUAL_ADDRESS address = gone->GetGPUVirtualAddress();
  // Set once while the buffer is alive, so that the list has a successful lookup to remember.
  // Without this call the second one would not test a stale entry.
  list->SetGraphicsRootConstantBufferView(0, address);
  gone->Release();
  list->SetGraphicsRootConstantBufferView(0, address);
  D3D12_INDEX_BUFFER_VIEW ibv{address + 256, 24, DXGI_FORMAT_R32_UINT};
  list->IASetIndexBuffer(&ibv);
  list->DrawIndexedInstanced(6, 1, 0, 0, 0);
  // Both the constants and the index view point at the released buffer, yet exactly one message is
  // expected in total.
  ASSERT_EQ(debug_messages(device).size(), 1u);
  EXPECT_NE(first_message(device).find("names no buffer's GPU address"), std::string::npos) << first_message(device);
  Brask::D3d12StandIn::clear_debug_messages(device);
  // The quad recorded before used live buffers, so it must still be drawn when the list runs.
  auto px = read_target(t, 4, 4);
  EXPECT_EQ(pixel(px, 4, 1, 1), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_TRUE(debug_messages(device).empty()) << first_message(device);
}

// Lists the queue refused are no submission.
TEST_F(D3d12Test, OnlyAcceptedListsCountAsSubmissions) {
  const std::uint64_t before = Brask::D3d12StandIn::executed_lists(queue);
  ID3D12CommandList* lists[] = {list};
  // Executing a list that has not been closed is refused and leaves it recording, so
  // submit_and_wait() can still close and run it below.
  queue->ExecuteCommandLists(1, lists);  // still recording
  EXPECT_EQ(Brask::D3d12StandIn::executed_lists(queue), before);
  Brask::D3d12StandIn::clear_debug_messages(device);
  submit_and_wait();
  // Exactly one more than before: the refused attempt is not counted, either at once or later.
  EXPECT_EQ(Brask::D3d12StandIn::executed_lists(queue), before + 1);
}

// A draw that passed is no licence for the next: a barrier on the target, in
// this list or in another one recording, is seen by the next draw.
TEST_F(D3d12Test, DrawsSeeTargetStatesChangedSinceTheLastDraw) {
  Ptr<ID3D12PipelineState> pso;
  ASSERT_EQ(opaque_pipeline(pso.out()), S_OK);
  const uint8_t red[4] = {255, 0, 0, 255};
  Ptr<ID3D12CommandAllocator> other_allocator;
  Ptr<ID3D12GraphicsCommandList> other;
  ASSERT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(other_allocator.out())), S_OK);
  // Needs its own allocator, because only one list at a time may record on an allocator.
  ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, other_allocator, nullptr, IID_PPV_ARGS(other.out())), S_OK);
  // First the barrier is recorded in the drawing list itself, then in the other one. The second
  // list is not executed, so its barrier can affect the draw only through states tracked while
  // recording.
  for (ID3D12GraphicsCommandList* by : {list.p, other.p}) {
    Target t;
    make_target(t, 4, 4, false);
    quad(pso, -1, -1, 1, 1, red);
    ASSERT_TRUE(debug_messages(device).empty()) << first_message(device);
    D3D12_RESOURCE_BARRIER b{D3D12_RESOURCE_BARRIER_TYPE_TRANSITION};
    b.Transition = {t.colour, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE};
    by->ResourceBarrier(1, &b);
    // The same draw again, with no setter in between.
    list->DrawIndexedInstanced(6, 1, 0, 0, 0);
    ASSERT_EQ(debug_messages(device).size(), 1u);
    EXPECT_NE(first_message(device).find("not in RENDER_TARGET"), std::string::npos) << first_message(device);
    Brask::D3d12StandIn::clear_debug_messages(device);
    // The barrier has already moved the texture to COPY_SOURCE, so read() is called directly;
    // read_target() would name the old state. It also submits the list before the target goes out
    // of scope.
    read(t.colour, 4, 4);
  }
  ASSERT_EQ(other->Close(), S_OK);
}

// An allocator's Reset rewinds the memory its lists recorded into: each frame
// drawn after one reads back its own colour. Resetting while a list records on
// it or while its lists run is refused, and a list released mid-recording, or a
// closed one released while another records, leaves the allocator's state right.
TEST_F(D3d12Test, AllocatorResetRewindsAndRefusesWhileInUse) {
  Ptr<ID3D12PipelineState> pso;
  ASSERT_EQ(opaque_pipeline(pso.out()), S_OK);
  const uint8_t colours[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  for (const auto& c : colours) {
    Target t;
    make_target(t, 4, 4, false);
    // Many draws make the list record a fair amount of commands, so each reset has something to
    // rewind. Fifty quads use 12800 bytes of the geometry buffer.
    for (int i = 0; i < 50; ++i) quad(pso, -1, -1, 1, 1, c);
    auto px = read_target(t, 4, 4);
    EXPECT_TRUE(debug_messages(device).empty()) << first_message(device);
    EXPECT_EQ(pixel(px, 4, 2, 2), (std::vector<int>{c[0], c[1], c[2], c[3]}));
    // read_target() has waited for the GPU, so the quads' slots are free to be written again from
    // the start.
    geometry_used = 0;
  }

  // submit_and_wait(), called by the readback, has left the list recording again, so the allocator
  // is in use even though no work is queued.
  EXPECT_EQ(allocator->Reset(), E_FAIL);  // the fixture's list records on it
  EXPECT_NE(first_message(device).find("still recording"), std::string::npos) << first_message(device);
  Brask::D3d12StandIn::clear_debug_messages(device);

  Ptr<ID3D12CommandAllocator> other;
  ASSERT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(other.out())), S_OK);
  {
    // Goes out of scope without being closed. Its release has to free the allocator for the Reset
    // that follows the block.
    Ptr<ID3D12GraphicsCommandList> abandoned;
    ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, other, nullptr, IID_PPV_ARGS(abandoned.out())), S_OK);
    const float zero[4] = {0, 0, 0, 0};
    Target t;
    // Also records the target's clear in the fixture's list. The target is released at the end of
    // this block, so that list is not submitted again in this test.
    make_target(t, 4, 4, false);
    abandoned->ClearRenderTargetView(t.rtv, zero, 0, nullptr);
  }
  EXPECT_EQ(other->Reset(), S_OK);

  Ptr<ID3D12GraphicsCommandList> closed, recording;
  ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, other, nullptr, IID_PPV_ARGS(closed.out())), S_OK);
  ASSERT_EQ(closed->Close(), S_OK);
  // Allowed because the first list on this allocator is closed; only one that is still recording
  // blocks another.
  ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, other, nullptr, IID_PPV_ARGS(recording.out())), S_OK);
  closed.p->Release();
  // The reference was given up by hand on the line above, so the pointer is cleared to stop the
  // destructor releasing it again.
  closed.p = nullptr;
  // The list just released had already been closed, so letting it go must not mark the allocator
  // as free while the second list is recording.
  EXPECT_EQ(other->Reset(), E_FAIL);
  Brask::D3d12StandIn::clear_debug_messages(device);
  Ptr<ID3D12GraphicsCommandList> second;
  EXPECT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, other, nullptr, IID_PPV_ARGS(second.out())), E_INVALIDARG);
  EXPECT_NE(first_message(device).find("in use by another recording"), std::string::npos) << first_message(device);
  ASSERT_EQ(recording->Close(), S_OK);

  // Keeps the closed list queued, so the refusal below comes from execution and not from
  // recording, and the message text tells the two apart.
  Brask::D3d12StandIn::hold_queue(queue, true);
  ID3D12CommandList* lists[] = {recording};
  queue->ExecuteCommandLists(1, lists);
  ASSERT_EQ(queue->Signal(fence, ++fence_value), S_OK);
  // Clears what came before, so first_message() below returns the text from the refused Reset.
  Brask::D3d12StandIn::clear_debug_messages(device);
  EXPECT_EQ(other->Reset(), E_FAIL);
  EXPECT_NE(first_message(device).find("still executing"), std::string::npos) << first_message(device);
  Brask::D3d12StandIn::hold_queue(queue, false);
  // The signal was queued behind the list while the queue was held, so once it is reached the list
  // has finished and the allocator can be reset.
  ASSERT_EQ(fence->SetEventOnCompletion(fence_value, event), S_OK);
  ASSERT_EQ(Brask::Platform::WaitForSingleObject(event, Brask::Platform::INFINITE), Brask::Platform::WAIT_OBJECT_0);
  EXPECT_EQ(other->Reset(), S_OK);
}

}  // namespace
