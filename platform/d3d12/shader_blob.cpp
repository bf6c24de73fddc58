/*
 * Turns a ShaderCode into a flat byte blob and back. Both directions walk the same order: magic,
 * stage, then the bindings, inputs and SPIR-V words, each list led by its count, so a field added
 * to one side needs the same place in the other. The decoder reads through a bounds-checked Reader
 * and gives nullopt for a blob it cannot accept.
 */
#include "platform/d3d12/shader_blob.h"

#include <cstring>

namespace Brask::D3d12Impl {
namespace {

constexpr uint32_t kMagic = 0x5356564Bu;  // "KVVS"

void put(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Reader {
  const uint8_t* p;
  size_t left;
  bool ok = true;
  // A short read clears ok for good and yields 0, so callers may read several values and test ok
  // once.
  uint32_t u32() {
    if (left < 4) {
      ok = false;
      return 0;
    }
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    p += 4;
    left -= 4;
    return v;
  }
};

}  // namespace

std::vector<uint8_t> encode_shader(const ShaderCode& code) {
  std::vector<uint8_t> out;
  put(out, kMagic);
  put(out, static_cast<uint32_t>(code.stage));
  put(out, static_cast<uint32_t>(code.bindings.size()));
  for (uint32_t b : code.bindings) put(out, b);
  put(out, static_cast<uint32_t>(code.inputs.size()));
  for (const auto& in : code.inputs) {
    put(out, in.location);
    put(out, static_cast<uint32_t>(in.semantic.size()));
    out.insert(out.end(), in.semantic.begin(), in.semantic.end());
  }
  put(out, static_cast<uint32_t>(code.spirv.size()));
  for (uint32_t w : code.spirv) put(out, w);
  return out;
}

std::optional<ShaderCode> decode_shader(const void* data, size_t size) {
  if (data == nullptr) return std::nullopt;
  Reader r{static_cast<const uint8_t*>(data), size};
  if (r.u32() != kMagic) return std::nullopt;
  ShaderCode code;
  uint32_t stage = r.u32();
  if (stage > 1) return std::nullopt;
  code.stage = static_cast<ShaderStage>(stage);
  uint32_t n = r.u32();
  if (n > 1024) return std::nullopt;
  for (uint32_t i = 0; i < n && r.ok; ++i) code.bindings.push_back(r.u32());
  n = r.u32();
  if (n > 64) return std::nullopt;
  for (uint32_t i = 0; i < n && r.ok; ++i) {
    ShaderInput in;
    in.location = r.u32();
    uint32_t len = r.u32();
    // The name bytes are taken without u32 and its bounds check, so len has to be compared with
    // left here.
    if (!r.ok || len > r.left || len > 256) return std::nullopt;
    in.semantic.assign(reinterpret_cast<const char*>(r.p), len);
    r.p += len;
    r.left -= len;
    code.inputs.push_back(std::move(in));
  }
  n = r.u32();
  // Dividing left avoids a 32-bit wrap of n * 4 and bounds the resize: with 10 bytes left, n may
  // be at most 2.
  if (!r.ok || n == 0 || n > r.left / 4) return std::nullopt;
  code.spirv.resize(n);
  for (uint32_t i = 0; i < n; ++i) code.spirv[i] = r.u32();
  if (!r.ok) return std::nullopt;
  return code;
}

}  // namespace Brask::D3d12Impl
