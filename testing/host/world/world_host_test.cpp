#include "testing/host/world/world_host.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ue4ss/stand_in.h"
#include "testing/host/anim/anim_host.h"
#include "testing/host/proxy/proxy_host.h"

namespace Brask::Testing {
namespace {

// The world content beside the animation host, as one game process has both:
// the mesh's animation mode stays the animation host's.
TEST(WorldHostBesideAnim, LeavesTheMeshAnimationModeTheAnimationHostGaveIt) {
  StandIn::Reset();
  {
    CannedGame game;
    ProxyHost::add(game);
    const auto anim = AnimHost::add(game);
    WorldHost world;
    UObject* mesh = StandIn::NewObject(game.skeletal_mesh_component_class, game.world);
    UFunction* f = mesh->GetFunctionByNameInChain(u"SetAnimationMode");
    ASSERT_NE(f, nullptr);
    std::vector<uint8> block(f->GetParmsSize());
    Call(mesh, f, block.data()).set(u"InAnimationMode", uint8{1});
    mesh->ProcessEvent(f, block.data());
    EXPECT_EQ(anim->count(u"SetAnimationMode"), 1);
    ASSERT_NE(AnimHost::instance_of(mesh), nullptr);
    EXPECT_EQ(AnimHost::instance_of(mesh)->GetClassPrivate(), anim->single_node_class);
  }
  StandIn::Reset();
}

}  // namespace
}  // namespace Brask::Testing
