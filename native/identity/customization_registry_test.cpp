/*
 * Checks the lease table that keeps materials in the engine's root set, and the retirement of a
 * player part that gives a component its own materials back. The lease tests call retain and
 * release directly and watch the root set and the table. The retirement tests start from one part
 * with one owned slot, disturb one thing such as the original, the mesh, the component or the
 * write itself, and then run retire_owner_part. They judge it by its return value, the slots left
 * in the part, the SetMaterial calls the host recorded, the log lines and the leases that remain.
 */
#include <gtest/gtest.h>

#include <string>

#include "native/core/breadcrumbs.h"
#include "native/identity/customization_test_fixture.h"

namespace Brask::Testing {
namespace {

class LeaseTest : public CustomizationTest {};

// The lease counts its users: two retains need two releases, and the object leaves the root set
// with the last one.
TEST_F(LeaseTest, LeasingTwiceSharesOneLeaseAndOnlyUnrootsWhatItRooted) {
  CustomizationRegistry r;
  UObject* loose = StandIn::NewObject(host->material, StandIn::GetPackage(u"/Game/Test/Loose"), u"Loose");
  const std::uint64_t first = retain_rooted_map_entry(r, loose);
  ASSERT_NE(first, 0U);
  EXPECT_TRUE(root_set_has(loose));
  // The second retain finds the object's existing lease and returns the same id, so its reference
  // count goes from 1 to 2.
  EXPECT_EQ(retain_rooted_map_entry(r, loose), first);
  release_rooted_map_entry(r, make_object_identity(loose), first);
  // One release of two leaves a reference, so the object has to stay rooted here.
  EXPECT_TRUE(root_set_has(loose));
  release_rooted_map_entry(r, make_object_identity(loose), first);
  EXPECT_FALSE(root_set_has(loose));
  EXPECT_TRUE(r.leases.empty());

  // Already rooted by someone else: the lease never takes it out.
  UObject* rooted = host->make_material(u"Rooted");
  const std::uint64_t lease = retain_rooted_map_entry(r, rooted);
  // Ids go up by one for each new lease. The repeated retain of the loose object used up none, so
  // this one is first + 1.
  EXPECT_EQ(lease, first + 1);
  release_rooted_map_entry(r, make_object_identity(rooted), lease);
  EXPECT_TRUE(root_set_has(rooted));
  // A stale lease id or a second release changes nothing.
  release_rooted_map_entry(r, make_object_identity(rooted), lease);
  EXPECT_TRUE(r.leases.empty());
}

TEST_F(LeaseTest, RefusesGoneObjectsAndForeignEntries) {
  CustomizationRegistry r;
  EXPECT_EQ(retain_rooted_map_entry(r, nullptr), 0U);
  UObject* m = StandIn::NewObject(host->material, StandIn::GetPackage(u"/Game/Test/Gone"), u"Gone");
  // A garbage object gets no lease even though the pointer can still be read, and the refusal must
  // not leave it rooted.
  StandIn::MarkAsGarbage(m);
  EXPECT_EQ(retain_rooted_map_entry(r, m), 0U);
  EXPECT_FALSE(root_set_has(m));
  UObject* live = host->make_material(u"Live");
  const std::uint64_t lease = retain_rooted_map_entry(r, live);
  // With the count at its maximum one more reference would wrap to 0 and lose the lease, so the
  // retain has to refuse with 0.
  r.leases.begin()->second.references = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(retain_rooted_map_entry(r, live), 0U);
  EXPECT_NE(lease, 0U);
}

// Two handles name one owner when slot and serial agree. A serial of 0 in the first handle matches
// whatever serial the second one has, so (4, 0) equals (4, 7), while the empty handle equals
// nothing, itself included.
TEST(SameOwner, ComparesSlotsAndSerials) {
  EXPECT_TRUE(same_customization_owner(make_weak_handle(4, 7), make_weak_handle(4, 7)));
  EXPECT_TRUE(same_customization_owner(make_weak_handle(4, 0), make_weak_handle(4, 7)));
  EXPECT_FALSE(same_customization_owner(make_weak_handle(4, 7), make_weak_handle(4, 8)));
  EXPECT_FALSE(same_customization_owner(make_weak_handle(4, 7), make_weak_handle(5, 7)));
  EXPECT_FALSE(same_customization_owner(0, 0));
}

// A component whose slot 0 the mod owns: original, instance and snapshot leased.
class RetireTest : public CustomizationTest {
 protected:
  // Builds the state that a successful apply leaves behind: slot 0 shows the instance, and the
  // part records what was there before. Slot 1 keeps its own material, so the live material count
  // is 2.
  void SetUp() override {
    CustomizationTest::SetUp();
    skin = host->make_material(u"MI_Body_Skin", host->skin_master);
    other = host->make_material(u"MI_Other");
    mesh = host->make_mesh(u"SK_Body", {{u"Body", skin}, {u"Cloth", other}});
    component = host->make_component(mesh, &owner);
    std::uint64_t created = 0;
    // Instance and snapshot are both made from the skin, each with a serial of its own. The
    // snapshot is not shown; it is the copy to fall back on when the skin is gone.
    instance = create_customization_material_instance(component, skin, ++reg.material_instance_serial, created);
    snapshot = create_customization_material_instance(component, skin, ++reg.material_instance_serial, created);
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(snapshot, nullptr);
    // Retirement writes to a slot only while the slot still shows the recorded instance, so the
    // instance has to be on the component.
    ASSERT_TRUE(set_component_material(component, 0, instance));
    part.player_id = 9;
    part.component = make_object_identity(component);
    part.asset = make_object_identity(mesh);
    part.revision = 3;
    OwnedMaterialSlot s;
    s.slot = 0;
    s.original = make_object_identity(skin);
    s.original_lease = retain_rooted_map_entry(reg, skin);
    s.instance = make_object_identity(instance);
    // A configured slot is one that retry mode leaves in place; a full retirement takes it down as
    // well.
    s.configured = 1;
    s.snapshot = make_object_identity(snapshot);
    s.snapshot_lease = retain_rooted_map_entry(reg, snapshot);
    // The instance's lease belongs to the test and not to the slot, so retirement has no id to
    // release it by. It is the one lease expected to be left afterwards.
    retain_rooted_map_entry(reg, instance);
    instance_lease = reg.last_lease_id;
    part.slots.push_back(s);
  }
  // Releasing the instance's lease must empty the table. That holds only if the retirement has
  // already released the leases of the original and of the snapshot, so a leaked lease shows up
  // here.
  void expect_only_instance_leased() {
    release_rooted_map_entry(reg, make_object_identity(instance), instance_lease);
    EXPECT_TRUE(reg.leases.empty());
    EXPECT_FALSE(root_set_has(snapshot));
  }
  CustomizationRegistry reg;
  CustomizationOwnerPart part;
  UObject *skin, *other, *mesh, *component, *instance, *snapshot;
  AActor* owner = nullptr;
  std::uint64_t instance_lease = 0;
};

// The plain case: the skin goes back on slot 0, then the slot list is emptied and the part's
// component handle goes back to 0.
TEST_F(RetireTest, RestoresTheOriginalAndVerifiesIt) {
  EXPECT_TRUE(CustomizationRegistry::retire_owner_part(reg, part, false));
  EXPECT_EQ(host->material_at(component, 0), skin);
  EXPECT_TRUE(part.slots.empty());
  EXPECT_EQ(part.component.handle, 0U);
  expect_only_instance_leased();
}

// A recorded original that is no longer live cannot be written back, so the leased snapshot takes
// its place and the log says so.
TEST_F(RetireTest, RestoresFromTheSnapshotWhenTheOriginalIsGone) {
  // The host roots the materials it makes, so both that root and the slot's lease are taken away
  // before the skin is marked as garbage.
  skin->GetObjectItem()->ClearRootSet();
  release_rooted_map_entry(reg, part.slots[0].original, part.slots[0].original_lease);
  part.slots[0].original_lease = 99;
  StandIn::MarkAsGarbage(skin);
  EXPECT_TRUE(CustomizationRegistry::retire_owner_part(reg, part, false));
  // The slot now shows the snapshot itself, and the part still counts as retired.
  EXPECT_EQ(host->material_at(component, 0), snapshot);
  const auto lines = log_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::u16string& l) {
    return l.find(u"event=customization-material-recovery player=9 role=body revision=3 restoredFromSnapshot=1") !=
           std::u16string::npos;
  }));
}

