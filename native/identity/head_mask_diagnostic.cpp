// One debug-log block per failed identity head situation, showing every
// material slot of the head and body components.
#include <algorithm>
#include <deque>
#include <string>

#include "native/core/wide_text.h"
#include "native/engine/debug_log.h"
#include "native/engine/property_access.h"
#include "native/identity/customization.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

namespace {

// Once this many situations are remembered, each new one pushes out the oldest, so a displaced
// situation can be logged again.
constexpr std::size_t kMaxWrittenKeys = 128;

// Keys stay in insertion order, oldest at the front, and live until evicted or reset.
std::deque<RC::StringType>& written_keys() {
  static std::deque<RC::StringType> keys;
  return keys;
}

std::u16string num(std::int64_t v) { return to_u16(std::to_string(v)); }

// A dead component still gets its header, with an unavailable name and -1 for both counts, so the
// block shows which side was missing.
void append_component(std::u16string& block, UObject* component) {
  const bool live = is_live_object(component);
  const auto count = live ? get_component_material_count(component) : std::nullopt;
  const auto lods = live ? get_component_lod_count(component) : std::nullopt;
  const std::int32_t total = count.value_or(-1);
  block += u" | mesh=" + diagnostic_object_name(component) + u" materials=" + num(total) + u" lods=" +
           num(lods.value_or(-1));
  // Only a missing material count ends the section here; a missing LOD count just prints as -1.
  if (!count) return;
  // The header prints the raw total, while the loop is bounded: a negative count lists no slots
  // and a huge one stops at kMaxMaterialSlots.
  const std::int32_t n = std::clamp(total, 0, kMaxMaterialSlots);
  const auto names = get_component_material_slot_names(component);
  for (std::int32_t i = 0; i < n; ++i) {
    UObject* material = get_component_material_object(component, i);
    UObject* parent = is_live_object(material) ? read_object_property(material, u"Parent") : nullptr;
    // The name list may be absent or shorter than the material count, so each index is checked
    // before use.
    const std::u16string slot = names && static_cast<std::size_t>(i) < names->size()
                                    ? (*names)[static_cast<std::size_t>(i)].substr(0, 128)
                                    : std::u16string(u"<unavailable>");
    block += u" | " + num(i) + u" slot=" + slot + u" material=" +
             material_short_name(diagnostic_object_name(material)) + u" parent=" +
             material_short_name(diagnostic_object_name(parent));
  }
}

}  // namespace

RC::StringType diagnostic_object_name(UObject* object) {
  if (!is_live_object(object)) return u"<unavailable>";
  // A name that throws while being read becomes a placeholder, and the rest of the block is still
  // written.
  try {
    return object->GetFullName().substr(0, 512);
  } catch (...) {
    return u"<unreadable>";
  }
}

void log_identity_head_mask_diagnostic(UObject* head_component, UObject* body_component, std::uint8_t first,
                                       std::uint32_t second, const char16_t* reason) {
  UObject* head_mesh = skeletal_mesh_of_component(head_component);
  UObject* body_mesh = skeletal_mesh_of_component(body_component);
  // With handle 42, meshes SK_Head and SK_Body, first 3 and second 1, the key is
  // "42:SK_Head:SK_Body:3:1"; a null mesh leaves its field empty. The reason is not part of the
  // key, so the same situation with a different reason is not logged again.
  const RC::StringType key = to_u16(std::to_string(to_weak_object_handle(head_component))) + u":" +
                             (head_mesh != nullptr ? head_mesh->GetName() : RC::StringType()) + u":" +
                             (body_mesh != nullptr ? body_mesh->GetName() : RC::StringType()) + u":" +
                             num(first) + u":" + num(second);
  auto& keys = written_keys();
  for (const RC::StringType& k : keys) {
    if (k == key) return;
  }
  // Evicting before the push keeps the deque at 128 entries or fewer.
  if (keys.size() >= kMaxWrittenKeys) keys.pop_front();
  keys.push_back(key);
  std::u16string block = u"identity-head-mask-diagnostic: ";
  block += reason != nullptr ? reason : u"publication-failed";
  block += u" binding=" + key;
  append_component(block, head_component);
  append_component(block, body_component);
  write_native_debug_log(block);
}

// After this, situations already logged are written again the next time they are reported.
void reset_identity_head_mask_diagnostic_keys() { written_keys().clear(); }

}  // namespace Brask
