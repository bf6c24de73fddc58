/*
 * Drives the customization code of the mod against a fake host and checks the materials, records,
 * leases and trace lines it leaves behind. Packets go in through the appliers and create or update
 * a record per player. Applying a record then puts private material instances on skin slots, and
 * retiring it puts the native materials back. Clock, host call failures and thread id are all set
 * by the tests, so back-off, rollback and refusals can be reproduced exactly. Tests that take over
 * slots end with a restore, either through retire_everything or through the path under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "native/engine/shared_helpers.h"
#include "native/identity/customization_test_fixture.h"

namespace Brask::Testing {
namespace {

// A character mesh with a body skin slot, a head skin slot, an eye slot and cloth.
class ApplyTest : public CustomizationTest {
 protected:
  // The base SetUp has to run first, because host is used on the very next line. Slot order
  // matters as well: tests address body, head, eyes and cloth as indices 0 to 3.
  void SetUp() override {
    CustomizationTest::SetUp();
    host->add_tattoo_textures();
    body_skin = host->make_material(u"MI_Skin_Torso", host->skin_master);
    head_skin = host->make_material(u"MI_Skin_Face", host->skin_master);
    // Alpha 0.5 is unlike the 1 of the other channels, so a test can tell a preserved alpha from
    // one that was overwritten.
    host->store->vectors[host->skin_master][u"Change Diffuse color"] = {1, 1, 1, 0.5F};
    eye = host->make_material(u"MI_Eye", host->skin_master);
    cloth = host->make_material(u"MI_Tunic");
    mesh = host->make_mesh(u"SK_Char",
                           {{u"Body", body_skin}, {u"Head", head_skin}, {u"Eyes", eye}, {u"Material_3", cloth}});
    component = host->make_component(mesh, &character);
  }
  // Feeds a packet and returns the live record, which later packets for the same player update in
  // place. Flag 1 turns on the skin colour and flag 2 the tattoo, so 3 asks for both and 0 for
  // neither. The revision must rise for a known player: a stale packet is dropped, and this would
  // then hand back the old record without complaint.
  CustomizationRecord& accept(std::uint32_t player, std::uint32_t revision, std::uint8_t flags,
                              std::uint16_t preset = 0) {
    const auto p = packet(player, revision, flags, {200, 150, 100}, preset);
    mod->apply_customization_packet(p);
    return registry().records.at(player);
  }
  // Both roles work on the same component here; the role picks the record part that keeps the
  // slots and decides which slots qualify.
  bool apply(CustomizationRecord& r, std::uint8_t role = kRoleBody) {
    return mod->apply_customization_materials(registry(), r, role == kRoleBody ? r.body_part : r.head_part,
                                              character, component, role);
  }
  std::u16string stage_of(CustomizationRecord& r, std::uint8_t role = kRoleBody) {
    return (role == kRoleBody ? r.body_attempt : r.head_attempt).stage;
  }
  // Passing 0 drops records even when a slot could not be restored, while 1 keeps those as
  // retired. The checks are EXPECTs, so a leftover pin is reported and the calling test still runs
  // on.
  void retire_everything() {
    mod->retire_all_customization_owners(0);
    EXPECT_TRUE(registry().leases.empty());
    // Nothing the mod made is still pinned.
    std::vector<UObject*> instances;
    UObjectGlobals::FindAllOf(u"MaterialInstanceDynamic", instances);
    for (UObject* i : instances) EXPECT_FALSE(root_set_has(i)) << "rooted instance left";
  }
  UObject *body_skin, *head_skin, *eye, *cloth, *mesh, *component;
  AActor* character = nullptr;
};

TEST_F(ApplyTest, SkinColourIsWrittenLinearOnSkinSlotsOnly) {
  CustomizationRecord& r = accept(7, 1, 1);
  ASSERT_TRUE(apply(r));
  // The body role also claims the head skin slot, as this mesh carries both.
  ASSERT_EQ(r.body_part.slots.size(), 2U);  // body and head skin; the eyes and the tunic stay
  // Read back from the host rather than from the record, so the check covers what is really on the
  // slot.
  UObject* installed = host->material_at(component, 0);
  EXPECT_NE(installed, body_skin);
  EXPECT_EQ(host->material_at(component, 2), eye);
  EXPECT_EQ(host->material_at(component, 3), cloth);
  const auto colour = get_material_vector_parameter(installed, u"Change Diffuse color");
  ASSERT_TRUE(colour);
  // Colour bytes are sRGB and the parameter is linear. For red, 200 / 255 is 0.784, and the curve
  // turns that into about 0.578; writing 0.784 unchanged would look too bright.
  EXPECT_NEAR((*colour)[0], std::pow((200 / 255.0 + 0.055) / 1.055, 2.4), 1e-4);
  EXPECT_NEAR((*colour)[3], 0.5F, 1e-6);  // alpha kept
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(installed->GetName().rfind(u"Brask_Customization_", 0), 0U);
  // Repeating finds the part current and writes nothing.
  host->recorder.clear();
  EXPECT_TRUE(apply(r));
  EXPECT_EQ(host->recorder.count(u"SetMaterial"), 0);
  retire_everything();
  EXPECT_EQ(host->material_at(component, 0), body_skin);
}

// The counterpart of the two slots taken by the body role: on the same mesh the head role leaves
// slot 0 alone and claims slot 1.
TEST_F(ApplyTest, HeadRoleTakesOnlyHeadSlots) {
  CustomizationRecord& r = accept(7, 1, 1);
  ASSERT_TRUE(apply(r, kRoleHead));
  ASSERT_EQ(r.head_part.slots.size(), 1U);
  EXPECT_EQ(r.head_part.slots[0].slot, 1);
  retire_everything();
}

TEST_F(ApplyTest, TattooPresetWithAndWithoutAHeadMask) {
  // The second argument is the state of the switch. With it on, the tattoo parameters take effect;
  // the tests for unsupported tattoos pass false here.
  host->add_static_switch(body_skin, true, true);
  host->add_static_switch(head_skin, true, true);
  struct Case {
    std::uint16_t preset;
    float head_intensity;
    const char16_t* head_texture;
  };
  // Preset 1 has no head mask, so the head gets the black texture at intensity 0 instead of
  // keeping whatever an earlier preset left. Preset 2 has one and gets it at 0.8.
  const Case cases[] = {
      {1, 0.0F, u"T_Black"},
      {2, 0.8F, u"T_SC_Tattoos_Novice2_Head_MASK"},
  };
  std::uint32_t revision = 1;
  for (const Case& c : cases) {
    // Both cases go to the same player without a restore between them, so the second also proves
    // that an owned slot moves from one preset to another. The rising revision keeps its packet
    // from being dropped as stale.
    CustomizationRecord& r = accept(7, revision++, 3, c.preset);
    ASSERT_TRUE(apply(r, kRoleHead)) << c.preset;
    UObject* mid = host->material_at(component, 1);
    const auto intensity = call_get_material_scalar_parameter(mid, u"K2_GetScalarParameterValue", u"Tatto Color Intensity");
    ASSERT_TRUE(intensity);
    EXPECT_FLOAT_EQ(*intensity, c.head_intensity);
    auto* texture = reinterpret_cast<UObject*>(
        *call_get_material_texture_parameter(mid, u"K2_GetTextureParameterValue", u"Tatto Map"));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetName(), c.head_texture);
  }
  retire_everything();
}

TEST_F(ApplyTest, SwitchOffAppliesOnlyTheSkinAndFlagsUnsupported) {
  host->add_static_switch(body_skin, false, true);
  CustomizationRecord& r = accept(7, 1, 3, 1);
  // A tattoo the material cannot show does not make the apply fail: the colour still goes on, and
  // the record notes the tattoo as unsupported.
  EXPECT_TRUE(apply(r));
  EXPECT_EQ(r.body_part.tattoo_unsupported, 1);
  UObject* mid = host->material_at(component, 0);
  EXPECT_NE(mid, body_skin);
  // An absent value and a null texture both count as no tattoo here.
  EXPECT_FALSE(call_get_material_texture_parameter(mid, u"K2_GetTextureParameterValue", u"Tatto Map").value_or(0));
  // Tattoo only, switch off: the slot stays untouched.
  retire_everything();
  CustomizationRecord& t = accept(8, 1, 2, 1);
  apply(t);
  EXPECT_EQ(host->material_at(component, 0), body_skin);
  retire_everything();
}

TEST_F(ApplyTest, FlagsZeroRestoresNativeMaterials) {
  CustomizationRecord& r = accept(7, 1, 1);
  ASSERT_TRUE(apply(r));
  // The reference r stays good, since this packet updates the existing record. With flags at 0 the
  // next apply turns into a restore, which is why no separate retire is needed at the end.
  accept(7, 2, 0);
  EXPECT_TRUE(apply(r));
  EXPECT_EQ(host->material_at(component, 0), body_skin);
  EXPECT_TRUE(r.body_part.slots.empty());
  EXPECT_TRUE(registry().leases.empty());
}

TEST_F(ApplyTest, ContestedBacksOffFrom750AndStandsDownAfter40) {
  CustomizationRecord& r = accept(7, 1, 1);
  ASSERT_TRUE(apply(r));
  // Another system keeps putting its own skin material on the slot.
  UObject* rival = host->make_material(u"MI_Rival_Body", host->skin_master);
  std::vector<double> delays;
  // The bound of 45 only stops the loop if standing down never happens; normally stood_down ends
  // it sooner.
  for (int i = 0; i < 45 && r.body_attempt.stood_down == 0; ++i) {
    ASSERT_TRUE(set_component_material(component, 0, rival));
    apply(r);
    delays.push_back(r.body_attempt.retry_delay_ms);
    // 20000 ms is longer than the largest delay of 15000, so the wait is over before each new
    // round.
    clock.advance_ms(20000);
  }
  ASSERT_GE(delays.size(), 5U);
  EXPECT_EQ(delays[0], 750);
  EXPECT_EQ(delays[1], 1500);
  // The delay doubles from 750: 1500, 3000, 6000, then 12000 on the fifth round. The next doubling
  // would be 24000 and is cut to 15000.
  EXPECT_EQ(delays[4], 12000);
  EXPECT_EQ(delays.back(), 15000);
  EXPECT_EQ(r.body_attempt.stood_down, 1);
  EXPECT_EQ(r.body_attempt.attempts, 41U);
  EXPECT_EQ(stage_of(r), u"body-customization-stood-down");
  // The clock has moved on by another 20000 ms, so this refusal comes from having stood down and
  // not from a pending retry.
  EXPECT_FALSE(apply(r));
  retire_everything();
}

TEST_F(ApplyTest, FailedParameterRollsBackToTheNativeMaterial) {
  CustomizationRecord& r = accept(7, 1, 1);
  host->store->known_parameters.clear();  // the material has no colour parameter
  // The colour cannot be read back from the instance, so the whole slot is given up: native
  // material back, lease released, and the part marked incomplete.
  EXPECT_FALSE(apply(r));
  EXPECT_EQ(host->material_at(component, 0), body_skin);
  EXPECT_EQ(r.body_part.incomplete, 1);
  EXPECT_EQ(stage_of(r), u"body-private-material-apply-readback-failed");
  EXPECT_TRUE(registry().leases.empty());
}

TEST_F(ApplyTest, AMaterialWriteThatThrowsAfterInstallingIsRolledBack) {
  CustomizationRecord& r = accept(7, 1, 1);
  // ThrowAfter lets the write take effect before it throws. The slot then holds the private
  // instance although the caller saw a failure, so a failed call cannot be read as an unchanged
  // slot.
  host->recorder.inject(u"SetMaterial", CallRecorder::Failure::ThrowAfter);
  EXPECT_FALSE(apply(r));
  host->recorder.inject(u"SetMaterial", CallRecorder::Failure::None);
  EXPECT_EQ(host->material_at(component, 0), body_skin);
  EXPECT_EQ(stage_of(r), u"body-private-material-apply-readback-failed");
  EXPECT_TRUE(registry().leases.empty());
}

TEST_F(ApplyTest, LayoutOverTheLimitIsUnreadable) {
  CustomizationRecord& r = accept(7, 1, 1);
  // The mesh really has four slots; the override makes the host report 257. The layout is refused
  // as a whole, with no attempt to work on the first few slots.
  host->store->count_override = 257;
  EXPECT_FALSE(apply(r));
  EXPECT_EQ(stage_of(r), u"body-customization-material-layout-unreadable");
  // A fixed wait of 5000 ms, where a contested slot starts at 750.
  EXPECT_EQ(r.body_attempt.retry_delay_ms, 5000);
}

TEST_F(ApplyTest, MachineFaultInAMaterialCallFailsThatStepOnly) {
  CustomizationRecord& r = accept(7, 1, 1);
  host->recorder.inject(u"CreateDynamicMaterialInstance", CallRecorder::Failure::Fault);
  EXPECT_FALSE(apply(r));
  // The instance could not be created, so nothing was installed and there is no lease to release.
  // The stage says pending because a later apply may succeed, as the second half shows.
  EXPECT_EQ(stage_of(r), u"body-pristine-material-snapshot-pending");
  EXPECT_TRUE(registry().leases.empty());
  host->recorder.inject(u"CreateDynamicMaterialInstance", CallRecorder::Failure::None);
  clock.advance_ms(6000);
  EXPECT_TRUE(apply(r));
  retire_everything();
}

// A fault or a throw in any one host material call fails that apply only: the
// slot is rolled back or kept for the restore, and the next apply settles it.
TEST_F(ApplyTest, EveryMaterialCallFailingFailsOnlyThatApply) {
  // Both skins need the switch on, and the packets below use flags 3 with preset 2, so that the
  // colour, scalar and texture calls are all reached. A call that is not reached could not make
  // the apply fail.
  host->add_static_switch(body_skin, true, true);
  host->add_static_switch(head_skin, true, true);
  const char16_t* calls[] = {u"GetMaterial",           u"SetMaterial",
                             u"GetNumMaterials",       u"GetMaterialSlotNames",
                             u"CreateDynamicMaterialInstance", u"SetVectorParameterValue",
                             u"K2_GetVectorParameterValue",    u"SetScalarParameterValue",
                             u"SetTextureParameterValue",      u"K2_GetTextureParameterValue"};
  std::uint32_t revision = 1;
  // Ten calls with two kinds of failure give twenty rounds, each going from failure to a good
  // apply to a full restore.
  for (const char16_t* call : calls) {
    for (const auto failure : {CallRecorder::Failure::Fault, CallRecorder::Failure::Throw}) {
      // Narrows the UTF-16 name character by character, which is enough for ASCII function names;
      // it serves the failure messages only.
      const std::string name(call, call + std::char_traits<char16_t>::length(call));
      CustomizationRecord& r = accept(7, revision++, 3, 2);
      host->recorder.inject(call, failure);
      EXPECT_FALSE(apply(r)) << name;
      host->recorder.inject(call, CallRecorder::Failure::None);
      clock.advance_ms(20000);
      EXPECT_TRUE(apply(r)) << name;
      EXPECT_NE(host->material_at(component, 0), body_skin) << name;
      retire_everything();
      // Each round must end on native materials, otherwise the next one would start from a slot
      // that is already owned.
      EXPECT_EQ(host->material_at(component, 0), body_skin) << name;
      EXPECT_EQ(host->material_at(component, 1), head_skin) << name;
    }
  }
}

// A native material the game never rooted is pinned only while the mod owns
// its slot, and is unpinned again when the slot is given back.
TEST_F(ApplyTest, UnrootedNativeIsPinnedOnlyWhileOwned) {
  // Taken out of the root set first, so a pin seen after the apply can only come from the mod.
  body_skin->GetObjectItem()->ClearRootSet();
  CustomizationRecord& r = accept(7, 1, 1);
  ASSERT_TRUE(apply(r));
  EXPECT_TRUE(root_set_has(body_skin));
  retire_everything();
  EXPECT_FALSE(root_set_has(body_skin));
  EXPECT_EQ(host->material_at(component, 0), body_skin);
}

// Work that takes the mod runs only on the recorded game thread.
TEST_F(ApplyTest, OtherThreadsChangeNothing) {
  CustomizationRecord& r = accept(7, 1, 1);
  ASSERT_TRUE(apply(r));
  PlayerContext c;
  // Player 4 is selected so that the calls for the selected player have a real target and are not
  // refused for want of one.
  c.identity.playerId = 4;
  mod->core.selected_context = &c;
  const std::size_t leases = registry().leases.size();
  std::thread other([&] {
    mod->retire_all_customization_owners(0);
    mod->refresh_player_customization_entry(7);
    EXPECT_FALSE(mod->retire_customization_owner_by_key(7, component));
    EXPECT_FALSE(mod->release_body_customization_for_mesh_swap(7, component, mesh));
    EXPECT_FALSE(mod->retire_remote_customization_for_mesh_swap(4, component, mesh));
    // A time far ahead rules out the sweep being skipped because it is not due yet; the thread is
    // then the reason nothing changes.
    mod->sweep_retired_customization_records(monotonic_now_ms() + 1e6);
    mod->apply_customization_packet(packet(7, 2, 0));
    mod->apply_customization_packet(packet(8, 1, 1));
    std::array<std::uint8_t, 27> skin{'T', 'R', 'V', 'O', 35, 0, 53};
    skin[7] = 4;
    skin[11] = 1;
    skin[25] = 1;
    mod->apply_remote_skin(skin);
  });
  // Registry and host are read only after the join, so the checks do not race with the other
  // thread.
  other.join();
  // The context is a local of this test, so the pointer to it is cleared before it goes out of
  // scope.
  mod->core.selected_context = nullptr;
  EXPECT_EQ(registry().records.size(), 1U);
  EXPECT_EQ(registry().records.at(7).revision(), 1U);
  EXPECT_EQ(registry().leases.size(), leases);
  EXPECT_NE(host->material_at(component, 0), body_skin);
  EXPECT_EQ(c.remote_identity.lastSkinSequence, 0U);
  retire_everything();
}

// ---- Packet appliers ----

class PacketTest : public CustomizationTest {};

TEST_F(PacketTest, ValidatesTracesAndOrdersRevisions) {
  mod->apply_customization_packet(packet(5, 1, 1, {1, 2, 3}, 3));  // a preset needs the tattoo flag
  // The registry is created on demand, and a refused packet must not create it.
  EXPECT_FALSE(mod->identity.customization_registry);
  mod->apply_customization_packet(packet(5, 1, 2, {1, 2, 3}, 0));
  ASSERT_TRUE(mod->identity.customization_registry);
  mod->apply_customization_packet(packet(5, 1, 1));           // the same revision
  mod->apply_customization_packet(packet(5, 0xFFFFFFFF, 1));  // older than 1 in serial order
  mod->apply_customization_packet(packet(5, 2, 1));
  const auto lines = trace();
  ASSERT_EQ(lines.size(), 7U);
  EXPECT_EQ(lines[0],
            "tickMs=100000 event=customization-packet player=5 result=invalid-payload revision=1 tattooEnabled=0 "
            "preset=3 skinEnabled=1 skinR=1 skinG=2 skinB=3 flags=1 catalogVersion=1 localPlayer=0");
  EXPECT_EQ(lines[2].substr(0, 65), "tickMs=100000 event=customization-packet player=5 result=accepted");
  EXPECT_EQ(lines[3], "tickMs=100000 event=customization-packet player=5 result=stale-revision revision=1 "
                      "haveRevision=1 preset=0 skinR=200 skinG=150 skinB=100");
  EXPECT_NE(lines[5].find("result=stale-revision revision=4294967295 haveRevision=1"), std::string::npos);
  EXPECT_EQ(registry().records.at(5).revision(), 2U);
}

TEST_F(PacketTest, RevisionWrapIsAcceptedAndTheRegistryHoldsAt1024) {
  // Revisions compare by their wrapped difference: 1 minus 0xFFFFFFFF is 2 in 32 bits, so 1 counts
  // as two steps newer. The reverse gives -2 as a signed value, which is why the test above sees
  // 0xFFFFFFFF as stale after 1.
  mod->apply_customization_packet(packet(1, 0xFFFFFFFF, 1));
  mod->apply_customization_packet(packet(1, 1, 1));
  EXPECT_EQ(registry().records.at(1).revision(), 1U);
  // Player 1 is already in, so ids 2 to 1024 fill the registry and 1025 is the one turned away.
  // The limit concerns new players only.
  for (std::uint32_t id = 2; id <= 1025; ++id) mod->apply_customization_packet(packet(id, 1, 1));
  EXPECT_EQ(registry().records.size(), 1024U);
  EXPECT_FALSE(registry().records.contains(1025));
  mod->apply_customization_packet(packet(1, 2, 0));  // a known player still updates
  EXPECT_EQ(registry().records.at(1).revision(), 2U);
}

TEST_F(PacketTest, OtherThreadsAndShortPacketsChangeNothing) {
  // With the recorded id at 0 the calling thread does not match, so even a valid packet is
  // refused.
  mod->core.game_thread_id = 0;
  mod->apply_customization_packet(packet(1, 1, 1));
  EXPECT_FALSE(mod->identity.customization_registry);
  // The thread id is put right before the short packet goes in, so its length alone can explain
  // the second refusal.
  mod->core.game_thread_id = Platform::current_thread_id();
  const auto p = packet(1, 1, 1);
  mod->apply_customization_packet(std::span<const std::uint8_t>(p.data(), 30));
  EXPECT_FALSE(mod->identity.customization_registry);
}

TEST_F(PacketTest, RemoteSkinInvalidatesTheAppearance) {
  PlayerContext c;
  c.identity.playerId = 4;
  UObject* generator = host->make_material(u"Generator");
  c.appearance_slots.slots[3].generator = generator;
  c.appearance_slots.slots[3].kind = 2;
  c.appearance_slots.slots[3].texts[IdentityVisualRecord::kStatus] = u"ready";
  mod->core.selected_context = &c;
  struct Case {
    std::array<std::uint8_t, 27> p;
    bool applied;
  };
  // The order counts. The refused packets before the valid one carry the same sequence number 1,
  // so if one of them had advanced the stored sequence, the valid one would be dropped. The last
  // row repeats sequence 1 with another skin and is refused for that.
  const Case cases[] = {
      {skin_packet(5, 1, 3), false},  {skin_packet(4, 1, 33), false}, {skin_packet(4, 1, 3, 1), false},
      {skin_packet(4, 1, 3, 0, 2), false}, {skin_packet(4, 1, 3), true}, {skin_packet(4, 1, 4), false},
  };
  for (const Case& k : cases) {
    // Cleared for each case, so a mark left by an earlier packet cannot pass for a new one.
    c.appearance.dirty = 0;
    mod->apply_remote_skin(k.p);
    EXPECT_EQ(c.appearance.dirty, k.applied ? 1 : 0);
  }
  EXPECT_EQ(c.remote_identity.skinIndex, 3);
  EXPECT_EQ(c.remote_identity.appliedSkinIndex, 255);
  EXPECT_EQ(c.appearance.stage, u"skin-change-received");
  // Invalidation resets the state of the slot but keeps its generator object: kind goes from 2 to
  // 0 and the status from ready to empty.
  EXPECT_EQ(c.appearance_slots.slots[3].generator, generator);
  EXPECT_EQ(c.appearance_slots.slots[3].kind, 0);
  EXPECT_EQ(c.appearance_slots.slots[3].texts[IdentityVisualRecord::kStatus], u"empty");
  mod->core.selected_context = nullptr;
}

TEST_F(PacketTest, RemoteBodyHeadRepeatOnlyMovesTheSequence) {
  PlayerContext c;
  c.identity.playerId = 4;
  mod->core.selected_context = &c;
  mod->apply_remote_body_head(body_head_packet(4, 1, 10, 20));
  EXPECT_EQ(c.appearance.stage, u"body-change-received");
  // Stage and dirty are wiped so that the repeat of 10 and 20 would be noticed if it touched them.
  // It still has to advance the sequence, or older packets could get through afterwards.
  c.appearance.stage.clear();
  c.appearance.dirty = 0;
  mod->apply_remote_body_head(body_head_packet(4, 2, 10, 20));
  EXPECT_EQ(c.appearance.dirty, 0);
  EXPECT_EQ(c.remote_identity.lastBodyHeadSequence, 2U);
  mod->apply_remote_body_head(body_head_packet(4, 3, 10, 21));
  EXPECT_EQ(c.appearance.stage, u"head-change-received");
  // Body index 155 is out of range, so the packet is refused before its sequence is stored and the
  // value stays at 3.
  mod->apply_remote_body_head(body_head_packet(4, 4, 155, 21));
  EXPECT_EQ(c.remote_identity.lastBodyHeadSequence, 3U);
  mod->core.selected_context = nullptr;
}

// ---- Scheduling ----

TEST_F(ApplyTest, ScheduleRunsEvery750MsAndReleasesHeldRolesAtOnce) {
  CustomizationRecord& r = accept(7, 1, 0);
  const double t0 = monotonic_now_ms();
  EXPECT_TRUE(mod->remote_refresh_due(registry(), 7, t0, false, false));
  // The apply sets the next attempt to 750 ms after t0; before it, a fresh record is due at once.
  CustomizationRegistry::apply_player_customization(*mod, registry(), 7, character, component, nullptr, t0, false,
                                                    false);
  EXPECT_FALSE(mod->remote_refresh_due(registry(), 7, t0 + 100, false, false));
  EXPECT_TRUE(mod->remote_refresh_due(registry(), 7, t0 + 750, false, false));
  // Held for ten seconds, then released: due whatever the time.
  EXPECT_FALSE(mod->remote_refresh_due(registry(), 7, t0 + 800, true, true));
  EXPECT_EQ(r.head_schedule.held, 1);
  // Both roles are pushed far into the future, so the release from the hold is the one thing that
  // can make the refresh due at t0 + 10800.
  r.head_schedule.next_attempt_ms = t0 + 1e9;
  r.body_schedule.next_attempt_ms = t0 + 1e9;
  EXPECT_TRUE(mod->remote_refresh_due(registry(), 7, t0 + 10800, false, false));
  EXPECT_EQ(r.head_schedule.dirty, 1);
  // Retirement wins over a dirty schedule: the head is still marked dirty here, yet no refresh is
  // due.
  r.retired = 1;
  EXPECT_FALSE(mod->remote_refresh_due(registry(), 7, t0 + 20000, false, false));
}

TEST_F(ApplyTest, StageLineIsWrittenOncePerChange) {
  CustomizationRecord& r = accept(7, 1, 0);
  const double t0 = monotonic_now_ms();
  CustomizationRegistry::apply_player_customization(*mod, registry(), 7, character, component, nullptr, t0, false,
                                                    false);
  // 800 ms is past the 750 ms interval, so the second run really happens. It ends in the same
  // stage, and that is why just one line is written.
  CustomizationRegistry::apply_player_customization(*mod, registry(), 7, character, component, nullptr, t0 + 800,
                                                    false, false);
  EXPECT_EQ(r.last_stage, u"native-defaults-restored");
  const auto lines = trace();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("event=customization player=7") != l.npos; }),
            1);
  // tickMs stays at 100000 because the times are passed in and the clock itself is not moved. The
  // colour appears even with the skin disabled, as the record keeps what the packet held.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "tickMs=100000 event=customization player=7 stage=\"native-defaults-restored\" revision=1 "
                      "tattooEnabled=0 preset=0 skinEnabled=0 skinR=200 skinG=150 skinB=100 flags=0 bodySlots=0 "
                      "headSlots=0 bodyRevision=0 headRevision=0 bodyIncomplete=0 headIncomplete=0 retired=0"),
            lines.end());
}

// A player without a separate head component is done with the body alone; one without its body is not.
TEST_F(ApplyTest, AMissingHeadComponentCountsAsDoneButAMissingBodyDoesNot) {
  struct Row {
    bool body;
    bool head;
    const char16_t* stage;
  };
  const Row rows[] = {
      {true, false, u"applied"},
      {false, true, u"body-player-body-not-ready"},
  };
  std::uint32_t player = 7;
  // A new player per row gives each its own record, so last_stage cannot be left over from the row
  // before.
  for (const Row& row : rows) {
    SCOPED_TRACE(player);
    CustomizationRecord& r = accept(player, 1, 1);
    CustomizationRegistry::apply_player_customization(*mod, registry(), player, character,
                                                      row.body ? component : nullptr, row.head ? component : nullptr,
                                                      monotonic_now_ms(), false, false);
    EXPECT_EQ(r.last_stage, row.stage);
    ++player;
  }
  retire_everything();
}

TEST_F(ApplyTest, UnsupportedTattooStage) {
  // Both skins have the switch off, so neither role can show the tattoo. The colour still goes on,
  // which makes the result partial and not failed.
  host->add_static_switch(body_skin, false, true);
  host->add_static_switch(head_skin, false, true);
  CustomizationRecord& r = accept(7, 1, 3, 2);
  // The head component here is the same mesh; the head role takes its head slot.
  CustomizationRegistry::apply_player_customization(*mod, registry(), 7, character, component, component,
                                                    monotonic_now_ms(), false, false);
  EXPECT_EQ(r.last_stage, u"partially-applied-unsupported-tattoo");
  retire_everything();
}

TEST_F(ApplyTest, SessionResetKeepsAnUnrestorableRecordRetiredUntilTheSweep) {
  CustomizationRecord& r = accept(7, 1, 1);
  ASSERT_TRUE(apply(r, kRoleHead));
  host->recorder.inject(u"SetMaterial", CallRecorder::Failure::Throw);
  // Passing 1 keeps a record whose restore failed. Its flags drop to 0, so it no longer asks for
  // any customization and just waits to hand back its slot.
  mod->retire_all_customization_owners(1);
  ASSERT_TRUE(registry().records.contains(7));
  EXPECT_EQ(registry().records.at(7).retired, 1);
  EXPECT_EQ(registry().records.at(7).flags(), 0);
  host->recorder.inject(u"SetMaterial", CallRecorder::Failure::None);
  // Host writes work again, so the sweep restores the slot and erases the record without any time
  // having passed.
  mod->sweep_retired_customization_records(monotonic_now_ms());
  EXPECT_FALSE(registry().records.contains(7));
  EXPECT_TRUE(registry().leases.empty());
}

// Retiring everything without keeping unrestored records drops them: what
// they had pinned is unpinned too, since no one could release it later.
TEST_F(ApplyTest, RetireAllWithoutKeepingUnpinsWhatItCouldNotRestore) {
  body_skin->GetObjectItem()->ClearRootSet();
  CustomizationRecord& r = accept(7, 1, 1);
  ASSERT_TRUE(apply(r));
  host->recorder.inject(u"SetMaterial", CallRecorder::Failure::Throw);
  // Runs while SetMaterial still throws, so the slot cannot get its native material back. Leases
  // and pins must be gone all the same, because the record that tracked them is dropped.
  retire_everything();
  host->recorder.inject(u"SetMaterial", CallRecorder::Failure::None);
  EXPECT_FALSE(registry().records.contains(7));
  EXPECT_FALSE(root_set_has(body_skin));
}

// A body that cannot be restored does not keep the head from being restored.
class RetireBothTest : public ApplyTest {
 protected:
  // Adds a second component for the head alone, so body and head can succeed or fail
  // independently. In the base fixture both roles share one component.
  void SetUp() override {
    ApplyTest::SetUp();
    head_mesh = host->make_mesh(u"SK_Head", {{u"Head", head_skin}});
    head_component = host->make_component(head_mesh, &head_character);
  }
  // Leaves one record owning slots on both components. It sends revision 1 each time, so an
  // earlier record for player 7 must be gone before it is called again. EXPECT is used because
  // ASSERT cannot appear in a function that returns a value.
  CustomizationRecord& owning_both() {
    CustomizationRecord& r = accept(7, 1, 1);
    EXPECT_TRUE(apply(r));
    EXPECT_TRUE(mod->apply_customization_materials(registry(), r, r.head_part, head_character, head_component,
                                                   kRoleHead));
    EXPECT_FALSE(r.head_part.slots.empty());
    return r;
  }
  // Breaks the body component alone by taking away its mesh. A failure injected into SetMaterial
  // would hit the head as well and hide what these tests are after. Call it with false to bring
  // the mesh back before expecting a restore.
  void fail_body_restore(bool fail) {
    *component->GetValuePtrByPropertyNameInChain<UObject*>(u"SkinnedAsset") = fail ? nullptr : mesh;
  }
  UObject *head_mesh, *head_component;
  AActor* head_character = nullptr;
};

TEST_F(RetireBothTest, EachPartIsRetiredWhateverTheOtherDoes) {
  const struct {
    const char* name;
    std::function<void(KvoNativeMod&)> retire;
  } entries[] = {
      {"sweep", [](KvoNativeMod& m) {
         // The sweep deals with retired records, so this one is marked by hand; the other two
         // entries do the marking themselves.
         m.identity.customization_registry->records.at(7).retired = 1;
         m.sweep_retired_customization_records(monotonic_now_ms() + 1e6);
       }},
      {"refresh", [](KvoNativeMod& m) { m.refresh_player_customization_entry(7); }},
      {"session-reset", [](KvoNativeMod& m) { m.retire_all_customization_owners(1); }},
  };
  for (const auto& e : entries) {
    owning_both();
    fail_body_restore(true);
    e.retire(*mod);
    ASSERT_TRUE(registry().records.contains(7)) << e.name;
    CustomizationRecord& r = registry().records.at(7);
    EXPECT_TRUE(r.head_part.slots.empty()) << e.name;
    EXPECT_EQ(host->material_at(head_component, 0), head_skin) << e.name;
    EXPECT_FALSE(r.body_part.slots.empty()) << e.name;
    EXPECT_EQ(r.retired, 1) << e.name;
    EXPECT_EQ(r.flags(), 0) << e.name;
    fail_body_restore(false);
    // Adding the stored next sweep time puts the call past it, whichever entry ran before,
    // including the first one that already swept 1e6 ms ahead.
    mod->sweep_retired_customization_records(monotonic_now_ms() + 2e6 + registry().next_retired_sweep_ms);
    EXPECT_FALSE(registry().records.contains(7)) << e.name;
    EXPECT_EQ(host->material_at(component, 0), body_skin) << e.name;
    EXPECT_TRUE(registry().leases.empty()) << e.name;
  }
}

// The local identity goes on only once both parts gave their materials back.
TEST_F(RetireBothTest, LocalRetirementIsDoneOnlyWhenBothPartsAreRestored) {
  owning_both();
  fail_body_restore(true);
  // False means something is still owned, not that nothing happened: the head is already restored.
  // The call can be repeated, and the second one finishes the body.
  EXPECT_FALSE(mod->retire_local_customization_ownership(7));
  EXPECT_EQ(host->material_at(head_component, 0), head_skin);
  fail_body_restore(false);
  EXPECT_TRUE(mod->retire_local_customization_ownership(7));
  EXPECT_EQ(host->material_at(component, 0), body_skin);
}

TEST_F(RetireBothTest, RetireOrKeepErasesOnlyWhenBothPartsSettled) {
  owning_both();
  fail_body_restore(true);
  auto it = retire_record_or_keep(registry(), registry().records.find(7));
  // With a single record the following position is end() whether the record was kept or erased, so
  // the return value serves to continue a loop. Whether it was erased has to be asked of the
  // registry.
  EXPECT_EQ(it, registry().records.end());
  CustomizationRecord& r = registry().records.at(7);
  EXPECT_TRUE(r.head_part.slots.empty());
  EXPECT_EQ(r.retired, 1);
  // A kept record forgets its revision and has both schedules marked dirty.
  EXPECT_EQ(r.revision(), 0U);
  EXPECT_EQ(r.body_schedule.dirty, 1);
  EXPECT_EQ(r.head_schedule.dirty, 1);
  fail_body_restore(false);
  it = retire_record_or_keep(registry(), registry().records.find(7));
  EXPECT_EQ(it, registry().records.end());
  EXPECT_FALSE(registry().records.contains(7));
  EXPECT_TRUE(registry().leases.empty());
}

TEST_F(ApplyTest, DespawnRefreshErasesTheRecordAfterRestoring) {
  CustomizationRecord& r = accept(7, 1, 1);
  ASSERT_TRUE(apply(r));
  // A successful restore erases the record at once, so r must not be used after this call; the
  // checks go through the registry.
  mod->refresh_player_customization_entry(7);
  EXPECT_FALSE(registry().records.contains(7));
  EXPECT_EQ(host->material_at(component, 0), body_skin);
  EXPECT_TRUE(registry().leases.empty());
}

}  // namespace
}  // namespace Brask::Testing
