/*
 * Holds the fixed tables of identities, bodies and animations, and the rules applied to values
 * taken from them. Identities, bodies and scripted animations are numbered from 1, so lookups
 * subtract one and treat 0 apart; ranged animations are numbered from 0. An identity leads to its
 * body through prebaked_body, which is itself a 1-based body index. Ranged rows are named by a
 * hash of their path, computed on first use and then kept. The name, consumable and retry
 * functions keep no state of their own; the retry schedule lives in the caller's struct.
 */
#include "native/engine/identity_catalog.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>

#include "native/engine/shared_helpers.h"

namespace Brask {

namespace {

// Rows 1 and 2 are the plain heads; rows 3..76 are the host game's named
// characters in the order of the prebaked bodies (row n has body n - 2).
constexpr std::array<IdentityDefinition, kIdentityCount> make_identities() {
  std::array<IdentityDefinition, kIdentityCount> rows{};
  rows[0] = {"head_01", u"Head_01", 0, 0, 0};
  rows[1] = {"head_02", u"Head_02", 0, 0, 0};
  // Row 3 gets body 1 and row 76 gets body 74. The loop assigns whole rows, so the rows with known
  // names have to be written after it or they would be overwritten.
  for (std::size_t n = 3; n <= kIdentityCount; ++n)
    rows[n - 1] = {{}, u"Head_01", static_cast<std::uint8_t>(n - 2), 0, 0};
  rows[2] = {"baloro", u"Head_01", 1, 13, 0x7F};
  rows[kIdentityCount - 1] = {"xardas", u"Head_01", 74, 11, 0x7F};
  return rows;
}
constexpr auto kIdentities = make_identities();

// Rows 1..74 are the named characters' bodies, 75..154 generic male bodies.
constexpr std::array<PrebakedBodyRow, kPrebakedBodyCount> make_bodies() {
  // Rows not assigned below keep empty views, and prebaked_body_name_for_index then returns an
  // empty name for an index that is in range. Callers must expect that as well as the out-of-range
  // case.
  std::array<PrebakedBodyRow, kPrebakedBodyCount> rows{};
  rows[0] = {"baloro", u"FM_SLD_Baloro_753"};
  rows[73] = {"xardas", u"XT_DMB_Xardas_404"};
  rows[74] = {"male_01", u"Male01"};
  rows[kPrebakedBodyCount - 1] = {"male_102", u"Male102"};
  return rows;
}
constexpr auto kBodies = make_bodies();

// The answer for body index 0, which has no row in the table.
constexpr RC::StringViewType kDefaultBodyName = u"NH";

// Animation id n is row n; paths are folder, asset, a dot and the asset again.
constexpr ScriptedAnimationDefinition kScriptedAnimations[] = {
    {1, "crossarms", "/Game/AnimLibrary/Humanoid/Man/Living/Idle/Man_Idle_CrossArms_02_Montage.Man_Idle_CrossArms_02_Montage", 3.47f, 1},
    {2, "pray", "/Game/AnimLibrary/Humanoid/Man/Living/Pray/Man_Pray_Montage.Man_Pray_Montage", 6.83f, 1},
    {3, "meditate", "/Game/AnimLibrary/Humanoid/Man/Living/Meditation/Man_Meditate_Pose02_Montage.Man_Meditate_Pose02_Montage", 11.5f, 1},
    {4, "warmhands", "/Game/AnimLibrary/Humanoid/Man/Living/Rain/Pose04/Man_RainPose04_Montage.Man_RainPose04_Montage", 0.93f, 1},
    {5, "exhausted", "/Game/AnimLibrary/Humanoid/Man/Living/Exhausted/Man_Exhausted_Pose01_Montage.Man_Exhausted_Pose01_Montage", 9.47f, 1},
    {6, "dance", "/Game/AnimLibrary/Humanoid/Man/Living/Dancing/A_Man_Dancing_Montage.A_Man_Dancing_Montage", 1.97f, 1},
    {7, "smalltalk", "/Game/AnimLibrary/Humanoid/Man/Living/SpeaksAudience/Man_SpeaksAudiencie_Montage.Man_SpeaksAudiencie_Montage", 4.5f, 1},
    {8, "guard", "/Game/AnimLibrary/Humanoid/Man/Living/Guard/Man_Guard_CrossArms_Montage.Man_Guard_CrossArms_Montage", 3.47f, 1},
    {9, "sitground", "/Game/AnimLibrary/Humanoid/Man/Living/SitGround/Man_Digger_SitGround_Montage.Man_Digger_SitGround_Montage", 5.03f, 1},
    {10, "sleepground", "/Game/AnimLibrary/Humanoid/Man/Living/Sleep_Ground/Man_SleepGround_Montage.Man_SleepGround_Montage", 0.0f, 0},
    {11, "sleepstand", "/Game/AnimLibrary/Humanoid/Man/Living/Sleep_Standing/Man_SleepStanding_01_Montage.Man_SleepStanding_01_Montage", 4.17f, 1},
    {12, "leanwall", "/Game/AnimLibrary/Humanoid/Man/Living/LeaningWall/Man_LeaningWall_03_Montage.Man_LeaningWall_03_Montage", 3.0f, 1},
    {13, "listen", "/Game/AnimLibrary/Humanoid/Man/Living/Listen/Man_Listen_Pose03_Montage.Man_Listen_Pose03_Montage", 2.57f, 1},
    {14, "waterpipe", "/Game/AnimLibrary/Humanoid/Man/Living/WaterPipe/A_Man_WaterPipe_Pose01_Montage.A_Man_WaterPipe_Pose01_Montage", 8.67f, 1},
    {15, "smoke", "/Game/AnimLibrary/Humanoid/Man/Living/Smoke/Man_Digger_Smoke_Montage.Man_Digger_Smoke_Montage", 1.47f, 1},
    {16, "campfire", "/Game/AnimLibrary/Humanoid/Man/Living/FrontCampfire/Man_FrontCampfire_Montage.Man_FrontCampfire_Montage", 4.73f, 1},
    {17, "puke", "/Game/AnimLibrary/Humanoid/Man/Living/Drunk/Vomit/Man_Puke_Montage.Man_Puke_Montage", 0.0f, 0},
    {18, "angrydrunk", "/Game/AnimLibrary/Humanoid/Man/Living/Drunk/Angry/Man_Angry_Drunk_Montage.Man_Angry_Drunk_Montage", 3.67f, 1},
    {19, "airguitar", "/Game/AnimLibrary/Humanoid/Man/Living/InExtremoConcert/Montages/Man_Concert_AirGuitar01_Montage.Man_Concert_AirGuitar01_Montage", 0.03f, 1},
    {20, "headbang", "/Game/AnimLibrary/Humanoid/Man/Living/InExtremoConcert/Montages/Man_Concert_HeadBang_Montage.Man_Concert_HeadBang_Montage", 0.03f, 1},
    {21, "fistpump", "/Game/AnimLibrary/Humanoid/Man/Living/InExtremoConcert/Montages/Man_Concert_FistPump_Montage.Man_Concert_FistPump_Montage", 0.03f, 1},
    {22, "pogo", "/Game/AnimLibrary/Humanoid/Man/Living/InExtremoConcert/Montages/Man_Concert_Pogo_Montage.Man_Concert_Pogo_Montage", 0.03f, 1},
    {23, "stomp", "/Game/AnimLibrary/Humanoid/Man/Living/InExtremoConcert/Montages/Man_Concert_Stomp_Montage.Man_Concert_Stomp_Montage", 0.03f, 1},
    {24, "sway", "/Game/AnimLibrary/Humanoid/Man/Living/InExtremoConcert/Montages/Man_Concert_Sway_Montage.Man_Concert_Sway_Montage", 0.03f, 1},
    {25, "work", "/Game/AnimLibrary/Humanoid/Man/Living/Smith/Man_Interact_SmithFire_Montage.Man_Interact_SmithFire_Montage", 50.767f, 1},
    {26, "mine", "/Game/AnimLibrary/Humanoid/Man/Actions/Mining/Human_Pickaxe_Montage.Human_Pickaxe_Montage", 1.973f, 1},
    {27, "pickup", "/Game/AnimLibrary/Humanoid/Man/Actions/Pick/A_Man_N_PickUp_Down_L_Montage.A_Man_N_PickUp_Down_L_Montage", 0.0f, 0},
};
// The position of a row is its index, so reordering rows changes what an index means. Rows 14 and
// 17 hold the same crossbow aim path and therefore share one asset-path id: an id names an
// animation, not a single row.
constexpr RangedAnimationRow kRangedAnimations[] = {
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Bow/Draw/N/A_Man_Bow_N_Relax_Draw.A_Man_Bow_N_Relax_Draw", 2433, 0},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Bow/Draw/N/A_Man_Bow_N_Shelve_Relax.A_Man_Bow_N_Shelve_Relax", 3333, 0},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Bow/Movement/Grounded/N/Idles/A_Man_Bow_N_Relax_Idle.A_Man_Bow_N_Relax_Idle", 16833, 1},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Bow/Movement/Grounded/N/Idles/A_Man_Bow_N_Relax_Moving.A_Man_Bow_N_Relax_Moving", 16833, 1},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Bow/Movement/Grounded/N/Idles/A_Man_Bow_N_Aim_Idle.A_Man_Bow_N_Aim_Idle", 8367, 1},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Bow/Movement/Grounded/N/Movement/Aim/A_Man_Bow_N_Run_Fw_Aim.A_Man_Bow_N_Run_Fw_Aim", 33, 0},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Bow/Movement/Grounded/N/Idles/A_Man_Bow_N_Aim_DrawnFullyString_Idle.A_Man_Bow_N_Aim_DrawnFullyString_Idle", 12500, 1},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Bow/Movement/Grounded/N/Movement/DrawnFullyString/A_Man_Bow_N_Run_Fw_DrawnFullyString.A_Man_Bow_N_Run_Fw_DrawnFullyString", 33, 0},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Bow/Transitions/N/A_Man_Bow_N_Aim_DrawnString.A_Man_Bow_N_Aim_DrawnString", 4333, 0},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Bow/Shoot/N/A_Man_Bow_N_Aim_Shoot_Reload_To_Aim.A_Man_Bow_N_Aim_Shoot_Reload_To_Aim", 1500, 0},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Crossbow/Draw/N/A_Man_Crossbow_N_Draw.A_Man_Crossbow_N_Draw", 2200, 0},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Crossbow/Draw/N/A_Man_Crossbow_N_Shelve_Relax.A_Man_Crossbow_N_Shelve_Relax", 1667, 0},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Crossbow/Movement/Grounded/N/Idles/A_Man_Crossbow_N_Relax_Idle.A_Man_Crossbow_N_Relax_Idle", 6333, 1},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Crossbow/Movement/Grounded/N/Idles/A_Man_Crossbow_N_Relax_Idle_Moving.A_Man_Crossbow_N_Relax_Idle_Moving", 6333, 1},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Crossbow/Movement/Grounded/N/Idles/A_Man_Crossbow_N_Aim_Idle.A_Man_Crossbow_N_Aim_Idle", 6000, 1},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Crossbow/Shoot/N/A_Man_Crossbow_N_Aim_Shoot.A_Man_Crossbow_N_Aim_Shoot", 500, 0},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Crossbow/Shoot/N/A_Man_Crossbow_N_Relax_Reload_Un.A_Man_Crossbow_N_Relax_Reload_Un", 4900, 0},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Crossbow/Movement/Grounded/N/Idles/A_Man_Crossbow_N_Aim_Idle.A_Man_Crossbow_N_Aim_Idle", 6000, 1},
    {u"/Game/AnimLibrary/Humanoid/Man/Items/Bow/Transitions/N/A_Man_Bow_Transition_N_Relax_to_N_Aim.A_Man_Bow_Transition_N_Relax_to_N_Aim", 834, 0},
};

}  // namespace

