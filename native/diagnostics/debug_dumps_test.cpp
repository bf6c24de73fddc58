#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <nlohmann/json.hpp>

#include "native/diagnostics/debug_dumps.h"
#include "native/diagnostics/diagnostics_test_fixture.h"
#include "native/diagnostics/dump_text.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/property_access.h"
#include "testing/alloc_counter/alloc_counter.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using namespace RC::Unreal;

// Keeps the low byte of each UTF-16 unit, which is right for ASCII alone; a test with other
// letters in its texts would need a real conversion.
std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(static_cast<char>(c));
  return out;
}

// The base class supplies the mod, its clock and the runtime folder. Its set-up runs first, and
// the time and the debug switch are then set on top of it.
class DebugDumps : public Testing::DumpModTest {
 protected:
  void SetUp() override {
    DumpModTest::SetUp();
    clock.set_tick_count_ms(100000);
    mod->core.options.debug_writes = true;
  }
  // Selecting makes this player the current one, so dumps composed afterwards describe it in their
  // remote section. The reference is to that player's own context, and a later call with another
  // id moves the selection on.
  PlayerContext& remote(std::uint32_t id) {
    EXPECT_TRUE(mod->select_player_context(id, true));
    return mod->current_player_context();
  }
};

// The one-line objects close themselves: a closing brace that needs memory
// the text cannot get fails the dump like any append (its writer drops it),
// and while an earlier failed append unwinds it adds nothing; neither may end
// the process. Each text is filled to its capacity, then closed or added to.
TEST(DumpLayout, AClosingBraceWithoutMemoryFailsTheDumpInsteadOfEndingTheProcess) {
  // Both fills have to be at least as long as the room a text has left, because the views below
  // take their length from the capacity without a check. Being static arrays, they need no memory
  // while allocations are refused.
  static constexpr char kFill[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  static constexpr char16_t kWideFill[] = u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  // In the first round the closing brace itself fails inside the destructor, which is allowed to
  // throw. In the second the extra member throws first, and the destructor then runs during
  // unwinding, where a second exception would end the process.
  for (const bool another_member : {false, true}) {
    SCOPED_TRACE(another_member ? "a member fails, then the brace" : "the brace fails");
    // Made before the refusal starts, because its own buffer needs memory.
    DumpText lines(16);
    // The left side of << is evaluated before the right, so the brace and the key are already
    // counted in size() when the length of the fill is computed. The value then ends exactly at
    // the capacity, and the next character needs memory.
    EXPECT_THROW(
        {
          Testing::RefuseThreadAllocations out_of_memory(1);
          DumpInline o(lines);
          o.key("k") << std::string_view(kFill, lines.str().capacity() - lines.str().size());
          if (another_member) o.kv("j", 1);
        },
        std::bad_alloc);
    std::u16string members;
    members.reserve(16);
    // The 5 is the length of the key with its quotes, colon and space. With "{" already written,
    // capacity - size - 5 characters fill the string exactly, so the brace or the next member has
    // to grow it.
    EXPECT_THROW(
        {
          Testing::RefuseThreadAllocations out_of_memory(1);
          DumpObject o(members);
          // "k": and the value fill what "{" left.
          o.raw(u"k", std::u16string_view(kWideFill, members.capacity() - members.size() - 5));
          if (another_member) o.u(u"j", 1);
        },
        std::bad_alloc);
  }
}

// The rows advance the clock one after the other: a write at 0, none at 999, one at 1000, none 500
// later, and one 1500 after the last write. A refused call must leave the stamp alone, or the row
// that advances by 1 would still be refused.
TEST_F(DebugDumps, TheCombatDumpWritesAtMostOnceASecond) {
  struct Row {
    std::uint64_t advance_ms;
    bool written;
  } rows[] = {{0, true}, {999, false}, {1, true}, {500, false}, {1000, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.advance_ms);
    // Removed before each step, so a file found afterwards was written by this row.
    std::filesystem::remove(runtime.path / "native-combat-debug.json");
    clock.advance_ms(row.advance_ms);
    mod->write_combat_debug_json();
    EXPECT_EQ(exists("native-combat-debug.json"), row.written);
  }
  // Off, nothing is composed and the throttle is not touched.
  const double last = mod->diagnostics.combat_debug_last_write_ms;
  mod->core.options.debug_writes = false;
  clock.advance_ms(5000);
  mod->write_combat_debug_json();
  EXPECT_EQ(mod->diagnostics.combat_debug_last_write_ms, last);
}

TEST_F(DebugDumps, TheCombatDumpHoldsEverySectionWithItsDerivedValues) {
  mod->combat.combat_stage = "remote-action-applied";
  mod->combat.local_hand.has_item_in_hand = 1;
  mod->combat.local_action.weapon = 3;
  mod->combat.local_action.actionType = 3;
  // The ends differ by 3, 4 and 45. The dump gives the flat distance 5; with the height it would
  // be about 45.3.
  mod->avatars.local_hit_displacement.start_position = {0, 0, 5};
  mod->avatars.local_hit_displacement.target_position = {3, 4, 50};
  PlayerContext& c = remote(9);
  // The hand holds weapon 7 and the equipped weapon is 2, so the remote player owns no melee
  // weapon in hand but does own one in the holster. The two flags come from different fields and
  // must not be mixed up.
  c.equipment.equipmentInHand = 1;
  c.equipment.equipmentWeapon = 7;  // a bow is not a melee weapon
  c.equipment.hasEquippedWeapon = 1;
  c.equipment.equippedWeapon = 2;
  c.action_presentation.phase = 22;
  c.animation.overlay_stage = u"ground-resident";
  c.remote_hit.remoteHitReactionRestarts = 3;
  c.action_machine.remote_hit_recovery_transitions = 4;
  mod->items.action_intents_sent = 5;
  // The entry is filled by position, and its order is not the printed one: 1500 stands sixth here
  // but prints as durationMs after montageId. The 3 and 4 after 0.25 print as the names "Attack"
  // and "HitWindow".
  c.action_history.entries.push_back(
      ActionHistoryEntry{5, 1234, u"applied", 9, 77, 1500, 2, 31, 10, 20, 30, 0.25F, 3, 4, 1, 2, 1, true, false});
  const std::string text = narrow(compose_combat_debug_json(*mod));
  const auto doc = nlohmann::json::parse(text);
  struct Section {
    const char* key;
    std::size_t size;
  } sections[] = {{"local", 102}, {"remote", 114}, {"counters", 28}, {"lastHit", 11}};
  // The counts change with every key added to or dropped from a section. The parser folds repeated
  // keys into one, so a key written twice also shows up as a wrong count.
  for (const auto& s : sections) EXPECT_EQ(doc.at(s.key).size(), s.size) << s.key;
  EXPECT_EQ(doc["stage"], "remote-action-applied");
  EXPECT_EQ(doc["local"]["actionType"], "Attack");
  EXPECT_EQ(doc["local"]["meleeHandOwned"], true);
  EXPECT_EQ(doc["local"]["hitDisplacementPlannedDistance"], 5);
  EXPECT_EQ(doc["remote"]["playerId"], 9);
  EXPECT_EQ(doc["remote"]["phase"], "Cancelled");
  EXPECT_EQ(doc["remote"]["meleeHandOwned"], false);
  EXPECT_EQ(doc["remote"]["meleeHolsterOwned"], true);
  EXPECT_EQ(doc["remote"]["weaponAttachParentCurrent"], false);
  EXPECT_EQ(doc["remote"]["meleeOverlayStage"], "ground-resident");
  EXPECT_EQ(doc["counters"]["remoteHitReactionRestarts"], 3);
  EXPECT_EQ(doc["counters"]["remoteHitRecoveryTransitions"], 4);
  EXPECT_EQ(doc["counters"]["sent"], 5);
  // The trace element on one line, members in their order.
  EXPECT_NE(text.find("  \"actionTrace\": [\n    {\"sequence\": 5, \"timeMs\": 1234, \"stage\": \"applied\", "
                      "\"playerId\": 9, \"actionId\": 77, \"type\": \"Attack\", \"phase\": \"HitWindow\", "
                      "\"weapon\": 1, \"combo\": 2, \"attackId\": 2, \"montageId\": 31, \"durationMs\": 1500, "
                      "\"serverStartTimeMs\": 10, \"actionAgeMs\": 20, \"receiveToVisualMs\": 30, "
                      "\"visualInitPhase\": 1, \"visualPosition\": 0.25, \"visualPending\": true, "
                      "\"visualActive\": false}\n  ],\n"),
            std::string::npos)
      << text;
  // Parsing loses layout and key order, so the start and the end of the document are compared as
  // raw text as well.
  EXPECT_EQ(text.rfind("{\n  \"stage\": \"remote-action-applied\",\n  \"transportConnected\": false,\n  \"local\": {\n"
                       "    \"playerId\": 0,\n",
                       0),
            0u);
  EXPECT_TRUE(text.ends_with("    \"variant\": 0\n  }\n}\n"));
}

// A flag of the combat dump is true exactly when its byte is set.
TEST_F(DebugDumps, TheCombatDumpsFlagsFollowTheirBytes) {
  PlayerContext& c = remote(9);
  // The rows point straight at the bytes the dump reads, inside the mod and the selected player's
  // context, so one loop can set them all and compose once per value.
  struct Row {
    const char* section;
    const char* key;
    std::uint8_t* byte;
  } rows[] = {
      {"local", "rawHasItemInHand", &mod->combat.local_action.rawHasItemInHand},
      {"local", "dodgeRawSignal", &mod->combat.local_action.dodgeRawSignal},
      {"remote", "nameplateApplied", &c.nameplate.nameplateApplied},
      {"remote", "twoHandAttackAssetPreloaded", &c.knockdown.twoHandAttackPreloaded},
      {"remote", "visualLayeredWithLocomotion", &c.action_presentation.visualLayeredWithLocomotion},
  };
  // Both values are needed: a flag printed as a constant, or read from a neighbouring byte that
  // stays 0, would pass one round and fail the other.
  for (const std::uint8_t value : {0, 1}) {
    for (const Row& r : rows) *r.byte = value;
    const auto doc = nlohmann::json::parse(narrow(compose_combat_debug_json(*mod)));
    // The cast makes the failure message show a number, since a uint8_t streams as a character.
    for (const Row& r : rows) EXPECT_EQ(doc[r.section][r.key], value != 0) << r.key << " " << int(value);
  }
}

// The line breaks after the opening bracket and before the closing one are written even without
// entries, which leaves the empty line. The text is pinned because a parser would accept any
// spacing here.
TEST_F(DebugDumps, AnEmptyActionTraceLeavesAnEmptyLineBetweenItsBrackets) {
  const std::string text = narrow(compose_combat_debug_json(*mod));
  EXPECT_NE(text.find("    \"knockdownsReceived\": 0\n  },\n  \"actionTrace\": [\n\n  ],\n  \"lastHit\": {\n"),
            std::string::npos);
}

// Every trace entry after the first follows a separator, so a long trace still
// parses; the remote planned distance is the slide's flat one, as the local one is.
TEST_F(DebugDumps, ALongTraceParsesAndTheRemotePlannedDistanceIsFlat) {
  PlayerContext& c = remote(9);
  for (std::uint32_t sequence : {1u, 2u, 3u})
    c.action_history.entries.push_back(ActionHistoryEntry{sequence, 1234, u"applied", 9, 77, 1500, 2, 31, 10, 20, 30,
                                                          0.25F, 3, 4, 1, 2, 1, true, false});
  // The slide starts away from the origin, so 5 can come only from the difference of both ends;
  // the target alone lies about 6.4 from the origin.
  c.hit_slide.start_position = {1, 1, 5};
  c.hit_slide.target_position = {4, 5, 50};
  const auto doc = nlohmann::json::parse(narrow(compose_combat_debug_json(*mod)));
  ASSERT_EQ(doc["actionTrace"].size(), 3u);
  EXPECT_EQ(doc["actionTrace"][2]["sequence"], 3);
  EXPECT_EQ(doc["remote"]["hitDisplacementPlannedDistance"], 5);
}

// A player the server has named but not yet sent its equipment: the dump
// reports no weapon and no draw or sheath, not ones the defaults made up.
TEST_F(DebugDumps, APlayerBeforeItsFirstEquipmentPacketDumpsNoWeapon) {
  // Selecting the player is all that happens, so every remote value below comes from the context's
  // initial state.
  remote(9);
  const auto doc = nlohmann::json::parse(narrow(compose_combat_debug_json(*mod)));
  // The document is const, and its operator[] requires the key to exist: a misspelled or dropped
  // key is a broken precondition and does not read as null.
  const auto& r = doc["remote"];
  for (const char* key : {"equipmentInCombat", "equipmentInHand", "hasEquippedWeapon", "weaponTransitionActive",
                          "weaponTransitionToHand"})
    EXPECT_EQ(r[key], false) << key;
  // These are numbers and the group above holds booleans. The JSON library does not treat false
  // and 0 as equal, so the two lists also fix the type each key is printed with.
  for (const char* key : {"equipmentWeapon", "equippedWeapon", "equipmentStance", "equipmentItemId",
                          "weaponDamageBase", "weaponTransitionActionId", "weaponTransitionStartMs",
                          "weaponSocketSwitchMs", "weaponTransitionEndMs"})
    EXPECT_EQ(r[key], 0) << key;
}

// The switch stops the file but not the stamp: the tick and its known flag are set on every call.
// This differs from the combat dump, whose throttle stays untouched while the switch is off.
TEST_F(DebugDumps, TheMultiplayerDumpStampsItsTickEvenWhenOff) {
  mod->core.options.debug_writes = false;
  mod->core.update_counter = 4321;
  mod->write_mp_debug_json(u"snapshot", u"post-remote-update");
  EXPECT_TRUE(mod->diagnostics.last_mp_debug_write_known);
  EXPECT_EQ(mod->diagnostics.last_mp_debug_write_tick, 4321u);
  EXPECT_FALSE(exists("native-mp-debug.json"));
}

// The limit is strict: 25.5 is copied, exactly 25 is not. The moving row has to come first,
// because the later rows check that its copy survives. The main file is rewritten by each call,
// with no time passing between the rows.
TEST_F(DebugDumps, TheMovingCopyKeepsTheLastSnapshotTakenWhileSomeoneMoved) {
  PlayerContext& c = remote(3);
  struct Row {
    double remote_speed;
    const char* detail;
    bool copied;
  } rows[] = {{25.5, "moving", true}, {25.0, "slow", false}, {0, "stopped", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.detail);
    c.movement.remoteSpeed = row.remote_speed;
    const std::u16string detail(row.detail, row.detail + std::strlen(row.detail));
    mod->write_mp_debug_json(u"snapshot", detail);
    EXPECT_NE(file("native-mp-debug.json").find(std::string("\"detail\": \"") + row.detail + "\""), std::string::npos);
    if (row.copied) {
      EXPECT_EQ(file("native-mp-last-moving-debug.json"), file("native-mp-debug.json"));
    } else {
      // A speed of 25 is not yet moving: the copy keeps the last moving snapshot.
      EXPECT_EQ(file("native-mp-last-moving-debug.json").find(std::string("\"detail\": \"") + row.detail + "\""),
                std::string::npos);
    }
  }
  EXPECT_NE(file("native-mp-last-moving-debug.json").find("\"detail\": \"moving\""), std::string::npos);
}

// The raw UDP row tells the two choices apart: it shares the distance source of the file transport
// but the smoothing of enet, so neither value can be derived from the other.
TEST_F(DebugDumps, TheTransportDecidesTheSyncSourceAndSmoothingMode) {
  struct Row {
    const char* transport;
    bool raw_udp;
    const char* source;
    const char* distance;
    const char* mode;
  } rows[] = {
      {"file", false, "legacy-local", "15000", "fileLerp"},
      {"enet", false, "server-aoi", "null", "snapshotBuffer"},
      {"rawudp", true, "legacy-local", "15000", "snapshotBuffer"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.transport);
    mod->core.options.transport = row.transport;
    mod->core.options.raw_udp = row.raw_udp;
    const std::string text = narrow(compose_mp_debug_json(*mod, u"s", u"d"));
    const auto doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["joinBootstrap"]["syncDistanceSource"], row.source);
    // Compared as JSON text, so that one column can hold both a number and null.
    EXPECT_EQ(doc["joinBootstrap"]["syncDistance"].dump(), row.distance);
    EXPECT_EQ(doc["netSmoothing"]["mode"], row.mode);
    EXPECT_EQ(doc["transport"], row.transport);
  }
}

