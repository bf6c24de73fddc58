/*
 * Checks both name functions against one table of byte values, with each row asking for the kind
 * and the phase of the same byte.
 */
#include "native/net/action_names.h"

#include <gtest/gtest.h>

namespace Brask {
namespace {

TEST(ActionNames, KindsAndPhasesByValue) {
  struct Case {
    std::uint8_t value;
    const char16_t* kind;
    const char16_t* phase;
  };
  // The rows sit around both table ends: 10 is no kind but still phase "DodgeStart", and 23 is the
  // first value that is neither.
  const Case cases[] = {
      {0, u"None", u"None"},           {1, u"Equip", u"EquipStart"},
      {3, u"Attack", u"AttackStart"},  {6, u"Cast", u"AttackEnd"},
      {9, u"Interact", u"BlockEnd"},   {10, u"None", u"DodgeStart"},
      {12, u"None", u"CastStart"},     {14, u"None", u"CastRelease"},
      {21, u"None", u"InteractEnd"},   {22, u"None", u"Cancelled"},
      {23, u"None", u"None"},          {255, u"None", u"None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.value));
    EXPECT_EQ(action_kind_name(c.value), RC::StringViewType(c.kind));
    EXPECT_EQ(combat_phase_name(c.value), RC::StringViewType(c.phase));
  }
}

}  // namespace
}  // namespace Brask
