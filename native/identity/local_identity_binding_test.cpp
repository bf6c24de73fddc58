#include <thread>

#include "native/engine/identity_catalog.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/identity_visuals.h"
#include "native/identity/local_identity_test_fixture.h"

namespace Brask::Testing {
namespace {

class BindingTest : public LocalIdentityTest {
 protected:
  // Narrowing copies character by character, which is enough because the stages compared here are
  // plain ASCII.
  std::string stage() const { return narrow(mod->identity.identity_stage); }
  // Sets the state by hand instead of going through apply_local_skin, so skin_sequence stays as it
  // was. The dirty flag is what asks the next maintenance call for a rebuild.
  void give_skin(std::uint8_t skin) {
    mod->identity.skin_received = true;
    mod->identity.skin_index = skin;
    mod->identity.identity_dirty = true;
  }
};

TEST_F(BindingTest, ASkinWithoutPrebakedBodyIsAppliedInPlaceWithTheDefaultFace) {
  UObject* scar_visuals = id->make_visual_definition(u"VD_Scar", {});
  UObject* scar = id->make_character_definition(u"CharacterDefinition_Human_OC_EBR_Scar_101", scar_visuals);
  // The armor's definition, not the skin's empty one, supplies the options: its Boots entry must
  // turn up on the pawn's instance below.
  UObject* armor_visuals = id->make_visual_definition(u"VD_Sld", {{u"Armor", u"Sld_Torso"}, {u"Boots", u"Sld_Boots"}});
  id->make_armor(u"Sld_Armor", armor_visuals);
  // This settled index must come back as built_armor_index 1 and as armor=1 in the log line.
  mod->items.armor.settled_index = 1;
  give_skin(8);
  mod->maintain_local_identity_binding();
  const IdentityState& s = mod->identity;
  EXPECT_EQ(stage(), "applied");
  EXPECT_FALSE(s.identity_dirty);
  EXPECT_EQ(s.built_skin_index, 8);
  EXPECT_EQ(s.built_armor_index, 1);
  EXPECT_EQ(s.default_character_definition, player_definition);
  EXPECT_EQ(read_string_property(pawn.visuals, u"m_faceName"), RC::StringType(u"NH"));
  // The component keeps the player's own definition; only the initialisation saw the skin's.
  EXPECT_EQ(read_object_property(pawn.visuals, u"m_charDef"), player_definition);
  EXPECT_EQ(read_object_property(pawn.visuals, u"m_currentVisualsDefinition"), armor_visuals);
  EXPECT_EQ(host->store->options[pawn.instance][u"Boots"], u"Sld_Boots");
  EXPECT_EQ(id->script->updates, 1U);
  EXPECT_EQ(id->script->preloads, 1U);
  EXPECT_EQ(s.identity_attempts, 1U);
  EXPECT_NE(debug_log().find("local authoritative skin applied catalog=8 body=0 head=0 headOption= face=NH "
                             "source=/Script/Kvo.Default__CharacterDefinition_Human_OC_EBR_Scar_101 armor=1 attempts=1"),
            std::string::npos);
  (void)scar;
}

TEST_F(BindingTest, FailuresLeaveTheirStageAndWaitForTheNextSlot) {
  struct Row {
    const char* name;
    bool refuse_options;
    bool fail_update;
    bool fail_init;
    const char* stage;
  };
  // Each row breaks one step and leaves the others working. A refused update and a failed
  // initialisation end in the same stage, so the stage alone does not tell those two apart.
  const Row rows[] = {
      {"a slot that does not read back", true, false, false, "identity-armor-slot-readback-failed"},
      {"a refused update", false, true, false, "identity-async-update-failed"},
      {"a failed initialisation", false, false, true, "identity-async-update-failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    next_row();
    id->make_armor(u"Sld_Armor", id->make_visual_definition(u"VD_Sld", {{u"Armor", u"Sld_Torso"}}));
    mod->items.armor.settled_index = 1;
    host->store->refuse_options = row.refuse_options;
    id->script->fail_update = row.fail_update;
    id->script->fail_init = row.fail_init;
    give_skin(8);
    id->make_character_definition(u"CharacterDefinition_Human_OC_EBR_Scar_101", default_visuals);
    const std::string logged = std::string("local Mutable identity stage=") + row.stage;
    const std::size_t before = count_of(debug_log(), logged);  // the log folder outlives a row
    mod->maintain_local_identity_binding();
    EXPECT_EQ(stage(), row.stage);
    EXPECT_TRUE(mod->identity.identity_dirty);
    EXPECT_EQ(mod->identity.identity_failures, 1U);
    // Only 200 ms have passed at the next call, so it must not start another attempt.
    clock.advance_ms(200);
    mod->maintain_local_identity_binding();
    EXPECT_EQ(mod->identity.identity_failures, 1U);  // the next rebuild waits 250 ms
    // 200 + 60 = 260 ms since the first failure, past the wait, so this call tries again and fails
    // a second time.
    clock.advance_ms(60);
    mod->maintain_local_identity_binding();
    EXPECT_EQ(mod->identity.identity_failures, 2U);
    // Two failures in the same stage add one log line, not two.
    EXPECT_EQ(count_of(debug_log(), logged), before + 1);
  }
}

TEST_F(BindingTest, LosingTheVisualsComponentWaitsWithoutCountingFailures) {
  write_object_property(pawn.visuals, u"m_CustomizableObjectInstance", nullptr);
  StandIn::MarkAsGarbage(pawn.visuals);
  give_skin(8);
  for (int i = 0; i < 5; ++i) {
    mod->maintain_local_identity_binding();
    // Steps of a full 250 ms rule out the rebuild wait as the reason why the failure count stays
    // at 0.
    clock.advance_ms(250);
  }
  EXPECT_EQ(stage(), "visuals-pending");
  EXPECT_EQ(mod->identity.identity_failures, 0U);
  EXPECT_EQ(count_of(debug_log(), "local Mutable identity stage=visuals-pending skin=8 body=0 head=0 armor=0 sequence=0"),
            1U);
}

TEST_F(BindingTest, BodyIndexesPastThePrebakedRowsNeverTakeTheOverlay) {
  struct Row {
    std::uint8_t body;
    const char* stage;
  };
  // 75..154 are generic faces re-parameterised in place; above 154 no face exists.
  const Row rows[] = {{75, "applied"}, {154, "applied"}, {155, "face-catalog-index-invalid"},
                      {255, "face-catalog-index-invalid"}};
  // The rows share one engine and mod, as next_row is not called, so each pass has to set its
  // inputs again.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    IdentityState& s = mod->identity;
    s.appearance_received = true;
    s.body_index = row.body;
    s.head_index = 0;
    s.identity_dirty = true;
    // Zero makes the rebuild due now. The clock does not move in this loop, so a wait left by the
    // row before would still hold this one back.
    s.next_identity_rebuild_ms = 0;
    mod->maintain_local_identity_binding();
    EXPECT_EQ(stage(), row.stage);
    EXPECT_EQ(s.local_identity_record.prebaked_overlay, 0);
    if (std::string(row.stage) == "applied") {
      EXPECT_EQ(read_string_property(pawn.visuals, u"m_faceName"), RC::StringType(prebaked_body_name_for_index(row.body)));
    } else {
      // An index outside the catalog drops the request, whereas a failed update or a missing asset
      // leaves it dirty for a retry.
      EXPECT_FALSE(s.identity_dirty);
    }
  }
}

TEST_F(BindingTest, TheInPlacePathNotesTheInstanceForPublication) {
  // Creates the registry record for player 7, the playerId the fixture gives the mod;
  // records.at(7) below throws if there is none.
  mod->apply_customization_packet(packet(7, 1, 1));
  give_skin(8);
  // Two different numbers, 3 and 2, so that sequences copied into each other's field would show.
  mod->identity.appearance_sequence = 3;
  mod->identity.skin_sequence = 2;
  id->make_character_definition(u"CharacterDefinition_Human_OC_EBR_Scar_101", default_visuals);
  mod->maintain_local_identity_binding();
  ASSERT_EQ(stage(), "applied");
  const CustomizationRecord& r = registry().records.at(7);
  EXPECT_EQ(r.publication_pending, 1);
  EXPECT_EQ(r.instance_publication_pending, 1);
  // The record keeps an identity rather than a plain pointer, so it is resolved to a live object
  // before the comparison.
  EXPECT_EQ(live_object_from_identity(r.published_instance), pawn.instance);
  EXPECT_EQ(r.appearance_sequence, 3U);
  EXPECT_EQ(r.skin_sequence, 2U);
  EXPECT_EQ(r.publication.publication_needed, 1);
}

TEST_F(BindingTest, TheOverlayMaintenanceKeepsTheGameOwnedBody) {
  prepare_overlay();
  IdentityState& s = mod->identity;
  IdentityVisualRecord& r = s.local_identity_record;
  r.visual_definition = default_visuals;
  r.character_definition = player_definition;
  r.gto_asset = id->make_mesh(u"GTO_Xardas");
  r.texts[6] = u"XT_DMB_Xardas_404";
  // Built indexes that match the received body 74 and head 0 keep this tick on maintenance; a
  // difference would make the identity dirty.
  s.built_body_index = 74;
  s.built_head_index = 0;
  s.built_armor_index = 0;
  // The game-owned body is captured once.
  mod->maintain_local_identity_binding();
  EXPECT_EQ(stage(), "identity-overlay-maintained");
  EXPECT_EQ(s.captured_game_body, game_body);
  EXPECT_EQ(s.unarmored_game_body, game_body);
  EXPECT_EQ(s.identity_generation, 1U);
  // Nothing changed since the last tick, so the generation must stay at 1.
  mod->maintain_local_identity_binding();
  EXPECT_EQ(s.identity_generation, 1U);
  // Something puts the identity mesh on CharacterMesh0: the body goes back in the same tick.
  write_object_property(pawn.body, u"SkinnedAsset", identity_mesh);
  mod->maintain_local_identity_binding();
  EXPECT_EQ(skeletal_mesh_of_component(pawn.body), game_body);
  EXPECT_EQ(count_of(debug_log(), "local identity restored game-owned body mesh: /Game/Test/SK_GameBody.SK_GameBody"),
            1U);
  // The captured body unloaded: the unarmored game body goes back instead.
  UObject* armored = id->make_mesh(u"SK_GameBodyArmored");
  // Only the captured pointer is replaced. unarmored_game_body still holds game_body, so finding
  // that mesh on the component afterwards proves the fallback was used.
  s.captured_game_body = armored;
  StandIn::MarkAsGarbage(armored);
  write_object_property(pawn.body, u"SkinnedAsset", identity_mesh);
  mod->maintain_local_identity_binding();
  EXPECT_EQ(skeletal_mesh_of_component(pawn.body), game_body);
  // A broken record makes the identity dirty for an immediate rebuild.
  r.texts[6].clear();
  mod->maintain_local_identity_binding();
  EXPECT_EQ(stage(), "identity-prebaked-state-invalid");
  EXPECT_TRUE(s.identity_dirty);
  // Zero means no wait, unlike a failed rebuild, which has to sit out its 250 ms first.
  EXPECT_EQ(s.next_identity_rebuild_ms, 0);
}

TEST_F(BindingTest, RegistryStepsRefuseOffTheGameThread) {
  mod->apply_customization_packet(packet(7, 1, 1));
  // Starts as true so that only the refusal's own false can satisfy the check below.
  bool retired = true;
  std::thread other([&] {
    retired = mod->retire_local_customization_ownership(7);
    mod->update_local_identity_body_publication();
  });
  // The join comes before the checks because they read what the other thread writes.
  other.join();
  EXPECT_FALSE(retired);
  EXPECT_EQ(registry().records.at(7).publication_pending, 0);
  // The same call on the test's own thread goes through, which shows that the thread and not the
  // record caused the refusal.
  EXPECT_TRUE(mod->retire_local_customization_ownership(7));
  EXPECT_EQ(registry().records.at(7).publication_pending, 1);
}

TEST_F(BindingTest, TheXardasBodyTakesThePrebakedOverlay) {
  UObject* identity_visuals = id->make_identity_visual_definition(u"VD_Xardas", u"XT_DMB_Xardas_404");
  id->make_character_definition(u"CharacterDefinition_Human_XT_DMB_Xardas_404_Sleeper", identity_visuals);
  // Both assets are named after the identity definition's prebaked name, with GTO_ and SK_ in
  // front; the mesh also sits in a folder of that name.
  UObject* gto = id->make_asset(u"/Game/GTO", u"GTO_XT_DMB_Xardas_404");
  UObject* baked = id->make_asset(u"/Game/Prebaked/XT_DMB_Xardas_404", u"SK_XT_DMB_Xardas_404");
  // The player's own visual definition carries the identity fields too, so the composition can copy them.
  UObject* base = id->make_identity_visual_definition(u"VD_PlayerFull", u"NH");
  mod->identity.default_visual_definition = base;
  mod->identity.default_character_definition = player_definition;
  give_skin(32);  // xardas, without an appearance packet
  mod->maintain_local_identity_binding();
  // A reference, not a copy: the checks after the later calls read what those calls wrote.
  const IdentityState& s = mod->identity;
  ASSERT_EQ(stage(), "applied-prebaked");
  EXPECT_EQ(narrow(s.identity_status), "identity-overlay-prepared");
  EXPECT_EQ(s.prepared_identity_mesh, baked);
  EXPECT_EQ(s.prepared_gto_asset, gto);
  EXPECT_EQ(s.captured_game_body, game_body);  // CharacterMesh0 keeps the game-owned body
  EXPECT_EQ(skeletal_mesh_of_component(pawn.body), game_body);
  const IdentityVisualRecord& r = s.local_identity_record;
  EXPECT_EQ(r.prebaked_overlay, 1);
  EXPECT_EQ(narrow(r.texts[5]), "/Game/Prebaked/XT_DMB_Xardas_404/SK_XT_DMB_Xardas_404.SK_XT_DMB_Xardas_404");
  // Ends the case on null, since the next check reads a property through this pointer.
  ASSERT_NE(s.composed_visual_definition, nullptr);
  // The prebaked name must come from the skin's definition, although the base definition was made
  // with NH.
  EXPECT_EQ(read_string_property(s.composed_visual_definition, u"m_PreBakedName"),
            RC::StringType(u"XT_DMB_Xardas_404"));
  EXPECT_EQ(narrow(s.body_generation_status), "prebaked-identity-body-layer");
  // The next tick maintains the overlay; the body generation finds the live body fits.
  mod->maintain_local_identity_binding();
  EXPECT_EQ(stage(), "identity-overlay-maintained");
  mod->update_local_identity_body_generation();
  EXPECT_EQ(narrow(s.body_generation_status), "completed-live-body");
}

TEST_F(BindingTest, UnresolvedPrebakedAssetsGiveTheirStatus) {
  struct Row {
    const char* name;
    bool gto;
    bool mesh;
    const char* stage;
  };
  // Each row leaves out exactly one of the two assets, so the stage has to name the one that is
  // missing.
  const Row rows[] = {{"no GTO asset", false, true, "identity-gto-load-failed"},
                      {"no baked mesh", true, false, "identity-prebaked-load-failed"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    next_row();
    UObject* identity_visuals = id->make_identity_visual_definition(u"VD_Xardas", u"XT_DMB_Xardas_404");
    id->make_character_definition(u"CharacterDefinition_Human_XT_DMB_Xardas_404_Sleeper", identity_visuals);
    if (row.gto) id->make_asset(u"/Game/GTO", u"GTO_XT_DMB_Xardas_404");
    if (row.mesh) id->make_asset(u"/Game/Prebaked/XT_DMB_Xardas_404", u"SK_XT_DMB_Xardas_404");
    mod->identity.default_visual_definition = id->make_identity_visual_definition(u"VD_PlayerFull", u"NH");
    mod->identity.default_character_definition = player_definition;
    give_skin(32);
    mod->maintain_local_identity_binding();
    EXPECT_EQ(stage(), row.stage);
    // A missing asset does not end the request: it stays dirty and the failure is counted.
    EXPECT_TRUE(mod->identity.identity_dirty);
    EXPECT_EQ(mod->identity.identity_failures, 1U);
  }
}

// A pawn built with another body or another head than the one received is rebuilt.
TEST_F(BindingTest, ABuiltBodyOrHeadUnlikeTheReceivedOneMakesTheIdentityDirty) {
  struct Row {
    std::uint8_t built_body, built_head;
    bool dirty;
  };
  // The received pair is 1/3. Built 2/3 differs only in the body and 1/4 only in the head, so
  // either difference alone must be enough.
  const Row rows[] = {{1, 3, false}, {2, 3, true}, {1, 4, true}};
  for (const Row& row : rows) {
    // The casts print numbers; a uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << int(row.built_body) << "/" << int(row.built_head));
    IdentityState& s = mod->identity;
    s.appearance_received = true;
    s.body_index = 1;
    s.head_index = 3;
    s.built_body_index = row.built_body;
    s.built_head_index = row.built_head;
    // Equal armor indexes take armor out of the comparison, leaving body and head as the inputs
    // under test.
    s.built_armor_index = mod->items.armor.settled_index;
    // Cleared for each row, because the second row leaves it set and the third would then pass
    // without being tested.
    s.identity_dirty = false;
    mod->maintain_local_identity_binding();
    EXPECT_EQ(s.identity_dirty, row.dirty);
  }
}

// A flood of identity changes from the server rebuilds the pawn at most once per 250 ms.
TEST_F(BindingTest, AFloodOfIdentityChangesRebuildsAtMostOncePer250Ms) {
  struct Row {
    const char* name;
    bool skins;
  };
  const Row rows[] = {{"skins", true}, {"heads", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    next_row();
    id->make_character_definition(u"CharacterDefinition_Human_OC_EBR_Scar_101", id->make_visual_definition(u"VD_Scar", {}));
    for (std::uint32_t i = 1; i <= 62; ++i) {  // one change per 16 ms tick, about 1 s
      if (row.skins) {
        // Odd steps ask for skin 8 and even ones for 0 under a rising sequence, so each packet
        // differs from the one before.
        mod->apply_local_skin(skin_packet(7, i, i % 2 != 0 ? 8 : 0));
      } else {
        mod->apply_local_body_head(body_head_packet(7, i, 0, i % 2 != 0 ? 1 : 2));
      }
      mod->maintain_local_identity_binding();
      clock.advance_ms(16);
    }
    // At least one rebuild must get through: a wait restarted by each change would never run out
    // under this flood.
    EXPECT_GE(id->script->updates, 1U);
    // The ticks run from 0 to 61 * 16 = 976 ms. Rebuilds at 0, 256, 512 and 768 ms make four, so
    // the limit of 5 leaves one to spare.
    EXPECT_LE(id->script->updates, 5U);
    // The tick's appearance step keeps its own 250 ms spacing through further changes.
    const double later = Brask::monotonic_now_ms() + 250;
    mod->identity.appearance_change_not_before_ms = later;
    // Sequence 100 is past the 62 used above and head 5 differs from heads 1 and 2, so this is a
    // new change, yet the deadline already set must not move.
    mod->apply_local_body_head(body_head_packet(7, 100, 0, 5));
    EXPECT_EQ(mod->identity.appearance_change_not_before_ms, later);
  }
}

}  // namespace
}  // namespace Brask::Testing
