/*
 * Drives the remote body from generation to swap to head layer against a scripted engine and a
 * clock that moves only when a test advances it. The fixtures build on each other: the first runs
 * the generation alone, the next adds a proxy and the swap, and the later ones add customization
 * and a delivered named identity. They share one player context, through which the methods under
 * test pass their results, so the tests read status words, record fields and the mesh on the
 * proxy. Timing follows from the tick helpers, which call the code first and advance the clock
 * afterwards.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "native/engine/identity_catalog.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/customization.h"
#include "platform/ue4ss/scene.h"
#include "native/identity/local_identity_test_fixture.h"

namespace Brask::Testing {
namespace {

using Answer = IdentityHost::Answer;

// Runs the generation without a proxy or a swap. Nothing clears the dirty flag here, so the update
// stays active after a delivery.
class RemoteGenerationTest : public LocalIdentityTest {
 protected:
  // The context has to be selected before the first update, since the methods find their player
  // through it. Both default definitions are filled in beforehand, so scheduling does not have to
  // read them from the local player.
  void SetUp() override {
    LocalIdentityTest::SetUp();
    ctx = std::make_unique<PlayerContext>();
    ctx->identity.playerId = 9;
    ctx->appearance.remoteKnown = 1;
    ctx->appearance.dirty = 1;
    ctx->appearance.remoteArmorCatalogIndex = 0;
    mod->core.selected_context = ctx.get();
    mod->identity.default_character_definition = player_definition;
    mod->identity.default_visual_definition = default_visuals;
  }
  // The mod holds a plain pointer to the context, so it is cleared before the context is destroyed
  // and before the base fixture tears down.
  void TearDown() override {
    mod->core.selected_context = nullptr;
    ctx.reset();
    LocalIdentityTest::TearDown();
  }
  // The update comes before the clock step: run_for(300) updates at 0, 100 and 200 ms and leaves
  // the clock at 300 ms.
  void run_for(double total, double step = 100) {
    for (double t = 0; t < total; t += step) {
      mod->update_remote_armor_mesh_generation();
      clock.advance_ms(step);
    }
  }
  std::string status() const { return narrow(ctx->remote_identity.remoteMutableStatus); }
  // The record of an armor index in the current context, with armor 0, the default look, when none
  // is given.
  IdentityVisualRecord& record(std::uint8_t armor = 0) { return ctx->appearance_slots.slots[armor]; }
  std::unique_ptr<PlayerContext> ctx;
};

// Takes one generation through its possible ends. With the query interval of 200 ms, a 300 ms run
// contains the start and a single read, and a 700 ms run contains the start and three reads.
TEST_F(RemoteGenerationTest, SettlesTimesOutAndDelivers) {
  // kind is the record's state at the end of the run: 1 still generating, 2 ready, 3 failed.
  struct Row {
    const char* name;
    std::vector<Answer> answers;
    bool mesh;
    double run_ms;
    const char* status;
    std::uint8_t kind;
    std::uint8_t update_observed;  // the mp dump's mutableUpdateObserved
    std::uint16_t stable_polls;    // and its mutableMeshStablePolls
  };
  // Queries every 200 ms: start at 0, reads at 200, 400, 600 ms.
  const Row rows[] = {
      {"settles and is delivered", {Answer::idle}, true, 700, "asset-ready", 2, 0, 2},
      {"one read is not enough", {Answer::idle}, true, 300, "mutable-complete-mesh-settling", 1, 0, 1},
      {"an update is waited for without limit", {Answer::updating}, true, 40000, "mutable-update-active", 1, 1, 0},
      {"no answer waits before 30 s", {Answer::none}, true, 29000, "mutable-system-query-pending", 1, 0, 0},
      {"no answer fails after 30 s", {Answer::none}, true, 30400, "mutable-generation-retry-wait", 3, 0, 0},
      {"no mesh fails after 30 s", {Answer::idle}, false, 30400, "mutable-generation-retry-wait", 3, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The expected counts, such as one clone, are per row, so each row has to start over.
    next_row();
    id->script->answers = row.answers;
    UObject* generated = id->make_mesh(u"SK_Remote");
    // Without this line the engine answers but has no mesh to show, which is the case of the last
    // row.
    if (row.mesh) id->script->meshes = {generated};
    // A timeout word lives for one query: 200 ms later the scheduling call finds the failed record
    // and replaces the word with the retry wait. The 30400 ms runs are long enough for both.
    run_for(row.run_ms);
    EXPECT_EQ(status(), row.status);
    EXPECT_EQ(record().kind, row.kind);
    EXPECT_EQ(record().update_seen_active, row.update_observed);
    EXPECT_EQ(record().stable_reads, row.stable_polls);
    // One clone even in the failing rows, because the retry wait of two seconds is not over when
    // they end.
    EXPECT_EQ(id->script->clones, 1U);
    if (row.kind == 2) {
      EXPECT_EQ(ctx->remote_identity.displayMesh, generated);
      EXPECT_EQ(ctx->mutable_state.mutableReadyCatalogIndex, 0);
      EXPECT_EQ(ctx->mutable_state.mutableGeneration, 1U);
      // The delivered mesh has to be rooted, since the display mesh and the record have to outlast
      // garbage collection.
      EXPECT_TRUE(root_set_has(generated));
    } else {
      EXPECT_EQ(ctx->remote_identity.displayMesh, nullptr);
    }
  }
}

// Two ways of doing no work: a look already delivered returns before the query counter, and a look
// generated earlier is served from its record.
TEST_F(RemoteGenerationTest, DeliveredLookCostsNothingAndACacheHitNeedsNoGeneration) {
  id->script->meshes = {id->make_mesh(u"SK_Remote")};
  run_for(700);
  ASSERT_EQ(status(), "asset-ready");
  const std::size_t queries = id->script->queries;
  const std::uint32_t system_queries = ctx->remote_identity.systemQueryCount;
  // The dirty flag is still set during these two seconds, so it is the matching key and the live
  // display mesh that stop the queries.
  run_for(2000);
  EXPECT_EQ(id->script->queries, queries);
  EXPECT_EQ(ctx->remote_identity.systemQueryCount, system_queries);

  // Armor 1 without its visual definition: nothing is counted against the record.
  ctx->appearance.remoteArmorCatalogIndex = 1;
  run_for(1000);
  EXPECT_EQ(status(), "mutable-armor-visual-definition-pending");
  // The missing definition is a refusal, which comes before the attempt is counted, so an armor
  // that is slow to load does not run out of attempts.
  EXPECT_EQ(record(1).attempts, 0);
  // Back to armor 0 (the armor change clears the display mesh): the ready record is delivered at once.
  ctx->appearance.remoteArmorCatalogIndex = 0;
  // The key of armor 0 with default body and head is 0 and still matches the stored one. Clearing
  // the mesh is what makes the update look again.
  ctx->remote_identity.displayMesh = nullptr;
  run_for(200);
  EXPECT_EQ(status(), "asset-ready");
  // Still the clone of the first delivery: the record of armor 0 was not touched while armor 1 was
  // wanted.
  EXPECT_EQ(id->script->clones, 1U);
}

// Checks the retry timing and the limit per look. The update request fails after the instance has
// been cloned, so the clone count equals the number of preparations.
TEST_F(RemoteGenerationTest, TwoFailedPreparationsPerKeyThenANewLookAllowsTwoMore) {
  id->script->fail_update = true;
  // The failure falls on the first tick; the second comes before the next query is due and leaves
  // the status word in place.
  run_for(200);
  EXPECT_EQ(narrow(record().texts[IdentityVisualRecord::kStatus]), "async-update-failed");
  // The player's word carries the prefix that the record's word lacks, so the two are checked
  // separately.
  EXPECT_EQ(status(), "mutable-async-update-failed");
  EXPECT_EQ(ctx->remote_identity.failureCount, 1U);
  run_for(1000);  // 1.2 s after the failure: still waiting
  EXPECT_EQ(status(), "mutable-generation-retry-wait");
  EXPECT_EQ(id->script->clones, 1U);
  // This run covers 1200 to 2100 ms. The query at 2000 ms is the first one at which the rest time
  // is over.
  run_for(1000);  // past 2 s: a second preparation
  EXPECT_EQ(id->script->clones, 2U);
  EXPECT_EQ(record().attempts, 2);
  // Ten more seconds, well past another rest time, show that the limit of two holds and not just
  // the wait.
  run_for(10000);
  EXPECT_EQ(id->script->clones, 2U);
  EXPECT_EQ(status(), "mutable-generation-retry-wait");
  // A new appearance resets the record's key.
  ctx->identity.remotePlayerAppearanceKnown = 1;
  // Index 80 lies above the named range of 1 to 74, so the look needs a face name but no baked
  // identity assets.
  ctx->remote_identity.remoteBodyCatalogIndex = 80;
  ctx->hit_displacement.remoteHeadCatalogIndex = 3;
  run_for(200);
  // The body and head differ from those stored in the record, which resets it and its attempts;
  // the update still fails, but a third preparation has been made.
  EXPECT_EQ(id->script->clones, 3U);
  EXPECT_EQ(record().body_index, 80);
  EXPECT_EQ(record().texts[6], prebaked_body_name_for_index(80));
}

// Each row runs for a single tick, so the status is the word written by the first query.
TEST_F(RemoteGenerationTest, ArmorPreparationWordsAndIndexBounds) {
  struct Row {
    const char* name;
    std::uint8_t armor;
    std::map<std::u16string, std::u16string> slots;
    const char* status;
    const char16_t* throwing_parameter = nullptr;
  };
  const Row rows[] = {
      {"armor past the catalog", 25, {}, "catalog-index-invalid"},
      {"armor without slot options", 1, {}, "mutable-visual-definition-slots-missing"},
      {"armor with an option", 1, {{u"Armor", u"SLD_Armor_01"}}, "mutable-generation-started"},
      {"armor with an option that cannot be written", 1, {{u"Armor", u"SLD_Armor_01"}, {u"Clothes", u"SLD_Clothes_01"}},
       "mutable-definition-slot-readback-mismatch", u"Clothes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    next_row();
    // Armor 25 has no catalog entry to attach a definition to, so one is made for armor 1 only.
    if (row.armor == 1) id->make_armor(u"Sld_Armor", id->make_visual_definition(u"VD_Sld", row.slots));
    ctx->appearance.remoteArmorCatalogIndex = row.armor;
    if (row.throwing_parameter != nullptr) host->store->throwing_option_parameter = row.throwing_parameter;
    run_for(100);
    EXPECT_EQ(status(), row.status);
  }
}

// The local pawn is the source of every remote body: a gone one starts nothing and clones nothing.
TEST_F(RemoteGenerationTest, AGoneLocalPawnWaitsAndALiveOneStartsTheGeneration) {
  const char* const words[] = {"mutable-local-player-pending", "mutable-generation-started"};
  for (const bool gone : {true, false}) {
    // The trace names the case, because both passes share the same assertions.
    SCOPED_TRACE(gone ? "gone" : "live");
    next_row();
    if (gone) StandIn::MarkAsGarbage(pawn.actor);
    run_for(100);
    EXPECT_EQ(status(), words[gone ? 0 : 1]);
    EXPECT_EQ(id->script->clones, gone ? 0U : 1U);
  }
}

// The skin alone selects a named identity here. Its baked mesh exists and its GTO asset does not,
// and one missing half is enough to reject both.
TEST_F(RemoteGenerationTest, RejectedPrebakedAssetsWaitAndLeaveATraceLine) {
  UObject* identity_visuals = id->make_identity_visual_definition(u"VD_Xardas", u"XT_DMB_Xardas_404");
  id->make_character_definition(u"CharacterDefinition_Human_XT_DMB_Xardas_404_Sleeper", identity_visuals);
  id->make_asset(u"/Game/Prebaked/XT_DMB_Xardas_404", u"SK_XT_DMB_Xardas_404");  // no GTO asset
  ctx->remote_identity.skinKnown = 1;
  ctx->remote_identity.skinIndex = 32;  // xardas
  ctx->remote_identity.lastBodyHeadSequence = 4;
  ctx->appearance.remoteSequence = 6;
  // A single tick, so the rejection happens once and the trace gets one line.
  run_for(100);
  EXPECT_EQ(status(), "prebaked-identity-assets-rejected");
  EXPECT_EQ(narrow(record().texts[IdentityVisualRecord::kStatus]), "identity-gto-load-failed");
  EXPECT_EQ(record().kind, 3);
  EXPECT_EQ(ctx->remote_identity.failureCount, 1U);
  // The assets are checked before the local instance is cloned, so a rejection costs no clone.
  EXPECT_EQ(id->script->clones, 0U);
  std::size_t lines = 0;
  for (const std::string& line : trace()) {
    if (line.find(" event=identity-asset-rejected ") == std::string::npos) continue;
    ++lines;
    // Body and head are 0 because no appearance is known. The attempt already reads 1, since it is
    // counted before the assets are resolved.
    EXPECT_NE(line.find(" event=identity-asset-rejected player=9 appearanceSequence=4 armorSequence=6 armor=0 "
                        "skin=32 body=0 head=0 attempt=1 stage=\"identity-gto-load-failed\" expectedGto=\"/Game/"),
              std::string::npos)
        << line;
    // The GTO object was not found, so there is no path to read back and the placeholder text is
    // logged.
    EXPECT_NE(line.find(" actualGto=\"<unavailable>\" expectedPrebaked=\"/Game/"), std::string::npos) << line;
    // Only the presence of the field is checked, not what was read back for the baked mesh.
    EXPECT_NE(line.find(" actualPrebaked=\""), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 1U);
}

// The generation and the swap together on a proxy, as the tick runs them.
class RemoteSwapTest : public RemoteGenerationTest {
 protected:
  // The proxy starts with a mesh of its own, so a test can tell whether the body was swapped. Both
  // meshes use the same skin material in the slot "Body".
  void SetUp() override {
    RemoteGenerationTest::SetUp();
    skin = host->make_material(u"MI_Skin_Torso", host->skin_master);
    old_body = host->make_mesh(u"SK_ProxyOld", {{u"Body", skin}});
    proxy = id->make_pawn(old_body, player_definition, default_visuals);
    ctx->proxy.remoteProxy = proxy.actor;
    generated = host->make_mesh(u"SK_Generated", {{u"Body", skin}});
    id->script->meshes = {generated};
  }
  // Generation runs before the swap within a tick. As a delivery sets the next attempt time to 0,
  // the swap can pick the mesh up in the same tick.
  void tick_for(double total, double step = 100) {
    for (double t = 0; t < total; t += step) {
      mod->update_remote_armor_mesh_generation();
      mod->update_remote_appearance_visual();
      clock.advance_ms(step);
    }
  }
  // Reads the mesh from the body component itself, so the check does not depend on what the
  // context claims.
  UObject* shown() const { return skeletal_mesh_of_component(proxy.body); }
  UObject* skin = nullptr;
  UObject* old_body = nullptr;
  UObject* generated = nullptr;
  IdentityHost::Pawn proxy{};
};

// After 300 ms the mesh has been read once and is still settling, so the old body must stay. The
// second run takes the clock to 800 ms, past the delivery at 600 ms.
TEST_F(RemoteSwapTest, TheProxyWearsTheGeneratedBodyOnceItIsDelivered) {
  tick_for(300);
  EXPECT_EQ(status(), "mutable-complete-mesh-settling");
  EXPECT_EQ(shown(), old_body);
  tick_for(500);
  EXPECT_EQ(status(), "applied");
  EXPECT_EQ(shown(), generated);
  // The swap clears the flag, and that is what stops the generation update on later ticks.
  EXPECT_EQ(ctx->appearance.dirty, 0);
  EXPECT_EQ(ctx->appearance.appliedCatalogIndex, 0);
}

// The display mesh of armor 0 is still published when armor 1 becomes wanted. It must not be
// committed as armor 1, so the flag stays set and the body keeps what it shows.
TEST_F(RemoteSwapTest, AnArmorWithoutAGeneratedMeshKeepsTheOldBody) {
  tick_for(800);
  ASSERT_EQ(shown(), generated);
  ctx->appearance.remoteArmorCatalogIndex = 1;  // no visual definition for it: never generated
  ctx->appearance.dirty = 1;
  tick_for(1000);
  EXPECT_EQ(shown(), generated);
  EXPECT_EQ(ctx->appearance.dirty, 1);
}

// A second swap onto the same mesh has nothing to change on the component but still has to finish
// and clear the flag.
TEST_F(RemoteSwapTest, ABodyAlreadyShowingTheMeshStillCommits) {
  ctx->remote_identity.displayMesh = nullptr;
  tick_for(800);
  ASSERT_EQ(status(), "applied");
  ctx->appearance.dirty = 1;
  // Lifts the wait between attempts, because the clock is not advanced before the direct call.
  ctx->remote_identity.nextAppearanceAttemptMs = 0;
  mod->update_remote_appearance_visual();
  EXPECT_EQ(status(), "applied");
  EXPECT_EQ(ctx->appearance.dirty, 0);
  EXPECT_EQ(shown(), generated);
}

// With no mesh on the body there is nothing to compare with or to take over, and the swap still
// has to go through.
TEST_F(RemoteSwapTest, ABodyWithoutAMeshYetGetsTheDisplayMesh) {
  write_object_property(proxy.body, u"SkinnedAsset", nullptr);
  tick_for(800);
  EXPECT_EQ(status(), "applied");
  EXPECT_EQ(shown(), generated);
}

// The display key does not contain the skin, so the key cannot reveal this change. The packet has
// to set the dirty flag, and the second clone shows that a body was generated rather than reused.
TEST_F(RemoteSwapTest, ASkinChangeAfterTheSwapGeneratesAndAppliesTheNewLook) {
  tick_for(800);
  ASSERT_EQ(status(), "applied");
  UObject* next = id->make_mesh(u"SK_NextSkin");
  // Replaced before the packet, so that the second generation yields a mesh the test can tell from
  // the first.
  id->script->meshes = {next};
  mod->apply_remote_skin(skin_packet(9, 1, 0));  // the default skin, now known
  ASSERT_EQ(ctx->appearance.dirty, 1);
  tick_for(1500);
  EXPECT_EQ(status(), "applied");
  EXPECT_EQ(ctx->appearance.dirty, 0);
  EXPECT_EQ(ctx->remote_identity.skinKnown, 1);
  EXPECT_EQ(shown(), next);
  EXPECT_EQ(id->script->clones, 2U);
}

// Only the generation runs at first, which leaves a gap between delivery and swap in which the
// generator can be pointed at another instance.
TEST_F(RemoteSwapTest, AGeneratorRebornOnAnotherInstanceIsBoundBackBeforeTheSwap) {
  run_for(700);  // generated and delivered, not yet swapped
  ASSERT_EQ(status(), "asset-ready");
  const IdentityVisualRecord& r = record();
  UObject* stranger = StandIn::NewObject(host->customizable_instance, proxy.actor);
  write_object_property(r.generator, u"m_CustomizableObjectInstance", stranger);
  tick_for(600);
  ASSERT_EQ(status(), "applied");
  // The record's instance is the one the mesh came from, so the generator has to hold it again
  // when the swap is done.
  EXPECT_EQ(read_object_property(r.generator, u"m_CustomizableObjectInstance"), r.instance);
}

// Calls the swap directly with a display mesh put in by hand, so no generation time enters the
// count.
TEST_F(RemoteSwapTest, AMissingBodyIsRetriedAfterHalfASecond) {
  ctx->remote_identity.displayMesh = generated;
  // 0 is the key of armor 0 with default body and head, the look this context asks for.
  ctx->remote_identity.displayMeshKey = 0;
  RC::Unreal::Detail::DestroyComponent(static_cast<RC::Unreal::UActorComponent*>(proxy.body));
  mod->update_remote_appearance_visual();
  EXPECT_EQ(status(), "character-mesh-pending");
  EXPECT_EQ(ctx->remote_identity.failureCount, 1U);
  // At 400 ms the attempt count must stand still; the further 100 ms reach the half second and the
  // count goes to 2.
  clock.advance_ms(400);
  mod->update_remote_appearance_visual();
  EXPECT_EQ(ctx->remote_identity.appearanceAttempts, 1U);
  clock.advance_ms(100);
  mod->update_remote_appearance_visual();
  EXPECT_EQ(ctx->remote_identity.appearanceAttempts, 2U);
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

// The swap against what lies around the proxy: owned customization, marked
// presentation, packets and teardowns between its steps.
class RemoteSwapStepsTest : public RemoteSwapTest {
 protected:
  // The player's body skin taken over by a customization material.
  CustomizationRecord& own_body_skin() {
    // The record is looked up after the packet because the packet creates it. The returned
    // reference points into the registry.
    mod->apply_customization_packet(packet(9, 1, 1));
    CustomizationRecord& r = registry().records.at(9);
    // EXPECT is used in place of ASSERT because ASSERT returns without a value, which does not
    // compile in a function that returns a reference.
    EXPECT_TRUE(mod->apply_customization_materials(registry(), r, r.body_part, proxy.actor, proxy.body, kRoleBody));
    EXPECT_FALSE(r.body_part.slots.empty());
    EXPECT_NE(host->material_at(proxy.body, 0), skin);
    return r;
  }
};

// Customization materials on the old body are given back before the swap: no slots and no leases
// remain. The pending publication and the dirty schedule are what bring the customization back on
// the new mesh.
TEST_F(RemoteSwapStepsTest, OwnedBodySkinIsRetiredAndTheRecordStampedForTheNewMesh) {
  CustomizationRecord& r = own_body_skin();
  tick_for(800);
  ASSERT_EQ(status(), "applied");
  EXPECT_EQ(shown(), generated);
  EXPECT_TRUE(r.body_part.slots.empty());
  EXPECT_EQ(r.publication_pending, 1);
  EXPECT_EQ(r.body_schedule.dirty, 1);
  EXPECT_TRUE(registry().leases.empty());
}

TEST_F(RemoteSwapStepsTest, ABodyAlreadyShowingTheMeshGivesUpItsOwnedSkinAndCommits) {
  // An earlier attempt cleared the overrides and set the mesh, then met a new packet before its commit.
  CustomizationRecord& r = own_body_skin();
  // Produces by hand the state left by an interrupted attempt: overrides gone and the mesh in
  // place, while the record still lists the slots as its own.
  OverrideClearResult cleared;
  ASSERT_TRUE(clear_component_override_materials(proxy.body, cleared));
  write_object_property(proxy.body, u"SkinnedAsset", generated);
  tick_for(800);
  EXPECT_EQ(status(), "applied");
  EXPECT_TRUE(r.body_part.slots.empty());
  EXPECT_TRUE(registry().leases.empty());
}

// Index 75 is the first one past the named range, so the generation needs no baked identity
// assets. The applied indexes must be those of this look and not the defaults.
TEST_F(RemoteSwapStepsTest, AnAppearanceLookIsTheOneCommitted) {
  ctx->identity.remotePlayerAppearanceKnown = 1;
  ctx->remote_identity.remoteBodyCatalogIndex = 75;  // the generic body "male_01"
  ctx->hit_displacement.remoteHeadCatalogIndex = 0;
  tick_for(800);
  ASSERT_EQ(status(), "applied");
  EXPECT_EQ(shown(), generated);
  EXPECT_EQ(ctx->appearance.appliedBodyCatalogIndex, 75);
  EXPECT_EQ(ctx->appearance.appliedHeadCatalogIndex, 0);
  EXPECT_EQ(record().texts[6], prebaked_body_name_for_index(75));
}

// Follows everything attached to the old mesh through one swap: effects are destroyed, ranged
// parts are hidden and marked for a new check, and the locomotion lets go of the mesh.
TEST_F(RemoteSwapStepsTest, MarkedPresentationIsClearedAndSettlesOnTheNewMesh) {
  ctx->remote_items.spellMeshChange = true;
  ctx->remote_items.rangedMeshChange = true;
  UObject* bow = StandIn::AddComponent(proxy.actor, host->mesh_component, u"BowMesh");
  ctx->ranged_clear.bowComponent = bow;
  RemoteRangedWeapon& w = ctx->remote_ranged.weapon;
  w.quiver_component = StandIn::AddComponent(proxy.actor, host->mesh_component, u"Quiver");
  w.ammo_component = StandIn::AddComponent(proxy.actor, host->mesh_component, u"QuiverArrows");
  w.nocked_arrow_component = StandIn::AddComponent(proxy.actor, host->mesh_component, u"NockedArrow");
  // Far in the future, so the zeros checked below can only come from the swap.
  w.next_health_check_ms = 1e12;
  w.mesh_retry_ms = 1e12;
  ctx->animation.sequence_mesh = proxy.body;
  // The longest text is 23 characters of label, 16 hex digits, a space and the terminator, 41 in
  // all, so 48 bytes are enough.
  char outgoing[48];
  std::snprintf(outgoing, sizeof outgoing, "outgoingSequenceMesh=0x%llx ",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(proxy.body)));
  // The hand effect of a cast is destroyed with the old mesh, not left registered on the proxy.
  UObject* hand = StandIn::AddComponent(proxy.actor, host->mesh_component, u"HandEffect");
  // Stored where the cast keeps its effect, so the swap has a component to find and to clear.
  ctx->spell_presentation_tail.hand_component = hand;
  // So is the floating rune: the new mesh gets a new one.
  auto* rune = static_cast<AActor*>(StandIn::NewObject(host->actor, host->world->PersistentLevel));
  ctx->rune_visual.rune_actor = rune;
  tick_for(800);
  ASSERT_EQ(status(), "applied");
  const RemoteIdentityGroup& ri = ctx->remote_identity;
  EXPECT_FALSE(ctx->remote_items.spellMeshChange);
  EXPECT_EQ(ctx->spell_presentation_tail.hand_component, nullptr);
  EXPECT_FALSE(is_live_object(hand));
  EXPECT_FALSE(is_live_object(rune));
  EXPECT_EQ(ctx->rune_visual.rune_actor, nullptr);
  // The rune is not rebuilt by the swap itself; this flag asks for it to be attached again.
  EXPECT_TRUE(ctx->rune_visual.attach_needed);
  EXPECT_EQ(ri.rebindCount, 1U);
  EXPECT_EQ(ri.rangedHoldWord, 1U);  // hidden once for the swap, not again every tick it takes
  EXPECT_EQ(narrow(ri.rebindStage), "new-mesh-stabilizing");
  EXPECT_EQ(narrow(ri.rangedHoldStage), "new-mesh-stabilizing");
  EXPECT_GT(ri.rangedHoldUntilMs, Brask::monotonic_now_ms() - 500);
  // Hidden, not destroyed: the ranged components are still read after the swap.
  EXPECT_EQ(read_bool_property(bow, u"bVisible"), 0);
  for (UObject* part : {w.quiver_component, w.ammo_component, w.nocked_arrow_component})
    EXPECT_EQ(read_bool_property(part, u"bVisible"), 0) << narrow(part->GetName());
  EXPECT_EQ(w.next_health_check_ms, 0);
  EXPECT_EQ(w.mesh_retry_ms, 0);
  EXPECT_TRUE(w.refresh_requested);
  EXPECT_TRUE(w.quiver_refresh_requested);
  EXPECT_TRUE(ctx->remote_ranged.state.ranged_presentation_dirty);
  EXPECT_EQ(ctx->animation.sequence_mesh, nullptr);  // the locomotion bound to the old mesh is dropped
  // The three parts must stand in the same line, so that the event, the outgoing mesh and the
  // indexes belong to one drop. The applied index is 255 because no armor had been applied before.
  bool dropped = false;
  for (const std::string& line : trace()) {
    if (line.find("event=locomotion-mesh-dropped player=9 reason=armor-mesh-swap ") != std::string::npos &&
        line.find(outgoing) != std::string::npos &&
        line.find(" armorIndex=0 appliedIndex=255") != std::string::npos) {
      dropped = true;
    }
  }
  EXPECT_TRUE(dropped);
}

// The locomotion is dropped with the old mesh; an anim instance the engine kept
// across the swap and the feed was feeding goes back to the feed at once.
TEST_F(RemoteSwapStepsTest, AKeptAnimInstanceTheFeedWasFeedingGoesBackToIt) {
  struct Row {
    const char* name;
    bool fed;
    bool replaced;
    bool handed_back;
  };
  // An instance goes back to the feed when two things hold: it was being fed, and the body still
  // plays the same one. The other rows break one condition each.
  const Row rows[] = {
      {"kept and fed", true, false, true},
      {"kept, never fed", false, false, false},
      {"replaced by the engine", true, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The state is put back by hand so that the display mesh of the first row remains. Later rows
    // then need a swap but no new generation, and the old body makes the swap a real change.
    ctx->remote_identity.appliedArmorIndex = 255;
    ctx->appearance.dirty = 1;
    ctx->remote_identity.nextAppearanceAttemptMs = 0;
    write_object_property(proxy.body, u"SkinnedAsset", old_body);
    UObject* instance = StandIn::NewObject(UObject::StaticClass(), proxy.body);
    // A different object on the body stands for an engine that made a new anim instance, while the
    // feed still points at the old one.
    UObject* now_playing = row.replaced ? StandIn::NewObject(UObject::StaticClass(), proxy.body) : instance;
    ASSERT_TRUE(write_object_property(proxy.body, u"AnimScriptInstance", now_playing));
    ctx->anim_feed.boundAnimInstance = instance;
    ctx->anim_feed.animationPassRequested = 0;
    ctx->animation.sequence_mesh = proxy.body;
    // UINT64_MAX is the value for a feed that has not run; the swap must set it again in the fed
    // rows.
    ctx->feed_gate.fed_tick = row.fed ? 7 : UINT64_MAX;
    ctx->feed_gate.last_feed_ms = row.fed ? 5 : 0;
    tick_for(800);
    ASSERT_EQ(status(), "applied");
    EXPECT_EQ(ctx->animation.sequence_mesh, nullptr);
    EXPECT_EQ(ctx->feed_gate.fed_tick, UINT64_MAX);  // the feed starts over
    EXPECT_EQ(ctx->feed_gate.last_feed_ms, 0);
    EXPECT_EQ(ctx->anim_feed.boundAnimInstance, row.handed_back ? instance : nullptr);
    // The request for an animation pass goes with the handing back, so it must stay 0 when the
    // instance is dropped.
    EXPECT_EQ(ctx->anim_feed.animationPassRequested, row.handed_back ? 1 : 0);
  }
}

// Changes the world in the middle of a swap, at the moment the mesh is set on the body. The commit
// must notice and leave the look unapplied.
TEST_F(RemoteSwapStepsTest, ChangesBetweenStepsAbortThePublication) {
  struct Row {
    const char* name;
    std::function<void()> change;
    const char* status;
    bool applied_later;
  };
  // The packets leave the mesh and the proxy usable, so a later attempt can succeed. Without a
  // live proxy or display mesh, no later success is expected.
  const Row rows[] = {
      {"a new appearance packet", [this] { ++ctx->remote_identity.lastBodyHeadSequence; },
       "publication-generation-changed", true},
      {"a new skin packet", [this] { ++ctx->remote_identity.lastSkinSequence; },
       "publication-generation-changed", true},
      {"the proxy torn down", [this] { StandIn::MarkAsGarbage(proxy.actor); },
       "publication-generation-changed", false},
      {"the display mesh destroyed", [this] { StandIn::MarkAsGarbage(generated); },
       "publication-generation-changed", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    next_row();
    // Limits the change to the first mesh set; otherwise a packet row would disturb its own later
    // attempt as well.
    bool once = true;
    id->script->on_set_mesh = [&] {
      if (once) row.change();
      once = false;
    };
    // Ticks singly and stops after the one in which the hook fired, because a further tick could
    // overwrite the status word. The limit of 20 ends the loop if the hook is not reached.
    for (int step = 0; step < 20 && once; ++step) tick_for(100);  // up to the attempt that meets the change
    EXPECT_EQ(status(), row.status);
    EXPECT_EQ(ctx->appearance.dirty, 1);
    EXPECT_EQ(ctx->remote_identity.appliedArmorIndex, 255);
    if (row.applied_later) {
      tick_for(600);
      EXPECT_EQ(status(), "applied");
      EXPECT_EQ(ctx->appearance.dirty, 0);
    }
    // The hook captures locals of this iteration by reference, so it has to go before they do.
    id->script->on_set_mesh = nullptr;
  }
}

TEST_F(RemoteSwapStepsTest, TheArmorApplierForgetsTheDisplayMesh) {
  tick_for(800);
  ASSERT_EQ(status(), "applied");
  // A query time one second ahead would block the single tick below, so the new delivery shows
  // that forgetting the mesh also resets it.
  ctx->remote_identity.nextSystemQueryMs = Brask::monotonic_now_ms() + 1000;
  mod->forget_remote_display_mesh();
  EXPECT_EQ(ctx->remote_identity.displayMesh, nullptr);
  EXPECT_EQ(status(), "received");
  // Back to the same armor: the ready record is delivered again in the next tick.
  ctx->appearance.dirty = 1;
  // One tick is enough because the record is still ready and needs no poll.
  tick_for(100);
  EXPECT_EQ(ctx->remote_identity.displayMesh, generated);
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

// The remote head layer of a named identity (3 has a body) delivered as a prebaked overlay.
class RemoteHeadTest : public RemoteSwapStepsTest {
 protected:
  // Sets by hand what a generation and a swap would leave for body 1 and head 3: a ready record
  // with a baked overlay, the generated body on the proxy and matching applied indexes. The tests
  // can then start directly at the head layer.
  void deliver_named_identity() {
    ctx->identity.remotePlayerAppearanceKnown = 1;
    ctx->remote_identity.remoteBodyCatalogIndex = 1;
    ctx->hit_displacement.remoteHeadCatalogIndex = 3;
    head_skin = host->make_material(u"MI_Skin_Face", host->skin_master);
    // The mesh has a head slot and a cloth slot, so it looks like a whole baked identity and not
    // just a head.
    head_mesh = host->make_mesh(u"SK_Baloro", {{u"Head_Skin", head_skin}, {u"Torso_Cloth", nullptr}});
    IdentityVisualRecord& slot = record(0);
    slot.kind = 2;
    slot.prebaked_overlay = 1;
    slot.identity_mesh = head_mesh;
    slot.result_mesh = generated;
    write_object_property(proxy.body, u"SkinnedAsset", generated);
    ctx->mutable_state.mutableGeneration = 1;
    // The layer is built on an applied look. With a generation word here, the head update would
    // wait for the armor layer instead.
    ctx->remote_identity.remoteMutableStatus = u"applied";
    ctx->appearance.dirty = 0;
    ctx->appearance.appliedCatalogIndex = 0;
    ctx->appearance.appliedBodyCatalogIndex = 1;
    ctx->appearance.appliedHeadCatalogIndex = 3;
  }
  std::string stage() const { return narrow(ctx->identity_head.stage); }
  UObject* head_skin = nullptr;
  UObject* head_mesh = nullptr;
};

// Follows the layer from its creation to its removal. It survives a new generation and a held
// default head, and goes once the default look is no longer dirty.
TEST_F(RemoteHeadTest, ANamedIdentityGetsItsLayerAndADefaultHeadClearsIt) {
  deliver_named_identity();
  mod->update_remote_identity_head_visual();
  ASSERT_EQ(stage(), "layered-player-body-identity-head");
  UObject* layer = ctx->identity_head.component;
  ASSERT_NE(layer, nullptr);
  // The layer has to belong to the proxy, separate from the body component, whose generated mesh
  // stays as it is.
  EXPECT_TRUE(has_outer(layer, proxy.actor));
  EXPECT_EQ(skeletal_mesh_of_component(layer), head_mesh);
  // Not applied yet (a new look is being generated): the layer waits for its armor layer.
  ctx->remote_identity.remoteMutableStatus = u"mutable-generation-started";
  // Moves past the wait between head updates, so the changed status word is looked at.
  clock.advance_ms(800);
  mod->update_remote_identity_head_visual();
  EXPECT_EQ(stage(), "waiting-for-identity-armor-layer");
  EXPECT_EQ(ctx->identity_head.component, layer);
  // A default head: held while the look is dirty, then the layer goes.
  ctx->hit_displacement.remoteHeadCatalogIndex = 0;
  // The dirty flag means that the body with its own head is not on the proxy yet; removing the
  // layer now would leave the wrong head showing.
  ctx->appearance.dirty = 1;
  mod->update_remote_identity_head_visual();
  EXPECT_EQ(stage(), "default-head-preparation-pending");
  ctx->appearance.dirty = 0;
  mod->update_remote_identity_head_visual();
  EXPECT_EQ(stage(), "native-mutable-head");
  EXPECT_EQ(ctx->identity_head.component, nullptr);
  EXPECT_FALSE(is_live_object(layer));
}

// A proxy given up while the player stays takes its head layer down with it:
// nothing of it is left for the next proxy to take as its own.
TEST_F(RemoteHeadTest, InvalidatingTheProxyTakesItsHeadLayerDown) {
  deliver_named_identity();
  mod->update_remote_identity_head_visual();
  ASSERT_EQ(stage(), "layered-player-body-identity-head");
  UObject* layer = ctx->identity_head.component;
  // The fixture sets just the plain proxy pointer; the weak handle is filled in here before the
  // proxy is given up.
  ctx->proxy.remoteProxyHandle = to_weak_object_handle(proxy.actor);
  mod->invalidate_remote_proxy(u"test");
  EXPECT_EQ(stage(), "cleared");
  EXPECT_EQ(ctx->identity_head.component, nullptr);
  EXPECT_FALSE(is_live_object(layer));
}

// A body already showing the identity mesh is not layered over itself: the head waits for its body.
TEST_F(RemoteHeadTest, ABodyAlreadyShowingTheIdentityMeshWaitsForItsBody) {
  deliver_named_identity();
  write_object_property(proxy.body, u"SkinnedAsset", head_mesh);
  mod->update_remote_identity_head_visual();
  EXPECT_EQ(stage(), "player-body-or-identity-mesh-pending");
  // No component may exist at this point, or the identity mesh would be drawn twice on the proxy.
  EXPECT_EQ(ctx->identity_head.component, nullptr);
  // The generated body back: the layer is built on the next attempt.
  write_object_property(proxy.body, u"SkinnedAsset", generated);
  // The clock has not moved since the last call, so a pending body must not put off the next
  // attempt.
  mod->update_remote_identity_head_visual();
  EXPECT_EQ(stage(), "layered-player-body-identity-head");
}

// A held default head keeps its layer over ticks; the proxy's loss or a named head again ends the hold.
TEST_F(RemoteHeadTest, ADefaultHeadIsHeldOnALiveProxyOnlyWhileItsLookIsDirty) {
  deliver_named_identity();
  mod->update_remote_identity_head_visual();
  ASSERT_EQ(stage(), "layered-player-body-identity-head");
  UObject* layer = ctx->identity_head.component;
  ctx->hit_displacement.remoteHeadCatalogIndex = 0;
  ctx->appearance.dirty = 1;
  for (int tick = 0; tick < 3; ++tick) {
    mod->update_remote_identity_head_visual();
    EXPECT_EQ(stage(), "default-head-preparation-pending");
    EXPECT_EQ(ctx->identity_head.component, layer);
    EXPECT_TRUE(is_live_object(layer));
    // Stepping 800 ms per round makes a full head update due each time, so the layer is kept by
    // the hold and not by a wait.
    clock.advance_ms(800);
  }
  // The named head back while still dirty: the layer is looked after again, not held.
  ctx->hit_displacement.remoteHeadCatalogIndex = 3;
  // With this word a named head reports that it waits for its armor layer, a stage that cannot be
  // confused with the held one.
  ctx->remote_identity.remoteMutableStatus = u"mutable-generation-started";
  mod->update_remote_identity_head_visual();
  EXPECT_EQ(stage(), "waiting-for-identity-armor-layer");
  // A proxy gone: nothing is written, held or not.
  StandIn::MarkAsGarbage(proxy.actor);
  // With a live proxy this head and the dirty flag would give the held stage. The unchanged text
  // shows that the update wrote nothing.
  ctx->hit_displacement.remoteHeadCatalogIndex = 0;
  mod->update_remote_identity_head_visual();
  EXPECT_EQ(stage(), "waiting-for-identity-armor-layer");
}

// Every step of the head's way, the proxy missing in some: the stage, the layer
// and the debug lines are those the step wrote before the hold skipped lookups.
TEST_F(RemoteHeadTest, HeadStagesOverDirtyLooksAndAMissingProxy) {
  // The steps share one layer and run in order, each starting from the stage the previous one
  // left.
  deliver_named_identity();
  mod->update_remote_identity_head_visual();
  ASSERT_EQ(stage(), "layered-player-body-identity-head");
  UObject* layer = ctx->identity_head.component;
  struct Step {
    std::uint8_t head;
    std::uint8_t dirty;
    bool known;
    bool proxy;
    const char* status;
    const char* stage;
    bool layer_live;
  };
  // With the proxy missing, the expected stage is the one before it. An unknown appearance counts
  // as a default head whatever the head index says, so head 3 is held there too. Once the layer
  // has been cleared it stays dead in the later steps.
  const Step steps[] = {
      {0, 1, true, true, "applied", "default-head-preparation-pending", true},
      {0, 1, true, false, "applied", "default-head-preparation-pending", true},
      {0, 0, true, false, "applied", "default-head-preparation-pending", true},
      {3, 1, true, false, "mutable-generation-started", "default-head-preparation-pending", true},
      {3, 1, true, true, "mutable-generation-started", "waiting-for-identity-armor-layer", true},
      {3, 1, false, true, "mutable-generation-started", "default-head-preparation-pending", true},
      {3, 1, false, false, "mutable-generation-started", "default-head-preparation-pending", true},
      {3, 1, true, true, "mutable-generation-started", "waiting-for-identity-armor-layer", true},
      {0, 1, true, true, "mutable-generation-started", "default-head-preparation-pending", true},
      {0, 0, true, true, "mutable-generation-started", "native-mutable-head", false},
      {0, 1, true, true, "mutable-generation-started", "default-head-preparation-pending", false},
      {0, 1, true, false, "mutable-generation-started", "default-head-preparation-pending", false},
      {0, 0, true, true, "mutable-generation-started", "native-mutable-head", false},
  };
  int at = 0;
  for (const Step& s : steps) {
    // Numbers the steps from 0, as they have no names of their own.
    SCOPED_TRACE(at++);
    ctx->hit_displacement.remoteHeadCatalogIndex = s.head;
    ctx->appearance.dirty = s.dirty;
    ctx->identity.remotePlayerAppearanceKnown = s.known ? 1 : 0;
    ctx->proxy.remoteProxy = s.proxy ? proxy.actor : nullptr;
    // Widens the plain ASCII word character by character through the iterator constructor.
    ctx->remote_identity.remoteMutableStatus = std::u16string(s.status, s.status + std::strlen(s.status));
    mod->update_remote_identity_head_visual();
    clock.advance_ms(800);
    EXPECT_EQ(stage(), s.stage);
    EXPECT_EQ(is_live_object(layer), s.layer_live);
  }
  const std::string log = debug_log();
  // Two steps enter the waiting stage and two reach the default head, giving two lines for each.
  // The held stage is not logged, which keeps a long hold from filling the debug log.
  EXPECT_EQ(count_of(log, "remote named identity waiting for armor layer"), 2U);
  EXPECT_EQ(count_of(log, "native-mutable-head"), 2U);
  EXPECT_EQ(count_of(log, "default-head-preparation-pending"), 0U);
}

// A named head's customization waits for its layer, then goes on the layer; a default head's waits for nothing.
TEST_F(RemoteHeadTest, TheHeadCustomizationWaitsForTheLayerOfANamedHead) {
  deliver_named_identity();
  mod->apply_customization_packet(packet(8, 1, 1));  // another player's
  mod->update_remote_customization();  // none received for this one yet: nothing to do
  // A packet for player 8 must not create a record for player 9, the player of this context.
  EXPECT_FALSE(registry().records.contains(9));
  mod->apply_customization_packet(packet(9, 1, 1));
  ctx->remote_identity.bodyOrHeadChangePending = 0;
  // The reference stays in use to the end of the test, so the later checks see the same record
  // change.
  const CustomizationRecord& r = registry().records.at(9);
  mod->update_remote_customization();
  // A named head without its layer leaves the customization nothing right to go on, so it is held
  // and not put on the body.
  EXPECT_EQ(r.head_schedule.held, 1);  // no layer yet
  mod->update_remote_identity_head_visual();
  ASSERT_EQ(stage(), "layered-player-body-identity-head");
  // The customization update has its own wait between attempts, which this step gets past.
  clock.advance_ms(800);
  mod->update_remote_customization();
  EXPECT_EQ(r.head_schedule.held, 0);
  EXPECT_FALSE(r.head_part.slots.empty());  // on the layer's head skin
  ctx->hit_displacement.remoteHeadCatalogIndex = 0;
  mod->update_remote_identity_head_visual();
  ASSERT_EQ(stage(), "native-mutable-head");
  clock.advance_ms(800);
  mod->update_remote_customization();
  // With a default head there is no layer to wait for, so the hold must not come back after the
  // layer is gone.
  EXPECT_EQ(r.head_schedule.held, 0);
}

// Retiring for a swap looks at the head as well as the body. The layer is a component of its own,
// so its materials can stay while the head remains the same.
TEST_F(RemoteHeadTest, AnIntactHeadLayerKeepsItsCustomizationThroughTheSwap) {
  deliver_named_identity();
  mod->update_remote_identity_head_visual();
  ASSERT_EQ(stage(), "layered-player-body-identity-head");
  mod->apply_customization_packet(packet(9, 1, 1));
  CustomizationRecord& r = registry().records.at(9);
  ASSERT_TRUE(mod->apply_customization_materials(registry(), r, r.head_part, proxy.actor,
                                                 ctx->identity_head.component, kRoleHead));
  ASSERT_FALSE(r.head_part.slots.empty());
  // A further mesh, different from the one on the body, so the call describes a real change of
  // armor.
  UObject* next = host->make_mesh(u"SK_NextArmor", {{u"Body", skin}});
  EXPECT_TRUE(mod->retire_remote_customization_for_mesh_swap(9, proxy.body, next));
  EXPECT_FALSE(r.head_part.slots.empty());
  // The publication is pending although the head kept its slots, because the body is about to
  // change.
  EXPECT_EQ(r.publication_pending, 1);
  // Another head: the layer's customization is retired before the swap.
  ctx->hit_displacement.remoteHeadCatalogIndex = 0;
  EXPECT_TRUE(mod->retire_remote_customization_for_mesh_swap(9, proxy.body, next));
  EXPECT_TRUE(r.head_part.slots.empty());
  // Not the current player's body: refused.
  EXPECT_FALSE(mod->retire_remote_customization_for_mesh_swap(8, proxy.body, next));
  // The local pawn's body is not the body of this player's proxy, so a matching player id alone is
  // not enough.
  EXPECT_FALSE(mod->retire_remote_customization_for_mesh_swap(9, pawn.body, next));
}

}  // namespace
}  // namespace Brask::Testing
