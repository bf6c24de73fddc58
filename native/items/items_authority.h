// The items and character-state authority's records, tables and pure helpers.
// The mod object holds one of each record (ItemsState); the per-player groups
// live in items_context.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "native/engine/object_validity.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

// Packet types this authority builds or reads.
inline constexpr std::uint8_t kActionPacketType = 8;
inline constexpr std::uint8_t kEquipmentStateType = 9;
inline constexpr std::uint8_t kCharacterAttributesType = 13;
inline constexpr std::uint8_t kProgressionMutationType = 14;
inline constexpr std::uint8_t kProgressionDeltaType = 15;
inline constexpr std::uint8_t kProgressionSnapshotType = 16;
inline constexpr std::uint8_t kEquipmentPresenceType = 19;
inline constexpr std::uint8_t kArmorStateType = 33;
inline constexpr std::size_t kActionPacketLength = 75;
inline constexpr std::size_t kEquipmentStateLength = 36;
inline constexpr std::size_t kCharacterAttributesLength = 55;
inline constexpr std::size_t kProgressionMutationLength = 27;
inline constexpr std::size_t kProgressionDeltaLength = 39;
inline constexpr std::size_t kProgressionSnapshotLength = 521;
inline constexpr std::size_t kEquipmentPresenceLength = 33;
inline constexpr std::size_t kArmorStateLength = 35;

// ---- Local equipment (sampled, sent as packets 13, 9 and 19) ----
struct LocalEquipmentRecord {
  std::uint32_t equipped_item_id = 0;
  std::uint8_t equipped_kind = 0;
  bool weapon_equipped = false;
  float weapon_damage_base = 0;
  std::uint64_t choice_ms = 0;  // also the server equipment's apply time
  std::uint32_t kept_samples = 0;
  std::uint32_t last_valid_melee_id = 0;
  std::uint32_t last_valid_ranged_id = 0;
  bool definition_present = false;
  bool pickaxe_in_hand = false;
  std::uint8_t definition_kind = 0;
  std::uint32_t definition_id = 0;
  std::uint16_t readied_spell_id = 0;
  std::uint64_t readied_spell_seen_ms = 0;
  std::uint32_t carried_item_id = 0;
  // What packet 13 carries.
  float health = 100, max_health = 100, damage_multiplier = 1;
  float strength = 0, dexterity = 0, resistance_blunt = 0, resistance_edge = 0, resistance_point = 0;
  float live_health = 0;
  std::uint32_t attributes_sequence = 0;
  std::uint64_t attributes_sent_ms = 0;  // 0 = never
  // Packet 9: the last-sent copy; equipment_sent is the first-send mark.
  std::uint32_t equipment_sequence = 0;
  bool equipment_sent = false;
  std::uint16_t sent_flags = 0;
  std::uint8_t sent_active = 0, sent_equipped = 0, sent_stance = 0;
  std::uint32_t sent_item_id = 0;
  float sent_damage_base = 0;
  std::uint64_t sent_ms = 0;
  std::uint32_t sent_player_id = 0;
  // Packet 19.
  std::uint32_t presence_sequence = 0;
  std::uint16_t presence_spell_id = 0, presence_flags = 0;
  std::uint8_t presence_level = 1;
  std::uint64_t presence_sent_ms = 0;
  bool presence_sent_once = false;
  std::uint32_t presence_sent_count = 0;
};

// What the local action sampler of combat sync holds and this authority reads.
struct LocalSamplerView {
  std::uint8_t hand_kind = 0;
  std::uint8_t stance = 0;
  bool drawn = false;
  bool weapon_in_hand = false;
  bool ranged_in_hand = false;
  bool torch_in_hand = false;
  bool raw_hand = false;
  bool spell_in_hand = false;
  std::uint8_t charge_level = 1;
  std::uint8_t attack_count = 0;
  std::uint8_t current_action_type = 0;
  std::uint32_t current_action_id = 0;
  std::uint8_t interaction_kind = 0;
  std::uint64_t hold_until_ms = 0;
  bool identity_pending = false;
  std::uint8_t identity_recovery = 0;
  float yaw = 0;  // from the last movement snapshot
};