// Once something else has replaced the instance, the slot is no longer the mod's to restore.
// Writing the skin would overwrite the newer material, so the slot is dropped and its leases are
// released.
TEST_F(RetireTest, ReplacedInstanceIsDroppedWithoutWrites) {
  ASSERT_TRUE(set_component_material(component, 0, other));
  // The SetMaterial call just above was recorded too, so the recorder is emptied to count the
  // retirement's calls alone.
  host->recorder.clear();
  EXPECT_TRUE(CustomizationRegistry::retire_owner_part(reg, part, false));
  EXPECT_EQ(host->recorder.count(u"SetMaterial"), 0);
  EXPECT_EQ(host->material_at(component, 0), other);
  expect_only_instance_leased();
}

// The recorded slots belong to the recorded mesh asset. Under another mesh the same index may mean
// another material, so the whole part is emptied without a write.
TEST_F(RetireTest, ReplacedMeshAssetEmptiesThePartUnwritten) {
  UObject* other_mesh = host->make_mesh(u"SK_Other", {{u"Body", skin}});
  *component->GetValuePtrByPropertyNameInChain<UObject*>(u"SkinnedAsset") = other_mesh;
  host->recorder.clear();
  EXPECT_TRUE(CustomizationRegistry::retire_owner_part(reg, part, false));
  EXPECT_EQ(host->recorder.count(u"SetMaterial"), 0);
  EXPECT_TRUE(part.slots.empty());
  expect_only_instance_leased();
}

