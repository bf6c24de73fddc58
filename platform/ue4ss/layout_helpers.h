// Small helpers shared by the engine's own sources (not part of the framework's API).
#pragma once

#include <cstring>

#include "platform/ue4ss/core_types.h"

namespace RC::Unreal::Detail {

// Appends a name's text to `out` as the engine's FName::AppendString does,
// without a string of its own (ToString's text: "None" for an unknown entry).
void append_name(const FName& name, StringType& out);

// Names and paths compare with ASCII letters folded to lower case.
inline char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

inline bool equal_folded(StringViewType a, StringViewType b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// `v` rounded up to a multiple of `a` (a > 0).
inline int32 align_up(int32 v, int32 a) { return (v + a - 1) / a * a; }

// Set and sparse-array bookkeeping lives at byte offsets inside elements that
// need not be aligned for it.
inline int32 read_i32(const void* base, int32 offset) {
  int32 v;
  std::memcpy(&v, static_cast<const uint8*>(base) + offset, sizeof v);
  return v;
}
inline void write_i32(void* base, int32 offset, int32 v) {
  std::memcpy(static_cast<uint8*>(base) + offset, &v, sizeof v);
}

// Puts set element `index` at the head of its hash bucket's chain.
inline void link_into_bucket(FScriptSet& set, const FScriptSetLayout& layout, void* element, int32 index, uint32 hash) {
  auto bucket = static_cast<int32>(hash & static_cast<uint32>(set.HashSize - 1));
  write_i32(element, layout.HashIndexOffset, bucket);
  write_i32(element, layout.HashNextIdOffset, set.Buckets()[bucket]);
  set.Buckets()[bucket] = index;
}

}  // namespace RC::Unreal::Detail
