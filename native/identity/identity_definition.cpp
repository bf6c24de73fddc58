// Selecting an identity's head on a character's customizable object.
#include <cstring>

#include "native/core/kvo_native_mod.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/property_access.h"
#include "native/engine/standard_call.h"
#include "native/identity/customization.h"
#include "native/identity/identity_visuals.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

namespace {

// Only A to Z change; every other character is kept as it is.
RC::StringType lower_ascii(RC::StringType t) {
  for (char16_t& c : t) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return t;
}

}  // namespace

// On false `out` is empty, except that nothing already written is undone.
bool KvoNativeMod::apply_identity_definition(UObject* data_object, UObject* instance, std::uint8_t identity_index,
                                             RC::StringType& out) {
  out.clear();
  if (!is_live_object(data_object) || !is_live_object(instance)) return false;
  // An identity with a body of its own keeps the head the object has: nothing is written, and an
  // unreadable option or "None" in any case is reported as the placeholder.
  if (identity_index >= 1 && identity_has_body(identity_index)) {
    const auto current = get_customizable_int_parameter_option(instance, u"Head");
    out = current && lower_ascii(*current) != u"none" ? *current : RC::StringType(u"<identity-definition>");
    return true;
  }
  const RC::StringViewType option = identity_head_name_for_index(identity_index);
  if (identity_index > kIdentityCount || option.empty()) return false;
  // The map entry is written first, and the parameter is left alone if that fails.
  const bool mapped = set_map_property_entry(data_object, u"m_CurrentEnumProperties", u"Head", option);
  const bool set = mapped && set_customizable_int_parameter_option(instance, u"Head", option);
  const auto readback = get_customizable_int_parameter_option(instance, u"Head");
  // The read-back must equal the option exactly, case included.
  if (!set || !readback || *readback != option) return false;
  out = *readback;
  return true;
}

}  // namespace Brask
