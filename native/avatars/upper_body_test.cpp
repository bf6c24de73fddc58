// A remote player's upper body on the stand-in engine with a fake clock: the
// rune-scroll and bow samples (cast segments, rune equip stages, the rune in
// hand), and the layered clip's weights, bind and preload requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/proxy_test_fixture.h"
#include "native/core/kvo_native_mod.h"
#include "native/core/overlay_class.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/item_catalog.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/net/movement_snapshot.h"
#include "platform/win32/clock.h"
#include "platform/ue4ss/stand_in.h"
#include "testing/host/anim/anim_host.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using RC::Unreal::UObject;

constexpr std::uint32_t kPlayer = 5;
constexpr std::uint64_t kNow = 500000;

class UpperBodyTest : public Testing::ProxyModTest {
 public:
  void add_content(Testing::CannedGame& g) override {
    anim = Testing::AnimHost::add(g);
    base = anim->add_locomotion_asset(kRemoteLocomotionTable[0].object_path, true);
    sequence_class = anim->sequence_class;
  }
  void configure(KvoNativeMod& m) override {
    m.core.options.transport = "enet";
    m.net.playerId = 1;
    melee_overlay_class_cache() = {};
  }
  void SetUp() override {
    ProxyModTest::SetUp();
    mesh = spawn_remote_proxy_of(kPlayer);
    ASSERT_NE(mesh, nullptr);
    for (std::size_t row = 0; row < kRuneScrollAnimationRows; ++row)
      mod->combat.magic_assets.rune_scroll_animations[row] = clip(0.5F);
  }
  void TearDown() override {
    melee_overlay_class_cache() = {};
    ProxyModTest::TearDown();
  }
  void select() { ASSERT_TRUE(mod->select_player_context(kPlayer, false)); }
  PlayerContext& ctx() { return *mod->find_player_context(kPlayer); }
  UObject* clip(float seconds) {
    UObject* o = RC::Unreal::StandIn::NewObject(sequence_class, RC::Unreal::StandIn::GetPackage(u"/Game/Test/Clips"),
                                    u"Clip" + std::u16string(1, static_cast<char16_t>(u'A' + clips++)));
    o->GetObjectItem()->SetRootSet();
    *o->GetValuePtrByPropertyNameInChain<float>(u"SequenceLength") = seconds;
    return o;
  }
  void with_overlay_class() {
    pin_object_to_root(anim->overlay_class);
    mod->avatars.melee_assets.melee_overlay_anim_class =
        pin_class_handle(melee_overlay_class_cache().pinned, anim->overlay_class, kMeleeOverlayClassPath);
  }
  // The rune in hand, its spell readied by the server's presence record.
  void rune(std::uint8_t stage, std::uint16_t spell, std::uint64_t stage_elapsed_ms) {
    auto& items = ctx().remote_items;
    items.presenceReceived = true;
    items.presenceState = stage;
    items.presenceRune = spell;
    items.presenceStartMs = static_cast<double>(kNow - stage_elapsed_ms);
    auto& p = ctx().spell_presentation.equipmentPresence;
    p.put_u32(7, kPlayer);
    p.put_u16(23, spell);
    p.put_u8(27, spell != 0 ? 2 : 0);
  }
  // A Cast action of the spell, `elapsed` ms in, with the server's cast state.
  void cast(std::uint16_t spell, std::uint32_t duration, std::uint64_t elapsed, bool looping = false) {
    auto& ap = ctx().action_presentation;
    ap.visualActive = 1;
    ap.actionType = 6;
    ap.phase = 13;
    ap.weaponKind = 9;
    ap.visualEventId = 44;
    ap.durationMs = duration;
    ctx().remote_action.visual_start_tick = kNow - elapsed;
    ctx().remote_action.visual_looping = looping;
    auto& s = ctx().spell_presentation.castStates[0];
    s.put_u32(7, kPlayer);
    s.put_u32(11, 44);
    s.put_u16(35, spell);
    s.put_u8(37, 3);
    s.put_u8(38, 1);
  }
  MagicUpperBodySample magic(std::uint64_t now = kNow) {
    MagicUpperBodySample s;
    select();
    mod->sample_remote_magic_upper_body(now, s);
    return s;
  }

