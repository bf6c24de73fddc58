#include "testing/host/magic/magic_host.h"

#include "testing/host/proxy/proxy_host.h"

namespace Brask::Testing {

namespace {

// Looks the class up by its full path, such as "/Script/Niagara.NiagaraSystem", and declares it
// only if the lookup fails, so content that other hosts have already declared is reused.
UClass* find_or_make(const char16_t* package, const char16_t* name, UClass* super) {
  const std::u16string path = std::u16string(package) + u"." + name;
  if (auto* c = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, path.c_str())) return c;
  return ClassBuilder(package, name, super);
}

// One bool parameter that the engine's component setters take.
FunctionSpec one_bool(const char16_t* name) {
  FunctionSpec spec;
  spec.bool_param(name);
  return spec;
}

}  // namespace

MagicHost::MagicHost(CannedGame& g) : game(g) {
  UScriptStruct* vector = engine_struct(u"Vector");
  UScriptStruct* rotator = engine_struct(u"Rotator");
  UClass* object = UObject::StaticClass();
  UClass* primitive = engine_class(u"PrimitiveComponent");
  UClass* scene = engine_class(u"SceneComponent");
  // The handlers capture this copy and not the host, so the record stays alive as long as any of
  // them does.
  auto s = seen;
  niagara_system = find_or_make(u"/Script/Niagara", u"NiagaraSystem", object);
  niagara_component = find_or_make(u"/Script/Niagara", u"NiagaraComponent", primitive);
  // Returns null for a component that was not spawned through the handlers below, and the callers
  // then record nothing. The pointer goes into a vector, so it must not be kept across another
  // spawn.
  auto find = [s](UObject* c) -> Effect* {
    for (auto& e : s->effects)
      if (e.component == c) return &e;
    return nullptr;
  };
  ClassBuilder nc(niagara_component);
  for (const char16_t* name : {u"SetAutoDestroy", u"SetAllowScalability", u"SetForceLocalPlayerEffect",
                               u"SetRenderingEnabled", u"SetPaused"}) {
    // Picks the parameter name from the letters after "Set": "Au" is SetAutoDestroy, any other "A"
    // is SetAllowScalability, then F, R and, as the remainder, SetPaused. A name added to the loop
    // needs its own branch or it gets "bInPaused".
    const char16_t* param = name[3] == u'A' && name[4] == u'u'   ? u"bInAutoDestroy"
                            : name[3] == u'A'                    ? u"bAllow"
                            : name[3] == u'F'                    ? u"bIsPlayerEffect"
                            : name[3] == u'R'                    ? u"bInRenderingEnabled"
                                                                 : u"bInPaused";
    // All five functions can be called, but just the auto-destroy and pause values are recorded.
    // Capturing the bare name pointer works because it points to a string literal.
    nc.function(name, one_bool(param), [find, name](Call& c) {
      if (std::u16string_view(name) == u"SetAutoDestroy")
        if (Effect* e = find(c.context())) e->auto_destroy = c.get_bool(u"bInAutoDestroy");
      if (std::u16string_view(name) == u"SetPaused")
        if (Effect* e = find(c.context())) e->paused = c.get_bool(u"bInPaused");
    });
  }
  // Declared here only when the primitive component's class chain lacks it. The handler does
  // nothing; the function merely has to exist for callers.
  if (primitive->FindFunctionInChain(FName(u"SetHiddenInGame")) == nullptr)
    nc.function(u"SetHiddenInGame", FunctionSpec().bool_param(u"NewHidden").bool_param(u"bPropagateToChildren"),
                [](Call&) {});
  if (primitive->FindFunctionInChain(FName(u"SetVisibility")) == nullptr)
    nc.function(u"SetVisibility", FunctionSpec().bool_param(u"bNewVisibility").bool_param(u"bPropagateToChildren"),
                [](Call&) {});
  nc.function(u"Activate", one_bool(u"bReset"), [find, s](Call& c) {
    // Thrown before the effect is touched, so a refused activation changes neither the count nor
    // the active flag.
    if (s->fail_activation) throw std::runtime_error("activation refused");
    if (Effect* e = find(c.context())) {
      ++e->activations;
      e->active = true;
    }
  });
  nc.function(u"ActivateSystem", one_bool(u"bFlagAsJustAttached"), [find, s](Call& c) {
    if (s->fail_activation) throw std::runtime_error("activation refused");
    if (Effect* e = find(c.context())) {
      ++e->activations;
      e->active = true;
    }
  });
  // Both names share one handler, so the counter does not tell which of them was called.
  for (const char16_t* name : {u"Deactivate", u"DeactivateSystem"})
    nc.function(name, [find](Call& c) {
      if (Effect* e = find(c.context())) {
        ++e->deactivations;
        e->active = false;
      }
    });
  // Values are kept per variable name, and a later write replaces the earlier one.
  nc.function(u"SetVariableFloat", FunctionSpec().param<FNameProperty>(u"InVariableName").param<FFloatProperty>(u"InValue"),
              [find](Call& c) {
                if (Effect* e = find(c.context()))
                  e->floats[c.get<FName>(u"InVariableName").ToString()] = c.get<float>(u"InValue");
              });
  nc.function(u"SetActorParameter",
              FunctionSpec().param<FNameProperty>(u"ParameterName").object_param(u"Param", engine_class(u"Actor")),
              [find](Call& c) {
                if (Effect* e = find(c.context())) e->actor_parameter = c.get<UObject*>(u"Param");
              });

  UClass* component_class = niagara_component;
  // Shared by the system and the emitter spawn, which name their template and activation
  // parameters differently. On each early return the return value is left unwritten, so a caller
  // that zeroed its parameter block reads null.
  auto spawn = [s, component_class](Call& c, const char16_t* system_param, const char16_t* activate_param) {
    if (s->fail_spawns) return;
    UObject* given = c.get<UObject*>(u"WorldContextObject");
    // Any object of a world gives its world; the effect lives on an actor of it.
    AActor* context = given != nullptr && given->IsA(AActor::StaticClass()) ? static_cast<AActor*>(given) : nullptr;
    if (context == nullptr && given != nullptr && given->IsA(UWorld::StaticClass())) {
      auto* world = static_cast<UWorld*>(given);
      // A reference into the map, so the actor made on the first spawn is stored and later spawns
      // in that world reuse it. Three spawns, one on an actor and two on the world, give three
      // effects and one holder.
      AActor*& owner = s->world_owners[world];
      if (owner == nullptr) owner = world->SpawnActor(AActor::StaticClass());
      context = owner;
    }
    if (context == nullptr) return;
    UActorComponent* comp = StandIn::AddComponent(context, component_class);
    Effect e;
    e.component = comp;
    e.system = c.get<UObject*>(system_param);
    e.auto_destroy = c.get_bool(u"bAutoDestroy");
    // Auto-activation sets the flag but leaves the activation count at 0; the count covers
    // explicit Activate and ActivateSystem calls.
    e.active = c.get_bool(activate_param);
    s->effects.push_back(e);
    c.ret(static_cast<UObject*>(comp));
  };
  ClassBuilder(u"/Script/Niagara", u"NiagaraFunctionLibrary", object)
      .function(u"SpawnSystemAtLocation",
                FunctionSpec()
                    .object_param(u"WorldContextObject", object)
                    .object_param(u"SystemTemplate", niagara_system)
                    .struct_param(u"Location", vector)
                    .struct_param(u"Rotation", rotator)
                    .struct_param(u"Scale", vector)
                    .bool_param(u"bAutoDestroy")
                    .bool_param(u"bAutoActivate")
                    .param<FByteProperty>(u"PoolingMethod")
                    .bool_param(u"bPreCullCheck")
                    .ret_object(niagara_component),
                [spawn](Call& c) { spawn(c, u"SystemTemplate", u"bAutoActivate"); });
  // GameplayStatics may already exist in the game, so it is looked up first and the emitter
  // function is added to it.
  ClassBuilder(find_or_make(u"/Script/Engine", u"GameplayStatics", object))
      .function(u"SpawnEmitterAtLocation",
                FunctionSpec()
                    .object_param(u"WorldContextObject", object)
                    .object_param(u"EmitterTemplate", object)
                    .struct_param(u"Location", vector)
                    .struct_param(u"Rotation", rotator)
                    .struct_param(u"Scale", vector)
                    .bool_param(u"bAutoDestroy")
                    .param<FByteProperty>(u"PoolingMethod")
                    .bool_param(u"bAutoActivateSystem")
                    .ret_object(niagara_component),
                [spawn, s](Call& c) {
                  // Counted before the spawn is tried, so refused spawns are included.
                  ++s->emitter_spawns;
                  spawn(c, u"EmitterTemplate", u"bAutoActivateSystem");
                });
  UClass* fmod_event = find_or_make(u"/Script/FMODStudio", u"FMODEvent", object);
  // PlayEventAttached declares no return value and keeps none of its arguments; a test can see how
  // many sounds were played but not which.
  ClassBuilder(u"/Script/FMODStudio", u"FMODBlueprintStatics", object)
      .function(u"PlayEventAttached",
                FunctionSpec()
                    .object_param(u"Event", fmod_event)
                    .object_param(u"AttachToComponent", scene)
                    .param<FNameProperty>(u"AttachPointName")
                    .struct_param(u"Location", vector)
                    .param<FByteProperty>(u"LocationType")
                    .bool_param(u"bStopWhenAttachedToDestroyed")
                    .bool_param(u"bAutoPlay")
                    .bool_param(u"bAutoDestroy"),
                [s](Call&) { ++s->sounds; });
  piece_class = ClassBuilder(u"/Game/Items/Magic/IceBlock/BP_IceBlockPiece", u"BP_IceBlockPiece_C",
                             engine_class(u"Actor"))
                    .prop<FFloatProperty>(u"Duration")
                    .struct_prop(u"Normal", vector);
}

