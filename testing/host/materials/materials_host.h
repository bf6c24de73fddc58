// The game's material content: skinned mesh components, mesh assets,
// materials and dynamic instances with parameters, and tattoo textures.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct MaterialsHost {
  struct MeshAsset {
    std::vector<UObject*> materials;
    std::vector<std::u16string> slot_names;
    int32 lods = 1;
  };
  struct Section {
    std::vector<std::vector<bool>> hidden;  // [lod][material]
  };
  struct Store {
    std::map<UObject*, MeshAsset> assets;
    std::map<UObject*, Section> sections;
    std::map<UObject*, std::map<std::u16string, float>> scalars;
    std::map<UObject*, std::map<std::u16string, std::array<float, 4>>> vectors;
    std::map<UObject*, std::map<std::u16string, UObject*>> textures;
    std::vector<std::u16string> known_parameters;
    int32 lod_override = 0;  // non-zero: GetNumLODs answers this
    int32 count_override = -1;  // 0 or more: GetNumMaterials answers this
    std::map<UObject*, std::map<std::u16string, std::u16string>> options;  // customizable instance choices
    bool refuse_options = false;  // SetIntParameterSelectedOption changes nothing
    std::u16string throwing_option_parameter;  // SetIntParameterSelectedOption throws for this parameter
  };

  // Call right after StandIn::Reset().
  MaterialsHost();
  // The same content on a host game: its SkeletalMeshComponent class is
  // extended (its own mesh properties kept) and its world holds the components.
  explicit MaterialsHost(CannedGame& game);

  UClass* mesh_component;   // "/Script/Engine.SkeletalMeshComponent"
  UClass* skeletal_mesh;    // "/Script/Engine.SkeletalMesh"
  UClass* material;         // "/Script/Engine.Material"
  UClass* constant;         // "/Script/Engine.MaterialInstanceConstant"
  UClass* dynamic;          // "/Script/Engine.MaterialInstanceDynamic"
  UClass* texture;          // "/Script/Engine.Texture2D"
  UClass* library;          // "/Script/Engine.KismetMaterialLibrary"
  UClass* actor;
  UClass* customizable_instance;  // GetIntParameterSelectedOption / SetIntParameterSelectedOption
  UClass* data_object;            // the string map m_CurrentEnumProperties
  UObject* skin_master;     // the skin master material, rooted
  UWorld* world;
  std::shared_ptr<Store> store = std::make_shared<Store>();
  CallRecorder recorder;

  // A rooted material at "/Game/Test/<name>.<name>", an instance of `parent` when given.
  UObject* make_material(const char16_t* name, UObject* parent = nullptr, UClass* cls = nullptr);
  // A mesh asset with these slots (names and materials) and LOD count.
  UObject* make_mesh(const char16_t* name, std::vector<std::pair<std::u16string, UObject*>> slots, int32 lods = 1);
  // A live component of a new actor showing `mesh`.
  UObject* make_component(UObject* mesh, AActor** owner = nullptr);
  // An "Add Tatto" (or named) static switch entry in the material's runtime parameters.
  void add_static_switch(UObject* material, bool value, bool override_flag, const char16_t* name = u"Add Tatto");
  // Every tattoo mask of the preset table and the black texture as loadable assets.
  void add_tattoo_textures();
  UObject* material_at(UObject* component, int32 slot) const;
  bool section_hidden(UObject* component, int32 material, int32 lod) const;

 private:
  void build(UClass* game_mesh_component, UWorld* game_world);
};

}  // namespace Brask::Testing
