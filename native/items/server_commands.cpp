// The game server's script commands, carried as resource events: 3D texts,
// inventory operations, position and spawn requests, freezes, test items,
// chapter screens, camera commands and grants.
#include <charconv>
#include <cmath>
#include <limits>

#include "native/core/chapter_screen.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "native/items/server_commands.h"
#include "platform/win32/clock.h"

namespace Brask {

using RC::Unreal::AActor;
using RC::Unreal::FRotator;
using RC::Unreal::FVector;
using RC::Unreal::UClass;
using RC::Unreal::UObject;
using RC::Unreal::UWorld;

namespace {

// The _C suffix names the Blueprint's generated class rather than its asset, which is why the
// loaded object is tested as a UClass before it is spawned.
constexpr RC::CharType kTestApplePath[] = u"/Game/Items/Food/BP_ItFo_Apple_World.BP_ItFo_Apple_World_C";

// The bound is inclusive on both sides. NaN and infinities fail, so a value that passes can be
// stored as a coordinate without another finite check.
bool within(double v, double magnitude) { return std::isfinite(v) && std::fabs(v) <= magnitude; }

// Strict about type: a number such as 1 or a string "true" gives nothing, so callers can tell a
// missing or mistyped flag from false.
std::optional<bool> read_bool_argument(const Net::ResourceEventMessage& m, std::size_t index) {
  if (index >= m.arguments.size()) return std::nullopt;
  if (const bool* v = std::get_if<bool>(&m.arguments[index])) return *v;
  return std::nullopt;
}

// The finite yaw brought into -180..180; nothing for anything else.
std::optional<double> read_yaw_argument(const Net::ResourceEventMessage& m, std::size_t index) {
  // The number reader has already dropped NaN, infinities and non-numbers. The remainder is taken
  // to the nearest multiple of 360, so 270 becomes -90 and 180 stays 180, while 540 lands on -180
  // because ties go to the even multiple.
  const auto yaw = read_number_argument(m, index);
  if (!yaw) return std::nullopt;
  const double reduced = std::remainder(*yaw, 360.0);
  if (!std::isfinite(reduced)) return std::nullopt;
  return reduced;
}

// An id counts as known when the catalog gives a class name for it; the empty string is refused
// before the lookup.
bool known_item_id(const std::string& id) { return !id.empty() && !class_name_for_catalog_id(id).empty(); }

}  // namespace

// Digits only, so signs, spaces and hex prefixes are refused. Leading zeros pass: "007" and "7"
// give the same id. Zero is refused, so a returned id is nonzero.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer text is refused
  // before parsing.
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  // Twenty digits can still overflow, for example 99999999999999999999. from_chars reports that as
  // an error instead of wrapping, and the end check confirms that the whole text was used.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

bool is_valid_world_text_request(std::string_view title, std::string_view subtitle, double duration) {
  if (!is_valid_utf8_text(title, 256, false) || !is_valid_utf8_text(subtitle, 512, true)) return false;
  // The duration must be a whole number from 1000 to 30000, so 1500 passes and 1500.5 does not.
  // The later cast to a 32-bit integer therefore loses nothing.
  return std::isfinite(duration) && std::floor(duration) == duration && duration >= 1000 && duration <= 30000;
}

// Accepts either numeric form an argument can carry. Integers beyond 2^53 may be rounded on the
// way to double, so ids and counts go through read_integer_argument instead.
std::optional<double> read_number_argument(const Net::ResourceEventMessage& m, std::size_t index) {
  if (index >= m.arguments.size()) return std::nullopt;
  const auto& a = m.arguments[index];
  if (const double* d = std::get_if<double>(&a)) return std::isfinite(*d) ? std::optional<double>(*d) : std::nullopt;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&a)) return static_cast<double>(*i);
  return std::nullopt;
}

