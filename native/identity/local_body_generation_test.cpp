/*
 * Drives the private body generation one tick at a time on a fake clock, with scripted answers,
 * meshes and failures in place of the engine's. Most tests prepare a finished overlay first, since
 * the update returns early without one, then run ticks and check the status word, the record and
 * the number of clones. The timing cases depend on when the ticks fall: the first tick starts a
 * generation and later ones poll it. Cases that loop over rows call next_row before preparing the
 * overlay again.
 */
#include <vector>

#include "native/identity/local_identity_test_fixture.h"

namespace Brask::Testing {
namespace {

using Answer = IdentityHost::Answer;

class BodyGenerationTest : public LocalIdentityTest {
 protected:
  // Ticks every `step` ms for `total` ms.
  void run_for(double total, double step = 100) {
    // The tick comes before the clock moves, so run_for(400) ticks at 0, 100, 200 and 300 ms and
    // leaves the clock at 400. A status is therefore the one from the last tick, one step before
    // the current time.
    for (double t = 0; t < total; t += step) {
      mod->update_local_identity_body_generation();
      clock.advance_ms(step);
    }
  }
  std::string status() const { return narrow(mod->identity.body_generation_status); }
};

// Each row gives the answers to the update query, the meshes read and the time to run, then the
// status expected at the end. The longer runs show which states have a 30 s limit and which may go
// on without one.
TEST_F(BodyGenerationTest, SettleRuleOnTheFakeClock) {
  struct Row {
    const char* name;
    std::vector<Answer> answers;
    int meshes;  // 0: none, 1: one mesh, 2: a new mesh every read, 3: one mesh twice, then another
    double run_ms;
    const char* status;
    // The expected record kind, where 0 means that it is not checked. A settled run really leaves
    // the record at 2.
    std::uint8_t kind;
    double step = 100;  // the tick's spacing
  };
  const Row rows[] = {
      // Start, then reads at 100, 200, 300 ms: 150 ms and two equal reads after the update ended.
      {"settles after 150 ms and two equal reads", {Answer::idle}, 1, 400, "completed-private-body", 0},
      {"not yet at 200 ms", {Answer::idle}, 1, 250, "private-mesh-settling", 1},
      // Reads at 100 and 200 ms see one mesh, 300 ms a new one: it needs a second equal read at 400 ms.
      {"a new mesh after the window needs a second equal read", {Answer::idle}, 3, 350, "private-mesh-settling", 1},
      {"and then settles", {Answer::idle}, 3, 450, "completed-private-body", 0},
      {"an update restarts the window", {Answer::idle, Answer::updating, Answer::idle}, 1, 450,
       "private-mesh-settling", 1},
      {"no time limit while the system reports an update", {Answer::updating}, 1, 40000,
       "private-mutable-update-active", 1},
      {"a mesh changing on every read never settles nor times out", {Answer::idle}, 2, 40000,
       "private-mesh-settling", 1},
      {"no answer times out after 30 s", {Answer::none}, 1, 30200, "mutable-system-query-timeout", 3},
      {"no answer before 30 s waits", {Answer::none}, 1, 29000, "mutable-system-query-pending", 1},
      {"no mesh times out after 30 s", {Answer::idle}, 0, 30200, "private-generation-timeout", 3},
      // On a 75 ms tick the reads fall at 150 and 300 ms: the second is 150 ms after the first.
      {"settles exactly 150 ms after the update ended", {Answer::idle}, 1, 375, "completed-private-body", 0, 75},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    next_row();
    prepare_overlay();
    id->script->answers = row.answers;
    if (row.meshes == 1) id->script->meshes = {id->make_mesh(u"SK_Private")};
    if (row.meshes == 3) {
      UObject* first = id->make_mesh(u"SK_First");
      id->script->meshes = {first, first, id->make_mesh(u"SK_Second")};
    }
    if (row.meshes == 2) {
      // A run of 40000 ms has 400 ticks, the first of which only starts the generation, so 450
      // meshes are enough to give each read a new one.
      for (int i = 0; i < 450; ++i) {
        const std::string n = "SK_P" + std::to_string(i);
        id->script->meshes.push_back(id->make_mesh(std::u16string(n.begin(), n.end()).c_str()));
      }
    }
    run_for(row.run_ms, row.step);
    EXPECT_EQ(status(), row.status);
    if (row.kind != 0) {
      EXPECT_EQ(mod->identity.local_body_record.kind, row.kind);
    }
    // Holds for the timeout rows too: they end at most 200 ms after the failure, well inside the
    // 2000 ms retry delay.
    EXPECT_EQ(id->script->clones, 1U);
  }
}

// Covers everything a commit changes: the captured body with its armor index and path, the
// identity generation, the head layer's delay, the epoch and the rooting of the mesh.
TEST_F(BodyGenerationTest, ACommittedBodyBecomesTheCapturedGameBody) {
  prepare_overlay();
  UObject* generated = id->make_mesh(u"SK_Private");
  id->script->meshes = {generated};
  const std::uint32_t generation = mod->identity.identity_generation;
  // A retry time far in the future, to show that the commit clears it instead of letting the head
  // layer wait it out.
  mod->identity.local_identity_head_layer.next_attempt_ms = 99999999;
  run_for(400);
  const IdentityState& s = mod->identity;
  EXPECT_EQ(s.captured_game_body, generated);
  EXPECT_EQ(s.captured_body_armor_index, 255);
  EXPECT_EQ(s.captured_body_path, u"/Game/Test/SK_Private.SK_Private");
  EXPECT_EQ(s.identity_generation, generation + 1);
  EXPECT_EQ(s.local_identity_head_layer.next_attempt_ms, 0);
  EXPECT_EQ(s.completed_body_epoch, s.body_generation_epoch);
  EXPECT_TRUE(root_set_has(generated));
  // The text hard-codes generation=1, so it also relies on the identity generation being 0 before
  // the commit.
  EXPECT_EQ(count_of(debug_log(), "local identity private body committed epoch=1 generation=1 mesh=/Game/Test/SK_Private.SK_Private"), 1U);
  // The generation asked for a high-priority update on a clone, never on the player's own instance.
  EXPECT_EQ(id->script->updates, 1U);
}

// The mesh settles like any other and is refused only at the last step. The run ends before the
// retry is due, so the failure status is still there to check.
TEST_F(BodyGenerationTest, TheIdentitysOwnPrebakedMeshIsRejected) {
  prepare_overlay();
  id->script->meshes = {identity_mesh};
  run_for(400);
  EXPECT_EQ(status(), "private-body-mesh-rejected");
  EXPECT_NE(mod->identity.captured_game_body, identity_mesh);
}

// Walks through a whole epoch: a timeout, the retry delay, a second timeout and the final state
// that only a new epoch ends here.
TEST_F(BodyGenerationTest, TwoFailedAttemptsEndTheEpochTimedOut) {
  prepare_overlay();
  id->script->answers = {Answer::none};
  id->script->meshes = {id->make_mesh(u"SK_Private")};
  run_for(30200);
  EXPECT_EQ(status(), "mutable-system-query-timeout");
  run_for(1500);  // the retry waits 2000 ms
  EXPECT_EQ(id->script->clones, 1U);
  // These ticks reach 32200 ms, past the end of the delay that began with the failure just after
  // 30 s.
  run_for(600);
  EXPECT_EQ(id->script->clones, 2U);
  // Long enough for the second attempt to reach its own 30 s limit. The next tick reports
  // timed-out at once, because the attempt limit is checked before the retry delay.
  run_for(31000);
  EXPECT_EQ(status(), "timed-out");
  run_for(10000);
  EXPECT_EQ(status(), "timed-out");
  EXPECT_EQ(id->script->clones, 2U);
  EXPECT_EQ(count_of(debug_log(), "local identity body generation timed out epoch=1 attempts=2"), 1U);
  // A new epoch starts over.
  mod->begin_body_generation_epoch("skin-authoritative-change");
  id->script->answers = {Answer::idle};
  run_for(400);
  EXPECT_EQ(status(), "completed-private-body");
}

// The clone fails before the attempt is counted, so the limit of two never applies and the try
// repeats every 2000 ms.
TEST_F(BodyGenerationTest, AFailedCloneIsRetriedWithoutCountingAnAttempt) {
  prepare_overlay();
  id->script->refuse_clone = true;
  run_for(10000);
  EXPECT_EQ(status(), "private-instance-clone-failed");
  EXPECT_EQ(mod->identity.local_body_record.attempts, 0);
  // Tries fall at 0, 2000, 4000, 6000 and 8000 ms, which gives five log lines; the check asks for
  // at least four.
  EXPECT_GE(count_of(debug_log(), "stage=private-instance-clone-failed attempt=0"), 4U);
}

TEST_F(BodyGenerationTest, ArmorSlotsAndFailures) {
  struct Row {
    const char* name;
    std::map<std::u16string, std::u16string> slots;
    bool refuse_options;
    bool fail_update;
    const char* status;
  };
  // A refused set adds no slot and would end in the no-slots status. The mismatch expected in the
  // second row therefore needs a set that reports success and a read-back that differs.
  const Row rows[] = {
      {"an armor without slot options", {}, false, false, "armor-visual-has-no-mutable-slots"},
      {"an option the instance does not take", {{u"Armor", u"Sld_Torso"}}, true, false, "body-slot-readback-mismatch"},
      {"a refused update", {{u"Armor", u"Sld_Torso"}}, false, true, "private-async-update-failed"},
      {"slots set and read back", {{u"Armor", u"Sld_Torso"}, {u"Boots", u"Sld_Boots"}}, false, false,
       "private-generation-started"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    next_row();
    prepare_overlay();
    const std::u16string suffix(1, char16_t(u'A' + n++));
    UObject* armor_visuals = id->make_visual_definition((u"VD_Sld" + suffix).c_str(), row.slots);
    id->make_armor(u"Sld_Armor", armor_visuals);
    // Index 1 is the catalog's first entry, which has to be Sld_Armor for the class name check
    // below to hold.
    mod->items.armor.settled_index = 1;
    host->store->refuse_options = row.refuse_options;
    id->script->fail_update = row.fail_update;
    // A single tick is enough, since slot and update failures are found in the same call that
    // starts the generation.
    mod->update_local_identity_body_generation();
    EXPECT_EQ(status(), row.status);
    const IdentityVisualRecord& r = mod->identity.local_body_record;
    // True for the failing rows as well, because every failure here comes after the clone and so
    // costs an attempt.
    EXPECT_EQ(r.attempts, 1);
    EXPECT_EQ(narrow(r.texts[0]), "Sld_Armor");
    if (std::string(row.status) == "private-generation-started") {
      EXPECT_EQ(r.definition_slots, 2U);
      // All armor slots are reset to None, not only the two that the definition fills.
      EXPECT_EQ(r.reset_slots, 22U);
      EXPECT_EQ(narrow(r.texts[8]), "Sld_Torso");
      EXPECT_EQ(narrow(r.texts[9]), "Sld_Torso");
      EXPECT_EQ(host->store->options[r.instance][u"Boots"], u"Sld_Boots");
      EXPECT_EQ(host->store->options[r.instance][u"Head"], u"Head_01");
    }
  }
}

// The counterpart of the first row above: the no-slots failure applies only to a worn armor.
TEST_F(BodyGenerationTest, NoArmorAcceptsZeroDefinitionSlots) {
  prepare_overlay();
  mod->update_local_identity_body_generation();
  EXPECT_EQ(status(), "private-generation-started");
}

// The captured body was taken with armor 1 while none is worn now, so the unarmored body replaces
// it and completes the epoch in one tick, without any clone.
TEST_F(BodyGenerationTest, TakingTheArmorOffFallsBackToTheUnarmoredBody) {
  prepare_overlay();
  IdentityState& s = mod->identity;
  UObject* unarmored = id->make_mesh(u"SK_Unarmored");
  s.unarmored_game_body = unarmored;
  s.captured_game_body = id->make_mesh(u"SK_Armored");
  s.captured_body_armor_index = 1;
  mod->update_local_identity_body_generation();
  EXPECT_EQ(status(), "completed-live-body");
  EXPECT_EQ(s.captured_game_body, unarmored);
  EXPECT_EQ(s.captured_body_armor_index, 0);
  EXPECT_EQ(id->script->clones, 0U);
}

// Body 80 lies past the prebaked range of 1 to 74. The epoch is begun by hand because the status
// is written only when one exists.
TEST_F(BodyGenerationTest, AnIdentityWithoutPrebakedBodyNeedsNone) {
  mod->identity.appearance_received = true;
  mod->identity.body_index = 80;
  mod->begin_body_generation_epoch("appearance-authoritative-change");
  mod->update_local_identity_body_generation();
  EXPECT_EQ(status(), "not-required");
  EXPECT_EQ(mod->identity.completed_body_epoch, mod->identity.body_generation_epoch);
}

// The update is still running when the epoch changes. The old instance must be dropped, or its
// mesh could be committed for the new identity.
TEST_F(BodyGenerationTest, ANewEpochDuringAGenerationResetsTheRecord) {
  prepare_overlay();
  id->script->answers = {Answer::updating};
  run_for(300);
  EXPECT_EQ(mod->identity.local_body_record.kind, 1);
  UObject* generator = mod->identity.local_body_record.generator;
  mod->begin_body_generation_epoch("appearance-authoritative-change");
  EXPECT_EQ(mod->identity.local_body_record.kind, 0);
  EXPECT_EQ(mod->identity.local_body_record.instance, nullptr);
  EXPECT_EQ(mod->identity.local_body_record.generator, generator);  // the generator survives resets
  EXPECT_EQ(mod->identity.body_generation_epoch, 2U);
}

}  // namespace
}  // namespace Brask::Testing
