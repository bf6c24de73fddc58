// The result types callers rely on for members whose bodies are still neutral:
// a pending body must already answer what its callers will test.
#include <gtest/gtest.h>

#include <type_traits>

#include "native/core/kvo_native_mod.h"

namespace Brask {
namespace {

using RC::Unreal::UObject;

static_assert(std::is_same_v<decltype(&KvoNativeMod::update_remote_action_animation),
                             bool (KvoNativeMod::*)(UObject*, double, bool)>,
              "the animation pass asks whether the action owns the proxy's animation this tick");

TEST(PendingRemoteAvatarMembers, ActionAnimationWithoutAMeshLeavesTheProxyToLocomotion) {
  KvoNativeMod mod;
  EXPECT_FALSE(mod.update_remote_action_animation(nullptr, 0.0, false));
}

}  // namespace
}  // namespace Brask