TEST_F(DebugDumps, TheMultiplayerDumpKeepsItsKeyOrderAndNullsWithoutAProxy) {
  mod->core.update_counter = 77;
  const std::string text = narrow(compose_mp_debug_json(*mod, u"enet", u"connect failed"));
  // rfind with position 0 tests the start of the text alone, without searching the rest.
  EXPECT_EQ(text.rfind("{\n  \"tick\": 77,\n  \"stage\": \"enet\",\n  \"detail\": \"connect failed\",\n"
                       "  \"snapshotSequence\": 0,\n  \"localRotation\": {\"yaw\": 0},\n"
                       "  \"localVelocity\": {\"x\": 0, \"y\": 0, \"z\": 0},\n",
                       0),
            0u)
      << text.substr(0, 300);
  EXPECT_NE(text.find("  \"proxyActual\": null,\n  \"proxyRotation\": null,\n  \"testGhostEnabled\": false,\n"
                      "  \"localPawn\": \"\",\n  \"remoteProxy\": \"\",\n  \"remoteProxyClass\": \"\"\n}\n"),
            std::string::npos);
  const auto doc = nlohmann::json::parse(text);
  const char* order[] = {"tick", "stage", "detail", "snapshotSequence", "localRotation", "localVelocity",
                         "localSpeed", "remoteSnapshotSeen", "remoteSequence", "remoteRotation", "remoteVelocity",
                         "remoteSpeed", "remotePositionIntent", "animVelocitySanitizer", "remoteVelocityDerived",
                         "remoteAnimationState", "remoteProxyArchitecture", "appearance", "worldEnvironment",
                         "transport", "diagnosticFlags", "perf", "enet", "joinBootstrap", "nativeUdp",
                         "netSmoothing", "ladder", "locomotionChain", "remoteReplicatedTrajectoryDebug",
                         "localMeshAnimStack", "meshAnimTick", "proxyVisibilityAudit", "animWriteAudit",
                         "velocityWrites", "rotationWrites", "remoteMeshYaw", "rotationApplyDiagnostics",
                         "collisionWrites", "remoteVisual", "remoteMarker", "localPosition", "proxyActual",
                         "proxyRotation", "testGhostEnabled", "localPawn", "remoteProxy", "remoteProxyClass"};
  // The pattern of a line break, two spaces and a quote matches top-level keys: the members of
  // one-line objects follow "{" or a comma, and deeper lines are indented further.
  std::size_t at = 0;
  for (const char* key : order) {
    const std::size_t found = text.find(std::string("\n  \"") + key + "\": ");
    // This has to stop the test, because npos + 1 wraps to 0 and the position kept for the next
    // key would be meaningless.
    ASSERT_NE(found, std::string::npos) << key;
    EXPECT_GT(found + 1, at) << key;
    at = found + 1;
  }
  // The loop found each listed key; an equal count leaves no room for a key that is missing from
  // the list.
  EXPECT_EQ(doc.size(), std::size(order));
  // Without an identity generation record the appearance prints its defaults.
  const auto& a = doc["appearance"];
  EXPECT_EQ(a.size(), 70u);
  EXPECT_EQ(a["mutableSkinCatalogIndex"], 255);
  EXPECT_EQ(a["mutableArmorOptionVerified"], false);
  EXPECT_EQ(a["mutableStage"], "none");
  EXPECT_EQ(doc["perf"].size(), 10u);
  EXPECT_EQ(doc["worldEnvironment"].size(), 29u);
  // No world environment packet yet: nothing received, applied, read back or pending.
  const auto& w = doc["worldEnvironment"];
  for (const char* key : {"received", "pending", "ackPending", "rainAudioPending", "rainAudioPlaying"})
    EXPECT_EQ(w[key], false) << key;
  EXPECT_EQ(w["appliedRevision"], 0);
  EXPECT_EQ(w["lastReceiveMs"], 0);
  EXPECT_TRUE(w["acceptedAckServerTimeMs"].is_null());
  // A time or weather that has not been read prints as -1 and 255, because 0 would look like a
  // real reading, such as the first minute of the day.
  EXPECT_EQ(w["observedMinuteOfDay"], -1);
  EXPECT_EQ(w["observedWeather"], 255);
  EXPECT_EQ(doc["netSmoothing"].size(), 22u);
  EXPECT_EQ(doc["joinBootstrap"].size(), 27u);
  // No placement has run: nothing placed, no base, no separation.
  EXPECT_EQ(doc["joinBootstrap"]["placementApplied"], false);
  EXPECT_EQ(doc["joinBootstrap"]["usedRemoteBase"], false);
  EXPECT_EQ(doc["joinBootstrap"]["separationDistance"], 0.0);
  // A new mod's first snapshots go reliably, as after every welcome.
  EXPECT_EQ(doc["joinBootstrap"]["reliableSnapshotsRemaining"], 3);
  EXPECT_EQ(doc["joinBootstrap"]["reliableSnapshotsSent"], 0);
  EXPECT_EQ(doc["animVelocitySanitizer"]["animFeedUsesSanitized"], true);
  // The stage of the last relative-rotation call, whatever an earlier test left there.
  EXPECT_EQ(doc["rotationApplyDiagnostics"]["stage"], rotation_apply_diagnostics().status);
  EXPECT_EQ(doc["ladder"]["localDirection"], 0) << "no sample has climbed yet";
}

