// The local action sampler on the stand-in pawn: edges become intents with
// their exact bytes, holds and throttles on the fake clock.
#include "native/combat/local_combat_test_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/combat/action_montage.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/item_catalog.h"
#include "native/world/multiplayer_world_policy.h"
#include "native/engine/engine_test_fixture.h"
#include "native/engine/identity_catalog.h"
#include "native/net/snapshot_coalescing.h"
#include "platform/win32/clock.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/host_builder.h"
#include "testing/host/local-combat/local_combat_host.h"
#include "testing/peers/game_server/monster_packets.h"

namespace Brask {
namespace {

using Testing::LocalSamplerTest;
using Signals = Testing::LocalCombatHost::Signals;
using Testing::Intent;
using Testing::LocalCombatHost;
using Testing::at;
using namespace RC::Unreal;
using Testing::CannedGame;

// The equipment states (type 9) among `sent`, which is emptied.
std::vector<std::vector<std::uint8_t>> take_equipment_states(std::vector<std::vector<std::uint8_t>>& sent) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& p : sent)
    if (p[6] == 9) out.push_back(p);
  sent.clear();
  return out;
}

TEST_F(LocalSamplerTest, FirstSampleAfterABindingSendsOnlyTheEquipmentState) {
  Signals attacking;
  attacking.attack_state = 1;
  sample(attacking);
  for (std::uint8_t type : types()) EXPECT_NE(type, 8);
  EXPECT_EQ(types().back(), 9);
  sent.clear();
  // The attack state the pawn already had is no edge: the action starts, but no hit window opens.
  sample(attacking);
  const auto i = intents();
  ASSERT_EQ(i.size(), 1U);
  EXPECT_EQ(i[0].phase, 3);
  // Nor later, while it stays up.
  sample(attacking);
  EXPECT_TRUE(intents().empty());
  // A weapon that comes into the hand later sends the equipment state again.
  sent.clear();
  host->set_anim_config(pawn, u"AnimConfig_Sword1H");
  sample(Signals{}, 1000);
  const auto later = types();
  EXPECT_NE(std::find(later.begin(), later.end(), 9), later.end());
}

// An empty hand is no change of the hand: the attributes keep their quarter
// second pace instead of going out with every sample.
TEST_F(LocalSamplerTest, AnEmptyHandSendsTheAttributesEveryQuarterSecond) {
  sample(Signals{});
  sent.clear();
  for (int i = 0; i < 20; ++i) sample(Signals{}, 50);
  const auto sent_types = types();
  EXPECT_EQ(std::count(sent_types.begin(), sent_types.end(), kCharacterAttributesType), 4);
}

// A new peer's first spawn notice raises the send markers: the next sample sends
// the equipment state though nothing changed and the 500 ms refresh is far off.
TEST_F(LocalSamplerTest, ASpawnNoticeSendsTheEquipmentStateAtTheNextSample) {
  const auto states = [&] {
    const auto t = types();
    sent.clear();
    return std::count(t.begin(), t.end(), std::uint8_t{9});
  };
  sample(Signals{});
  EXPECT_EQ(states(), 1) << "the first sample after the binding";
  sample(Signals{});
  EXPECT_EQ(states(), 0) << "nothing changed, 30 ms after";
  mod->clear_local_send_markers();
  sample(Signals{});
  EXPECT_EQ(states(), 1) << "60 ms after the last send";
  EXPECT_FALSE(mod->items.send_markers.equipment_state);
  sample(Signals{});
  EXPECT_EQ(states(), 0) << "once";
}

// The same through the dispatcher for each sender the sample runs: after a
// quiet sample, a first spawn notice sends each once at the next sample.
TEST_F(LocalSamplerTest, AFirstSpawnNoticeSendsEachSampledSenderOnceAtTheNextSample) {
  const struct {
    const char* sender;
    std::uint8_t type;
  } senders[] = {{"equipment state", 9}, {"attributes", 13}, {"equipment presence", 19}};
  const auto sample_types = [&] {
    sent.clear();
    sample(Signals{});
    const auto t = types();
    sent.clear();
    return t;
  };
  sample_types();
  const auto quiet = sample_types();
  for (const auto& s : senders) EXPECT_EQ(std::count(quiet.begin(), quiet.end(), s.type), 0) << s.sender << " settled";
  SnapshotCoalescer round;
  std::vector<std::uint8_t> spawn(19, 0);
  std::memcpy(spawn.data(), "TRVO", 4);
  spawn[4] = 35;
  spawn[6] = 4;
  const std::uint32_t remote = 30;
  std::memcpy(spawn.data() + 7, &remote, 4);
  mod->dispatch_server_packet(spawn, 1, true, round);
  mod->clear_player_context_selection();
  const auto next = sample_types();
  for (const auto& s : senders) EXPECT_EQ(std::count(next.begin(), next.end(), s.type), 1) << s.sender << " next";
  const auto after = sample_types();
  for (const auto& s : senders) EXPECT_EQ(std::count(after.begin(), after.end(), s.type), 0) << s.sender << " once";
}

