// The server's script commands: argument readers, 3D texts, position requests, inventory operations, grants.
#include <cmath>
#include <limits>

#include "native/engine/reflection_call.h"
#include "native/items/items_test_fixture.h"
#include "native/items/server_commands.h"
#include "native/world/multiplayer_world_policy.h"

namespace Brask {
namespace {

using Arg = Net::EventArgument;
using Testing::ItemsTest;

// Flags 1 and an untouched player_id are what the tests rely on for a message to count as a server
// command, so a test that needs another sender changes those fields on the returned message.
Net::ResourceEventMessage event(std::string source, std::string kind, std::vector<Arg> args) {
  Net::ResourceEventMessage m;
  m.flags = 1;
  m.resource_name = std::move(source);
  m.event_name = std::move(kind);
  m.arguments = std::move(args);
  return m;
}

// Eleven arguments, with coordinates given both as doubles and as a 64-bit integer so that both
// kinds of number pass through the reader. Red is a parameter so that one case can push a colour
// out of range.
std::vector<Arg> text_args(std::string id, std::int64_t red = 10) {
  return {Arg{id}, Arg{std::string("Hello")}, Arg{1.5}, Arg{std::int64_t{-2}}, Arg{3.0}, Arg{20.0}, Arg{1.0},
          Arg{red}, Arg{std::int64_t{20}}, Arg{std::int64_t{30}}, Arg{std::int64_t{255}}};
}

class ServerCommandsTest : public ItemsTest {
 protected:
  // Calls the handler directly, so no network or tick lies between a message and the state checked
  // after it.
  void run(const Net::ResourceEventMessage& m) { mod->handle_server_lua_command(m); }
  // With nothing logged this gives an empty string instead of calling back() on an empty list, so
  // the comparison fails readably.
  std::u16string last_log() {
    const auto lines = log_lines();
    return lines.empty() ? u"" : lines.back();
  }
};

TEST(ServerCommandArgs, DecimalIdsAndWholeNumbers) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> id;
  };
  // The largest 64-bit value and the number after it both have 20 digits, so the length limit
  // alone cannot tell them apart and the overflow check is what refuses the second.
  const Case cases[] = {{"1", 1},
                        {"18446744073709551615", 18446744073709551615ULL},
                        {"18446744073709551616", std::nullopt},
                        {"000000000000000000001", std::nullopt},  // 21 digits
                        {"0", std::nullopt},
                        {"+1", std::nullopt},
                        {"1a", std::nullopt},
                        {" 1", std::nullopt},
                        {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_decimal_u64(c.text), c.id) << c.text;

  // Each argument is picked by its index in the checks below. There are six, so index 6 is the
  // first one past the end.
  const auto m = event("s", "k", {Arg{2.0}, Arg{2.5}, Arg{std::numeric_limits<double>::infinity()},
                                  Arg{9223372036854775808.0}, Arg{std::int64_t{-7}}, Arg{true}});
  EXPECT_EQ(read_integer_argument(m, 0), 2);
  EXPECT_EQ(read_integer_argument(m, 1), std::nullopt);
  EXPECT_EQ(read_integer_argument(m, 2), std::nullopt);
  EXPECT_EQ(read_integer_argument(m, 3), std::nullopt);  // 2^63 does not fit
  EXPECT_EQ(read_number_argument(m, 2), std::nullopt);
  EXPECT_EQ(read_number_argument(m, 4), -7.0);
  // A boolean is not turned into 1 or 0; only the two numeric kinds are read as numbers.
  EXPECT_EQ(read_number_argument(m, 5), std::nullopt);
  EXPECT_EQ(read_string_argument(m, 6), std::nullopt);  // past the end

  // 1000 is the lowest duration allowed, and an empty subtitle is fine while an empty title is
  // not.
  EXPECT_TRUE(is_valid_world_text_request("Chapter 1", "", 1000));
  // 999 and 30001 lie one step outside the range, 1500.5 is inside it but not whole, and NaN must
  // not slip through the range comparisons.
  for (double bad : {999.0, 30001.0, 1500.5, std::nan("")}) EXPECT_FALSE(is_valid_world_text_request("T", "", bad));
  EXPECT_FALSE(is_valid_world_text_request("", "", 1500));
  EXPECT_FALSE(is_valid_world_text_request(std::string(257, 'a'), "", 1500));
}

TEST_F(ServerCommandsTest, ApplyProbeCommandTakesOnlyOneOpenOrCloseFromTheServersResource) {
  constexpr const char* kProbe = "kvo:mechanism:applyProbe:v1";
  struct Case {
    const char* what;
    Net::ResourceEventMessage m;
    int want;  // -1 nothing stored, else the requested open flag
  };
  // Same content as the accepted "open" case, so the player id alone decides the refusal.
  auto from_player = event("dravik_rp", kProbe, {Arg{std::string("open")}});
  from_player.player_id = 3;
  auto not_server = event("dravik_rp", kProbe, {Arg{std::string("open")}});
  not_server.flags = 0;
  // In the trailing NUL case the explicit length 5 keeps the NUL in the string. Built from the
  // literal alone it would stop after four bytes and equal the valid word.
  const Case cases[] = {
      {"open", event("dravik_rp", kProbe, {Arg{std::string("open")}}), 1},
      {"close", event("dravik_rp", kProbe, {Arg{std::string("close")}}), 0},
      {"other resource", event("rp", kProbe, {Arg{std::string("open")}}), -1},
      {"no argument", event("dravik_rp", kProbe, {}), -1},
      {"two arguments", event("dravik_rp", kProbe, {Arg{std::string("open")}, Arg{std::string("open")}}), -1},
      {"number", event("dravik_rp", kProbe, {Arg{1.0}}), -1},
      {"boolean", event("dravik_rp", kProbe, {Arg{true}}), -1},
      {"upper case", event("dravik_rp", kProbe, {Arg{std::string("OPEN")}}), -1},
      {"trailing NUL", event("dravik_rp", kProbe, {Arg{std::string("open\0", 5)}}), -1},
      {"control character", event("dravik_rp", kProbe, {Arg{std::string("open\n")}}), -1},
      {"another version", event("dravik_rp", "kvo:mechanism:applyProbe:v2", {Arg{std::string("open")}}), -1},
      {"from a player", from_player, -1},
      {"not a server command", not_server, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh policy for each case starts the request counter at 0 again; otherwise a refused case
    // would still show the count of an accepted one before it.
    mod->world.policy = std::make_unique<MultiplayerWorldPolicy>();
    mod->world.policy->configure({}, {});
    run(c.m);
    const ApplyProbeState& p = mod->world.policy->applyProbeState;
    EXPECT_EQ(p.requested, c.want >= 0 ? 1 : 0);
    // The open flag means something only when a request was stored, so refused cases check the
    // counter alone.
    if (c.want >= 0) {
      EXPECT_EQ(p.requestOpen, c.want);
    }
  }
  // Without a session the command is ignored.
  mod->world.policy = std::make_unique<MultiplayerWorldPolicy>();
  mod->world.policy->configure({}, {});
  // The message is the one accepted in the first case and the policy is new, so the lost
  // connection is the only difference.
  mod->net.connected = false;
  run(cases[0].m);
  EXPECT_EQ(mod->world.policy->applyProbeState.requested, 0);
}

TEST_F(ServerCommandsTest, ThreeDTextsAreCheckedOwnedAndBounded) {
  run(event("rp", "kvo:3dText:upsert:v1", text_args("42")));
  ASSERT_EQ(mod->items.script_texts.count(42), 1U);
  const ScriptWorldText& t = mod->items.script_texts.at(42);
  EXPECT_EQ(t.text, u"Hello");
  // Positions and distance are stored at 100 times the sent number: 1.5 becomes 150, -2 becomes
  // -200 and a distance of 20 becomes 2000.
  EXPECT_DOUBLE_EQ(t.x, 150);
  EXPECT_DOUBLE_EQ(t.y, -200);
  EXPECT_DOUBLE_EQ(t.visible_distance, 2000);
  EXPECT_EQ(t.red, 10);

  struct Case {
    const char* name;
    Net::ResourceEventMessage m;
    const char16_t* line;
  };
  // Dropping the last value leaves ten arguments, which fails as a wrong envelope before any
  // single value is judged.
  auto short_args = text_args("43");
  short_args.pop_back();
  // Most cases use an id that is not stored yet, so a wrongly accepted one would raise the size
  // above 1. The owner case reuses 42, because ownership matters only for a text that exists.
  const Case rejected[] = {
      {"21 digits", event("rp", "kvo:3dText:upsert:v1", text_args(std::string(21, '1'))),
       u"server Lua 3D text rejected: invalid payload"},
      {"signed id", event("rp", "kvo:3dText:upsert:v1", text_args("-4")), u"server Lua 3D text rejected: invalid payload"},
      {"colour 256", event("rp", "kvo:3dText:upsert:v1", text_args("43", 256)),
       u"server Lua 3D text rejected: invalid payload"},
      {"10 arguments", event("rp", "kvo:3dText:upsert:v1", short_args), u"server Lua 3D text rejected: invalid envelope"},
      {"source of 97 bytes", event(std::string(97, 'r'), "kvo:3dText:upsert:v1", text_args("43")),
       u"server Lua 3D text rejected: invalid envelope"},
      {"another owner", event("other", "kvo:3dText:upsert:v1", text_args("42")),
       u"server Lua 3D text rejected: owner mismatch"},
  };
  for (const Case& c : rejected) {
    SCOPED_TRACE(c.name);
    run(c.m);
    EXPECT_EQ(last_log(), c.line);
    EXPECT_EQ(mod->items.script_texts.size(), 1U);
  }
  // Another owner cannot destroy it; the owner can.
  run(event("other", "kvo:3dText:destroy:v1", {Arg{std::string("42")}}));
  EXPECT_FALSE(mod->items.script_texts.at(42).destroy);
  run(event("rp", "kvo:3dText:destroy:v1", {Arg{std::string("42")}}));
  // Destroying only marks the entry; it stays in the map, which is why at(42) still finds it.
  EXPECT_TRUE(mod->items.script_texts.at(42).destroy);

  // The owner overwrites freely; the 2049th distinct id is refused.
  for (int i = 0; i < 2100; ++i) run(event("rp", "kvo:3dText:upsert:v1", text_args("42")));
  // These are ids 1001 to 3047, 2047 of them, which together with 42 fill the limit of 2048
  // exactly. The 2100 repeated writes of 42 before this took no further places.
  for (int i = 1; i < 2048; ++i) run(event("rp", "kvo:3dText:upsert:v1", text_args(std::to_string(1000 + i))));
  EXPECT_EQ(mod->items.script_texts.size(), 2048U);
  run(event("rp", "kvo:3dText:upsert:v1", text_args("99999")));
  // The refusal also shows that 42 is no longer marked for destruction after its owner wrote it
  // again, since a marked text would have given up its place.
  EXPECT_EQ(last_log(), u"server Lua 3D text rejected: client limit reached");
  EXPECT_EQ(mod->items.script_texts.count(99999), 0U);
  // A text the script destroyed frees its place at once, not only after the next pass.
  run(event("rp", "kvo:3dText:destroy:v1", {Arg{std::string("1001")}}));
  // The same id that was refused above now gets in: the marked 1001 is erased to make room, so the
  // size stays at 2048.
  run(event("rp", "kvo:3dText:upsert:v1", text_args("99999")));
  EXPECT_EQ(mod->items.script_texts.count(99999), 1U);
  EXPECT_EQ(mod->items.script_texts.count(1001), 0U);
  EXPECT_EQ(mod->items.script_texts.size(), 2048U);
}

TEST_F(ServerCommandsTest, PositionRequestsNeedSixFiniteArgumentsAndOneAtATime) {
  // Builds the five fixed arguments, with 9 as the command id, and appends the rest. A valid
  // request therefore needs exactly one extra argument, the yaw.
  const auto position = [](std::vector<Arg> extra) {
    std::vector<Arg> args{Arg{std::string("set_position")}, Arg{std::int64_t{9}}, Arg{1.0}, Arg{2.0}, Arg{3.0}};
    args.insert(args.end(), extra.begin(), extra.end());
    return event("rp", "kvo:playerControl:v1", args);
  };
  const double inf = std::numeric_limits<double>::infinity();
  // No extra argument gives five in total and two give seven, both the wrong number. The others
  // have six, but the yaw is text or not finite.
  const std::vector<std::vector<Arg>> invalid = {
      {}, {Arg{1.0}, Arg{1.0}}, {Arg{std::string("90")}}, {Arg{inf}}, {Arg{-inf}}, {Arg{std::nan("")}}};
  for (const auto& extra : invalid) {
    run(position(extra));
    EXPECT_EQ(last_log(), u"server Lua player position rejected: invalid coordinates");
    EXPECT_FALSE(mod->net.position_command.pending);
  }
  // Two samples bring the snapshot sequence to 2, the number the queued command must carry below.
  mod->net.sampler.sample(MovementReadout{}, 1);
  mod->net.sampler.sample(MovementReadout{}, 1);
  run(position({Arg{1e300}}));
  ASSERT_TRUE(mod->net.position_command.pending);
  EXPECT_EQ(mod->net.position_command.snapshot_sequence, 2U) << "the snapshot the command followed";
  const double yaw = mod->net.position_command.target_yaw;
  EXPECT_TRUE(std::isfinite(yaw));
  EXPECT_LE(std::fabs(yaw), 180.0);
  // The remainder is taken to the nearest multiple of 360, so the result lies within -180 to 180
  // even for a huge yaw. An angle of 540, for example, would become -180.
  EXPECT_DOUBLE_EQ(yaw, std::remainder(1e300, 360.0));
  EXPECT_EQ(mod->net.position_command.command_id, 9U);
  EXPECT_FALSE(mod->net.position_command.spawn);
  EXPECT_EQ(last_log(), u"server Lua teleport queued for verified application");
  // The first command is still pending, so this valid one is refused, and the stored yaw must
  // remain that of the first.
  run(position({Arg{std::int64_t{540}}}));
  EXPECT_EQ(last_log(), u"server Lua player position rejected: acknowledgement pending");
  EXPECT_DOUBLE_EQ(mod->net.position_command.target_yaw, yaw);
}

TEST_F(ServerCommandsTest, InventoryOperationsKeepTheirBounds) {
  using Op = AuthoritativeInventoryOperation;
  struct Case {
    const char* op;
    Arg count;
    bool queued;
  };
  // A set takes 0 to 100000, so its cases sit on the upper bound and just outside both ends. An
  // adjustment may be negative, but must be whole and fit 32 signed bits: 2147483648 is one too
  // many.
  const Case cases[] = {{"inventory_set", Arg{std::int64_t{100000}}, true},
                        {"inventory_set", Arg{std::int64_t{100001}}, false},
                        {"inventory_set", Arg{std::int64_t{-1}}, false},
                        {"inventory_adjust", Arg{std::int64_t{-5}}, true},
                        {"inventory_adjust", Arg{std::int64_t{2147483648LL}}, false},
                        {"inventory_adjust", Arg{2.5}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.queued));
    // Emptying the queue first lets its size speak for this case alone.
    mod->items.inventory_queue.operations.clear();
    run(event("rp", "kvo:playerControl:v1", {Arg{std::string(c.op)}, Arg{std::string("itfo_apple")}, c.count}));
    EXPECT_EQ(mod->items.inventory_queue.operations.size(), c.queued ? 1U : 0U);
  }
  mod->items.inventory_queue.operations.clear();
  run(event("rp", "kvo:playerControl:v1", {Arg{std::string("inventory_adjust")}, Arg{std::string("no_such_item")},
                                           Arg{std::int64_t{1}}}));
  EXPECT_EQ(last_log(), u"server Lua inventory adjustment failed");
  // The server names the slot, then the item.
  mod->items.inventory_queue.operations.clear();
  run(event("rp", "kvo:playerControl:v1",
            {Arg{std::string("set_equipment")}, Arg{std::string("weapon")}, Arg{std::string("itmw_axe")}}));
  // The arguments come as slot, then item, but the operation keeps the item in item_id and the
  // slot in text; swapping them would still queue one operation, so both fields are checked.
  ASSERT_EQ(mod->items.inventory_queue.operations.size(), 1U);
  EXPECT_EQ(mod->items.inventory_queue.operations.front().kind, Op::kEquipment);
  EXPECT_EQ(mod->items.inventory_queue.operations.front().item_id, "itmw_axe");
  EXPECT_EQ(mod->items.inventory_queue.operations.front().text, "weapon");
  mod->items.inventory_queue.operations.clear();
  run(event("rp", "kvo:playerControl:v1", {Arg{std::string("inventory_reset")}}));
  ASSERT_EQ(mod->items.inventory_queue.operations.size(), 1U);
  EXPECT_EQ(mod->items.inventory_queue.operations.front().kind, Op::kReset);
}

TEST_F(ServerCommandsTest, GrantsCountPerGrantAndAWrongCatalogSizeChangesOnlyTheRejection) {
  struct Case {
    const char* kind;
    Arg value;
    const char* status;
  };
  // The cases run in order on the same state and the counters below are their totals, so adding or
  // moving a row means adapting those checks. The potion count 3.0 shows that a whole double is
  // taken like an integer.
  const Case cases[] = {
      {"kvo:grantManaPotions:v1", Arg{std::int64_t{101}}, "grant-mana-potions-invalid-count"},
      {"kvo:grantManaPotions:v1", Arg{3.0}, "grant-mana-potions-queued"},
      {"kvo:grantTestArmors:v1", Arg{std::int64_t{23}}, "grant-test-armors-catalog-mismatch"},
      {"kvo:grantTestArmors:v1", Arg{std::int64_t{24}}, "grant-test-armors-queued"},
      {"kvo:grantTestWeapons:v1", Arg{std::int64_t{104}}, "grant-test-weapons-catalog-mismatch"},
      {"kvo:grantAllRunes:v1", Arg{std::int64_t{27}}, "grant-all-runes-queued"},
  };
  for (const Case& c : cases) {
    run(event("core", c.kind, {c.value}));
    EXPECT_EQ(mod->items.last_result, c.status);
  }
  const GrantRequests& g = mod->items.grants;
  // The pending count adds up potions while the request counter counts messages: one accepted
  // message for three potions gives 3 and 1.
  EXPECT_EQ(g.pendingManaPotionCount.load(), 3U);
  EXPECT_EQ(g.manaPotionRequests, 1U);
  EXPECT_EQ(g.rejectedManaPotionRequests, 1U);
  // One bit stands for each armor, so 24 of them set the low 24 bits, 0xFFFFFF. The 27 runes below
  // give 0x7FFFFFF in the same way.
  EXPECT_EQ(g.pendingArmorGrantMask.load(), 0xFFFFFFU);
  EXPECT_EQ(g.rejectedArmorGrantRequests, 1U);
  // A mismatched catalog size queues nothing and is counted as rejected only, not as a request.
  EXPECT_EQ(g.pendingWeaponGrantRequests.load(), 0U);
  EXPECT_EQ(g.weaponGrantRequests, 0U);
  EXPECT_EQ(g.rejectedWeaponGrantRequests, 1U);
  EXPECT_EQ(g.pendingRuneGrantMask.load(), 0x7FFFFFFU);
  // Another source ends the handling.
  run(event("rp", "kvo:grantTestWeapons:v1", {Arg{std::int64_t{103}}}));
  EXPECT_EQ(g.pendingWeaponGrantRequests.load(), 0U);
}

TEST_F(ServerCommandsTest, ChapterScreensAndFlagsGate) {
  auto show = [](Arg time) {
    return event("rp", "kvo:playerControl:v1",
                 {Arg{std::string("chapter_show")}, Arg{std::string("One")}, Arg{std::string("")}, time});
  };
  local_character();
  // Each of these fails the duration rule of 1000 to 30000 whole milliseconds, and nothing may
  // reach the queue.
  for (Arg bad : {Arg{999.0}, Arg{30001.0}, Arg{1500.5}}) run(show(bad));
  EXPECT_TRUE(mod->core.chapter_screen.queue.empty());
  run(show(Arg{std::int64_t{1500}}));
  ASSERT_EQ(mod->core.chapter_screen.queue.size(), 1U);
  EXPECT_EQ(mod->core.chapter_screen.queue.front().duration_ms, 1500U);
  // An event without flags bit 0, or with a leading field, is not a command.
  auto m = event("core", "kvo:grantAllRunes:v1", {Arg{std::int64_t{27}}});
  m.flags = 0;
  run(m);
  // The flag is put back so that the player id is the only thing left to refuse the message.
  m.flags = 1;
  m.player_id = 3;
  run(m);
  // Either message, if accepted, would have set 27 bits here.
  EXPECT_EQ(mod->items.grants.pendingRuneGrantMask.load(), 0U);
}

// A swept test apple that ends no more than one unit above its height was held up by
// nothing: it is placed at the height without a sweep. Higher, it stays where it stopped.
TEST_F(ServerCommandsTest, ASweptTestAppleEndingWithinOneUnitIsPlacedAtItsHeight) {
  Testing::ClassBuilder(u"/Game/Items/Food/BP_ItFo_Apple_World", u"BP_ItFo_Apple_World_C", Testing::engine_class(u"Actor"))
      .default_subobject(u"DefaultSceneRoot", Testing::engine_class(u"SceneComponent"), u"DefaultSceneRoot")
      .get();
  local_character();
  // The item is asked for at height 50. A stop at 51.0 is exactly one unit above and still counts
  // as unsupported, so it goes to 50; 51.5 is 1.5 above and is kept.
  struct Row {
    double stop_z, want_z;
  } rows[] = {{51.0, 50.0}, {51.5, 51.5}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stop_z);
    // Reset for each row, so the check for null below proves that this row's own spawn was swept.
    RC::Unreal::AActor* apple = nullptr;
    // Ends the sweep at the row's height and keeps the swept actor, which is the test's only way
    // to get hold of the apple.
    RC::Unreal::StandIn::SetSweepBlocker(
        game->world, [&](RC::Unreal::AActor* a, const RC::Unreal::FVector&,
                         const RC::Unreal::FVector& end) -> std::optional<RC::Unreal::FVector> {
          apple = a;
          return RC::Unreal::FVector(end.GetX(), end.GetY(), row.stop_z);
        });
    run(event("rp", "kvo:playerControl:v1",
              {Arg{std::string("spawn_test_item")}, Arg{std::int64_t{1}}, Arg{std::string("apple")}, Arg{10.0},
               Arg{20.0}, Arg{50.0}, Arg{90.0}, Arg{true}}));
    EXPECT_EQ(last_log(), u"server synchronized test apple spawned");
    ASSERT_NE(apple, nullptr);
    RC::Unreal::FVector at;
    ASSERT_TRUE(get_finite_actor_location(apple, at));
    EXPECT_EQ(at.GetZ(), row.want_z);
  }
  // The callback refers to variables of the loop that no longer exist here, so it must be taken
  // out before anything else sweeps in this world.
  RC::Unreal::StandIn::SetSweepBlocker(game->world, {});
}

TEST_F(ServerCommandsTest, PawnCommandsNeedAPawn) {
  // No local character has been made yet, so the command is refused and the freeze state must stay
  // untouched. The same message succeeds once there is a pawn.
  run(event("rp", "kvo:playerControl:v1", {Arg{std::string("freeze")}, Arg{true}}));
  EXPECT_EQ(last_log(), u"server Lua player control rejected: pawn unavailable");
  EXPECT_FALSE(mod->net.freeze.server_freeze);
  local_character();
  run(event("rp", "kvo:playerControl:v1", {Arg{std::string("freeze")}, Arg{true}}));
  EXPECT_TRUE(mod->net.freeze.server_freeze);
  EXPECT_TRUE(mod->net.freeze.anchor_valid);
  EXPECT_EQ(last_log(), u"server Lua freeze enabled");
}

}  // namespace
}  // namespace Brask