// Returns a copy, so the result stays usable independently of the message. Numbers are not
// converted to text.
std::optional<std::string> read_string_argument(const Net::ResourceEventMessage& m, std::size_t index) {
  if (index >= m.arguments.size()) return std::nullopt;
  if (const std::string* s = std::get_if<std::string>(&m.arguments[index])) return *s;
  return std::nullopt;
}

// A whole-valued double counts as an integer, so 5.0 reads as 5 while 5.5 gives nothing.
std::optional<std::int64_t> read_integer_argument(const Net::ResourceEventMessage& m, std::size_t index) {
  if (index >= m.arguments.size()) return std::nullopt;
  const auto& a = m.arguments[index];
  if (const std::int64_t* i = std::get_if<std::int64_t>(&a)) return *i;
  if (const double* d = std::get_if<double>(&a)) {
    // Whole and inside the int64 range (2^63 itself is not).
    if (!std::isfinite(*d) || std::floor(*d) != *d || *d < -9223372036854775808.0 || *d >= 9223372036854775808.0)
      return std::nullopt;
    // The checks above make this cast exact; converting an out-of-range double to an integer would
    // be undefined behaviour.
    return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

void KvoNativeMod::enqueue_chapter_screen_request(ChapterScreenRequest request) {
  queue_chapter_screen_request(core.chapter_screen, std::move(request));
}

// Entries are flagged and stay in the map, still counting towards the limit. Zeroing the next
// update time keeps the removal from waiting for the time already scheduled.
void KvoNativeMod::mark_script_texts_for_removal() {
  for (auto& [id, text] : items.script_texts) text.destroy = true;
  items.script_texts_next_update_ms = 0;
}

// Creates or replaces one text. The eleven arguments are the id as a decimal string, the text, x,
// y, z, visible distance, scale, then red, green, blue and alpha. Everything is parsed and
// range-checked before the map is touched, so a rejected message leaves an existing text as it
// was.
void KvoNativeMod::handle_script_text_upsert(const Net::ResourceEventMessage& m) {
  const std::string& source = m.resource_name;
  if (m.arguments.size() != 11 || source.empty() || source.size() > 96) {
    write_native_debug_log(u"server Lua 3D text rejected: invalid envelope");
    return;
  }
  std::optional<std::uint64_t> id;
  std::optional<RC::StringType> text;
  // The id travels as a string because a double cannot represent every 64-bit integer exactly.
  if (auto s = read_string_argument(m, 0)) id = parse_decimal_u64(*s);
  if (auto s = read_string_argument(m, 1)) text = decode_utf8_display_text(*s);
  std::optional<double> v[5];
  for (std::size_t i = 0; i < 5; ++i) v[i] = read_number_argument(m, 2 + i);
  std::optional<std::int64_t> colour[4];
  bool colour_ok = true;
  for (std::size_t i = 0; i < 4; ++i) {
    // An out-of-range channel rejects the whole message rather than being clamped, which makes the
    // later casts to 8 bits lossless.
    colour[i] = read_integer_argument(m, 7 + i);
    colour_ok = colour_ok && colour[i] && *colour[i] >= 0 && *colour[i] <= 255;
  }
  // The presence tests come first because the range tests dereference the optionals. The 255 limit
  // applies to the decoded string's length, not to the UTF-8 byte count that arrived.
  const bool ok = id && text && text->size() <= 255 && v[0] && v[1] && v[2] && v[3] && v[4] &&
                  within(*v[0], 1e6) && within(*v[1], 1e6) && within(*v[2], 1e6) && *v[3] >= 1 && *v[3] <= 1000 &&
                  *v[4] >= 0.25 && *v[4] <= 5 && colour_ok;
  if (!ok) {
    write_native_debug_log(u"server Lua 3D text rejected: invalid payload");
    return;
  }
  auto found = items.script_texts.find(*id);
  if (found == items.script_texts.end()) {
    // The limit concerns new ids alone; updating an existing text works when the map is full. A
    // new id at the limit gets in when evict_destroyed_script_text reports success.
    if (items.script_texts.size() >= kMaxScriptTexts && !evict_destroyed_script_text(items)) {
      write_native_debug_log(u"server Lua 3D text rejected: client limit reached");
      return;
    }
    // The owner is fixed on insertion. Another resource cannot update or destroy this id while the
    // entry is in the map, even after it has been marked for removal.
    found = items.script_texts.emplace(*id, ScriptWorldText{}).first;
    found->second.id = *id;
    found->second.owner = source;
  } else if (found->second.owner != source) {
    write_native_debug_log(u"server Lua 3D text rejected: owner mismatch");
    return;
  }
  ScriptWorldText& t = found->second;
  t.text = std::move(*text);
  // Position and visible distance are scaled by 100 when stored, so an x of 1.5 becomes 150 and a
  // distance of 1000 becomes 100000. The limits above apply to the unscaled values.
  t.x = *v[0] * 100.0;
  t.y = *v[1] * 100.0;
  t.z = *v[2] * 100.0;
  t.visible_distance = *v[3] * 100.0;
  t.scale = *v[4];
  t.red = static_cast<std::uint8_t>(*colour[0]);
  t.green = static_cast<std::uint8_t>(*colour[1]);
  t.blue = static_cast<std::uint8_t>(*colour[2]);
  t.alpha = static_cast<std::uint8_t>(*colour[3]);
  // Clearing destroy matters when an upsert follows a destroy before the entry is gone: the same
  // entry is kept and rebuilt instead of being removed.
  t.rebuild = true;
  t.destroy = false;
  items.script_texts_next_update_ms = 0;
}

// Malformed requests, unknown ids and texts owned by another resource are ignored without a log
// line. A match is only marked, so repeating the request is harmless.
void KvoNativeMod::handle_script_text_destroy(const Net::ResourceEventMessage& m) {
  if (m.arguments.size() != 1 || m.resource_name.empty()) return;
  const auto s = read_string_argument(m, 0);
  const auto id = s ? parse_decimal_u64(*s) : std::nullopt;
  if (!id) return;
  auto found = items.script_texts.find(*id);
  if (found == items.script_texts.end() || found->second.owner != m.resource_name) return;
  found->second.destroy = true;
  items.script_texts_next_update_ms = 0;
}

// Validates a move and stores it as the single pending command; nothing moves the pawn here.
// Argument 0 holds the operation name, so the request id is argument 1, followed by x, y, z and
// yaw.
void KvoNativeMod::handle_position_command(const Net::ResourceEventMessage& m, bool spawn) {
  const auto request = read_integer_argument(m, 1);
  const auto x = read_number_argument(m, 2), y = read_number_argument(m, 3), z = read_number_argument(m, 4);
  const auto yaw = read_yaw_argument(m, 5);
  // The request id must lie in 1 to 4294967295, so it fits the 32-bit command id and is nonzero.
  // Unlike the text positions, these coordinates are used without scaling.
  if (m.arguments.size() != 6 || !request || *request < 1 || *request > 4294967295LL || !x || !y || !z ||
      !within(*x, 1e8) || !within(*y, 1e8) || !within(*z, 1e8) || !yaw) {
    write_native_debug_log(u"server Lua player position rejected: invalid coordinates");
    return;
  }
  // One position command may be outstanding at a time, counting both the command and its
  // acknowledgement. A second one is refused rather than queued, so it cannot overwrite the first.
  if (net.position_ack.pending || net.position_command.pending) {
    write_native_debug_log(u"server Lua player position rejected: acknowledgement pending");
    return;
  }
  ServerPositionCommand c;
  c.pending = true;
  c.spawn = spawn;
  c.command_id = static_cast<std::uint32_t>(*request);
  // Records where the sampler's sequence stood when the command was accepted.
  c.snapshot_sequence = static_cast<std::uint32_t>(net.sampler.sequence_counter());
  c.target_x = *x;
  c.target_y = *y;
  c.target_z = *z;
  c.target_yaw = *yaw;
  c.received_at_ms = Platform::tick_count_ms();
  // The command is filled in locally and assigned whole, which also resets any field left from an
  // earlier command to its default.
  net.position_command = c;
  write_native_debug_log(spawn ? u"server Lua spawn queued for verified application"
                               : u"server Lua teleport queued for verified application");
}

// Expects a live pawn from the caller and uses it to find the world. The arguments after the
// operation are a positive id, the item name, x, y, z, yaw and the sweep flag; "apple" is the one
// name accepted.
void KvoNativeMod::spawn_server_test_item(const Net::ResourceEventMessage& m, AActor* pawn) {
  const auto id = read_integer_argument(m, 1);
  const auto name = read_string_argument(m, 2);
  const auto x = read_number_argument(m, 3), y = read_number_argument(m, 4), z = read_number_argument(m, 5);
  const auto yaw = read_yaw_argument(m, 6);
  const auto sweep = read_bool_argument(m, 7);
  if (!id || *id <= 0 || !name || *name != "apple" || !x || !y || !z || !within(*x, 1e8) || !within(*y, 1e8) ||
      !within(*z, 1e8) || !yaw || !sweep) {
    write_native_debug_log(u"server test world item rejected: invalid payload");
    return;
  }
  UWorld* game_world = EngineGuard::or_else<UWorld*>(nullptr, [&] { return pawn->GetWorld(); });
  if (game_world == nullptr || !is_live_object(game_world)) {
    write_native_debug_log(u"server test world item rejected: world unavailable");
    return;
  }
  // The class is cached through a weak handle, which does not keep it loaded. If it no longer
  // resolves to a live object, it is loaded again and the handle replaced.
  UObject* cls = resolve_weak_object_handle(items.test_apple_class);
  if (cls == nullptr || !is_live_object(cls)) {
    cls = load_object_by_soft_path(kTestApplePath);
    // This check justifies the static_cast to UClass at the spawn. A cached handle needs no
    // repeat, since it is stored only after the check passes.
    if (cls == nullptr || !cls->IsA(UClass::StaticClass())) {
      write_native_debug_log(u"server test world item rejected: apple class unavailable");
      return;
    }
    items.test_apple_class = to_weak_object_handle(cls);
  }
  const FVector location(*x, *y, *z);
  const FRotator rotation(0, *yaw, 0);
  // The counter is raised just for the duration of the spawn. The guarded call falls back to
  // nullptr, so the code reaches the decrement before testing the result; an early return in
  // between would leave the guard raised.
  ++items.world_item_spawn_guard;
  AActor* actor = EngineGuard::or_else<AActor*>(
      nullptr, [&] { return game_world->SpawnActor(static_cast<UClass*>(cls), &location, &rotation); });
  if (items.world_item_spawn_guard > 0) --items.world_item_spawn_guard;
  if (actor == nullptr || !is_live_object(actor)) {
    write_native_debug_log(u"server test world item spawn failed");
    return;
  }
  // Exempted before it is shown and given collision, so the policy already knows about the actor
  // when those changes happen.
  if (world.policy) world.policy->exempt_object(actor);
  EngineGuard::catching(false, [&] {
    actor->SetActorHiddenInGame(false);
    actor->SetActorEnableCollision(true);
    return true;
  });
  // The first move goes to the requested spot with the sweep on. If the actor is then no more than
  // 1 unit above the requested z, it is placed exactly there without a sweep. For z = 100, a
  // height of 100.5 is corrected and 103 is left alone. The moved result is not used.
  if (*sweep) {
    bool moved = false;
    set_actor_location(actor, location, true, nullptr, false, moved);
    FVector at;
    if (get_finite_actor_location(actor, at) && at.GetZ() <= *z + 1.0)
      set_actor_location(actor, location, false, nullptr, true, moved);
  }
  write_native_debug_log(u"server synchronized test apple spawned");
}

// Argument 0 selects the operation and each branch checks its own remaining arguments. An
// operation name that matches no branch falls off the end without effect.
void KvoNativeMod::handle_player_control(const Net::ResourceEventMessage& m) {
  const auto operation = read_string_argument(m, 0);
  if (!operation) {
    write_native_debug_log(u"server Lua player control rejected: operation unavailable");
    return;
  }
  using Op = AuthoritativeInventoryOperation;
  const std::string& op = *operation;
  if (op == "inventory_reset") {
    // The local equipment record is cleared at once, while the inventory itself is reset through
    // the operation queue.
    LocalEquipmentRecord& e = items.equipment;
    e.equipped_item_id = 0;
    e.last_valid_melee_id = 0;
    e.last_valid_ranged_id = 0;
    e.equipped_kind = 0;
    e.weapon_equipped = false;
    e.equipment_sent = false;
    enqueue_authoritative_inventory_operation({Op::kReset, "", "", 0});
    write_native_debug_log(u"server authoritative inventory reset queued");
    return;
  }
  if (op == "inventory_adjust" || op == "inventory_set") {
    const bool set = op == "inventory_set";
    const auto item = read_string_argument(m, 1);
    const auto count = read_integer_argument(m, 2);
    // A set takes an absolute count from 0 to 100000. An adjustment is a signed difference over
    // the full 32-bit range, so -3 is valid there but not for a set. Either range makes the later
    // 32-bit cast exact.
    const std::int64_t low = set ? 0 : std::numeric_limits<std::int32_t>::min();
    const std::int64_t high = set ? 100000 : std::numeric_limits<std::int32_t>::max();
    if (!item || !known_item_id(*item) || !count || *count < low || *count > high) {
      write_native_debug_log(set ? u"server Lua absolute inventory update failed"
                                 : u"server Lua inventory adjustment failed");
      return;
    }
    enqueue_authoritative_inventory_operation(
        {set ? Op::kSet : Op::kAdjust, *item, "", static_cast<std::int32_t>(*count)});
    return;
  }
  if (op == "set_equipment") {
    const auto slot = read_string_argument(m, 1);
    const auto item = read_string_argument(m, 2);
    if (!slot || (*slot != "armor" && *slot != "weapon") || !item) {
      write_native_debug_log(u"server Lua equipment change failed");
      return;
    }
    // The message gives the slot before the item, but the queued operation takes the item first.
    // The count plays no part and is passed as 0.
    enqueue_authoritative_inventory_operation({Op::kEquipment, *item, *slot, 0});
    return;
  }
  if (op == "set_position" || op == "spawn") return handle_position_command(m, op == "spawn");
  // The operations above work without a pawn. Everything below, chapter and camera commands
  // included, is rejected unless the local pawn is live, so the place of a branch in this function
  // matters.
  AActor* pawn = core.local_pawn;
  if (pawn == nullptr || !is_live_object(pawn)) {
    write_native_debug_log(u"server Lua player control rejected: pawn unavailable");
    return;
  }
  if (op == "freeze") {
    const auto freeze = read_bool_argument(m, 1);
    if (!freeze) return;
    ServerFreezeState& f = net.freeze;
    f.server_freeze = *freeze;
    // The old anchor is dropped before a new one is read. A repeated freeze cannot keep a stale
    // position, and an unfreeze leaves no anchor behind.
    f.anchor_valid = false;
    f.anchor_x = f.anchor_y = f.anchor_z = f.anchor_yaw = 0;
    if (*freeze) {
      FVector at;
      const auto rotation = EngineGuard::or_else<std::optional<FRotator>>(
          std::nullopt, [&] { return std::optional<FRotator>(pawn->K2_GetActorRotation()); });
      // The anchor is stored when both location and yaw were read and are finite. Otherwise the
      // freeze still holds, with anchor_valid false, so readers must test that flag before using
      // the coordinates.
      if (get_finite_actor_location(pawn, at) && rotation && std::isfinite(rotation->GetYaw())) {
        f.anchor_valid = true;
        f.anchor_x = at.GetX();
        f.anchor_y = at.GetY();
        f.anchor_z = at.GetZ();
        f.anchor_yaw = rotation->GetYaw();
      }
    }
    write_native_debug_log(*freeze ? u"server Lua freeze enabled" : u"server Lua freeze disabled");
    return;
  }
  if (op == "spawn_test_item") return spawn_server_test_item(m, pawn);
  if (op == "damage") {
    // Logged only; no health or visual state changes here.
    write_native_debug_log(u"server Lua damage visual context received");
    return;
  }
  if (op == "chapter_show") {
    const auto title = read_string_argument(m, 1), subtitle = read_string_argument(m, 2);
    const auto duration = read_number_argument(m, 3);
    if (m.arguments.size() != 4 || !title || !subtitle || !duration ||
        !is_valid_world_text_request(*title, *subtitle, *duration))
      return;
    enqueue_chapter_screen_request({m.resource_name, *title, *subtitle, static_cast<std::uint32_t>(*duration), true});
    return;
  }
  if (op == "chapter_hide") {
    // Hiding uses the same queue as showing, with the last field false, so the two stay in the
    // order they arrived. Extra arguments make the request ignored.
    if (m.arguments.size() == 1) enqueue_chapter_screen_request({m.resource_name, "", "", 0, false});
    return;
  }
  if (op == "camera_command") {
    if (!bridge.camera_rig || m.arguments.size() != 2) return;
    const auto json = read_string_argument(m, 1);
    if (!json) return;
    // Each submission gets a new positive number. At 0x7FFFFFFFFFFFFFFE the counter restarts at 1,
    // so the cast to a signed 64-bit value cannot turn negative and 0 is not handed out.
    items.camera_request_counter =
        items.camera_request_counter >= 0x7FFFFFFFFFFFFFFEULL ? 1 : items.camera_request_counter + 1;
    bridge.camera_rig->submit_command(CameraRequestKind::server, m.resource_name, 0,
                                      static_cast<std::int64_t>(items.camera_request_counter), *json,
                                      sample_camera_context(), Platform::tick_count_ms());
    return;
  }
  if (op == "camera_reset") {
    // Uses the same kind, resource name and 0 as camera_command, so the release addresses the
    // owner under which that resource submitted.
    if (bridge.camera_rig)
      bridge.camera_rig->release_owner(CameraRequestKind::server, m.resource_name, 0, sample_camera_context(),
                                       Platform::tick_count_ms());
    return;
  }
  if (op == "camera_target") {
    write_native_debug_log(u"camera_target unsupported: remote spectate requires authorized camera AOI");
    return;
  }
  if (op == "start_animation" || op == "stop_animation") {
    write_native_debug_log(u"server Lua optional visual control is not active in this build");
    return;
  }
}

// Turns a grant event into pending work in items.grants and records the outcome; the items are not
// handed out here.
void KvoNativeMod::handle_grant_command(const Net::ResourceEventMessage& m) {
  struct Grant {
    std::string_view kind;
    const char* queued;
    const char* invalid;
    const RC::CharType* queued_line;
    const RC::CharType* invalid_line;
  };
  // Row order is a contract: the same index selects the case in both switches and the entry in
  // both counter arrays. Adding or moving a row means changing all of them and the literal 4.
  static constexpr Grant kGrants[] = {
      {"kvo:grantManaPotions:v1", "grant-mana-potions-queued", "grant-mana-potions-invalid-count",
       u"authoritative mana potions queued on GameThread progression service",
       u"authoritative mana potion event rejected: invalid count"},
      {"kvo:grantTestArmors:v1", "grant-test-armors-queued", "grant-test-armors-catalog-mismatch",
       u"authoritative armor event queued on GameThread progression service",
       u"authoritative armor event rejected: catalog mismatch"},
      {"kvo:grantTestWeapons:v1", "grant-test-weapons-queued", "grant-test-weapons-catalog-mismatch",
       u"authoritative melee weapon event queued on GameThread progression service",
       u"authoritative weapon event rejected: catalog mismatch"},
      {"kvo:grantAllRunes:v1", "grant-all-runes-queued", "grant-all-runes-catalog-mismatch",
       u"authoritative all-runes event queued on GameThread progression service",
       u"authoritative all-runes event rejected: catalog mismatch"},
  };
  std::size_t which = 0;
  while (which < 4 && kGrants[which].kind != m.event_name) ++which;
  // An index of 4 means no row matched. Events under other names, or from a resource other than
  // "core", are dropped without touching the rejection counters.
  if (which == 4 || m.resource_name != "core") return;
  const auto read = m.arguments.size() == 1 ? read_integer_argument(m, 0) : std::nullopt;
  // Read once: no optional dereference past here.
  const bool present = read.has_value();
  const std::int64_t value = read.value_or(0);
  GrantRequests& g = items.grants;
  bool ok = false;
  // Potions take an amount from 1 to 100. The other grants require one exact number, so a sender
  // with a different count is rejected instead of being partly served.
  switch (which) {
    case 0: ok = present && value >= 1 && value <= 100; break;
    case 1: ok = present && value == 24; break;
    case 2: ok = present && value == 103; break;
    default: ok = present && value == 27; break;
  }
  std::uint32_t* accepted[] = {&g.manaPotionRequests, &g.armorGrantRequests, &g.weaponGrantRequests,
                               &g.runeGrantRequests};
  std::uint32_t* rejected[] = {&g.rejectedManaPotionRequests, &g.rejectedArmorGrantRequests,
                               &g.rejectedWeaponGrantRequests, &g.rejectedRuneGrantRequests};
  const Grant& grant = kGrants[which];
  if (!ok) {
    ++*rejected[which];
    items.last_result = grant.invalid;
    write_native_debug_log(grant.invalid_line);
    return;
  }
  // Pending requests combine differently. Potion amounts add up, so 5 and then 10 leave 15, and
  // each weapon event adds one request. Armor and rune events set 24 and 27 mask bits, matching
  // the counts checked above, so repeats before the mask is consumed merge into one. The atomic
  // updates lose nothing if another thread takes the work meanwhile.
  switch (which) {
    case 0: g.pendingManaPotionCount.fetch_add(static_cast<std::uint32_t>(value)); break;
    case 1: g.pendingArmorGrantMask.fetch_or(0xFFFFFFU); break;
    case 2: g.pendingWeaponGrantRequests.fetch_add(1); break;
    default: g.pendingRuneGrantMask.fetch_or(0x7FFFFFFU); break;
  }
  // Counts accepted events, not amounts: a grant of 50 potions raises it by one.
  ++*accepted[which];
  items.last_result = grant.queued;
  write_native_debug_log(grant.queued_line);
}

// Entry point for the commands in this namespace. A message must carry player id 0 and have the
// lowest flag bit set; otherwise it is dropped before its name is looked at.
void KvoNativeMod::handle_server_lua_command(const Net::ResourceEventMessage& m) {
  if (m.player_id != 0 || (m.flags & 1U) == 0) return;
  const std::string& kind = m.event_name;
  if (kind == "kvo:mechanism:applyProbe:v1") {
    // The probe needs a connected session with an assigned player id and an existing policy, and
    // is accepted from this one resource.
    if (!net.connected || net.playerId == 0 || !world.policy || m.resource_name != "dravik_rp") return;
    const auto arg = m.arguments.size() == 1 ? read_string_argument(m, 0) : std::nullopt;
    // Only the exact words "open" and "close" count. Anything else is ignored rather than treated
    // as close.
    if (arg && (*arg == "open" || *arg == "close")) world.policy->request_apply_probe(*arg == "open");
    return;
  }
  if (kind == "kvo:3dText:upsert:v1") return handle_script_text_upsert(m);
  if (kind == "kvo:3dText:destroy:v1") return handle_script_text_destroy(m);
  if (kind == "kvo:playerControl:v1") return handle_player_control(m);
  // Remaining names go to the grant handler, which ignores those it does not list.
  handle_grant_command(m);
}

}  // namespace Brask
