// The game's identity content: the pawn's "CharacterVisualsComponent", the
// customizable object instance (clone, options, asynchronous update, generated
// mesh) and the system's update query, each following a script over time, and
// the definition classes the identity code looks up by name.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/host/materials/materials_host.h"

namespace Brask::Testing {

struct IdentityHost {
  // What the system's IsUpdating answers: no answer is an engine exception.
  enum class Answer { none, updating, idle };
  struct Script {
    std::vector<Answer> answers{Answer::idle};  // one per query, the last repeats
    std::vector<UObject*> meshes;               // one per GetSkeletalMesh, the last repeats; empty: null
    bool refuse_clone = false;
    bool fail_update = false;   // UpdateSkeletalMeshAsync throws
    bool fail_init = false;     // StaticCustomizableObjectInit throws
    UObject* customizable_object = nullptr;
    // PreloadCustomizableObject puts this into the component's m_LoadedCustomizableObject (null: still loading).
    UObject* preload_loads = nullptr;
    std::size_t object_preloads = 0;
    // Runs inside every SetSkeletalMeshAsset, after the mesh is set (a packet or a teardown mid-swap).
    std::function<void()> on_set_mesh;
    std::size_t queries = 0, mesh_reads = 0, clones = 0, updates = 0, inits = 0, preloads = 0;
  };

  // Call right after the MaterialsHost is made.
  explicit IdentityHost(MaterialsHost& materials);

  MaterialsHost& materials;
  UClass* visuals_component;
  UClass* system_class;
  UClass* features_class;
  UObject* system;
  std::shared_ptr<Script> script = std::make_shared<Script>();

  // A visual definition class "/Script/Kvo.<name>" with the 22 slot strings and
  // the prebaked name; its default object carries `slots`.
  UObject* make_visual_definition(const char16_t* name, std::map<std::u16string, std::u16string> slots,
                                  const char16_t* prebaked_name = u"");
  // A visual definition with the identity fields of a prebaked face: folders
  // "/Game/Mutable", "/Game/GTO" and "/Game/Prebaked", the features class.
  UObject* make_identity_visual_definition(const char16_t* name, const char16_t* face);
  // A rooted asset "<folder>/<name>.<name>".
  UObject* make_asset(const std::u16string& folder, const std::u16string& name);
  // A rooted customizable object "<folder>/<name>.<object>" of the class "CustomizableObject".
  UObject* make_customizable_object(const std::u16string& folder, const std::u16string& name,
                                    const std::u16string& object);
  UClass* customizable_object_class;
  // A CharacterDefinition class "/Script/Kvo.<name>" naming `visual_definition`'s class.
  UObject* make_character_definition(const char16_t* name, UObject* visual_definition);
  // An armor item class "/Script/Kvo.<class_name>" naming `visual_definition`'s class.
  UObject* make_armor(RC::StringViewType class_name, UObject* visual_definition);
  // A rooted skeletal mesh "/Game/Test/<name>.<name>".
  UObject* make_mesh(const char16_t* name) { return materials.make_mesh(name, {}); }

  struct Pawn {
    AActor* actor;
    UObject* body;      // CharacterMesh0
    UObject* visuals;   // CharacterVisualsComponent
    UObject* instance;  // its customizable object instance
  };
  // A pawn whose CharacterMesh0 shows `mesh` and whose visuals component holds
  // a fresh instance, `character_definition` and `visual_definition`.
  Pawn make_pawn(UObject* mesh, UObject* character_definition, UObject* visual_definition);
};

}  // namespace Brask::Testing
