/*
 * Extends the canned game's Character, mesh, capsule and movement classes with the properties and
 * calls that a proxy works on, and registers the assets it loads. ProxyHost::add does the class
 * work and belongs before the first character is spawned; add_melee_assets and
 * add_nameplate_content are separate extras that use nothing it returns. The host keeps no records
 * of its own: handlers write into the objects' properties, and text_of, skinned_asset and
 * tick_enabled_by_call read them back from there.
 */
#include "testing/host/proxy/proxy_host.h"

#include <stdexcept>
#include <string>

namespace Brask::Testing {
namespace {

// Found by path first, since every class given the component basics asks for it: the first call
// declares the struct and later ones share it.
UScriptStruct* tick_function_struct() {
  static constexpr const char16_t* kPath = u"/Script/Engine.ActorComponentTickFunction";
  if (auto* s = UObjectGlobals::FindObject<UScriptStruct>(nullptr, nullptr, kPath)) return s;
  UScriptStruct* s = StandIn::DeclareStruct(u"/Script/Engine", u"ActorComponentTickFunction", 8, 8);
  // The four flags share byte 0, one bit each. A tick that can run and is enabled reads 0x02 +
  // 0x08 = 0x0A, so the masks must stay distinct or setting one flag would change another.
  StandIn::AddProperty(s, StandIn::MakeBoolProperty(u"bTickEvenWhenPaused", 0, 0x01), 0);
  StandIn::AddProperty(s, StandIn::MakeBoolProperty(u"bCanEverTick", 0, 0x02), 0);
  StandIn::AddProperty(s, StandIn::MakeBoolProperty(u"bStartWithTickEnabled", 0, 0x04), 0);
  StandIn::AddProperty(s, StandIn::MakeBoolProperty(u"bTickEnabled", 0, 0x08), 0);
  return s;
}

// What every component of the proxy carries: activation, its tick and the
// call that switches the tick.
void add_component_basics(ClassBuilder& b) {
  b.struct_prop(u"PrimaryComponentTick", tick_function_struct())
      .bool_bit(u"bAutoActivate", -1, 0x01)
      .bool_bit(u"bIsActive", -1, 0x01)
      .function(u"SetComponentTickEnabled", FunctionSpec().bool_param(u"bEnabled"), [](Call& c) {
        // The flag lies two levels deep: the struct is found in the component, then the bit in the
        // struct. The bool property changes only its own bit and leaves the other tick flags
        // alone. Both are looked up on each call, so one handler serves every component class.
        auto* tick = CastField<FStructProperty>(c.context()->GetPropertyByNameInChain(u"PrimaryComponentTick"));
        auto* enabled = CastField<FBoolProperty>(tick->Struct->GetPropertyByNameInChain(u"bTickEnabled"));
        enabled->SetPropertyValueInContainer(tick->ContainerPtrToValuePtr<void>(c.context()), c.get_bool(u"bEnabled"));
      });
}

// The mesh, the capsule and the nameplate's widget component get the same set, so code that hides
// or shows a component can write the same names on each of them.
void add_render_flags(ClassBuilder& b) {
  for (const char16_t* name : {u"bOwnerNoSee", u"bOnlyOwnerSee", u"bRenderInMainPass", u"bRenderInDepthPass",
                               u"bGenerateOverlapEvents"}) {
    b.bool_bit(name, -1, 0x01);
  }
  b.prop<FByteProperty>(u"CollisionEnabled");
}

}  // namespace

// Returns the body mesh asset, or null when the options ask for none; the classes are complete in
// both cases.
UObject* ProxyHost::add(CannedGame& game, const ProxyHostOptions& options) {
  UClass* skeletal_mesh = ClassBuilder(u"/Script/Engine", u"SkeletalMesh", UObject::StaticClass());
  // Constructed from an existing class, the builder adds to that class. The form with a package
  // and a name declares a new one.
  ClassBuilder character(game.character_class);
  character.prop<FByteProperty>(u"AutoPossessPlayer")
      .prop<FByteProperty>(u"AutoPossessAI")
      .bool_bit(u"bUseControllerRotationYaw", -1, 0x01)
      .bool_bit(u"bUseControllerRotationPitch", -1, 0x01)
      .bool_bit(u"bUseControllerRotationRoll", -1, 0x01);

  ClassBuilder movement(game.character_movement_class);
  add_component_basics(movement);
  movement.bool_bit(u"bOrientRotationToMovement", -1, 0x01).bool_bit(u"bUseControllerDesiredRotation", -1, 0x01);

  ClassBuilder mesh(game.skeletal_mesh_component_class);
  add_component_basics(mesh);
  add_render_flags(mesh);
  for (const char16_t* name : {u"bPauseAnims", u"bNoSkeletonUpdate", u"bEnableUpdateRateOptimizations",
                               u"bComponentUseFixedSkelBounds"}) {
    mesh.bool_bit(name, -1, 0x01);
  }
  mesh.prop<FFloatProperty>(u"GlobalAnimRateScale").prop<FByteProperty>(u"VisibilityBasedAnimTickOption");
  // Two variants of the game: one where the mesh component exposes its asset, and one where the
  // setter exists but throws. In the second no "SkinnedAsset" is added here for skinned_asset to
  // read.
  if (options.mesh_asset_properties) {
    mesh.object(u"SkinnedAsset", skeletal_mesh).object(u"SkeletalMesh", skeletal_mesh);
    // Only "SkinnedAsset" is written, which is where skinned_asset looks for the result;
    // "SkeletalMesh" keeps its value.
    mesh.function(u"SetSkeletalMeshAsset", FunctionSpec().object_param(u"NewMesh", skeletal_mesh), [](Call& c) {
      *c.context()->GetValuePtrByPropertyNameInChain<UObject*>(u"SkinnedAsset") = c.get<UObject*>(u"NewMesh");
    });
  } else {
    // The game's function exists but has nothing to assign to.
    mesh.function(u"SetSkeletalMeshAsset", FunctionSpec().object_param(u"NewMesh", skeletal_mesh),
                  [](Call&) { throw std::runtime_error("no skinned asset"); });
  }

  UClass* capsule_class = engine_class(u"CapsuleComponent");
  ClassBuilder capsule(capsule_class);
  add_component_basics(capsule);
  add_render_flags(capsule);
  capsule.prop<FByteProperty>(u"CanCharacterStepUpOn");

  UClass* scene = engine_class(u"SceneComponent");
  // The camera and the boom are separate classes that each declare their own
  // bUsePawnControlRotation, so a proxy has to clear the flag on both.
  ClassBuilder camera(u"/Script/Engine", u"CameraComponent", scene);
  add_component_basics(camera);
  camera.bool_bit(u"bUsePawnControlRotation", -1, 0x01);
  ClassBuilder boom(u"/Script/Engine", u"SpringArmComponent", scene);
  add_component_basics(boom);
  boom.bool_bit(u"bUsePawnControlRotation", -1, 0x01);
  // Default subobjects are created together with their owner, so a character spawned before this
  // line has neither a boom nor a camera.
  character.default_subobject(u"CameraBoom", boom, u"CameraBoom")
      .default_subobject(u"FollowCamera", camera, u"FollowCamera");

  if (!options.mesh_asset) return nullptr;
  // This object is not passed to AddAsset as add_asset does with its own; it stands for a mesh
  // that is already in memory.
  UPackage* pkg = StandIn::GetPackage(u"/Game/Assets/Characters/Humans/TierA/NH/Prebaked_NH");
  UObject* asset = StandIn::NewObject(skeletal_mesh, pkg, u"Prebaked_NH", RF_Public);
  asset->GetObjectItem()->SetRootSet();  // the game keeps its body mesh loaded
  return asset;
}

// Creates the object and registers it under its full path, so it can be both found and loaded. The
// path must have the form "Package.Name": "/Game/A/B.B" becomes object "B" in package "/Game/A/B".
UObject* ProxyHost::add_asset(UClass* cls, const char16_t* object_path) {
  FSoftObjectPath path{std::u16string_view(object_path)};
  UPackage* pkg = StandIn::GetPackage(path.PackageName.ToString());
  UObject* o = StandIn::NewObject(cls, pkg, path.AssetName.ToString(), RF_Public);
  StandIn::AddAsset(object_path, o);
  return o;
}

void ProxyHost::add_melee_assets(CannedGame& game, float seconds) {
  // SequenceLength is declared here because the `length` helper below writes it without checking
  // that the lookup succeeded.
  UClass* sequence = ClassBuilder(u"/Script/Engine", u"AnimSequence", UObject::StaticClass()).prop<FFloatProperty>(u"SequenceLength");
  UClass* static_mesh = ClassBuilder(u"/Script/Engine", u"StaticMesh", UObject::StaticClass());
  UClass* event = ClassBuilder(u"/Script/FMODStudio", u"FMODEvent", UObject::StaticClass());
  UClass* niagara = ClassBuilder(u"/Script/Niagara", u"NiagaraSystem", UObject::StaticClass());
  // Gives every montage and sequence the same duration, so a test can work out when any of them
  // ends from `seconds` alone.
  auto length = [seconds](UObject* o) { *o->GetValuePtrByPropertyNameInChain<float>(u"SequenceLength") = seconds; };
  const std::u16string items = u"/Game/AnimLibrary/Humanoid/Man/Items/";
  for (const char16_t* m : {u"Sword1H/Draw/Untrained/A_Man_S1H_Un_Draw_Montage.A_Man_S1H_Un_Draw_Montage",
                            u"Sword2H/Draw/Untrained/A_Man_S2H_Un_DrawBack_Montage.A_Man_S2H_Un_DrawBack_Montage",
                            u"Sword2H/Draw/Untrained/A_Man_S2H_Un_ShelveBack_Montage.A_Man_S2H_Un_ShelveBack_Montage"}) {
    length(add_asset(game.anim_montage_class, (items + m).c_str()));
  }
  // One montage per direction for each of the two sword types, for example
  // "A_Man_S1H_Un_A_R01_Montage". The one-handed folder is "Attacks" and the two-handed one
  // "Attack"; a lookup by path needs that exact spelling.
  for (const char16_t* dir : {u"R01", u"L01", u"B01", u"T01"}) {
    const std::u16string one = u"A_Man_S1H_Un_A_" + std::u16string(dir) + u"_Montage";
    const std::u16string two = u"A_Man_S2H_Un_A_" + std::u16string(dir) + u"_Montage";
    length(add_asset(game.anim_montage_class, (items + u"Sword1H/Attacks/Untrained/" + one + u"." + one).c_str()));
    length(add_asset(game.anim_montage_class, (items + u"Sword2H/Attack/Untrained/" + two + u"." + two).c_str()));
  }
  // These entries are package paths only; the loop appends the object name, which repeats the last
  // path segment.
  for (const char16_t* pkg :
       {u"Sword1H/Draw/Untrained/A_Man_S1H_Un_Draw", u"Sword1H/Draw/Untrained/A_Man_S1H_Un_Shelve",
        u"Sword2H/Draw/Untrained/A_Man_S2H_Un_DrawBack", u"Sword2H/Draw/Untrained/A_Man_S2H_Un_ShelveBack",
        u"Axe1H/Draw/Untrained/A_Man_A1H_Un_Draw", u"Axe1H/Draw/Untrained/A_Man_A1H_Un_Shelve",
        u"Axe2H/Draw/Untrained/A_Man_A2H_Un_DrawBack", u"Axe2H/Draw/Untrained/A_Man_A2H_Un_ShelveBack",
        u"Mace1H/Draw/Trained/A_Man_M1H_Tr_Draw", u"Mace1H/Draw/Trained/A_Man_M1H_Tr_Shelve",
        u"Mace2H/Draw/Untrained/A_Man_M2H_Un_DrawBack", u"Mace2H/Draw/Untrained/A_Man_M2H_Un_ShelveBack",
        u"Fist/Draw/Untrained/A_Man_Fists_Un_Draw", u"Fist/Draw/Untrained/A_Man_Fists_Un_Shelve",
        u"Torch1H/Draw/A_Man_T1H_Draw", u"Torch1H/Draw/A_Man_T1H_Shelve",
        u"Sword1H/Movement/Idles/A_Man_S1H_IdleBlocking", u"Sword1H/Movement/Idles/A_Man_S1H_Un_Idle",
        u"Sword2H/Movement/Idles/A_Man_S2H_IdleBlocking", u"Sword2H/Movement/Idles/A_Man_S2H_Un_Idle",
        u"Fist/Movement/Idles/A_Man_Fists_IdleBlocking", u"Fist/Movement/Idles/A_Man_Fists_Un_Idle"}) {
    const std::u16string package(pkg);
    // Takes what follows the last slash: "Torch1H/Draw/A_Man_T1H_Draw" gives "A_Man_T1H_Draw", and
    // the registered path ends in "A_Man_T1H_Draw.A_Man_T1H_Draw".
    const std::u16string last = package.substr(package.rfind(u'/') + 1);
    length(add_asset(sequence, (items + package + u"." + last).c_str()));
  }
  // Meshes have no SequenceLength, so `length` must not be applied to them.
  // RemotePresentationHost::add_mesh asks for the same two paths and keeps these objects when they
  // are there first.
  add_asset(static_mesh, u"/Game/Assets/Items/Weapons/1Handed/SM_ItMw_1H_Sword_Old_01.SM_ItMw_1H_Sword_Old_01");
  add_asset(static_mesh, u"/Game/Assets/Items/Weapons/2Handed/SM_ItMw_2H_Sword_Old_01.SM_ItMw_2H_Sword_Old_01");
  for (const char16_t* blade : {u"1HBlade", u"2HBlade"}) {
    const std::u16string b(blade);
    // The strings built in this list live until the inner loop ends, so binding them by reference
    // is valid. Each blade yields a draw, an undraw, a swing and an impact event, with the last
    // segment doubled as the object name.
    for (const std::u16string& p :
         {u"/Game/FMOD/Events/SFX/Combat/DrawWeapon/SFX_COMBAT_Melee_Draw_" + b,
          u"/Game/FMOD/Events/SFX/Combat/DrawWeapon/SFX_COMBAT_Melee_Undraw_" + b,
          u"/Game/FMOD/Events/SFX/Combat/Swing/Constructed/SFX_COMBAT_Melee_Swing_" + b,
          u"/Game/FMOD/Events/SFX/Physics/Impacts/Melee/SFX_PHYSICS_Impacts_Melee_" + b}) {
      add_asset(event, (p + u"." + p.substr(p.rfind(u'/') + 1)).c_str());
    }
  }
  add_asset(niagara,
            u"/Game/Assets/VFX/Particles/Blood_3/RealisticBlood/Splash/Niagara/NS_BloodSplash_Low.NS_BloodSplash_Low");
}

// Declares what a name label needs: a text block, the widget that contains it and the component
// that shows the widget. Returns the component class, from which the caller can create the
// nameplate.
UClass* ProxyHost::add_nameplate_content(CannedGame& game) {
  UClass* text_block = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/UMG.TextBlock");
  // A text block class that is already declared is kept, and the builder below adds the text
  // members to whichever class is in use.
  if (text_block == nullptr) text_block = ClassBuilder(u"/Script/UMG", u"TextBlock", UObject::StaticClass());
  ClassBuilder(text_block)
      .prop<FTextProperty>(u"Text")
      .prop<FByteProperty>(u"Visibility")
      .function(u"SetText", FunctionSpec().param<FTextProperty>(u"InText"), [](Call& c) {
        // The text is read in place from the parameter block and assigned as an FText. A byte copy
        // would bypass the reference counting of the data it shares.
        auto* in = c.function()->GetPropertyByNameInChain(u"InText");
        const auto* value = reinterpret_cast<const FText*>(c.params() + in->GetOffset_Internal());
        *c.context()->GetValuePtrByPropertyNameInChain<FText>(u"Text") = *value;
      });
  // The label is a default subobject, so it exists as soon as InitWidget creates the widget and
  // can be found under "Text_CharacterName".
  UClass* name_widget = ClassBuilder(u"/Game/UI/Crosshair/W_DisplayName_DravikFont", u"W_DisplayName_DravikFont_C",
                                     game.widget_class)
                            .default_subobject(u"Text_CharacterName", text_block, u"Text_CharacterName");
  StandIn::AddAsset(u"/Game/UI/Crosshair/W_DisplayName_DravikFont.W_DisplayName_DravikFont_C", name_widget);
  UClass* primitive = engine_class(u"PrimitiveComponent");
  ClassBuilder widget_component(u"/Script/UMG", u"WidgetComponent", primitive);
  add_component_basics(widget_component);
  add_render_flags(widget_component);
  widget_component.class_ref(u"WidgetClass", game.widget_class)
      .prop<FByteProperty>(u"Space")
      .bool_bit(u"bDrawAtDesiredSize", -1, 0x01)
      .bool_bit(u"bReceiveHardwareInput", -1, 0x01)
      .prop<FIntProperty>(u"LayerZOrder")
      .object(u"Widget", game.widget_class)
      .function(u"InitWidget", [](Call& c) {
        UObject* self = c.context();
        auto** widget = self->GetValuePtrByPropertyNameInChain<UObject*>(u"Widget");
        auto* cls = *self->GetValuePtrByPropertyNameInChain<UClass*>(u"WidgetClass");
        // The widget is created once. Later calls keep it even if WidgetClass has changed since,
        // and with no class set nothing is created.
        if (*widget == nullptr && cls != nullptr) *widget = StandIn::NewObject(cls, self);
      })
      .function(u"GetUserWidgetObject", FunctionSpec().ret_object(game.widget_class), [](Call& c) {
        // Answers null until InitWidget has made a widget, so a caller has to initialise first.
        c.ret(*c.context()->GetValuePtrByPropertyNameInChain<UObject*>(u"Widget"));
      });
  return widget_component;
}

std::u16string ProxyHost::text_of(UObject* text_block) {
  auto* text = text_block->GetValuePtrByPropertyNameInChain<FText>(u"Text");
  // A block without a "Text" property gives an empty string, the same answer as a block whose text
  // is empty.
  return text != nullptr ? text->ToString() : std::u16string();
}

UObject* ProxyHost::skinned_asset(UObject* mesh_component) {
  auto* slot = mesh_component->GetValuePtrByPropertyNameInChain<UObject*>(u"SkinnedAsset");
  // Null has two causes here: the component has no "SkinnedAsset" property, or the property is
  // there and no mesh is assigned.
  return slot != nullptr ? *slot : nullptr;
}

// Reads the bit that SetComponentTickEnabled writes. A component without the tick struct also
// answers false, so false alone does not show that the tick was switched off by a call.
bool ProxyHost::tick_enabled_by_call(UObject* component) {
  auto* tick = CastField<FStructProperty>(component->GetPropertyByNameInChain(u"PrimaryComponentTick"));
  if (tick == nullptr) return false;
  auto* enabled = CastField<FBoolProperty>(tick->Struct->GetPropertyByNameInChain(u"bTickEnabled"));
  return enabled->GetPropertyValueInContainer(tick->ContainerPtrToValuePtr<void>(component));
}

}  // namespace Brask::Testing
