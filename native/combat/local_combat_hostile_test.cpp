// The sampler and its detectors against a host that is not what they expect:
// wrong property kinds, missing modules, NaN rotations and charges, archery
// states above 23, actors gone between BeginPlay and EndPlay. No crash, and
// every float in a sent combat packet is finite.
#include <cmath>
#include <functional>

#include "native/combat/local_combat_test_fixture.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Signals = Testing::LocalCombatHost::Signals;
using Testing::at;

class HostileHostTest : public Testing::LocalSamplerTest {
 protected:
  // Movement action alternates 12, 13 over six rounds, so the spell detector keeps seeing changes
  // rather than one steady state.
  void run_everything(const Signals& s) {
    for (int i = 0; i < 6; ++i) {
      sample(s);
      mod->detect_local_ranged_release(pawn.pawn, pawn.anim_instance, 7, s.ranged_state, true, true, false, false,
                                       false);
      mod->detect_local_spell_casts(pawn.pawn, i % 2 == 0 ? 12 : 13, true);
    }
  }
  // Float fields of each combat packet type, by offset and count.
  void expect_finite_floats() {
    struct Span {
      std::uint8_t type;
      std::size_t at, count;
    };
    // Byte 6 holds the packet type. For type 40 the seven floats start at bytes 49, 53 and so on
    // to 73. These offsets must follow the packet layouts, or the check reads other fields.
    const Span spans[] = {{40, 49, 7}, {42, 31, 7}, {20, 42, 10}, {52, 39, 3}};
    for (const auto& p : combat_sent) {
      for (const auto& span : spans) {
        if (p.bytes[6] != span.type) continue;
        for (std::size_t i = 0; i < span.count; ++i) {
          EXPECT_TRUE(std::isfinite(at<float>(p.bytes, span.at + 4 * i))) << int(span.type) << " " << i;
        }
      }
    }
  }
};

TEST_F(HostileHostTest, NoHostileHostCrashesTheSamplerOrPutsANonFiniteValueOnTheWire) {
  mod->core.local_pawn = pawn.pawn;
  mod->items.equipment.readied_spell_id = 5;  // Fireball: chargeable
  mod->items.equipment.last_valid_ranged_id = 0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Looked up once before any case runs, so the rotation case does not depend on what earlier
  // cases did to the pawn.
  UObject* controller = *pawn.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"Controller");
  const struct {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"no data modules",
       [&] {
         *pawn.anim_instance->GetValuePtrByPropertyNameInChain<UObject*>(u"m_DataModule_Combat") = nullptr;
         UObject* modules = *pawn.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"DataModuleComponent");
         // The component stays in place with an empty module list, so a search through it must
         // cope with finding nothing.
         static_cast<FScriptArray*>(modules->GetValuePtrByPropertyNameInChain(u"m_DataModules"))->ArrayNum = 0;
         *pawn.anim_instance->GetValuePtrByPropertyNameInChain<UObject*>(u"m_DataModule_Locomotion") = nullptr;
         *pawn.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"m_DataModule_Locomotion") = nullptr;
       }},
      {"a combat module of the wrong kinds",
       [&] {
         // The property names are the expected ones but their kinds are not, so a lookup by name
         // succeeds and only a check of the kind can turn the value away.
         UClass* odd = Testing::ClassBuilder(u"/Script/Kvo", u"DataModule_CombatOdd", UObject::StaticClass())
                           .prop<FFloatProperty>(u"m_Stance")
                           .prop<FDoubleProperty>(u"m_AttackState")
                           .object(u"m_AttackCount", UObject::StaticClass());
         *pawn.anim_instance->GetValuePtrByPropertyNameInChain<UObject*>(u"m_DataModule_Combat") =
             StandIn::NewObject(odd, pawn.pawn, u"DataModule_CombatOdd");
       }},
      {"NaN control and actor rotation",
       [&] {
         const FVector r(nan, nan, 0);
         // The copy length comes from the engine version's vector size, since the component width
         // differs between versions.
         std::memcpy(controller->GetValuePtrByPropertyNameInChain(u"ControlRotation"), r.Bytes(),
                     Version::VectorSize());
         pawn.pawn->K2_SetActorRotation(FRotator(nan, nan, 0), false);
       }},
      {"archery states above 23", [&] {}},
      {"an archery component marked for collection", [&] { StandIn::MarkAsGarbage(pawn.archery); }},
  };
  // Cases build on each other. Nothing is restored between them, so the emptied module list from
  // the first case is still there in the last, and their order matters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    Signals s;
    s.item_in_hand = true;
    s.item_state = 1;
    s.aiming = true;
    s.ranged_state = 2;
    // The case is picked by its text, so renaming that entry would quietly return it to state 16.
    s.archery_state = std::string_view(c.what) == "archery states above 23" ? 99 : 16;
    run_everything(s);
    expect_finite_floats();
    // Emptied after each case so that a bad float is reported under the case that sent it.
    combat_sent.clear();
  }
}

// The actor's location is taken at BeginPlay, and the later calls receive a pointer to an object
// that has already been collected.
TEST_F(HostileHostTest, ASpellActorGoneBeforeItsEndPlayPublishesNothingUnsound) {
  UClass* bolt_class = Testing::ClassBuilder(u"/Game/Spells", u"BP_FireBolt_C", game->character_class);
  const FVector at_start(1, 2, 3);
  AActor* bolt = game->world->SpawnActor(bolt_class, &at_start, nullptr);
  mod->observe_spell_actor_begin_play(bolt);
  clock.advance_ms(200);
  StandIn::MarkAsGarbage(bolt);
  // Collection must come after the mark and before the two calls below, so that they really get a
  // stale pointer.
  StandIn::CollectGarbage();
  mod->track_local_projectile_location(bolt);  // a stale pointer: no read through it
  mod->on_local_projectile_end_play(bolt, EEndPlayReason::Destroyed);
  const auto event = read_native_collision(mod->combat.native_collision);
  // The end of play must still produce an event, and stopping here avoids reading an empty result.
  ASSERT_TRUE(event);
  for (float v : event->location) EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(event->location, (std::array<float, 3>{1, 2, 3}));  // its last sampled location
}

}  // namespace
}  // namespace Brask