// Bare fists let go drop from the hand after the 180 ms hold while the combat
// hold still runs: only the in-hand flag changes (the kind stays 0), and that
// alone sends the equipment state at once, not at the 500 ms refresh.
TEST_F(LocalSamplerTest, FistsLetGoAloneSendTheEquipmentStateAtOnce) {
  sample(Signals{});
  Signals fists;
  fists.item_in_hand = true;
  fists.item_state = 1;
  sample(fists);
  ASSERT_EQ(mod->combat.local_hand.equipment_in_hand_latched, 1);
  sent.clear();
  Signals gone = fists;
  gone.item_in_hand = false;
  const auto states = [&] { return take_equipment_states(sent); };
  std::uint64_t after_ms = 0;
  while (after_ms < 450 && mod->combat.local_hand.equipment_in_hand_latched != 0) {
    EXPECT_TRUE(states().empty()) << "nothing due while the fists are held, at " << after_ms << " ms";
    sample(gone);
    after_ms += 30;
  }
  ASSERT_EQ(mod->combat.local_hand.equipment_in_hand_latched, 0);
  ASSERT_LT(after_ms, 500U) << "the drop comes before the refresh";
  EXPECT_EQ(mod->combat.local_action.inCombat, 1) << "still in combat";
  const auto sent_at_drop = states();
  ASSERT_EQ(sent_at_drop.size(), 1U);
  EXPECT_EQ(sent_at_drop[0][23], 0) << "the fists' kind";
  EXPECT_EQ(at<std::uint16_t>(sent_at_drop[0], 26) & 2, 0) << "no longer in hand";
}

// An equipment state the transport refused is not taken as sent: the draw
// that needed it is not sent either, and the next sample sends the state, not
// the 500 ms refresh; a spell readied in the fists' hand is a change of the
// sent kind and goes out at once.
TEST_F(LocalSamplerTest, AnEquipmentChangeGoesOutAtTheNextSampleThatCanSendIt) {
  const auto states = [&] { return take_equipment_states(sent); };
  sample(Signals{});
  ASSERT_EQ(states().size(), 1U);
  Signals fists;
  fists.item_in_hand = true;
  fists.item_state = 1;
  const auto sink = mod->items.packet_sink;
  mod->items.packet_sink = [&](std::span<const std::uint8_t> p) { return p[6] != 9 && sink(p); };
  sample(fists);
  ASSERT_EQ(mod->combat.local_hand.equipment_in_hand_latched, 1);
  for (const Intent& i : intents()) EXPECT_NE(i.type, 1) << "no draw without its equipment state";
  mod->items.packet_sink = sink;
  sample(fists);
  auto drawn = states();
  ASSERT_EQ(drawn.size(), 1U) << "60 ms after the last state that went out";
  EXPECT_EQ(at<std::uint16_t>(drawn[0], 26) & 2, 2) << "in hand";
  sample(fists);
  EXPECT_TRUE(states().empty()) << "nothing changed";

  mod->items.equipment.readied_spell_id = 2;
  mod->items.equipment.readied_spell_seen_ms = clock.tick_count_ms() + 30;
  sample(fists);
  const auto readied = states();
  ASSERT_EQ(readied.size(), 1U);
  EXPECT_EQ(readied[0][23], 9) << "the spell's kind";
}

// A consumable carried in the hand keeps it empty while it shows and for 300 ms
// after it goes, so a peer sees no fists drawn between a drink and the next.
TEST_F(LocalSamplerTest, ACarriedConsumableKeepsTheHandEmptyFor300MsAfterItGoes) {
  const auto [carry, visual_class] = spawn_carrying_pawn();
  const ConsumableDefinition& potion = consumable_catalog()[0];
  UClass* potion_class = Testing::ClassBuilder(u"/Script/Angelscript", potion.class_name, UObject::StaticClass());
  AActor* visual = game->world->SpawnActor(visual_class, nullptr, nullptr);
  *visual->GetValuePtrByPropertyNameInChain<UObject*>(u"Item") = StandIn::NewObject(potion_class, carry, u"Potion");
  UObject*& in_hand = *carry->GetValuePtrByPropertyNameInChain<UObject*>(u"m_EquippedItem");
  const auto in_hand_flags = [&] {
    std::vector<int> out;
    for (const auto& p : sent)
      if (p[6] == 9) out.push_back(at<std::uint16_t>(p, 26) & 2);
    sent.clear();
    return out;
  };
  Signals held;  // the game reports an item in the hand throughout
  held.item_in_hand = true;
  held.item_state = 1;
  sample(Signals{});
  const struct {
    std::uint64_t after_ms;
    bool fists;
  } cases[] = {{299, false}, {300, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after_ms);
    in_hand = visual;
    sample(held);
    sample(held);
    ASSERT_EQ(mod->items.detection.visual_kind, potion.kind);
    in_hand = nullptr;
    // The equipment sample reads the carry at its own pace, so the potion
    // shows a little longer; the hold runs from the last sample showing it.
    std::uint64_t last_shown = clock.tick_count_ms();
    for (int i = 0; i < 40 && mod->items.detection.visual_kind != 0; ++i) {
      last_shown = clock.tick_count_ms();
      sample(held, 30);
    }
    ASSERT_EQ(mod->items.detection.visual_kind, 0);
    ASSERT_LT(clock.tick_count_ms() + 25, last_shown + c.after_ms);
    for (const int f : in_hand_flags()) EXPECT_EQ(f, 0) << "nothing in hand while the potion shows";
    sample(held, last_shown + c.after_ms - clock.tick_count_ms());
    EXPECT_EQ(mod->combat.local_hand.equipment_in_hand_latched, c.fists ? 1 : 0);
    const std::vector<int> flags = in_hand_flags();
    EXPECT_TRUE(!c.fists || !flags.empty()) << "the fists are sent at once";
    for (const int f : flags) EXPECT_EQ(f, c.fists ? 2 : 0);
  }
}