// Each input is chosen so that a value taken from the wrong field, or computed the wrong way,
// gives another number than the one expected in the table.
TEST_F(DebugDumps, DerivedMultiplayerValuesComeFromTheirOwnFields) {
  // Declared first because the proxy below points at a pawn of this game, which has to outlive
  // each use of the context in the test.
  Testing::CannedGame game;
  PlayerContext& c = remote(6);
  c.proxy.remoteProxy = game.spawn_player().pawn;
  // With the local pawn ending at the origin, 3 and 4 give distanceToLocal 5. The smoothed
  // location differs from this one, so remoteVisual and proxyActual cannot be swapped unnoticed.
  c.proxy_state.actual_location = {3, 4, 0};
  c.proxy_state.placed_rotation = {10, 20, 30};
  c.proxy_state.smoothed_location = {7, 8, 9};
  // The flat speed is 5; including the vertical 12 it would be 13.
  c.movement.remoteVelocity = {3, 4, 12};
  c.appearance.dirty = 1;
  // Stored texts that are already JSON go into the document as they are, and come back as objects
  // and not as quoted strings. meshAnimTick is left unset and prints as an empty object.
  c.visibility_audit_json = u"{\"changed\":2}";
  mod->diagnostics.local_mesh_description_json = u"{\"mesh\":null}";
  c.movement_intake.spike = 1;
  c.movement.velocityWriteAudit = 0x10;  // the trajectory's bit alone
  auto& environment = mod->world.world_environment.packet;
  environment[7] = 77;  // the revision, little-endian
  environment[34] = 5;  // the flags
  // Two local samples climbing a ladder at 500 units a second, held to 300.
  MovementReadout climb;
  climb.locomotion_module = true;
  climb.movement_state = 1;
  climb.on_ladder = true;
  climb.ticks = 1000;
  climb.position = {0, 0, -50};
  // The first sample is the baseline, as a velocity needs two positions. Both are counted, which
  // is why snapshotSequence is expected to be 2.
  mod->net.sampler.sample(climb, 1);
  // 100 ticks later and 50 units higher: 50 / 0.1 s gives the 500 that is then held to 300. The
  // upward climb also sets localDirection to 1.
  climb.ticks = 1100;
  climb.position = {0, 0, 0};  // the local pawn ends where the distance is measured from
  mod->net.sampler.sample(climb, 1);
  const auto doc = nlohmann::json::parse(narrow(compose_mp_debug_json(*mod, u"s", u"d")));
  // Both sides are JSON values, so one loop compares numbers, flags, texts and whole objects.
  // Whole and fractional numbers compare by value, so 5 matches 5.0.
  struct Row {
    nlohmann::json got;
    nlohmann::json want;
  } rows[] = {
      {doc["proxyActual"], nlohmann::json::parse(
                               R"({"x":3,"y":4,"z":0,"pitch":10,"yaw":20,"roll":30,"distanceToLocal":5})")},
      {doc["proxyRotation"], nlohmann::json::parse(R"({"pitch":10,"yaw":20,"roll":30})")},
      {doc["remoteVisual"]["x"], 7},
      {doc["remoteVisual"]["y"], 8},
      {doc["animVelocitySanitizer"]["rawVelocity2D"], 5},
      {doc["appearance"]["dirty"], true},
      {doc["appearance"]["mutableBodyCatalogIndex"], 255},
      {doc["appearance"]["mutableHeadCatalogIndex"], 255},
      {doc["appearance"]["localAppliedBodyCatalogIndex"], 255},
      {doc["appearance"]["localAppliedHeadCatalogIndex"], 255},
      {doc["remoteProxy"], narrow(c.proxy.remoteProxy->GetFullName())},
      {doc["proxyVisibilityAudit"], nlohmann::json::parse(R"({"changed":2})")},
      {doc["localMeshAnimStack"], nlohmann::json::parse(R"({"mesh":null})")},
      {doc["meshAnimTick"], nlohmann::json::object()},
      {doc["animVelocitySanitizer"]["snapshotVelocityRejected"], true},
      {doc["worldEnvironment"]["packetRevision"], 77},
      {doc["worldEnvironment"]["flags"], 5},
      {doc["netSmoothing"]["serverTimelineInitialized"], false},
      {doc["snapshotSequence"], 2},
      {doc["localVelocity"]["z"], 300},
      {doc["ladder"]["localLatchedVelocityZ"], 300},
      {doc["ladder"]["localDirection"], 1},
      {doc["velocityWrites"], nlohmann::json::parse(
                                  R"({"actor":false,"movement":false,"mesh":false,"capsule":false,"trajectory":true})")},
  };
  for (const auto& row : rows) EXPECT_EQ(row.got, row.want) << row.want.dump();
}

