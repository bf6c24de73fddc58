/*
 * Declares two actor blueprint classes, each with a default scene root, and recognises their
 * actors by comparing class pointers.
 */
#include "testing/host/world/catalog_world_items.h"

namespace Brask::Testing {
namespace {

UClass* blueprint(const char16_t* package, const char16_t* name) {
  return ClassBuilder(package, name, engine_class(u"Actor"))
      .default_subobject(u"DefaultSceneRoot", engine_class(u"SceneComponent"), u"DefaultSceneRoot");
}

}  // namespace

CatalogWorldItems::CatalogWorldItems()
    : apple(blueprint(u"/Game/Items/Food/BP_ItFo_Apple_World", u"BP_ItFo_Apple_World_C")),
      axe(blueprint(u"/Game/Items/Weapon/1Handed/BP_ItMw_1H_Axe_01_World", u"BP_ItMw_1H_Axe_01_World_C")) {}

bool CatalogWorldItems::is_world_item(const UObject* actor) const {
  if (actor == nullptr) return false;
  const UClass* cls = actor->GetClassPrivate();
  // An exact match, so an actor of a class derived from either blueprint does not count.
  return cls == apple || cls == axe;
}

}  // namespace Brask::Testing
