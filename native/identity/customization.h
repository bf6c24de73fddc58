// The customization registry (which material slots the mod owns per player
// and role, what was there before, what it pinned), the material, section and
// LOD operations on mesh components, and the slot classification by name.
// Game thread only.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "native/engine/object_validity.h"
#include "platform/ue4ss/unreal.h"

namespace Brask {

class KvoNativeMod;

inline constexpr std::size_t kCustomizationPacketSize = 31;
inline constexpr std::size_t kMaxCustomizationRecords = 1024;
inline constexpr std::int32_t kMaxMaterialSlots = 256;
inline constexpr std::int32_t kMaxLods = 8;
inline constexpr double kCustomizationRetryMs = 750;
inline constexpr double kRestorePendingNoteMs = 5000;

inline constexpr std::uint8_t kRoleBody = 0;
inline constexpr std::uint8_t kRoleHead = 1;

// FNV-1a 64 over the four little-endian bytes of the key.
struct PlayerIdHash {
  std::size_t operator()(std::uint32_t id) const noexcept {
    std::uint64_t h = 14695981039346656037ULL;
    for (int i = 0; i < 4; ++i) {
      h ^= (id >> (8 * i)) & 0xFFU;
      h *= 1099511628211ULL;
    }
    return static_cast<std::size_t>(h);
  }
};

struct RootedObjectLease {
  ObjectIdentity identity;
  std::uint64_t lease_id = 0;
  std::uint64_t references = 0;
  std::uint8_t root_added = 0;
};

struct OwnedMaterialSlot {
  std::int32_t slot = 0;
  ObjectIdentity original;
  ObjectIdentity instance;
  std::uint64_t original_lease = 0;
  std::uint8_t configured = 0;
  ObjectIdentity snapshot;
  std::uint64_t snapshot_lease = 0;
};

struct CustomizationOwnerPart {
  ObjectIdentity component;
  ObjectIdentity asset;
  std::vector<OwnedMaterialSlot> slots;
  std::uint32_t revision = 0;
  std::uint8_t incomplete = 0;
  std::uint8_t no_skin_slots = 0;
  std::uint8_t tattoo_unsupported = 0;
  std::uint32_t player_id = 0;
  std::uint8_t role = kRoleBody;
  double next_restore_note_ms = 0;
  std::uint32_t armor_sequence = 0, appearance_sequence = 0, skin_sequence = 0;
  std::uint8_t armor_index = 0;
};

struct CustomizationAttemptState {
  WeakObjectHandle target_component = 0;
  WeakObjectHandle target_asset = 0;
  std::uint32_t revision = 0;
  std::uint32_t attempts = 0;
  double next_retry_ms = 0;
  double retry_delay_ms = 0;
  std::uint8_t stood_down = 0;
  std::uint32_t status = 0;
  RC::StringType target_component_name;
  RC::StringType target_asset_name;
  RC::StringType stage;  // the part's last stage text ("body-..." / "head-...")
};

struct CustomizationSchedule {
  double next_attempt_ms = 0;
  std::uint8_t dirty = 1;
  std::uint8_t held = 0;
};

// Written by the local body publication for the local player's record.
struct PublicationRevisionState {
  std::uint64_t revision = 0;
  WeakObjectHandle observed_body_mesh = 0;
  double stable_since_ms = 0;
  double next_check_ms = 0;
  std::uint8_t active = 0, publication_needed = 0, check_now = 0, stable_seen = 0;
};

struct CustomizationRecord {
  CustomizationRecord();
  std::uint32_t player_id = 0;
  std::array<std::uint8_t, kCustomizationPacketSize> packet{};
  CustomizationOwnerPart body_part;
  CustomizationOwnerPart head_part;
  CustomizationAttemptState body_attempt;
  CustomizationAttemptState head_attempt;
  CustomizationSchedule body_schedule;
  CustomizationSchedule head_schedule;
  PublicationRevisionState publication;
  std::uint64_t publication_epoch = 0;
  // The pair the publication epoch was advanced for, and the pair when the instance was noted.
  std::uint32_t noted_appearance_sequence = 0, noted_skin_sequence = 0;
  ObjectIdentity published_instance;
  std::uint32_t appearance_sequence = 0, skin_sequence = 0;
  std::uint8_t publication_pending = 0;
  std::uint8_t instance_publication_pending = 0;
  RC::StringType publication_stage;
  std::uint8_t body_result = 0;
  std::uint8_t head_result = 0;
  RC::StringType last_stage;
  std::uint8_t retired = 0;

