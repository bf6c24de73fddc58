// 1,000 draws over a number of textures recorded straight into Vulkan with
// the objects the Direct3D 12 layer would make: the floor the renderer's frame
// is measured against.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d12/d3dcompiler.h"
#include "platform/d3d12/internal.h"
#include "platform/d3d12/shader_blob.h"

namespace Brask::Bench {

using namespace Brask::D3d12Impl;

namespace vulkan_draws_detail {
// The constants take 64 bytes for the matrix and 8 for the translation. The input struct must
// agree with the vertex attributes set up in the constructor: position, colour, then texture
// coordinates.
inline const char kVs[] = R"(
cbuffer ConstantBuffer : register(b0) { float4x4 m_transform; float2 m_translate; };
struct VS_INPUT { float2 pos : POSITION; float4 color : COLOR; float2 uv : TEXCOORD; };
struct PS_INPUT { float4 pos : SV_Position; float4 color : COLOR; float2 uv : TEXCOORD; };
PS_INPUT main(VS_INPUT i) { PS_INPUT o; o.pos = mul(m_transform, float4(i.pos + m_translate, 0, 1)); o.color = i.color; o.uv = i.uv; return o; }
)";
// Registers t0 and s0 start at 0 like the vertex shader's b0. The binding shifts in the set layout
// keep them apart.
inline const char kPs[] = R"(
Texture2D g_InputTexture : register(t0);
SamplerState g_SamplerLinear : register(s0);
struct PS_INPUT { float4 pos : SV_Position; float4 color : COLOR; float2 uv : TEXCOORD; };
float4 main(PS_INPUT i) : SV_Target { return i.color * g_InputTexture.Sample(g_SamplerLinear, i.uv); }
)";

// Compiles the entry point "main" for the given profile. The caller owns the returned blob and
// must release it, while a message blob, which warnings can also produce, is released here.
inline ID3DBlob* compile(const char* src, const char* target) {
  ID3DBlob* code = nullptr;
  ID3DBlob* err = nullptr;
  D3DCompile(src, std::strlen(src), nullptr, nullptr, nullptr, "main", target, 0, 0, &code, &err);
  if (err) err->Release();
  return code;
}

}  // namespace vulkan_draws_detail

// The constructor makes every object once, and record() then only writes commands into one command
// buffer. Nothing here submits that buffer, so the measured cost is CPU recording alone, and the
// images and the buffer are never given contents.
template <int kDraws, int kTextures>
// The same draws with the Vulkan objects the layer would make, recorded directly.
struct VulkanSide {
  // Every later call needs this device, so the context is created by its initializer before the
  // constructor's body runs.
  std::unique_ptr<VkContext> vk = create_vk_context();
  VkCommandPool pool{};
  VkCommandBuffer cb{};
  VkDescriptorSetLayout set_layout{};
  VkPipelineLayout layout{};
  VkPipeline pipeline{};
  VkSampler sampler{};
  // Slot 0 is the render target and slots 1 to kTextures are the sampled textures, so 100 textures
  // need 101 entries. The views use the same numbering.
  std::vector<VkImage> images = std::vector<VkImage>(kTextures + 1);
  std::vector<VkImageView> views = std::vector<VkImageView>(kTextures + 1);
  VkBuffer buffer{};
  VkDeviceMemory memory{};