  std::shared_ptr<Testing::AnimHost> anim;
  UObject* base = nullptr;
  RC::Unreal::UClass* sequence_class = nullptr;
  UObject* mesh = nullptr;
  int clips = 0;
};

TEST_F(UpperBodyTest, ACastWalksThroughItsSegmentsInOrder) {
  struct Case {
    const char* what;
    std::uint16_t spell;
    std::uint32_t duration;
    std::uint64_t elapsed;
    bool looping;
    std::uint8_t row;
    float time;
    std::uint32_t montage = 0;
  };
  const Case cases[] = {
      {"fire ball, start", 5, 3833, 0, false, 9, 0.0F},
      {"fire ball at 1.6 s: Transition01", 5, 3833, 1600, false, 11, 0.1F},
      {"fire ball at exactly 1.5 s: Transition01 as well", 5, 3833, 1500, false, 11, 0.0F},
      {"fire ball's last segment holds its end", 5, 3833, 3832, false, 15, 0.333333F * 0.997F},
      {"looping ball lightning wraps after its duration", 12, 6833, 6834, true, 17, 0.0F},
      {"light, into its charge", 1, 3200, 1900, false, 28, 0.1333333F * 0.25F},
      {"ice block, into its charge", 11, 3600, 1600, false, 24, 0.1F},
      // A fire bolt's own montages pick their rows, whatever the time.
      {"fire bolt's charge montage from its start", 2, 2000, 0, false, 4, 0.0F, 902},
      {"fire bolt's launch montage from its start", 2, 2000, 0, false, 5, 0.0F, 903},
  };
  mod->combat.magic_assets.firebolt_in_id = 901;
  mod->combat.magic_assets.firebolt_charge_id = 902;
  mod->combat.magic_assets.firebolt_launch_in_id = 903;
  for (const Case& c : cases) {
    rune(2, c.spell, 3000);
    cast(c.spell, c.duration, c.elapsed, c.looping);
    ctx().action_presentation.montageId = c.montage;
    const MagicUpperBodySample s = magic();
    EXPECT_EQ(s.row, c.row) << c.what;
    EXPECT_EQ(s.kind, 3) << c.what;
    EXPECT_NEAR(s.time, c.time, 0.01) << c.what;
    EXPECT_EQ(s.sample_key, ((3ULL * 256 + c.spell) * (1ULL << 44) + 44) * 256 + c.row) << c.what;
    EXPECT_EQ(s.rune_in_hand, 1) << c.what;
  }
  // A montage section lying past the spell's segments meets none of them and gives nothing.
  rune(2, 5, 3000);
  cast(5, 3833, 100);
  ctx().remote_action.visual_segment_start = 50;
  ctx().remote_action.visual_segment_end = 60;
  MagicUpperBodySample past;
  select();
  EXPECT_FALSE(mod->sample_remote_magic_upper_body(kNow, past));
  ctx().remote_action.visual_segment_start = 0;
  ctx().remote_action.visual_segment_end = 0;
  rune(2, 5, 3000);
  cast(5, 3833, 4000);  // a non-looping cast past its duration gives nothing
  EXPECT_EQ(magic().row, 255);
  cast(3, 2000, 100);  // a spell without segments
  ctx().remote_items.presenceRune = 3;
  ctx().spell_presentation.equipmentPresence.put_u16(23, 3);
  EXPECT_EQ(magic().row, 255);
  // A segment whose clip is not loaded gives nothing.
  rune(2, 5, 3000);
  cast(5, 3833, 0);
  mod->combat.magic_assets.rune_scroll_animations[9] = nullptr;
  MagicUpperBodySample unloaded;
  select();
  EXPECT_FALSE(mod->sample_remote_magic_upper_body(kNow, unloaded));
  EXPECT_EQ(unloaded.sequence, nullptr);
}

