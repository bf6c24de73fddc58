#include "testing/host/magic/magic_host.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ue4ss/stand_in.h"

namespace Brask::Testing {
namespace {

// The engine spawns a system for any object of a world, the world itself
// included, as the arrow trail's spawn passes it.
TEST(MagicHostSpawn, AtLocationTakesAnActorOrAWorldAsItsContext) {
  StandIn::Reset();
  {
    CannedGame game;
    MagicHost magic(game);
    UObject* system = magic.add_system(u"/Game/Test/P_Trail.P_Trail");
    UClass* library = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/Niagara.NiagaraFunctionLibrary");
    ASSERT_NE(library, nullptr);
    UObject* defaults = library->GetClassDefaultObject();
    UFunction* f = library->FindFunctionInChain(FName(u"SpawnSystemAtLocation"));
    ASSERT_NE(f, nullptr);
    AActor* actor = game.world->SpawnActor(AActor::StaticClass());
    for (UObject* context : {static_cast<UObject*>(actor), static_cast<UObject*>(game.world),
                             static_cast<UObject*>(game.world)}) {
      std::vector<uint8> block(f->GetParmsSize());
      Call call(defaults, f, block.data());
      call.set(u"WorldContextObject", context);
      call.set(u"SystemTemplate", system);
      defaults->ProcessEvent(f, block.data());
      EXPECT_NE(call.get<UObject*>(u"ReturnValue"), nullptr);
    }
    ASSERT_EQ(magic.seen->effects.size(), 3U);
    EXPECT_EQ(magic.seen->world_owners.size(), 1U);  // one holder actor per world
    EXPECT_EQ(magic.live_effects(), 3);
  }
  StandIn::Reset();
}

}  // namespace
}  // namespace Brask::Testing