UObject* MagicHost::add_system(const char16_t* path) { return ProxyHost::add_asset(niagara_system, path); }
UObject* MagicHost::add_sound(const char16_t* path) {
  return ProxyHost::add_asset(find_or_make(u"/Script/FMODStudio", u"FMODEvent", UObject::StaticClass()), path);
}
UObject* MagicHost::add_animation(const char16_t* path) {
  return ProxyHost::add_asset(find_or_make(u"/Script/Engine", u"AnimSequence", UObject::StaticClass()), path);
}
// Registers the class itself, under its "_C" path, whereas the other add functions register an
// asset made from a class.
void MagicHost::add_piece_class() {
  StandIn::AddAsset(u"/Game/Items/Magic/IceBlock/BP_IceBlockPiece.BP_IceBlockPiece_C", piece_class);
}

// Records are not removed when a component is destroyed, so each one's object slot is checked.
// With three effects, one of them auto-destroyed and one already destroyed, the result is 1.
int MagicHost::live_effects() const {
  int n = 0;
  for (const auto& e : seen->effects)
    if (!e.auto_destroy && e.component->GetObjectItem() != nullptr && e.component->GetObjectItem()->IsValid()) ++n;
  return n;
}

// Points into the record's vector: read it at once, since the next spawn may move the elements.
// Null means the component was not spawned through this host.
MagicHost::Effect* MagicHost::effect_of(UObject* component) {
  for (auto& e : seen->effects)
    if (e.component == component) return &e;
  return nullptr;
}

}  // namespace Brask::Testing