// Dropped slots (outside the live count, or no longer showing their instance)
// leave the ones that could not be restored in the order they were taken.
TEST_F(RetireTest, SlotsThatStayKeepTheirOrderAmongDroppedOnes) {
  std::uint64_t created = 0;
  UObject* second = create_customization_material_instance(component, other, ++reg.material_instance_serial, created);
  ASSERT_NE(second, nullptr);
  // Slot 1 now shows an instance of its own, so the last entry below passes the check that the
  // first one passes on slot 0.
  ASSERT_TRUE(set_component_material(component, 1, second));
  UObject* gone = host->make_material(u"MI_Gone");
  const ObjectIdentity gone_identity = make_object_identity(gone);
  StandIn::MarkAsGarbage(gone);
  OwnedMaterialSlot outside = part.slots[0];
  outside.slot = 45;
  // These entries are copies of slot 0. Zeroed lease ids keep a dropped copy from releasing leases
  // that another entry still holds.
  outside.original_lease = outside.snapshot_lease = 0;
  OwnedMaterialSlot first = part.slots[0];  // slot 0 shows its instance, its original is gone
  first.original = gone_identity;
  // Without a snapshot lease the snapshot is not used, although it is alive. With the original
  // gone as well, nothing is left to restore from and the slot has to stay.
  first.snapshot_lease = 0;
  OwnedMaterialSlot replaced = outside;  // slot 1 does not show this instance
  replaced.slot = 1;
  OwnedMaterialSlot last = first;  // slot 1 shows its instance, its original is gone
  last.slot = 1;
  last.instance = make_object_identity(second);
  last.original_lease = 0;
  // Entries 1 and 3 stay, entries 0 and 2 are dropped, so first and last must end up at positions
  // 0 and 1.
  part.slots = {outside, first, replaced, last};
  host->recorder.clear();
  EXPECT_FALSE(CustomizationRegistry::retire_owner_part(reg, part, false));
  EXPECT_EQ(host->recorder.count(u"SetMaterial"), 0);
  ASSERT_EQ(part.slots.size(), 2U);
  EXPECT_EQ(part.slots[0].slot, 0);
  EXPECT_EQ(part.slots[0].instance.handle, make_object_identity(instance).handle);
  // A slot that stays keeps its lease ids, because a later attempt still has to release them.
  EXPECT_EQ(part.slots[0].original_lease, first.original_lease);
  EXPECT_EQ(part.slots[1].slot, 1);
  EXPECT_EQ(part.slots[1].instance.handle, last.instance.handle);
  EXPECT_EQ(host->material_at(component, 0), instance);
  EXPECT_EQ(host->material_at(component, 1), second);
}

