/*
 * Drives the publication of the local player's body step by step, against a clock the test moves
 * by hand. A test brings the record of player 7 into a pending state, by a retirement or by the
 * in-place binding, then writes a mesh into the pawn's SkinnedAsset and calls
 * update_local_identity_body_publication. The stage text and the pending flags show how far the
 * update got. Since the state lives in the record between calls, the order of the steps and the
 * time between them decide the result.
 */
#include <vector>

#include "native/engine/property_access.h"
#include "native/identity/local_identity_test_fixture.h"

namespace Brask::Testing {
namespace {

using Answer = IdentityHost::Answer;

class PublicationTest : public LocalIdentityTest {
 protected:
  void SetUp() override {
    LocalIdentityTest::SetUp();
    mod->apply_customization_packet(packet(7, 1, 1));
    other_body = id->make_mesh(u"SK_Other");
    identity_mesh = id->make_mesh(u"SK_Xardas");
    // With this set, the update can tell the identity's own mesh from a game body when both are
    // live objects.
    mod->identity.prepared_identity_mesh = identity_mesh;
    mod->identity.skin_sequence = 1;  // the server's skin arrived
  }
  // at() throws when SetUp's packet made no record, where operator[] would quietly add an empty
  // one.
  CustomizationRecord& record() { return registry().records.at(7); }
  std::string stage() { return narrow(record().publication_stage); }

  UObject* other_body = nullptr;
};

// Plain publication: the body must be readable and the same handle at two checks 150 ms apart.
TEST_F(PublicationTest, APlainPublicationWaitsForTheSameBodyOver150Ms) {
  struct Step {
    // Counted from the step before, and applied before the update runs.
    double advance_ms;
    int shown;  // 0 game body, 1 another body, 2 the identity mesh
    bool published;
    const char* stage;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  // In the first row the updates run at 0, 100 and 150 ms, and the last closes the window. In the
  // second the swap at 150 ms opens a new window, so ready comes at 300 ms. In the third no window
  // opens until the game body appears at 450 ms, so ready comes at 600 ms.
  const Row rows[] = {
      {"the same body twice 150 ms apart",
       {{0, 0, false, "body-publication-stabilizing"}, {100, 0, false, "body-publication-stabilizing"},
        {50, 0, true, "body-publication-ready"}}},
      {"a body swapped inside the window restarts it",
       {{0, 0, false, "body-publication-stabilizing"}, {150, 1, false, "body-publication-stabilizing"},
        {150, 1, true, "body-publication-ready"}}},
      {"the identity's prebaked mesh is never published",
       {{0, 2, false, "body-publication-live-body-unreadable"}, {150, 2, false, "body-publication-live-body-unreadable"},
        {150, 2, false, "body-publication-live-body-unreadable"}, {150, 0, false, "body-publication-stabilizing"},
        {150, 0, true, "body-publication-ready"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    next_row();
    // Sets publication_pending to 1 again, so a row doesn't start from the published state the row
    // before it ended in.
    ASSERT_TRUE(mod->retire_local_customization_ownership(7));
    record().body_schedule.dirty = 0;
    for (const Step& step : row.steps) {
      clock.advance_ms(step.advance_ms);
      UObject* shown = step.shown == 0 ? game_body : step.shown == 1 ? other_body : identity_mesh;
      write_object_property(pawn.body, u"SkinnedAsset", shown);
      mod->update_local_identity_body_publication();
      EXPECT_EQ(record().publication_pending, step.published ? 0 : 1);
      EXPECT_EQ(stage(), step.stage);
      if (!step.published) {
        EXPECT_EQ(record().body_schedule.held, 1);  // the body's customization waits
      }
    }
  }
}

TEST_F(PublicationTest, NothingIsPublishedWhileTheIdentityChanges) {
  ASSERT_TRUE(mod->retire_local_customization_ownership(7));
  mod->identity.identity_dirty = true;
  // Five updates spread over 600 ms would be ample for the 150 ms window, so the flag alone holds
  // the publication back.
  for (int i = 0; i < 5; ++i) {
    mod->update_local_identity_body_publication();
    clock.advance_ms(150);
  }
  EXPECT_EQ(record().publication_pending, 1);
  EXPECT_EQ(record().body_schedule.dirty, 1);  // marked by the retirement, not by a publication
  mod->identity.identity_dirty = false;
  // This update opens the window and the one 150 ms later closes it.
  mod->update_local_identity_body_publication();
  clock.advance_ms(150);
  mod->update_local_identity_body_publication();
  EXPECT_EQ(record().publication_pending, 0);
}

TEST_F(PublicationTest, AnInstancePublicationNeedsTheInstancesMeshOnTheBody) {
  IdentityState& s = mod->identity;
  s.skin_received = true;
  s.skin_index = 8;
  s.identity_dirty = true;
  id->make_character_definition(u"CharacterDefinition_Human_OC_EBR_Scar_101", default_visuals);
  // Reaching "applied" means the in-place route ran to its end, through
  // note_local_published_instance, which sets the instance flag checked below.
  mod->maintain_local_identity_binding();
  ASSERT_EQ(narrow(s.identity_stage), "applied");
  ASSERT_EQ(record().instance_publication_pending, 1);
  mod->identity.prepared_identity_mesh = identity_mesh;  // the in-place binding cleared it; a stale overlay's mesh
  UObject* generated = id->make_mesh(u"SK_Generated");
  struct Step {
    double advance_ms;
    Answer answer;
    UObject* instance_mesh;
    UObject* shown;
    const char* stage;
  };
  // The updates run at 0, 150, 300, 450, 600, 700 and 750 ms. The body first shows the instance's
  // mesh at 600 ms, so 700 is too early and 750 is ready.
  const Step steps[] = {
      {0, Answer::updating, generated, game_body, "body-publication-updating"},
      {150, Answer::none, generated, game_body, "body-publication-update-state-unreadable"},
      {150, Answer::idle, generated, game_body, "body-publication-mesh-mismatch"},
      // The identity's prebaked mesh is never accepted, even as the instance's own mesh.
      {150, Answer::idle, identity_mesh, identity_mesh, "body-publication-mesh-mismatch"},
      {150, Answer::idle, generated, generated, "body-publication-stabilizing"},
      {100, Answer::idle, generated, generated, "body-publication-stabilizing"},  // not due yet
      {50, Answer::idle, generated, generated, "body-publication-ready"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.stage);
    clock.advance_ms(step.advance_ms);
    // The counters go back to 0 together with their lists, so a step starts on its own answer and
    // mesh.
    id->script->answers = {step.answer};
    id->script->queries = 0;
    id->script->meshes = {step.instance_mesh};
    id->script->mesh_reads = 0;
    write_object_property(pawn.body, u"SkinnedAsset", step.shown);
    mod->update_local_identity_body_publication();
    EXPECT_EQ(stage(), step.stage);
  }
  EXPECT_EQ(record().publication_pending, 0);
  EXPECT_EQ(record().instance_publication_pending, 0);
  EXPECT_EQ(record().published_instance.handle, 0U);
}

TEST_F(PublicationTest, RetiredRecordsAreSweptEvery750Ms) {
  // The clock isn't advanced here: the first sweep doesn't wait for the 750 ms to pass.
  record().retired = 1;
  mod->update_local_identity_body_publication();
  EXPECT_EQ(registry().records.count(7), 0U);
}

}  // namespace
}  // namespace Brask::Testing