// While a rune's equip or cast action plays, its held idle stays off the upper
// body; in the rune's stance it is the action's own clip.
TEST_F(UpperBodyTest, AHeldRuneIdleGivesWayToItsEquipAndCastActions) {
  rune(2, 5, 3000);
  const struct {
    std::uint8_t action_type;
    bool taken;
  } rows[] = {{1, false}, {6, false}, {2, true}};
  for (const auto& row : rows) {
    auto& ap = ctx().action_presentation;
    ap.visualActive = 1;
    ap.actionType = row.action_type;
    ap.weaponKind = 9;
    ap.phase = 0;
    select();
    LayeredClipSelection sel;
    EXPECT_EQ(mod->take_magic_upper_body_sample(kNow, sel), row.taken) << int(row.action_type);
    if (row.taken) {
      EXPECT_EQ(sel.action_driven, 1) << int(row.action_type);
    }
  }
}

TEST_F(UpperBodyTest, TheRuneEquipStagesShowTheirClipsAndTheRuneReachesTheHandOnTime) {
  struct Case {
    const char* what;
    std::uint8_t stage;
    std::uint16_t spell;
    std::uint64_t elapsed;
    std::uint8_t row, kind;  // row 255: no sample
    float time, alpha;
    bool in_hand;
    std::uint32_t duration_ms;
  };
  const Case cases[] = {
      {"equipping, just started", 1, 2, 50, 0, 1, 0.05F, 0.5F, false, 1333},
      {"equipping, before the hand takes it", 1, 2, 379, 0, 1, 0.379F, 1.0F, false, 1333},
      {"equipping, the hand has it", 1, 2, 380, 0, 1, 0.38F, 1.0F, true, 1333},
      {"ready, the idle loops every 6.1666665 s", 2, 2, 6167, 2, 2, 0.0003F, 1.0F, true, 6167},
      {"ready without a spell id", 2, 0, 100, 255, 0, 0, 0, true, 0},
      {"unequipping, still in hand", 3, 2, 435, 1, 4, 0.435F, 1.0F, true, 1600},
      {"unequipping, the hand let go", 3, 2, 436, 1, 4, 0.436F, 1.0F, false, 1600},
      {"unequipping, fading out", 3, 2, 1520, 1, 4, 1.52F, 0.5F, false, 1600},
      {"no rune", 0, 0, 0, 255, 0, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    rune(c.stage, c.spell, c.elapsed);
    const MagicUpperBodySample s = magic();
    EXPECT_EQ(s.row, c.row) << c.what;
    select();
    EXPECT_EQ(mod->remote_rune_in_hand(kNow), c.in_hand) << c.what;
    if (c.row == 255) continue;
    EXPECT_EQ(s.kind, c.kind) << c.what;
    EXPECT_NEAR(s.time, c.time, 0.002) << c.what;
    EXPECT_NEAR(s.alpha, c.alpha, 0.002) << c.what;
    EXPECT_EQ(s.duration_ms, c.duration_ms) << c.what;
  }
  // A cast already under way puts the rune in the hand at once.
  rune(1, 2, 10);
  cast(2, 2000, 10);
  ctx().spell_presentation.castStates[0].put_u8(37, 2);
  select();
  EXPECT_TRUE(mod->remote_rune_in_hand(kNow));
}

TEST_F(UpperBodyTest, ABowClipIsSampledOnlyForItsStandingRowsAndFadesInAndOut) {
  const auto rows = ranged_animation_catalog();
  for (std::size_t row : {2, 3, 5}) {
    // The cache keeps only the row's own asset.
    const std::u16string path(rows[row].path);
    const std::size_t dot = path.rfind(u'.');
    UObject* o = RC::Unreal::StandIn::NewObject(sequence_class, RC::Unreal::StandIn::GetPackage(path.substr(0, dot)),
                                                path.substr(dot + 1), RC::Unreal::RF_Public);
    o->GetObjectItem()->SetRootSet();
    mod->combat.ranged_visuals.animations.entries[row] = {o, ranged_animation_id(row), to_weak_object_handle(o)};
  }
  ctx().identity.playerId = kPlayer;
  struct Case {
    const char* what;
    std::size_t row;
    std::uint32_t duration;
    std::uint64_t elapsed;
    bool looping, taken;
    float alpha;
  };
  const Case cases[] = {
      {"an aim row, fading in", 2, 1000, 70, false, true, 0.5F},
      {"an aim row, fading out", 2, 1000, 930, false, true, 0.5F},
      {"past its duration", 2, 1000, 1000, false, false, 0},
      {"moving while aiming", 5, 1000, 500, false, false, 0},
      {"a moving relax row", 3, 0, 500, true, false, 0},
      {"an aim row looping", 2, 0, 1500, true, true, 1.0F},
  };
  for (const Case& c : cases) {
    auto& ap = ctx().action_presentation;
    ap = {};
    ap.visualActive = 1;
    ap.actionType = 3;
    ap.weaponKind = 7;
    ap.montageId = ranged_animation_id(c.row);
    ap.durationMs = c.duration;
    ap.visualEventId = 21;
    ctx().remote_action.visual_start_tick = kNow - c.elapsed;
    ctx().remote_action.visual_looping = c.looping;
    RangedUpperBodySample s;
    select();
    EXPECT_EQ(mod->sample_remote_ranged_upper_body(kNow, s), c.taken) << c.what;
    if (!c.taken) continue;
    EXPECT_NEAR(s.alpha, c.alpha, 1e-3) << c.what;
    EXPECT_EQ(s.sample_key >> 56, 0x52U) << c.what;
    EXPECT_EQ(s.sample_key & 0xFFFFFFFFu, c.looping ? 0U : 21U) << c.what;  // a loop keeps one key
    const double length = rows[c.row].length_ms / 1000.0;
    const double time = c.looping ? std::fmod(c.elapsed / 1000.0, length) : std::min(c.elapsed / 1000.0 / (c.duration / 1000.0), 1.0) * length;
    EXPECT_NEAR(s.time, time, 1e-4) << c.what;
  }
}

// One feed call per game-thread tick, `elapsed` ms into the action.
class LayeredFeedTest : public UpperBodyTest {
 public:
  bool feed(std::uint64_t elapsed) {
    ++mod->core.tick.tick_count;
    clock.advance_ms(16);
    select();
    return mod->feed_remote_layered_upper_body(mesh, 0.0, 0, Platform::tick_count_ms(), elapsed);
  }
  void draw(std::uint8_t kind) {
    auto& ap = ctx().action_presentation;
    ap.visualPending = 1;
    ap.actionType = 1;
    ap.phase = 1;
    ap.weaponKind = kind;
    ap.actionEventWatermark = 77;
  }
  double fed(const char16_t* name) {
    return read_real_property(anim_instance_of_mesh(mesh), name).value_or(-1);
  }
};

TEST_F(LayeredFeedTest, ADrawFadesInAndOutAndEndsAtItsDuration) {
  with_overlay_class();
  UObject* sequence = clip(1.0F);
  mod->avatars.melee_assets.draw_sheath_sequences[0] = sequence;
  ctx().appearance.remoteArmorCatalogIndex = 6;  // the armor the server says this player wears
  draw(1);
  ASSERT_TRUE(feed(0));   // the mesh quiesced
  ASSERT_TRUE(feed(0));   // the class set
  ASSERT_TRUE(feed(150));  // the instance is there: fed
  EXPECT_EQ(ctx().animation.overlay_stage, u"playing");
  EXPECT_EQ(ctx().action_presentation.durationMs, 1233U);
  EXPECT_NEAR(fed(u"BraskUpperBodyAlpha"), 0.5, 1e-6);
  EXPECT_NEAR(fed(u"BraskUpperBodyTime"), 150.0 / 1233.0, 1e-6);
  EXPECT_EQ(read_object_property(anim_instance_of_mesh(mesh), u"BraskUpperBodySequence"), sequence);
  EXPECT_EQ(ctx().melee_overlay.meleeOverlayStarts, 1U);
  EXPECT_EQ(ctx().action_presentation.visualActive, 1);
  EXPECT_EQ(mod->combat.combat_stage, "remote-layered-hand-draw-playing");
  ASSERT_TRUE(feed(1000));
  EXPECT_NEAR(fed(u"BraskUpperBodyAlpha"), 233.0 / 350.0, 1e-6);
  EXPECT_EQ(ctx().melee_overlay.meleeOverlayStarts, 1U);  // the same clip goes on
  EXPECT_FALSE(feed(1233));
  const auto lines = feature_log_lines("equipment-presentation.log");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("stage=layered-upper-body-started source=hand player=5 action=77 weapon=1 "
                          "sequenceIndex=0 elapsedMs=150 armor=6"),
            std::string::npos);
}