// The consumable detection fields the equipment sample and the action sender touch.
struct ConsumableDetectionState {
  bool consume_evidence = false;
  std::uint8_t visual_kind = 0;
  std::uint32_t candidate_item_id = 0;
  std::uint32_t presentation_item_id = 0;
  std::uint64_t presentation_seen_ms = 0;
  std::uint32_t presentation_action_id = 0;
  WeakObjectHandle carried_item_handle = 0;
  std::uint64_t candidate_seen_ms = 0;
  std::uint32_t candidate_action_id = 0;
  std::uint32_t announced_item_id = 0;
  std::uint32_t authority_item_id = 0;
  // What the consume hooks learned from the game's own calls.
  std::uint32_t consume_call_item_id = 0;
  std::uint64_t consume_call_ms = 0;
  std::uint32_t consume_call_action_id = 0;
  std::uint8_t consume_call_kind = 0;
  std::uint32_t last_slot_id = 0;
  std::uint8_t last_inventory_type = 0;
  std::uint32_t attach_item_id = 0, attach_slot_id = 0, attach_action_id = 0;
  std::uint8_t attach_inventory_type = 0;
  std::uint32_t deferred_item_id = 0;
  bool presentation_changed = false;
  bool consumable_intent_sent = false;
  std::uint32_t owned_consumable_item_id = 0;
  std::uint64_t observed_task_handle = 0;
  std::uint32_t observed_item_id = 0;
  std::uint8_t observed_stage = 255;
  bool observed_active = false;
  bool observed_since_clear = false;
  bool physical_carry = false;
  bool physical_consumable = false;
  std::string observation_source = "none";
  // The two throttled probe log lines: the text last written and when it may be written again.
  RC::StringType spec_log_text, montage_log_text;
  std::uint64_t spec_log_repeat_ms = 0, montage_log_repeat_ms = 0;
};

// Why the ability-spec scan and the montage probe of one run observed nothing.
struct ConsumeProbeReport {
  RC::StringType spec_status, spec_detail, montage_status;
  std::int32_t spec_count = -1;
  std::int32_t active_consume_specs = 0;
};

// What one probe of the ability system saw of a running consume.
struct ConsumeTaskObservation {
  std::uint64_t handle = 0;
  std::uint32_t raw_item_id = 0;
  std::uint32_t presentation_item_id = 0;
  std::uint8_t stage = 255;
  std::uint8_t visual_kind = 0;
  std::uint64_t ability_handle = 0;
  std::uint8_t play_instance_id = 0;
  std::uint8_t attached_inventory_type = 255;
  RC::StringViewType source = u"NativeAbilityTask_ConsumeItem";
  RC::StringType montage;
  RC::StringViewType item_evidence = u"none";
  bool montage_task = false;
  bool active_membership = false;
  bool exact_identity = false;
  bool inventory_owned = false;
  bool world_provenance = false;
};

// Set by a first spawn notice so each sender sends again.
struct LocalSendMarkers {
  bool equipment_state = false;
  bool attributes = false;
  bool presence = false;
  bool armor_intent = false;
};

// Bit n set when skill row n is learned by the local player.
struct LearnedSkillSet {
  std::array<std::uint64_t, 2> words{};
  bool learned(std::size_t row) const { return row < 128 && ((words[row / 64] >> (row % 64)) & 1U) != 0; }
};

// ---- Armor authority ----
struct ArmorIdentity {
  std::uint8_t index = 0;
  bool known = false;
};
inline constexpr std::uint16_t kArmorCodeReadFailed = 0x101;
inline constexpr std::uint16_t kArmorCodeUnidentified = 0x102;
inline constexpr std::uint16_t kArmorCodeNone = 256;

struct ArmorAuthorityRecord {
  std::uint64_t last_intent_send_ms = 0;
  double last_observation_ms = 0;
  bool observed_once = false;
  std::uint8_t settled_index = 0;
  std::uint8_t last_sent_intent_index = 255;
  std::uint8_t last_actual_index = 0;
  bool settled = false;
  bool enabled = false;  // a canonical state exists
  std::uint32_t canonical_revision = 0;
  std::uint8_t canonical_index = 0;
  bool correction = false;
  bool effects_dirty = false;
  bool restoring = false;
  std::uint32_t restore_attempts = 0;
  std::uint64_t next_step_ms = 0;
  bool intent_pending = false;
  bool in_flight = false;
  std::uint8_t intent_index = 0;
  std::uint64_t edge_serial = 0;
  std::uint64_t sent_serial = 0;
  std::uint64_t handled_serial = 0;
  std::uint64_t send_ms = 0;
  std::uint32_t normalisation_waits = 0;
  std::uint64_t edge_ms = 0;
  WeakObjectHandle inventory_handle = 0;
  std::uint32_t observer_revision = 0;
  std::uint8_t observer_canonical_index = 0;
  std::uint8_t stable_index = 0;
  bool armed = false;
  std::uint8_t candidate_index = 0;
  bool candidate_valid = false;
  std::uint64_t candidate_first_ms = 0;
  std::uint64_t candidate_last_ms = 0;
  std::uint8_t sightings = 0;
  std::uint16_t logged_observed_code = kArmorCodeNone;
  std::uint16_t logged_hook_code = kArmorCodeNone;
  bool logged_hook_correction = false;
  bool intent_sent_mark = false;
  bool settle_tracking = false;
  double actual_change_ms = 0;
  bool normalisation_pending = false;
  std::uint64_t retained_intent_ms = 0;
  std::uint32_t intent_sequence = 0;  // armor intent sequence, never 0 on the wire
};

