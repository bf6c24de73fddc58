/*
 * Checks the catalog tables and the rules beside them through their public functions. The table
 * tests probe both sides of each index range and compare a few known rows, then walk whole tables
 * for properties that must hold throughout, such as ids matching positions. The hash tests pin
 * exact values, so a change in case folding, prefix handling or byte order shows up as a failure.
 * The retry test feeds each computed time back in as the next current time, with no real clock.
 */
#include "native/engine/identity_catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/win32/win_path.h"

namespace Brask {
namespace {

// Lets UTF-16 names be compared with plain literals and printed readably on failure.
std::string u8(RC::StringViewType s) { return Platform::utf16_to_utf8(s); }

TEST(IdentityCatalog, HeadsAndBodiesByIndex) {
  struct Case {
    std::uint8_t index;
    const char16_t* head;
    bool has_body;
  };
  // Covers 0, the two heads without a body, both ends of the range with bodies, the first index
  // past the table and the largest value a uint8_t holds.
  const Case cases[] = {
      {0, u"Head_01", false}, {1, u"Head_01", false}, {2, u"Head_02", false}, {3, u"Head_01", true},
      {40, u"Head_01", true}, {76, u"Head_01", true}, {77, u"", false},      {255, u"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u8(identity_head_name_for_index(c.index)), u8(c.head)) << int(c.index);
    EXPECT_EQ(identity_has_body(c.index), c.has_body) << int(c.index);
  }
  ASSERT_EQ(identity_catalog().size(), 76u);
  // Ties the two numberings together: identity 3 has body 1, identity 76 has body 74.
  for (std::size_t n = 3; n <= 76; ++n) EXPECT_EQ(identity_catalog()[n - 1].prebaked_body, n - 2);
  EXPECT_EQ(identity_catalog()[2].text_id, "baloro");
  EXPECT_EQ(identity_catalog()[75].text_id, "xardas");

  EXPECT_EQ(u8(prebaked_body_name_for_index(0)), "NH");
  EXPECT_EQ(u8(prebaked_body_name_for_index(1)), "FM_SLD_Baloro_753");
  EXPECT_EQ(u8(prebaked_body_name_for_index(74)), "XT_DMB_Xardas_404");
  EXPECT_EQ(u8(prebaked_body_name_for_index(75)), "Male01");
  EXPECT_EQ(u8(prebaked_body_name_for_index(154)), "Male102");
  EXPECT_EQ(u8(prebaked_body_name_for_index(155)), "");
  // The body an identity names is the body of the same character.
  EXPECT_EQ(prebaked_body_catalog()[identity_catalog()[75].prebaked_body - 1].text_id, "xardas");
}

TEST(IdentityCatalog, ScriptedAnimations) {
  EXPECT_EQ(scripted_animation_by_id(0), nullptr);
  EXPECT_EQ(scripted_animation_by_id(28), nullptr);
  const auto* pray = scripted_animation_by_id(2);
  // ASSERT rather than EXPECT, because the lines after it dereference the pointer.
  ASSERT_NE(pray, nullptr);
  EXPECT_EQ(pray->text_id, "pray");
  EXPECT_EQ(pray->montage_path, "/Game/AnimLibrary/Humanoid/Man/Living/Pray/Man_Pray_Montage.Man_Pray_Montage");
  EXPECT_FLOAT_EQ(pray->loop_start_s, 6.83f);
  const auto* work = scripted_animation_by_id(25);
  ASSERT_NE(work, nullptr);
  EXPECT_FLOAT_EQ(work->loop_start_s, 50.767f);
  EXPECT_EQ(scripted_animation_by_id(26)->montage_path,
            "/Game/AnimLibrary/Humanoid/Man/Actions/Mining/Human_Pickaxe_Montage.Human_Pickaxe_Montage");
  // Collects the rows whose value is 0, so the comparison after the loop catches both a missing
  // and an extra one.
  std::set<std::string_view> zero_value;
  for (std::uint16_t id = 1; id <= 27; ++id) {
    const auto* row = scripted_animation_by_id(id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->id, id);
    const auto dot = row->montage_path.rfind('.');
    const auto slash = row->montage_path.rfind('/');
    // The asset name stands between the last slash and the last dot and must be repeated after the
    // dot, as in "Man_Pray_Montage.Man_Pray_Montage". This catches a path mistyped in one half.
    EXPECT_EQ(row->montage_path.substr(slash + 1, dot - slash - 1), row->montage_path.substr(dot + 1));
    if (row->value == 0) zero_value.insert(row->text_id);
  }
  EXPECT_EQ(zero_value, (std::set<std::string_view>{"sleepground", "puke", "pickup"}));
}

TEST(IdentityCatalog, AssetPathIdHashesTheLowerCasedObjectPathAsUtf16Le) {
  // The three spellings differ only in class prefix and letter case, so they must share one id.
  EXPECT_EQ(asset_path_id(u"/game/x.x"), 0x33701DB5u);
  EXPECT_EQ(asset_path_id(u"AnimMontage /Game/X.X"), 0x33701DB5u);
  EXPECT_EQ(asset_path_id(u"AnimSequence /GAME/x.X"), 0x33701DB5u);
  EXPECT_NE(asset_path_id(u"/game/x.y"), 0x33701DB5u);
}

TEST(IdentityCatalog, RangedAnimationIds) {
  ASSERT_EQ(ranged_animation_catalog().size(), 19u);
  EXPECT_EQ(ranged_animation_id(9), 0xB14C32DCu);  // A_Man_Bow_N_Aim_Shoot_Reload_To_Aim
  EXPECT_EQ(ranged_animation_id(18), 0x07AB7E4Fu);  // A_Man_Bow_Transition_N_Relax_to_N_Aim
  EXPECT_EQ(ranged_animation_catalog()[9].length_ms, 1500u);
  EXPECT_EQ(ranged_animation_catalog()[18].length_ms, 834u);
  EXPECT_EQ(ranged_animation_id(19), 0u);
  EXPECT_EQ(ranged_animation_id(1000), 0u);
  int idle = 0;
  for (std::size_t i = 0; i < 19; ++i) {
    // The left side comes from the ids stored on first use, the right side is hashed anew, so a
    // stored id in the wrong position would fail here.
    EXPECT_EQ(ranged_animation_id(i), asset_path_id(ranged_animation_catalog()[i].path));
    // The field is 0 or 1, so the sum is the number of looping rows.
    idle += ranged_animation_catalog()[i].looping;
  }
  EXPECT_EQ(idle, 8);
}

TEST(IdentityCatalog, PlayerNameRule) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The lengths 3 and 16 pass while 2 and 17 fail. The row with a NUL gives its length of 8, since
  // the literal alone would end after "nul", which is a valid name.
  const Case cases[] = {
      {" Player ", "Player"},
      {"ab", std::nullopt},
      {"  ab  ", std::nullopt},
      {"abc", "abc"},
      {"two  blanks", std::nullopt},
      {"one blank", "one blank"},
      {"__--__", std::nullopt},
      {"a_-b", "a_-b"},
      {std::string(16, 'x'), std::string(16, 'x')},
      {std::string(17, 'x'), std::nullopt},
      {"name\xC3\xA9", std::nullopt},
      {"tab\tname", std::nullopt},
      {"", std::nullopt},
      {"     ", std::nullopt},
      {std::string("nul\0byte", 8), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_player_name(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(IdentityCatalog, ConsumableKindRules) {
  EXPECT_TRUE(consumable_kinds_compatible(1, 2));
  EXPECT_TRUE(consumable_kinds_compatible(4, 3));
  EXPECT_TRUE(consumable_kinds_compatible(5, 5));
  EXPECT_FALSE(consumable_kinds_compatible(0, 0));
  EXPECT_FALSE(consumable_kinds_compatible(2, 3));
  EXPECT_FALSE(consumable_kinds_compatible(5, 4));

  struct Case {
    std::uint8_t kind, variant, out;
  };
  // For kinds 4 and 5 the rows hold both permitted variants and at least one that falls back; kind
  // 6 ignores the variant, and kinds 3 and 0 give 0.
  const Case cases[] = {{4, 1, 1}, {4, 2, 2}, {4, 3, 1}, {4, 0, 1}, {5, 3, 3}, {5, 4, 4},
                        {5, 1, 3}, {6, 0, 5}, {6, 9, 5}, {3, 1, 0}, {0, 1, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(normalize_consumable_variant(c.kind, c.variant), c.out) << int(c.kind) << "/" << int(c.variant);
}

TEST(IdentityCatalog, ContestedRetriesBackOffAndStandDownAtThe41stAttempt) {
  CustomizationRetryState state;
  std::vector<double> waits;
  double now = 1000;
  for (int attempt = 1; attempt <= 41; ++attempt) {
    schedule_customization_retry(state, kCustomizationContested, now);
    waits.push_back(state.next_attempt_ms - now);
    EXPECT_EQ(state.exhausted, attempt == 41) << attempt;
    // Moves the clock to the time just scheduled, so each wait is measured from the previous
    // attempt.
    now = state.next_attempt_ms;
  }
  // The delay doubles up to 12000; the next step would be 24000 and is held at 15000 from then on.
  EXPECT_EQ(std::vector<double>(waits.begin(), waits.begin() + 7),
            (std::vector<double>{750, 1500, 3000, 6000, 12000, 15000, 15000}));
  EXPECT_EQ(state.attempts, 41u);
  // A 42nd contested call must neither raise the count nor clear the flag.
  schedule_customization_retry(state, kCustomizationContested, now);
  EXPECT_EQ(state.attempts, 41u);
  EXPECT_TRUE(state.exhausted);

  CustomizationRetryState other;
  // A status other than contested starts at 5000 and leaves the attempt count at 0, so it cannot
  // exhaust the target.
  schedule_customization_retry(other, -3, 0);
  EXPECT_EQ(other.last_status, -3);
  EXPECT_EQ(other.attempts, 0u);
  EXPECT_FALSE(other.exhausted);
  EXPECT_DOUBLE_EQ(other.next_attempt_ms, 5000);
  schedule_customization_retry(other, -3, 100);
  EXPECT_DOUBLE_EQ(other.next_attempt_ms, 100 + 10000);
  // 10000 doubles to 20000 and is cut to the ceiling.
  schedule_customization_retry(other, -3, 100);
  EXPECT_DOUBLE_EQ(other.delay_ms, 15000);

  // A short contested delay left over is raised to the other base.
  CustomizationRetryState mixed;
  // Leaves a delay of 750; doubled it is only 1500, below the 5000 floor of the next status.
  schedule_customization_retry(mixed, kCustomizationContested, 0);
  schedule_customization_retry(mixed, 2, 0);
  EXPECT_DOUBLE_EQ(mixed.delay_ms, 5000);
}

}  // namespace
}  // namespace Brask
