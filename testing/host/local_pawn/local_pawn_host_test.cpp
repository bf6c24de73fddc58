/*
 * Checks that the local pawn host yields a character whose links and values can be read back
 * through the engine's property system, and that its set of windows leaves one valid answer to a
 * largest-window search. The first test repeats everything under a float-vector and a
 * double-vector engine version; the second needs no game at all.
 */
#include "testing/host/local_pawn/local_pawn_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/ue4ss/stand_in_fixture.h"

namespace Brask::Testing {
namespace {

class LocalPawn : public RC::Unreal::StandInTest {};

// Reads one axis from raw memory at the width the version uses: axis 2 starts at byte 16 with
// doubles and at byte 8 with floats. The expected values, such as 400 and -1, are exact in both
// widths, so they can be compared for equality.
double component(UObject* o, const char16_t* name, int i) {
  const auto* bytes = static_cast<const uint8*>(o->GetValuePtrByPropertyNameInChain(name));
  if (Version::UsesDoubleVectors()) {
    double d;
    std::memcpy(&d, bytes + 8 * i, 8);
    return d;
  }
  float f;
  std::memcpy(&f, bytes + 4 * i, 4);
  return f;
}

TEST_F(LocalPawn, CharacterIsPossessedAndCarriesItsMovementDataAtEitherVectorWidth) {
  for (int major : {4, 5}) {
    SCOPED_TRACE(major);
    // The version is set before the reset and before the game is built, so the classes of each
    // pass are laid out under it: 4.27 first, then 5.4.
    Version::Major = major;
    Version::Minor = major == 4 ? 27 : 4;
    StandIn::Reset();
    CannedGame game;
    LocalPawnHost host(game);
    auto p = host.spawn(FVector(10, 20, 30));
    EXPECT_TRUE(p.pawn->IsA(game.character_class));
    EXPECT_EQ(p.pawn->GetClass()->GetName(), u"DravikPlayerCharacter");
    EXPECT_EQ(p.pawn->K2_GetActorLocation().GetZ(), 30.0);
    EXPECT_NE(*p.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"RootComponent"), nullptr);
    EXPECT_EQ(*p.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"Controller"), p.controller);
    EXPECT_EQ(*p.controller->GetValuePtrByPropertyNameInChain<UObject*>(u"Pawn"), p.pawn);
    EXPECT_NE(p.movement->GetFullName().find(u"CharMoveComp"), std::u16string::npos);
    EXPECT_TRUE(p.movement->IsA(engine_class(u"ActorComponent")));

    LocalPawnHost::set_movement(p, 3, FVector(1.5, -2, 400));
    EXPECT_EQ(*p.movement->GetValuePtrByPropertyNameInChain<uint8>(u"MovementMode"), 3);
    EXPECT_EQ(component(p.movement, u"Velocity", 2), 400.0);
    LocalPawnHost::Locomotion l;
    l.movement_state = 9;
    l.input_amount = 0.5F;
    l.climbing_input = FVector(0, 0, -1);
    l.on_ladder = true;
    LocalPawnHost::set_locomotion(p, l);
    EXPECT_EQ(*p.locomotion->GetValuePtrByPropertyNameInChain<uint8>(u"m_MovementState"), 9);
    EXPECT_EQ(component(p.locomotion, u"m_ClimbingInput", 2), -1.0);
    // Read through the property, which knows the flag's bit within its byte.
    auto* ladder = CastField<FBoolProperty>(p.anim_instance->GetPropertyByNameInChain(u"bIsOnLadder"));
    EXPECT_TRUE(ladder->GetPropertyValueInContainer(p.anim_instance));
    EXPECT_EQ(*p.mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance"), p.anim_instance);
    // The module is found both ways the game offers it.
    EXPECT_EQ(*p.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"m_DataModule_Locomotion"), p.locomotion);
    UObject* modules = *p.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"DataModuleComponent");
    auto* list = static_cast<FScriptArray*>(modules->GetValuePtrByPropertyNameInChain(u"m_DataModules"));
    // Fatal on failure, because the next line reads element 0.
    ASSERT_EQ(list->Num(), 1);
    EXPECT_EQ(static_cast<UObject**>(list->GetData())[0]->GetName(), u"DataModule_Locomotion");
  }
}

TEST_F(LocalPawn, OnlyTheMainWindowIsAVisibleUnownedNonToolWindowOfTheProcess) {
  Platform::FakeDesktop desktop;
  const auto main = LocalPawnHost::add_game_windows(desktop, 77);
  // Runs the search in the test itself: filter by visibility, owner, process and tool style, then
  // keep the largest area.
  Platform::WindowHandle best = 0;
  std::int64_t best_area = 0;
  for (Platform::WindowHandle w : desktop.windows()) {
    auto info = desktop.window_info(w);
    ASSERT_TRUE(info);
    if (!info->visible || info->owner != 0 || info->process_id != 77 ||
        (info->ex_style & Platform::kExStyleToolWindow) != 0)
      continue;
    const std::int64_t area =
        std::int64_t{info->rect.right - info->rect.left} * (info->rect.bottom - info->rect.top);
    // The main window's area is 2,073,600, while the popup, tool and hidden windows have 3,686,400
    // each. If the filter let one of them through, it would win here.
    if (area > best_area) {
      best = w;
      best_area = area;
    }
  }
  EXPECT_EQ(best, main);
  // Shows that the four decoys really exist, so the search did not succeed merely because they
  // were absent.
  EXPECT_EQ(desktop.windows().size(), 5U);
}

}  // namespace
}  // namespace Brask::Testing