// The spans view constants with static storage, so they stay valid for the whole run and nobody
// has to free them.
std::span<const IdentityDefinition> identity_catalog() { return kIdentities; }
std::span<const PrebakedBodyRow> prebaked_body_catalog() { return kBodies; }
std::span<const ScriptedAnimationDefinition> scripted_animation_catalog() { return kScriptedAnimations; }
std::span<const RangedAnimationRow> ranged_animation_catalog() { return kRangedAnimations; }

RC::StringViewType identity_head_name_for_index(std::uint8_t identity_index) {
  // Handled before the subtraction below, which would otherwise index in front of the table.
  if (identity_index == 0) return kIdentities[0].head_option;
  if (identity_index > kIdentityCount) return {};
  return kIdentities[identity_index - 1].head_option;
}

bool identity_has_body(std::uint8_t identity_index) {
  // The range test comes first, so the table is not touched for 0 or for 77 and above. Rows 1 and
  // 2 are in range but have body 0 and give false.
  return identity_index >= 1 && identity_index <= kIdentityCount &&
         kIdentities[identity_index - 1].prebaked_body != 0;
}

RC::StringViewType prebaked_body_name_for_index(std::uint8_t body_index) {
  if (body_index == 0) return kDefaultBodyName;
  if (body_index > kPrebakedBodyCount) return {};
  return kBodies[body_index - 1].body_name;
}

