// D3DCompile over glslang's C++ interface. Built without the vptr check:
// glslang's static libraries carry no RTTI.
// The installed glslang is built with its HLSL front end; its header hides
// those calls unless told.
#define ENABLE_HLSL 1
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <mutex>
#include <set>
#include <string>

#include "platform/d3d12/d3dcompiler.h"
#include "platform/d3d12/internal.h"
#include "platform/d3d12/shader_blob.h"
#include "platform/d3d12/stand_in.h"

namespace Brask::D3d12Impl {
namespace {

// These numbers are fixed by the SPIR-V standard and are compared with raw words in the scan
// below, so they cannot be renumbered.
constexpr uint32_t kOpExtension = 10;
constexpr uint32_t kOpVariable = 59;
constexpr uint32_t kOpDecorate = 71;
constexpr uint32_t kOpDecorateString = 5632;
constexpr uint32_t kOpMemberDecorateString = 5633;
constexpr uint32_t kDecorationBinding = 33;
constexpr uint32_t kDecorationLocation = 30;
constexpr uint32_t kDecorationUserSemantic = 5635;
constexpr uint32_t kStorageInput = 1;

// SPIR-V packs a string four characters to a word, lowest byte first, ending at a zero byte. The
// word 0x00005653 yields 0x53, 0x56, then zero, so the result is "SV". Without a terminator,
// reading stops at end.
std::string spirv_string(const std::vector<uint32_t>& w, size_t at, size_t end) {
  std::string s;
  for (size_t i = at; i < end; ++i) {
    for (int b = 0; b < 4; ++b) {
      char c = static_cast<char>((w[i] >> (8 * b)) & 0xff);
      if (c == 0) return s;
      s.push_back(c);
    }
  }
  return s;
}

// Reads bindings and vertex input semantics, then drops the semantic
// decorations and their extensions, which the Vulkan driver need not know.
void reflect_and_strip(ShaderCode& code) {
  std::vector<uint32_t>& w = code.spirv;
  std::map<uint32_t, uint32_t> locations;
  std::map<uint32_t, std::string> semantics;
  std::set<uint32_t> inputs;
  // The five header words hold no instructions and are copied as they stand. The caller must have
  // checked that they exist.
  std::vector<uint32_t> out(w.begin(), w.begin() + 5);
  for (size_t i = 5; i < w.size();) {
    // The first word of an instruction holds its opcode in the low half and its length in words,
    // itself included, in the high half. 0x00040047 is opcode 71 with four words.
    uint32_t op = w[i] & 0xffff, len = w[i] >> 16;
    // A zero length would keep the loop in place forever, and an overlong one would read past the
    // end of the module.
    if (len == 0 || i + len > w.size()) break;
    bool drop = false;
    if (op == kOpDecorate && len >= 4 && w[i + 2] == kDecorationBinding) code.bindings.push_back(w[i + 3]);
    if (op == kOpDecorate && len >= 4 && w[i + 2] == kDecorationLocation) locations[w[i + 1]] = w[i + 3];
    if (op == kOpDecorateString && len >= 3 && w[i + 2] == kDecorationUserSemantic) semantics[w[i + 1]] = spirv_string(w, i + 3, i + len);
    if (op == kOpDecorateString || op == kOpMemberDecorateString) drop = true;
    if (op == kOpExtension) {
      std::string name = spirv_string(w, i + 1, i + len);
      if (name == "SPV_GOOGLE_hlsl_functionality1" || name == "SPV_GOOGLE_decorate_string") drop = true;
    }
    // An OpVariable holds its result type, then its id, then its storage class, so the id is at i
    // + 2.
    if (op == kOpVariable && len >= 4 && w[i + 3] == kStorageInput) inputs.insert(w[i + 2]);
    if (!drop) out.insert(out.end(), w.begin() + i, w.begin() + i + len);
    i += len;
  }
  if (code.stage == ShaderStage::Vertex) {
    // Names and locations are joined by variable id after the scan, because SPIR-V places
    // decorations ahead of the variables they describe.
    for (uint32_t id : inputs) {
      auto s = semantics.find(id);
      auto l = locations.find(id);
      if (s == semantics.end() || l == locations.end()) continue;
      std::string sem = s->second;
      for (char& c : sem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // System values come from the pipeline, not a vertex buffer. Upper-casing first lets
      // "sv_VertexID" match this prefix too.
      if (sem.rfind("SV_", 0) == 0) continue;
      code.inputs.push_back({sem, l->second});
    }
  }
  w.swap(out);
}

}  // namespace
}  // namespace Brask::D3d12Impl

using namespace Brask::D3d12Impl;

// Returns E_INVALIDARG for a missing required argument and E_FAIL, with text in errors if given,
// for a bad target, compile or link. The include handler and both flag words are ignored.
HRESULT D3DCompile(const void* source, SIZE_T source_size, LPCSTR source_name, const D3D_SHADER_MACRO* defines, ID3DInclude*,
                   LPCSTR entry_point, LPCSTR target, UINT, UINT, ID3DBlob** code, ID3DBlob** errors) {
  // Both outputs are cleared before the first return, so a caller does not see a stale pointer
  // after a failure.
  if (code) *code = nullptr;
  if (errors) *errors = nullptr;
  if (auto hr = Brask::D3d12StandIn::injected_failure("D3DCompile")) return *hr;
  if (source == nullptr || code == nullptr || entry_point == nullptr || target == nullptr) return E_INVALIDARG;
  auto fail = [&](const std::string& text) {
    if (errors) *errors = make_text_blob(text);
    return E_FAIL;
  };
  std::string profile = target;
  EShLanguage language;
  ShaderStage stage;
  if (profile == "vs_5_0") {
    language = EShLangVertex;
    stage = ShaderStage::Vertex;
  } else if (profile == "ps_5_0") {
    language = EShLangFragment;
    stage = ShaderStage::Pixel;
  } else {
    return fail("error X3501: unsupported target '" + profile + "'");
  }
  static std::once_flag once;
  // glslang needs one process-wide setup before any shader is parsed; call_once also holds back
  // other threads until it is done.
  std::call_once(once, [] { glslang::InitializeProcess(); });

  std::string preamble;
  // The macro array ends at an entry with a null Name. An entry {"A", null} becomes "#define A 1".
  for (const D3D_SHADER_MACRO* d = defines; d && d->Name; ++d) {
    preamble += "#define " + std::string(d->Name) + " " + (d->Definition ? d->Definition : "1") + "\n";
  }
  glslang::TShader shader(language);
  const char* text = static_cast<const char*>(source);
  int length = static_cast<int>(source_size);
  const char* name = source_name ? source_name : "source";
  // The length is passed explicitly, so source needs no terminating zero. The shader keeps these
  // pointers, so the locals must live until parsing ends.
  shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
  shader.setPreamble(preamble.c_str());
  shader.setEntryPoint(entry_point);
  shader.setSourceEntryPoint(entry_point);
  shader.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
  // This makes glslang emit the semantic decorations that reflect_and_strip reads; without it no
  // vertex inputs would be found.
  shader.setEnvTargetHlslFunctionality1();
  shader.setHlslIoMapping(true);
  shader.setAutoMapLocations(true);
  // Each stage gets its own block of bindings, and glslang adds the shift to the HLSL register
  // number: register b2 lands at base + kCbvShift + 2.
  uint32_t base = static_cast<uint32_t>(stage) * kStageBindingStride;
  shader.setShiftBinding(glslang::EResUbo, base + kCbvShift);
  shader.setShiftBinding(glslang::EResTexture, base + kSrvShift);
  shader.setShiftBinding(glslang::EResSampler, base + kSamplerShift);
  auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl | EShMsgHlslOffsets);
  if (!shader.parse(GetDefaultResources(), 100, false, messages)) return fail(shader.getInfoLog());
  // Declared after shader so that it is destroyed first, since it refers to the shader added to
  // it.
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(messages) || !program.mapIO()) return fail(program.getInfoLog());
  ShaderCode result;
  result.stage = stage;
  glslang::SpvOptions options;
  options.disableOptimizer = true;
  glslang::GlslangToSpv(*program.getIntermediate(language), result.spirv, &options);
  if (result.spirv.size() < 5) return fail("error: no code generated");
  reflect_and_strip(result);
  std::vector<uint8_t> bytes = encode_shader(result);
  *code = make_blob(bytes.data(), bytes.size());
  return S_OK;
}