// The fade-out of a draw or sheath by weapon kind: 350 ms for one-handed blades
// and axes, 300 (draw) or 350 (sheath) for kind 5, 100 for a two-handed draw.
// A rune going into the hand before the server readies its spell: nothing is
// drawn, yet its equip clip plays over the locomotion and the action machine
// keeps the pass while it binds and plays.
TEST_F(LayeredFeedTest, ARuneGoingInBeforeItsSpellIsReadiedKeepsThePass) {
  with_overlay_class();
  mod->core.options.magic_replication = true;
  rune(1, 2, 0);
  ctx().spell_presentation.equipmentPresence.put_u8(27, 0);  // not readied yet
  for (int frame = 0; frame < 4; ++frame) {
    ++mod->core.tick.tick_count;
    clock.advance_ms(16);
    select();
    ASSERT_FALSE(mod->spell_readied());
    EXPECT_TRUE(mod->update_remote_action_animation(mesh, 0.0, false)) << "frame " << frame;
  }
  EXPECT_EQ(ctx().animation.overlay_stage, u"playing");
  EXPECT_EQ(mod->combat.combat_stage, "remote-layered-magic-playing");
}

// A fists record while a blade is in the hand plays no layered clip: neither
// the fists' (the hand is not empty) nor the guard's (no block).
TEST_F(LayeredFeedTest, AFistsRecordWithABladeInTheHandPlaysNoClip) {
  with_overlay_class();
  mod->avatars.combat_assets.fist_stance_slots[0].object = clip(1.0F);
  mod->avatars.melee_assets.one_hand_idles[1].object = clip(1.0F);
  auto& ap = ctx().action_presentation;
  ap.visualPending = 1;
  ap.actionType = 2;
  ap.weaponKind = 0;
  ap.visualLayeredWithLocomotion = 1;
  ctx().equipment.equipmentInHand = 1;
  ctx().equipment.equipmentWeapon = 1;
  EXPECT_FALSE(feed(0));
  EXPECT_EQ(ctx().animation.layered_clip_key, 0U);
}

