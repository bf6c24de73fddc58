// Selecting an identity's head on a character's customizable object.
#include <cstring>

#include "native/core/kvo_native_mod.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/property_access.h"
#include "native/engine/standard_call.h"
#include "native/identity/customization.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

namespace {

// Text parameters live in the block as engine strings; every one made here is
// destroyed again, whatever the call did.
class TextSlots {
 public:
  explicit TextSlots(ParamBlock& block) : block_(block) {}
  TextSlots(const TextSlots&) = delete;
  TextSlots& operator=(const TextSlots&) = delete;
  ~TextSlots() {
    for (FString* s : made_) s->~FString();
  }
  bool put(const UFunction* f, const char16_t* name, StringViewType text) {
    FString* slot = at(f, name);
    if (slot == nullptr) return false;
    new (slot) FString(text);
    made_.push_back(slot);
    return true;
  }
  // The result string, taken over so it is destroyed with the rest.
  std::optional<StringType> take_result(const UFunction* f) {
    FString* slot = at(f, u"ReturnValue");
    if (slot == nullptr) return std::nullopt;
    made_.push_back(slot);
    return StringType(**slot);
  }

 private:
  FString* at(const UFunction* f, const char16_t* name) {
    FProperty* p = f->GetPropertyByName(name);
    if (p == nullptr || CastField<FStrProperty>(p) == nullptr || !slot_fits(p, block_.size(), sizeof(FString))) {
      return nullptr;
    }
    return reinterpret_cast<FString*>(block_.data() + p->GetOffset_Internal());
  }
  ParamBlock& block_;
  std::vector<FString*> made_;
};

std::optional<StringType> get_customizable_int_parameter_option(UObject* instance, StringViewType parameter) {
  if (!is_live_object(instance)) return std::nullopt;
  return EngineGuard::catching<std::optional<StringType>>(std::nullopt, [&]() -> std::optional<StringType> {
    UFunction* f = find_sized_function(instance, u"GetIntParameterSelectedOption", 256);
    if (f == nullptr) return std::nullopt;
    ParamBlock block(f->GetParmsSize());
    TextSlots texts(block);
    const std::int32_t range = -1;
    if (!texts.put(f, u"ParamName", parameter) || !write_parameter(f, block, u"RangeIndex", &range, 4)) {
      return std::nullopt;
    }
    if (!process_event_guarded(instance, f, block.data())) return std::nullopt;
    return texts.take_result(f);
  });
}

bool set_customizable_int_parameter_option(UObject* instance, StringViewType parameter, StringViewType option) {
  if (!is_live_object(instance)) return false;
  return EngineGuard::catching(false, [&] {
    UFunction* f = find_sized_function(instance, u"SetIntParameterSelectedOption", 256);
    if (f == nullptr) return false;
    ParamBlock block(f->GetParmsSize());
    TextSlots texts(block);
    const std::int32_t range = -1;
    if (!texts.put(f, u"ParamName", parameter) || !texts.put(f, u"SelectedOptionName", option) ||
        !write_parameter(f, block, u"RangeIndex", &range, 4)) {
      return false;
    }
    return process_event_guarded(instance, f, block.data());
  });
}

RC::StringType lower_ascii(RC::StringType t) {
  for (char16_t& c : t) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return t;
}

}  // namespace

bool KvoNativeMod::apply_identity_definition(UObject* data_object, UObject* instance, std::uint8_t identity_index,
                                             RC::StringType& out) {
  out.clear();
  if (!is_live_object(data_object) || !is_live_object(instance)) return false;
  if (identity_index >= 1 && identity_has_body(identity_index)) {
    const auto current = get_customizable_int_parameter_option(instance, u"Head");
    out = current && lower_ascii(*current) != u"none" ? *current : RC::StringType(u"<identity-definition>");
    return true;
  }
  const RC::StringViewType option = identity_head_name_for_index(identity_index);
  if (identity_index > kIdentityCount || option.empty()) return false;
  const bool mapped = set_map_property_entry(data_object, u"m_CurrentEnumProperties", u"Head", option);
  const bool set = mapped && set_customizable_int_parameter_option(instance, u"Head", option);
  const auto readback = get_customizable_int_parameter_option(instance, u"Head");
  if (!set || !readback || *readback != option) return false;
  out = *readback;
  return true;
}

}  // namespace Brask
