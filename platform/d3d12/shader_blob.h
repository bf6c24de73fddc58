// The code blob D3DCompile produces here: SPIR-V with the reflection the
// pipeline layer checks against the root signature and the input layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Brask::D3d12Impl {

// Descriptor bindings: register class and stage shifted so that every register
// of every stage has its own binding in one push-descriptor set.
inline constexpr uint32_t kStageBindingStride = 48;
inline constexpr uint32_t kCbvShift = 0;
inline constexpr uint32_t kSrvShift = 16;
inline constexpr uint32_t kSamplerShift = 32;
inline constexpr uint32_t kRegistersPerClass = 16;

enum class ShaderStage : uint32_t { Vertex = 0, Pixel = 1 };

struct ShaderInput {
  std::string semantic;  // upper-case name and index, "TEXCOORD0"
  uint32_t location = 0;
};

struct ShaderCode {
  ShaderStage stage = ShaderStage::Vertex;
  std::vector<uint32_t> bindings;
  std::vector<ShaderInput> inputs;
  std::vector<uint32_t> spirv;
};

std::vector<uint8_t> encode_shader(const ShaderCode& code);
std::optional<ShaderCode> decode_shader(const void* data, size_t size);

}  // namespace Brask::D3d12Impl
