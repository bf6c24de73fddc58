// CPU cost of recording 1,000 draws through the Direct3D 12 layer (a root CBV
// and a descriptor table changing per draw, as the renderer binds them) against
// the same draws recorded straight into Vulkan on the same device kind. The
// ratio is printed after the benchmark table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

#include "bench/bench_support.h"
#include "bench/renderer_frame/vulkan_draws.h"
#include "platform/d3d12/d3d12.h"

namespace {

using namespace Brask::D3d12Impl;
using Brask::Bench::vulkan_draws_detail::compile;
using Brask::Bench::vulkan_draws_detail::kPs;
using Brask::Bench::vulkan_draws_detail::kVs;

// Both sides and the minimal layer loop over this same count, so their times compare directly
// without scaling.
constexpr int kDraws = 1000;
// The same draws with the Vulkan objects the layer would make, over its two textures.
using VulkanSide = Brask::Bench::VulkanSide<kDraws, 2>;

// Holds everything record() needs, made once so that only recording is timed. The COM pointers are
// raw and stay referenced until the process ends.
struct D3d12Side {
  ID3D12Device* device = nullptr;
  ID3D12CommandAllocator* allocator = nullptr;
  ID3D12GraphicsCommandList* list = nullptr;
  ID3D12RootSignature* root = nullptr;
  ID3D12PipelineState* pso = nullptr;
  ID3D12Resource* target = nullptr;
  ID3D12Resource* textures[2] = {};
  ID3D12Resource* upload = nullptr;
  ID3D12DescriptorHeap* rtv_heap = nullptr;
  ID3D12DescriptorHeap* srv_heap = nullptr;