// Over runs of kept and dropped slots, those that stay keep their order and the
// lines come in slot order: a drop outside the live count is logged where it
// falls, only the first slot that stays writes the (throttled) pending note.
TEST_F(RetireTest, KeptAndDroppedRunsKeepOrderAndLines) {
  UObject* gone = host->make_material(u"MI_Gone");
  const ObjectIdentity gone_identity = make_object_identity(gone);
  StandIn::MarkAsGarbage(gone);
  // K stays (slot 0 shows its instance, its original is gone), D is outside the
  // live count, N reads slot 1, which does not show the instance.
  for (const char* pattern : {"DKDK", "KKD", "DDK", "KDDNK", "NDND", "KKKK", "K", "D", "DNKKDK"}) {
    SCOPED_TRACE(pattern);
    std::vector<OwnedMaterialSlot> slots;
    std::vector<std::uint64_t> kept_tags;
    std::vector<std::u16string> expected;
    bool noted = false;
    for (std::size_t i = 0; pattern[i] != '\0'; ++i) {
      OwnedMaterialSlot s = part.slots[0];
      s.snapshot_lease = 0;
      s.original_lease = 0;
      if (pattern[i] == 'K') {
        s.original = gone_identity;
        s.original_lease = 1000 + i;  // a tag: no lease of the table, and never released while kept
        kept_tags.push_back(s.original_lease);
        if (!noted) expected.push_back(u"reason=original-material-unavailable");
        noted = true;
      } else if (pattern[i] == 'D') {
        s.slot = 45;
        expected.push_back(u"customization: slot index 45 is outside the live mesh material count 2");
      } else {
        // Slot 1 shows the other material, so this entry is dropped without a log line of its own.
        s.slot = 1;
      }
      slots.push_back(s);
    }
    // Each pattern works on a copy, so the component, player and revision are the same for every
    // run.
    CustomizationOwnerPart p = part;
    p.slots = slots;
    // The clock does not move between patterns, so the note's wait is cleared to let each run
    // write its first one.
    p.next_restore_note_ms = 0;
    const std::size_t before = log_lines().size();
    host->recorder.clear();
    // The result is true exactly when no slot had to stay.
    EXPECT_EQ(CustomizationRegistry::retire_owner_part(reg, p, false), kept_tags.empty());
    EXPECT_EQ(host->recorder.count(u"SetMaterial"), 0);
    std::vector<std::uint64_t> left;
    for (const OwnedMaterialSlot& s : p.slots) left.push_back(s.original_lease);
    EXPECT_EQ(left, kept_tags);
    std::vector<std::u16string> lines = log_lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    // The counts must agree before the loop below indexes both lists. An assertion stops the test
    // here if they do not.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find(expected[i]), std::u16string::npos) << i;
      if (expected[i].starts_with(u"reason=")) {  // names the first slot that stays
        const std::string tag = " slot=0 lease=" + std::to_string(kept_tags.front()) + " ";
        EXPECT_NE(lines[i].find(std::u16string(tag.begin(), tag.end())), std::u16string::npos) << i;
        EXPECT_NE(lines[i].find(u"MI_Gone"), std::u16string::npos) << i;  // the slot's own original
      }
    }
  }
}

// With the component gone there is nothing to write to, so the part gives up its slots at once and
// does not wait for a restore that cannot happen.
TEST_F(RetireTest, GoneComponentReleasesEverything) {
  StandIn::DestroyActor(owner);
  StandIn::CollectGarbage();
  EXPECT_TRUE(CustomizationRegistry::retire_owner_part(reg, part, false));
  EXPECT_TRUE(log_lines().back().find(u"customization ownership retired player=9 role=body reason=component-retired slots=1") !=
              std::u16string::npos);
  EXPECT_TRUE(part.slots.empty());
}

