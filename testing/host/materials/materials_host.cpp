/*
 * Imitates the engine's material system closely enough for code that swaps, tints and hides
 * materials on characters. build() declares the classes, and their functions work on one shared
 * store keyed by object: parameter values per material, slots and LOD count per mesh, hidden
 * sections per component, chosen options per customizable instance. Override materials and Parent
 * links live in the objects' own properties instead, so direct memory reads see them too. The
 * make_ functions create test content from these classes, and the const queries at the end let a
 * test inspect the result without a function call.
 */
#include "testing/host/materials/materials_host.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Brask::Testing {

namespace {

// Marks the object as a root, which keeps Unreal's garbage collector from taking it while nothing
// else refers to it. The object is handed back so that the call can wrap a creation.
UObject* root(UObject* o) {
  o->GetObjectItem()->SetRootSet();
  return o;
}

// A live reference into the component, not a copy; changes to it change the component.
FScriptArray& overrides_of(UObject* component) {
  return *component->GetValuePtrByPropertyNameInChain<FScriptArray>(u"OverrideMaterials");
}

// The newer property wins and SkeletalMesh is the fallback, so a mesh set in either one is found.
// The result may be null, which the store lookups treat as a mesh without data.
UObject* asset_of(UObject* component) {
  UObject* a = *component->GetValuePtrByPropertyNameInChain<UObject*>(u"SkinnedAsset");
  return a != nullptr ? a : *component->GetValuePtrByPropertyNameInChain<UObject*>(u"SkeletalMesh");
}

// A plain Material has no Parent property and gives null, which is how a walk up the chain ends.
UObject* parent_of(UObject* m) {
  FProperty* p = m->GetClassPrivate()->GetPropertyByNameInChain(u"Parent");
  return p == nullptr ? nullptr : *p->ContainerPtrToValuePtr<UObject*>(m);
}

// Finds a parameter the way material instances inherit it: the material's own value first, then
// its parent's, and so on. If a dynamic instance has no value and its parent holds 0.5, the result
// is 0.5. The walk covers at most 16 materials, so a Parent cycle cannot hang it.
template <typename Map, typename T>
T lookup(const Map& map, UObject* m, const std::u16string& name, T none) {
  for (int i = 0; m != nullptr && i < 16; ++i, m = parent_of(m)) {
    auto it = map.find(m);
    // The loop's step still runs after this, so the search goes on with the parent.
    if (it == map.end()) continue;
    auto v = it->second.find(name);
    if (v != it->second.end()) return v->second;
  }
  return none;
}

}  // namespace

MaterialsHost::MaterialsHost() { build(nullptr, nullptr); }

MaterialsHost::MaterialsHost(CannedGame& game) { build(game.skeletal_mesh_component_class, game.world); }