// A peer's name may hold quotes, a backslash and a tab, a failing step's
// message a line break: every document still parses and gives the text back;
// other control characters show as '?'.
TEST_F(DebugDumps, TextsFromOutsideAreEscapedSoEveryDocumentParses) {
  PlayerContext& c = remote(6);
  c.nameplate.nameplateText = u"Ann \"the\\Quick\"\tX";
  // The last argument turns parse errors into a discarded value, so a broken document fails the
  // check on the next line and does not throw out of the test.
  const auto combat = nlohmann::json::parse(narrow(compose_combat_debug_json(*mod)), nullptr, false);
  ASSERT_FALSE(combat.is_discarded());
  EXPECT_EQ(combat["remote"]["nameplateText"], "Ann \"the\\Quick\"\tX");
  const auto mp = nlohmann::json::parse(
      narrow(compose_mp_debug_json(*mod, u"update_remote_proxy", u"bad \"cast\"\r\nat 2")), nullptr, false);
  ASSERT_FALSE(mp.is_discarded());
  EXPECT_EQ(mp["stage"], "update_remote_proxy");
  EXPECT_EQ(mp["detail"], "bad \"cast\"\r\nat 2");
  std::u16string line;
  {
    // The object writes its closing brace when it is destroyed, so the block has to end before the
    // line is parsed.
    DumpObject o(line);
    o.s(u"name", u"a\x01\"b").s(u"word", std::string_view("c\\d"));
  }
  const auto object = nlohmann::json::parse(narrow(line), nullptr, false);
  ASSERT_FALSE(object.is_discarded()) << narrow(line);
  EXPECT_EQ(object["name"], "a?\"b");
  EXPECT_EQ(object["word"], "c\\d");
}

