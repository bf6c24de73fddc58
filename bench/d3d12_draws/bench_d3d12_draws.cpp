// CPU cost of recording 1,000 draws through the Direct3D 12 layer (a root CBV
// and a descriptor table changing per draw, as the renderer binds them) against
// the same draws recorded straight into Vulkan on the same device kind. The
// ratio is printed after the benchmark table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_support.h"
#include "platform/d3d12/d3d12.h"
#include "platform/d3d12/d3dcompiler.h"
#include "platform/d3d12/internal.h"
#include "platform/d3d12/shader_blob.h"

namespace {

using namespace Brask::D3d12Impl;

constexpr int kDraws = 1000;

const char kVs[] = R"(
cbuffer ConstantBuffer : register(b0) { float4x4 m_transform; float2 m_translate; };
struct VS_INPUT { float2 pos : POSITION; float4 color : COLOR; float2 uv : TEXCOORD; };
struct PS_INPUT { float4 pos : SV_Position; float4 color : COLOR; float2 uv : TEXCOORD; };
PS_INPUT main(VS_INPUT i) { PS_INPUT o; o.pos = mul(m_transform, float4(i.pos + m_translate, 0, 1)); o.color = i.color; o.uv = i.uv; return o; }
)";
const char kPs[] = R"(
Texture2D g_InputTexture : register(t0);
SamplerState g_SamplerLinear : register(s0);
struct PS_INPUT { float4 pos : SV_Position; float4 color : COLOR; float2 uv : TEXCOORD; };
float4 main(PS_INPUT i) : SV_Target { return i.color * g_InputTexture.Sample(g_SamplerLinear, i.uv); }
)";