TEST_F(LayeredFeedTest, EachDrawAndSheathFadesOutByItsWeaponKind) {
  with_overlay_class();
  UObject* sequence = clip(1.0F);
  for (UObject*& slot : mod->avatars.melee_assets.draw_sheath_sequences) slot = sequence;
  const struct {
    std::uint8_t kind;
    bool sheath;
    double fade_out_ms;
  } rows[] = {{1, false, 350}, {5, false, 300}, {5, true, 350}, {2, false, 100}};
  std::uint32_t action = 100;
  for (const auto& row : rows) {
    draw(row.kind);
    auto& ap = ctx().action_presentation;
    ap.phase = row.sheath ? 7 : 1;
    ap.actionEventWatermark = ++action;
    for (int i = 0; i < 3; ++i) feed(150);
    ASSERT_EQ(ctx().animation.overlay_stage, u"playing") << int(row.kind);
    ASSERT_TRUE(feed(ap.durationMs - 50)) << int(row.kind);
    EXPECT_NEAR(fed(u"BraskUpperBodyAlpha"), 50.0 / row.fade_out_ms, 1e-6) << int(row.kind) << " " << row.sheath;
  }
}

// A playing upper-body clip owns the locomotion binding as a settled one: an
// instance the engine replaces under it is dropped by the binding watchdog.
TEST_F(LayeredFeedTest, AnInstanceReplacedUnderAPlayingClipIsDroppedByTheBindingWatchdog) {
  with_overlay_class();
  mod->avatars.melee_assets.draw_sheath_sequences[0] = clip(1.0F);
  draw(1);
  for (int i = 0; i < 3; ++i) feed(150);
  ASSERT_EQ(ctx().animation.overlay_stage, u"playing");
  ASSERT_EQ(ctx().animation.locomotion_binding_state, 1);
  select();
  ASSERT_TRUE(mod->check_anim_binding_stale(mesh));  // still its own instance
  anim->recreate_instance(mesh);
  EXPECT_FALSE(mod->check_anim_binding_stale(mesh));
  EXPECT_EQ(ctx().anim_feed.boundAnimInstance, nullptr);
  EXPECT_EQ(ctx().animation.binding_drops, 1U);
}

