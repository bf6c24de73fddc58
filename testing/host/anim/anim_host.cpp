#include "testing/host/anim/anim_host.h"

#include "platform/ue4ss/stand_in.h"
#include "testing/host/proxy/proxy_host.h"

namespace Brask::Testing {
namespace {

template <typename T>
T& field(UObject* o, const char16_t* name) {
  // The property must exist in the object's class chain, and T must match how it is stored.
  return *o->GetValuePtrByPropertyNameInChain<T>(name);
}

void put_instance(UObject* mesh, UClass* cls) {
  // Makes a new object even when the class is unchanged, so a replaced instance shows as a
  // different pointer. A null class empties the slot.
  field<UObject*>(mesh, u"AnimScriptInstance") = cls != nullptr ? StandIn::NewObject(cls, mesh) : nullptr;
}

}  // namespace

std::shared_ptr<AnimHost> AnimHost::add(CannedGame& game, const AnimHostOptions& options) {
  auto host = std::make_shared<AnimHost>();
  host->options_ = options;
  // The handlers keep this raw pointer, so the returned host must outlive the calls made to these
  // functions.
  AnimHost* h = host.get();
  UClass* object = UObject::StaticClass();
  UClass* anim = game.anim_instance_class;
  h->anim_instance_class_ = anim;
  ClassBuilder(anim).prop<FByteProperty>(u"RootMotionMode");
  UScriptStruct* vector = engine_struct(u"Vector");

  h->single_node_class =
      ClassBuilder(u"/Script/Engine", u"AnimSingleNodeInstance", anim)
          .prop<FFloatProperty>(u"PlayRate")
          .function(u"SetBlendSpacePosition", FunctionSpec().struct_param(u"InBlendInput", vector),
                    [h](Call& c) {
                      const FVector v = c.get<FVector>(u"InBlendInput");
                      h->calls.push_back({c.context(), u"SetBlendSpacePosition", nullptr, v.GetX(), v.GetY(), v.GetZ()});
                    })
          .function(u"SetPlayRate", FunctionSpec().param<FFloatProperty>(u"InPlayRate"),
                    [h](Call& c) {
                      const float rate = c.get<float>(u"InPlayRate");
                      field<float>(c.context(), u"PlayRate") = rate;
                      h->calls.push_back({c.context(), u"SetPlayRate", nullptr, rate});
                    })
          .function(u"SetPositionWithPreviousTime",
                    FunctionSpec()
                        .param<FFloatProperty>(u"InPosition")
                        .param<FFloatProperty>(u"InPreviousTime")
                        .bool_param(u"bFireNotifies"),
                    [h](Call& c) {
                      // The 0 fills the third numeric slot, which this function has no value for,
                      // so that the flag lands in its own place.
                      h->calls.push_back({c.context(), u"SetPositionWithPreviousTime", nullptr,
                                          c.get<float>(u"InPosition"), c.get<float>(u"InPreviousTime"), 0,
                                          c.get_bool(u"bFireNotifies")});
                    })
          .get();

  ClassBuilder mesh(game.skeletal_mesh_component_class);
  mesh.class_ref(u"AnimClass", anim)
      .object(u"AnimationAsset", object)
      .prop<FByteProperty>(u"AnimationMode")
      .function(u"SetAnimationMode",
                FunctionSpec().param<FByteProperty>(u"InAnimationMode").bool_param(u"bForceInitAnimScriptInstance"),
                [h](Call& c) {
                  const uint8 mode = c.get<uint8>(u"InAnimationMode");
                  field<uint8>(c.context(), u"AnimationMode") = mode;
                  // Mode 1 selects the single-node class. Other values go back to the mesh's
                  // AnimClass, and if that is null the mesh ends up without an instance.
                  UClass* cls = mode == 1 ? h->single_node_class
                                          : static_cast<UClass*>(field<UObject*>(c.context(), u"AnimClass"));
                  // The force flag is only recorded: the instance is replaced whatever its value,
                  // even if the mode did not change.
                  put_instance(c.context(), cls);
                  AnimCall call{c.context(), u"SetAnimationMode"};
                  call.mode = mode;
                  call.flag = c.get_bool(u"bForceInitAnimScriptInstance");
                  h->calls.push_back(call);
                })
      .function(u"SetAnimClass", FunctionSpec().class_param(u"NewClass", anim),
                [h](Call& c) {
                  auto* cls = static_cast<UClass*>(c.get<UObject*>(u"NewClass"));
                  field<UObject*>(c.context(), u"AnimClass") = cls;
                  // Setting a class also takes the mesh out of single-node mode.
                  field<uint8>(c.context(), u"AnimationMode") = 0;
                  if (h->options_.anim_class_delay_ticks <= 0) {
                    put_instance(c.context(), cls);
                  } else {
                    // Callers see a mesh without an instance until tick() has counted the delay
                    // down.
                    field<UObject*>(c.context(), u"AnimScriptInstance") = nullptr;
                    h->pending_.push_back({c.context(), cls, h->options_.anim_class_delay_ticks});
                  }
                  h->calls.push_back({c.context(), u"SetAnimClass", cls});
                })
      .function(u"SetAnimation", FunctionSpec().object_param(u"NewAnimToPlay", object),
                [h](Call& c) {
                  UObject* asset = c.get<UObject*>(u"NewAnimToPlay");
                  field<UObject*>(c.context(), u"AnimationAsset") = asset;
                  h->calls.push_back({c.context(), u"SetAnimation", asset});
                })
      .function(u"Play", FunctionSpec().bool_param(u"bLooping"), [h](Call& c) {
        AnimCall call{c.context(), u"Play"};
        call.flag = c.get_bool(u"bLooping");
        h->calls.push_back(call);
      });

  h->montage_class_ = game.anim_montage_class;
  h->blend_space_class = ClassBuilder(u"/Script/Engine", u"BlendSpace", object);
  h->sequence_class = ClassBuilder(u"/Script/Engine", u"AnimSequence", object).prop<FFloatProperty>(u"SequenceLength");
  if (options.overlay_class) {
    const char16_t* path = u"/Game/Brask/Animation/ABP_BraskRemoteMeleeOverlay.ABP_BraskRemoteMeleeOverlay_C";
    h->overlay_class = ClassBuilder(u"/Game/Brask/Animation/ABP_BraskRemoteMeleeOverlay",
                                    u"ABP_BraskRemoteMeleeOverlay_C", anim)
                           .object(u"BraskBlendSpace", object)
                           .prop<FDoubleProperty>(u"BraskBlendX")
                           .prop<FDoubleProperty>(u"BraskBlendY")
                           .prop<FDoubleProperty>(u"BraskPlayRate")
                           .object(u"BraskUpperBodySequence", object)
                           .prop<FDoubleProperty>(u"BraskUpperBodyTime")
                           .prop<FDoubleProperty>(u"BraskUpperBodyAlpha")
                           .get();
    // Rooting keeps the class from being garbage collected while nothing else refers to it.
    h->overlay_class->GetObjectItem()->SetRootSet();
    StandIn::AddAsset(path, h->overlay_class);
  }
  return host;
}

UObject* AnimHost::add_locomotion_asset(const char16_t* object_path, bool blend_space) {
  return ProxyHost::add_asset(blend_space ? blend_space_class : sequence_class, object_path);
}

UObject* AnimHost::add_montage(const char16_t* object_path, float seconds) {
  UObject* o = ProxyHost::add_asset(montage_class_, object_path);
  *o->GetValuePtrByPropertyNameInChain<float>(u"SequenceLength") = seconds;
  return o;
}

void AnimHost::add_montages(const std::vector<std::u16string>& paths, float seconds) {
  for (const std::u16string& path : paths) {
    // added_ is shared with add_static_meshes(), so a path is added once across both, and a
    // repeated montage keeps its first length. add_montage() called directly does not record its
    // path.
    if (added_.insert(path).second) add_montage(path.c_str(), seconds);
  }
}

void AnimHost::add_static_meshes(const std::vector<std::u16string>& paths) {
  if (static_mesh_class_ == nullptr)
    static_mesh_class_ = ClassBuilder(u"/Script/Engine", u"StaticMesh", UObject::StaticClass());
  for (const std::u16string& path : paths) {
    if (added_.insert(path).second) ProxyHost::add_asset(static_mesh_class_, path.c_str());
  }
}

void AnimHost::tick() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Counts down before testing: a delay of 2 leaves 1 after the first tick and is due on the
    // second.
    if (--it->ticks_left > 0) {
      ++it;
      continue;
    }
    // Passes over an entry whose class was replaced while it waited. After SetAnimClass with A and
    // then B, A's entry is dropped and only B's makes an instance.
    if (field<UObject*>(it->mesh, u"AnimClass") == it->cls) put_instance(it->mesh, it->cls);
    it = pending_.erase(it);
  }
}

UObject* AnimHost::recreate_instance(UObject* mesh) {
  UObject* current = instance_of(mesh);
  // Keeps the class of the current instance; a mesh without one gets the base animation class.
  put_instance(mesh, current != nullptr ? current->GetClassPrivate() : anim_instance_class_);
  return instance_of(mesh);
}

UObject* AnimHost::instance_of(UObject* mesh) { return field<UObject*>(mesh, u"AnimScriptInstance"); }

bool AnimHost::paused(UObject* mesh) {
  auto* p = CastField<FBoolProperty>(mesh->GetPropertyByNameInChain(u"bPauseAnims"));
  // Read through the property because a reflected bool may be a single bit in a shared byte. The
  // mesh class must declare bPauseAnims as a bool property.
  return p->GetPropertyValueInContainer(mesh);
}

int AnimHost::count(const char16_t* function) const {
  int n = 0;
  for (const AnimCall& c : calls) n += c.function == function ? 1 : 0;
  return n;
}

const AnimCall* AnimHost::last(const char16_t* function) const {
  // Searches from the newest call back. The result points into calls, so use it before that list
  // changes.
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->function == function) return &*it;
  return nullptr;
}

}  // namespace Brask::Testing
