// Option lookup and the value rules of the mod's command-line options.
#include "native/core/mod_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "native/engine/identity_catalog.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/process.h"

namespace Brask {

namespace {

// White space as the C library's iswspace gives it in the "C" locale.
bool is_c_space(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Digits, sign and the characters of a decimal real, narrowed for from_chars;
// the scan stops at the first unit outside ASCII.
std::string numeric_prefix(RC::StringViewType value) {
  // from_chars skips no white space itself, so it is dropped here first.
  std::size_t i = 0;
  while (i < value.size() && is_c_space(value[i])) ++i;
  std::string out;
  // A unit below 0x80 fits a char unchanged, so the cast loses nothing. Letters are copied too: "
  // 12.5ms" gives "12.5ms", and the conversion later stops at the m.
  for (; i < value.size() && value[i] < 0x80; ++i) out.push_back(static_cast<char>(value[i]));
  return out;
}

// Values for an option that is given but cannot be read. An absent option keeps what OptionsState
// already holds, which the tests expect to be the same numbers, so a change here needs the
// matching change there.
constexpr std::int32_t kDefaultPacketBudget = 64;
constexpr std::int32_t kDefaultWorldPolicyBudget = 12;
constexpr double kDefaultSyncDistance = 15000.0;
// The log line for a refused port spells this number out in its text and has to change with it.
constexpr std::uint16_t kDefaultPort = 7777;

}  // namespace

std::optional<RC::StringType> find_option_in_command_line(RC::StringViewType command_line, RC::StringViewType key) {
  RC::StringType needle = u"-";
  needle.append(key);
  // The '=' is part of the needle, so a lookup of trvoWorldPolicy passes over
  // -trvoWorldPolicyBudget=65.
  needle.push_back(u'=');
  for (const std::u16string& argument : Platform::split_command_line(command_line)) {
    if (argument.size() < needle.size() || RC::StringViewType(argument).substr(0, needle.size()) != needle) continue;
    RC::StringViewType value = RC::StringViewType(argument).substr(needle.size());
    if (!value.empty() && value.front() == u'\'') {
      value.remove_prefix(1);
      // Without a closing quote find gives npos and substr keeps the whole rest; with one, 'ab'cd
      // is cut to ab.
      value = value.substr(0, value.find(u'\''));
    }
    // The first argument of the key decides, even when its value is empty.
    if (value.empty()) return std::nullopt;
    // value is just a view into the argument, so the text is copied out before the loop and its
    // strings end.
    return RC::StringType(value);
  }
  return std::nullopt;
}

std::optional<RC::StringType> find_command_line_option(RC::StringViewType key) {
  return find_option_in_command_line(Platform::command_line(), key);
}

// The comparison is exact, so "TRUE" and "yes" both read as off.
bool option_on_word(RC::StringViewType value) { return value == u"1" || value == u"true" || value == u"True"; }

// Not interchangeable with option_on_word: "yes" and "no" are both true here and both false there.
bool option_off_word(RC::StringViewType value) { return !(value == u"0" || value == u"false" || value == u"False"); }

std::optional<std::int32_t> parse_int32_option(RC::StringViewType value) {
  // Owns the characters that first and last point into, so it has to outlive the conversion.
  const std::string text = numeric_prefix(value);
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars takes a minus sign but refuses a plus, so one leading plus is stepped over.
  if (first != last && *first == '+') ++first;
  // A second sign after '+' is no number, as strtol reads it.
  if (first != last && (*first == '+' || *first == '-') && text[0] == '+') return std::nullopt;
  std::int32_t result = 0;
  // Where the conversion stopped is not checked, so "20x" gives 20.
  const auto [ptr, ec] = std::from_chars(first, last, result, 10);
  // Covers both missing digits and a number past the range: 2147483648 comes back as nothing, not
  // as the largest int32, so callers use their fallback instead of clamping.
  if (ec != std::errc()) return std::nullopt;
  return result;
}

std::optional<double> parse_double_option(RC::StringViewType value) {
  const std::string text = numeric_prefix(value);
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  // With the plus already skipped, "+-1.5" would otherwise be read as -1.5.
  if (first != last && (*first == '+' || *first == '-') && text[0] == '+') return std::nullopt;
  double result = 0.0;
  // The general format takes plain and exponent notation, so "9e9" is read whole.
  const auto [ptr, ec] = std::from_chars(first, last, result, std::chars_format::general);
  // from_chars accepts "inf" and "nan" as numbers, hence the second test. A NaN let through would
  // also pass std::clamp unchanged, because its comparisons are false.
  if (ec != std::errc() || !std::isfinite(result)) return std::nullopt;
  return result;
}

std::optional<std::string> normalize_server_id(std::string_view text) {
  constexpr std::size_t kServerIdDigits = 24;
  if (text.size() != kServerIdDigits) return std::nullopt;
  std::string out(text);
  for (char& c : out) {
    // Folding comes before the check, which then needs just the lower-case range: 'C' becomes 'c',
    // while 'G' is left alone and refused below.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!digit) return std::nullopt;
  }
  return out;
}

std::optional<std::uint16_t> parse_port_option(RC::StringViewType value) {
  const std::optional<std::int32_t> port = parse_int32_option(value);
  // The range is tested on the 32-bit value, before the cast, which would turn 65536 into 0.
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

void read_runtime_directory_option(OptionsState& options, const OptionReader& reader) {
  if (options.runtime_option_read) return;
  // Set before the lookup, so an absent option counts as read too and a later call does not look
  // again.
  options.runtime_option_read = true;
  if (std::optional<RC::StringType> runtime = reader.find(u"trvoRuntime")) {
    options.runtime_directory = *runtime;
    reader.log(RC::StringType(u"runtime override: ") + *runtime);
  }
}

void read_leading_option_values(OptionsState& options, const OptionReader& reader) {
  read_runtime_directory_option(options, reader);

  if (std::optional<RC::StringType> path = reader.find(u"trvoDisconnectStatus")) {
    // The validator's answer is stored, not the raw text, and a refusal clears the field.
    options.disconnect_status_path = reader.validate_disconnect_path(*path);
    if (!options.disconnect_status_path) reader.log(u"invalid trvoDisconnectStatus path ignored");
  }

  if (std::optional<RC::StringType> name = reader.find(u"trvoPlayerName")) {
    if (std::optional<std::string> clean = sanitize_player_name(to_ascii_lossy(*name))) {
      options.player_name = *clean;
    } else {
      // Reached for a given name that sanitize_player_name refuses, such as "!!". A name that find
      // does not report leaves the field alone and logs nothing.
      options.player_name = "Player";
      reader.log(u"invalid player name argument; using Player");
    }
  }

  if (std::optional<RC::StringType> id = reader.find(u"trvoServerId")) {
    options.server_id = normalize_server_id(to_ascii_lossy(*id));
    if (!options.server_id) reader.log(u"invalid trvoServerId; network authentication disabled");
  } else {
    reader.log(u"missing trvoServerId; network authentication disabled");
  }
}

void read_remaining_option_values(OptionsState& options, const OptionReader& reader) {
  // An absent key leaves the field as it came in, so the defaults of the switches live in
  // OptionsState and not here.
  const auto on_word = [&](RC::StringViewType key, bool& field) {
    if (std::optional<RC::StringType> value = reader.find(key)) field = option_on_word(*value);
  };
  const auto off_word = [&](RC::StringViewType key, bool& field) {
    if (std::optional<RC::StringType> value = reader.find(key)) field = option_off_word(*value);
  };

  // Read before the transport, whose fallback depends on it.
  on_word(u"trvoNativeUdp", options.native_udp);
  if (std::optional<RC::StringType> transport = reader.find(u"trvoTransport")) {
    options.transport = to_ascii_lossy(*transport);
  } else if (options.native_udp) {
    options.transport = "rawudp";
  }
  // Follows the final transport, not native_udp: trvoNativeUdp=1 with trvoTransport=enet leaves
  // native_udp true and raw_udp false. The match is case-sensitive.
  options.raw_udp = options.transport == "rawudp";

  off_word(u"trvoRemoteCollision", options.remote_collision);
  off_word(u"trvoRemoteAnimFeed", options.remote_anim_feed);
  on_word(u"trvoRemoteProxyActorTick", options.remote_proxy_actor_tick);
  // An off-word option need not start on: debug_writes begins false, and a given value other than
  // the three off-words turns it on.
  off_word(u"trvoDebugWrites", options.debug_writes);
  on_word(u"trvoAnimAudit", options.anim_audit);
  on_word(u"trvoAnimHookDebug", options.anim_hook_debug);
  on_word(u"trvoAnimFeedTrace", options.anim_feed_trace);
  on_word(u"trvoIdentityTrace", options.identity_trace);
  on_word(u"trvoMmNodeContextWrite", options.mm_node_context_write);
  on_word(u"trvoActorTickHook", options.actor_tick_hook);
  on_word(u"trvoMotionRecorderWrite", options.motion_recorder_write);
  off_word(u"trvoCombatVisual", options.combat_visual);
  off_word(u"trvoMagicReplication", options.magic_replication);
  on_word(u"trvoMagicDebug", options.magic_debug);
  on_word(u"trvoRangedDebug", options.ranged_debug);
  off_word(u"trvoWorldPolicy", options.world_policy);
  on_word(u"trvoWorldPolicyDryRun", options.world_policy_dry_run);
  off_word(u"trvoAiSpawnSuppression", options.ai_spawn_suppression);

  if (std::optional<RC::StringType> value = reader.find(u"trvoPacketBudget")) {
    const std::optional<std::int32_t> budget = parse_int32_option(*value);
    // 5 is raised to 16 and 9999 lowered to 512, but 99999999999 does not parse and gives 64.
    options.packet_budget = budget ? std::clamp(*budget, 16, 512) : kDefaultPacketBudget;
  }
  off_word(u"trvoRemoteWarmup", options.remote_warmup);
  off_word(u"trvoDestroyNpcStates", options.destroy_npc_states);
  if (std::optional<RC::StringType> value = reader.find(u"trvoWorldPolicyBudget")) {
    const std::optional<std::int32_t> budget = parse_int32_option(*value);
    options.world_policy_budget = budget ? std::clamp(*budget, 1, 64) : kDefaultWorldPolicyBudget;
  }
  if (std::optional<RC::StringType> value = reader.find(u"trvoRenderDelayMs")) {
    // Unlike the budgets, an unreadable delay changes nothing: the old value stays and is not
    // marked as fixed. A readable one is marked even when clamped, so 10 gives 20.0 and a fixed
    // delay.
    if (const std::optional<double> delay = parse_double_option(*value)) {
      options.render_delay_ms = std::clamp(*delay, 20.0, 200.0);
      options.fixed_render_delay = true;
    }
  }
  if (std::optional<RC::StringType> value = reader.find(u"trvoSyncDistance")) {
    const std::optional<double> distance = parse_double_option(*value);
    // 1 is raised to 500 and 9e9 lowered to 200000; nan does not parse and gives 15000.
    options.sync_distance = distance ? std::clamp(*distance, 500.0, 200000.0) : kDefaultSyncDistance;
  }
  if (std::optional<RC::StringType> server = reader.find(u"trvoServer")) options.server = to_ascii_lossy(*server);
  if (std::optional<RC::StringType> value = reader.find(u"trvoPort")) {
    if (const std::optional<std::uint16_t> port = parse_port_option(*value)) {
      options.port = *port;
    } else {
      // A refused port is replaced, not clamped: 70000 gives 7777, not 65535.
      options.port = kDefaultPort;
      reader.log(u"invalid trvoPort; using 7777");
    }
  }
}

}  // namespace Brask