// Either argument may be null, and a class or world of this host's own is then made in its place.
// With a game's component class the functions are added to that class, so the game's characters
// get them as well.
void MaterialsHost::build(UClass* game_mesh_component, UWorld* game_world) {
  UClass* object = UObject::StaticClass();
  UClass* primitive = engine_class(u"PrimitiveComponent");
  actor = engine_class(u"Actor");
  auto s = store;
  // The setters below accept these names alone and drop a write to any other without an error. The
  // list is read at call time, so a test may change it after construction.
  s->known_parameters = {u"Change Diffuse color", u"Tatto Map", u"Tatto Color", u"Tatto Color Intensity",
                         u"Tatto Normal Intensity", u"Tatto Subsurface Opcaity Multiplier"};

  skeletal_mesh = ClassBuilder(u"/Script/Engine", u"SkeletalMesh", object);
  texture = ClassBuilder(u"/Script/Engine", u"Texture2D", object);

  // Runtime static parameters as the engine lays them out.
  UScriptStruct* info = StandIn::DeclareStruct(u"/Script/Engine", u"MaterialParameterInfo", 16, 8);
  // The offsets are fixed by hand: the name at 0, the association byte at 8 and the 32-bit index
  // at 12, which fills the 16 bytes.
  StandIn::AddProperty(info, StandIn::MakeProperty(FNameProperty::StaticClass(), u"Name"), 0);
  StandIn::AddProperty(info, StandIn::MakeProperty(FByteProperty::StaticClass(), u"Association"), 8);
  StandIn::AddProperty(info, StandIn::MakeProperty(FIntProperty::StaticClass(), u"Index"), 12);
  UScriptStruct* base = StandIn::DeclareStruct(u"/Script/Engine", u"StaticParameterBase", 24, 8);
  StandIn::AddProperty(base, StandIn::MakeStructProperty(u"ParameterInfo", info), 0);
  StandIn::AddProperty(base, StandIn::MakeBoolProperty(u"bOverride", 0, 0xFF), 16);
  UScriptStruct* entry = StandIn::DeclareStruct(u"/Script/Engine", u"StaticSwitchParameter", 24, 8);
  // Repeats the two base fields at their base offsets and puts Value in the next byte, 17.
  // add_static_switch() writes these offsets directly, so the two places must change together.
  StandIn::AddProperty(entry, StandIn::MakeStructProperty(u"ParameterInfo", info), 0);
  StandIn::AddProperty(entry, StandIn::MakeBoolProperty(u"bOverride", 0, 0xFF), 16);
  StandIn::AddProperty(entry, StandIn::MakeBoolProperty(u"Value", 0, 0xFF), 17);
  UScriptStruct* runtime = StandIn::DeclareStruct(u"/Script/Engine", u"StaticParameterSetRuntimeData", 16, 8);
  StandIn::AddProperty(runtime,
                       StandIn::MakeArrayProperty(u"StaticSwitchParameters",
                                                  StandIn::MakeStructProperty(u"StaticSwitchParameters", entry)),
                       0);

  ClassBuilder interface_builder(u"/Script/Engine", u"MaterialInterface", object);
  material = ClassBuilder(u"/Script/Engine", u"Material", interface_builder);
  ClassBuilder instance_builder(u"/Script/Engine", u"MaterialInstance", interface_builder);
  // Declared on MaterialInstance, so the constant and the dynamic class both inherit the parent
  // link and the static switches, while Material has neither.
  instance_builder.object(u"Parent", interface_builder).struct_prop(u"StaticParametersRuntime", runtime);
  constant = ClassBuilder(u"/Script/Engine", u"MaterialInstanceConstant", instance_builder);
  ClassBuilder mid(u"/Script/Engine", u"MaterialInstanceDynamic", instance_builder);
  UScriptStruct* colour = engine_struct(u"LinearColor");
  auto known = [s](const std::u16string& n) {
    return std::find(s->known_parameters.begin(), s->known_parameters.end(), n) != s->known_parameters.end();
  };
  // The getters look through the parent chain and answer 0, a zero colour or null when no material
  // in it holds the name.
  mid.function(u"K2_GetScalarParameterValue", FunctionSpec().param<FNameProperty>(u"ParameterName").ret<FFloatProperty>(),
               [s](Call& c) { c.ret(lookup(s->scalars, c.context(), c.get<FName>(u"ParameterName").ToString(), 0.0F)); })
      .function(u"SetScalarParameterValue",
                FunctionSpec().param<FNameProperty>(u"ParameterName").param<FFloatProperty>(u"Value"),
                [s, known](Call& c) {
                  // Writes go to the instance itself and never to its parent, so a value set here
                  // hides the inherited one.
                  const std::u16string n = c.get<FName>(u"ParameterName").ToString();
                  if (known(n)) s->scalars[c.context()][n] = c.get<float>(u"Value");
                })
      .function(u"K2_GetVectorParameterValue", FunctionSpec().param<FNameProperty>(u"ParameterName").ret_struct(colour),
                [s](Call& c) {
                  c.ret(lookup(s->vectors, c.context(), c.get<FName>(u"ParameterName").ToString(),
                               std::array<float, 4>{}));
                })
      .function(u"SetVectorParameterValue",
                FunctionSpec().param<FNameProperty>(u"ParameterName").struct_param(u"Value", colour),
                [s, known](Call& c) {
                  const std::u16string n = c.get<FName>(u"ParameterName").ToString();
                  if (known(n)) s->vectors[c.context()][n] = c.get<std::array<float, 4>>(u"Value");
                })
      .function(u"K2_GetTextureParameterValue", FunctionSpec().param<FNameProperty>(u"ParameterName").ret_object(object),
                [s](Call& c) {
                  c.ret(lookup(s->textures, c.context(), c.get<FName>(u"ParameterName").ToString(),
                               static_cast<UObject*>(nullptr)));
                })
      .function(u"SetTextureParameterValue",
                FunctionSpec().param<FNameProperty>(u"ParameterName").object_param(u"Value", object),
                [s, known](Call& c) {
                  const std::u16string n = c.get<FName>(u"ParameterName").ToString();
                  if (known(n)) s->textures[c.context()][n] = c.get<UObject*>(u"Value");
                })
      .function(u"CopyParameterOverrides", FunctionSpec().object_param(u"MaterialInstance", instance_builder),
                [s](Call& c) {
                  // Replaces all three value sets of the target, so values it held before are lost
                  // even where the source has none. What the source merely inherits from its
                  // parents is not copied.
                  UObject* from = c.get<UObject*>(u"MaterialInstance");
                  if (from == nullptr) return;
                  s->scalars[c.context()] = s->scalars[from];
                  s->vectors[c.context()] = s->vectors[from];
                  s->textures[c.context()] = s->textures[from];
                });
  dynamic = mid;

  // A local copy, so the handler captures the class and not this host.
  UClass* dynamic_class = dynamic;
  ClassBuilder library_builder(u"/Script/Engine", u"KismetMaterialLibrary", object);
  library_builder.function(
      u"CreateDynamicMaterialInstance",
      FunctionSpec()
          .object_param(u"WorldContextObject", object)
          .object_param(u"Parent", interface_builder)
          .param<FNameProperty>(u"OptionalName")
          .param<FByteProperty>(u"CreationFlags")
          .ret_object(dynamic_class),
      [dynamic_class](Call& c) {
        UObject* parent = c.get<UObject*>(u"Parent");
        // Without a parent no instance is made and the return value stays unwritten.
        if (parent == nullptr) return;
        const FName name = c.get<FName>(u"OptionalName");
        // As the engine: the Transient flag (bit 0) puts the instance in the transient package with
        // RF_Transient; without it the instance belongs to the world context object.
        const bool transient = (c.get<std::uint8_t>(u"CreationFlags") & 1) != 0;
        UObject* context = c.get<UObject*>(u"WorldContextObject");
        // With flag 0 and an actor as context the instance belongs to that actor; with flag 1 it
        // goes into the transient package. A null context also falls back to that package, but
        // without the RF_Transient flag.
        UObject* outer = transient || context == nullptr ? StandIn::GetPackage(u"/Engine/Transient") : context;
        UObject* instance = StandIn::NewObject(dynamic_class, outer, name.ToString(),
                                               transient ? static_cast<uint32>(RF_Transient) : 0U);
        *instance->GetValuePtrByPropertyNameInChain<UObject*>(u"Parent") = parent;
        c.ret(instance);
      });
  library = library_builder;
  library->GetClassDefaultObject();

  ClassBuilder mesh = game_mesh_component != nullptr
                         ? ClassBuilder(game_mesh_component)
                         : ClassBuilder(u"/Script/Engine", u"SkeletalMeshComponent", primitive);
  // The host game's component may already carry its mesh properties: one of each.
  for (const char16_t* name : {u"SkinnedAsset", u"SkeletalMesh", u"LeaderPoseComponent", u"AnimScriptInstance"}) {
    // The whole class chain is searched, so an inherited property is not declared a second time.
    if (mesh.get()->GetPropertyByNameInChain(name) == nullptr) mesh.object(name, object);
  }
  mesh.prop<FFloatProperty>(u"BoundsScale")
      .array(u"OverrideMaterials", StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Inner", object))
      .bool_bit(u"bRegistered", -1, 0x01);
  // The flags below share the byte that bRegistered was given, each with its own mask from 0x02 to
  // 0x10. A reader that takes the byte whole therefore sees several flags at once, as with packed
  // engine bools.
  const int32 flag_byte = mesh.get()->GetPropertyByNameInChain(u"bRegistered")->GetOffset_Internal();
  mesh.bool_bit(u"bUseAttachParentBound", flag_byte, 0x02)
      .bool_bit(u"bUseBoundsFromLeaderPoseComponent", flag_byte, 0x04)
      .bool_bit(u"bIgnoreLeaderPoseComponentLOD", flag_byte, 0x08)
      .bool_bit(u"bComponentUseFixedSkelBounds", flag_byte, 0x10)
      // Components made on an actor are registered with its scene.
      .constructor([](UObject* o) {
        auto* p = static_cast<FBoolProperty*>(o->GetClassPrivate()->GetPropertyByNameInChain(u"bRegistered"));
        p->SetPropertyValueInContainer(o, true);
      });
  // The slot count is the larger of the mesh's slots and the override array: 2 slots with 5
  // overrides give 5. A count_override of 0 or more replaces it, so a test can also force a count
  // of 0.
  auto count_of = [s](UObject* component) {
    if (s->count_override >= 0) return s->count_override;
    const auto it = s->assets.find(asset_of(component));
    const int32 from_asset = it == s->assets.end() ? 0 : static_cast<int32>(it->second.materials.size());
    return std::max(from_asset, overrides_of(component).Num());
  };
  auto lods_of = [s](UObject* component) {
    // Here 0 means no override, unlike the material count, where 0 is a usable value.
    if (s->lod_override != 0) return s->lod_override;
    const auto it = s->assets.find(asset_of(component));
    return it == s->assets.end() ? 0 : it->second.lods;
  };
  // Returns the component's visibility table, creating or widening it on demand. It never shrinks,
  // so hidden sections survive a change to a smaller mesh.
  auto section = [s, lods_of, count_of](UObject* component) -> Section& {
    Section& sec = s->sections[component];
    // At least 8 LODs and 256 materials are tracked whatever the mesh has. On a mesh with 1 LOD
    // and 2 slots, material 5 at LOD 3 can thus still be hidden and read back.
    const auto lods = static_cast<std::size_t>(std::max(lods_of(component), 8));
    const auto mats = static_cast<std::size_t>(std::max(count_of(component), 256));
    if (sec.hidden.size() < lods) sec.hidden.resize(lods);
    for (auto& row : sec.hidden) {
      // New cells are false, meaning shown. Rows that already exist are widened too, in case the
      // slot count has grown since the last call.
      if (row.size() < mats) row.resize(mats, false);
    }
    return sec;
  };
  mesh.function(u"GetMaterial", FunctionSpec().param<FIntProperty>(u"ElementIndex").ret_object(object),
                [s](Call& c) {
                  const int32 i = c.get<int32>(u"ElementIndex");
                  FScriptArray& o = overrides_of(c.context());
                  UObject* m = nullptr;
                  // An override counts only if its entry is not null; otherwise the mesh's own
                  // material for the slot is used. An index outside both gives null.
                  if (i >= 0 && i < o.Num()) m = static_cast<UObject**>(o.GetData())[i];
                  if (m == nullptr) {
                    const auto it = s->assets.find(asset_of(c.context()));
                    if (it != s->assets.end() && i >= 0 && i < static_cast<int32>(it->second.materials.size())) {
                      m = it->second.materials[static_cast<std::size_t>(i)];
                    }
                  }
                  c.ret(m);
                })
      .function(u"SetMaterial", FunctionSpec().param<FIntProperty>(u"ElementIndex").object_param(u"Material", object),
                [count_of](Call& c) {
                  const int32 i = c.get<int32>(u"ElementIndex");
                  // The limit is the current slot count, so an index past it is ignored and does
                  // not grow the array.
                  if (i < 0 || i >= count_of(c.context())) return;
                  FScriptArray& o = overrides_of(c.context());
                  if (o.Num() <= i) {
                    // Setting slot 3 when one override exists adds three entries, from index 1 on,
                    // and clears those 24 bytes. Without the clearing, the skipped slots 1 and 2
                    // would hold garbage pointers; as nulls they fall back to the mesh's
                    // materials.
                    const int32 first = o.AddUninitialized(i + 1 - o.Num(), 8, 8);
                    std::memset(static_cast<UObject**>(o.GetData()) + first, 0,
                                static_cast<std::size_t>(o.Num() - first) * 8);
                  }
                  static_cast<UObject**>(o.GetData())[i] = c.get<UObject*>(u"Material");
                })
      .function(u"GetNumMaterials", FunctionSpec().ret<FIntProperty>(), [count_of](Call& c) { c.ret(count_of(c.context())); })
      .function(u"GetMaterialSlotNames",
                FunctionSpec().add(StandIn::MakeArrayProperty(
                    u"ReturnValue", StandIn::MakeProperty(FNameProperty::StaticClass(), u"ReturnValue"),
                    CPF_ReturnParm | CPF_OutParm)),
                [s](Call& c) {
                  auto* array = reinterpret_cast<FScriptArray*>(
                      c.params() + c.function()->GetPropertyByName(u"ReturnValue")->GetOffset_Internal());
                  const auto it = s->assets.find(asset_of(c.context()));
                  // A component without a known mesh gets no names added to the returned array.
                  if (it == s->assets.end()) return;
                  const auto& names = it->second.slot_names;
                  const int32 first = array->AddUninitialized(static_cast<int32>(names.size()), 8, 8);
                  for (std::size_t i = 0; i < names.size(); ++i) {
                    // The new elements are raw memory, so each name is constructed in place, not
                    // assigned.
                    new (static_cast<FName*>(array->GetData()) + first + static_cast<int32>(i)) FName(names[i]);
                  }
                })
      .function(u"GetNumLODs", FunctionSpec().ret<FIntProperty>(), [lods_of](Call& c) { c.ret(lods_of(c.context())); })
      .function(u"IsMaterialSectionShown",
                FunctionSpec().param<FIntProperty>(u"MaterialID").param<FIntProperty>(u"LODIndex").ret_bool(),
                [section](Call& c) {
                  const int32 m = c.get<int32>(u"MaterialID");
                  const int32 l = c.get<int32>(u"LODIndex");
                  Section& sec = section(c.context());
                  // Anything outside the table is reported as not shown. The table is larger than
                  // most meshes, so an index the mesh lacks can still be inside it and read as
                  // shown.
                  const bool in = l >= 0 && m >= 0 && static_cast<std::size_t>(l) < sec.hidden.size() &&
                                  static_cast<std::size_t>(m) < sec.hidden[static_cast<std::size_t>(l)].size();
                  c.set_bool(u"ReturnValue",
                             in && !sec.hidden[static_cast<std::size_t>(l)][static_cast<std::size_t>(m)]);
                })
      .function(u"ShowMaterialSection",
                FunctionSpec()
                    .param<FIntProperty>(u"MaterialID")
                    .param<FIntProperty>(u"SectionIndex")
                    .bool_param(u"bShow")
                    .param<FIntProperty>(u"LODIndex"),
                [section](Call& c) {
                  const int32 m = c.get<int32>(u"MaterialID");
                  const int32 l = c.get<int32>(u"LODIndex");
                  Section& sec = section(c.context());
                  // Out-of-range requests are ignored. SectionIndex is never read: visibility is
                  // kept per material and LOD.
                  if (l < 0 || m < 0 || static_cast<std::size_t>(l) >= sec.hidden.size()) return;
                  auto& row = sec.hidden[static_cast<std::size_t>(l)];
                  if (static_cast<std::size_t>(m) < row.size()) row[static_cast<std::size_t>(m)] = !c.get_bool(u"bShow");
                })
      .function(u"ShowAllMaterialSections", FunctionSpec().param<FIntProperty>(u"LODIndex"),
                [section](Call& c) {
                  const int32 l = c.get<int32>(u"LODIndex");
                  Section& sec = section(c.context());
                  if (l < 0 || static_cast<std::size_t>(l) >= sec.hidden.size()) return;
                  // Clears the hidden marks of the one LOD asked for; the others keep theirs.
                  std::fill(sec.hidden[static_cast<std::size_t>(l)].begin(), sec.hidden[static_cast<std::size_t>(l)].end(),
                            false);
                })
      .function(u"MarkRenderStateDirty", [](Call&) {})
      .function(u"UpdateBounds", [](Call&) {});
  mesh_component = mesh;

  ClassBuilder instance_class(u"/Script/CustomizableObject", u"CustomizableObjectInstance", object);
  instance_class
      .function(u"GetIntParameterSelectedOption",
                FunctionSpec().param<FStrProperty>(u"ParamName").param<FIntProperty>(u"RangeIndex").ret<FStrProperty>(),
                [s](Call& c) {
                  // Strings are read in place from the parameter block at their property's offset.
                  // The first star yields the FString and the second its characters.
                  const std::u16string param = **reinterpret_cast<FString*>(
                      c.params() + c.function()->GetPropertyByName(u"ParamName")->GetOffset_Internal());
                  auto& opts = s->options[c.context()];
                  auto it = opts.find(param);
                  // An option that was never set reads as "None". RangeIndex is not used here or
                  // in the setter, so a parameter has one value per instance.
                  auto* ret = reinterpret_cast<FString*>(
                      c.params() + c.function()->GetPropertyByName(u"ReturnValue")->GetOffset_Internal());
                  *ret = FString(it == opts.end() ? std::u16string(u"None") : it->second);
                })
      .function(u"SetIntParameterSelectedOption",
                FunctionSpec()
                    .param<FStrProperty>(u"ParamName")
                    .param<FStrProperty>(u"SelectedOptionName")
                    .param<FIntProperty>(u"RangeIndex"),
                [s](Call& c) {
                  // Two ways to fail: refuse_options drops the write silently, and a matching
                  // throwing_option_parameter raises an exception. The silent one is tested first,
                  // so it wins when both are set. Neither changes the stored option.
                  if (s->refuse_options) return;
                  auto text = [&](const char16_t* n) {
                    return std::u16string(**reinterpret_cast<FString*>(
                        c.params() + c.function()->GetPropertyByName(n)->GetOffset_Internal()));
                  };
                  // The check for an empty name keeps the throw switched off by default, even for
                  // a write whose own parameter name is empty.
                  if (!s->throwing_option_parameter.empty() && text(u"ParamName") == s->throwing_option_parameter) {
                    throw std::runtime_error("option write refused");
                  }
                  s->options[c.context()][text(u"ParamName")] = text(u"SelectedOptionName");
                });
  customizable_instance = instance_class;
  data_object = ClassBuilder(u"/Script/Kvo", u"KvoCharacterData", object)
                    .map(u"m_CurrentEnumProperties", StandIn::MakeProperty(FStrProperty::StaticClass(), u"Key"),
                         StandIn::MakeProperty(FStrProperty::StaticClass(), u"Value"));

  // The recorder is given the component, dynamic instance and library classes. The customizable
  // instance is not among them; its writes can be read from store->options.
  recorder.watch_all(mesh_component);
  recorder.watch_all(dynamic);
  recorder.watch_all(library);

  // Needs the Material class made above. It is rooted because no component refers to it yet.
  skin_master = root(StandIn::NewObject(material, StandIn::GetPackage(u"/Game/Materials/Master/SkinG21/M_Base_Skin_G21"),
                                        u"M_Base_Skin_G21", RF_Public));
  world = game_world != nullptr ? game_world : StandIn::CreateWorld(u"/Game/Maps/Test", u"Test");
}

UObject* MaterialsHost::make_material(const char16_t* name, UObject* parent, UClass* cls) {
  // An explicit class wins; otherwise a material with a parent becomes a constant instance and one
  // without becomes a plain Material. When a parent is given, the class must have a Parent
  // property, since the pointer to it is used unchecked.
  UClass* c = cls != nullptr ? cls : (parent != nullptr ? constant : material);
  const std::u16string package = std::u16string(u"/Game/Test/") + name;
  UObject* m = root(StandIn::NewObject(c, StandIn::GetPackage(package), name, RF_Public));
  if (parent != nullptr) *m->GetValuePtrByPropertyNameInChain<UObject*>(u"Parent") = parent;
  return m;
}

UObject* MaterialsHost::make_mesh(const char16_t* name, std::vector<std::pair<std::u16string, UObject*>> slots,
                                  int32 lods) {
  const std::u16string package = std::u16string(u"/Game/Test/") + name;
  UObject* m = root(StandIn::NewObject(skeletal_mesh, StandIn::GetPackage(package), name, RF_Public));
  // Slots and LOD count go into the store under the mesh's pointer and not into the object. The
  // two lists are filled in step, so index i means the same slot in both.
  MeshAsset& a = store->assets[m];
  for (auto& [slot, mat] : slots) {
    a.slot_names.push_back(slot);
    a.materials.push_back(mat);
  }
  a.lods = lods;
  return m;
}

UObject* MaterialsHost::make_component(UObject* mesh, AActor** owner) {
  // A new rooted actor is made for each component, placed in the world's persistent level. The
  // component is then tied to the mesh through SkinnedAsset, which is where asset_of() looks
  // first.
  auto* a = static_cast<AActor*>(StandIn::NewObject(actor, world->PersistentLevel));
  root(a);
  UObject* c = StandIn::AddComponent(a, mesh_component, u"CharacterMesh0");
  *c->GetValuePtrByPropertyNameInChain<UObject*>(u"SkinnedAsset") = mesh;
  if (owner != nullptr) *owner = a;
  return c;
}

// Appends one static switch entry straight into the material's memory. Only a material instance
// has the property this reads, so m must not be a plain Material.
void MaterialsHost::add_static_switch(UObject* m, bool value, bool override_flag, const char16_t* name) {
  auto* runtime = m->GetValuePtrByPropertyNameInChain<uint8>(u"StaticParametersRuntime");
  // The switch array is the first field of the runtime struct, at offset 0, so the struct's
  // address is also the array's.
  auto* array = reinterpret_cast<FScriptArray*>(runtime);
  const int32 i = array->AddUninitialized(1, 24, 8);
  auto* e = static_cast<uint8*>(array->GetData()) + static_cast<std::ptrdiff_t>(i) * 24;
  // The entry starts as raw memory; clearing it sets the association and index to 0 before the
  // name and the two flags are written.
  std::memset(e, 0, 24);
  new (e) FName(name);
  e[16] = override_flag ? 1 : 0;
  e[17] = value ? 1 : 0;
}

void MaterialsHost::add_tattoo_textures() {
  std::vector<std::u16string> paths = {u"/Game/WeatherPlugins/FluidNinjaLive/Core/Assets/T_Black.T_Black"};
  // Every folder is combined with every stem, so paths such as Novice/..._Guru_Head_MASK are
  // registered too. With the black texture that makes 3 x 20 + 1 = 61 assets.
  for (const char16_t* folder : {u"Novice", u"Templar", u"Guru"}) {
    for (const char16_t* stem : {u"Novice1_Torso", u"Novice1_Legs", u"Novice2_Head", u"Novice2_Torso", u"Novice3_Head",
                                 u"Novice3_Torso", u"Novice4_Head", u"Novice4_Torso", u"Lester_Head", u"Lester_Torso",
                                 u"Templar1_Head", u"Templar1_Torso", u"Templar2_Head", u"Templar2_Torso",
                                 u"Templar3_Head", u"Templar3_Torso", u"Guru_Head", u"Guru_Torso", u"YBerion_Head",
                                 u"CorKalom_Head"}) {
      const std::u16string asset = std::u16string(u"T_SC_Tattoos_") + stem + u"_MASK";
      paths.push_back(std::u16string(u"/Game/Assets/Characters/Humans/Tattos/") + folder + u"/" + asset + u"." + asset);
    }
  }
  UClass* cls = texture;
  for (const std::u16string& path : paths) {
    // Splits an object path at its last dot: "/Game/A/B.B" gives the package "/Game/A/B" and the
    // asset name "B".
    const std::size_t dot = path.rfind(u'.');
    const std::u16string package = path.substr(0, dot);
    const std::u16string asset = path.substr(dot + 1);
    // Registers a function that makes the texture instead of the texture itself. It captures
    // copies, because the strings of this loop are gone by the time it may run.
    StandIn::AddAsset(path, [cls, package, asset] {
      return StandIn::NewObject(cls, StandIn::GetPackage(package), asset, RF_Public);
    }, u"Texture2D");
  }
}

// Applies the same rule as the GetMaterial function, a non-null override first and then the mesh's
// slot, but without calling it. The slot must not be negative.
UObject* MaterialsHost::material_at(UObject* component, int32 slot) const {
  FScriptArray& o = overrides_of(component);
  if (slot < o.Num() && static_cast<UObject**>(o.GetData())[slot] != nullptr) return static_cast<UObject**>(o.GetData())[slot];
  const auto it = store->assets.find(asset_of(component));
  if (it == store->assets.end() || slot >= static_cast<int32>(it->second.materials.size())) return nullptr;
  return it->second.materials[static_cast<std::size_t>(slot)];
}

bool MaterialsHost::section_hidden(UObject* component, int32 material, int32 lod) const {
  // Looks the component up without adding it, unlike the handlers, so a query leaves the store as
  // it was. A component or index that the table does not hold counts as not hidden, whereas
  // IsMaterialSectionShown reports an index outside it as not shown.
  const auto it = store->sections.find(component);
  if (it == store->sections.end() || static_cast<std::size_t>(lod) >= it->second.hidden.size()) return false;
  const auto& row = it->second.hidden[static_cast<std::size_t>(lod)];
  return static_cast<std::size_t>(material) < row.size() && row[static_cast<std::size_t>(material)];
}

}  // namespace Brask::Testing