  // Fields of the stored packet.
  std::uint32_t revision() const;
  std::uint8_t flags() const { return packet[23]; }
  bool skin_enabled() const { return (flags() & 1U) != 0; }
  bool tattoo_enabled() const { return (flags() & 2U) != 0; }
  std::uint8_t skin_r() const { return packet[24]; }
  std::uint8_t skin_g() const { return packet[25]; }
  std::uint8_t skin_b() const { return packet[26]; }
  std::uint16_t preset() const;
  void set_revision(std::uint32_t revision);
  void set_flags(std::uint8_t flags) { packet[23] = flags; }
};

using LeaseTable = std::unordered_map<std::uint32_t, RootedObjectLease, PlayerIdHash>;

struct CustomizationRegistry {
  CustomizationRegistry();
  RC::StringType log_path;
  std::unordered_map<std::uint32_t, CustomizationRecord, PlayerIdHash> records;  // CustomizationRecords
  LeaseTable leases;
  std::uint64_t last_lease_id = 0;
  std::uint64_t material_instance_serial = 0;
  double next_retired_sweep_ms = 0;

  // True when the part is settled; retry_unconfigured restores and drops only
  // the slots whose install was never confirmed.
  static bool retire_owner_part(CustomizationRegistry& registry, CustomizationOwnerPart& part,
                                bool retry_unconfigured);
  static void note_restore_pending(CustomizationRegistry& registry, CustomizationOwnerPart& part,
                                   const OwnedMaterialSlot* slot, RC::StringViewType reason);
  static std::pair<RootedObjectLease, bool> drop_lease_reference(LeaseTable& leases, std::uint32_t object_index,
                                                                  std::uint64_t lease);
  static void apply_player_customization(KvoNativeMod& mod, CustomizationRegistry& registry,
                                         std::uint32_t player_id, RC::Unreal::UObject* character,
                                         RC::Unreal::UObject* body_component,
                                         RC::Unreal::UObject* head_component, double now, bool body_held,
                                         bool head_held);
};

using CustomizationRecords = std::unordered_map<std::uint32_t, CustomizationRecord, PlayerIdHash>;

// Retires the record's body and head parts in release mode, each whatever the
// other's outcome. When both settled the record is erased; else it stays
// retired (flags 0, revision 0, both schedules dirty) until a later retire
// finishes. Returns the position after the record.
CustomizationRecords::iterator retire_record_or_keep(CustomizationRegistry& registry, CustomizationRecords::iterator it);

// Writes the line to the debug log and, while the registry's path is set, to
// its feature log.
[[gnu::cold]] void write_customization_line(const CustomizationRegistry& registry, RC::StringViewType text);
[[gnu::cold]]
void log_customization_material_work(const CustomizationRegistry& registry, const CustomizationOwnerPart& part,
                                     RC::StringViewType reason, std::uint64_t created, std::uint64_t publish_calls,
                                     std::uint64_t published, std::uint64_t restore_calls, std::uint64_t restored);
// Clears a part to its empty state, keeping its player and role.
void reset_owner_part(CustomizationOwnerPart& part);
// "body" or "head".
const char16_t* role_word(std::uint8_t role);

// Leases: 0 on failure.
std::uint64_t retain_rooted_map_entry(CustomizationRegistry& registry, RC::Unreal::UObject* object);
void release_rooted_map_entry(CustomizationRegistry& registry, const ObjectIdentity& identity, std::uint64_t lease);
// Gives up every slot of the part without writing: its leases are released.
void release_owner_part_slots(CustomizationRegistry& registry, CustomizationOwnerPart& part);
bool same_customization_owner(WeakObjectHandle a, WeakObjectHandle b);

// ---- Slot classification by name ----

struct NameClass {
  std::uint8_t head_region = 0;
  std::uint8_t head_or_face = 0;
  std::uint8_t covering = 0;
  std::uint8_t conflict = 0;
};

using SlotBits = std::bitset<256>;

struct HeadSlotClassification {
  SlotBits head_slots;
  std::uint8_t head_or_face_seen = 0;
  std::int32_t slot_count = 0;
  std::int32_t head_slot_count = 0;
  std::int32_t conflicts = 0;
  std::int32_t material_name_matches = 0;
  std::uint8_t valid_split = 0;
};

struct HeadRegionSlots {
  SlotBits head_slots;
  std::uint8_t head_or_face_seen = 0;
  std::uint32_t slot_count = 0;
  std::uint32_t head_slot_count = 0;
  std::uint8_t valid_split = 0;
};

std::vector<std::u16string> tokenize_name(std::u16string_view text);
NameClass classify_name(std::u16string_view text);
bool is_generic_slot_name(std::u16string_view text);
std::u16string material_short_name(std::u16string_view full_name);
HeadSlotClassification classify_head_slots(RC::Unreal::UObject* component);
HeadRegionSlots classify_head_region_slots(RC::Unreal::UObject* component);

// ---- Mesh component materials, sections and LODs ----

// Bit i of row l: material i (all its sections) hidden by the mod at LOD l.
struct SectionSet {
  std::array<SlotBits, kMaxLods> rows;
  bool empty() const;
};

std::optional<std::int32_t> get_component_lod_count(RC::Unreal::UObject* component);
std::optional<std::int32_t> get_component_material_count(RC::Unreal::UObject* component);
std::optional<std::vector<std::u16string>> get_component_material_slot_names(RC::Unreal::UObject* component);
RC::Unreal::UObject* get_component_material_object(RC::Unreal::UObject* component, std::int32_t index);
std::optional<bool> is_material_section_shown(RC::Unreal::UObject* component, std::int32_t material,
                                              std::int32_t lod);
bool show_all_material_sections(RC::Unreal::UObject* component, std::int32_t lod);
bool show_material_section(RC::Unreal::UObject* component, std::int32_t material, bool show, std::int32_t lod);
RC::Unreal::UObject* skeletal_mesh_of_component(RC::Unreal::UObject* component);
bool component_shows_mesh(RC::Unreal::UObject* component, RC::Unreal::UObject* owner, RC::Unreal::UObject* asset);
bool hide_component(RC::Unreal::UObject* component);
struct OverrideClearResult {
  std::uint32_t slot_count = 0;
  std::uint32_t cleared = 0;
  std::uint8_t array_found = 0;
};
bool clear_component_override_materials(RC::Unreal::UObject* component, OverrideClearResult& result);
void clear_masked_slot_materials(RC::Unreal::UObject* component, std::uint64_t& mask);
bool forget_hidden_sections_of_gone_component(RC::Unreal::UObject* component, SectionSet& set);
bool isolate_head_sections(RC::Unreal::UObject* head_component, SectionSet& out);
void hide_head_region_on_body(RC::Unreal::UObject* body_component, SectionSet& set);
bool verify_section_split(RC::Unreal::UObject* component, const HeadSlotClassification& classification,
                          bool head_slots_shown);
bool restore_hidden_sections(RC::Unreal::UObject* component, SectionSet& set);
bool verify_armor_layer(RC::Unreal::UObject* component, RC::Unreal::UObject* owner, RC::Unreal::UObject* parent,
                        RC::Unreal::UObject* asset);
// A layered component following its parent: bounds, tick settings, leader pose;
// the reveal also makes it drawn and visible, verified by read-back.
bool bind_component_bounds_to_parent(RC::Unreal::UObject* component, RC::Unreal::UObject* parent,
                                     RC::StringViewType label);
bool bind_and_reveal_layered_component(RC::Unreal::UObject* component, RC::Unreal::UObject* parent,
                                       RC::StringViewType label);
bool verify_identity_head_layer(RC::Unreal::UObject* component, RC::Unreal::UObject* owner,
                                RC::Unreal::UObject* parent, RC::Unreal::UObject* asset);

// ---- Customization materials ----

// 0 not a skin slot, 1 head, 2 torso, 3 legs.
using SkinSlotClass = std::uint32_t;

inline constexpr const char16_t* kSkinMasterPath = u"/Game/Materials/Master/SkinG21/M_Base_Skin_G21.M_Base_Skin_G21";
inline constexpr const char16_t* kBlackTexturePath = u"/Game/WeatherPlugins/FluidNinjaLive/Core/Assets/T_Black.T_Black";
inline constexpr const char16_t* kCustomizationInstancePrefix = u"Brask_Customization_";

struct TattooPreset {
  std::uint64_t index;
  const char* id;
  const char16_t* head_mask;   // empty: none
  const char16_t* torso_mask;
  const char16_t* legs_mask;
};
// 12 rows indexed by the packet's preset.
const std::array<TattooPreset, 12>& tattoo_preset_table();
// The preset's mask path for the region (1 head, 2 torso, 3 legs), empty for none.
std::u16string tattoo_mask_path(std::uint16_t preset, SkinSlotClass region);

float srgb_byte_to_linear(std::uint8_t byte);

RC::Unreal::UObject* create_customization_material_instance(RC::Unreal::UObject* component,
                                                            RC::Unreal::UObject* source, std::uint64_t serial,
                                                            std::uint64_t& created);
std::pair<RC::Unreal::UObject*, bool> get_component_material(RC::Unreal::UObject* component, std::int32_t slot);
bool set_component_material(RC::Unreal::UObject* component, std::int32_t slot, RC::Unreal::UObject* material);
bool set_material_vector_parameter(RC::Unreal::UObject* instance, const char16_t* parameter,
                                   const std::array<float, 4>& value);
bool set_material_scalar_parameter(RC::Unreal::UObject* instance, const char16_t* parameter, float value);
std::optional<std::array<float, 4>> get_material_vector_parameter(RC::Unreal::UObject* instance,
                                                                  const char16_t* parameter);
bool set_material_texture_parameter(RC::Unreal::UObject* instance, const char16_t* parameter,
                                    RC::Unreal::UObject* texture);
SkinSlotClass classify_customization_material_slot(std::u16string_view slot_name, RC::Unreal::UObject* material);
bool descends_from_skin_master(RC::Unreal::UObject* material);
std::optional<bool> read_skin_tattoo_static_switch(RC::Unreal::UObject* material);
// Reads only: high byte 1 when the switch could be read, low byte its value.
std::uint16_t set_skin_tattoo_static_switch(RC::Unreal::UObject* material);
bool object_path_equals(RC::Unreal::UObject* object, std::u16string_view path);
bool asset_paths_match(const std::optional<std::u16string>& a, std::u16string_view b, bool allow_zero_object);

// ---- Identity head mask diagnostic ----

RC::StringType diagnostic_object_name(RC::Unreal::UObject* object);
[[gnu::cold]]
void log_identity_head_mask_diagnostic(RC::Unreal::UObject* head_component, RC::Unreal::UObject* body_component,
                                       std::uint8_t first, std::uint32_t second, const char16_t* reason);
void reset_identity_head_mask_diagnostic_keys();

}  // namespace Brask
