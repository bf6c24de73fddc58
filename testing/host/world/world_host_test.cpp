#include "testing/host/world/world_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "testing/host/anim/anim_host.h"
#include "testing/host/proxy/proxy_host.h"

namespace Brask::Testing {
namespace {

class WorldHostTest : public ::testing::Test {
 protected:
  void SetUp() override { StandIn::Reset(); }
  void TearDown() override { StandIn::Reset(); }
};

// The door's "SetAnimationMode" is noted on the engine's mesh class; a mesh
// class with its own one (the animation host's makes a single-node instance
// for mode 1) keeps it, or no proxy's locomotion could bind beside doors.
TEST_F(WorldHostTest, MeshKeepsItsOwnSetAnimationModeAndTheDoorCallIsNoted) {
  struct Row {
    const char* what;
    bool anim_host;
    bool single_instance;
  };
  const Row rows[] = {{"beside the animation host", true, true}, {"alone", false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StandIn::Reset();
    CannedGame game;
    std::shared_ptr<AnimHost> anim;
    if (row.anim_host) {
      ProxyHost::add(game);
      anim = AnimHost::add(game);
    }
    WorldHost host;
    CannedGame::Player p = game.spawn_player();
    UFunction* f = p.mesh->GetFunctionByNameInChain(u"SetAnimationMode");
    ASSERT_NE(f, nullptr);
    std::vector<uint8> params(static_cast<std::size_t>(f->GetParmsSize()), 0);
    params[static_cast<std::size_t>(f->FindOwnProperty(FName(u"InAnimationMode"))->GetOffset_Internal())] = 1;
    p.mesh->ProcessEvent(f, params.data());
    const auto& calls = WorldHost::door_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), u"SetAnimationMode"), 1);
    UObject* instance = *p.mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance");
    EXPECT_EQ(instance != nullptr && instance->GetClassPrivate()->GetName() == u"AnimSingleNodeInstance",
              row.single_instance);
  }
}

}  // namespace
}  // namespace Brask::Testing