TEST_F(DebugDumps, TheAppearancePrintsTheGenerationRecordOfTheArmorIndex) {
  Testing::CannedGame game;
  PlayerContext& c = remote(6);
  // The armor index picks the record: index 4 reads slots[4], which is filled below.
  c.appearance.remoteArmorCatalogIndex = 4;
  // These attempts belong to the player's identity and print as applyAttempts 3. The record keeps
  // its own count, 2, printed as mutableAttempts; the numbers differ so that the two cannot stand
  // in for each other.
  c.remote_identity.armorApplyAttempts = 3;
  c.remote_identity.armorApplyFailures = 1;
  IdentityVisualRecord& r = c.appearance_slots.slots[4];
  r.instance = game.spawn_player().pawn;
  r.kind = 2;
  r.attempts = 2;
  r.skin_index = 5;
  r.body_index = 6;
  r.head_index = 7;
  r.reset_slots = 11;
  r.definition_slots = 12;
  r.stable_reads = 13;
  r.reads_since_update_end = 14;
  r.system_answered = 1;
  r.update_seen_active = 1;
  r.settle_started = 1;
  r.named_head_preserved = 1;
  // The ages are compared exactly, as 400 and 100. That works because the fixture's clock stands
  // still between this reading and the one taken while composing.
  const double now = monotonic_now_ms();
  r.generation_start_ms = now - 400;
  r.settle_start_ms = now - 100;
  // The texts go by position, with requests and readbacks in pairs: 6 and 7 for the face, 8 and 9
  // for the armor, 10 and 11 for the clothes, 12 and 13 for the head. Position 16 is the stage.
  // Three pairs differ, so a swapped pair is noticed, while the armor pair matches and so counts
  // as verified.
  const char16_t* texts[] = {u"armor-class", u"/Game/Def", u"", u"", u"", u"", u"Face_01", u"Face_02", u"Plate",
                             u"Plate", u"Cloth", u"Cloth_B", u"Head_01", u"Head_02", u"", u"", u"generation-ready"};
  for (std::size_t i = 0; i < 17; ++i) r.texts[i] = texts[i];
  const auto doc = nlohmann::json::parse(narrow(compose_mp_debug_json(*mod, u"s", u"d")));
  const auto& a = doc["appearance"];
  const nlohmann::json want = nlohmann::json::parse(R"({
    "mutableCloneLive": true, "mutableGeneratedMeshLive": false, "mutableMeshStablePolls": 13,
    "mutableRequestAgeMs": 400, "mutableQuietAgeMs": 100, "mutableSystemQueryAvailable": true,
    "mutableUpdateObserved": true, "mutableUpdateComplete": true, "mutableCompletionFencePolls": 14,
    "mutableState": 2, "mutableAttempts": 2, "mutableSkinCatalogIndex": 5, "mutableBodyCatalogIndex": 6,
    "mutableHeadCatalogIndex": 7, "mutableSlotResetWrites": 11, "mutableDefinitionSlotWrites": 12,
    "mutableArmorOptionVerified": true, "mutableArmorClass": "armor-class", "mutableVisualDefinition": "/Game/Def",
    "mutableRequestedFaceName": "Face_01", "mutableReadbackFaceName": "Face_02",
    "mutableRequestedArmorOption": "Plate", "mutableReadbackArmorOption": "Plate",
    "mutableRequestedClothesOption": "Cloth", "mutableReadbackClothesOption": "Cloth_B",
    "mutableRequestedHeadOption": "Head_01", "mutableReadbackHeadOption": "Head_02",
    "mutableNamedHeadOptionPreserved": true, "mutableStage": "generation-ready",
    "applyAttempts": 3, "applyFailures": 1})");
  // Goes through the wanted keys, so the rest of the section's 70 keys may hold anything.
  for (const auto& [key, value] : want.items()) EXPECT_EQ(a[key], value) << key;
  // An armor option read back otherwise is not verified.
  r.texts[9] = u"Leather";
  EXPECT_EQ(nlohmann::json::parse(narrow(compose_mp_debug_json(*mod, u"s", u"d")))["appearance"]
                ["mutableArmorOptionVerified"],
            false);
  // A record still in its reset state is no record, nor is an armor index past the 25 records.
  const nlohmann::json defaults = nlohmann::json::parse(R"({
    "mutableCloneLive": false, "mutableGeneratedMeshLive": false, "mutableMeshStablePolls": 0,
    "mutableRequestAgeMs": 0, "mutableQuietAgeMs": 0, "mutableSystemQueryAvailable": false,
    "mutableUpdateObserved": false, "mutableUpdateComplete": false, "mutableCompletionFencePolls": 0,
    "mutableState": 0, "mutableAttempts": 0, "mutableSkinCatalogIndex": 255, "mutableBodyCatalogIndex": 255,
    "mutableHeadCatalogIndex": 255, "mutableSlotResetWrites": 0, "mutableDefinitionSlotWrites": 0,
    "mutableArmorOptionVerified": false, "mutableArmorClass": "", "mutableReadbackHeadOption": "",
    "mutableNamedHeadOptionPreserved": false, "mutableStage": "none"})");
  // Index 4 comes with its record reset, 25 is the first index past the end, and 255 is the
  // largest a byte can hold. The last two must be caught by a range check before a record is read.
  // The three give the same defaults.
  for (const std::uint8_t index : {std::uint8_t{4}, std::uint8_t{25}, std::uint8_t{255}}) {
    if (index == 4) reset_customization_visual_record(r);
    c.appearance.remoteArmorCatalogIndex = index;
    const auto none = nlohmann::json::parse(narrow(compose_mp_debug_json(*mod, u"s", u"d")))["appearance"];
    for (const auto& [key, value] : defaults.items()) EXPECT_EQ(none[key], value) << key << " armor " << int(index);
  }
  // A first attempt that failed before its request is a record, but it has asked nothing yet.
  reset_customization_visual_record(r);
  // A kind and an attempt are enough to make this a record, although its start times were never
  // set. The ages must print as 0: subtracting an unset start from the clock would show a huge age
  // for a request that was not made.
  r.kind = 3;
  r.attempts = 1;
  r.texts[IdentityVisualRecord::kStatus] = u"kvo-static-init-failed";
  c.appearance.remoteArmorCatalogIndex = 4;
  const auto failed = nlohmann::json::parse(narrow(compose_mp_debug_json(*mod, u"s", u"d")))["appearance"];
  const nlohmann::json unasked = nlohmann::json::parse(R"({
    "mutableState": 3, "mutableAttempts": 1, "mutableStage": "kvo-static-init-failed",
    "mutableRequestAgeMs": 0, "mutableQuietAgeMs": 0, "mutableUpdateObserved": false,
    "mutableUpdateComplete": false, "mutableSystemQueryAvailable": false})");
  for (const auto& [key, value] : unasked.items()) EXPECT_EQ(failed[key], value) << key;
}

