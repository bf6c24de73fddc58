// The optional identity visual trace: one JSON line per change of what an
// identity step reports for a scope and player.
#include <cstdio>
#include <sstream>
#include <string>

#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/status_text.h"
#include "native/engine/host_file_path.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/identity_visuals.h"
#include "native/identity/local_identity_support.h"
#include "platform/win32/files.h"
#include "platform/win32/win_path.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

namespace {

// Null becomes the bare number 0 and any other pointer a quoted hex string, since JSON has no hex
// literals. The longest result, two quotes, "0x" and 16 digits, fits the buffer with its
// terminator.
std::string pointer_value(const UObject* o) {
  if (o == nullptr) return "0";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "\"0x%llx\"",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(o)));
  return buffer;
}

}  // namespace

// An object that is not live gives an empty name, while a live one whose name lookup throws gives
// the marker text, so a trace line tells the two apart.
RC::StringType read_object_full_name(UObject* object) {
  if (!is_live_object(object)) return {};
  try {
    return object->GetFullName();
  } catch (...) {
    return u"<name-read-failed>";
  }
}

// Gathers the values, folds some of them into a signature and appends a line only when that
// signature differs from the last one for the same scope and player. Stage, the four argument
// addresses, the four catalog numbers, face, mesh name and bound object path take part. The rest,
// such as the appearance status or the soft paths, is written along but does not cause a line by
// itself.
void KvoNativeMod::write_identity_visual_trace(const char16_t* scope_text, const char16_t* stage_text,
                                               UObject* generator, UObject* instance, UObject* definition,
                                               UObject* mesh) {
  if (!core.options.identity_trace) return;
  // Tracing is a side channel: whatever throws in here ends the trace call and does not reach the
  // identity step that made it.
  try {
    const RC::StringType scope = scope_text != nullptr ? scope_text : u"unknown";
    const RC::StringType stage = stage_text != nullptr ? stage_text : u"unknown";
    const bool remote = scope.starts_with(u"remote");
    std::uint32_t player = net.playerId;
    // Widened to 32 bits because the stream would print a std::uint8_t as a character instead of
    // digits.
    std::uint32_t numbers[4] = {identity.skin_index, identity.body_index, identity.head_index,
                                items.armor.settled_index};
    RC::StringType appearance = identity.identity_status;
    if (remote) {
      // Reads whichever player context is selected at this moment, so a caller with a remote scope
      // has to select that player first.
      const PlayerContext& c = current_player_context();
      player = c.identity.playerId;
      numbers[0] = c.remote_identity.skinIndex;
      numbers[1] = c.remote_identity.remoteBodyCatalogIndex;
      numbers[2] = c.hit_displacement.remoteHeadCatalogIndex;
      numbers[3] = c.remote_identity.requestedArmorIndex;
      appearance = c.remote_identity.remoteMutableStatus;
    }
    // This engine call comes before the signature check because the bound path is part of the
    // signature, so repeated calls that write nothing still make it.
    UObject* bound = is_live_object(instance) ? invoke_object_return(instance, u"GetCustomizableObject") : nullptr;
    const RC::StringType bound_path = is_live_object(bound) ? object_asset_path(bound).value_or(u"") : u"";
    // No live generator and a failed read both come out as empty text.
    const auto text = [&](const char16_t* name) {
      return is_live_object(generator) ? read_string_property(generator, name).value_or(u"") : RC::StringType();
    };
    const auto soft = [&](const char16_t* name) {
      return is_live_object(generator) ? read_soft_object_path_property(generator, name).value_or(u"")
                                       : RC::StringType();
    };
    const RC::StringType face = text(u"m_faceName");
    const RC::StringType mesh_name = read_object_full_name(mesh);
    const auto address = [](const UObject* o) { return decimal(reinterpret_cast<std::uintptr_t>(o)); };
    // The bars keep neighbouring values apart: catalogs 1 and 12 give "|1|12", catalogs 11 and 2
    // give "|11|2".
    RC::StringType signature = stage + u"|" + address(generator) + u"|" + address(instance) + u"|" +
                               address(definition) + u"|" + address(mesh);
    for (std::uint32_t n : numbers) signature += u"|" + decimal(n);
    signature += u"|" + face + u"|" + mesh_name + u"|" + bound_path;
    // For example "local:7" or "remote-proxy:21". Each pair keeps its own last signature, so
    // interleaved calls for different players do not make each other look changed.
    const RC::StringType key = scope + u":" + decimal(player);
    // A new key starts with an empty string, which no signature equals because of its bars, so the
    // first call for a pair goes on to write. Only the latest signature is kept: states A, B, A
    // give three lines.
    RC::StringType& last = identity.trace_signatures[key];
    if (last == signature) return;
    last = signature;

    // Escapes before converting to UTF-8 and adds the outer quotes last, so that they are not
    // escaped themselves.
    const auto q = [](const RC::StringType& t) { return "\"" + Platform::utf16_to_utf8(json_escape_wide(t)) + "\""; };
    std::ostringstream line;
    line << "{\"timeMs\":" << monotonic_now_ms() << ",\"tick\":" << static_cast<std::int64_t>(core.update_counter.load())
         << ",\"scope\":" << q(scope) << ",\"stage\":" << q(stage) << ",\"playerId\":" << player
         << ",\"skinCatalog\":" << numbers[0] << ",\"bodyCatalog\":" << numbers[1] << ",\"headCatalog\":" << numbers[2]
         << ",\"armorCatalog\":" << numbers[3] << ",\"appearanceStage\":" << q(appearance)
         << ",\"generatorPtr\":" << pointer_value(generator) << ",\"instancePtr\":" << pointer_value(instance)
         << ",\"definitionPtr\":" << pointer_value(definition) << ",\"meshPtr\":" << pointer_value(mesh)
         << ",\"generator\":" << q(read_object_full_name(generator)) << ",\"instance\":" << q(read_object_full_name(instance))
         << ",\"visualDefinition\":" << q(read_object_full_name(definition)) << ",\"generatedMesh\":" << q(mesh_name)
         << ",\"generatedMeshPath\":" << q(is_live_object(mesh) ? strip_class_prefix(mesh_name) : RC::StringType())
         << ",\"boundMutableObject\":" << q(read_object_full_name(bound)) << ",\"boundMutablePath\":" << q(bound_path);
    // Names the object a generator property points to, or gives a quoted empty string without a
    // live generator.
    const auto bound_name = [&](const char16_t* name) {
      return q(is_live_object(generator) ? read_object_full_name(read_object_property(generator, name))
                                         : RC::StringType());
    };
    // These come from the generator's own properties, whereas the definition and instance above
    // are the caller's arguments; a difference between them shows in one line.
    line << ",\"boundCharacterDefinition\":" << bound_name(u"m_charDef")
         << ",\"boundVisualDefinition\":" << bound_name(u"m_currentVisualsDefinition")
         << ",\"boundInstance\":" << bound_name(u"m_CustomizableObjectInstance") << ",\"faceName\":" << q(face)
         << ",\"prebakedName\":" << q(text(u"m_PrebakedMeshName")) << ",\"mutablePath\":" << q(soft(u"m_CustomizableObject"))
         << ",\"gtoPath\":" << q(soft(u"m_gtoPtr")) << ",\"prebakedPath\":" << q(soft(u"m_BakedSkeletalMesh"));
    // Empty when there is no live generator or the property cannot be read, which the line reports
    // as null and not as false.
    const std::optional<std::uint8_t> is_player =
        is_live_object(generator) ? read_bool_property(generator, u"m_IsPlayer") : std::nullopt;
    line << ",\"isPlayer\":" << (!is_player ? "null" : *is_player != 0 ? "true" : "false") << "}\n";
    const RC::StringType path = path_join(core.options.runtime_directory, u"identity-visual-trace.jsonl");
    // Without a host path for the file the line is dropped.
    if (const auto file = host_file_path(path)) Platform::append_file(*file, line.str());
  } catch (...) {
  }
}

}  // namespace Brask
