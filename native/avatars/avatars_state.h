// The remote avatars' record in the main object.
#pragma once

#include <vector>

#include "native/engine/object_validity.h"

namespace Brask {

struct MonsterProxyRecord {
  WeakObjectHandle handle = 0;
  ObjectIdentity identity;
};

struct AvatarsState {
  std::vector<MonsterProxyRecord> monster_proxies;
  std::string local_scripted_animation_stage = "idle";
  std::string life_visual_stage = "idle";
  std::string hit_visual_result = "not-attempted";
};

}  // namespace Brask
