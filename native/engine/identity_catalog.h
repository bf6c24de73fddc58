// The characters a player may appear as, their ready-made bodies, the
// scripted animations (emotes) and the ranged-weapon animations remote players
// show, and the small rules several subsystems apply to catalog values: the
// asset-path id, the player-name rule, consumable kinds and variants, and the
// customization retry schedule.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ue4ss/core_types.h"

namespace Brask {

inline constexpr std::uint8_t kIdentityCount = 76;
inline constexpr std::uint8_t kPrebakedBodyCount = 154;

// Identity index n (1..76). Value and mask are carried where the host data is
// known here; no operation reads them.
struct IdentityDefinition {
  std::string_view text_id;  // empty where the host's character is not known here
  RC::StringViewType head_option;
  std::uint8_t prebaked_body = 0;  // 0: none
  std::uint8_t value = 0;
  std::uint16_t mask = 0;
};

struct PrebakedBodyRow {
  std::string_view text_id;
  RC::StringViewType body_name;  // empty where the host's body is not known here
};

struct ScriptedAnimationDefinition {
  std::uint16_t id = 0;
  std::string_view text_id;
  std::string_view montage_path;  // full object path
  float loop_start_s = 0;          // where a looping play returns to
  std::uint32_t value = 0;         // not read
};

struct RangedAnimationRow {
  RC::StringViewType path;  // full object path
  std::uint32_t length_ms = 0;
  std::uint32_t looping = 0;  // 1 on the idle rows; not read
};

std::span<const IdentityDefinition> identity_catalog();  // index n at [n - 1]
std::span<const PrebakedBodyRow> prebaked_body_catalog();  // index n at [n - 1]
std::span<const ScriptedAnimationDefinition> scripted_animation_catalog();
std::span<const RangedAnimationRow> ranged_animation_catalog();  // indexed 0..18

// The head option of an identity; 0 gives "Head_01", above 76 empty.
RC::StringViewType identity_head_name_for_index(std::uint8_t identity_index);
// True for 1..76 when the identity has a prebaked body.
bool identity_has_body(std::uint8_t identity_index);
// The body name; 0 gives the default "NH", above 154 (or a body not known
// here) empty.
RC::StringViewType prebaked_body_name_for_index(std::uint8_t body_index);
// Null unless id is 1..27 and the row holds that id.
const ScriptedAnimationDefinition* scripted_animation_by_id(std::uint16_t id);
// The asset-path id of the row's animation, 0 for an index of 19 or more.
std::uint32_t ranged_animation_id(std::size_t index);

// FNV-1a (32 bits, 0 becomes 1) over the lower-cased object path of a full
// name, each UTF-16 unit as two bytes, low byte first. Names animations and
// montages across the mod and in packets.
std::uint32_t asset_path_id(RC::StringViewType object_name);

// The name trimmed of blanks when it is 3 to 16 bytes of ASCII letters,
// digits, '_', '-' and single blanks with at least one letter or digit.
std::optional<std::string> sanitize_player_name(std::string_view name);

// Equal kinds but 0, or both in {1, 2}, or both in {3, 4}.
bool consumable_kinds_compatible(std::uint8_t a, std::uint8_t b);
// Kind 4 keeps 1 or 2 (else 1), kind 5 keeps 3 or 4 (else 3), kind 6 gives 5,
// other kinds 0.
std::uint8_t normalize_consumable_variant(std::uint8_t kind, std::uint8_t variant);

// Status of a customization attempt whose target another owner holds.
inline constexpr std::int32_t kCustomizationContested = 1;
// Contested attempts after which the target is given up.
inline constexpr std::uint32_t kCustomizationMaxAttempts = 40;

struct CustomizationRetryState {
  std::uint32_t attempts = 0;
  double next_attempt_ms = 0;  // monotonic_now_ms time
  double delay_ms = 0;
  bool exhausted = false;
  std::int32_t last_status = 0;
};

// Records the status and doubles the delay from 750 ms (contested) or
// 5000 ms (any other status) up to 15,000 ms; the next attempt is now + delay.
void schedule_customization_retry(CustomizationRetryState& state, std::int32_t status, double now_ms);

}  // namespace Brask