// ---- Progression ----
inline constexpr std::size_t kStatCount = 59;
inline constexpr std::size_t kSkillCount = 71;
inline constexpr std::size_t kGuildCount = 14;
inline constexpr std::uint64_t stat_bit(std::size_t field) { return std::uint64_t{1} << field; }
inline constexpr std::uint64_t kVitalStatMask = stat_bit(20) | stat_bit(21) | stat_bit(35) | stat_bit(36);

struct ProgressionRecord {
  std::uint32_t revision = 0;
  std::array<float, kStatCount> stored{};
  std::array<float, kStatCount> second{};
  std::uint64_t stored_mask = 0;  // also the known-stat mask
  std::uint64_t snapshot_mask = 0;
  std::array<float, kStatCount> baseline{};
  std::uint64_t baseline_mask = 0;
  std::array<float, kStatCount> pending{};  // the targets
  std::uint64_t pending_mask = 0;
  std::array<std::uint64_t, 2> skill_bits{};
  std::array<std::uint64_t, 2> wanted_skills{};  // the learned words
  std::array<std::uint64_t, 2> pending_skills{};
  std::array<std::uint64_t, 2> applied_skills{};
  std::array<std::uint64_t, 2> known_skills{};
  std::uint8_t guild = 0;
  std::uint8_t guild_target = 0;
  bool guild_pending = false;
  bool snapshot_received = false;
  bool progression_received = false;
};

struct VitalsMirror {
  bool health_authoritative = false;
  float health = 0, max_health = 0;
  bool alive = true;
  float mana = 0, max_mana = 0;
  bool mana_display_valid = false;
  float mana_display_max = 1, mana_display_current = 0;
  bool force_mana_correction = false;
};

struct ProgressionTarget {
  RC::Unreal::UObject* pawn = nullptr;
  RC::Unreal::UObject* ability_system = nullptr;
  std::uint32_t rebinds = 0;
  float magician_level_readback = 0;
  float magician_level_expected = 0;
  bool magician_level_read = false;
  bool magician_level_matches = false;
  std::int64_t last_pass_tick = -1;
  std::uint32_t request_sequence = 0;
};

struct StatRow {
  std::uint16_t id;
  std::string_view key;
  RC::StringViewType attribute_set;  // empty: looked up in the equipment sampler's four sets
  RC::StringViewType attribute;      // empty: not known in this build
  float minimum;
  float maximum;
};
struct SkillRow {
  std::string_view key;
  RC::StringViewType effect_class;  // empty: not known in this build
};
struct GuildRow {
  std::uint32_t id;
  std::string_view key;
  RC::StringViewType effect_class;
  std::string_view tag;
};
std::span<const StatRow> stat_table();
std::span<const SkillRow> skill_table();
std::span<const GuildRow> guild_table();
std::optional<std::size_t> skill_row_by_key(std::string_view key);

// ---- Inventory ----
struct AuthoritativeInventoryOperation {
  enum Kind : std::uint8_t { kReset = 0, kAdjust = 1, kSet = 2, kEquipment = 3 };
  std::uint8_t kind = kReset;
  std::string item_id;
  std::string text;  // kind 3: "armor" or "weapon"
  std::int32_t count = 0;
};

struct AuthoritativeInventoryQueue {
  static constexpr std::size_t kCapacity = 4096;
  mutable std::mutex mutex;
  std::deque<AuthoritativeInventoryOperation> operations;
};

struct InventoryReconcileState {
  enum class Phase : std::uint8_t { kIdle, kSweeping, kRestoring };
  Phase phase = Phase::kIdle;
  std::map<std::string, std::int32_t> model;
  std::vector<std::pair<std::string, std::int32_t>> restore;
  std::string pending_weapon;
  std::size_t sweep_cursor = 0;
  std::size_t restore_cursor = 0;
  bool sweep_started = false;
};