// The first write opens the window and drops the 12. At exactly 1000 ms the window still holds, so
// the 7 is printed and kept; one millisecond later the next write clears it. The end is therefore
// strictly after a second.
TEST_F(DebugDumps, ThePeakWindowRestartsAfterASecond) {
  mod->core.tick.pollEnetMaxMs = 12;
  mod->write_mp_debug_json(u"a", u"b");  // opens the window and clears the peaks
  EXPECT_EQ(mod->core.tick.pollEnetMaxMs, 0);
  // No dump was written before the first: its own write peak reads 0.
  const std::string first = file("native-mp-debug.json");
  const std::size_t peak = first.find("\"debugWriteMaxMs\": ");
  ASSERT_NE(peak, std::string::npos);
  // 19 is the length of the searched key with its quotes, colon and space. The comma is part of
  // the comparison, so a value such as 0.5 would not pass as 0.
  EXPECT_EQ(first.substr(peak + 19, 2), "0,") << first.substr(peak, 30);
  mod->core.tick.pollEnetMaxMs = 7;
  clock.advance_ms(1000);
  mod->write_mp_debug_json(u"a", u"b");
  EXPECT_EQ(mod->core.tick.pollEnetMaxMs, 7);
  EXPECT_NE(file("native-mp-debug.json").find("\"pollEnetMaxMs\": 7,"), std::string::npos);
  clock.advance_ms(1);
  mod->write_mp_debug_json(u"a", u"b");
  EXPECT_EQ(mod->core.tick.pollEnetMaxMs, 0);
}

