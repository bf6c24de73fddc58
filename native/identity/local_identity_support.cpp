#include "native/identity/local_identity_support.h"

#include <string>

#include "native/engine/engine_guard.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

UObject* find_character_visuals_component(AActor* pawn) {
  if (!is_live_object(pawn)) return nullptr;
  return EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    if (UObject* c = read_object_property(pawn, u"m_CharacterVisualsComponent"); is_live_object(c)) return c;
    static const RC::StringType kParts[] = {u"CharacterVisualsComponent"};
    return find_component_by_class_and_name(pawn, u"/Script/Engine.ActorComponent", kParts);
  });
}

UObject* find_pawn_body_component(AActor* pawn) {
  if (!is_live_object(pawn)) return nullptr;
  return EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    static const RC::StringType kParts[] = {u"CharacterMesh0"};
    return find_component_by_class_and_name(pawn, u"/Script/Engine.SkeletalMeshComponent", kParts);
  });
}

RC::StringType object_path_text(UObject* object) {
  if (!is_live_object(object)) return {};
  return EngineGuard::catching<RC::StringType>(RC::StringType{}, [&] { return strip_class_prefix(object->GetFullName()); });
}

RC::StringType decimal(std::uint64_t value) {
  const std::string s = std::to_string(value);
  return RC::StringType(s.begin(), s.end());
}

}  // namespace Brask