const ScriptedAnimationDefinition* scripted_animation_by_id(std::uint16_t id) {
  // The table has 27 rows, so 27 is the last id accepted and 28 gives null.
  if (id == 0 || id > std::size(kScriptedAnimations)) return nullptr;
  const auto& row = kScriptedAnimations[id - 1];
  // The lookup goes by position, so a row inserted or moved without renumbering gives null here
  // instead of a different animation.
  return row.id == id ? &row : nullptr;
}

std::uint32_t ranged_animation_id(std::size_t index) {
  constexpr std::size_t kRows = std::size(kRangedAnimations);
  // 0 cannot be mistaken for a real id, because asset_path_id never returns it.
  if (index >= kRows) return 0;
  static std::array<std::uint32_t, kRows> ids;
  static std::once_flag once;
  // The first call with a valid index hashes all the rows. call_once makes other threads wait
  // until the array is filled, and as nothing writes to it afterwards, the read below needs no
  // lock.
  std::call_once(once, [] {
    for (std::size_t i = 0; i < kRows; ++i) ids[i] = asset_path_id(kRangedAnimations[i].path);
  });
  return ids[index];
}

std::uint32_t asset_path_id(RC::StringViewType object_name) {
  // Class prefix and letter case are removed before hashing, so "AnimMontage /Game/X.X" and
  // "/game/x.x" get the same id.
  const RC::StringType path = to_lower_wide(strip_class_prefix(object_name));
  std::uint32_t hash = 0x811C9DC5u;
  for (const char16_t unit : path) {
    // Splitting the unit by hand fixes the byte order whatever the machine uses. '/' (0x002F)
    // feeds 0x2F and then 0x00; the zero byte still causes a multiplication, so leaving it out
    // would change the ids.
    for (const auto byte : {static_cast<std::uint8_t>(unit & 0xFF), static_cast<std::uint8_t>(unit >> 8)}) {
      hash ^= byte;
      hash *= 16777619u;
    }
  }
  return hash == 0 ? 1u : hash;
}

