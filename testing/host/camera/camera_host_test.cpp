#include "testing/host/camera/camera_host.h"

#include <gtest/gtest.h>

#include "platform/ue4ss/stand_in.h"

namespace Brask::Testing {
namespace {

class CameraHostTest : public ::testing::Test {
 protected:
  void SetUp() override { StandIn::Reset(); }
  // The version numbers are global, so they are put back to 5.4 for whichever test runs next.
  void TearDown() override {
    Version::Major = 5;
    Version::Minor = 4;
    StandIn::Reset();
  }
  // The vector zero-fills the parameter block, so the parameters not set here arrive as zero. The
  // Call object only writes into the block by name; ProcessEvent makes the actual call.
  static void blend(UObject* controller, UObject* target, float seconds) {
    UFunction* f = controller->GetFunctionByNameInChain(u"SetViewTargetWithBlend");
    std::vector<uint8> block(f->GetParmsSize());
    Call call(controller, f, block.data());
    call.set(u"NewViewTarget", target);
    call.set(u"BlendTime", seconds);
    controller->ProcessEvent(f, block.data());
  }
};

TEST_F(CameraHostTest, BlendFinishesAsTheEngineTicksAndZeroIsAtOnce) {
  CannedGame game;
  CameraHost host(game);
  CameraHost::Player p = host.spawn_player(FVector(100, 0, 0));
  AActor* other = game.world->SpawnActor(AActor::StaticClass());
  blend(p.controller, other, 0.5f);
  EXPECT_EQ(CameraHost::view_target(p.manager), p.pawn);
  EXPECT_EQ(CameraHost::pending_view_target(p.manager), other);
  // 0.5 - 0.3 leaves 0.2 s, so the pawn is still the view target; the second tick takes the
  // countdown below zero and switches.
  StandIn::Tick(0.3f);
  EXPECT_EQ(CameraHost::view_target(p.manager), p.pawn);
  StandIn::Tick(0.3f);
  EXPECT_EQ(CameraHost::view_target(p.manager), other);
  EXPECT_EQ(CameraHost::pending_view_target(p.manager), nullptr);
  blend(p.controller, p.pawn, 0.0f);
  EXPECT_EQ(CameraHost::view_target(p.manager), p.pawn);
}

TEST_F(CameraHostTest, PointOfViewFollowsTheRigActorsValues) {
  CannedGame game;
  CameraHost host(game);
  CameraHost::Player p = host.spawn_player();
  AActor* rig = game.world->SpawnActor(host.rig_class);
  FVector at(300, 400, 500);
  // 24 bytes are three doubles, which holds for the 5.x version that the fixture restores.
  std::memcpy(rig->GetValuePtrByPropertyNameInChain<uint8>(u"BraskCameraLocation"), at.Bytes(), 24);
  *rig->GetValuePtrByPropertyNameInChain<float>(u"BraskCameraFOV") = 55.0f;
  blend(p.controller, rig, 0.0f);
  // The zero-time blend changes only the target; the cached point of view needs this tick to pick
  // up the rig's values.
  StandIn::Tick(0.016f);
  FVector pov;
  std::memcpy(pov.Bytes(), p.manager->GetValuePtrByPropertyNameInChain<uint8>(u"CameraCachePrivate.POV.Location"), 24);
  EXPECT_DOUBLE_EQ(pov.GetZ(), 500.0);
  EXPECT_FLOAT_EQ(*p.manager->GetValuePtrByPropertyNameInChain<float>(u"CameraCachePrivate.POV.FOV"), 55.0f);
}

TEST_F(CameraHostTest, RegistryOnlyRigClassIsNotFoundBySoftPath) {
  CannedGame game;
  // The second initializer is registry_only.
  CameraHost host(game, {CameraHost::RigVariant::Contract, true});
  EXPECT_EQ(host.rig_class, nullptr);
  FSoftObjectPath path{std::u16string_view(kHostRigClassPath)};
  EXPECT_EQ(path.TryLoad(), nullptr);
  FAssetData asset;
  asset.SetPackageName(FName(u"/Game/Brask/Camera/BP_BraskCameraRig", FNAME_Add));
  asset.SetAssetName(FName(u"BP_BraskCameraRig_C", FNAME_Add));
  EXPECT_NE(UAssetRegistryHelpers::GetAsset(asset), nullptr);
}

TEST_F(CameraHostTest, FunctionsCarryTheParametersTheRigChecks) {
  CannedGame game;
  CameraHost host(game);
  CameraHost::Player p = host.spawn_player();
  UFunction* f = p.controller->GetFunctionByNameInChain(u"SetViewTargetWithBlend");
  EXPECT_GT(f->GetParmsSize(), 8);
  EXPECT_EQ(f->GetPropertyByNameInChain(u"NewViewTarget")->GetOffset_Internal(), 0);
  // The host does not declare K2_DestroyComponent itself, so the lookup has to find it in a parent
  // class.
  EXPECT_EQ(host.streaming_source_class->GetClassDefaultObject()->GetFunctionByNameInChain(u"K2_DestroyComponent")
                ->GetPropertyByNameInChain(u"Object")
                ->GetElementSize(),
            8);
}

}  // namespace
}  // namespace Brask::Testing