struct GrantRequests {
  std::atomic<std::uint32_t> pendingRuneGrantMask{0};
  std::uint32_t completedRuneGrantMask = 0;
  std::atomic<std::uint32_t> pendingArmorGrantMask{0};
  std::uint32_t completedArmorGrantMask = 0;
  std::atomic<std::uint32_t> pendingWeaponGrantRequests{0};
  bool weaponGrantActive = false;
  std::uint32_t weaponGrantCursor = 0;
  std::uint32_t completedWeaponGrantCount = 0, failedWeaponGrantCount = 0;
  std::atomic<std::uint32_t> pendingManaPotionCount{0};
  std::uint32_t completedManaPotionCount = 0;
  std::uint32_t requests = 0, rejected_requests = 0;
  // The server's grant commands, accepted and rejected, per grant.
  std::uint32_t manaPotionRequests = 0, rejectedManaPotionRequests = 0;
  std::uint32_t armorGrantRequests = 0, rejectedArmorGrantRequests = 0;
  std::uint32_t weaponGrantRequests = 0, rejectedWeaponGrantRequests = 0;
  std::uint32_t runeGrantRequests = 0, rejectedRuneGrantRequests = 0;
};

// Item class names of the host game that the sweep removes (sorted ignoring case).
std::span<const RC::StringViewType> item_class_table();

// ---- Pure helpers ----
std::uint8_t classify_weapon_name(RC::StringViewType text);
std::uint8_t weapon_presentation_kind_of_item(std::uint32_t catalog_id);
std::uint8_t weapon_presentation_kind_of_name(std::string_view text_id);
// The exact lookup through the typed tables, then the known item classes.
std::uint32_t find_exact_catalog_class(RC::StringViewType class_name);
// The longest catalog class name contained in the lower-cased full name.
std::uint32_t longest_catalog_match(RC::StringViewType lower_full_name);
std::uint8_t classify_consumable_name(RC::StringViewType text);
std::uint32_t consumable_kind_duration_ms(std::uint8_t kind);
bool is_held_item_kind(std::uint8_t interaction_kind);
std::uint32_t held_item_kind_duration_ms(std::uint8_t interaction_kind);
bool is_late_task_stage(std::uint8_t stage);
bool is_recent_tick(std::uint64_t stored_ms, std::uint64_t now_ms, std::uint64_t window_ms);
double normalize_angle_degrees_or(double angle, double fallback);
// An action phase that ends or cancels what runs.
bool is_ending_action_phase(std::uint8_t phase);
// 0 when the float is not finite, else clamped.
float finite_clamped(float value, float low, float high);

struct DrawSheathTiming {
  std::uint32_t total_ms = 0, switch_ms = 0, sound_ms = 0;
  bool has_sound = false;
};
std::optional<DrawSheathTiming> draw_sheath_timing(bool draw, std::uint8_t kind, std::uint32_t item_id);

struct SlotItemEvidence {
  std::uint32_t catalog_id = 0;
  WeakObjectHandle visual = 0;
  std::uint8_t inventory_type = 255;
  RC::StringViewType label;
};

// Game-thread engine helpers of this authority (reflection; never throw).
// The catalog id of a live item object or class; 0 when unknown.
std::uint32_t item_catalog_id(RC::Unreal::UObject* object);
float read_weapon_damage_base(RC::Unreal::UObject* weapon);
ArmorIdentity armor_identity_of_item(RC::Unreal::UObject* item);
ArmorIdentity read_equipped_armor(RC::Unreal::UObject* inventory);
bool invoke_set_true_guild(RC::Unreal::UObject* character_state, RC::Unreal::UClass* guild_effect_class);
bool remove_gameplay_effect_by_source(RC::Unreal::UObject* ability_system, RC::Unreal::UClass* effect_class);
bool apply_gameplay_effect_to_self(RC::Unreal::UObject* ability_system, RC::Unreal::UClass* effect_class);
std::optional<SlotItemEvidence> read_slot_item_catalog_id(RC::Unreal::UObject* carry, std::uint8_t wanted_kind);
std::optional<SlotItemEvidence> read_quick_slot_item(RC::Unreal::UObject* entry, RC::Unreal::UObject* inventory_widget,
                                                     std::uint8_t wanted_kind, RC::StringViewType label);
std::optional<SlotItemEvidence> read_filtered_inventory_item(RC::Unreal::UObject* inventory_widget, std::int32_t position,
                                                             std::uint8_t required_type, std::uint8_t wanted_kind,
                                                             RC::StringViewType label);
std::uint32_t classify_interactive_world_item(RC::Unreal::UObject* eat_ability);
bool qualifies_as_consumable(std::uint32_t catalog_id, std::uint8_t wanted_kind);

// A queued reset or armor operation (the armor observer waits for them).
bool queued_armor_operation(AuthoritativeInventoryQueue& queue);

// The visual of a world item record when it is still that actor (and in `world`, when given).
RC::Unreal::AActor* resolve_world_item_visual(RC::Unreal::UObject* world, WeakObjectHandle handle,
                                              RC::StringViewType name);

// Where the authority's packets go. Empty: the session's reliable channel 1.
using ItemsPacketSink = std::function<bool(std::span<const std::uint8_t>)>;

}  // namespace Brask