std::optional<std::string> sanitize_player_name(std::string_view name) {
  constexpr std::size_t kShortest = 3;
  constexpr std::size_t kLongest = 16;
  // Only blanks are trimmed. A tab at either end stays in the name and is refused by the character
  // check below.
  const auto first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  // A non-blank character exists here, so the backward search must succeed. " Player " has first 1
  // and last 6, which gives a length of 6.
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  // Measured after trimming: "  ab  " is six bytes long but counts as two and is refused.
  if (name.size() < kShortest || name.size() > kLongest) return std::nullopt;
  bool letter_or_digit = false;
  char previous = 0;
  for (const char c : name) {
    // Plain ASCII ranges, independent of the locale. The bytes of a multi-byte UTF-8 character
    // match none of them, so such a name is refused.
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '_' && c != '-' && c != ' ') return std::nullopt;
    // Trimming has removed the blanks at the ends, so this concerns inner runs only.
    if (c == ' ' && previous == ' ') return std::nullopt;
    letter_or_digit = letter_or_digit || alnum;
    previous = c;
  }
  // Refuses names built from punctuation alone, such as "__--__".
  if (!letter_or_digit) return std::nullopt;
  return std::string(name);
}

bool consumable_kinds_compatible(std::uint8_t a, std::uint8_t b) {
  // Settles equal kinds at once, so 5 goes with 5 although it belongs to neither pair below, while
  // 0 does not even go with 0.
  if (a == b) return a != 0;
  const auto food_or_plant = [](std::uint8_t k) { return k == 1 || k == 2; };
  const auto potion_or_drink = [](std::uint8_t k) { return k == 3 || k == 4; };
  return (food_or_plant(a) && food_or_plant(b)) || (potion_or_drink(a) && potion_or_drink(b));
}

std::uint8_t normalize_consumable_variant(std::uint8_t kind, std::uint8_t variant) {
  switch (kind) {
    case 4: return variant == 1 || variant == 2 ? variant : 1;
    case 5: return variant == 3 || variant == 4 ? variant : 3;
    case 6: return 5;
    default: return 0;
  }
}

// Works on state that lasts between calls: each call starts from the delay the previous one left.
// Only the contested status counts as an attempt, but any status lengthens the delay.
void schedule_customization_retry(CustomizationRetryState& state, std::int32_t status, double now_ms) {
  constexpr double kContestedBaseMs = 750;
  constexpr double kOtherBaseMs = 5000;
  constexpr double kLongestDelayMs = 15000;
  state.last_status = status;
  double base = kOtherBaseMs;
  if (status == kCustomizationContested) {
    // The count stops at 41, one past the maximum, so further calls cannot make it wrap and clear
    // exhausted again.
    if (state.attempts <= kCustomizationMaxAttempts) ++state.attempts;
    base = kContestedBaseMs;
  }
  // Becomes true on the 41st contested call. A later call with another status leaves attempts
  // alone, so the flag stays set. The next attempt time is still filled in, so callers have to
  // look at the flag themselves.
  state.exhausted = state.attempts > kCustomizationMaxAttempts;
  // A delay of 0 means nothing has been scheduled yet, so the first wait is the base itself and
  // not twice zero.
  state.delay_ms = state.delay_ms == 0 ? base : state.delay_ms * 2;
  // The base is a floor and 15000 the ceiling. After a contested 750, another status doubles to
  // 1500 and is raised to 5000. In the other direction a delay of 5000 grows to 10000 on a
  // contested status and does not drop back to 750.
  state.delay_ms = std::min(std::max(state.delay_ms, base), kLongestDelayMs);
  state.next_attempt_ms = now_ms + state.delay_ms;
}

}  // namespace Brask
