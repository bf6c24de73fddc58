#pragma once
// The 22 pipeline states and root signatures, built once from the shader
// sources. Every serialise, compile and create is checked: the first failure
// writes its text to RmlUi's log as an error and leaves the set not valid.

#include <array>
#include <cstdint>

#include "client/overlay/overlay_shaders.h"
#include "platform/d3d12/d3d12.h"

namespace Brask::Overlay {

class ProgramSet {
 public:
  ProgramSet() = default;
  ProgramSet(const ProgramSet&) = delete;
  ProgramSet& operator=(const ProgramSet&) = delete;
  ~ProgramSet() { release(); }

  // frame_samples: the sample count of the programs drawn into layers.
  bool build(ID3D12Device* device, std::uint32_t frame_samples);
  void release();
  bool valid() const { return valid_; }

  // Null for id 0 or an id that was not built.
  ID3D12PipelineState* pipeline(PipelineProgram id) const;
  ID3D12RootSignature* root_signature(PipelineProgram id) const;

 private:
  bool build_program(ID3D12Device* device, const ProgramDesc& desc, std::uint32_t frame_samples);

  std::array<ID3D12PipelineState*, kProgramCount> pipelines_{};
  std::array<ID3D12RootSignature*, kProgramCount> root_signatures_{};
  bool valid_ = false;
};

}  // namespace Brask::Overlay