TEST_F(LocalSamplerTest, ASwingSendsStartHitWindowRecoveryAndEndWithOneId) {
  Signals idle;
  sample(idle);
  sent.clear();
  Signals swing;
  swing.attack_state = 1;
  sample(swing);
  const auto first = intents();
  ASSERT_EQ(first.size(), 3U);
  // The swing draws the fists first (its own id, not the current action), then
  // starts the attack: in combat (1), running (2), intent (16), montage (32).
  EXPECT_EQ(first[0], (Intent{1, 1, 1, 0x31}));
  const std::uint32_t id = first[1].id;
  EXPECT_EQ(id, 2U);
  EXPECT_EQ(first[1], (Intent{3, 3, id, 0x33}));
  EXPECT_EQ(first[2], (Intent{3, 4, id, 0x33}));
  swing.attack_state = 2;
  sample(swing);
  EXPECT_EQ(intents(), (std::vector<Intent>{{3, 5, id, 0x31}}));
  // Still in combat after it: the attack ends into the looping combat stance.
  sample(idle);
  const auto after = intents();
  ASSERT_EQ(after.size(), 2U);
  EXPECT_EQ(after[0], (Intent{3, 6, id, 0x31}));
  EXPECT_EQ(after[1].type, 2);
  EXPECT_EQ(after[1].wire_flags, 0x19);  // in combat, looping, no montage
}

// A second swing within one attack (its window sent, the attack state rising
// again) starts a new attack with a new id and opens that one's window; with
// fists the rise is the same attack and sends nothing.
TEST_F(LocalSamplerTest, ASecondSwingWithinOneAttackStartsANewAttackId) {
  const struct {
    const char16_t* weapon;
    bool new_attack;
  } rows[] = {{u"AnimConfig_Sword1H", true}, {nullptr, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.new_attack);
    host->set_anim_config(pawn, r.weapon);
    sample(Signals{}, 1000);
    sample(Signals{});
    intents();
    Signals swing;
    swing.attack_state = 1;
    sample(swing);
    std::uint32_t first = 0;
    for (const Intent& i : intents())
      if (i.type == 3 && i.phase == 4) first = i.id;
    ASSERT_NE(first, 0U);
    swing.attack_state = 2;
    sample(swing);
    intents();
    swing.attack_state = 1;
    sample(swing);
    std::vector<std::uint8_t> weapons;  // each attack intent's weapon kind
    for (const auto& p : sent)
      if (p[6] == 8 && p[35] == 3) weapons.push_back(p[37]);
    std::vector<Intent> attack;
    for (const Intent& i : intents())
      if (i.type == 3) attack.push_back(i);
    if (r.new_attack) {
      ASSERT_EQ(attack.size(), 2U);
      EXPECT_EQ(attack[0].phase, 3);
      EXPECT_GT(attack[0].id, first);
      EXPECT_EQ(attack[1].phase, 4);
      EXPECT_EQ(attack[1].id, attack[0].id);
      EXPECT_EQ(mod->combat.local_action.actionId, attack[0].id);
      // Both name the sword in hand.
      EXPECT_EQ(weapons, (std::vector<std::uint8_t>{1, 1}));
    } else {
      EXPECT_TRUE(attack.empty());
    }
    sample(Signals{});
  }
}

TEST_F(LocalSamplerTest, ANoneWithin90MsKeepsTheActionAndAfterItTheEndIsSent) {
  sample(Signals{});
  Signals dodge;
  dodge.movement_action = 3;
  sample(dodge);
  const auto start = intents();
  ASSERT_FALSE(start.empty());
  const std::uint32_t id = start.back().id;
  // The raw signal drops; its 260 ms hold still decides Dodge.
  sample(Signals{}, 250);
  EXPECT_TRUE(intents().empty());
  sample(Signals{}, 30);  // None, 30 ms after the last dodge sample
  sample(Signals{}, 55);  // 85 ms
  EXPECT_TRUE(intents().empty());
  EXPECT_EQ(mod->combat.local_action.actionType, 5);
  sample(Signals{}, 25);  // 110 ms
  EXPECT_EQ(intents(), (std::vector<Intent>{{5, 11, id, 0x10}}));
  EXPECT_EQ(mod->combat.local_action.dodgeEndsSent, 1U);
}

// A cast the magic detector did not follow (magic replication off) saw no
// release, so its end goes out as a CastCancel.
TEST_F(LocalSamplerTest, ACastTheMagicDetectorDidNotFollowEndsAsACancel) {
  mod->core.options.magic_replication = false;
  sample(Signals{});
  Signals cast;
  cast.movement_action = 12;
  sample(cast);
  const auto start = intents();
  ASSERT_FALSE(start.empty());
  EXPECT_EQ(start.back().type, 6);
  EXPECT_EQ(start.back().phase, 12);
  sample(Signals{});
  sample(Signals{}, 100);  // past the 90 ms None grace
  std::vector<std::uint8_t> ends;
  for (const Intent& i : intents())
    if (i.type == 6 && i.id == start.back().id) ends.push_back(i.phase);
  EXPECT_EQ(ends, std::vector<std::uint8_t>{15});
}

TEST_F(LocalSamplerTest, TheNoneGraceEndsTheActionAtNinetyMilliseconds) {
  const struct {
    std::uint64_t gap_ms;
    bool ends;
  } cases[] = {{89, false}, {90, true}};
  Signals dodge;
  dodge.movement_action = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap_ms);
    sample(Signals{}, 1000);  // any earlier action has ended
    sample(Signals{});
    sample(dodge);
    sample(Signals{}, 250);  // the last sample its hold decides Dodge
    const std::uint32_t ends = mod->combat.local_action.dodgeEndsSent;
    sample(Signals{}, c.gap_ms - 25);
    sample(Signals{}, 25);
    EXPECT_EQ(mod->combat.local_action.dodgeEndsSent, ends + (c.ends ? 1U : 0U));
  }
}