// Bare fists show the blocking idle for a blocking stance, else the ready idle.
TEST_F(LayeredFeedTest, BareFistsShowTheBlockingIdleInABlockingStance) {
  with_overlay_class();
  UObject* ready = clip(1.0F);
  UObject* blocking = clip(1.0F);
  mod->avatars.combat_assets.fists_ready_idle.object = ready;
  mod->avatars.combat_assets.fist_stance_slots[1].object = blocking;
  const struct {
    std::uint8_t stance;
    UObject* shown;
  } rows[] = {{0, ready}, {3, blocking}, {0, ready}, {1, blocking}};
  std::uint32_t action = 200;
  for (const auto& row : rows) {
    auto& ap = ctx().action_presentation;
    ap.visualPending = 1;
    ap.actionType = 2;
    ap.phase = 2;
    ap.weaponKind = 0;
    ap.visualLayeredWithLocomotion = 1;
    ap.actionEventWatermark = ++action;
    ctx().equipment.equipmentStance = row.stance;
    for (int i = 0; i < 3; ++i) feed(100);
    EXPECT_EQ(read_object_property(anim_instance_of_mesh(mesh), u"BraskUpperBodySequence"), row.shown)
        << int(row.stance);
  }
}

TEST_F(LayeredFeedTest, AMeleeGuardHoldsItsBlockingIdleAndFadesInOver100Ms) {
  with_overlay_class();
  UObject* guard = clip(2.0F);
  mod->avatars.melee_assets.one_hand_idles[1] = {guard, 1, 2000, {}};
  ctx().equipment.equipmentInHand = 1;
  ctx().equipment.equipmentWeapon = 1;
  auto& ap = ctx().action_presentation;
  ap.visualPending = 1;
  ap.actionType = 4;
  ap.weaponKind = 1;
  ASSERT_TRUE(feed(0));
  ASSERT_TRUE(feed(0));
  ASSERT_TRUE(feed(40));
  EXPECT_EQ(ap.durationMs, 1000U);  // a guard without a duration holds 1000 ms
  EXPECT_NEAR(fed(u"BraskUpperBodyAlpha"), 0.4, 1e-6);
  EXPECT_NEAR(fed(u"BraskUpperBodyTime"), 0.0, 1e-9);
  EXPECT_EQ(read_object_property(anim_instance_of_mesh(mesh), u"BraskUpperBodySequence"), guard);
  EXPECT_EQ(mod->combat.combat_stage, "remote-layered-melee-guard-playing");
  ap.durationMs = 600;  // the server's own duration is kept
  ASSERT_TRUE(feed(500));
  EXPECT_EQ(ap.durationMs, 600U);
  // Another grip under the same action is another clip: it starts again.
  const std::uint32_t starts = ctx().melee_overlay.meleeOverlayStarts;
  ctx().remote_action.action_grip = 1;
  ASSERT_TRUE(feed(520));
  EXPECT_EQ(ctx().melee_overlay.meleeOverlayStarts, starts + 1);
}