  D3d12Side() {
    D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device));
    device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator));
    device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr, IID_PPV_ARGS(&list));
    // A new command list starts out open, but record() begins with a Reset, which needs a closed
    // one.
    list->Close();
    D3D12_DESCRIPTOR_RANGE range{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
    // The order here fixes the root indices that record() uses: 0 is the constant buffer for the
    // vertex shader, 1 the one-texture table for the pixel shader. Zeroed fields leave the
    // constant buffer at register 0, space 0.
    D3D12_ROOT_PARAMETER params[2]{};
    params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
    params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
    params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    params[1].DescriptorTable = {1, &range};
    params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
    D3D12_STATIC_SAMPLER_DESC s{D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_WRAP, D3D12_TEXTURE_ADDRESS_MODE_WRAP,
                                D3D12_TEXTURE_ADDRESS_MODE_WRAP, 0, 0, D3D12_COMPARISON_FUNC_NEVER, D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK,
                                0, D3D12_FLOAT32_MAX, 0, 0, D3D12_SHADER_VISIBILITY_PIXEL};
    D3D12_ROOT_SIGNATURE_DESC rsd{2, params, 1, &s, static_cast<D3D12_ROOT_SIGNATURE_FLAGS>(0x1D)};
    ID3DBlob* blob = nullptr;
    ID3DBlob* err = nullptr;
    D3D12SerializeRootSignature(&rsd, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &err);
    device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&root));
    // The root signature keeps what it needs from the serialized blob, so the blob can go at once.
    blob->Release();
    ID3DBlob* vs = compile(kVs, "vs_5_0");
    ID3DBlob* ps = compile(kPs, "ps_5_0");
    // Two floats, four colour bytes and two more floats put the attributes at 0, 8 and 12 and make
    // a vertex 20 bytes, the stride that record() gives its vertex buffer view.
    static const D3D12_INPUT_ELEMENT_DESC layout[] = {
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
    // Blending for premultiplied alpha: a source of 0.5 with alpha 0.5 over a target of 1.0 gives
    // 0.5 + 1.0 * (1 - 0.5) = 1.0.
    bt.SrcBlend = bt.SrcBlendAlpha = D3D12_BLEND_ONE;
    bt.DestBlend = bt.DestBlendAlpha = D3D12_BLEND_INV_SRC_ALPHA;
    bt.BlendOp = bt.BlendOpAlpha = D3D12_BLEND_OP_ADD;
    bt.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
    // The description was zeroed, and a zero sample mask would discard every sample.
    pd.SampleMask = ~0u;
    pd.RasterizerState = {D3D12_FILL_MODE_SOLID, D3D12_CULL_MODE_NONE};
    pd.InputLayout = {layout, 3};
    pd.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    pd.NumRenderTargets = 1;
    pd.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
    pd.SampleDesc = {1, 0};
    device->CreateGraphicsPipelineState(&pd, IID_PPV_ARGS(&pso));
    vs->Release();
    ps->Release();
    D3D12_HEAP_PROPERTIES def{D3D12_HEAP_TYPE_DEFAULT};
    D3D12_RESOURCE_DESC td{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, 64, 64, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D12_TEXTURE_LAYOUT_UNKNOWN, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET};
    // Created in the render target state, so record() can bind it without a barrier.
    device->CreateCommittedResource(&def, D3D12_HEAP_FLAG_NONE, &td, D3D12_RESOURCE_STATE_RENDER_TARGET, nullptr, IID_PPV_ARGS(&target));
    td.Flags = D3D12_RESOURCE_FLAG_NONE;
    // The loop variable is a reference to the pointer, so each new texture lands in the array. The
    // textures start in the state the pixel shader reads them in, which again spares a barrier.
    for (auto*& t : textures) device->CreateCommittedResource(&def, D3D12_HEAP_FLAG_NONE, &td, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, nullptr, IID_PPV_ARGS(&t));
    D3D12_HEAP_PROPERTIES up{D3D12_HEAP_TYPE_UPLOAD};
    // 65,536 bytes hold three regions: 64 constant blocks of 512 bytes from 0, vertices from
    // 32,768 and indices from 40,960. Moving one means changing the offsets in record().
    D3D12_RESOURCE_DESC bd{D3D12_RESOURCE_DIMENSION_BUFFER, 0, 1 << 16, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR, D3D12_RESOURCE_FLAG_NONE};
    device->CreateCommittedResource(&up, D3D12_HEAP_FLAG_NONE, &bd, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, IID_PPV_ARGS(&upload));
    D3D12_DESCRIPTOR_HEAP_DESC rh{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    D3D12_DESCRIPTOR_HEAP_DESC sh{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 2, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    device->CreateDescriptorHeap(&rh, IID_PPV_ARGS(&rtv_heap));
    device->CreateDescriptorHeap(&sh, IID_PPV_ARGS(&srv_heap));
    device->CreateRenderTargetView(target, nullptr, rtv_heap->GetCPUDescriptorHandleForHeapStart());
    UINT inc = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    // Descriptor sizes depend on the device, so the second view goes one queried increment past
    // the heap's start.
    for (int i = 0; i < 2; ++i) device->CreateShaderResourceView(textures[i], nullptr, {srv_heap->GetCPUDescriptorHandleForHeapStart().ptr + i * inc});
  }

  void record() {
    // The allocator is reset before the list that records into it. No fence is needed, because the
    // list is closed but never submitted, so no GPU work can still be using that memory.
    allocator->Reset();
    list->Reset(allocator, pso);
    D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtv_heap->GetCPUDescriptorHandleForHeapStart();
    list->OMSetRenderTargets(1, &rtv, 0, nullptr);
    D3D12_VIEWPORT vp{0, 0, 64, 64, 0, 1};
    D3D12_RECT sc{0, 0, 64, 64};
    list->RSSetViewports(1, &vp);
    list->RSSetScissorRects(1, &sc);
    list->SetGraphicsRootSignature(root);
    // The heap must be bound before the loop sets a descriptor table, since the table handles
    // point into it.
    list->SetDescriptorHeaps(1, &srv_heap);
    list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    D3D12_GPU_VIRTUAL_ADDRESS base = upload->GetGPUVirtualAddress();
    // 80 bytes at a stride of 20 are four vertices, and the 24 bytes of 32-bit indices below are
    // the six that each draw uses.
    D3D12_VERTEX_BUFFER_VIEW vbv{base + 32768, 80, 20};
    D3D12_INDEX_BUFFER_VIEW ibv{base + 40960, 24, DXGI_FORMAT_R32_UINT};
    list->IASetVertexBuffers(0, 1, &vbv);
    list->IASetIndexBuffer(&ibv);
    D3D12_GPU_DESCRIPTOR_HANDLE table = srv_heap->GetGPUDescriptorHandleForHeapStart();
    UINT inc = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    for (int i = 0; i < kDraws; ++i) {
      // The offset wraps after 64 draws: draw 63 uses 32,256 and draw 64 uses 0 again, so the
      // constants stay below the vertices at 32,768. Steps of 512 also meet the 256-byte alignment
      // of constant buffer views.
      list->SetGraphicsRootConstantBufferView(0, base + (i % 64) * 512);
      // Even draws take the first texture and odd draws the second, so the table changes on each
      // draw and setting it is never redundant.
      list->SetGraphicsRootDescriptorTable(1, {table.ptr + (i % 2) * inc});
      list->DrawIndexedInstanced(6, 1, 0, 0, 0);
    }
    list->Close();
  }
};

// The floor of any layer over Vulkan: the same Vulkan calls, reached through
// virtual calls that only store the root arguments, and a draw that turns them
// into the descriptor writes (no checks, no state or resource tracking).
struct RootCalls {
  virtual ~RootCalls() = default;
  virtual void set_cbv(uint64_t offset) = 0;
  virtual void set_table(uint32_t slot) = 0;
  virtual void draw(uint32_t index_count) = 0;
};
// The descriptor writes point at this object's own ub, im and sm, so it must not be copied or
// moved once constructed.
struct MinimalLayer final : RootCalls {
  VulkanSide vk;
  uint64_t cbv = 0;
  uint32_t table = 0;
  VkDescriptorBufferInfo ub{};
  VkDescriptorImageInfo im{}, sm{};
  VkWriteDescriptorSet w[3] = {};
  MinimalLayer() {
    sm = {vk.sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    // The destination set stays null, because pushed descriptors go into the command buffer and
    // not into a set.
    for (auto& x : w) x.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, x.descriptorCount = 1;
    w[0].dstBinding = kCbvShift;
    w[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    w[0].pBufferInfo = &ub;
    // Pixel shader bindings lie one stage stride after those of the vertex shader, so the texture
    // and the sampler carry the stride and the constant buffer above does not.
    w[1].dstBinding = kStageBindingStride + kSrvShift;
    w[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    w[1].pImageInfo = &im;
    w[2].dstBinding = kStageBindingStride + kSamplerShift;
    w[2].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
    w[2].pImageInfo = &sm;
  }
  void set_cbv(uint64_t offset) override { cbv = offset; }
  void set_table(uint32_t slot) override { table = slot; }
  void draw(uint32_t index_count) override {
    // Only the contents change per draw; the pointers in w were set once. The 416-byte range fits
    // within the 512-byte step, so neighbouring blocks do not overlap.
    ub = {vk.buffer, cbv, 416};
    // The table slot is shifted by one: slot 0 takes views[1] and slot 1 takes views[2].
    im = {VK_NULL_HANDLE, vk.views[1 + table], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    // The push has to precede the draw, which uses the descriptors in force when it is recorded.
    vk.vk->push_descriptors(vk.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, vk.layout, 0, 3, w);
    vkCmdDrawIndexed(vk.cb, index_count, 1, 0, 0, 0);
  }
  void record(RootCalls& through) {
    // Through a pointer the compiler cannot see past, so that the calls stay virtual as a COM caller's are.
    RootCalls* volatile hidden = &through;
    RootCalls& calls = *hidden;
    vk.begin();
    for (int i = 0; i < kDraws; ++i) {
      // The same offsets, textures and index count as the Direct3D loop, so the difference in time
      // comes from the path and not from the work.
      calls.set_cbv(VkDeviceSize(i % 64) * 512);
      calls.set_table(static_cast<uint32_t>(i % 2));
      calls.draw(6);
    }
    vk.end();
  }
};

D3d12Side* d3d12_side() {
  // Built on first use and never deleted, so the graphics objects are not torn down during static
  // destruction. The other two accessors work the same way.
  static D3d12Side* side = new D3d12Side;
  return side;
}
VulkanSide* vulkan_side() {
  static VulkanSide* side = new VulkanSide;
  return side;
}
MinimalLayer* minimal_layer() {
  static MinimalLayer* layer = new MinimalLayer;
  return layer;
}

void BM_D3d12Draws(benchmark::State& state) {
  auto* side = d3d12_side();
  for (auto _ : state) side->record();
  // Counts draws and not recordings, so the items per second in the table are draws per second.
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_D3d12Draws)->Unit(benchmark::kMicrosecond);

void BM_VulkanDraws(benchmark::State& state) {
  auto* side = vulkan_side();
  for (auto _ : state) side->record();
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_VulkanDraws)->Unit(benchmark::kMicrosecond);

void BM_MinimalLayerDraws(benchmark::State& state) {
  auto* layer = minimal_layer();
  for (auto _ : state) layer->record(*layer);
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_MinimalLayerDraws)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    // All three sides are built before the first round, so no timing includes the creation of a
    // device or pipeline.
    auto* a = d3d12_side();
    auto* b = vulkan_side();
    auto* c = minimal_layer();
    // Alternating rounds, best of each, so that all sides meet the same load of a shared machine.
    double d3d = 1e9, vk = 1e9, floor = 1e9;
    for (int round = 0; round < 40; ++round) {
      // Each side gets a short turn per round and keeps its lowest time over the 40 rounds.
      d3d = std::min(d3d, Brask::Bench::best_seconds([&] { a->record(); }, 1, 2));
      vk = std::min(vk, Brask::Bench::best_seconds([&] { b->record(); }, 1, 2));
      floor = std::min(floor, Brask::Bench::best_seconds([&] { c->record(*c); }, 1, 2));
    }
    // The times are in seconds and printed in microseconds: 120 us against 100 us would give 1.20,
    // just within the aim.
    std::printf("1,000 draws recorded: Direct3D 12 layer %.1f us, straight Vulkan %.1f us, ratio %.2f (aim <= 1.2)\n", d3d * 1e6, vk * 1e6,
                d3d / vk);
    std::printf("the least a layer does (root arguments stored, writes made at the draw): %.1f us, ratio %.2f to straight Vulkan\n",
                floor * 1e6, floor / vk);
  });
}
