/*
 * Feeds skin and body/head packets to the local appliers and checks which are accepted, which
 * count as a change, and what each outcome leaves in the identity state. The rows of a table share
 * one mod and run in order, so a row depends on the sequence and indexes that earlier accepted
 * rows left. Two further tests send packets through the dispatcher to check routing and trace
 * lines, and check that the welcome clears what the appliers stored.
 */
#include "native/identity/local_identity_test_fixture.h"
#include "native/net/snapshot_coalescing.h"

namespace Brask::Testing {
namespace {

class LocalAppliersTest : public LocalIdentityTest {};

TEST_F(LocalAppliersTest, LocalSkinAcceptance) {
  struct Row {
    const char* name;
    std::array<std::uint8_t, 27> packet;
    // Accepted means the packet was taken over; change means it also brought a new index. An
    // accepted repeat has the first without the second.
    bool accepted;
    bool change;
  };
  // The refused rows with sequence 6 leave the stored sequence at 5, which is why "skin 32" can
  // use 6 and still be accepted. Moving a row means checking the numbers after it.
  const Row rows[] = {
      {"first skin", skin_packet(7, 5, 8), true, true},
      {"same sequence", skin_packet(7, 5, 9), false, false},
      {"older sequence", skin_packet(7, 4, 9), false, false},
      {"catalog version 2", skin_packet(7, 6, 9, 0, 2), false, false},
      {"flags set", skin_packet(7, 6, 9, 1), false, false},
      {"skin 33", skin_packet(7, 6, 33), false, false},
      {"skin 255", skin_packet(7, 6, 255), false, false},
      {"skin 32", skin_packet(7, 6, 32), true, true},
      {"skin 32 again", skin_packet(7, 7, 32), true, false},
      {"skin 0", skin_packet(7, 8, 0), true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::uint32_t sequence = mod->identity.skin_sequence;
    const std::uint64_t epoch = mod->identity.body_generation_epoch;
    // These values differ from what an accepted packet writes, so a field the applier left alone
    // can be told from one it set again.
    mod->identity.identity_dirty = false;
    mod->identity.identity_status = u"mutable-identity-applied";
    mod->identity.logged_identity_stage = u"identity-overlay-maintained";
    mod->identity.local_identity_record.prebaked_overlay = 1;
    mod->apply_local_skin(row.packet);
    // A new skin forgets the overlay built for the old one.
    EXPECT_EQ(mod->identity.local_identity_record.prebaked_overlay, row.change ? 0 : 1);
    EXPECT_EQ(mod->identity.skin_sequence != sequence, row.accepted);
    EXPECT_EQ(mod->identity.identity_dirty, row.accepted);
    // Only a new skin begins an epoch; a repeat is still news to the binding.
    EXPECT_EQ(mod->identity.body_generation_epoch, row.change ? epoch + 1 : epoch);
    EXPECT_EQ(narrow(mod->identity.identity_status),
              row.accepted ? "authoritative-change-received" : "mutable-identity-applied");
    EXPECT_EQ(mod->identity.logged_identity_stage.empty(), row.accepted);
    if (row.accepted) {
      EXPECT_EQ(mod->identity.skin_index, row.packet[23]);
      // A repeat begins no epoch, so for "skin 32 again" this is the status left by the change
      // before it.
      EXPECT_EQ(narrow(mod->identity.body_generation_status), "skin-authoritative-change");
    }
  }
  EXPECT_TRUE(mod->identity.skin_received);
}

TEST_F(LocalAppliersTest, LocalBodyHeadAcceptance) {
  struct Row {
    const char* name;
    std::array<std::uint8_t, 28> packet;
    bool accepted;
    bool change;
  };
  // The first row sends 0 and 0, and is still a change because no appearance had been received.
  // The refused rows leave the sequence at 3, so the last row fails by being equal to it, not
  // lower.
  const Row rows[] = {
      {"first appearance", body_head_packet(7, 1, 0, 0), true, true},
      {"repeat", body_head_packet(7, 2, 0, 0), true, false},
      {"body 154, head 76", body_head_packet(7, 3, 154, 76), true, true},
      {"body 155", body_head_packet(7, 4, 155, 0), false, false},
      {"head 77", body_head_packet(7, 4, 1, 77), false, false},
      {"indexes 255", body_head_packet(7, 4, 255, 255), false, false},
      {"flags set", body_head_packet(7, 4, 1, 1, 1), false, false},
      {"catalog version 4", body_head_packet(7, 4, 1, 1, 0, 4), false, false},
      {"stale sequence", body_head_packet(7, 3, 1, 1), false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    IdentityState& s = mod->identity;
    const std::uint32_t sequence = s.appearance_sequence;
    const std::uint64_t epoch = s.body_generation_epoch;
    s.appearance_change_pending = false;
    // 1 stands for something already built; an accepted packet must turn all four into 255.
    s.built_skin_index = s.built_armor_index = s.built_body_index = s.built_head_index = 1;
    s.identity_status = u"mutable-identity-applied";
    s.local_identity_record.prebaked_overlay = 1;
    mod->apply_local_body_head(row.packet);
    EXPECT_EQ(s.local_identity_record.prebaked_overlay, row.change ? 0 : 1);
    EXPECT_EQ(narrow(s.identity_status), row.accepted ? "authoritative-change-received" : "mutable-identity-applied");
    EXPECT_EQ(s.appearance_sequence != sequence, row.accepted);
    EXPECT_EQ(s.appearance_change_pending, row.change);
    EXPECT_EQ(s.body_generation_epoch, row.change ? epoch + 1 : epoch);
    // Every accepted packet, a repeat too, forgets what was applied.
    for (const std::uint8_t built : {s.built_skin_index, s.built_armor_index, s.built_body_index, s.built_head_index}) {
      EXPECT_EQ(built, row.accepted ? 255 : 1);
    }
  }
  // The values of the last accepted row: the six refused ones after it changed nothing.
  EXPECT_EQ(mod->identity.body_index, 154);
  EXPECT_EQ(mod->identity.head_index, 76);
}

TEST_F(LocalAppliersTest, TheDispatcherTracesAndRoutesLocalAndRemotePackets) {
  SnapshotCoalescer coalesced;
  mod->dispatch_server_packet(skin_packet(7, 1, 8), 1, true, coalesced);
  mod->dispatch_server_packet(body_head_packet(7, 1, 80, 3), 1, true, coalesced);
  // Player 0 isn't the local player, yet the packet still has to leave a trace line.
  mod->dispatch_server_packet(skin_packet(0, 1, 8), 1, true, coalesced);
  EXPECT_EQ(mod->identity.skin_index, 8);
  EXPECT_EQ(mod->identity.body_index, 80);
  const auto lines = trace();
  // Ends the test here if a line is absent, before the indexes below read past the end.
  ASSERT_GE(lines.size(), 3U);
  EXPECT_NE(lines[0].find("event=skin-packet player=7 sequence=1 skinIndex=8 flags=0 localPlayer=7"), std::string::npos);
  EXPECT_NE(lines[1].find("event=bodyhead-packet player=7 sequence=1 bodyIndex=80 headIndex=3 flags=0 localPlayer=7"),
            std::string::npos);
  EXPECT_NE(lines[2].find("event=skin-packet player=0 "), std::string::npos);
}

TEST_F(LocalAppliersTest, TheWelcomeReturnsTheIdentityToItsDefaults) {
  // Sequence 9 is used so that the packet with sequence 1 at the end would be refused if the reset
  // had kept the old count.
  mod->apply_local_skin(skin_packet(7, 9, 8));
  mod->apply_local_body_head(body_head_packet(7, 9, 80, 3));
  // The generator is one of the few values the reset carries over, so it gets a recognisable
  // object to look for afterwards.
  mod->identity.local_body_record.generator = pawn.visuals;
  mod->reset_local_identity_for_welcome();
  const IdentityState& s = mod->identity;
  EXPECT_EQ(s.skin_sequence, 0U);
  EXPECT_EQ(s.appearance_sequence, 0U);
  EXPECT_FALSE(s.skin_received);
  EXPECT_FALSE(s.appearance_received);
  EXPECT_EQ(s.body_generation_epoch, 0U);
  EXPECT_EQ(narrow(s.identity_stage), "waiting-for-authority");
  EXPECT_EQ(narrow(s.body_generation_status), "waiting-for-authority");
  EXPECT_EQ(narrow(s.local_identity_head_layer.stage), "waiting-for-authority");
  EXPECT_EQ(s.local_body_record.generator, pawn.visuals);
  // A sequence the old server used is accepted again.
  mod->apply_local_skin(skin_packet(7, 1, 8));
  EXPECT_EQ(mod->identity.skin_sequence, 1U);
}

}  // namespace
}  // namespace Brask::Testing