  // Creates image i with its own memory and a view, storing both under the same index. The usage
  // flag is what makes it a target or a texture.
  VkImageView make_image(int i, VkImageUsageFlags usage) {
    VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = VK_FORMAT_R8G8B8A8_UNORM;
    // The same size as the render area, viewport and scissor in begin(); a smaller target would
    // not cover that area.
    ii.extent = {64, 64, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.usage = usage;
    vkCreateImage(vk->device, &ii, nullptr, &images[static_cast<std::size_t>(i)]);
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(vk->device, images[static_cast<std::size_t>(i)], &req);
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = vk->memory_type;
    VkDeviceMemory m;
    vkAllocateMemory(vk->device, &ai, nullptr, &m);
    // Vulkan requires memory to be bound to the image before a view of it is created.
    vkBindImageMemory(vk->device, images[static_cast<std::size_t>(i)], m, 0);
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = images[static_cast<std::size_t>(i)];
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = VK_FORMAT_R8G8B8A8_UNORM;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCreateImageView(vk->device, &vi, nullptr, &views[static_cast<std::size_t>(i)]);
    return views[static_cast<std::size_t>(i)];
  }

  VulkanSide() {
    VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Command buffers from this pool can only go to queues of this family.
    pi.queueFamilyIndex = vk->family;
    vkCreateCommandPool(vk->device, &pi, nullptr, &pool);
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = pool;
    ai.commandBufferCount = 1;
    vkAllocateCommandBuffers(vk->device, &ai, &cb);
    // Created before the set layout because the layout embeds it as an immutable sampler. The
    // fields left at zero mean repeat addressing and the base mip level only.
    VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    si.magFilter = si.minFilter = VK_FILTER_LINEAR;
    vkCreateSampler(vk->device, &si, nullptr, &sampler);
    // Vertex and fragment registers both start at 0, so the fragment bindings are moved up by
    // kStageBindingStride to keep them from colliding in the single set. These numbers must match
    // the ones in the compiled shaders and the ones record() writes.
    VkDescriptorSetLayoutBinding b[3] = {
        {kCbvShift, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
        {kStageBindingStride + kSrvShift, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {kStageBindingStride + kSamplerShift, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, &sampler}};
    VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    // Lets record() write descriptors straight into the command buffer, so no descriptor pool or
    // set is needed.
    li.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    li.bindingCount = 3;
    li.pBindings = b;
    vkCreateDescriptorSetLayout(vk->device, &li, nullptr, &set_layout);
    VkPipelineLayoutCreateInfo pli{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pli.setLayoutCount = 1;
    pli.pSetLayouts = &set_layout;
    vkCreatePipelineLayout(vk->device, &pli, nullptr, &layout);
    ID3DBlob* vsb = vulkan_draws_detail::compile(vulkan_draws_detail::kVs, "vs_5_0");
    ID3DBlob* psb = vulkan_draws_detail::compile(vulkan_draws_detail::kPs, "ps_5_0");
    auto vs = decode_shader(vsb->GetBufferPointer(), vsb->GetBufferSize());
    auto ps = decode_shader(psb->GetBufferPointer(), psb->GetBufferSize());
    vsb->Release();
    psb->Release();
    VkShaderModule modules[2];
    const ShaderCode* codes[2] = {&*vs, &*ps};
    for (int i = 0; i < 2; ++i) {
      VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      // The size is wanted in bytes while spirv counts 32-bit words: 300 words make 1200 bytes.
      mi.codeSize = codes[i]->spirv.size() * 4;
      mi.pCode = codes[i]->spirv.data();
      vkCreateShaderModule(vk->device, &mi, nullptr, &modules[i]);
    }
    VkPipelineShaderStageCreateInfo stages[2] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, modules[0], "main", nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, modules[1], "main", nullptr}};
    // A vertex is 20 bytes: 8 for the position, 4 for the packed colour at offset 8 and 8 for the
    // texture coordinates at offset 12. The UNORM format turns each colour byte into a float from
    // 0 to 1 for the shader.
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
    // Only the counts are fixed here. The rectangles are dynamic state, so their pointers stay
    // null and begin() supplies the values.
    vps.viewportCount = vps.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    // Other widths need a device feature. The zeroed cull mode draws both faces, so the flipped
    // viewport in begin(), which reverses the winding, discards no triangles.
    rs.lineWidth = 1;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // All zero, so the depth and stencil tests are off.
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    // Blending for premultiplied colour: the source is added as it is and the target is scaled by
    // one minus the source alpha. A source of 0.5 with alpha 0.5 over 1.0 gives 0.5 + 1.0 * 0.5 =
    // 1.0. The mask 0xF writes all four channels.
    VkPipelineColorBlendAttachmentState att{VK_TRUE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
                                            VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, 0xF};
    VkPipelineColorBlendStateCreateInfo cbs{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cbs.attachmentCount = 1;
    cbs.pAttachments = &att;
    // Whatever is listed here has no value in the pipeline, so begin() must set all four before
    // the first draw.
    VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_STENCIL_REFERENCE, VK_DYNAMIC_STATE_BLEND_CONSTANTS};
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = 4;
    dy.pDynamicStates = dyn;
    VkFormat color = VK_FORMAT_R8G8B8A8_UNORM;
    // Takes the place of a render pass object: the pipeline learns its target format through
    // pNext. It must equal the format make_image gives the view in slot 0.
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
    // The finished pipeline no longer needs its shader modules, so they can go at once.
    for (VkShaderModule m : modules) vkDestroyShaderModule(vk->device, m, nullptr);
    make_image(0, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    for (int i = 1; i <= kTextures; ++i) make_image(i, VK_IMAGE_USAGE_SAMPLED_BIT);
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // One 64 KiB buffer serves three uses: uniform slots from 0, vertices from 32768 and indices
    // from 40960. The offsets in begin() and record() depend on this split.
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

  // The frame's commands before its draws: the pool reset, the rendering and the pipeline state.
  void begin() {
    // The pool was created without the flag for resetting single buffers, so the whole pool is
    // reset before the command buffer is begun again. This is allowed only while the buffer is not
    // pending on a queue.
    vkResetCommandPool(vk->device, pool, 0);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    vkBeginCommandBuffer(cb, &bi);
    VkRenderingAttachmentInfo ca{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    ca.imageView = views[0];
    ca.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // Keeps the target's old contents, so no clear is part of the recorded work.
    ca.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, {64, 64}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = &ca;
    vkCmdBeginRendering(cb, &ri);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    // Vertices start right after the 64 uniform slots of 512 bytes, and the indices follow 8192
    // bytes later.
    VkDeviceSize vo = 32768;
    vkCmdBindVertexBuffers(cb, 0, 1, &buffer, &vo);
    vkCmdBindIndexBuffer(cb, buffer, 40960, VK_INDEX_TYPE_UINT32);
    float blend[4] = {1, 1, 1, 1};
    // Starting at 64 with a height of -64 turns the y axis over to match Direct3D: a clip-space y
    // of +1 lands on row 0 and -1 on row 64.
    VkViewport vp{0, 64, 64, -64, 0, 1};
    VkRect2D sc{{0, 0}, {64, 64}};
    vkCmdSetViewport(cb, 0, 1, &vp);
    vkCmdSetScissor(cb, 0, 1, &sc);
    vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    vkCmdSetBlendConstants(cb, blend);
  }
  // Rendering has to be closed before the command buffer can be ended.
  void end() {
    vkCmdEndRendering(cb);
    vkEndCommandBuffer(cb);
  }

  // Writes a full frame: the setup once, then three descriptors and one indexed draw for each
  // geometry, with no state shared between draws beyond what begin() bound.
  void record() {
    begin();
    for (int i = 0; i < kDraws; ++i) {
      // Cycles through 64 slots of 512 bytes, so draw 70 uses slot 6 at offset 3072. The last slot
      // ends at 63 * 512 + 416 = 32672, short of the vertices, and 512 satisfies the uniform
      // offset alignment, which Vulkan caps at 256.
      VkDescriptorBufferInfo ub{buffer, VkDeviceSize(i % 64) * 512, 416};
      // The 1 skips the render target in slot 0. With 100 textures, draw 250 samples view 51, and
      // consecutive draws change texture whenever there is more than one.
      VkDescriptorImageInfo im{VK_NULL_HANDLE, views[static_cast<std::size_t>(1 + i % kTextures)], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      VkDescriptorImageInfo sm{sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
      VkWriteDescriptorSet w[3] = {};
      // The destination set stays null because pushed descriptors ignore it.
      for (auto& x : w) x.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, x.descriptorCount = 1;
      w[0].dstBinding = kCbvShift;
      w[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      w[0].pBufferInfo = &ub;
      w[1].dstBinding = kStageBindingStride + kSrvShift;
      w[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
      w[1].pImageInfo = &im;
      // An immutable sampler's binding still has to be pushed, but Vulkan takes the sampler from
      // the set layout and ignores the image info given here.
      w[2].dstBinding = kStageBindingStride + kSamplerShift;
      w[2].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
      w[2].pImageInfo = &sm;
      // The descriptors must be in the command buffer before the draw that reads them, so this
      // comes ahead of it in every iteration.
      vk->push_descriptors(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 3, w);
      // Each draw is one quad of six indices from the start of the index range, so the geometry is
      // the same and only the uniform offset and texture vary.
      vkCmdDrawIndexed(cb, 6, 1, 0, 0, 0);
    }
    end();
  }
};

}  // namespace Brask::Bench