// Slot 45 does not exist on a mesh with 2 materials. Keeping it would hold the part open for good,
// so it is dropped with a log line.
TEST_F(RetireTest, SlotBeyondTheLiveCountIsDroppedUnwritten) {
  part.slots[0].slot = 45;
  host->recorder.clear();
  EXPECT_TRUE(CustomizationRegistry::retire_owner_part(reg, part, false));
  EXPECT_EQ(host->recorder.count(u"SetMaterial"), 0);
  EXPECT_EQ(log_lines().back(),
            u"customization: slot index 45 is outside the live mesh material count 2; dropping it unwritten");
}

// A count of 0 or 257 is taken as a bad reading of the component and not as proof that slot 0 is
// gone. The slot stays, and the part can be retired once the count is plausible again.
TEST_F(RetireTest, LiveCountsOutsideTheRangeKeepThePart) {
  struct Case {
    int32 count;
    const char16_t* reason;
  };
  for (const Case c : {Case{0, u"live-material-count-zero"}, Case{257, u"live-material-count-over-limit"}}) {
    host->store->count_override = c.count;
    // Both cases run at the same clock time, so without this the second note would be held back.
    part.next_restore_note_ms = 0;
    EXPECT_FALSE(CustomizationRegistry::retire_owner_part(reg, part, false));
    EXPECT_EQ(part.slots.size(), 1U);
    EXPECT_NE(log_lines().back().find(std::u16string(u"reason=") + c.reason), std::u16string::npos);
    // The crash log's ring closes the inspection it opened.
    const char* newest = breadcrumb_slot(breadcrumb_slot_for(breadcrumb_write_counter() - 1)).op.load();
    EXPECT_EQ(std::string(newest != nullptr ? newest : ""), "returned");
  }
  // With -1 the store reports its real count again, and the same part then retires.
  host->store->count_override = -1;
  EXPECT_TRUE(CustomizationRegistry::retire_owner_part(reg, part, false));
}

// Retry mode returns true here because the one slot is configured and so is not its business. An
// empty part is not reset either, so its revision 5 survives.
TEST_F(RetireTest, RetryModeLeavesConfiguredSlotsAndEmptyPartsAlone) {
  EXPECT_TRUE(CustomizationRegistry::retire_owner_part(reg, part, true));
  EXPECT_EQ(part.slots.size(), 1U);
  EXPECT_EQ(host->material_at(component, 0), instance);
  CustomizationOwnerPart empty;
  empty.revision = 5;
  EXPECT_TRUE(CustomizationRegistry::retire_owner_part(reg, empty, true));
  EXPECT_EQ(empty.revision, 5U);
  EXPECT_TRUE(CustomizationRegistry::retire_owner_part(reg, part, false));
}

// The write is made to fail twice at the same clock time. Both calls return false and keep the
// slot, but only one pending note is written.
TEST_F(RetireTest, FailedWriteKeepsTheSlotAndNotesAtMostEvery5Seconds) {
  host->recorder.inject(u"SetMaterial", CallRecorder::Failure::Fault);
  EXPECT_FALSE(CustomizationRegistry::retire_owner_part(reg, part, false));
  EXPECT_FALSE(CustomizationRegistry::retire_owner_part(reg, part, false));
  EXPECT_EQ(part.slots.size(), 1U);
  const auto lines = log_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::u16string& l) { return l.find(u"customization-restore-pending") != l.npos; }),
            1);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::u16string& l) {
    return l.find(u"event=customization-restore-pending reason=material-restore-write-failed player=9 role=body") !=
           l.npos;
  }));
  // The work line counts attempts and successes apart: one restore call was made, and none
  // restored.
  EXPECT_NE(lines.back().find(u"event=customization-material-work player=9 role=body revision=3 "
                              u"reason=release-owned-slots created=0 publishCalls=0 published=0 restoreCalls=1 "
                              u"restored=0"),
            std::u16string::npos);
  // After 5000 ms and with the failure lifted, the kept slot holds enough to finish the restore
  // and release its leases.
  clock.advance_ms(5000);
  host->recorder.inject(u"SetMaterial", CallRecorder::Failure::None);
  EXPECT_TRUE(CustomizationRegistry::retire_owner_part(reg, part, false));
  expect_only_instance_leased();
}

}  // namespace
}  // namespace Brask::Testing
