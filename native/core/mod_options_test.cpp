/*
 * Checks the option rules from the command-line split up to the filled OptionsState. The lookup
 * and the parsers are first called directly; then Reading runs a whole command line through the
 * leading and the remaining reads, in that order, and keeps both the resulting options and the log
 * lines for comparison. The cases sit mostly on the edges, where a value is clamped, replaced by a
 * default or refused. The last part goes through a mod object and a replaced process command line,
 * to see which player contexts take a fixed render delay.
 */
#include "native/core/mod_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace Brask {
namespace {

// Reads options from one command line and records the debug-log lines.
struct Reading {
  OptionsState options;
  // Filled by the reader's log callback while the constructor runs, in the order the options are
  // read.
  std::vector<RC::StringType> log;

  explicit Reading(RC::StringType line, bool accept_any_path = true) {
    // The callbacks follow the field order of OptionReader: find, log, validate_disconnect_path.
    // The reader ends with the constructor, so the captured this does not outlive the object.
    OptionReader reader{
        [line](RC::StringViewType key) { return find_option_in_command_line(line, key); },
        [this](RC::StringViewType text) { log.emplace_back(text); },
        [accept_any_path](RC::StringViewType value) -> std::optional<RC::StringType> {
          // Stands for a validator that refuses the path, whatever it is.
          if (!accept_any_path) return std::nullopt;
          return RC::StringType(value);
        },
    };
    // Set before the reads, so a test can tell an untouched folder from an overridden one.
    options.runtime_directory = u"C:\\default";
    read_leading_option_values(options, reader);
    read_remaining_option_values(options, reader);
  }
  // Compares whole lines, for tests where other lines, such as the one for a missing server id,
  // may be logged as well.
  bool logged(RC::StringViewType text) const {
    for (const RC::StringType& line : log) {
      if (line == text) return true;
    }
    return false;
  }
};

TEST(OptionLookup, TextInsideAnotherArgumentIsNeverAnOption) {
  // A quoted player name carrying "-trvoServer=" must not redirect the session.
  const RC::StringType line =
      u"Kvo.exe \"-trvoPlayerName=Bob -trvoServer=6.6.6.6 -trvoPort=1\" -trvoServer=10.0.0.1 x-trvoPort=2";
  // The first -trvoServer= lies inside the quoted name argument, so the lookup goes on to the
  // argument that really begins with it.
  EXPECT_EQ(find_option_in_command_line(line, u"trvoServer"), RC::StringType(u"10.0.0.1"));
  // Neither occurrence counts: one is inside the quoted name, the other argument begins with x and
  // not with the dash.
  EXPECT_EQ(find_option_in_command_line(line, u"trvoPort"), std::nullopt);
  // The double quotes group the argument and are gone after the split, so the spaces and the later
  // dashes stay in the name.
  EXPECT_EQ(find_option_in_command_line(line, u"trvoPlayerName"), RC::StringType(u"Bob -trvoServer=6.6.6.6 -trvoPort=1"));
}

TEST(OptionLookup, ValueForms) {
  struct Case {
    const char16_t* line;
    std::optional<RC::StringType> value;
  };
  const Case cases[] = {
      {u"game -trvoServer=a -trvoServer=b", u"a"},               // first wins
      {u"game -trvoServer= -trvoServer=b", std::nullopt},        // the first one decides, empty is none
      {u"game -trvoServer='a b' c'", u"a"},  // Windows splitting first: a single quote does not group
      {u"game -trvoServer='ab'cd", u"ab"},                        // single quote ends at its closing quote
      {u"game -trvoServer='ab", u"ab"},                           // unclosed: to the argument's end
      {u"game -trvoServer=''", std::nullopt},
      {u"game -TRVOSERVER=a", std::nullopt},                      // keys are case-sensitive
      {u"game \"-trvoServer=a b\"", u"a b"},
      {u"game -trvoServer=\"a b\"", u"a b"},                      // quotes anywhere group
      {u"game --trvoServer=a", std::nullopt},
      {u"game trvoServer=a", std::nullopt},
      {u"", std::nullopt},
  };
  for (const Case& c : cases) {
    // The line is narrowed unit by unit so that a failure can print which case it was; the cases
    // are plain ASCII.
    EXPECT_EQ(find_option_in_command_line(c.line, u"trvoServer"), c.value) << std::string(c.line, c.line + std::char_traits<char16_t>::length(c.line));
  }
}

TEST(OptionValues, NumbersAndWords) {
  // Two spaces and the plus are skipped, then the digits are read up to the x.
  EXPECT_EQ(parse_int32_option(u"  +20x"), 20);
  EXPECT_EQ(parse_int32_option(u"-7"), -7);
  EXPECT_EQ(parse_int32_option(u"x20"), std::nullopt);
  // One past the largest 32-bit value, 2147483647.
  EXPECT_EQ(parse_int32_option(u"2147483648"), std::nullopt);
  // Once the plus is skipped, "-1" alone would parse, so this holds the check for a second sign in
  // place.
  EXPECT_EQ(parse_int32_option(u"+-1"), std::nullopt);
  EXPECT_EQ(parse_double_option(u" 12.5ms"), 12.5);
  // nan and inf are forms from_chars reads successfully, so these two lines test the isfinite
  // check; 1e999 fails earlier, with a range error.
  EXPECT_EQ(parse_double_option(u"nan"), std::nullopt);
  EXPECT_EQ(parse_double_option(u"inf"), std::nullopt);
  EXPECT_EQ(parse_double_option(u"1e999"), std::nullopt);
  EXPECT_TRUE(option_on_word(u"True"));
  EXPECT_FALSE(option_on_word(u"yes"));
  EXPECT_FALSE(option_off_word(u"False"));
  // "no" is not one of the off-words, so the option stays on.
  EXPECT_TRUE(option_off_word(u"no"));
  // 24 digits in mixed case. The three refusals after it have 23 digits, 25 digits, and 24
  // characters ending in a g.
  EXPECT_EQ(normalize_server_id("0123456789ABCDEFabcdef01"), std::string("0123456789abcdefabcdef01"));
  EXPECT_EQ(normalize_server_id("0123456789abcdefabcdef0"), std::nullopt);
  EXPECT_EQ(normalize_server_id("0123456789abcdefabcdef012"), std::nullopt);
  EXPECT_EQ(normalize_server_id("0123456789abcdefabcdef0g"), std::nullopt);
}

TEST(ModOptions, DefaultsWhenNothingIsGiven) {
  const Reading r(u"Kvo.exe");
  // The value Reading put there, since no trvoRuntime was given.
  EXPECT_EQ(r.options.runtime_directory, u"C:\\default");
  EXPECT_EQ(r.options.player_name, "Player");
  EXPECT_EQ(r.options.transport, "file");
  EXPECT_FALSE(r.options.raw_udp);
  EXPECT_EQ(r.options.packet_budget, 64);
  EXPECT_EQ(r.options.world_policy_budget, 12);
  EXPECT_FALSE(r.options.fixed_render_delay);
  // This number comes from OptionsState; the option reader has no default delay of its own.
  EXPECT_EQ(r.options.render_delay_ms, 55.0);
  EXPECT_EQ(r.options.sync_distance, 15000.0);
  EXPECT_EQ(r.options.server, "127.0.0.1");
  EXPECT_EQ(r.options.port, 7777);
  EXPECT_FALSE(r.options.disconnect_status_path);
  // Compares the full log, so a new line logged at start-up without options fails here.
  EXPECT_EQ(r.log, std::vector<RC::StringType>{u"missing trvoServerId; network authentication disabled"});
  // Every switch a player leaves alone: the on ones carry features, the off ones write traces and dumps.
  struct Switch {
    const char* name;
    // A pointer to member lets one loop check the switches, with the name printed on failure. A
    // new switch is not covered until it gets a row in the table.
    bool OptionsState::*field;
    bool on;
  };
  const Switch switches[] = {
      {"native_udp", &OptionsState::native_udp, false},
      {"remote_collision", &OptionsState::remote_collision, true},
      {"remote_anim_feed", &OptionsState::remote_anim_feed, false},
      {"remote_proxy_actor_tick", &OptionsState::remote_proxy_actor_tick, false},
      {"debug_writes", &OptionsState::debug_writes, false},
      {"anim_audit", &OptionsState::anim_audit, false},
      {"anim_hook_debug", &OptionsState::anim_hook_debug, false},
      {"anim_feed_trace", &OptionsState::anim_feed_trace, false},
      {"identity_trace", &OptionsState::identity_trace, false},
      {"mm_node_context_write", &OptionsState::mm_node_context_write, false},
      {"actor_tick_hook", &OptionsState::actor_tick_hook, false},
      {"motion_recorder_write", &OptionsState::motion_recorder_write, false},
      {"combat_visual", &OptionsState::combat_visual, true},
      {"magic_replication", &OptionsState::magic_replication, true},
      {"magic_debug", &OptionsState::magic_debug, false},
      {"ranged_debug", &OptionsState::ranged_debug, false},
      {"world_policy", &OptionsState::world_policy, true},
      {"world_policy_dry_run", &OptionsState::world_policy_dry_run, false},
      {"ai_spawn_suppression", &OptionsState::ai_spawn_suppression, true},
      {"remote_warmup", &OptionsState::remote_warmup, true},
      {"destroy_npc_states", &OptionsState::destroy_npc_states, true},
  };
  for (const Switch& s : switches) EXPECT_EQ(r.options.*s.field, s.on) << s.name;
}

// Out-of-range ports were cut to their low 16 bits (70000 became 4464).
TEST(ModOptions, PortOutsideOneTo65535FallsBackAndSaysSo) {
  struct Case {
    const char16_t* value;
    std::uint16_t port;
    bool logged;
  };
  // -1 cut to 16 bits would be 65535, and 70000 would be 4464. Both numbers are also given
  // directly as valid ports, to show that they are accepted when really meant.
  const Case cases[] = {{u"70000", 7777, true}, {u"0", 7777, true},     {u"-1", 7777, true},
                        {u"abc", 7777, true},   {u"65535", 65535, false}, {u"1", 1, false},
                        {u"4464", 4464, false}};
  for (const Case& c : cases) {
    const Reading r(RC::StringType(u"Kvo.exe -trvoPort=") + c.value);
    EXPECT_EQ(r.options.port, c.port);
    // Checked in both directions: a refused port has to be logged and an accepted one must not be.
    EXPECT_EQ(r.logged(u"invalid trvoPort; using 7777"), c.logged);
  }
}

TEST(ModOptions, ClampsAndFallbacks) {
  struct Case {
    const char16_t* line;
    std::int32_t packet_budget;
    std::int32_t world_budget;
    double render_delay;
    bool fixed;
    double sync;
  };
  // Budgets that do not parse go to their default, while a delay that does not parse leaves the
  // delay and its flag alone. "20x" still counts as 20, which lies inside the range.
  const Case cases[] = {
      {u"-trvoPacketBudget=5 -trvoWorldPolicyBudget=0", 16, 1, 55.0, false, 15000.0},
      {u"-trvoPacketBudget=9999 -trvoWorldPolicyBudget=65", 512, 64, 55.0, false, 15000.0},
      {u"-trvoPacketBudget=20x -trvoWorldPolicyBudget=x", 20, 12, 55.0, false, 15000.0},
      {u"-trvoPacketBudget=x", 64, 12, 55.0, false, 15000.0},
      {u"-trvoPacketBudget=99999999999", 64, 12, 55.0, false, 15000.0},  // past 32 bits: no clamp to 512
      {u"-trvoRenderDelayMs=10 -trvoSyncDistance=1", 64, 12, 20.0, true, 500.0},
      {u"-trvoRenderDelayMs=x -trvoSyncDistance=9e9", 64, 12, 55.0, false, 200000.0},
      {u"-trvoRenderDelayMs=nan -trvoSyncDistance=nan", 64, 12, 55.0, false, 15000.0},
      {u"-trvoRenderDelayMs=120.5", 64, 12, 120.5, true, 15000.0},
  };
  for (const Case& c : cases) {
    const Reading r(RC::StringType(u"Kvo.exe ") + c.line);
    EXPECT_EQ(r.options.packet_budget, c.packet_budget);
    EXPECT_EQ(r.options.world_policy_budget, c.world_budget);
    // Exact comparison of doubles works here because the expected values are clamp limits,
    // defaults or 120.5, which binary holds exactly.
    EXPECT_EQ(r.options.render_delay_ms, c.render_delay);
    EXPECT_EQ(r.options.fixed_render_delay, c.fixed);
    EXPECT_EQ(r.options.sync_distance, c.sync);
  }
}

TEST(ModOptions, BooleanWordsTransportAndTexts) {
  // Words outside the lists show the two rules apart: "no" leaves the world policy on, and "yes"
  // does not turn the tick hook on.
  const Reading policy(u"Kvo.exe -trvoWorldPolicy=no -trvoActorTickHook=yes -trvoCombatVisual=False -trvoDebugWrites=1");
  EXPECT_TRUE(policy.options.world_policy);
  EXPECT_FALSE(policy.options.actor_tick_hook);
  EXPECT_FALSE(policy.options.combat_visual);
  EXPECT_TRUE(policy.options.debug_writes);

  const Reading udp(u"Kvo.exe -trvoNativeUdp=1");
  EXPECT_EQ(udp.options.transport, "rawudp");
  EXPECT_TRUE(udp.options.raw_udp);
  // A given transport wins over the one that trvoNativeUdp implies.
  const Reading enet(u"Kvo.exe -trvoNativeUdp=1 -trvoTransport=enet");
  EXPECT_EQ(enet.options.transport, "enet");
  EXPECT_FALSE(enet.options.raw_udp);
  const Reading mixed(u"Kvo.exe -trvoTransport=ENet -trvoServer=h\u00e9st");
  // The case of the transport name is kept as typed.
  EXPECT_EQ(mixed.options.transport, "ENet");
  // The accented letter is a single unit outside ASCII and becomes a single question mark.
  EXPECT_EQ(mixed.options.server, "h?st");

  const Reading named(u"Kvo.exe \"-trvoPlayerName=Anna Lee\" -trvoServerId=0123456789ABCDEF01234567");
  EXPECT_EQ(named.options.player_name, "Anna Lee");
  EXPECT_EQ(named.options.server_id, std::string("0123456789abcdef01234567"));
  // A valid name and a valid id log nothing, not even the missing-id line.
  EXPECT_TRUE(named.log.empty());
  // An empty name counts as not given, so the default stays without a log line. The id has 23
  // digits, one short, and gives the only line.
  const Reading empty_name(u"Kvo.exe -trvoPlayerName= -trvoServerId=0123456789abcdef0123456");
  EXPECT_EQ(empty_name.options.player_name, "Player");
  EXPECT_FALSE(empty_name.options.server_id);
  EXPECT_EQ(empty_name.log, std::vector<RC::StringType>{u"invalid trvoServerId; network authentication disabled"});
  // No id is given here, so the missing-id line is logged too and the test looks for its own line
  // with logged().
  const Reading bad_name(u"Kvo.exe -trvoPlayerName=!!");
  EXPECT_EQ(bad_name.options.player_name, "Player");
  EXPECT_TRUE(bad_name.logged(u"invalid player name argument; using Player"));
}

TEST(ModOptions, RuntimeFolderIsReadOnceAndDisconnectPathNeedsTheValidator) {
  const Reading runtime(u"Kvo.exe -trvoRuntime=D:\\run -trvoDisconnectStatus=x");
  EXPECT_EQ(runtime.options.runtime_directory, u"D:\\run");
  EXPECT_EQ(runtime.options.disconnect_status_path, RC::StringType(u"x"));
  // First in the log, because the leading read takes trvoRuntime before it looks at the server id.
  EXPECT_EQ(runtime.log.front(), u"runtime override: D:\\run");

  // The same argument as above, now with the refusing validator.
  const Reading refused(u"Kvo.exe -trvoDisconnectStatus=x", false);
  EXPECT_FALSE(refused.options.disconnect_status_path);
  EXPECT_TRUE(refused.logged(u"invalid trvoDisconnectStatus path ignored"));

  // The start-up sequence resolves the runtime folder early; the later read
  // must neither read it again nor log it twice.
  OptionsState options;
  int reads = 0;
  OptionReader reader{[&reads](RC::StringViewType key) -> std::optional<RC::StringType> {
                        if (key == u"trvoRuntime") ++reads;
                        // Nothing is found for any key, so the count below also shows that an
                        // absent trvoRuntime is not looked up twice.
                        return std::nullopt;
                      },
                      [](RC::StringViewType) {}, [](RC::StringViewType) { return std::nullopt; }};
  read_runtime_directory_option(options, reader);
  read_leading_option_values(options, reader);
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace Brask

#include "native/core/core_test_fixture.h"
#include "platform/win32/process.h"

namespace Brask::Testing {
namespace {

// Fixture for tests that go through the mod object and so read the command line from Platform
// instead of from a lambda.
class ModOptionsMemberTest : public ModTest {
 protected:
  void TearDown() override {
    // The test replaced the command line through Platform, not through the fixture, so it is put
    // back here before the base class cleans up.
    Platform::reset_command_line();
    ModTest::TearDown();
  }
};

TEST_F(ModOptionsMemberTest, AFixedRenderDelayIsTheDefaultContextsAlone) {
  // The delay of 10 is below the minimum and becomes 20. The port text sits in an argument that
  // begins with "note", so it is not an option and the port stays 7777.
  Platform::set_command_line_for_testing(u"Kvo.exe -trvoRenderDelayMs=10 \"-trvoPlayerName=Ann Lee\" \"note -trvoPort=1\"");
  mod = make_mod();
  // The same order as in Reading: leading options first, then the remaining ones.
  mod->read_leading_options();
  mod->read_remaining_options();
  EXPECT_EQ(mod->core.default_player_context.net_timing.renderDelayMs, 20.0);
  EXPECT_EQ(mod->core.default_player_context.net_timing.targetRenderDelayMs, 20.0);
  // The template keeps 55, so the fixed delay does not spread to contexts of other players.
  EXPECT_EQ(mod->core.template_context.net_timing.renderDelayMs, 55.0);
  EXPECT_TRUE(mod->core.options.fixed_render_delay);
  EXPECT_EQ(mod->core.options.port, 7777);
  EXPECT_EQ(mod->core.options.player_name, "Ann Lee");
  // Its first use (no player selected) keeps the fixed delay.
  EXPECT_EQ(mod->current_player_context().net_timing.renderDelayMs, 20.0);
  EXPECT_EQ(mod->current_player_context().net_timing.targetRenderDelayMs, 20.0);
  // A context for a numbered player starts with the ordinary 55, although the delay is fixed for
  // the default one.
  EXPECT_EQ(mod->get_or_create_player_context(7)->net_timing.renderDelayMs, 55.0);
}

}  // namespace
}  // namespace Brask::Testing