// Out of memory while a dump is composed (the documents are the only large
// allocations here): the dump is dropped and its first failure logged, the
// step that asked for it goes on, and once memory is back it is written again.
TEST_F(DebugDumps, AFailingDumpIsDroppedLoggedOnceAndNeverStopsTheTick) {
  // The log folder is set for the whole process, so it is put back at the end of the test.
  set_native_debug_log_folder(Testing::wide_path(runtime.path));
  // Each row pairs a file with the step that writes it, so both dumps go through the same
  // sequence: two failures, one log line, then a good write.
  struct Row {
    const char* file;
    std::function<void()> step;
  } rows[] = {
      {"native-combat-debug.json", [&] { mod->write_combat_debug_json(); }},
      // The network tick without a local pawn reports it through the multiplayer dump.
      {"native-mp-debug.json",
       [&] {
         mod->core.update_counter.fetch_add(301);
         mod->network_tick();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    {
      // Requests below 16 KiB still succeed, so short texts such as the log line can be built
      // while a growing document fails. The refusal ends with this block, because the checks below
      // need memory themselves.
      Testing::RefuseThreadAllocations out_of_memory(16 * 1024);
      for (int i = 0; i < 2; ++i) {
        // Just past the one-second interval, so the second round really tries again and does not
        // stop at the throttle. Without that second failure, logging once would prove nothing.
        clock.advance_ms(1001);
        EXPECT_NO_THROW(row.step());
      }
    }
    EXPECT_FALSE(exists(row.file));
    const std::string bytes = file("native-debug.log");
    std::string log;
    // The log is written in 16-bit characters; taking every second byte gives plain text for ASCII
    // lines.
    for (std::size_t i = 0; i < bytes.size(); i += 2) log += bytes[i];
    const std::string line = std::string("Brask ") + row.file + " dropped: composing or writing it failed";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // The first and the last occurrence are the same, so the line is there once. It names its
    // file, so the two rows do not disturb each other in the shared log.
    EXPECT_EQ(log.find(line), log.rfind(line)) << "logged more than once: " << log;
    clock.advance_ms(1001);
    row.step();
    EXPECT_TRUE(nlohmann::json::accept(file(row.file))) << row.file;
  }
  reset_native_debug_log_folder();
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

class LocomotionAudit : public DebugDumps {
 protected:
  // A character whose anim instance points at its own movement component and
  // carries a 17-point current trajectory, beside a trajectory component with
  // a 3-point trajectory and a data module without a rotation.
  Testing::CannedGame::Player build_character() {
    // The game has to exist before its classes can be extended, and the properties are all
    // declared before the player is spawned, so that the spawned objects have room for them.
    game.emplace();
    // The size of 32 and the alignment of 8 are repeated in fill_points; a change here has to be
    // made there too.
    UScriptStruct* vector = StandIn::DeclareStruct(u"/Script/Kvo", u"TrajectorySample", 32, 8);
    // The two flags use different masks, one bit of a byte (0x04) and a whole byte (0xFF), so both
    // ways of storing a flag are read. m_HasControllerInput is left out so that a missing flag can
    // be tested as well.
    Testing::ClassBuilder(game->anim_instance_class)
        .object(u"m_DravikMovementComponent", nullptr)
        .object(u"m_TrajectoryGenerator", nullptr)
        .object(u"m_DravikAnimationComponent", nullptr)
        .array(u"m_CurrentTrajectory", StandIn::MakeStructProperty(u"Inner", vector))
        .bool_bit(u"bShouldMove", -1, 0x04)
        .bool_bit(u"m_bHasMovementInput", -1, 0xFF);
    Testing::ClassBuilder module(u"/Script/Kvo", u"LocomotionModule");
    module.prop<FFloatProperty>(u"m_MovementInputAmount").prop<FByteProperty>(u"m_MovementState");
    Testing::ClassBuilder(game->character_class).object(u"m_DataModule_Locomotion", nullptr);
    trajectory_class = Testing::ClassBuilder(u"/Script/Kvo", u"DravikTrajectoryGenerator",
                                             Testing::engine_class(u"ActorComponent"))
                           .array(u"Trajectory", StandIn::MakeStructProperty(u"Inner", vector))
                           .get();
    module_class = module.get();
    return game->spawn_player();
  }
  // `count` zeroed samples of 32 bytes.
  static void fill_points(UObject* owner, const char16_t* name, int count) {
    auto* array = static_cast<FScriptArray*>(owner->GetValuePtrByPropertyNameInChain(name));
    array->AddUninitialized(count, 32, 8);
    // AddUninitialized leaves the memory as it finds it, and the audit prints these points, so
    // they are cleared to give fixed values.
    std::memset(array->Data, 0, static_cast<std::size_t>(count) * 32);
  }
  // Filled by build_character and kept for the whole test, because the spawned objects belong to
  // it.
  std::optional<Testing::CannedGame> game;
  UClass* trajectory_class = nullptr;
  UClass* module_class = nullptr;
};

// The whole text is pinned. Values read from the actor become null, while answers the audit works
// out itself, such as matches and the Present keys, become false, so a reader finds the same keys
// with or without an actor. The quote in the section name shows that it is escaped too.
TEST_F(LocomotionAudit, ANullActorGivesACompleteSectionOfNulls) {
  EXPECT_EQ(
      narrow(describe_locomotion_chain_json(*mod, u"re\"mote", nullptr)),
      "  \"re\\\"mote\": {\n"
      "    \"actor\": null,\n"
      "    \"actorRefs\": {\"owner\": null, \"controller\": null, \"playerState\": null},\n"
      "    \"actorTick\": {\"bCanEverTick\": null, \"bStartWithTickEnabled\": null, \"bTickEvenWhenPaused\": null, "
      "\"diagnosticProxyActorTickEnabled\": false},\n"
      "    \"meshAnim\": {\"mesh\": null, \"animInstance\": null, \"postProcessAnimInstance\": null, \"animationMode\": "
      "null, \"bPauseAnims\": null, \"bNoSkeletonUpdate\": null, \"bEnableUpdateRateOptimizations\": null, "
      "\"VisibilityBasedAnimTickOption\": null, \"GlobalAnimRateScale\": null, \"componentTickCanEver\": null, "
      "\"componentTickStartEnabled\": null},\n"
      "    \"components\": {\"movement\": null, \"trajectory\": null, \"animationComponent\": null, \"dataModule\": "
      "null},\n"
      "    \"chainEquality\": {\"animDataModuleMatchesActor\": false, \"animMovementMatchesComponent\": false, "
      "\"animAnimationMatchesComponent\": false, \"animTrajectoryMatchesComponent\": false},\n"
      "    \"animRefs\": {\"m_DataModule_Locomotion\": null, \"m_DravikMovementComponent\": null, "
      "\"m_DravikAnimationComponent\": null, \"m_TrajectoryGenerator\": null},\n"
      "    \"movementValues\": {\"Velocity\": null, \"ComponentVelocity\": null, \"Acceleration\": null, "
      "\"CurrentAcceleration\": null, \"m_PrevMovementInput\": null, \"m_SpeedForCurve\": null, \"MovementMode\": "
      "null},\n"
      "    \"dataModuleValues\": {\"m_MovementInputAmount\": null, \"m_LastMovementInput\": null, "
      "\"m_LastMovementInputRotation\": null, \"m_MovementState\": null, \"m_PrevMovementState\": null, "
      "\"m_WalkSpeed\": null, \"m_RequestedWalkSpeed\": null, \"m_RotationMode\": null},\n"
      "    \"trajectoryValues\": {\"InputVector\": null, \"m_RepInputVector\": null, \"CurrentInputVector\": null, "
      "\"m_CurrentInputProfilePresent\": false, \"TrajectoryPresent\": false, \"TrajectoryPointCount\": null, "
      "\"TrajectoryPoints\": null},\n"
      "    \"animValues\": {\"m_Speed\": null, \"CharacterSpeedCustom\": null, \"bShouldMove\": null, "
      "\"m_bHasMovementInput\": null, \"m_HasControllerInput\": null, \"m_CharacterVelocity\": null, "
      "\"m_Direction\": null, \"m_MovementState\": null, \"m_WalkSpeed\": null, \"m_CurrentTrajectoryPresent\": "
      "false, \"m_CurrentTrajectoryPointCount\": null, \"m_CurrentTrajectoryPoints\": null, "
      "\"DesiredTrajectoryPresent\": false, \"DesiredTrajectoryPointCount\": null, \"DesiredTrajectoryPoints\": null, "
      "\"PoseHistoryPresent\": false}\n"
      "  }");
}

TEST_F(LocomotionAudit, TheChainMatchesTheComponentsTheInstanceHolds) {
  auto player = build_character();
  AActor* pawn = player.pawn;
  // The pawn's own movement component is handed to the anim instance, so both sides of that
  // comparison hold the same pointer.
  UObject* movement = *pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"CharacterMovement");
  ASSERT_NE(movement, nullptr);
  *player.anim_instance->GetValuePtrByPropertyNameInChain<UObject*>(u"m_DravikMovementComponent") = movement;
  // The module is set on the pawn, and the anim instance has no such property. The module is
  // therefore described under components, while animDataModuleMatchesActor stays false.
  UObject* module = StandIn::NewObject(module_class, pawn, u"Locomotion");
  *pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"m_DataModule_Locomotion") = module;
  // Added to the pawn but not stored in the anim instance's m_TrajectoryGenerator, which sets up
  // the mismatch checked below.
  UActorComponent* trajectory = StandIn::AddComponent(pawn, trajectory_class, u"DravikTrajectoryGenerator");
  UActorComponent* animation = StandIn::AddComponent(pawn, Testing::engine_class(u"ActorComponent"), u"AnimComponent");
  *player.anim_instance->GetValuePtrByPropertyNameInChain<UObject*>(u"m_DravikAnimationComponent") = animation;
  // Seventeen points are too many to print: the count is given and the points are null. The three
  // of the component below are printed in full.
  fill_points(player.anim_instance, u"m_CurrentTrajectory", 17);
  fill_points(trajectory, u"Trajectory", 3);
  // Goes through the property, because the flag is a single bit and a plain byte write would
  // ignore its mask.
  ASSERT_TRUE(write_bool_property(player.anim_instance, u"bShouldMove", true));

  // A section is one member without outer braces, so it is wrapped to become a document that
  // parses.
  const std::string text = "{\n" + narrow(describe_locomotion_chain_json(*mod, u"local", pawn)) + "\n}";
  const auto doc = nlohmann::json::parse(text)["local"];
  EXPECT_EQ(doc["actor"]["path"], narrow(pawn->GetFullName()));
  EXPECT_EQ(doc["actor"]["unreachable"], false);
  EXPECT_EQ(doc["chainEquality"]["animMovementMatchesComponent"], true);
  EXPECT_EQ(doc["chainEquality"]["animAnimationMatchesComponent"], true);
  // The instance holds no trajectory generator: a found component alone is no match.
  EXPECT_EQ(doc["chainEquality"]["animTrajectoryMatchesComponent"], false);
  EXPECT_EQ(doc["chainEquality"]["animDataModuleMatchesActor"], false);
  EXPECT_EQ(doc["components"]["dataModule"]["path"], narrow(module->GetFullName()));
  // The module class declares this property, so its zero is printed. The next key is not declared
  // and gives null, which keeps a missing property apart from a value of 0.
  EXPECT_EQ(doc["dataModuleValues"]["m_MovementInputAmount"], 0);
  EXPECT_TRUE(doc["dataModuleValues"]["m_LastMovementInputRotation"].is_null());
  EXPECT_EQ(doc["animValues"]["m_CurrentTrajectoryPointCount"], 17);
  EXPECT_TRUE(doc["animValues"]["m_CurrentTrajectoryPoints"].is_null());
  // A flag the instance has reads as its value; one it lacks as null.
  EXPECT_EQ(doc["animValues"]["bShouldMove"], true);
  EXPECT_EQ(doc["animValues"]["m_bHasMovementInput"], false);
  EXPECT_TRUE(doc["animValues"]["m_HasControllerInput"].is_null());
  EXPECT_EQ(doc["trajectoryValues"]["TrajectoryPointCount"], 3);
  EXPECT_EQ(doc["trajectoryValues"]["TrajectoryPoints"].size(), 3u);
}

TEST_F(LocomotionAudit, TwoAuditsInsideHalfASecondWriteOnce) {
  auto player = build_character();
  fill_points(player.anim_instance, u"m_CurrentTrajectory", 2);
  // Above the moving limit of 25, so the first audit is also copied to the moving file.
  remote(4).movement.remoteSpeed = 40;
  mod->write_locomotion_chain_audit(player.pawn);
  const std::string first = file("locomotion-chain-audit.json");
  const auto doc = nlohmann::json::parse(first);
  EXPECT_EQ(doc["diff"]["localCurrentTrajectoryCount"], 2);
  // The remote player has no proxy, so its count is null and not 0. The local side has two points,
  // which is what the missing-trajectory flag on the next line reports.
  EXPECT_TRUE(doc["diff"]["remoteCurrentTrajectoryCount"].is_null());
  EXPECT_EQ(doc["diff"]["remoteMissingCurrentTrajectoryWhileLocalHasIt"], true);
  EXPECT_EQ(doc["samplingHint"]["remoteMoving"], true);
  EXPECT_EQ(file("locomotion-chain-audit-moving.json"), first);
  EXPECT_NE(first.find("\n  \"diff\": {\"localCurrentTrajectoryCount\": 2, "), std::string::npos);
  // The second remote player of the same tick finds the audit done.
  remote(5).movement.remoteSpeed = 0;
  // The remote speed has changed by now, so a write at 499 ms would alter the file; finding it
  // unchanged shows that none happened. At 500 ms the audit is written again, and the moving copy
  // keeps the first text because nobody moves any more.
  clock.advance_ms(499);
  mod->write_locomotion_chain_audit(player.pawn);
  EXPECT_EQ(file("locomotion-chain-audit.json"), first);
  clock.advance_ms(1);
  mod->write_locomotion_chain_audit(player.pawn);
  EXPECT_NE(file("locomotion-chain-audit.json"), first);
  EXPECT_EQ(file("locomotion-chain-audit-moving.json"), first);
}

// The local player counts as moving only faster than 35 units a second.
TEST_F(LocomotionAudit, TheLocalPlayerMovesOnlyFasterThan35) {
  auto player = build_character();
  MovementReadout r;
  r.locomotion_module = true;
  r.movement_state = 1;
  r.movement_input_amount = 1;
  r.ticks = 1000;
  // The baseline sample: each row's speed is measured against the position and tick before it.
  mod->net.sampler.sample(r, 1);
  struct Row {
    double step;  // units in 250 ms
    bool moving;
  } rows[] = {{8.75, false}, {8.76, true}};
  // A step takes 250 ms, so the speed is four times its length: 8.75 gives exactly 35, which does
  // not count as moving, and 8.76 gives 35.04, which does.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step);
    r.ticks += 250;
    r.position[0] += row.step;
    mod->net.sampler.sample(r, 1);
    // Passes the audit's half-second throttle, without which the second row would read the first
    // row's file.
    clock.advance_ms(500);
    mod->write_locomotion_chain_audit(player.pawn);
    const auto hint = nlohmann::json::parse(file("locomotion-chain-audit.json"))["samplingHint"];
    // Compared with a tolerance, because the position adds up the steps and their difference
    // carries rounding.
    EXPECT_NEAR(hint["localSpeed"].get<double>(), row.step * 4, 1e-9);
    EXPECT_EQ(hint["localMoving"], row.moving);
  }
}

// A proxy destroyed under its context is described as no proxy: the audit is
// written and nothing is reported as an exception.
TEST_F(LocomotionAudit, AProxyDestroyedUnderItsContextIsAuditedAsNoProxy) {
  auto player = build_character();
  AActor* gone = game->spawn_player(FVector(500, 0, 0)).pawn;
  // Stored before the actor is destroyed, so the context is left with a pointer to an object that
  // no longer exists.
  remote(4).proxy.remoteProxy = gone;
  StandIn::DestroyActor(gone);
  // Collected as well as destroyed, so the audit cannot get by on an object that is merely marked
  // and still readable.
  StandIn::CollectGarbage();
  mod->write_locomotion_chain_audit(player.pawn);
  const auto doc = nlohmann::json::parse(file("locomotion-chain-audit.json"));
  EXPECT_TRUE(doc["remote"]["actor"].is_null());
  EXPECT_FALSE(doc["local"]["actor"].is_null());
  // An exception in the audit would be reported through the multiplayer dump, so the missing file
  // shows that the stale proxy was noticed without one.
  EXPECT_FALSE(exists("native-mp-debug.json"));
}

}  // namespace
}  // namespace Brask