TEST_F(LayeredFeedTest, MissingAssetsSendThePreloaderOnTheMonotonicClock) {
  // The tick count and the monotonic clock far apart, as on a real machine.
  clock.set_tick_count_ms(90000000);
  auto& wv = ctx().weapon_visuals;
  auto& ap = ctx().action_presentation;
  // The melee guard without its sequence: the preloader goes to the guard's stage.
  with_overlay_class();
  mod->avatars.melee_assets.one_hand_idles[1] = {};
  mod->avatars.melee_assets.two_hand_idles[1] = {};
  ctx().equipment.equipmentInHand = 1;
  for (const auto& [kind, stage] : {std::pair<std::uint8_t, std::uint8_t>{1, 4}, {2, 17}}) {
    ctx().equipment.equipmentWeapon = kind;
    ap.visualPending = 1;
    ap.actionType = 4;
    ap.weaponKind = kind;
    EXPECT_FALSE(feed(10));
    EXPECT_EQ(wv.weaponPreloadStep, stage);
    EXPECT_EQ(wv.weaponPreloadComplete, 0);
  }
  // Without the overlay class: stage 27, and a repeat after the preloader moved
  // on is due 500 ms later on the clock the preloader reads.
  melee_overlay_class_cache() = {};
  mod->avatars.melee_assets.melee_overlay_anim_class = nullptr;
  mod->avatars.melee_assets.draw_sheath_sequences[0] = clip(1.0F);
  ap = {};
  draw(1);
  EXPECT_FALSE(feed(10));
  EXPECT_EQ(wv.weaponPreloadStep, 27);
  EXPECT_EQ(ctx().melee_preload.next_due_ms, 0);
  EXPECT_EQ(ctx().animation.overlay_stage, u"anim-class-unavailable");
  wv.weaponPreloadStep = 28;
  EXPECT_FALSE(feed(20));
  EXPECT_EQ(wv.weaponPreloadStep, 27);
  EXPECT_NEAR(ctx().melee_preload.next_due_ms, monotonic_now_ms() + 500.0, 1e-6);
  EXPECT_EQ(ctx().melee_overlay.meleeOverlayFailures, 1U);  // logged once per change of word
}

// A draw or sheath whose clip is missing sends the preloader to that clip's stage.
TEST_F(LayeredFeedTest, AMissingDrawOrSheathClipSendsThePreloaderToItsStage) {
  with_overlay_class();
  for (UObject*& slot : mod->avatars.melee_assets.draw_sheath_sequences) slot = nullptr;
  const struct {
    const char* what;
    std::uint8_t kind;
    bool sheath, torch;
    std::uint8_t stage;
  } rows[] = {{"fists draw", 0, false, false, 40}, {"fists sheath", 0, true, false, 41},
              {"torch draw", 1, false, true, 42},  {"torch sheath", 1, true, true, 43},
              {"sword draw", 1, false, false, 28}, {"axe sheath", 3, true, false, 31}};
  std::uint32_t action = 300;
  for (const auto& row : rows) {
    draw(row.kind);
    auto& ap = ctx().action_presentation;
    ap.phase = row.sheath ? 7 : 1;
    ap.actionEventWatermark = ++action;
    ctx().remote_items.transition.item_id = row.torch ? kTorchCatalogId : 0;
    EXPECT_FALSE(feed(10)) << row.what;
    EXPECT_EQ(ctx().weapon_visuals.weaponPreloadStep, row.stage) << row.what;
  }
}

