/*
 * Pins down how a montage path, a carried item, a stance and weapon evidence turn into an
 * interaction kind, and which section of a door or winch montage belongs to a phase. Each test
 * walks a table of cases and checks one call per row, so rows share no state and a new case is
 * just a new row. Many rows carry evidence for two kinds at once, because the order in which the
 * evidence is tried is the behaviour most easily broken by an edit.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "native/combat/action_montage.h"
#include "native/combat/local_action_records.h"

namespace Brask {
namespace {

// Only the name is set, since the classification reads no other field of the montage.
ActionMontageInfo montage(const char16_t* name) {
  ActionMontageInfo m;
  m.name = name;
  return m;
}

// The tests run in order, so a path that names two kinds takes the first.
TEST(InteractionKindFromPath, OrderAndCaseDecide) {
  struct Case {
    const char16_t* name;
    InteractionKind kind;
  };
  // The mixed-case names prove the lowering. The Consume_Food row also contains /Sit/ and Bench,
  // so it turns to kSitting if the seat test ever moves ahead of the food test.
  const Case cases[] = {
      {u"AnimMontage /Game/Actions/Triggers/NH_Trigger_Winch_Montage.NH_Trigger_Winch_Montage", InteractionKind::kWinch},
      {u"AnimMontage /Game/A/Actions/Door/Man_OpenDoor_Montage.Man_OpenDoor_Montage", InteractionKind::kOpenDoor},
      {u"AnimMontage /Game/A/Actions/Door/Man_CloseDoor_Left_Montage.X", InteractionKind::kCloseDoor},
      {u"AnimMontage /Game/Consume_Food/Sit/Bench_Eat.Bench_Eat", InteractionKind::kEating},
      {u"AnimMontage /Game/Smoke/Joint.Joint", InteractionKind::kSmoking},
      {u"AnimMontage /Game/ConsumePotions/Drink.Drink", InteractionKind::kDrinking},
      {u"AnimMontage /Game/Work/Pickaxe_Loop.Pickaxe_Loop", InteractionKind::kMining},
      {u"AnimMontage /Game/Rest/Man_Sit_Chair.Man_Sit_Chair", InteractionKind::kSitting},
      {u"AnimMontage /Game/Actions/Door/Man_OpenDoor_Montage", InteractionKind::kOther},  // no object suffix
      {u"", InteractionKind::kOther},
  };
  // The expected kind is streamed as a number to tell the rows apart on failure; the two kOther
  // rows print the same one.
  for (const Case& tc : cases)
    EXPECT_EQ(interaction_kind_from_action_path(montage(tc.name)), tc.kind) << static_cast<int>(tc.kind);
}

TEST(ClassifyLocalInteraction, EvidenceBeyondThePath) {
  struct Case {
    const char* what;
    const char16_t* name;
    std::uint8_t stance, requested_stance;
    bool pickaxe;
    std::uint8_t consumable;
    bool definition, carry_visual;
    std::uint8_t definition_weapon;
    std::uint32_t equipment_item, sampled_item;
    InteractionKind kind;
  };
  // The classifier's own constant sits in an unnamed namespace and cannot be reached from here, so
  // the value is repeated and must change with it.
  const std::uint32_t axe = 0xD0924F80;
  // Rows with competing evidence fix the precedence: the drink row sits in stance 2 yet expects
  // kDrinking, and the requested seat has a pickaxe in hand yet expects kSitting. The last axe
  // rows each spoil one condition of the tool rule, first the definition weapon, then the visual.
  const Case cases[] = {
      {"the path wins over a carried drink", u"x/sit/x", 0, 0, false, 4, false, false, 0, 0, 0, InteractionKind::kSitting},
      {"carried herb", u"", 0, 0, false, 2, false, false, 0, 0, 0, InteractionKind::kEating},
      {"carried drink", u"", 2, 0, false, 4, false, false, 0, 0, 0, InteractionKind::kDrinking},
      {"carried smoke", u"", 0, 0, false, 5, false, false, 0, 0, 0, InteractionKind::kSmoking},
      {"requested seat", u"", 0, 2, true, 0, false, false, 0, 0, 0, InteractionKind::kSitting},
      {"pickaxe in hand", u"", 0, 0, true, 0, false, false, 0, 0, 0, InteractionKind::kMining},
      {"axe-pickaxe as a tool", u"", 0, 0, false, 0, false, true, 4, 0, axe, InteractionKind::kMining},
      {"axe-pickaxe held as a weapon", u"", 0, 0, false, 0, false, true, 2, axe, 0, InteractionKind::kOther},
      {"axe-pickaxe without its definition", u"", 0, 0, false, 0, false, false, 4, axe, 0, InteractionKind::kOther},
      {"nothing known", u"", 0, 0, false, 0, false, false, 0, 0, 0, InteractionKind::kOther},
  };
  for (const Case& tc : cases)
    EXPECT_EQ(classify_local_interaction(montage(tc.name), tc.stance, tc.requested_stance, tc.pickaxe, tc.consumable,
                                         tc.definition, tc.carry_visual, tc.definition_weapon, tc.equipment_item,
                                         tc.sampled_item),
              tc.kind)
        << tc.what;
}

TEST(ActionMontageWindow, DoorAndWinchSections) {
  struct Case {
    InteractionKind kind;
    ActionPhase phase;
    bool looping;
    float start, end;
    std::uint32_t duration_ms;
    bool loop;
  };
  // The cancelled winch has looping set to show that ending wins, and the opening door has it set
  // to show that doors never loop. Rows of zeros expect the default window.
  const Case cases[] = {
      {InteractionKind::kWinch, ActionPhase::kCancelled, true, 40.13332F, 42.13332F, 2000, false},
      {InteractionKind::kWinch, ActionPhase::kInteractStart, false, 0.0F, 1.9333333F, 1933, false},
      {InteractionKind::kWinch, ActionPhase::kInteractStart, true, 19.0F, 23.133333F, 4133, true},
      {InteractionKind::kOpenDoor, ActionPhase::kInteractStart, true, 0.0F, 3.0F, 3000, false},
      {InteractionKind::kOpenDoor, ActionPhase::kInteractEnd, false, 0, 0, 0, false},
      {InteractionKind::kCloseDoor, ActionPhase::kInteractStart, false, 0.0F, 1.5F, 1500, false},
      {InteractionKind::kCloseDoor, ActionPhase::kCancelled, false, 0, 0, 0, false},
      {InteractionKind::kSitting, ActionPhase::kInteractStart, true, 0, 0, 0, false},
  };
  for (const Case& tc : cases) {
    const InteractionMontageWindow w = action_montage_window(tc.kind, tc.phase, tc.looping);
    // Exact float comparison holds because both sides come from the same literals, with no
    // arithmetic between them.
    EXPECT_EQ(w.start, tc.start);
    EXPECT_EQ(w.end, tc.end);
    EXPECT_EQ(w.duration_ms, tc.duration_ms);
    EXPECT_EQ(w.loop, tc.loop);
  }
}

}  // namespace
}  // namespace Brask
