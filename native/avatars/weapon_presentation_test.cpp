// A remote proxy's weapon, torch fire, equipment sounds and hand domain on the
// stand-in engine with a fake clock: where the weapon shows, the 150 ms checks
// and their repairs, the fallback meshes, the torch flame, the timing of the
// draw, sheath and swing sounds and the cancels of what no longer fits the hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "native/avatars/melee_assets.h"
#include "native/avatars/proxy_test_fixture.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/net/movement_snapshot.h"
#include "native/world/multiplayer_world_policy.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "testing/host/presentation/remote/remote_presentation_host.h"
#include "testing/peers/game_server/action_packets.h"
#include "testing/peers/game_server/hit_packets.h"

namespace Brask {
namespace {

using RC::Unreal::AActor;
using RC::Unreal::UObject;
using Testing::RemotePresentationHost;

constexpr std::uint32_t kPlayer = 5;
constexpr std::uint32_t kAxe = catalog_id_of_text("1h_axe_01");

// Records the actors handed to exempt_object, so that a test can ask whether the spawned weapon
// was among them. The stored pointers are compared, not followed, and may outlive their actors.
class ExemptingPolicy : public MultiplayerWorldPolicy {
 public:
  void exempt_object(UObject* actor) override { exempted.push_back(actor); }
  std::vector<UObject*> exempted;
};

class WeaponPresentationTest : public Testing::ProxyModTest {
  public:
  void add_content(Testing::CannedGame& g) override {
    Testing::ProxyHost::add_melee_assets(g);
    host = RemotePresentationHost::add(g, options());
  }
  // Asked for while the content is added, so a derived fixture can leave parts of the host out, as
  // WeaponWithoutHostContentTest does.
  virtual Testing::RemotePresentationOptions options() const { return {}; }
  void configure(KvoNativeMod& m) override {
    auto p = std::make_unique<ExemptingPolicy>();
    // The raw pointer is taken before the move hands ownership to the mod; it is valid for as long
    // as the mod keeps this policy.
    policy = p.get();
    m.world.policy = std::move(p);
    // The mod's own id differs from 5, 6 and 9, the ids the tests give to the other players.
    m.net.playerId = 1;
  }
  void SetUp() override {
    ProxyModTest::SetUp();
    mesh = spawn_remote_proxy_of(kPlayer);
    ASSERT_NE(mesh, nullptr);
    RemotePresentationHost::add_weapon_sockets(mesh);
  }
  // ASSERT_TRUE needs a function returning void and leaves just this function, so after a failed
  // selection the caller still runs on with the failure recorded.
  void select() { ASSERT_TRUE(mod->select_player_context(kPlayer, false)); }
  // Dereferenced without a check: the player's context has to exist, which holds once SetUp has
  // spawned the proxy.
  PlayerContext& ctx() { return *mod->find_player_context(kPlayer); }
  // The equipment state of packet type 9 as the items applier stores it.
  void equip(std::uint32_t item, std::uint8_t kind, bool in_hand) {
    // Two kinds are stored: equippedWeapon is what the player carries, equipmentWeapon what the
    // hand holds. equip(kAxe, 3, false) gives 3 and 0, a holstered axe; equip(0, 0, true) gives 0
    // and 0 with the in-hand flag set, which the tests read as fists. hasEquippedWeapon follows
    // the kind and not the item, so item 0 with kind 6 still counts as equipped.
    auto& e = ctx().equipment;
    e.equipmentItemId = item;
    e.equippedWeapon = kind;
    e.hasEquippedWeapon = kind != 0 ? 1 : 0;
    e.equipmentWeapon = in_hand ? kind : 0;
    e.equipmentInHand = in_hand ? 1 : 0;
  }
  void ready_spell(std::uint16_t spell) {
    // These values stay in the context until defaults() puts the record back, so a table that runs
    // several cases on one context has to call it between them.
    auto& p = ctx().spell_presentation.equipmentPresence;
    p.put_u32(7, kPlayer);
    p.put_u16(23, spell);
    p.put_u8(27, 2);
  }
  // A draw or sheath of `kind` started now, with its times from now (no sound time when 0).
  DrawSheathTransition& begin_transition(bool draw, std::uint8_t kind, std::uint64_t switch_in, std::uint64_t end_in,
                                         std::uint64_t sound_in = 0) {
    // The offsets become absolute times on the fake clock: at tick 1000 a switch_in of 500 gives a
    // switch_ms of 1500. The returned reference is the live record, so a test can end the
    // transition early by clearing active. item_id keeps its default here; tests that need it fill
    // the record themselves.
    const std::uint64_t now = Platform::tick_count_ms();
    DrawSheathTransition& t = ctx().remote_items.transition;
    t = DrawSheathTransition{};
    t.active = true;
    t.draw = draw;
    t.weapon_kind = kind;
    t.start_ms = now;
    t.switch_ms = now + switch_in;
    t.sound_ms = sound_in != 0 ? now + sound_in : 0;
    t.end_ms = now + end_in;
    return t;
  }
  // Kind 7 is what the hand is expected to report while the bow is out, as the melee action test
  // checks.
  void draw_bow() {
    auto& r = ctx().ranged_presentation;
    r.active = 1;
    r.drawn = 1;
    r.weaponKind = 7;
  }
  // One update of the player's weapon. Time moves first, so the update sees the new tick, and the
  // context is selected before the call because the update is given just the mesh and not the
  // player. The default step of 16 ms is much shorter than the 150 ms between checks, so a test
  // that needs a check passes a longer one. A fraction of a millisecond is cut off by the cast.
  bool weapon_tick(double advance_ms = 16) {
    clock.advance_ms(static_cast<std::uint64_t>(advance_ms));
    select();
    return mod->update_remote_weapon_visuals(mesh);
  }
  // Read anew from the record at each call, because an update may replace the component.
  UObject* component() { return ctx().weapon_visual.component; }
  // Asks the engine object and not the record, so a mesh swapped behind the mod's back is seen.
  // There has to be a component when this is called.
  UObject* shown_mesh() { return read_object_property(component(), u"StaticMesh"); }
  std::vector<std::string> equipment_log() const { return feature_log_lines("equipment-presentation.log"); }
  // Lines of the log holding `needle` (the log stamps each with its tick).
  int log_count(const std::string& needle) const {
    int n = 0;
    for (const std::string& l : equipment_log()) n += l.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }
  UObject* asset(const char16_t* path) { return load_soft_object(path); }

