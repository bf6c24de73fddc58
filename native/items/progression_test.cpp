// Progression packets, the vitals mirrors, the setters against the host's ability system and the pass.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "native/engine/item_catalog.h"
#include "native/items/items_test_fixture.h"

namespace Brask {
namespace {

using Testing::ItemsTest;
using Testing::PacketBuilder;

class ProgressionTest : public ItemsTest {
 protected:
  // Builds a delta by byte offset. The width of each field comes from the argument's type, so the
  // parameter types are part of the layout: index fills bytes 27 and 28, kind sits at 29, and
  // second fills 35 to 38, which ends the 39 bytes.
  static std::vector<std::uint8_t> delta(std::uint32_t player, std::uint32_t revision, std::uint16_t index,
                                         std::uint8_t kind, std::uint8_t flags, float value, float second = 0) {
    return PacketBuilder(15, 39)
        .put(7, player)
        .put(15, revision)
        .put(27, index)
        .put(29, kind)
        .put(30, flags)
        .put(31, value)
        .put(35, second)
        .bytes;
  }
  // A snapshot has its revision at byte 11, where a delta has it at 15. The mask fills bytes 23 to
  // 30, and the tests add the value of stat i at 31 + 4 * i, which is why the builder is returned
  // and not its bytes.
  static PacketBuilder snapshot(std::uint32_t player, std::uint32_t revision, std::uint64_t mask) {
    PacketBuilder b(16, 521);
    // The explicit type keeps the literal 2, an int by itself, to one byte.
    b.put(7, player).put(11, revision).put(23, mask).put<std::uint8_t>(284, 2);
    return b;
  }
  ProgressionRecord& p() { return mod->items.progression; }
};

TEST_F(ProgressionTest, DeltasNeedTheFlagAndAnOrderedRevision) {
  mod->apply_progression_delta(delta(7, 3, 24, 0, 0, 5));  // flag bit 1 clear
  EXPECT_EQ(p().revision, 0U);
  // Flags 2 has bit 1 set, the one difference from the delta before it.
  mod->apply_progression_delta(delta(7, 3, 24, 0, 2, 5));
  EXPECT_EQ(p().revision, 3U);
  EXPECT_FLOAT_EQ(p().pending[24], 5);
  EXPECT_NE(p().pending_mask & stat_bit(24), 0U);
  // Revision 2 is behind the held 3, so its 6 must not replace the stored 5.
  mod->apply_progression_delta(delta(7, 2, 24, 0, 2, 6));
  EXPECT_FLOAT_EQ(p().stored[24], 5);
  mod->apply_progression_delta(delta(7, 0, 24, 0, 2, 6));  // revision 0 always passes
  EXPECT_EQ(p().revision, 0U);
  mod->apply_progression_delta(delta(7, 1, 59, 0, 2, 6));  // only the revision
  EXPECT_EQ(p().revision, 1U);
  // The 6 expected below came with the revision 0 delta. This one has the flag and a revision that
  // is not behind, so it is the NaN alone that gets it refused.
  mod->apply_progression_delta(delta(7, 1, 24, 0, 2, std::nanf("")));
  EXPECT_FLOAT_EQ(p().stored[24], 6);
  // Kind 1 turns the index into a skill number. Flags 3 is the required bit 1 plus bit 0, and the
  // skill ends up learned although the value is 0.
  mod->apply_progression_delta(delta(7, 1, 3, 1, 3, 0));
  EXPECT_TRUE(mod->items.learned_skills.learned(3));
  // Kind 2 carries the guild in the low byte of the index: 0x0105 gives 5, and the high byte 1 is
  // not part of the target.
  mod->apply_progression_delta(delta(7, 1, 0x0105, 2, 2, 0));
  EXPECT_EQ(p().guild_target, 5);
  EXPECT_TRUE(p().guild_pending);
  // A remote player's delta goes to its context.
  mod->apply_progression_delta(delta(30, 4, 24, 0, 2, 9));
  ASSERT_NE(mod->find_player_context(30), nullptr);
  EXPECT_FLOAT_EQ(mod->find_player_context(30)->remote_items.progressionValues[24], 9);
}

TEST_F(ProgressionTest, SnapshotsDropNonFiniteStatsInTheMaskAndZeroTheRest) {
  // Stats 20 and 21 go to bytes 111 and 115. Both are in the mask, so the infinity in the first
  // rejects the whole packet: the revision stays 0 although stat 21 holds a plain 100.
  auto bad = snapshot(7, 5, stat_bit(20) | stat_bit(21));
  bad.put(31 + 4 * 20, std::numeric_limits<float>::infinity()).put(31 + 4 * 21, 100.0F);
  mod->apply_progression_snapshot(bad.bytes);
  EXPECT_EQ(p().revision, 0U);
  EXPECT_FALSE(p().progression_received);

  auto ok = snapshot(7, 5, stat_bit(21) | stat_bit(24));
  // The NaN lands at byte 151, stat 30, whose mask bit is clear. Such a value must neither reject
  // the packet nor reach the record.
  ok.put(31 + 4 * 21, 150.0F).put(31 + 4 * 24, 3.0F).put(31 + 4 * 30, std::nanf(""));
  mod->apply_progression_snapshot(ok.bytes);
  EXPECT_EQ(p().revision, 5U);
  EXPECT_EQ(p().stored[30], 0.0F);  // outside the mask: kept as 0, not NaN
  EXPECT_FLOAT_EQ(p().stored[24], 3.0F);
  // The first snapshot with a revision marks all 71 skills pending.
  EXPECT_EQ(p().pending_skills[0], ~std::uint64_t{0});
  // The 71 skills span two words: 0 to 63 fill the first, and the other 7 give (1 << 7) - 1 = 127
  // in the second.
  EXPECT_EQ(p().pending_skills[1], (std::uint64_t{1} << 7) - 1);
  EXPECT_TRUE(p().guild_pending);
}

TEST_F(ProgressionTest, AFirstEmptySnapshotIsIgnored) {
  mod->apply_progression_snapshot(snapshot(7, 0, 0).bytes);
  EXPECT_FALSE(p().progression_received);
}

TEST_F(ProgressionTest, HealthAndManaAreClampedAndQueuedOnlyOnChange) {
  // Stat 20 is the health and 21 its maximum; 150 is cut to the maximum of 100 that came with it.
  EXPECT_TRUE(mod->store_authoritative_health(150, 100));
  EXPECT_FLOAT_EQ(p().stored[20], 100);
  EXPECT_FLOAT_EQ(p().stored[21], 100);
  // A maximum of 0 or NaN gives nothing to clamp against, so the call is refused and the earlier
  // pair stays.
  EXPECT_FALSE(mod->store_authoritative_health(10, 0));
  EXPECT_FALSE(mod->store_authoritative_health(10, std::nanf("")));
  EXPECT_FLOAT_EQ(p().stored[20], 100);

  mod->store_authoritative_mana(50, 80, u"test");
  EXPECT_EQ(mod->combat.magic_stage, "mana-correction-test");
  // Clearing the mask and planting a marker stage make the effect of the next call visible on its
  // own.
  p().pending_mask = 0;
  mod->combat.magic_stage = "x";
  // 50.005 differs from the stored 50 by 0.005, too little to count as a change: no stat is queued
  // and the stage keeps its marker.
  mod->store_authoritative_mana(50.005F, 80, u"again");
  EXPECT_EQ(p().pending_mask, 0U);
  EXPECT_EQ(mod->combat.magic_stage, "x");
}

TEST_F(ProgressionTest, ReapplyWithoutAManaMaximumUsesAHundred) {
  p().stored_mask = stat_bit(35) & 0;  // nothing stored yet
  p().stored_mask |= stat_bit(35);
  p().stored[35] = 40;
  // Just the current mana is marked as stored, so both maxima fall back to 100 while the 40 passes
  // through unchanged.
  mod->reapply_authoritative_vitals(u"r");
  EXPECT_FLOAT_EQ(mod->items.vitals.max_mana, 100);
  EXPECT_FLOAT_EQ(mod->items.vitals.mana_display_max, 100);
  EXPECT_FLOAT_EQ(mod->items.vitals.mana_display_current, 40);
}

TEST_F(ProgressionTest, SetStatClampsWritesAndReadsBack) {
  auto c = local_character();
  EXPECT_TRUE(mod->set_authoritative_stat(c.actor, 21, 250));
  EXPECT_FLOAT_EQ(host->attribute(c, u"AttributeSet_Health", u"MaxHealth"), 250);
  EXPECT_EQ(mod->items.last_result, "set-stat-ok:max_health");
  // Level has no attribute in this build: the set is not found.
  EXPECT_FALSE(mod->set_authoritative_stat(c.actor, 24, 2000000));
  EXPECT_EQ(mod->items.last_result, "set-stat-attribute-set-not-ready");
  // Strength is found in its own set; dexterity through the sampler's sets.
  EXPECT_TRUE(mod->set_authoritative_stat(c.actor, 13, 30));
  EXPECT_FLOAT_EQ(host->attribute(c, u"AttributeSet_Dexterity", u"Dexterity"), 30);
  EXPECT_TRUE(mod->set_authoritative_stat(c.actor, 37, 9));  // clamped to 6
  EXPECT_FLOAT_EQ(host->attribute(c, u"AttributeSet_Mana", u"MagicianLevel"), 6);
  EXPECT_TRUE(mod->items.target.magician_level_matches);
  // From here the host reads Strength back 1 away from what was written, so a write that went
  // through still counts as failed.
  host->world->readback_offset[u"Strength"] = 1;
  EXPECT_FALSE(mod->set_authoritative_stat(c.actor, 51, 10));
  EXPECT_EQ(mod->items.last_result, "set-stat-readback-failed");
  // The readback offset is still in place, yet the result names the write: a failed write is
  // reported before any readback counts.
  host->world->failing.insert(u"TrySetAttributeBaseValue");
  EXPECT_FALSE(mod->set_authoritative_stat(c.actor, 51, 10));
  EXPECT_EQ(mod->items.last_result, "set-stat-write-failed");
  // Both faults are still switched on, so this result also shows that the value is checked before
  // the host is asked to write.
  EXPECT_FALSE(mod->set_authoritative_stat(c.actor, 51, std::nanf("")));
  EXPECT_EQ(mod->items.last_result, "set-stat-invalid-input");
}

TEST_F(ProgressionTest, ThePassWritesMaximaBeforeTheirValues) {
  auto c = local_character();
  mod->store_authoritative_health(80, 200);
  // The failed pass must leave both stats pending. They are not stored again before the second
  // pass, which still has to write them.
  host->world->failing.insert(u"TrySetAttributeBaseValue");
  mod->run_progression_and_grant_pass(c.actor, true);
  EXPECT_TRUE(host->world->calls.empty());
  host->world->failing.clear();
  mod->run_progression_and_grant_pass(c.actor, false);
  // Health is stat 20 and its maximum 21, so a plain walk in index order would give the reverse of
  // this list.
  const std::vector<std::string> expected = {"TrySetAttributeBaseValue:MaxHealth", "TrySetAttributeBaseValue:Health"};
  EXPECT_EQ(host->world->calls, expected);
  EXPECT_EQ(p().pending_mask & kVitalStatMask, 0U);
  // The vitals-only pass writes health and mana too, each after its maximum.
  host->world->calls.clear();
  mod->store_authoritative_health(90, 210);
  mod->store_authoritative_mana(30, 80, u"test");
  mod->run_progression_and_grant_pass(c.actor, true);
  // Both maxima come before either value; the order is not pair by pair.
  const std::vector<std::string> vitals = {"TrySetAttributeBaseValue:MaxHealth", "TrySetAttributeBaseValue:MaxMana",
                                           "TrySetAttributeBaseValue:Health", "TrySetAttributeBaseValue:Mana"};
  EXPECT_EQ(host->world->calls, vitals);
  EXPECT_EQ(p().pending_mask & kVitalStatMask, 0U);
}

TEST_F(ProgressionTest, PendingSkillsAreUnlearnedWithinTheBudget) {
  auto c = local_character();
  // Two skills get an effect class in the host. The other rows stay without one and must cost no
  // call.
  host->effect_class(u"GE_Skill_Acrobatics");
  host->effect_class(u"GE_Skill_Scavenging");
  // All 71 skills are queued while none is marked as learned, so the pass has to take them away,
  // not grant them.
  p().pending_skills = {~std::uint64_t{0}, (std::uint64_t{1} << 7) - 1};
  mod->run_progression_and_grant_pass(c.actor, false);
  // Only the two rows with a class are attempted; both are removed by source.
  const std::vector<std::string> expected = {"RemoveActiveGameplayEffectBySourceEffect:GE_Skill_Acrobatics",
                                             "RemoveActiveGameplayEffectBySourceEffect:GE_Skill_Scavenging"};
  EXPECT_EQ(host->world->calls, expected);
  // Bit 0 is Acrobatics, skill 0; a successful removal takes the skill out of the queue.
  EXPECT_EQ(p().pending_skills[0] & 1U, 0U);
  EXPECT_EQ(mod->items.last_result, "unlearn-skill-ok:scavenging");
  // Learning removes, then applies.
  host->world->calls.clear();
  EXPECT_TRUE(mod->set_authoritative_skill(c.actor, 0, true));
  EXPECT_EQ(host->world->calls.back(), "BP_ApplyGameplayEffectToSelf:GE_Skill_Acrobatics");
  // Skill 1 has no effect class in this host, so learning it fails before there is anything to
  // apply.
  EXPECT_FALSE(mod->set_authoritative_skill(c.actor, 1, true));
  EXPECT_EQ(mod->items.last_result, "set-skill-effect-not-ready");
}

TEST_F(ProgressionTest, GuildZeroRemovesEveryGuildAndSetsNone) {
  auto c = local_character();
  RC::Unreal::UClass* guru = host->effect_class(u"GE_Guild_Human_SwampCamp_Guru");
  EXPECT_TRUE(mod->set_authoritative_guild(c.actor, 13));
  EXPECT_EQ(host->world->true_guild[c.state], guru);
  EXPECT_EQ(host->world->effects[c.asc][guru], 1);
  EXPECT_TRUE(mod->set_authoritative_guild(c.actor, 0));
  EXPECT_EQ(host->world->true_guild[c.state], nullptr);
  // Uses count, since the subscript operator would insert the missing guild and hide that it was
  // removed.
  EXPECT_EQ(host->world->effects[c.asc].count(guru), 0U);
  EXPECT_EQ(mod->items.last_result, "set-guild-ok:none");
  // Guild 5 is a valid number whose effect class was not registered, while 14 below is already
  // past the valid range. The two cases must give different results.
  EXPECT_FALSE(mod->set_authoritative_guild(c.actor, 5));
  EXPECT_EQ(mod->items.last_result, "set-guild-effect-not-found");
  EXPECT_FALSE(mod->set_authoritative_guild(c.actor, 14));
  EXPECT_EQ(mod->items.last_result, "set-guild-invalid-input");
  // A character state that cannot take the guild: the pass keeps it pending for the next one.
  UObject* mute = RC::Unreal::StandIn::NewObject(
      Testing::ClassBuilder(u"/Script/Kvo", u"MuteCharacterState").object(u"AbilitySystemComponent", host->ability_system).get(),
      c.actor, u"MuteState");
  *mute->GetValuePtrByPropertyNameInChain<UObject*>(u"AbilitySystemComponent") = c.asc;
  *c.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CharacterState") = mute;
  // The replacement state class declares the AbilitySystemComponent property but no SetTrueGuild
  // function, so the guild cannot be written to it.
  p().guild_target = 13;
  p().guild_pending = true;
  mod->run_progression_and_grant_pass(c.actor, false);
  EXPECT_EQ(mod->items.last_result, "set-guild-state-write-failed");
  EXPECT_TRUE(p().guild_pending);
}

TEST_F(ProgressionTest, TheGuildCallTakesAParameterBlockOfAtMost128Bytes) {
  // The sizes sit at the smallest block that holds the parameter and on both sides of the limit.
  const struct {
    int size;
    bool called;
    const char16_t* name;
  } cases[] = {{8, true, u"GuildState8"}, {128, true, u"GuildState128"}, {129, false, u"GuildState129"}};
  for (const auto& k : cases) {
    int calls = 0;
    // The class pointer takes 8 bytes, so an offset of k.size - 8 makes the block end at k.size:
    // offset 0 gives 8, 120 gives 128 and 121 gives 129.
    auto* cls = Testing::ClassBuilder(u"/Script/Kvo", k.name)
                    .function(u"SetTrueGuild",
                              Testing::FunctionSpec().at(k.size - 8).class_param(
                                  u"GuildEffectClass", RC::Unreal::UClass::StaticClass()),
                              [&](Testing::Call&) { ++calls; })
                    .get();
    UObject* state = RC::Unreal::StandIn::NewObject(cls, RC::Unreal::StandIn::GetPackage(u"/Game/Guild"), k.name);
    RC::Unreal::UFunction* f = cls->FindFunction(RC::Unreal::FName(u"SetTrueGuild"));
    ASSERT_NE(f, nullptr);
    // Pins the size the engine type reports. Without this a change in the layout rules could move
    // the cases away from the limit unnoticed.
    ASSERT_EQ(f->GetParmsSize(), k.size);
    EXPECT_EQ(invoke_set_true_guild(state, nullptr), k.called) << k.size;
    EXPECT_EQ(calls, k.called ? 1 : 0) << k.size;
  }
}

TEST_F(ProgressionTest, ARebindRequeuesSkillsGuildAndArmor) {
  auto c = local_character();
  mod->items.armor.enabled = true;
  auto s = snapshot(7, 5, stat_bit(24));
  s.put(31 + 4 * 24, 3.0F);
  mod->apply_progression_snapshot(s.bytes);
  // The snapshot has queued the skills and the guild itself. Emptying both queues leaves the
  // rebind as the sole source of what is found below.
  p().pending_skills = {};
  p().guild_pending = false;
  auto& t = mod->items.target;
  // Values other than the defaults, so that the reset by the rebind can be told from fields that
  // were never set.
  t.magician_level_readback = 5;
  t.magician_level_read = true;
  t.magician_level_matches = true;
  mod->rebind_progression_target(c.actor);
  EXPECT_EQ(mod->items.target.rebinds, 1U);
  EXPECT_EQ(t.magician_level_readback, 0);
  EXPECT_FALSE(t.magician_level_read);
  EXPECT_FALSE(t.magician_level_matches);
  EXPECT_EQ(p().pending_skills[1], (std::uint64_t{1} << 7) - 1);
  EXPECT_TRUE(p().guild_pending);
  EXPECT_TRUE(mod->items.armor.correction);
  EXPECT_EQ(feature_log("armor-authority.log").size(), 1U);
  mod->rebind_progression_target(c.actor);  // same target: nothing
  EXPECT_EQ(mod->items.target.rebinds, 1U);
}

TEST_F(ProgressionTest, AMagicLevelWithinAHundredthMatches) {
  auto c = local_character();
  p().stored_mask |= stat_bit(37);
  p().stored[37] = 3;
  // The live level becomes 3.005 while the stored one stays 3, a gap of 0.005 that the check must
  // accept.
  ASSERT_TRUE(mod->set_authoritative_stat(c.actor, 37, 3.005F));
  p().pending_mask = 0;
  mod->check_magician_level(c.actor);
  EXPECT_TRUE(mod->items.target.magician_level_matches);
  // Now the stored level is 4 against a live 3.005. The check must clear the match and queue stat
  // 37 again, so that a later pass writes it.
  p().stored[37] = 4;
  mod->check_magician_level(c.actor);
  EXPECT_FALSE(mod->items.target.magician_level_matches);
  EXPECT_NE(p().pending_mask & stat_bit(37), 0U);
  EXPECT_EQ(mod->items.last_result, "live-magician-level-mismatch-retry");
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

TEST_F(ProgressionTest, AFullPassSpendsSixteenAttemptsAcrossStatsSkillsAndGrants) {
  auto c = local_character();
  // This local name hides the fixture's p() for the rest of the test.
  auto& p = mod->items.progression;
  host->effect_class(u"GE_Skill_Acrobatics");
  host->effect_class(u"GE_Skill_Scavenging");
  for (const auto& row : rune_catalog()) host->item_class(row.class_name);
  for (std::size_t i = 0; i < kStatCount; ++i) p.pending[i] = 10;
  // Sets one bit for each stat; the shift is defined as long as kStatCount stays below 64. The
  // rune mask below needs fewer than 32 rows in the same way.
  p.pending_mask = (std::uint64_t{1} << kStatCount) - 1;
  p.pending_skills = {~std::uint64_t{0}, (std::uint64_t{1} << 7) - 1};
  mod->items.grants.pendingRuneGrantMask = (1U << rune_catalog().size()) - 1;
  mod->run_progression_and_grant_pass(c.actor, false);
  const auto& calls = host->world->calls;
  // rfind with position 0 can match at the start alone, which makes it a prefix test.
  auto count = [&](std::string_view prefix) {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
  };
  const auto stats = count("TrySetAttributeBaseValue:");
  const auto skills = count("RemoveActiveGameplayEffectBySourceEffect:GE_Skill_");
  const auto runes = count("AddItemOfClass:");
  EXPECT_EQ(skills, 2);
  EXPECT_GT(runes, 0);
  // The three kinds of work share one budget. With the 2 skill calls fixed, stats and runes split
  // the other 14, so a change in the stat count moves the rune count too.
  EXPECT_EQ(stats + skills + runes, 16);
  // What was left over waits for the next pass.
  EXPECT_NE(mod->items.grants.pendingRuneGrantMask.load(), 0U);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// The status file follows the pass: a pass on a tick whose remainder by 300 is
// below 8, with debug writes on; nothing else writes it.
TEST_F(ProgressionTest, TheStatusFileIsWrittenOnAPassNearEveryThreeHundredthTick) {
  auto c = local_character();
  const auto status = runtime_.path / "player-progression-status.json";
  // The remainders by 300 are 0, 7, 8 and 299, the second and third lying on both sides of the
  // limit. Tick 1200 has remainder 0 but debug writes off.
  struct Row {
    bool debug_writes;
    std::uint64_t tick;
    bool written;
  } rows[] = {{true, 600, true}, {true, 907, true}, {true, 908, false}, {true, 1199, false}, {false, 1200, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tick);
    std::filesystem::remove(status);
    mod->core.options.debug_writes = row.debug_writes;
    mod->core.tick.tick_count = row.tick;
    // Resets the last pass for each row, so that the spacing between passes cannot skip one and
    // the row tests the tick rule alone.
    mod->items.target.last_pass_tick = -1;
    mod->update_local_authority(c.actor);
    EXPECT_EQ(std::filesystem::exists(status), row.written);
  }
  // A tick the pass skips (fewer than 8 since the last) writes nothing either.
  mod->core.options.debug_writes = true;
  // Tick 1500 has remainder 0 and would write the file if the pass ran, but 1495 is just 5 ticks
  // back. The last row left no file behind.
  mod->core.tick.tick_count = 1500;
  mod->items.target.last_pass_tick = 1495;
  mod->update_local_authority(c.actor);
  EXPECT_FALSE(std::filesystem::exists(status));
}


// Under ThreadSanitizer: the catalog written from the framework's update thread
// (as the first runtime set-up may do) while the game thread's authority passes
// write the status file share nothing but the read-only options.
TEST_F(ProgressionTest, TheCatalogOnTheUpdateThreadRacesNothingOfTheGameThread) {
  auto c = local_character();
  // Set before the thread starts and not changed afterwards, so both threads may read the options
  // without a lock.
  mod->core.options.debug_writes = true;
  // The game thread waits for this flag before its first pass, so that the two pieces of work can
  // overlap and do not simply run one after the other.
  std::atomic<bool> started{false};
  std::thread update([&] {
    started.store(true);
    mod->write_progression_catalog();
  });
  while (!started.load()) std::this_thread::yield();
  // Steps of 8 meet the least spacing between passes. Ticks such as 304, 600 and 904 have
  // remainders below 8 and write the status file while the catalog may still be in progress.
  for (std::uint64_t tick = 0; tick < 1200; tick += 8) {
    mod->core.tick.tick_count = tick;
    mod->update_local_authority(c.actor);
  }
  // The join comes before the file checks, as the catalog is complete only then; destroying a
  // thread that is still joinable would also end the program.
  update.join();
  EXPECT_TRUE(std::filesystem::exists(runtime_.path / "player-progression-catalog.json"));
  EXPECT_TRUE(std::filesystem::exists(runtime_.path / "player-progression-status.json"));
}

}  // namespace
}  // namespace Brask