ID3DBlob* compile(const char* src, const char* target) {
  ID3DBlob* code = nullptr;
  ID3DBlob* err = nullptr;
  D3DCompile(src, std::strlen(src), nullptr, nullptr, nullptr, "main", target, 0, 0, &code, &err);
  if (err) err->Release();
  return code;
}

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
    list->Close();
    D3D12_DESCRIPTOR_RANGE range{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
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
    blob->Release();
    ID3DBlob* vs = compile(kVs, "vs_5_0");
    ID3DBlob* ps = compile(kPs, "ps_5_0");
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
    bt.SrcBlend = bt.SrcBlendAlpha = D3D12_BLEND_ONE;
    bt.DestBlend = bt.DestBlendAlpha = D3D12_BLEND_INV_SRC_ALPHA;
    bt.BlendOp = bt.BlendOpAlpha = D3D12_BLEND_OP_ADD;
    bt.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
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
    device->CreateCommittedResource(&def, D3D12_HEAP_FLAG_NONE, &td, D3D12_RESOURCE_STATE_RENDER_TARGET, nullptr, IID_PPV_ARGS(&target));
    td.Flags = D3D12_RESOURCE_FLAG_NONE;
    for (auto*& t : textures) device->CreateCommittedResource(&def, D3D12_HEAP_FLAG_NONE, &td, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, nullptr, IID_PPV_ARGS(&t));
    D3D12_HEAP_PROPERTIES up{D3D12_HEAP_TYPE_UPLOAD};
    D3D12_RESOURCE_DESC bd{D3D12_RESOURCE_DIMENSION_BUFFER, 0, 1 << 16, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR, D3D12_RESOURCE_FLAG_NONE};
    device->CreateCommittedResource(&up, D3D12_HEAP_FLAG_NONE, &bd, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, IID_PPV_ARGS(&upload));
    D3D12_DESCRIPTOR_HEAP_DESC rh{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    D3D12_DESCRIPTOR_HEAP_DESC sh{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 2, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    device->CreateDescriptorHeap(&rh, IID_PPV_ARGS(&rtv_heap));
    device->CreateDescriptorHeap(&sh, IID_PPV_ARGS(&srv_heap));
    device->CreateRenderTargetView(target, nullptr, rtv_heap->GetCPUDescriptorHandleForHeapStart());
    UINT inc = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    for (int i = 0; i < 2; ++i) device->CreateShaderResourceView(textures[i], nullptr, {srv_heap->GetCPUDescriptorHandleForHeapStart().ptr + i * inc});
  }

  void record() {
    allocator->Reset();
    list->Reset(allocator, pso);
    D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtv_heap->GetCPUDescriptorHandleForHeapStart();
    list->OMSetRenderTargets(1, &rtv, 0, nullptr);
    D3D12_VIEWPORT vp{0, 0, 64, 64, 0, 1};
    D3D12_RECT sc{0, 0, 64, 64};
    list->RSSetViewports(1, &vp);
    list->RSSetScissorRects(1, &sc);
    list->SetGraphicsRootSignature(root);
    list->SetDescriptorHeaps(1, &srv_heap);
    list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    D3D12_GPU_VIRTUAL_ADDRESS base = upload->GetGPUVirtualAddress();
    D3D12_VERTEX_BUFFER_VIEW vbv{base + 32768, 80, 20};
    D3D12_INDEX_BUFFER_VIEW ibv{base + 40960, 24, DXGI_FORMAT_R32_UINT};
    list->IASetVertexBuffers(0, 1, &vbv);
    list->IASetIndexBuffer(&ibv);
    D3D12_GPU_DESCRIPTOR_HANDLE table = srv_heap->GetGPUDescriptorHandleForHeapStart();
    UINT inc = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    for (int i = 0; i < kDraws; ++i) {
      list->SetGraphicsRootConstantBufferView(0, base + (i % 64) * 512);
      list->SetGraphicsRootDescriptorTable(1, {table.ptr + (i % 2) * inc});
      list->DrawIndexedInstanced(6, 1, 0, 0, 0);
    }
    list->Close();
  }
};

// The same draws with the Vulkan objects the layer would make, recorded directly.
struct VulkanSide {
  std::unique_ptr<VkContext> vk = create_vk_context();
  VkCommandPool pool{};
  VkCommandBuffer cb{};
  VkDescriptorSetLayout set_layout{};
  VkPipelineLayout layout{};
  VkPipeline pipeline{};
  VkSampler sampler{};
  VkImage images[3]{};
  VkImageView views[3]{};
  VkBuffer buffer{};
  VkDeviceMemory memory{};

  VkImageView make_image(int i, VkImageUsageFlags usage) {
    VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = VK_FORMAT_R8G8B8A8_UNORM;
    ii.extent = {64, 64, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.usage = usage;
    vkCreateImage(vk->device, &ii, nullptr, &images[i]);
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(vk->device, images[i], &req);
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = vk->memory_type;
    VkDeviceMemory m;
    vkAllocateMemory(vk->device, &ai, nullptr, &m);
    vkBindImageMemory(vk->device, images[i], m, 0);
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = images[i];
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = VK_FORMAT_R8G8B8A8_UNORM;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCreateImageView(vk->device, &vi, nullptr, &views[i]);
    return views[i];
  }

  VulkanSide() {
    VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pi.queueFamilyIndex = vk->family;
    vkCreateCommandPool(vk->device, &pi, nullptr, &pool);
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = pool;
    ai.commandBufferCount = 1;
    vkAllocateCommandBuffers(vk->device, &ai, &cb);
    VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    si.magFilter = si.minFilter = VK_FILTER_LINEAR;
    vkCreateSampler(vk->device, &si, nullptr, &sampler);
    VkDescriptorSetLayoutBinding b[3] = {
        {kCbvShift, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
        {kStageBindingStride + kSrvShift, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {kStageBindingStride + kSamplerShift, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, &sampler}};
    VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    li.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    li.bindingCount = 3;
    li.pBindings = b;
    vkCreateDescriptorSetLayout(vk->device, &li, nullptr, &set_layout);
    VkPipelineLayoutCreateInfo pli{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pli.setLayoutCount = 1;
    pli.pSetLayouts = &set_layout;
    vkCreatePipelineLayout(vk->device, &pli, nullptr, &layout);
    ID3DBlob* vsb = compile(kVs, "vs_5_0");
    ID3DBlob* psb = compile(kPs, "ps_5_0");
    auto vs = decode_shader(vsb->GetBufferPointer(), vsb->GetBufferSize());
    auto ps = decode_shader(psb->GetBufferPointer(), psb->GetBufferSize());
    vsb->Release();
    psb->Release();
    VkShaderModule modules[2];
    const ShaderCode* codes[2] = {&*vs, &*ps};
    for (int i = 0; i < 2; ++i) {
      VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      mi.codeSize = codes[i]->spirv.size() * 4;
      mi.pCode = codes[i]->spirv.data();
      vkCreateShaderModule(vk->device, &mi, nullptr, &modules[i]);
    }
    VkPipelineShaderStageCreateInfo stages[2] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, modules[0], "main", nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, modules[1], "main", nullptr}};
    VkVertexInputBindingDescription vb{0, 20, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription va[3] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0}, {1, 0, VK_FORMAT_R8G8B8A8_UNORM, 8}, {2, 0, VK_FORMAT_R32G32_SFLOAT, 12}};
    VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vi.vertexBindingDescriptionCount = 1;
    vi.pVertexBindingDescriptions = &vb;
    vi.vertexAttributeDescriptionCount = 3;
    vi.pVertexAttributeDescriptions = va;
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vps{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vps.viewportCount = vps.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.lineWidth = 1;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    VkPipelineColorBlendAttachmentState att{VK_TRUE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
                                            VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, 0xF};
    VkPipelineColorBlendStateCreateInfo cbs{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cbs.attachmentCount = 1;
    cbs.pAttachments = &att;
    VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_STENCIL_REFERENCE, VK_DYNAMIC_STATE_BLEND_CONSTANTS};
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = 4;
    dy.pDynamicStates = dyn;
    VkFormat color = VK_FORMAT_R8G8B8A8_UNORM;
    VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    ri.colorAttachmentCount = 1;
    ri.pColorAttachmentFormats = &color;
    VkGraphicsPipelineCreateInfo gi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    gi.pNext = &ri;
    gi.stageCount = 2;
    gi.pStages = stages;
    gi.pVertexInputState = &vi;
    gi.pInputAssemblyState = &ia;
    gi.pViewportState = &vps;
    gi.pRasterizationState = &rs;
    gi.pMultisampleState = &ms;
    gi.pDepthStencilState = &ds;
    gi.pColorBlendState = &cbs;
    gi.pDynamicState = &dy;
    gi.layout = layout;
    vkCreateGraphicsPipelines(vk->device, VK_NULL_HANDLE, 1, &gi, nullptr, &pipeline);
    for (VkShaderModule m : modules) vkDestroyShaderModule(vk->device, m, nullptr);
    make_image(0, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    make_image(1, VK_IMAGE_USAGE_SAMPLED_BIT);
    make_image(2, VK_IMAGE_USAGE_SAMPLED_BIT);
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = 1 << 16;
    bi.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    vkCreateBuffer(vk->device, &bi, nullptr, &buffer);
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(vk->device, buffer, &req);
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = vk->memory_type;
    vkAllocateMemory(vk->device, &mai, nullptr, &memory);
    vkBindBufferMemory(vk->device, buffer, memory, 0);
  }

  void record() {
    vkResetCommandPool(vk->device, pool, 0);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    vkBeginCommandBuffer(cb, &bi);
    VkRenderingAttachmentInfo ca{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    ca.imageView = views[0];
    ca.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    ca.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, {64, 64}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = &ca;
    vkCmdBeginRendering(cb, &ri);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    VkDeviceSize vo = 32768;
    vkCmdBindVertexBuffers(cb, 0, 1, &buffer, &vo);
    vkCmdBindIndexBuffer(cb, buffer, 40960, VK_INDEX_TYPE_UINT32);
    float blend[4] = {1, 1, 1, 1};
    VkViewport vp{0, 64, 64, -64, 0, 1};
    VkRect2D sc{{0, 0}, {64, 64}};
    vkCmdSetViewport(cb, 0, 1, &vp);
    vkCmdSetScissor(cb, 0, 1, &sc);
    vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    vkCmdSetBlendConstants(cb, blend);
    for (int i = 0; i < kDraws; ++i) {
      VkDescriptorBufferInfo ub{buffer, VkDeviceSize(i % 64) * 512, 416};
      VkDescriptorImageInfo im{VK_NULL_HANDLE, views[1 + i % 2], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      VkDescriptorImageInfo sm{sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
      VkWriteDescriptorSet w[3] = {};
      for (auto& x : w) x.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, x.descriptorCount = 1;
      w[0].dstBinding = kCbvShift;
      w[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      w[0].pBufferInfo = &ub;
      w[1].dstBinding = kStageBindingStride + kSrvShift;
      w[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
      w[1].pImageInfo = &im;
      w[2].dstBinding = kStageBindingStride + kSamplerShift;
      w[2].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
      w[2].pImageInfo = &sm;
      vk->push_descriptors(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 3, w);
      vkCmdDrawIndexed(cb, 6, 1, 0, 0, 0);
    }
    vkCmdEndRendering(cb);
    vkEndCommandBuffer(cb);
  }
};

D3d12Side* d3d12_side() {
  static D3d12Side* side = new D3d12Side;
  return side;
}
VulkanSide* vulkan_side() {
  static VulkanSide* side = new VulkanSide;
  return side;
}

void BM_D3d12Draws(benchmark::State& state) {
  auto* side = d3d12_side();
  for (auto _ : state) side->record();
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_D3d12Draws)->Unit(benchmark::kMicrosecond);

void BM_VulkanDraws(benchmark::State& state) {
  auto* side = vulkan_side();
  for (auto _ : state) side->record();
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_VulkanDraws)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    auto* a = d3d12_side();
    auto* b = vulkan_side();
    double d3d = Brask::Bench::best_seconds([&] { a->record(); }, 5, 20);
    double vk = Brask::Bench::best_seconds([&] { b->record(); }, 5, 20);
    std::printf("1,000 draws recorded: Direct3D 12 layer %.1f us, straight Vulkan %.1f us, ratio %.2f (aim <= 1.5)\n", d3d * 1e6, vk * 1e6,
                d3d / vk);
  });
}