// The clip's length is read through a leaf kept per clip class: a clip of
// another class, with the length elsewhere, of another type or missing, is
// read by its own class's leaf.
TEST_F(LayeredFeedTest, TheClipLengthFollowsTheClassOfTheClipFed) {
  using namespace RC::Unreal;
  UClass* wide = Testing::ClassBuilder(u"/Script/Engine", u"AnimSequenceWide", UObject::StaticClass())
                     .prop<FFloatProperty>(u"Pad")
                     .prop<FFloatProperty>(u"Pad2")
                     .prop<FDoubleProperty>(u"SequenceLength");
  UClass* bare = Testing::ClassBuilder(u"/Script/Engine", u"AnimSequenceBare", UObject::StaticClass());
  auto make = [&](UClass* cls, const char16_t* name) {
    UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Test/Clips"), name);
    o->GetObjectItem()->SetRootSet();
    return o;
  };
  UObject* wide_clip = make(wide, u"WideClip");
  *wide_clip->GetValuePtrByPropertyNameInChain<double>(u"SequenceLength") = 2.0;
  UObject* bare_clip = make(bare, u"BareClip");
  UObject* plain = clip(1.0F);
  with_overlay_class();
  auto& slot = mod->avatars.melee_assets.draw_sheath_sequences[0];
  slot = plain;
  draw(1);
  ASSERT_TRUE(feed(0));
  ASSERT_TRUE(feed(0));
  struct Case {
    const char* what;
    UObject* sequence;
    double length;
  };
  const Case cases[] = {
      {"a float length", plain, 1.0},
      {"a double length at another offset", wide_clip, 2.0},
      {"no length: the draw's duration", bare_clip, 1.233},
      {"the first class again", plain, 1.0},
  };
  std::uint64_t elapsed = 100;
  for (const Case& c : cases) {
    slot = c.sequence;
    ASSERT_TRUE(feed(elapsed)) << c.what;
    EXPECT_NEAR(fed(u"BraskUpperBodyTime"), elapsed / 1233.0 * c.length, 1e-6) << c.what;
    elapsed += 100;
  }
  // A new length on the same clip is read, not kept.
  *plain->GetValuePtrByPropertyNameInChain<float>(u"SequenceLength") = 3.0F;
  ASSERT_TRUE(feed(elapsed));
  EXPECT_NEAR(fed(u"BraskUpperBodyTime"), elapsed / 1233.0 * 3.0, 1e-6);
}

// The overlay class's validity is asked once a tick: a class unrooted by the
// next tick, or a pin dropped within the tick, is seen at once.
TEST_F(LayeredFeedTest, TheOverlayClassIsAskedAgainOnANewTickOrANewPin) {
  with_overlay_class();
  mod->avatars.melee_assets.draw_sheath_sequences[0] = clip(1.0F);
  draw(1);
  ASSERT_TRUE(feed(0));
  ASSERT_TRUE(feed(0));
  ASSERT_TRUE(feed(100));
  ASSERT_EQ(ctx().animation.overlay_stage, u"playing");
  // The next tick, the class is no longer rooted.
  anim->overlay_class->GetObjectItem()->ClearRootSet();
  EXPECT_FALSE(feed(200));
  EXPECT_EQ(ctx().animation.overlay_stage, u"anim-class-unavailable");
  // Rooted again: valid again, and kept for the rest of the tick...
  with_overlay_class();
  EXPECT_TRUE(feed(300));
  EXPECT_NE(ctx().animation.overlay_stage, u"anim-class-unavailable");
  // ...until its pin is dropped within the same tick.
  melee_overlay_class_cache() = {};
  select();
  EXPECT_FALSE(mod->feed_remote_layered_upper_body(mesh, 0.0, 0, Platform::tick_count_ms(), 300));
  EXPECT_EQ(ctx().animation.overlay_stage, u"anim-class-unavailable");
}

}  // namespace
}  // namespace Brask