  std::shared_ptr<RemotePresentationHost> host;
  ExemptingPolicy* policy = nullptr;
  UObject* mesh = nullptr;
};

TEST_F(WeaponPresentationTest, AnEquippedWeaponSitsOnItsHolsterAndMovesToTheHandWhenDrawn) {
  // Carried but not in the hand: the weapon belongs on the one-handed holster socket.
  equip(kAxe, 3, false);
  EXPECT_TRUE(weapon_tick());
  AActor* weapon = static_cast<AActor*>(ctx().weapon_visuals.weaponActor);
  ASSERT_NE(weapon, nullptr);
  EXPECT_EQ(host->spawn_names, std::vector<std::u16string>{u"Brask_RemoteWeapon"});
  EXPECT_NE(std::find(policy->exempted.begin(), policy->exempted.end(), weapon), policy->exempted.end());
  EXPECT_EQ(shown_mesh(), asset(u"/Game/Assets/Items/Weapons/1Handed/SM_ItMw_1H_Axe_01.SM_ItMw_1H_Axe_01"));
  EXPECT_EQ(RemotePresentationHost::socket_of(component()), u"sword_holder_02Socket");
  EXPECT_EQ(RemotePresentationHost::parent_of(component()), mesh);
  EXPECT_EQ(ctx().weapon_visual.status, u"attached-holstered");
  EXPECT_EQ(ctx().weapon_visuals.weaponVisible, 1);
  // Starts as true so that the later EXPECT_FALSE holds only if the call really wrote its result.
  bool ticks = true;  // shown, never ticked
  EXPECT_TRUE(invoke_bool_return(component(), u"IsComponentTickEnabled", ticks));
  EXPECT_FALSE(ticks);

  equip(kAxe, 3, true);
  EXPECT_TRUE(weapon_tick());
  EXPECT_EQ(ctx().weapon_visuals.weaponActor, weapon);  // the same actor, moved
  EXPECT_EQ(RemotePresentationHost::socket_of(component()), u"weapon_rSocket");
  EXPECT_EQ(ctx().weapon_visual.status, u"attached-in-hand");
  // Still one spawn: the move from holster to hand reattaches the actor and does not build a
  // second one.
  EXPECT_EQ(host->spawns, 1);

  // A hide-only clear (as a stream reset's) is undone by the next update, checking or not.
  select();
  // The argument 0 hides and keeps the actor; the tests that pass 1 expect it destroyed.
  mod->clear_remote_weapon_visuals(0);
  EXPECT_EQ(read_bool_property(component(), u"bVisible"), 0);
  EXPECT_TRUE(weapon_tick(16));
  EXPECT_EQ(read_bool_property(component(), u"bVisible"), 1);
  // The counter is for disturbances that a check finds. Here the mod hid the weapon itself, so
  // showing it again must not count as a repair.
  EXPECT_EQ(ctx().weapon_visuals.weaponVisibilityRepairs, 0U);

  equip(0, 0, false);
  EXPECT_FALSE(weapon_tick());
  EXPECT_EQ(ctx().weapon_visual.status, u"hidden-no-equipped-melee-weapon");
  EXPECT_EQ(read_bool_property(component(), u"bVisible"), 0);
  EXPECT_TRUE(is_live_object(weapon));  // hidden, not destroyed
}

// What a record still says of a weapon that is gone (as the sound step leaves
// it when the game took the component): an update with nothing carried hides
// and forgets it, as the combat dump shows.
TEST_F(WeaponPresentationTest, AnUpdateWithNothingCarriedForgetsWhatTheRecordStillSaid) {
  // The record claims a shown, attached weapon and a burning torch although no actor or component
  // stands behind it. The update must not trust the flags: each one set here is expected back at
  // its empty value, and without a spawn on the way.
  WeaponVisualsGroup& g = ctx().weapon_visuals;
  RemoteWeaponVisual& v = ctx().weapon_visual;
  g.weaponVisible = g.weaponAttachedInHand = g.weaponVisualPrepared = 1;
  g.weaponBoundMutableGeneration = 3;
  v.bound_parent = mesh;
  v.socket_name = u"weapon_rSocket";
  v.dirty = true;
  v.status = u"attached-in-hand";
  ctx().torch_fire.active = true;
  ctx().torch_fire.status = u"active";
  EXPECT_FALSE(weapon_tick());
  EXPECT_EQ(g.weaponVisible, 0);
  EXPECT_EQ(g.weaponAttachedInHand, 0);
  EXPECT_EQ(g.weaponVisualPrepared, 0);
  EXPECT_EQ(g.weaponBoundMutableGeneration, 0U);
  EXPECT_EQ(v.bound_parent, nullptr);
  EXPECT_TRUE(v.socket_name.empty());
  EXPECT_FALSE(v.dirty);
  EXPECT_EQ(v.status, u"hidden-no-equipped-melee-weapon");
  EXPECT_FALSE(ctx().torch_fire.active);
  EXPECT_EQ(ctx().torch_fire.status, u"hidden");
  EXPECT_EQ(host->spawns, 0);

  // A stray mesh pointer, then the mesh destroyed: the proxy shows no weapon.
  for (UObject* gone : {reinterpret_cast<UObject*>(std::uintptr_t{0x1000}), mesh}) {
    // Emptied first, so the word found afterwards was written by this very update. The first
    // pointer, 0x1000, names no object at all and has to be turned down before anything is read
    // through it; the second was a real mesh until the line below destroys it.
    v.status.clear();
    if (gone == mesh) call_destroy_component(mesh);
    clock.advance_ms(16);
    select();
    EXPECT_FALSE(mod->update_remote_weapon_visuals(gone));
    EXPECT_EQ(v.status, u"proxy-or-mesh-unavailable");
  }
}

// With nothing equipped, a weapon in the hand that the equipment record does
// not hold as equipped is carried in the hand, and a draw whose equipment state
// has not come yet shows the weapon of its kind.
TEST_F(WeaponPresentationTest, AWeaponInTheHandOrADrawShowsWithNothingEquipped) {
  // Filled by hand because equip() with kind 3 would set equippedWeapon as well. Here that field
  // stays 0, so the weapon is known from the in-hand fields alone.
  auto& e = ctx().equipment;
  e.equipmentItemId = kAxe;
  e.equipmentWeapon = 3;
  e.equipmentInHand = 1;
  EXPECT_TRUE(weapon_tick());
  EXPECT_EQ(RemotePresentationHost::socket_of(component()), u"weapon_rSocket");
  select();
  // Destroys the first weapon, so that what the second half shows comes from the draw and not from
  // what was left over.
  mod->clear_remote_weapon_visuals(1);

  equip(0, 0, false);
  // The switch is 100 ms away and the update comes after 16 ms, so the axe-kind weapon is already
  // visible but still on its holster.
  begin_transition(true, 3, 100, 500);
  EXPECT_TRUE(weapon_tick());
  EXPECT_EQ(ctx().weapon_visuals.weaponVisible, 1);
  EXPECT_EQ(RemotePresentationHost::socket_of(component()), u"sword_holder_02Socket");
}

// The 150 ms checks keep their cadence through the updates that find nothing
// carried: a weapon drawn between two checks is first checked at the second.
TEST_F(WeaponPresentationTest, TheChecksKeepTheirCadenceWhileNothingIsCarried) {
  // Both rows count from a check at time T. In the first, the idle steps end at T+150, which is
  // itself a check, so the next is due at T+300: the weapon appears at T+200, T+290 is too early
  // and T+300 repairs. In the second, the idle steps end at T+100, the weapon appears at T+120,
  // T+140 is too early and T+150 repairs.
  const struct {
    const char* what;
    std::vector<std::uint64_t> idle;  // the steps of the updates with nothing carried
    std::uint64_t drawn, checked;     // ms after the last idle step: shown, first check
  } cases[] = {{"a check at 150 ms, the weapon at 200", {50, 50, 50}, 50, 150},
               {"the weapon at 120 ms", {50, 50}, 20, 50}};
  for (const auto& k : cases) {
    // Each row starts without a weapon, so the second cannot inherit the first one's component or
    // attachment.
    select();
    mod->clear_remote_weapon_visuals(1);
    equip(0, 0, false);
    EXPECT_FALSE(weapon_tick(1000)) << k.what;  // a check: the next is 150 ms on
    for (const std::uint64_t step : k.idle) EXPECT_FALSE(weapon_tick(static_cast<double>(step))) << k.what;
    equip(kAxe, 3, true);
    EXPECT_TRUE(weapon_tick(static_cast<double>(k.drawn))) << k.what;
    // Hidden behind the mod's back after the weapon appeared: the repair counter then tells which
    // of the next updates was a check.
    write_bool_property(component(), u"bVisible", false);
    const std::uint32_t before = ctx().weapon_visuals.weaponVisibilityRepairs;
    // Stops 10 ms short of the check. The times are unsigned, so a new row needs a checked value
    // more than 10 above its drawn value or the step would wrap.
    EXPECT_TRUE(weapon_tick(static_cast<double>(k.checked - k.drawn - 10))) << k.what;
    EXPECT_EQ(ctx().weapon_visuals.weaponVisibilityRepairs, before) << k.what << ": not yet a check";
    EXPECT_TRUE(weapon_tick(10)) << k.what;
    EXPECT_EQ(ctx().weapon_visuals.weaponVisibilityRepairs, before + 1) << k.what;
    EXPECT_EQ(read_bool_property(component(), u"bVisible"), 1) << k.what;
  }
}

TEST_F(WeaponPresentationTest, AWeaponWithoutAUsableCatalogueRowShowsTheSwordOfItsFamily) {
  const std::u16string one = u"/Game/Assets/Items/Weapons/1Handed/SM_ItMw_1H_Sword_Old_01.SM_ItMw_1H_Sword_Old_01";
  const std::u16string two = u"/Game/Assets/Items/Weapons/2Handed/SM_ItMw_2H_Sword_Old_01.SM_ItMw_2H_Sword_Old_01";
  struct Case {
    const char* what;
    std::uint32_t item;
    std::uint8_t kind;
    const std::u16string* mesh;
    const char16_t* socket;
  };
  const Case cases[] = {
      {"unknown id, one-handed kind", 0x12345678u, 1, &one, u"sword_holder_02Socket"},
      {"unknown id, two-handed kind", 0x12345678u, 2, &two, u"weapon_hold_back_up"},
      {"no id, two-handed mace", 0, 6, &two, u"weapon_hold_back_up"},
      {"a one-hand axe's id shown as a two-hand axe", kAxe, 4, &two, u"weapon_hold_back_up"},
      {"the torch's id with a sword kind", kTorchCatalogId, 3, &one, u"sword_holder_02Socket"},
  };
  for (const Case& c : cases) {
    equip(c.item, c.kind, false);
    EXPECT_TRUE(weapon_tick(200)) << c.what;
    EXPECT_EQ(shown_mesh(), asset(c.mesh->c_str())) << c.what;
    // Zero marks a fallback. The mesh alone would not tell, as the old one-handed sword is also a
    // catalogue item of its own.
    EXPECT_EQ(ctx().weapon_visual.shown_item_id, 0U) << c.what;
    EXPECT_EQ(RemotePresentationHost::socket_of(component()), c.socket) << c.what;
  }
}

// The weapon kind kept for the row last shown follows every change of row at
// the next update.
TEST_F(WeaponPresentationTest, EachNewCatalogueRowShowsItsOwnMeshAtTheNextUpdate) {
  const std::uint32_t sword = catalog_id_of_text("1h_sword_old_01");
  const std::u16string sword_mesh = u"/Game/Assets/Items/Weapons/1Handed/SM_ItMw_1H_Sword_Old_01.SM_ItMw_1H_Sword_Old_01";
  const std::u16string axe_mesh = u"/Game/Assets/Items/Weapons/1Handed/SM_ItMw_1H_Axe_01.SM_ItMw_1H_Axe_01";
  const std::u16string two = u"/Game/Assets/Items/Weapons/2Handed/SM_ItMw_2H_Sword_Old_01.SM_ItMw_2H_Sword_Old_01";
  struct Step {
    std::uint32_t item;
    std::uint8_t kind;
    const std::u16string* mesh;
    std::uint32_t shown_item;
  };
  // The rows change the item, the kind or both, and come back to earlier pairs, so a kind
  // remembered for the wrong row would show. The axe with kind 4 and the sword with kind 3 keep
  // the item of the row before them or reuse a known one, yet must fall back: their shown item is
  // 0, even where the mesh looks the same.
  const Step steps[] = {{sword, 1, &sword_mesh, sword}, {kAxe, 3, &axe_mesh, kAxe}, {kAxe, 4, &two, 0},
                        {sword, 1, &sword_mesh, sword}, {sword, 3, &sword_mesh, 0}, {kAxe, 3, &axe_mesh, kAxe}};
  for (const Step& s : steps) {
    equip(s.item, s.kind, false);
    // Six steps of 16 ms make 96 ms, less than one check interval, so a changed row has to take
    // effect at a plain update.
    EXPECT_TRUE(weapon_tick(16)) << s.item << " kind " << int(s.kind);
    EXPECT_EQ(shown_mesh(), asset(s.mesh->c_str())) << s.item << " kind " << int(s.kind);
    EXPECT_EQ(ctx().weapon_visual.shown_item_id, s.shown_item) << s.item << " kind " << int(s.kind);
  }
}

// Damage done to the live component from outside is noticed by the periodic check and not by the
// updates between. A repair has to restore the component, raise its own counter by one and log one
// line.
TEST_F(WeaponPresentationTest, ChecksRunEvery150MsAndRepairWhatWasDisturbedOnce) {
  equip(kAxe, 3, true);
  ASSERT_TRUE(weapon_tick());
  const WeaponVisualsGroup& g = ctx().weapon_visuals;
  struct Case {
    const char* what;
    void (*disturb)(UObject* component, UObject* other_mesh);
    // A pointer to the counter's member lets one loop serve both kinds of damage.
    std::uint32_t WeaponVisualsGroup::*counter;
    const char* log_stage;
  };
  // A live mesh, so the check must notice that it is the wrong one, not merely that it is gone.
  UObject* other = host->add_mesh(u"/Game/Test/SM_Other.SM_Other");
  const Case cases[] = {
      {"made invisible", [](UObject* c, UObject*) { write_bool_property(c, u"bVisible", false); },
       &WeaponVisualsGroup::weaponVisibilityRepairs, "stage=remote-weapon-visibility-repaired"},
      {"its mesh swapped", [](UObject* c, UObject* o) { write_object_property(c, u"StaticMesh", o); },
       &WeaponVisualsGroup::weaponMeshRepairs, "stage=remote-weapon-mesh-repair"},
  };
  for (const Case& c : cases) {
    // Brings the clock onto a check, here C. The damage is done right after it, so C+100 must
    // leave it alone and C+150 must repair it. Without this step the 100 ms update might already
    // be due for a check.
    ASSERT_TRUE(weapon_tick(150));  // a checking tick; the next is 150 ms on
    const std::uint32_t before = g.*c.counter;
    c.disturb(component(), other);
    EXPECT_TRUE(weapon_tick(100)) << c.what;
    EXPECT_EQ(g.*c.counter, before) << c.what << ": not checked before 150 ms";
    EXPECT_TRUE(weapon_tick(50)) << c.what;
    EXPECT_EQ(g.*c.counter, before + 1) << c.what;
    EXPECT_EQ(read_bool_property(component(), u"bVisible"), 1) << c.what;
    EXPECT_EQ(shown_mesh(), ctx().weapon_visual.held_weapon_mesh) << c.what;
    // A further check finds nothing wrong: the counter stays, and the log below still holds a
    // single line.
    EXPECT_TRUE(weapon_tick(150)) << c.what;
    EXPECT_EQ(g.*c.counter, before + 1) << c.what << ": counted once";
    EXPECT_EQ(log_count(c.log_stage), 1) << c.what;
  }
}

// The weapon's actor or component destroyed between two checks: the weapon is
// built and shown again within one check (150 ms), nothing reads a dead object.
TEST_F(WeaponPresentationTest, WhatGoesMissingBetweenChecksIsRebuiltWithinOneCheck) {
  // Takes the fixture itself, since the actor and component to destroy differ from case to case
  // and are looked up when the damage is done.
  struct Case {
    const char* what;
    void (*disturb)(WeaponPresentationTest& t);
  };
  const Case cases[] = {
      {"the weapon component destroyed",
       [](WeaponPresentationTest& t) { call_destroy_component(t.component()); }},
      {"the weapon actor destroyed",
       [](WeaponPresentationTest& t) {
         RC::Unreal::StandIn::DestroyActor(static_cast<AActor*>(t.ctx().weapon_visuals.weaponActor));
       }},
  };
  equip(kAxe, 3, true);
  for (const Case& c : cases) {
    ASSERT_TRUE(weapon_tick(150)) << c.what;
    c.disturb(*this);
    // The result is not tested: this update may be the one that just discovers the loss. The
    // update 16 ms later must show the weapon again.
    weapon_tick(150);
    EXPECT_TRUE(weapon_tick(16)) << c.what;
    ASSERT_NE(component(), nullptr) << c.what;
    EXPECT_TRUE(is_live_object(shown_mesh())) << c.what;
    // A rebuilt component has to hang on the player's mesh once more; being alive is not enough.
    EXPECT_EQ(RemotePresentationHost::parent_of(component()), mesh) << c.what;
    EXPECT_TRUE(is_live_object(ctx().weapon_visuals.weaponActor)) << c.what;
  }
}

TEST_F(WeaponPresentationTest, AMeshAssetGoneBetweenChecksHidesNothingDeadAndReturnsWithTheAsset) {
  const char16_t* path = u"/Game/Assets/Items/Weapons/1Handed/SM_ItMw_1H_Axe_01.SM_ItMw_1H_Axe_01";
  equip(kAxe, 3, true);
  ASSERT_TRUE(weapon_tick());
  // Kept to show at the end that just the mesh changed: the same actor carries the axe, then the
  // sword, then the new axe.
  UObject* actor = ctx().weapon_visuals.weaponActor;
  pin_object_to_root(load_soft_object(kOneHandSwordMeshPath));  // as the melee preloader keeps it
  // After the collection below this pointer names a dead object and is not used again.
  UObject* gone = ctx().weapon_visual.held_weapon_mesh;
  // The root flag has to go before the object is marked, since a rooted object is kept by a
  // collection. The sword was rooted above for the opposite reason: it has to live through the
  // same collection.
  gone->GetObjectItem()->ClearRootSet();
  RC::Unreal::StandIn::MarkAsGarbage(gone);
  RC::Unreal::StandIn::CollectGarbage();
  // Its sword fallback is there: the weapon shows the sword until the axe is back.
  EXPECT_TRUE(weapon_tick(150));
  EXPECT_EQ(shown_mesh(), load_soft_object(kOneHandSwordMeshPath));
  EXPECT_EQ(ctx().weapon_visual.shown_item_id, 0U);
  // The asset returns as a new object under the old path. The next check must look the path up
  // again and show this object, so nothing may hold on to the mesh that was collected.
  UObject* back = host->add_mesh(path);
  EXPECT_TRUE(weapon_tick(150));
  EXPECT_EQ(shown_mesh(), back);
  EXPECT_EQ(ctx().weapon_visuals.weaponActor, actor);
}

TEST_F(WeaponPresentationTest, AMeshWithoutTheWeaponSocketsStillCarriesTheWeaponAtItsOrigin) {
  UObject* bare = spawn_remote_proxy_of(6);  // sockets are added only to player 5's mesh
  ASSERT_NE(bare, nullptr);
  // Starts from player 5's equipment, which is still empty here, then fills in an axe held in the
  // hand.
  mod->find_player_context(6)->equipment = ctx().equipment;
  auto& e = mod->find_player_context(6)->equipment;
  e.equipmentItemId = kAxe;
  e.equippedWeapon = e.equipmentWeapon = 3;
  e.hasEquippedWeapon = e.equipmentInHand = 1;
  // select() would choose player 5; this test works on player 6, whose context has to be selected
  // for the update to act on it.
  ASSERT_TRUE(mod->select_player_context(6, false));
  EXPECT_TRUE(mod->update_remote_weapon_visuals(bare));
  UObject* c = mod->find_player_context(6)->weapon_visual.component;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(RemotePresentationHost::parent_of(c), bare);
  // The attachment still names the hand socket although this mesh does not have it. The missing
  // socket must not make the update give the weapon up.
  EXPECT_EQ(RemotePresentationHost::socket_of(c), u"weapon_rSocket");
}

TEST_F(WeaponPresentationTest, ANewCustomizationGenerationReattachesOnTheNextCheckCountedOnce) {
  equip(kAxe, 3, true);
  ASSERT_TRUE(weapon_tick());
  // Moves the generation from 0 to 1, so it no longer matches the one the weapon was bound at.
  ++ctx().mutable_state.mutableGeneration;
  EXPECT_TRUE(weapon_tick(150));
  // By now the first check has stored generation 1 as the bound one, so this second check has
  // nothing to do and the counter stays at 1.
  EXPECT_TRUE(weapon_tick(150));
  EXPECT_EQ(ctx().weapon_visuals.weaponReattachments, 1U);
  EXPECT_EQ(ctx().weapon_visuals.weaponBoundMutableGeneration, ctx().mutable_state.mutableGeneration);
  EXPECT_EQ(log_count("stage=remote-weapon-reattached player=5 generation=1 weapon=3 itemId=" + std::to_string(kAxe) +
                      " socket=weapon_rSocket"),
            1);
}

TEST_F(WeaponPresentationTest, AComponentLostFromTheLiveActorIsRecoveredAndTheProxyTeardownDestroysIt) {
  equip(kAxe, 3, true);
  ASSERT_TRUE(weapon_tick());
  AActor* weapon = static_cast<AActor*>(ctx().weapon_visuals.weaponActor);
  // Pointer and handle are both dropped while the actor lives on. The component must be found
  // again through that actor: one recovery is counted, the actor is the same and the spawn count
  // is still 1.
  ctx().weapon_visual.component = nullptr;
  ctx().weapon_visual.component_handle = 0;
  EXPECT_TRUE(weapon_tick());
  EXPECT_EQ(ctx().weapon_visuals.weaponComponentRecoveries, 1U);
  std::vector<std::string> recovered;
  // Keeps the part from "stage=" on, because the tick stamp before it would make the lines differ
  // from the expected text.
  for (const std::string& line : equipment_log())
    if (line.find("component-recovered") != std::string::npos) recovered.push_back(line.substr(line.find("stage=")));
  EXPECT_EQ(recovered, std::vector<std::string>{"stage=remote-weapon-component-recovered player=5 generation=0 itemId=" +
                                                std::to_string(kAxe)});
  EXPECT_EQ(ctx().weapon_visuals.weaponActor, weapon);
  EXPECT_EQ(host->spawns, 1);
  select();
  mod->clear_remote_weapon_visuals(1);
  EXPECT_FALSE(is_live_object(weapon));
  EXPECT_EQ(ctx().weapon_visual.status, u"visual-destroyed");
  EXPECT_TRUE(ctx().weapon_visual.dirty);  // still equipped: shown again on the next update
}

// The sheath is presented whether the stored equipment state already shows the
// hand empty or still shows the weapon in it (the usual order of the packets).
TEST_F(WeaponPresentationTest, ATwoHandedSheathSwitchesToTheBackHolsterAtTheSwitchTime) {
  // The record is driven from both sides of the packet order, and the outcome has to be the same:
  // the transition's times, not the in-hand flag, decide where the weapon is while the sheath
  // runs.
  for (const bool still_in_hand : {false, true}) {
    SCOPED_TRACE(still_in_hand ? "the state still shows it in the hand" : "the state shows the hand empty");
    equip(catalog_id_of_text("2h_axe_01"), 4, still_in_hand);
    DrawSheathTransition& t = begin_transition(false, 4, 500, 1000);
    // 100 ms in, before the switch at 500, the axe is in the hand even if the equipment already
    // says it is empty. The next step reaches 550 ms, and it sits on the back.
    EXPECT_TRUE(weapon_tick(100));
    EXPECT_EQ(RemotePresentationHost::socket_of(component()), u"weapon_rSocket");
    EXPECT_TRUE(weapon_tick(450));
    EXPECT_EQ(RemotePresentationHost::socket_of(component()), u"weapon_hold_back_up");
    // Ended at 550 ms, before its end time of 1000, with the equipment now saying holstered. The
    // weapon must stay on the back and not jump to the hand for a moment.
    t.active = false;
    equip(catalog_id_of_text("2h_axe_01"), 4, false);
    EXPECT_TRUE(weapon_tick(600));
    EXPECT_EQ(RemotePresentationHost::socket_of(component()), u"weapon_hold_back_up");
  }
}

TEST_F(WeaponPresentationTest, AMeshCallThatFaultsLeavesTheWeaponHiddenAndNamesTheStep) {
  equip(kAxe, 3, false);
  EXPECT_TRUE(weapon_tick());
  // The first update has already built a component with the axe mesh. The change to a two-handed
  // axe then needs a new mesh, and that call is made to fail.
  host->fail_set_static_mesh = true;
  equip(catalog_id_of_text("2h_axe_01"), 4, false);
  EXPECT_FALSE(weapon_tick());
  EXPECT_EQ(ctx().weapon_visual.status, u"set-static-mesh-failed");
  // The component must not stay visible with the old mesh, which would show the wrong weapon.
  EXPECT_EQ(ctx().weapon_visuals.weaponVisible, 0);
  EXPECT_EQ(read_bool_property(component(), u"bVisible"), 0);
}

TEST_F(WeaponPresentationTest, TheTorchBurnsInTheHandAndItsFlameIsReusedAfterHolstering) {
  equip(kTorchCatalogId, 5, true);
  EXPECT_TRUE(weapon_tick());
  EXPECT_EQ(shown_mesh(), asset(u"/Game/Assets/Items/Misc/SM_ItLs_Torchburned.SM_ItLs_Torchburned"));
  TorchFireState& f = ctx().torch_fire;
  UObject* fire = f.fire_actor;
  ASSERT_NE(fire, nullptr);
  EXPECT_TRUE(f.active);
  EXPECT_TRUE(static_cast<AActor*>(fire)->ActorState.TickEnabled);  // the flame animates by its tick
  EXPECT_EQ(read_bool_property(fire, u"Is Equipped"), 1);
  EXPECT_EQ(read_bool_property(fire, u"ToExtinguish"), 0);
  // The flame hangs on the weapon's component, so it follows the torch wherever that is attached.
  EXPECT_EQ(read_object_property(f.fire_root, u"AttachParent"), component());
  const auto z = read_vector_property(f.fire_root, u"RelativeLocation");
  ASSERT_TRUE(z.has_value());
  EXPECT_NEAR(z->GetZ(), 52.5996, 1e-4);

  // Put away: while the sheath is under way past its switch time the torch is
  // hidden on the holster and its flame only hidden.
  DrawSheathTransition& t = ctx().remote_items.transition;
  // The sheath is written by hand because the torch's item id is set as well. Its switch is 100 ms
  // away and the next update comes after 200 ms, while the equipment still says that the torch is
  // in the hand.
  const std::uint64_t now = Platform::tick_count_ms();
  t = DrawSheathTransition{};
  t.active = true;
  t.draw = false;
  t.weapon_kind = 5;
  t.item_id = kTorchCatalogId;
  t.start_ms = now;
  t.switch_ms = now + 100;
  t.end_ms = now + 1000;
  EXPECT_FALSE(weapon_tick(200));
  EXPECT_FALSE(f.active);
  // The flame is told to go out but its actor is kept, which is why drawing the torch again finds
  // the same actor.
  EXPECT_EQ(read_bool_property(fire, u"ToExtinguish"), 1);
  t.active = false;  // drawn again
  EXPECT_TRUE(weapon_tick(200));
  EXPECT_EQ(f.fire_actor, fire);
  std::vector<std::string> stages;
  for (const std::string& line : equipment_log()) stages.push_back(line.substr(line.find("stage=")));
  // One spawn followed by two activations: the second lighting reuses the flame and spawns
  // nothing.
  EXPECT_EQ(stages, (std::vector<std::string>{
                                 "stage=torch-fire-spawned-hidden player=5 class=TorchFire_Actor_C relativeZ=52.5996",
                                 "stage=torch-fire-active player=5 class=TorchFire_Actor_C relativeZ=52.5996",
                                 "stage=torch-fire-active player=5 class=TorchFire_Actor_C relativeZ=52.5996"}));

  equip(kAxe, 3, true);  // another weapon: the flame goes with the torch
  EXPECT_TRUE(weapon_tick(200));
  // Holstering the torch keeps the flame for later; changing to another weapon destroys it.
  EXPECT_FALSE(is_live_object(fire));
  EXPECT_EQ(f.fire_actor, nullptr);
}

// A flame that is no longer whole (its root gone, as one left in an old world)
// is destroyed, not left hidden, and a new one is lit on the torch.
TEST_F(WeaponPresentationTest, ATorchFlameThatLostItsRootIsDestroyedAndLitAgain) {
  equip(kTorchCatalogId, 5, true);
  ASSERT_TRUE(weapon_tick());
  TorchFireState& f = ctx().torch_fire;
  UObject* old = f.fire_actor;
  ASSERT_TRUE(f.active);
  // Just the root is destroyed. The actor itself is still alive, so a check of the actor alone
  // would take the flame for usable.
  call_destroy_component(f.fire_root);
  EXPECT_TRUE(weapon_tick());
  EXPECT_FALSE(is_live_object(old));
  ASSERT_NE(f.fire_actor, nullptr);
  // The old pointer is compared and not followed; its actor is gone by now.
  EXPECT_NE(f.fire_actor, old);
  EXPECT_TRUE(f.active);
  EXPECT_EQ(read_object_property(f.fire_root, u"AttachParent"), component());
}

// The hidden word comes back after another writer's status (a stream reset, a
// text of its length), for a player with nothing and one whose torch is away.
TEST_F(WeaponPresentationTest, TheHiddenStatusComesBackAfterAnotherWritersStatus) {
  struct Case {
    const char* what;
    std::uint32_t item;
    std::uint8_t kind;
  };
  const Case cases[] = {{"nothing equipped", 0, 0}, {"torch put away", kTorchCatalogId, 5}};
  // The second word has the length of the right one and differs in its last letter alone, so a
  // comparison of lengths or of a leading part would leave it standing.
  const RC::StringViewType others[] = {u"network-stream-reset", u"hidden-no-equipped-melee-weapoN"};
  for (const Case& c : cases) {
    // Each case gets its own fresh setup, so the torch case does not start from what the first one
    // left in the context.
    SetUp();
    equip(c.item, c.kind, false);
    EXPECT_FALSE(weapon_tick(200)) << c.what;
    EXPECT_EQ(ctx().weapon_visual.status, u"hidden-no-equipped-melee-weapon") << c.what;
    for (const RC::StringViewType other : others) {
      // Another writer overwrites the word while nothing else changes. An update that skips its
      // work because the weapon is hidden already must still restore it.
      ctx().weapon_visual.status = other;
      EXPECT_FALSE(weapon_tick(200)) << c.what;
      EXPECT_EQ(ctx().weapon_visual.status, u"hidden-no-equipped-melee-weapon") << c.what;
    }
    TearDown();
  }
}

// A torch differs from the other weapons here: out of the hand it is hidden and not hung on a
// holster. In the second case the equipment still says in hand, but the readied spell occupies the
// hand, so the torch is not shown there either.
TEST_F(WeaponPresentationTest, AnEquippedTorchOutOfTheHandIsNotCarriedOnAHolster) {
  struct Case {
    const char* what;
    bool in_hand;
    bool spell;
  };
  const Case cases[] = {{"put away", false, false}, {"in hand behind a readied spell", true, true}};
  for (const Case& c : cases) {
    SetUp();
    equip(kTorchCatalogId, 5, c.in_hand);
    if (c.spell) ready_spell(7);
    EXPECT_FALSE(weapon_tick(200)) << c.what;
    EXPECT_EQ(ctx().weapon_visual.status, u"hidden-no-equipped-melee-weapon") << c.what;
    EXPECT_EQ(ctx().weapon_visuals.weaponVisible, 0) << c.what;
    // Not built and then hidden, but not spawned at all.
    EXPECT_EQ(host->spawns, 0) << c.what;
    TearDown();
  }
  // gtest calls TearDown once more after the body, so one more SetUp goes with it.
  SetUp();
}

// The same fixture on a host that offers neither the spawn function nor the torch's fire class.
class WeaponWithoutHostContentTest : public WeaponPresentationTest {
  Testing::RemotePresentationOptions options() const override {
    Testing::RemotePresentationOptions o;
    o.spawn_function = false;
    o.torch_fire_class = false;
    return o;
  }
};

TEST_F(WeaponWithoutHostContentTest, TheWeaponFallsBackToAComponentAndTheTorchWaitsForItsFlame) {
  equip(kTorchCatalogId, 5, true);
  EXPECT_TRUE(weapon_tick());
  // With no actor to carry it, the weapon becomes a component whose outer is the player's proxy.
  EXPECT_EQ(ctx().weapon_visuals.weaponActor, nullptr);
  ASSERT_NE(component(), nullptr);
  EXPECT_EQ(component()->GetOuterPrivate(), ctx().proxy.remoteProxy);
  // The torch itself is shown and the update returns true; the status alone tells that the flame
  // is still missing.
  EXPECT_EQ(ctx().weapon_visual.status, u"torch-fire-pending");
  for (int i = 0; i < 10; ++i) weapon_tick(100);  // 1 s: one more spawn try
  EXPECT_EQ(ctx().torch_fire.status, u"class-unavailable");
  // Updates go on for a second and the flame is tried again, yet the missing class is logged once.
  EXPECT_EQ(log_count("stage=torch-fire-class-unavailable"), 1);
}

// ---- the hand domain and the equipment sounds ----

TEST_F(WeaponPresentationTest, TransitionsAndActionsThatNoLongerFitTheHandAreCancelled) {
  // A running draw or sheath is dropped when the hand turns out to hold something it cannot lead
  // to. The table fixes the limits: a readied spell ends a draw after 10 ms already, while a hand
  // that still shows fists gets 250 ms for the equipment state to catch up, so 250 goes on and 251
  // is cancelled. For a sheath, an empty hand is where it leads and no mismatch, even after 900
  // ms.
  struct Case {
    const char* what;
    void (*setup)(WeaponPresentationTest&);
    bool draw;
    std::uint8_t kind;
    std::uint32_t item;
    std::uint64_t seen_after_ms;
    bool cancelled;
  };
  const Case cases[] = {
      {"a draw of kind 3 while a spell is readied", [](WeaponPresentationTest& t) { t.ready_spell(2); }, true, 3, 0, 10, true},
      {"a draw still shown as fists, within 250 ms", [](WeaponPresentationTest& t) { t.equip(0, 0, true); }, true, 1, 0, 250, false},
      {"a draw still shown as fists, past 250 ms", [](WeaponPresentationTest& t) { t.equip(0, 0, true); }, true, 1, 0, 251, true},
      {"a draw the equipment already shows", [](WeaponPresentationTest& t) { t.equip(kAxe, 1, true); }, true, 1, 0, 400, false},
      {"a torch sheath with the hand empty", [](WeaponPresentationTest& t) { t.equip(0, 0, true); }, false, 5, kTorchCatalogId, 900, false},
      {"a torch sheath while a bow is drawn", [](WeaponPresentationTest& t) { t.draw_bow(); }, false, 5, kTorchCatalogId, 100, true},
  };
  for (const Case& c : cases) {
    select();
    // The three sources that decide what the hand holds are emptied, so a spell or bow from one
    // row does not cancel the next.
    ctx().equipment = {};
    ctx().spell_presentation.equipmentPresence.defaults();
    ctx().ranged_presentation = {};
    c.setup(*this);
    DrawSheathTransition& t = ctx().remote_items.transition;
    const std::uint64_t now = Platform::tick_count_ms();
    t = DrawSheathTransition{};
    t.active = true;
    t.draw = c.draw;
    t.weapon_kind = c.kind;
    t.item_id = c.item;
    t.start_ms = now;
    // The sound is due far later than any row looks, so the rows test the cancel alone and the
    // list of sounds must be empty at the end.
    t.sound_ms = now + 5000;
    t.end_ms = now + 1000;
    t.switch_ms = now + 500;
    // Cleared so that a true value afterwards can come from the cancel alone.
    ctx().weapon_visual.dirty = false;
    const std::uint32_t before = ctx().melee_overlay.meleeDomainTransitionCancels;
    clock.advance_ms(c.seen_after_ms);
    select();
    // The cancel is part of the sound step, so no weapon update is needed to reach it.
    mod->play_remote_equipment_sounds(mesh);
    EXPECT_EQ(!t.active, c.cancelled) << c.what;
    EXPECT_EQ(ctx().weapon_visual.dirty, c.cancelled) << c.what;  // the weapon moves this tick
    EXPECT_EQ(ctx().melee_overlay.meleeDomainTransitionCancels, before + (c.cancelled ? 1U : 0U)) << c.what;
    if (c.cancelled) {
      // Marked as handled, so the sound of the cancelled move cannot be played later.
      EXPECT_TRUE(t.sound_handled) << c.what;
      EXPECT_EQ(ctx().weapon_visual.status, u"cancelled-hand-domain-mismatch") << c.what;
    }
  }
  EXPECT_TRUE(host->sounds.empty());
}

// An attack or draw that is on show is checked against the kind in the hand. On a mismatch its
// fields are emptied and the weapon kind becomes the one the hand really holds: 7 for the drawn
// bow, 0 for fists. With the same kind in the hand, nothing may change.
TEST_F(WeaponPresentationTest, AMeleeActionIsStoppedOnlyWhenTheHandHoldsSomethingElse) {
  struct Case {
    const char* what;
    bool bow;
    std::uint8_t type, phase, weapon;
    const char* status;  // null: goes on
    std::uint8_t hand_kind_after;
  };
  const Case cases[] = {
      {"a sword attack while a bow is drawn", true, 3, 3, 1, "remote-foreign-hand-action-cancelled", 7},
      {"the same attack with the sword in hand", false, 3, 3, 1, nullptr, 1},
      {"a stale sword draw while the hand shows fists", false, 1, 1, 1, "remote-stale-melee-draw-cancelled", 0},
  };
  for (const Case& c : cases) {
    select();
    // Emptied per row, as a bow or a transition left from before would change what the hand counts
    // as holding.
    ctx().ranged_presentation = {};
    ctx().remote_items.transition = {};
    if (c.bow) {
      draw_bow();
      equip(kAxe, 1, false);
    } else if (c.type == 3) {
      equip(kAxe, 1, true);
    } else {
      equip(0, 0, true);
    }
    ActionPresentationGroup& ap = ctx().action_presentation;
    ap.actionType = c.type;
    ap.phase = c.phase;
    ap.weaponKind = c.weapon;
    ap.durationMs = 900;
    ap.montageId = 77;
    ap.visualPending = 1;
    ap.finished = 0;
    // Cleared before the call: the check further down wants to see the cancel itself ask for a new
    // animation pass, which lets the body leave the stopped attack.
    ctx().anim_feed.animationPassRequested = 0;
    // A known word, so the matching row can show that the call left the stage alone.
    mod->combat.combat_stage = "idle";
    mod->cancel_mismatched_remote_hand_actions();
    if (c.status == nullptr) {
      EXPECT_EQ(ap.actionType, c.type) << c.what;
      EXPECT_EQ(mod->combat.combat_stage, "idle") << c.what;
      continue;
    }
    EXPECT_EQ(mod->combat.combat_stage, c.status) << c.what;
    EXPECT_EQ(ap.actionType, 0) << c.what;
    EXPECT_EQ(ap.durationMs, 0U) << c.what;
    EXPECT_EQ(ap.montageId, 0U) << c.what;
    EXPECT_EQ(ctx().anim_feed.animationPassRequested, 1) << c.what;
    EXPECT_EQ(ap.weaponKind, c.hand_kind_after) << c.what;
    EXPECT_EQ(ap.finished, 1) << c.what;
    EXPECT_EQ(ap.visualPending, 0) << c.what;
  }
  // Two of the three rows cancel, and the counter runs on across them.
  EXPECT_EQ(ctx().melee_overlay.meleeDomainActionCancels, 2U);
  EXPECT_EQ(ctx().hand_domain.hand_domain, u"fists");
}

// A sound that comes late is still played up to a limit and dropped beyond it: 600 ms for a draw,
// 500 ms for a swing, both limits included. It plays on the weapon's component, or on the player's
// mesh when the weapon cannot be found.
TEST_F(WeaponPresentationTest, SoundsPlayOnTimeAttachedToTheWeaponAndLateOnesAreDropped) {
  equip(kAxe, 3, true);
  ASSERT_TRUE(weapon_tick());
  MeleeAnimationAssets& m = mod->avatars.melee_assets;
  // Of these three slots the checks use 0 for the draw and 2 for the swing; slot 1 holds an event
  // of its own, so a wrong index shows up.
  for (std::size_t i = 0; i < 3; ++i) {
    const std::u16string path = u"/Game/Test/E" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".E" +
                                std::u16string(1, static_cast<char16_t>(u'0' + i));
    m.one_hand_sounds[i] = Testing::ProxyHost::add_asset(host->fmod_event, path.c_str());
  }
  struct Case {
    const char* what;
    bool swing;
    std::uint64_t late_ms;
    bool weapon_gone;
    const char16_t* status;
    bool played;
    bool stale_component;  // the kept component is not the one its handle names
  };
  const Case cases[] = {
      {"a draw sound 600 ms late", false, 600, false, u"draw-sound", true, false},
      {"a draw sound 601 ms late", false, 601, false, u"draw-sound-expired", false, false},
      {"a swing 500 ms late", true, 500, false, u"swing-sound", true, false},
      {"a swing 501 ms late", true, 501, false, u"swing-sound-expired", false, false},
      {"a draw with a kept component its handle does not name", false, 0, true, u"draw-sound", true, true},
      {"a draw without the weapon actor", false, 0, true, u"draw-sound", true, false},
  };
  for (const Case& c : cases) {
    select();
    if (c.stale_component) {
      ASSERT_NE(ctx().weapon_visual.component_handle, 0U);
      // The record now holds a live object that its handle does not name. Being alive must not be
      // enough: the handle decides, and the record is expected to be emptied. This row comes
      // before the one that clears the handle, because it needs a handle that is still set.
      ctx().weapon_visual.component = mesh;
    } else if (c.weapon_gone) {
      ctx().weapon_visual.component = nullptr;
      ctx().weapon_visual.component_handle = 0;
    }
    const std::uint64_t now = Platform::tick_count_ms();
    if (c.swing) {
      ctx().remote_action.swing_id = 9;
      ctx().remote_action.swing_weapon_kind = 3;
      ctx().remote_action.swing_time_ms = now;
    } else {
      DrawSheathTransition& t = ctx().remote_items.transition;
      t = DrawSheathTransition{};
      t.active = true;
      t.draw = true;
      t.weapon_kind = 3;
      t.start_ms = now;
      t.sound_ms = now;
      t.switch_ms = now;
      // Long enough that the transition is still running at 601 ms, so a dropped sound is due to
      // the lateness and not to the end of the draw.
      t.end_ms = now + 5000;
    }
    const std::size_t before = host->sounds.size();
    clock.advance_ms(c.late_ms);
    select();
    mod->play_remote_equipment_sounds(mesh);
    EXPECT_EQ(ctx().melee_preload.equipment_presentation_status, c.status) << c.what;
    // An ASSERT, because the lines below read the last entry of the list, which must exist.
    ASSERT_EQ(host->sounds.size(), before + (c.played ? 1 : 0)) << c.what;
    if (c.played) {
      EXPECT_EQ(host->sounds.back().event, m.one_hand_sounds[c.swing ? 2 : 0]) << c.what;
      EXPECT_EQ(host->sounds.back().component, c.weapon_gone ? mesh : component()) << c.what;
    }
    // A swing is used up whether it played or came too late; otherwise the next call would meet it
    // again.
    EXPECT_EQ(ctx().remote_action.swing_id, 0U) << c.what;
    // Neither a component nor a handle is kept that does not name the weapon.
    if (c.weapon_gone) {
      // Pointer and handle have to go together, so a later step does not resolve one of them to
      // something that is not the weapon.
      EXPECT_EQ(ctx().weapon_visual.component, nullptr) << c.what;
      EXPECT_EQ(ctx().weapon_visual.component_handle, 0U) << c.what;
    }
    clock.advance_ms(16);
    mod->play_remote_equipment_sounds(mesh);
    EXPECT_EQ(host->sounds.size(), before + (c.played ? 1 : 0)) << c.what << ": a sound is played once";
    // Ends the draw so that it cannot compete with the swing of a later row.
    ctx().remote_items.transition.active = false;
  }
}

// A remote player's attack, as relayed, sounds its swing once on the weapon when
// the blow lands; a re-send of the same attack stays silent.
TEST_F(WeaponPresentationTest, ARemoteAttackSwingsOnceOnTheWeaponWhenTheBlowLands) {
  equip(kAxe, 3, true);
  ASSERT_TRUE(weapon_tick());
  MeleeAnimationAssets& m = mod->avatars.melee_assets;
  m.one_hand_sounds[2] = Testing::ProxyHost::add_asset(host->fmod_event, u"/Game/Test/Swing1.Swing1");
  // Present as a decoy: kind 3 is one-handed, so hearing this event would mean the wrong family
  // was chosen.
  m.two_hand_sounds[2] = Testing::ProxyHost::add_asset(host->fmod_event, u"/Game/Test/Swing2.Swing2");
  Testing::ActionPacketFields f;
  f.action_id = 31;  // odd, and a montage in no combo table: the first combo blow
  f.weapon_kind = 3;
  f.item_id = 6;
  f.montage_id = 999;
  select();
  mod->apply_remote_action(Testing::build_action_packet(f));
  // Started 180 ms early, the first one-hand blow lands 587 - 55 ms in.
  const std::uint64_t lands = Platform::tick_count_ms() - 180 + 587 - 55;
  // The blow is due 352 ms from now (587 - 55 - 180), so applying the packet must not have sounded
  // anything yet.
  const std::size_t before = host->sounds.size();
  struct Step {
    std::uint64_t at;  // tick ms
    bool resend;
    std::size_t played;
  };
  // One millisecond early is silent, the exact tick plays. The re-send 50 ms later and the look
  // 600 ms after the blow must leave the count at one.
  const Step steps[] = {{lands - 1, false, 0}, {lands, false, 1}, {lands + 50, true, 1}, {lands + 600, false, 1}};
  for (const Step& s : steps) {
    // The step is an unsigned difference, so the times in the table have to rise.
    clock.advance_ms(s.at - Platform::tick_count_ms());
    select();
    if (s.resend) {
      Testing::ActionPacketFields again = f;
      // The same fields under type 10, the re-send: the unchanged action id is what ties it to the
      // attack already heard.
      again.type = 10;
      mod->apply_remote_action(Testing::build_action_packet(again));
    }
    mod->play_remote_equipment_sounds(mesh);
    ASSERT_EQ(host->sounds.size(), before + s.played) << s.at - lands;
  }
  EXPECT_EQ(host->sounds[before].event, m.one_hand_sounds[2]);
  EXPECT_EQ(host->sounds[before].component, component());
  EXPECT_EQ(ctx().weapon_visuals.weaponSoundsPlayed, 1U);
}

// A hit by a remote player holding a melee weapon sounds once on the victim's
// mesh, with the impact of the weapon's family; a repeat of the same hit is silent.
TEST_F(WeaponPresentationTest, AMeleeHitByARemoteAttackerSoundsOnceOnTheVictim) {
  // A second player besides the victim. The victim is player 5, whose mesh the fixture spawned and
  // on which the sound is expected.
  constexpr std::uint32_t kAttacker = 9;
  MeleeAnimationAssets& m = mod->avatars.melee_assets;
  m.one_hand_sounds[3] = Testing::ProxyHost::add_asset(host->fmod_event, u"/Game/Test/Impact1.Impact1");
  m.two_hand_sounds[3] = Testing::ProxyHost::add_asset(host->fmod_event, u"/Game/Test/Impact2.Impact2");
  struct Case {
    const char* what;
    std::uint8_t kind;
    bool in_hand;
    std::uint32_t hit_id;
    UObject* sound;  // null: nothing plays
  };
  // The repeat keeps id 40 and is silent, while the new id 41 sounds again, so it is the hit's id
  // that mutes it. In the last row the weapon is equipped but not in the hand, and a fresh id
  // still gives no sound.
  const Case cases[] = {
      {"a one-hand axe", 3, true, 40, m.one_hand_sounds[3]},
      {"the same hit again", 3, true, 40, nullptr},
      {"a two-hand sword", 2, true, 41, m.two_hand_sounds[3]},
      {"a sheathed weapon", 2, false, 42, nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(mod->select_player_context(kAttacker, true));
    auto& e = mod->current_player_context().equipment;
    e.equippedWeapon = c.kind;
    e.hasEquippedWeapon = 1;
    e.equipmentWeapon = c.in_hand ? c.kind : 0;
    e.equipmentInHand = c.in_hand ? 1 : 0;
    // Leaves no player selected, so the hit has to find attacker and victim from the ids in its
    // packet.
    mod->clear_player_context_selection();
    const std::size_t before = host->sounds.size();
    Testing::HitResultFields f;
    f.attacker_id = kAttacker;
    f.target_id = kPlayer;
    f.hit_id = c.hit_id;
    mod->apply_hit_result(Testing::build_hit_result(f));
    if (c.sound == nullptr) {
      EXPECT_EQ(host->sounds.size(), before) << c.what;
      continue;
    }
    ASSERT_EQ(host->sounds.size(), before + 1) << c.what;
    EXPECT_EQ(host->sounds.back().event, c.sound) << c.what;
    // The place is the victim's mesh, not anything that belongs to the attacker.
    EXPECT_EQ(host->sounds.back().component, mesh) << c.what;
  }
}

TEST_F(WeaponPresentationTest, AMissingSoundEventIsCountedAndNamedAndNeverRetried) {
  select();
  // Without an event the call returns false and builds its status from the label: "draw-sound"
  // becomes "draw-sound-unavailable". With no label either, plain "sound" takes its place, and
  // both calls count as failures.
  EXPECT_FALSE(mod->play_remote_sound(nullptr, mesh, u"draw-sound"));
  EXPECT_EQ(ctx().melee_preload.equipment_presentation_status, u"draw-sound-unavailable");
  EXPECT_FALSE(mod->play_remote_sound(nullptr, mesh, nullptr));
  EXPECT_EQ(ctx().melee_preload.equipment_presentation_status, u"sound-unavailable");
  EXPECT_EQ(ctx().weapon_visuals.weaponSoundFailures, 2U);
  EXPECT_EQ(ctx().weapon_visuals.weaponSoundsPlayed, 0U);
}

// A stream reset takes down the weapon and forgets what the old stream had
// scheduled: a swing and a draw sound still due play nothing afterwards, and
// the next update builds the weapon afresh.
TEST_F(WeaponPresentationTest, AStreamResetSilencesTheSwingAndDrawStillDue) {
  equip(kAxe, 3, true);
  ASSERT_TRUE(weapon_tick());
  AActor* weapon = static_cast<AActor*>(ctx().weapon_visuals.weaponActor);
  ASSERT_NE(weapon, nullptr);
  MeleeAnimationAssets& m = mod->avatars.melee_assets;
  m.one_hand_sounds[0] = Testing::ProxyHost::add_asset(host->fmod_event, u"/Game/Test/Draw1.Draw1");
  m.one_hand_sounds[2] = Testing::ProxyHost::add_asset(host->fmod_event, u"/Game/Test/Swing1.Swing1");
  const std::uint64_t now = Platform::tick_count_ms();
  ctx().remote_action.swing_id = 9;
  ctx().remote_action.swing_weapon_kind = 3;
  // The swing is due at 100 ms and the draw sound at 50 ms, both still ahead when the stream is
  // reset.
  ctx().remote_action.swing_time_ms = now + 100;
  begin_transition(true, 3, 50, 5000, 50);
  ActionPresentationGroup& ap = ctx().action_presentation;
  ap.actionType = 3;  // the attack whose blow the swing belongs to, still showing
  ap.weaponKind = 3;
  // Gives the reset a visual to stop; the counter read below must then rise by exactly one.
  ap.visualActive = 1;
  const std::uint32_t restores = mod->avatars.remote_locomotion_restores;
  const std::size_t before = host->sounds.size();

  mod->reset_network_stream(kPlayer, true, u"peer-not-connected");
  EXPECT_FALSE(is_live_object(weapon)) << "the weapon actor goes with the stream";
  EXPECT_EQ(mod->avatars.remote_locomotion_restores, restores + 1);
  EXPECT_EQ(ap.visualActive, 0) << "the attack's visual stops";
  EXPECT_EQ(ctx().remote_action.swing_id, 0U);
  // Taken after the reset, which may write a status of its own, so the comparison below covers the
  // later sound step alone.
  const RC::StringType status = ctx().melee_preload.equipment_presentation_status;
  // Now the swing would be 100 ms late and the draw 150 ms, both within their limits of 500 and
  // 600. Had either survived the reset it would be heard, not dropped as expired.
  clock.advance_ms(200);
  select();
  mod->play_remote_equipment_sounds(mesh);
  EXPECT_EQ(host->sounds.size(), before);
  EXPECT_EQ(ctx().melee_preload.equipment_presentation_status, status) << "no late swing or draw either";
  EXPECT_FALSE(ctx().remote_items.transition.active);

  // No new equip() is needed: the equipment record outlives the reset, and the update builds a
  // second actor from it, straight in the hand.
  EXPECT_TRUE(weapon_tick());
  EXPECT_EQ(host->spawns, 2);
  EXPECT_EQ(ctx().weapon_visual.status, u"attached-in-hand");
}

}  // namespace
}  // namespace Brask
