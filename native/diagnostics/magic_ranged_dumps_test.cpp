/*
 * Checks the JSON files that the magic and ranged debug dumps write, from the raw text layout down
 * to single derived members. The tests change the mod's records in memory, call a writer, read the
 * file back and compare it with a table of expectations. A limit of one write per second applies
 * to both writers, so a test that dumps repeatedly clears the matching time stamp before each
 * call. The derived-member tables are cumulative: a row keeps what earlier rows set, so rows can't
 * be reordered or dropped on their own.
 */
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "native/combat/remote_ranged_records.h"
#include "native/combat/spell_test_packets.h"
#include "native/diagnostics/dumps_test_fixture.h"

namespace Brask::Testing {
namespace {

using Json = nlohmann::ordered_json;

// Both feature switches are on from the start, so a test only has to touch them when the switches
// themselves are its subject.
class MagicRangedDumpsTest : public DumpsTest {
 protected:
  void SetUp() override {
    DumpsTest::SetUp();
    mod->core.options.magic_debug = true;
    mod->core.options.ranged_debug = true;
  }
  // Reads the file afresh on each call. Malformed JSON makes the parser throw, which fails the
  // test at that point.
  Json parsed(const char* name) const { return Json::parse(file(name)); }
  // Gives the keys in file order, because ordered_json keeps insertion order. With the default
  // json type they would come back sorted and the order checks would prove nothing.
  static std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
  }
};

// A nested object's key and the number of members it must hold. The order of the entries in a
// Shape table is also the order expected in the file.
struct Shape {
  const char* key;
  std::size_t members;
};

TEST_F(MagicRangedDumpsTest, MagicDocumentHasItsFixedKeysOneObjectPerLine) {
  mod->write_magic_debug_json();
  const std::string text = file("native-magic-debug.json");
  // With a start position of 0, rfind can match only at the very beginning, so a result of 0 means
  // "starts with" and anything else is npos. The raw text is compared because spaces and line
  // breaks are lost once it is parsed.
  EXPECT_EQ(text.rfind("{\n  \"stage\": \"disabled\",\n  \"enabled\": true,\n  \"catalogHash\": 1732331939,\n"
                       "  \"local\": {\"playerId\": 0, \"detectedSpell\": 0, ",
                       0),
            0u)
      << text;
  // The last nested object closes on its own line, followed by the root's brace and a final line
  // break.
  EXPECT_EQ(text.substr(text.size() - 4), "}\n}\n");
  const Json doc = Json::parse(text);
  const Shape shapes[] = {{"local", 38},           {"remote", 30},          {"projectiles", 20},
                          {"localProjectileTracking", 5}, {"remoteRuneVisual", 12}, {"remoteChargeVisual", 45},
                          {"consumable", 23},      {"counters", 16}};
  // Starts with the plain members; the loop below appends the nested ones. The comparison after it
  // then catches a renamed, moved, missing or extra top-level key in one go.
  std::vector<std::string> want_top = {"stage", "enabled", "catalogHash"};
  for (const Shape& s : shapes) {
    want_top.push_back(s.key);
    EXPECT_EQ(doc[s.key].size(), s.members) << s.key;
  }
  EXPECT_EQ(keys(doc), want_top);
  EXPECT_EQ(doc["consumable"]["item"], "strong_mana_potion");
  // No cast state yet: no mana from the server either.
  EXPECT_EQ(doc["local"]["mana"], 0.0);
  EXPECT_EQ(doc["local"]["maxMana"], 0.0);
  // One line per top-level member.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
}

// The local phase is that of the server's last cast state of the local player.
TEST_F(MagicRangedDumpsTest, MagicPhasesPrintTheirNames) {
  // Phase 9 has no name of its own and falls back to "None", the same text as phase 0.
  struct Row {
    std::uint8_t phase;
    const char* name;
  } rows[] = {{0, "None"}, {1, "Equip"}, {3, "Charging"}, {8, "Completed"}, {9, "None"}};
  // The cast packets below are built for player 7, so this id makes them the local player's own.
  mod->net.playerId = 7;
  for (const Row& r : rows) {
    // The local phase follows from applying the packet, while the remote phase is poked straight
    // into byte 37 of the stored cast state. The dump takes them from separate records, hence the
    // two expectations per row.
    mod->apply_spell_cast_state(cast_packet(7, 40, r.phase).span());
    auto& cast = mod->current_player_context().spell_presentation.castStates[0];
    cast.put_u8(37, r.phase);
    // Without this reset the one-second limit would swallow the dump, and each later row would
    // read the first row's file again.
    mod->diagnostics.last_magic_dump_ms = 0;
    mod->write_magic_debug_json();
    const Json doc = parsed("native-magic-debug.json");
    EXPECT_EQ(doc["local"]["phase"], r.name) << int(r.phase);
    EXPECT_EQ(doc["remote"]["phase"], r.name) << int(r.phase);
  }
}

// Pointers to members let the same steps run against both writers, so the two dumps are held to
// identical switch and timing rules.
TEST_F(MagicRangedDumpsTest, EachDumpNeedsBothSwitchesAndWritesOncePerSecond) {
  struct Writer {
    const char* file;
    void (KvoNativeMod::*write)();
    bool OptionsState::*feature;
  } writers[] = {{"native-magic-debug.json", &KvoNativeMod::write_magic_debug_json, &OptionsState::magic_debug},
                 {"native-ranged-debug.json", &KvoNativeMod::write_ranged_debug_json, &OptionsState::ranged_debug}};
  for (const Writer& w : writers) {
    // The old file is removed first, so its existence afterwards tells whether this very call
    // wrote it.
    auto call = [&] {
      std::filesystem::remove(folder.path / w.file);
      (mod.get()->*w.write)();
      return exists(w.file);
    };
    mod->core.options.*w.feature = false;
    EXPECT_FALSE(call()) << w.file << ": feature switch off";
    // The feature goes back on before the general switch goes off, so that each refusal has a
    // single cause.
    mod->core.options.*w.feature = true;
    mod->core.options.debug_writes = false;
    EXPECT_FALSE(call()) << w.file << ": debug writes off";
    mod->core.options.debug_writes = true;
    // The steps run from a first write at 0 ms: 999 is refused, 1000 writes, 1500 is refused, 2000
    // writes. A refused call must not restart the interval, or the last step would fail. The first
    // step also shows that calls refused by a switch don't use up the interval.
    struct Step {
      std::uint64_t advance_ms;
      bool writes;
    } steps[] = {{0, true}, {999, false}, {1, true}, {500, false}, {500, true}};
    for (const Step& s : steps) {
      clock.advance_ms(s.advance_ms);
      EXPECT_EQ(call(), s.writes) << w.file << " after " << s.advance_ms;
    }
  }
}

TEST_F(MagicRangedDumpsTest, RangedDocumentHasItsFixedKeys) {
  mod->write_ranged_debug_json();
  const std::string text = file("native-ranged-debug.json");
  EXPECT_EQ(text.rfind("{\n  \"stage\": \"disabled\",\n  \"enabled\": true,\n  \"local\": {\"playerId\": 0, ", 0), 0u)
      << text;
  // The quote before the brace also pins the last member of the last object as a text value.
  EXPECT_TRUE(text.ends_with("\"}\n}\n")) << "the last member on its own line";
  const Json doc = Json::parse(text);
  // Twelve objects after two plain members. Unlike the magic document, this one carries no catalog
  // hash.
  const Shape shapes[] = {{"local", 54},
                          {"remote", 32},
                          {"bowReleaseFence", 6},
                          {"bowReleasePending", 6},
                          {"bowAimTransitionPending", 4},
                          {"componentReadback", 4},
                          {"bowArrowNotifyTimeline", 10},
                          {"bowString", 17},
                          {"appearanceRebind", 11},
                          {"assets", 15},
                          {"projectiles", 14},
                          {"counters", 29}};
  std::vector<std::string> want_top = {"stage", "enabled"};
  for (const Shape& s : shapes) {
    want_top.push_back(s.key);
    EXPECT_EQ(doc[s.key].size(), s.members) << s.key;
  }
  EXPECT_EQ(keys(doc), want_top);
  // These four parts are the whole of componentReadback, whose member count of 4 is checked above.
  for (const char* part : {"weapon", "quiver", "ammo", "nockedArrow"}) {
    EXPECT_EQ(keys(doc["componentReadback"][part]),
              (std::vector<std::string>{"hidden", "visible", "mainPass", "asset", "parent"}));
    // No component: null flags and "null" texts.
    EXPECT_TRUE(doc["componentReadback"][part]["hidden"].is_null());
    EXPECT_EQ(doc["componentReadback"][part]["asset"], "null");
  }
  EXPECT_EQ(doc["assets"]["animationTotal"], 19);
  EXPECT_EQ(doc["assets"]["selectedSlot"], -1);
  EXPECT_EQ(doc["assets"]["selectedPath"], "null");
  EXPECT_EQ(doc["assets"]["selectedIdentityValid"], false);
  EXPECT_EQ(doc["assets"]["lastMismatchSlot"], 0);
  EXPECT_EQ(doc["bowString"]["propertyX"], -99999);
  // No bow bound yet: nothing is quiesced, and no arrow attempt is due later.
  EXPECT_EQ(doc["bowString"]["quiesced"], false);
  EXPECT_EQ(doc["bowArrowNotifyTimeline"]["nextAttemptHighMs"], 0);
  EXPECT_EQ(doc["projectiles"]["launchAnchorSource"], "server-launch-origin");
  // No bow state yet: the release queue is empty and has consumed no shot.
  EXPECT_EQ(doc["bowReleasePending"],
            Json::parse(R"({"count":0,"newestSeenShotId":0,"lastConsumedShotId":0,"overflowDrops":0,)"
                        R"("frontActionId":0,"frontShotId":0})"));
}

// Bit 0 of the flags says in hand. 0x81 and 0x01 have it and 0x80 doesn't, so the second row stays
// invisible. Kinds 7 and 8 can show, kind 9 can't even with the bit set, and a hidden component
// overrules a state that says in hand.
TEST_F(MagicRangedDumpsTest, RangedWeaponShowsOnlyWhenTheStateSaysInHandAndTheComponentRenders) {
  AActor* proxy = spawn_proxy();
  UObject* bow = add(proxy, skeletal, u"Bow");
  PlayerContext& c = mod->current_player_context();
  c.proxy.remoteProxy = proxy;
  c.ranged_clear.bowComponent = bow;
  // A stored 255 is printed as -1, which each row checks through lastMismatchSlot. The untouched
  // record in the fixed-keys test prints 0 instead.
  c.remote_ranged.assets.cache_miss_row = 255;
  // Set once and left on, so bHiddenInGame is the only component flag that varies between rows.
  set_flag(bow, u"bRenderInMainPass", true);
  struct Row {
    std::uint8_t kind;
    std::uint16_t flags;
    bool hidden;
    bool want;
  } rows[] = {{7, 0x81, false, true}, {7, 0x80, false, false}, {8, 0x01, false, true}, {7, 0x01, true, false},
              {9, 0x01, false, false}};
  for (const Row& r : rows) {
    // The state is written into its slot directly, without going through packet intake, so only
    // the dump's reading of it is under test.
    auto& latest = c.ranged_presentation.packets[kLatestRangedStateSlot];
    latest.put_u8(RangedStatePacket::kWeaponKind, r.kind);
    latest.put_u16(RangedStatePacket::kFlags, r.flags);
    set_flag(bow, u"bHiddenInGame", r.hidden);
    mod->diagnostics.last_ranged_dump_ms = 0;
    mod->write_ranged_debug_json();
    const Json doc = parsed("native-ranged-debug.json");
    EXPECT_EQ(doc["remote"]["weaponVisible"], r.want) << int(r.kind) << " " << r.flags;
    // Ownership holds in every row, including those where the weapon is invisible: the two members
    // are decided separately.
    EXPECT_EQ(doc["remote"]["weaponComponentOwned"], true);
    EXPECT_EQ(doc["componentReadback"]["weapon"]["hidden"], r.hidden);
    EXPECT_EQ(doc["assets"]["lastMismatchSlot"], -1);
  }
}

// Rows build on each other. The other player's aim transition only changes the id to 22 in the
// record filled one row earlier, and the older-generation row only moves the current generation
// from 3 to 4 while the weapon stays bound in 3.
TEST_F(MagicRangedDumpsTest, RangedDerivedMembersFollowTheirRecords) {
  AActor* proxy = spawn_proxy();
  UObject* body = add(proxy, skeletal, u"CharacterMesh0");
  PlayerContext& c = mod->current_player_context();
  c.proxy.remoteProxy = proxy;
  c.identity.playerId = 21;
  // The aim row expects an age of exactly 250 ms, which holds only while the tick count stands
  // still between here and that dump.
  const double received = static_cast<double>(Platform::tick_count_ms()) - 250;
  // Each row changes the state through set, then compares the value found at a JSON pointer.
  // Numbers compare by value across integer and floating types, so a wanted -2 also matches -2.0.
  struct Row {
    const char* why;
    std::function<void()> set;
    const char* pointer;
    Json want;
  } rows[] = {
      {"nocked arrow on the string", [&] { c.remote_ranged.nocked_arrow.shown_mode = 1; }, "/remote/nockedArrowStage",
       "bow-string"},
      {"nocked arrow in the hand", [&] { c.remote_ranged.nocked_arrow.shown_mode = 2; }, "/remote/nockedArrowStage",
       "right-hand"},
      {"nocked arrow of an unknown mode", [&] { c.remote_ranged.nocked_arrow.shown_mode = 7; },
       "/bowArrowNotifyTimeline/stage", "hidden"},
      {"string at release contact", [&] { c.remote_ranged.bow_string.string_mode = 3; }, "/bowString/stage",
       "release-contact"},
      {"string of an unknown mode", [&] { c.remote_ranged.bow_string.string_mode = 9; }, "/bowString/stage", "rest"},
      {"the player's own aim transition",
       [&] {
         auto& aim = c.ranged_state_records.packets[kAimTransitionSlot];
         // The id has to equal the context's player id, 21, for the transition to count as active.
         aim.put_u32(RangedStatePacket::kPlayerId, 21);
         aim.put_u32(RangedStatePacket::kActionId, 4);
         // Archery state 3 is the one printed as "AimStart".
         aim.put_u8(RangedStatePacket::kArcheryState, 3);
         c.ranged_state_records.receivedMs[kAimTransitionSlot] = received;
       },
       "/bowAimTransitionPending", Json{{"active", true}, {"actionId", 4}, {"phase", "AimStart"}, {"ageMs", 250}}},
      {"another player's aim transition",
       [&] { c.ranged_state_records.packets[kAimTransitionSlot].put_u32(RangedStatePacket::kPlayerId, 22); },
       "/bowAimTransitionPending/active", false},
      {"weapon bound to the current mesh in its generation",
       [&] {
         // Attachment needs both parts: the parent must be the proxy's present body mesh, and the
         // generation stored at binding must equal the current one.
         c.remote_ranged.weapon.attach_parent = body;
         c.remote_ranged.weapon.attach_generation = 3;
         c.mutable_state.mutableGeneration = 3;
       },
       "/remote/attachedToCurrentMesh", true},
      {"weapon bound in an older generation", [&] { c.mutable_state.mutableGeneration = 4; },
       "/remote/attachedToCurrentMesh", false},
      {"local muzzle sample", [&] { mod->combat.local_ranged.muzzle_sample = {1.5F, -2, 3}; }, "/local/muzzleY", -2},
      {"aim transitions that waited for their asset", [&] { c.remote_ranged.state.aim_transition_rearmed_count = 3; },
       "/counters/aimTransitionAssetWaits", 3},
      {"shots whose timeline restarted late", [&] { c.remote_ranged.state.release_late_starts = 4; },
       "/counters/releaseLateStarts", 4},
      {"shots rebased at their start", [&] { c.remote_ranged.state.release_activation_rebases = 5; },
       "/counters/releaseActivationRebases", 5},
      {"the last melee weapon seen equipped", [&] { mod->items.equipment.last_valid_melee_id = 0x1111; },
       "/local/observedMeleeItemId", 0x1111},
      {"the last ranged weapon seen equipped", [&] { mod->items.equipment.last_valid_ranged_id = 0x2222; },
       "/local/observedRangedItemId", 0x2222},
      {"the weapon the equipment puts in the hand", [&] { mod->combat.local_ranged.last_weapon_in_hand = 1; },
       "/local/equipmentInHand", true},
      {"a fence deadline without a fence to hold", [&] {
         c.remote_ranged.state.release_fence_deadline_ms = Platform::tick_count_ms() + 500;
       },
       "/bowReleaseFence/remainingMs", 0},
      {"never kept: a socket transition", [] {}, "/remote/socketTransitionActive", false},
  };
  // The lookup through at() throws for a path that isn't in the document, so a misspelled pointer
  // fails rather than yielding a null.
  for (const Row& r : rows) {
    r.set();
    mod->diagnostics.last_ranged_dump_ms = 0;
    mod->write_ranged_debug_json();
    EXPECT_EQ(parsed("native-ranged-debug.json").at(Json::json_pointer(r.pointer)), r.want) << r.why;
  }
}

// As in the ranged table, state carries over between rows. Several rows therefore first restore
// what the previous one broke, so that only the condition they name is left to decide the result.
TEST_F(MagicRangedDumpsTest, MagicDerivedMembersFollowTheirRecords) {
  PlayerContext& c = mod->current_player_context();
  c.identity.playerId = 21;
  auto& presence = c.spell_presentation.equipmentPresence;
  // Slot 0 holds the cast behind the charge visual; a later row uses slot 1 for the deferred
  // visual.
  auto& cast = c.spell_presentation.castStates[0];
  const std::uint64_t now = Platform::tick_count_ms();
  // Any live object will do here: the burn counts ask whether the component still exists.
  UObject* effect = RC::Unreal::StandIn::NewObject(UObject::StaticClass(), UObject::StaticClass()->GetOuterPrivate(), u"BurnEffect");
  struct Row {
    const char* why;
    std::function<void()> set;
    const char* pointer;
    Json want;
  } rows[] = {
      {"the rune readied in hand",
       [&] {
         // As these rows use the record, offset 7 is the player id, 23 the spell in hand and 27
         // the state bits, where 2 is the in-hand bit. The rune is wanted only if the id matches,
         // the spell is 2 and that bit is set.
         presence.put_u32(7, 21);
         presence.put_u16(23, 2);
         presence.put_u16(27, 2);
       },
       "/remoteRuneVisual/desired", true},
      {"the rune's state without the in-hand bit", [&] { presence.put_u16(27, 1); }, "/remoteRuneVisual/desired", false},
      {"another spell in hand has no rune", [&] {
         // Puts the in-hand bit back, so that spell 3 is the only reason for the missing rune.
         presence.put_u16(27, 2);
         presence.put_u16(23, 3);
       },
       "/remoteRuneVisual/desired", false},
      {"a charging cast of the spell in hand is held",
       [&] {
         // Spell 2 returns to the hand and matches the spell at offset 35 of the cast. The hold
         // further needs a cast id at 11, phase 3 (charging) at 37 and the accepted result, 1, at
         // 38.
         presence.put_u16(23, 2);
         cast.put_u32(7, 21);
         cast.put_u32(11, 40);
         cast.put_u16(35, 2);
         cast.put_u8(37, 3);
         cast.put_u8(38, 1);
       },
       "/remoteChargeVisual/authoritativeHold", true},
      {"a cast without an id is not", [&] { cast.put_u32(11, 0); }, "/remoteChargeVisual/authoritativeHold", false},
      {"a rejected cast is not",
       [&] {
         // Restores the cast id that the row before cleared, leaving the result 2 as the sole
         // cause.
         cast.put_u32(11, 40);
         cast.put_u8(38, 2);
       },
       "/remoteChargeVisual/desired", false},
      {"a suppressed moving visual is not",
       [&] {
         // The cast is accepted again, so suppression alone ends the hold.
         cast.put_u8(38, 1);
         c.action_machine.moving_visual_suppressed = true;
       },
       "/remoteChargeVisual/authoritativeHold", false},
      {"the persistent spell's time left",
       [&] { c.spell_orb.end_tick = now + 1500; }, "/remote/persistentRemainingMs", 1500},
      {"an ended persistent spell", [&] { c.spell_orb.end_tick = now - 1; }, "/remote/persistentRemainingMs", 0},
      {"the deferred visual's phase", [&] { c.spell_presentation.castStates[1].put_u8(37, 3); },
       "/remote/deferredVisualPhase", "Charging"},
      {"a release the action sent", [&] { mod->combat.local_cast.actionReleaseSent = 1; }, "/local/actionReleaseSent",
       true},
      {"a burn in use on a live effect",
       [&] {
         // The next row has an empty set and counts this same entry as attached, so these flags
         // must survive until then.
         AttachedEffectSlot& e = c.burn_vfx.entries[0];
         e.active = true;
         e.attached = true;
         e.component = effect;
       },
       "/projectiles/activeBurns", 1},
      {"an attached one", [] {}, "/projectiles/attachedBurns", 1},
      {"a burn in use whose effect is gone", [&] { c.burn_vfx.entries[0].component = nullptr; },
       "/projectiles/activeBurns", 0},
      {"a live effect in a slot not in use",
       [&] {
         // The effect is live again but the slot is marked unused: a burn counts only when both
         // hold.
         c.burn_vfx.entries[0].component = effect;
         c.burn_vfx.entries[0].active = false;
       },
       "/projectiles/activeBurns", 0},
      {"never kept: the body effect's cue origin", [] {}, "/remoteChargeVisual/bodyFromOriginalCue", false},
      {"never kept: the cue's particle", [] {}, "/remoteChargeVisual/cueParticleCreated", false},
      {"a consumable intent pending for 300 ms",
       [&] {
         // The whole consumable object is compared at once. Members wanted as 0 or "none" belong
         // to values that no row sets, and the age is now - (now - 300) = 300.
         auto& r = mod->items.consumable_intents;
         r.pending = true;
         r.last_sequence = 6;
         r.last_tick_ms = now - 300;
         r.last_before = 10;
         r.last_after = 35;
         r.last_maximum = 50;
         r.sent = 7;
         r.resends_sent = 2;
         r.failures = 1;
         r.accepted = 4;
         r.rejected = 3;
         r.timeouts = 1;
         // The last result, the reject reason and the remaining quantity come from the network
         // results, not from the intent record above.
         auto& results = mod->net.combat_results;
         results.consumable_last_result = 2;
         results.consumable_last_reject_reason = 5;
         results.consumable_quantity_remaining = 9;
       },
       "/consumable",
       Json{{"item", "strong_mana_potion"}, {"nativeCallbacks", 0}, {"contextRejects", 0}, {"eventSerial", 0},
            {"eventConsumedSerial", 0}, {"detectionSource", "none"}, {"pending", true}, {"pendingSequence", 6},
            {"pendingAgeMs", 300}, {"observedBefore", 10}, {"observedAfter", 35}, {"observedMaximum", 50},
            {"intentsSent", 7}, {"retriesSent", 2}, {"retryFailures", 1}, {"lastResult", 2},
            {"lastRejectReason", 5}, {"quantityRemaining", 9}, {"accepted", 4}, {"rejected", 3},
            {"inventoryRollbacks", 0}, {"timeouts", 1}, {"ignoredEdges", 0}}},
      {"a pending intent stamped after now has no age", [&] { mod->items.consumable_intents.last_tick_ms = now + 5; },
       "/consumable/pendingAgeMs", 0},
      {"no age once nothing is pending",
       [&] {
         // The stamp is moved back to a valid 300 ms ago, so only the cleared pending flag can
         // explain an age of 0.
         mod->items.consumable_intents.pending = false;
         mod->items.consumable_intents.last_tick_ms = now - 300;
       },
       "/consumable/pendingAgeMs", 0},
  };
  for (const Row& r : rows) {
    r.set();
    // Every row must get past the one-second limit, otherwise it would be judged against the
    // previous row's file.
    mod->diagnostics.last_magic_dump_ms = 0;
    mod->write_magic_debug_json();
    EXPECT_EQ(parsed("native-magic-debug.json").at(Json::json_pointer(r.pointer)), r.want) << r.why;
  }
}

}  // namespace
}  // namespace Brask::Testing
