// Host-engine classes with the functions and properties the engine access
// layer calls by name, each call's parameter block recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct EngineHost {
  // One call as the host function saw it.
  struct BlockRecord {
    UObject* context;
    std::u16string function;
    std::vector<uint8> bytes;  // the parameter block after the body ran
  };

  // Call right after StandIn::Reset().
  EngineHost();

  UClass* scene_component;
  UClass* primitive_component;
  UClass* skeletal_mesh_component;
  UClass* static_mesh_component;
  UClass* capsule_component;
  UClass* audio_component;
  UClass* niagara_component;
  UClass* anim_instance;
  UClass* single_node_instance;
  UClass* anim_sequence;
  UClass* anim_montage;
  UClass* skeletal_mesh;
  UClass* static_mesh;
  UClass* material;
  UClass* widget;
  UClass* attribute_set;
  UClass* host_actor;  // an Actor subclass; the engine's actor functions
  UClass* niagara_library;
  UClass* niagara_system;
  UClass* fmod_statics;
  UClass* fmod_event;
  UClass* customizable_system;

  UWorld* world;

  // Calls of every host function above, in order.
  std::shared_ptr<std::vector<BlockRecord>> calls = std::make_shared<std::vector<BlockRecord>>();
  const BlockRecord* last(const char16_t* function) const;
  int count(const char16_t* function) const;
  // The recorded bytes of a parameter of the last call of `function`.
  template <typename T>
  T arg(const char16_t* function, const char16_t* param) const {
    T v{};
    copy_arg(function, param, &v, sizeof v);
    return v;
  }
  bool bool_arg(const char16_t* function, const char16_t* param) const;

  // Objects in a package "/Game/Test" (or the given path), rooted so that
  // collection between steps keeps them.
  UObject* make(UClass* cls, const char16_t* name);
  AActor* spawn_actor();
  UObject* add_component(AActor* owner, UClass* cls, const char16_t* name);
  UObject* make_asset(UClass* cls, const char16_t* object_path);  // "/Game/A/B.B"

 private:
  // Records the calls of an engine function, keeping its own native.
  void record(UFunction* f);
  void copy_arg(const char16_t* function, const char16_t* param, void* out, std::size_t size) const;
};

}  // namespace Brask::Testing