TEST_F(LocalSamplerTest, ASecondCallWithinTwentyFiveMillisecondsStopsBeforeTheSample) {
  Signals idle;
  sample(idle);
  sent.clear();
  Signals dodge;
  dodge.movement_action = 3;
  sample(dodge, 10);
  EXPECT_TRUE(sent.empty());
  sample(dodge, 15);
  const auto i = intents();
  ASSERT_EQ(i.size(), 1U);
  EXPECT_EQ(i[0].type, 5);
  EXPECT_EQ(i[0].phase, 10);
  EXPECT_EQ(mod->combat.local_action.dodgeStartsSent, 1U);
}

TEST_F(LocalSamplerTest, DecidedTypeFollowsItsPriority) {
  const struct {
    const char* what;
    Signals s;
    std::uint8_t type;
  } cases[] = {
      {"dead before dodging", [] { Signals s; s.alive = false; s.movement_action = 3; return s; }(), 8},
      {"dodge before attack", [] { Signals s; s.movement_action = 14; s.attack_state = 1; return s; }(), 5},
      {"attack before block", [] { Signals s; s.attack_state = 1; s.stance = 1; return s; }(), 3},
      {"cast before block", [] { Signals s; s.movement_action = 12; s.stance = 3; return s; }(), 6},
      {"block", [] { Signals s; s.stance = 1; return s; }(), 4},
      {"sitting", [] { Signals s; s.locomotion_stance = 2; return s; }(), 9},
      {"door", [] { Signals s; s.movement_action = 7; return s; }(), 9},
      {"traversal forces the melee flags off", [] { Signals s; s.attack_state = 1; s.movement_state = 3; return s; }(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mod->combat.local_action = LocalActionState{};
    mod->combat.local_hand = LocalHandState{};
    clock.advance_ms(1000);
    sample(Signals{});
    sent.clear();
    sample(c.s);
    EXPECT_EQ(mod->combat.local_action.actionType, c.type);
  }
}

TEST_F(LocalSamplerTest, AnUnreadableAliveCountsAsAliveAndAReadableFalseIsDeath) {
  sample(Signals{});
  sent.clear();
  Signals dead;
  dead.alive = false;
  sample(dead);
  const auto i = intents();
  ASSERT_EQ(i.size(), 1U);
  EXPECT_EQ(i[0].phase, 18);
}

TEST_F(LocalSamplerTest, LosingTheInstanceKeepsTheActionAndTheNextBindingDropsItSilently) {
  sample(Signals{});
  Signals block;
  block.stance = 1;
  sample(block);
  const std::uint32_t id = mod->combat.local_action.actionId;
  ASSERT_NE(id, 0U);
  sent.clear();
  UObject* instance = pawn.anim_instance;
  *pawn.mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = nullptr;
  sample(block);
  EXPECT_EQ(mod->combat.local_action.actionId, id);
  EXPECT_EQ(mod->combat.local_action.anim_instance, nullptr);
  *pawn.mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = instance;
  sample(block);
  // A new binding: the old action is cleared without an end, and the first sample sends no intent.
  EXPECT_TRUE(intents().empty());
  EXPECT_EQ(mod->combat.local_action.actionId, 0U);
  sample(Signals{});
  sample(block);
  std::vector<Intent> starts;
  for (const auto& i : intents())
    if (i.type == 4) starts.push_back(i);
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_EQ(starts[0].phase, 8);
  EXPECT_GT(starts[0].id, id);
}

// A new binding also ends the combat hold (the combat dump's
// combatHoldUntilMs), so an idle first sample on it is out of combat.
TEST_F(LocalSamplerTest, ANewBindingClearsTheCombatHold) {
  Signals block;
  block.stance = 1;
  sample(block);
  ASSERT_EQ(mod->combat.local_action.combatHoldUntilMs, Platform::tick_count_ms() + 600);
  UObject* instance = pawn.anim_instance;
  *pawn.mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = nullptr;
  sample(block);
  EXPECT_NE(mod->combat.local_action.combatHoldUntilMs, 0U) << "a lost binding keeps the hold";
  *pawn.mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = instance;
  sample(Signals{});
  EXPECT_EQ(mod->combat.local_action.combatHoldUntilMs, 0U);
}

TEST_F(LocalSamplerTest, AMissingAttackCountKeepsTheStoredCount) {
  // A combat module of another class: every combat read falls back to its default.
  UClass* bare = Testing::ClassBuilder(u"/Script/Kvo", u"DataModule_CombatLite", UObject::StaticClass())
                     .prop<FByteProperty>(u"m_AttackState");
  UObject* lite = StandIn::NewObject(bare, pawn.pawn, u"DataModule_CombatLite");
  *pawn.anim_instance->GetValuePtrByPropertyNameInChain<UObject*>(u"m_DataModule_Combat") = lite;
  mod->combat.local_action.attackCount = 4;
  sample(Signals{});
  *lite->GetValuePtrByPropertyNameInChain<uint8>(u"m_AttackState") = 1;
  sample(Signals{});
  EXPECT_EQ(mod->combat.local_action.attackCount, 4);
  EXPECT_EQ(mod->combat.local_action.actionType, 3);
}

// An anim instance without the game's item state reads as 255, not as 0 (the
// bare-hands state that would latch a carried visual into the hand).
TEST_F(LocalSamplerTest, AnAnimInstanceWithoutAnItemStateReadsAsUnknown) {
  UClass* bare = Testing::ClassBuilder(u"/Script/Kvo", u"AnimInstanceLite", game->anim_instance_class);
  UObject* lite = StandIn::NewObject(bare, pawn.mesh, u"AnimInstanceLite");
  sample(Signals{});
  ASSERT_EQ(mod->combat.local_action.itemState, 0) << "the host's instance reports 0";
  *pawn.mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = lite;
  sample(Signals{});
  EXPECT_EQ(mod->combat.local_action.itemState, 255);
}

TEST_F(LocalSamplerTest, ReleaseProbeSeesStateEdgesAndFoldsDuplicatesWithin180Ms) {
  auto& probe = mod->combat.local_ranged.release_probe;
  const struct {
    const char* what;
    std::int32_t state;
    std::uint64_t after_ms;
    bool valid;
    std::uint8_t kind, raw;
    std::uint32_t fast_edges;
  } steps[] = {
      {"idle", 3, 30, false, 0, 255, 0},
      {"bow release", 9, 30, true, 7, 9, 1},
      {"held release state is no new edge", 10, 30, true, 7, 9, 1},
      {"out of the release", 3, 30, true, 7, 9, 1},
      {"again within 180 ms: duplicate", 10, 30, true, 7, 10, 1},
      {"above 23: ignored", 40, 30, true, 7, 10, 1},
      {"out", 3, 30, true, 7, 10, 1},
      {"crossbow: another kind", 21, 30, true, 8, 21, 2},
      {"out", 3, 200, true, 8, 21, 2},
      {"crossbow after 180 ms", 21, 10, true, 8, 21, 3},
  };
  // The probe runs on every call, before the throttle; here on its own so that
  // the detector (no bow in hand) does not consume it.
  mod->combat.local_action.anim_instance = pawn.anim_instance;
  for (const auto& st : steps) {
    SCOPED_TRACE(st.what);
    Signals s;
    s.archery_state = st.state;
    clock.advance_ms(st.after_ms);
    LocalCombatHost::set(pawn, s);
    mod->probe_local_release(clock.tick_count_ms());
    EXPECT_EQ(probe.valid, st.valid);
    if (!st.valid) continue;
    EXPECT_EQ(probe.weapon_kind, st.kind);
    EXPECT_EQ(probe.raw_state, st.raw);
    EXPECT_EQ(mod->combat.local_action.probe_fast_edges, st.fast_edges);
  }
}

TEST_F(LocalSamplerTest, ANewInstanceAlreadyFiringGivesTheFiringProofOnItsFirstProbe) {
  // A fresh instance has no firing history: a set flag on its first probe is a release.
  auto& r = mod->combat.local_ranged;
  mod->reset_local_action_bindings(false, false);
  mod->combat.local_action.anim_instance = pawn.anim_instance;
  r.sampled_ranged_weapon_kind = 7;
  r.ranged_active = true;
  r.ranged_in_hand_sampled = 1;
  Signals s;
  s.firing = true;
  s.archery_state = 3;
  clock.advance_ms(30);
  LocalCombatHost::set(pawn, s);
  mod->probe_local_release(clock.tick_count_ms());
  ASSERT_TRUE(r.release_probe.valid);
  EXPECT_EQ(r.release_probe.proof_flags, 2);
  EXPECT_EQ(r.release_probe.weapon_kind, 7);
}

TEST_F(LocalSamplerTest, TheMagicStageNamesARuneEnteringAndLeavingTheHand) {
  auto& e = mod->items.equipment;
  sample(Signals{});
  e.readied_spell_id = 2;
  e.definition_kind = 9;
  Signals held;
  held.item_in_hand = true;
  held.item_state = 1;
  sample(held);
  ASSERT_EQ(mod->combat.local_hand.spell_in_hand, 1);
  EXPECT_EQ(mod->combat.magic_stage, "local-rune-entered-hand");
  e.readied_spell_id = 0;
  e.definition_kind = 0;
  Signals sheathed;
  sheathed.item_state = 2;
  sample(sheathed);
  ASSERT_EQ(mod->combat.local_hand.spell_in_hand, 0);
  EXPECT_EQ(mod->combat.magic_stage, "local-rune-left-hand");
}

TEST_F(LocalSamplerTest, TheItemsAuthorityReadsTheSamplersRecord) {
  sample(Signals{});
  Signals block;
  block.stance = 3;
  block.attack_count = 2;
  sample(block);
  const auto& v = mod->items.sampler;
  EXPECT_EQ(v.current_action_type, 4);
  EXPECT_EQ(v.current_action_id, mod->combat.local_action.actionId);
  EXPECT_EQ(v.stance, 3);
  EXPECT_EQ(v.attack_count, 2);
  EXPECT_TRUE(v.drawn);  // in combat while blocking
}

TEST_F(LocalSamplerTest, AFlickeringHandFlagKeepsTheLatchAndSendsNoSheath) {
  game->make_montage(
      u"/Game/AnimLibrary/Humanoid/Man/Items/Sword1H/Draw/Untrained/A_Man_S1H_Un_Draw_Montage.A_Man_S1H_Un_Draw_Montage");
  host->set_anim_config(pawn, u"AnimConfig_Sword1H");
  sample(Signals{});
  sent.clear();
  Signals held;
  held.item_in_hand = true;
  held.item_state = 1;
  sample(held);
  std::vector<Intent> draw;
  for (const auto& i : intents())
    if (i.type == 1) draw.push_back(i);
  ASSERT_EQ(draw.size(), 1U);
  EXPECT_EQ(draw[0].phase, 1);
  Signals gap = held;
  gap.item_in_hand = false;
  sample(gap, 100);  // below the 180 ms hold
  sample(held, 60);
  for (const auto& i : intents()) EXPECT_NE(i.phase, 7);
  EXPECT_EQ(mod->combat.local_hand.equipment_in_hand_latched, 1);
}

// Letting the torch go logs the release with whether it was thrown and the
// end of the 1250 ms guard.
TEST_F(LocalSamplerTest, ATorchLetGoLogsWhetherItWasThrownAndItsGuard) {
  const auto release_lines = [this] {
    const auto text = Platform::read_text_file(runtime_.path / "equipment-presentation.log");
    std::vector<std::string> lines;
    for (std::size_t at = text.value.find("stage=local-torch-released"); at != std::string::npos;
         at = text.value.find("stage=local-torch-released", at + 1))
      lines.push_back(text.value.substr(at, text.value.find("\r\n", at) - at));
    return lines;
  };
  std::vector<std::string> expected;
  for (const bool throwing : {false, true}) {
    Signals held;
    held.torch_in_hand = true;
    sample(held);
    Signals let_go;
    let_go.throwing = throwing;
    sample(let_go);
    EXPECT_EQ(mod->combat.local_hand.torch_release_guard_until_ms, Platform::tick_count_ms() + 1250);
    expected.push_back("stage=local-torch-released throwing=" + std::to_string(throwing ? 1 : 0) +
                       " guardUntilMs=" + std::to_string(Platform::tick_count_ms() + 1250));
  }
  EXPECT_EQ(release_lines(), expected);
}

TEST_F(LocalSamplerTest, ASheathRequestGuardsAgainstADrawByWeapon) {
  const struct {
    const char16_t* config;
    std::uint64_t guard_ms;  // 0: no guard
    bool in_hand;
  } cases[] = {{u"AnimConfig_Sword1H", 2200, true}, {u"AnimConfig_Bow", 3583, true}, {u"AnimConfig_Sword1H", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guard_ms);
    mod->combat.local_hand = LocalHandState{};
    mod->combat.local_action = LocalActionState{};
    host->set_anim_config(pawn, c.config);
    clock.advance_ms(1000);
    sample(Signals{});
    Signals held;
    held.item_in_hand = c.in_hand;
    held.item_state = 1;
    held.aiming = c.in_hand;
    sample(held);
    Signals sheath = held;
    sheath.item_state = 2;
    sample(sheath);
    const std::uint64_t now = Platform::clock_source().tick_count_ms();
    EXPECT_EQ(mod->combat.local_hand.equipment_shelve_guard_until_ms, c.in_hand ? now + c.guard_ms : 0)
        << "a sheath with nothing in hand guards nothing";
  }
}

TEST_F(LocalSamplerTest, AHitWindowAsksOnceForTheNearestPlayerInFront) {
  const struct {
    std::uint32_t player;
    double x;
  } remote[] = {{21, 130}, {22, 120}, {23, -120}};
  for (const auto& r : remote) spawn_proxy(r.player, FVector(r.x, 0, 0));
  start_swing();
  ASSERT_EQ(combat_sent.size(), 1U);
  const auto& p = combat_sent[0];
  EXPECT_EQ(p.channel, 1);
  EXPECT_TRUE(p.reliable);
  const auto expected = Testing::WireBytes(11)
                            .le(7, 4)   // local player
                            .le(22, 4)  // the nearer one in front
                            .le(1, 4)   // first sequence
                            .le(mod->combat.local_action.actionId, 4)
                            .le(Platform::clock_source().tick_count_ms(), 8)
                            .bytes;
  EXPECT_EQ(p.bytes, expected);
  EXPECT_EQ(mod->combat.flushes, 1U);
  EXPECT_EQ(mod->combat.combat_stage, "hit-request-sent");
  // Still in the hit window: no second request for the same swing.
  Signals swing;
  swing.attack_state = 1;
  sample(swing);
  EXPECT_EQ(combat_sent.size(), 1U);
}

TEST_F(LocalSamplerTest, AHitWindowSendsAMonsterHitIntentWithinTheKindsReach) {
  // A scavenger (kind 1) at 130 units is strictly nearer than the player at 140.
  Testing::MonsterStateFields scavenger;
  scavenger.id = 0x1122334455667788ULL;
  scavenger.kind = 1;
  scavenger.position = {130.0F, 0.0F, 12.5F};
  mod->apply_monster_state(Testing::build_monster_state(scavenger), 1);
  ASSERT_EQ(mod->avatars.monster_states.size(), 1U);
  spawn_proxy(21, FVector(140, 0, 0));
  start_swing();
  ASSERT_EQ(combat_sent.size(), 1U);
  const auto& p = combat_sent[0];
  EXPECT_EQ(p.channel, 1);
  EXPECT_TRUE(p.reliable);
  const auto expected = Testing::WireBytes(52)
                            .le(7, 4)  // local player
                            .le(1, 4)  // first monster sequence
                            .le(Platform::clock_source().tick_count_ms(), 8)
                            .le(scavenger.id, 8)
                            .le(mod->combat.local_action.actionId, 4)
                            .le(1, 1)
                            .le(0, 1)  // fists
                            .le(0, 2)
                            .f32(130.0F)
                            .f32(0.0F)
                            .f32(12.5F)
                            .bytes;
  EXPECT_EQ(p.bytes, expected);
  EXPECT_EQ(mod->combat.melee_hits.monster_hit_intents_sent, 1U);
  EXPECT_EQ(mod->combat.melee_hits.player_hit_request_sequence, 0U);
  EXPECT_EQ(mod->combat.combat_stage, "monster-hit-intent-sent");
  EXPECT_EQ(mod->combat.local_action.hit_request_sent, 1);
}

TEST_F(LocalSamplerTest, AMonsterIsATargetOnlyWhenPresentAliveAndOfAKnownKind) {
  const struct {
    const char* what;
    std::uint16_t kind;
    std::uint16_t flags;
    std::uint8_t action_kind;
    float x;
    bool target;
  } cases[] = {
      {"present scavenger within 145 + 70", 1, 3, 0, 210, true},
      {"beyond the kind's bonus", 1, 3, 0, 216, false},
      {"a wolf's bonus is its own (65)", 3, 3, 0, 210, true},
      {"a wolf beyond 145 + 65", 3, 3, 0, 211, false},
      {"not present (bit 0 clear)", 1, 2, 0, 100, false},
      {"flagged dead (bit 4)", 1, 3 | 16, 0, 100, false},
      {"in its dead state", 1, 3, 4, 100, false},
      {"a kind without a row", 99, 3, 0, 100, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    mod->avatars.monster_states.clear();
    Testing::MonsterStateFields f;
    f.id = 77;
    f.kind = k.kind;
    f.flags = k.flags;
    f.action_kind = k.action_kind;
    f.position = {k.x, 0.0F, 0.0F};
    ServerMonsterRecord record;
    const auto bytes = Testing::build_monster_state(f);
    std::memcpy(record.state.bytes.data(), bytes.data(), bytes.size());
    mod->avatars.monster_states[f.id] = record;
    mod->combat.local_action.weapon = 0;
    combat_sent.clear();
    EXPECT_EQ(mod->send_melee_hit_request(pawn.pawn, 5), k.target);
    EXPECT_EQ(combat_sent.size(), k.target ? 1U : 0U);
  }
}

TEST_F(LocalSamplerTest, ASwingBegunWhileNoAttackCanStartOpensItsWindowWhenTheAttackStarts) {
  spawn_proxy(21, FVector(120, 0, 0));
  Signals dodge;
  dodge.movement_action = 3;
  Signals swing_in_hold;  // the dodge's own action is over, its hold is not
  swing_in_hold.attack_state = 1;
  Signals swing_falling;
  swing_falling.attack_state = 1;
  swing_falling.movement_state = 3;
  const struct {
    const char* name;
    std::vector<Signals> before;  // the swing rises in the last of these
    const char16_t* weapon;
  } cases[] = {
      {"in a dodge's hold, fists", {dodge, swing_in_hold}, nullptr},
      {"while falling, fists", {swing_falling}, nullptr},
      {"while falling for two samples, fists", {swing_falling, swing_falling}, nullptr},
      {"while falling, a sword", {swing_falling}, u"AnimConfig_Sword1H"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->set_anim_config(pawn, c.weapon);
    sample(Signals{}, 1000);
    intents();  // the previous case's end
    for (const Signals& s : c.before) sample(s);
    for (const Intent& i : intents()) EXPECT_NE(i.type, 3);
    combat_sent.clear();
    Signals swing;
    swing.attack_state = 1;
    sample(swing, 300);  // the hold is over, the pawn on the ground, the swing still up
    std::vector<std::uint8_t> attack_phases;
    for (const Intent& i : intents())
      if (i.type == 3) attack_phases.push_back(i.phase);
    EXPECT_EQ(attack_phases, (std::vector<std::uint8_t>{3, 4}));
    ASSERT_EQ(combat_sent.size(), 1U);
    EXPECT_EQ(combat_sent[0].bytes[6], 11);
    // One window and one request for the swing, however long it stays up.
    sample(swing);
    EXPECT_TRUE(intents().empty());
    EXPECT_EQ(combat_sent.size(), 1U);
    sample(Signals{});
  }
  // The swing that ended before an attack could start opens no window later.
  sample(Signals{}, 1000);
  sample(swing_falling);
  Signals landed_idle;
  sample(landed_idle);
  combat_sent.clear();
  sample(landed_idle);
  for (const Intent& i : intents()) EXPECT_NE(i.phase, 4);
  EXPECT_TRUE(combat_sent.empty());
}

TEST_F(LocalSamplerTest, AFailedHitRequestIsTriedAgainWhileTheWindowStaysOpen) {
  PlayerContext* c = mod->get_or_create_player_context(30);
  const FVector where(100, 0, 0);
  c->proxy.remoteProxy = game->world->SpawnActor(game->character_class, &where, nullptr);
  sample(Signals{});
  Signals swing;
  swing.attack_state = 1;
  mod->combat.packet_sink = [](std::span<const std::uint8_t>, std::uint8_t, bool) { return false; };
  sample(swing);
  EXPECT_EQ(mod->combat.send_failures, 1U);
  EXPECT_EQ(mod->combat.local_action.hit_request_sent, 0);
  // The sequence was taken by the built packet.
  EXPECT_EQ(mod->combat.melee_hits.player_hit_request_sequence, 1U);
  mod->combat.packet_sink = [this](std::span<const std::uint8_t> p, std::uint8_t ch, bool rel) {
    combat_sent.push_back({ch, rel, {p.begin(), p.end()}});
    return true;
  };
  sample(swing);
  ASSERT_EQ(combat_sent.size(), 1U);
  EXPECT_EQ(at<std::uint32_t>(combat_sent[0].bytes, 15), 2U);
  EXPECT_EQ(mod->combat.local_action.hit_request_sent, 1);
}

TEST_F(LocalSamplerTest, AHitRequestWithoutATargetOrItsConditionsIsNotSent) {
  PlayerContext* c = mod->get_or_create_player_context(31);
  const FVector far(400, 0, 0);
  c->proxy.remoteProxy = game->world->SpawnActor(game->character_class, &far, nullptr);
  const struct {
    const char* what;
    std::uint8_t weapon;
    std::uint32_t action;
    bool connected;
  } cases[] = {
      {"nobody within reach", 1, 5, true},
      {"a bow in hand", 7, 5, true},
      {"no action id", 1, 0, true},
      {"no session", 1, 5, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    mod->combat.local_action.weapon = k.weapon;
    mod->combat.sink_peer_connected = k.connected;
    EXPECT_FALSE(mod->send_melee_hit_request(pawn.pawn, k.action));
  }
  EXPECT_TRUE(combat_sent.empty());
  EXPECT_EQ(mod->combat.melee_hits.player_hit_request_sequence, 0U);
}

TEST_F(LocalSamplerTest, ADrinkBindsTheSeenItemOnlyWithEvidenceItIsCarried) {
  const std::uint32_t item = 5;
  const struct {
    const char* what;
    std::uint64_t handle;
    bool observed;
    std::uint32_t restart_item;
    std::uint32_t bound;
  } cases[] = {
      {"seen, nothing carries it", 0, false, 0, 0},
      {"a carried handle", 77, false, 0, item},
      {"the consume task presents it", 0, true, 0, item},
      {"restarted with this item", 0, false, item, item},
      {"restarted with another item", 0, false, 9, 0},
  };
  ActionMontageInfo drink;
  drink.name = u"AnimMontage /Game/ConsumePotions/Drink.Drink";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto& d = mod->items.detection;
    auto& c = mod->combat.local_consume;
    d = {};
    c = {};
    d.candidate_item_id = item;
    d.candidate_seen_ms = 1000;
    d.carried_item_handle = k.handle;
    d.observed_active = k.observed;
    d.observed_task_handle = k.observed ? 3 : 0;
    d.presentation_item_id = k.observed ? item : 0;
    c.restart_item_id = k.restart_item;
    mod->start_local_interaction(drink, 1000);
    ASSERT_EQ(mod->combat.local_action.interactionKind, static_cast<std::uint8_t>(InteractionKind::kDrinking));
    EXPECT_EQ(d.authority_item_id, k.bound);
  }
}

TEST_F(LocalSamplerTest, NativeMechanismUseSeenByTheWorldPolicyNamesTheLocalInteraction) {
  mod->world.policy = std::make_unique<MultiplayerWorldPolicy>();
  mod->world.policy->configure({}, {});
  mod->world.policy->on_mechanism_session_connected(7, 7);
  MechanismSyncRecord& r = mod->world.policy->mechanism_record(0x3F261D5D71FDAD91ULL);
  r.localUseActive = r.intentArmed = true;
  r.lastUseObservedMs = policy_now_ms();
  r.interactionKind = 8;  // a door being closed
  ActionMontageInfo montage;
  mod->start_local_interaction(montage, 1000);
  EXPECT_EQ(mod->combat.local_action.interactionKind, 8);
  EXPECT_NE(mod->combat.local_action.duration_ms, 0U);
  clock.advance_ms(1250);  // the use is no longer recent
  mod->start_local_interaction(montage, 2250);
  EXPECT_NE(mod->combat.local_action.interactionKind, 8);
  // Through the sampler: a winch in use starts an Interact that names the
  // winch and its 1933 ms start section.
  r.interactionKind = 9;
  r.lastUseObservedMs = policy_now_ms();
  sample(Signals{});
  sent.clear();
  sample(Signals{});
  bool started = false;
  for (const auto& p : sent) {
    if (p[6] != 8 || p[36] != 20) continue;
    started = true;
    EXPECT_EQ(p[40], 9);
    EXPECT_EQ(at<std::uint32_t>(p, 31), 1933U);
  }
  EXPECT_TRUE(started);
  // Its end names the winch too, so the peer ends the right presentation; an
  // item still carried at the end belongs to the ended action, so the next
  // drink does not take it as its own.
  const std::uint32_t winch_id = mod->combat.local_action.actionId;
  auto& d = mod->items.detection;
  d.carried_item_handle = 77;
  sent.clear();
  r.localUseActive = false;
  for (int i = 0; i < 80; ++i) sample(Signals{});
  bool ended = false;
  for (const auto& p : sent) {
    if (p[6] != 8 || p[35] != 9 || (p[36] != 21 && p[36] != 22)) continue;
    ended = true;
    EXPECT_EQ(p[40], 9);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(mod->combat.local_consume.carried_bound_action_id, winch_id);
  d.carried_item_handle = 77;  // seen again in the hand
  d.candidate_item_id = 5;
  d.candidate_seen_ms = 1000;
  ActionMontageInfo drink;
  drink.name = u"AnimMontage /Game/ConsumePotions/Drink.Drink";
  mod->start_local_interaction(drink, 1000);
  ASSERT_EQ(mod->combat.local_action.interactionKind, static_cast<std::uint8_t>(InteractionKind::kDrinking));
  EXPECT_EQ(d.authority_item_id, 0U);
}

}  // namespace
}  // namespace Brask
