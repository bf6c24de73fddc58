// End to end on loopback ENet: the game server double's cast state, spawn,
// snapshot, impact and despawn for a remote caster reach the proxy as a cast
// action, a moving projectile and an impact effect, and nothing the mod made
// outlives the teardown; a local Fire Bolt's collision reaches the double as
// one world impact request.
#include <string>
#include <vector>

#include "native/avatars/animation_records.h"
#include "native/combat/local_combat_test_fixture.h"
#include "native/combat/spell_records.h"
#include "native/combat/spell_test_packets.h"
#include "native/engine/debug_log.h"
#include "native/engine/identity_catalog.h"
#include "native/net/live_session_test_support.h"
#include "platform/win32/files.h"
#include "platform/win32/test_temp_folder.h"
#include "platform/win32/win_path.h"
#include "testing/host/magic/magic_host.h"
#include "testing/host/magic/magic_content.h"

namespace Brask {
namespace {

using namespace RC::Unreal;

constexpr std::uint32_t kCaster = 40;

class SpellLive : public Testing::LocalSamplerTest {
 protected:
  void SetUp() override {
    LocalSamplerTest::SetUp();
    mod->items.packet_sink = nullptr;
    mod->combat.packet_sink = nullptr;
    mod->net.connected = false;
    mod->net.playerId = 0;
    magic.emplace(*game);
    const SpellPresentationRow* fire = spell_presentation_row(2);
    magic->add_system(fire->projectile_effect);
    magic->add_system(fire->impact_effect);
    mod->core.local_pawn = pawn.pawn;
  }
  void TearDown() override {
    magic.reset();
    LocalSamplerTest::TearDown();
  }
  void tick(std::uint64_t ms) {
    clock.advance_ms(ms);
    mod->select_player_context(kCaster, false);
    mod->update_remote_spell_presentation();
    mod->clear_player_context_selection();
    mod->update_spell_projectile_visuals();
  }
  // One tick of the magic assets' step-by-step loading.
  void load_step() {
    clock.advance_ms(36);
    ++mod->core.tick.tick_count;
    mod->ensure_magic_assets_loaded();
  }
  // Every magic asset on disk, and enough loading ticks for the set to be ready.
  void load_every_magic_asset() {
    Testing::add_every_magic_asset(*magic);
    for (int i = 0; i < 400 && !mod->combat.magic_assets.all_ready; ++i) load_step();
  }
  // Every asset loaded, and the Light row whose end sound the pass tests take away.
  const SpellPresentationRow* load_every_magic_asset_with_light() {
    load_every_magic_asset();
    EXPECT_TRUE(mod->combat.magic_assets.all_ready);
    const SpellPresentationRow* light = spell_presentation_row(1);
    EXPECT_NE(light->end_sound, nullptr);
    return light;
  }
  std::optional<Testing::MagicHost> magic;
};

TEST_F(SpellLive, ARemoteCastFliesStrikesAndLeavesNothingBehind) {
  Testing::LiveSession live(*mod);
  ASSERT_TRUE(live.join());
  spawn_proxy(kCaster, FVector(400, 0, 0));
  PlayerContext* c = mod->find_player_context(kCaster);
  mod->ensure_magic_assets_loaded();
  auto& m = mod->combat.magic_assets;
  m.firebolt_in = magic->add_animation(u"/Game/Test/Magic/A_In.A_In");
  const int start = magic->live_effects();

  ASSERT_TRUE(live.deliver({Testing::cast_packet(kCaster, 3, 2).b}));
  EXPECT_EQ(c->action_presentation.actionType, 6);
  EXPECT_EQ(c->action_presentation.montageId, m.firebolt_in_id);

  ASSERT_TRUE(live.deliver({Testing::spawn_packet(77, kCaster, 3, 2, 5).b}));
  tick(16);
  UObject* visual = c->spell_projectiles[0].effect_component;
  ASSERT_NE(visual, nullptr);
  EXPECT_EQ(magic->live_effects(), start + 1);
  const double moves = c->spell_projectiles[0].visual_move_count;
  tick(50);
  EXPECT_GT(c->spell_projectiles[0].visual_move_count, moves);
  ASSERT_TRUE(live.deliver({Testing::snapshot_packet(77, 1, 300, 0, 0, 500).b}));
  EXPECT_EQ(c->spell_projectiles[0].base_position[0], 300.0F);

  const std::size_t effects = magic->seen->effects.size();
  ASSERT_TRUE(live.deliver({Testing::impact_packet(77, kCaster, 0, 2, 2, 0, 5, 350, 0, 0).b}));
  EXPECT_EQ(magic->seen->effects.size(), effects + 1) << "the impact effect";
  ASSERT_TRUE(live.deliver({Testing::Packet(25, 20).put(7, std::uint32_t{77}).b}));
  tick(600);
  EXPECT_EQ(c->spell_projectiles[0].projectile_id, 0u);
  mod->destroy_remote_player_visuals(kCaster);
  EXPECT_EQ(magic->live_effects(), start);
}

TEST_F(SpellLive, ALocalFireBoltCollisionSendsOneWorldImpactRequest) {
  Testing::LiveSession live(*mod);
  ASSERT_TRUE(live.join());
  const std::uint32_t me = mod->net.playerId;
  ASSERT_TRUE(live.deliver({Testing::spawn_packet(88, me, 5, 2, 5).b}));
  NativeCollisionSnapshot s;
  s.tick = clock.tick_count_ms();
  s.location = {150, 200, 300};
  s.spell_id = 2;
  s.cast_id = 5;
  publish_native_collision(mod->combat.native_collision, s);
  for (int i = 0; i < 3; ++i) tick(16);
  ASSERT_TRUE(live.server_gets(28, 1));
  const auto requests = live.received_of_type(28);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bytes.size(), 55u);
  EXPECT_EQ(requests[0].channel, 1);
  EXPECT_TRUE(requests[0].reliable);
  EXPECT_EQ(Testing::get_u32(requests[0].bytes, 15), 88u);
}

// The rune-scroll clips are walked once per tick: a later call in the same
// tick trusts the walk unless a fixed clip was replaced, and the next tick
// walks them again, so a collected clip is missed for at most that tick.
TEST_F(SpellLive, RuneScrollClipsAreWalkedAgainInTheNextTickOrWhenAFixedClipChanges) {
  auto& m = mod->combat.magic_assets;
  std::vector<UObject*> clips;
  for (std::size_t slot = 0; slot < m.rune_scroll_animations.size(); ++slot) {
    const std::u16string name = u"Rune" + std::u16string(1, static_cast<char16_t>(u'A' + slot / 10)) +
                                std::u16string(1, static_cast<char16_t>(u'0' + slot % 10));
    clips.push_back(magic->add_animation((u"/Game/Test/Runes/" + name + u"." + name).c_str()));
    m.rune_scroll_animations[slot] = clips.back();
  }
  mod->core.tick.tick_count = 7;
  ASSERT_TRUE(mod->preload_rune_scroll_animations());

  UObject* in = magic->add_animation(u"/Game/Test/Runes/In.In");
  m.firebolt_in = in;
  EXPECT_TRUE(mod->preload_rune_scroll_animations());
  EXPECT_EQ(m.rune_scroll_animations[3], in) << "a replaced fixed clip is copied in the same tick";

  StandIn::MarkAsGarbage(clips[0]);
  EXPECT_TRUE(mod->preload_rune_scroll_animations()) << "the tick's walk holds until the tick ends";
  mod->core.tick.tick_count = 8;
  EXPECT_FALSE(mod->preload_rune_scroll_animations()) << "the next tick finds the collected clip";
}

// From nothing the rune-scroll clips load one a pass, in the table's order,
// and the set is whole with the last one.
TEST_F(SpellLive, RuneScrollClipsLoadOneAPassInTableOrder) {
  Testing::add_every_magic_asset(*magic);
  const auto& slots = mod->combat.magic_assets.rune_scroll_animations;
  for (std::size_t pass = 0; pass < slots.size(); ++pass) {
    SCOPED_TRACE(pass);
    clock.advance_ms(36);
    EXPECT_EQ(mod->preload_rune_scroll_animations(), pass + 1 == slots.size());
    EXPECT_NE(slots[pass], nullptr);
    if (pass + 1 < slots.size()) {
      EXPECT_EQ(slots[pass + 1], nullptr);
    }
  }
}

// An asset that becomes live is announced once in the native debug log, not at
// every later call that finds it live.
TEST_F(SpellLive, EachPreloadedAssetIsAnnouncedOnceInTheDebugLog) {
  Platform::TempFolder logs;
  set_native_debug_log_folder(*Platform::utf8_to_utf16(logs.path.string()));
  load_every_magic_asset();
  auto& m = mod->combat.magic_assets;
  ASSERT_TRUE(m.all_ready);
  for (int i = 0; i < 3; ++i) load_step();
  const std::string bytes = Platform::read_text_file(logs.path / "native-debug.log").value;
  reset_native_debug_log_folder();
  std::string log;  // the log is UTF-16LE; these lines are ASCII
  for (std::size_t i = 0; i < bytes.size(); i += 2) log.push_back(bytes[i]);
  std::size_t lines = 0;
  for (std::size_t at = log.find("magic: native floating-rune aura preloaded"); at != std::string::npos;
       at = log.find("magic: native floating-rune aura preloaded", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u);
}

// A walk that found an asset missing is trusted for the rest of its tick only
// until the tick's next loading pass: what that pass loads counts at the next
// call of the same tick, not one tick late.
TEST_F(SpellLive, AnAssetLoadedByATicksPassCountsAtTheTicksNextCall) {
  const SpellPresentationRow* light = load_every_magic_asset_with_light();
  ASSERT_FALSE(HasFailure());
  auto& m = mod->combat.magic_assets;
  auto& tick = mod->core.tick;

  struct Case {
    const char* what;
    UObject** slot;
    bool whole_set;  // ensure_magic_assets_loaded reports, else the rune-scroll preload
  };
  const Case cases[] = {
      {"a table asset, the Light end sound", &m.end_sounds[light->spell_id], true},
      {"a rune-scroll clip", &m.rune_scroll_animations[0], false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *c.slot = nullptr;
    ++tick.tick_count;
    tick.in_tick = true;
    auto ready = [&] {
      if (!c.whole_set) return mod->preload_rune_scroll_animations();
      mod->ensure_magic_assets_loaded();
      return m.all_ready;
    };
    m.next_load_ms = m.rune_scroll_next_load_ms = clock.high_resolution_ms() + 100;
    EXPECT_FALSE(ready());
    EXPECT_FALSE(ready()) << "no pass yet";
    clock.advance_ms(100);  // the clock moves on within the tick: the pass is due
    ready();
    EXPECT_NE(*c.slot, nullptr) << "the pass loaded it";
    EXPECT_TRUE(ready()) << "the same tick's next call counts it";
    tick.in_tick = false;
  }
}

// The rune-scroll clips keep their own pass times: while the table waits for
// its next pass, a rune-scroll pass that falls due within the tick still runs
// at the tick's next call for the whole set.
TEST_F(SpellLive, ARuneScrollPassDueWithinATickLoadsWhileTheTableWaits) {
  const SpellPresentationRow* light = load_every_magic_asset_with_light();
  ASSERT_FALSE(HasFailure());
  auto& m = mod->combat.magic_assets;
  auto& tick = mod->core.tick;
  m.end_sounds[light->spell_id] = nullptr;
  m.rune_scroll_animations[0] = nullptr;
  ++tick.tick_count;
  tick.in_tick = true;
  const double start = clock.high_resolution_ms();
  m.next_load_ms = start + 1000;
  m.rune_scroll_next_load_ms = start + 100;
  mod->ensure_magic_assets_loaded();
  mod->ensure_magic_assets_loaded();
  EXPECT_EQ(m.rune_scroll_animations[0], nullptr) << "no pass yet";
  clock.advance_ms(100);
  mod->ensure_magic_assets_loaded();
  EXPECT_NE(m.rune_scroll_animations[0], nullptr) << "the rune-scroll pass loaded it";
  EXPECT_EQ(m.end_sounds[light->spell_id], nullptr) << "the table's pass is not due";
  tick.in_tick = false;
}

// A remote player stands in the readied rune's stance and puts the rune
// away: once the unequip has run its course the rune in the hand goes, and
// the proxy leaves the stance for its locomotion on that very tick.
TEST_F(SpellLive, PuttingTheRuneAwayEndsTheRuneStanceWhenTheUnequipCompletes) {
  UClass* rune_class = Testing::ClassBuilder(u"/Game/Items/Rune/BP_ItAr_Rune_FireBolt_Visual",
                                             u"BP_ItAr_Rune_FireBolt_Visual_C", AActor::StaticClass())
                           .default_subobject(u"DefaultSceneRoot", Testing::engine_class(u"SceneComponent"),
                                              u"DefaultSceneRoot");
  StandIn::AddAsset(u"/Game/Items/Rune/BP_ItAr_Rune_FireBolt_Visual.BP_ItAr_Rune_FireBolt_Visual_C", rune_class);
  Testing::LiveSession live(*mod);
  ASSERT_TRUE(live.join());
  spawn_proxy(kCaster, FVector(400, 0, 0));
  PlayerContext* c = mod->find_player_context(kCaster);
  auto presence = [](std::uint32_t sequence, std::uint16_t flags) {
    return Testing::Packet(19, 33)
        .put(7, kCaster)
        .put(11, sequence)
        .put<std::uint16_t>(23, 2)
        .put<std::uint16_t>(25, 1)
        .put(27, flags)
        .put(29, std::uint32_t{0x674149A3})
        .b;
  };
  auto game_tick = [&](std::uint64_t ms) {
    clock.advance_ms(ms);
    mod->game_thread_tick(StandIn::GetEngine(), static_cast<float>(ms) / 1000.0F);
  };
  Testing::add_every_magic_asset(*magic);
  for (int i = 0; i < 120; ++i) game_tick(36);
  ASSERT_TRUE(live.deliver({presence(1, 3)}));
  game_tick(16);
  // The readied rune's idle stance, as the action machine starts it.
  ASSERT_TRUE(mod->select_player_context(kCaster, false));
  ASSERT_TRUE(mod->begin_remote_rune_ready_visual(mod->find_character_mesh_component()));
  mod->clear_player_context_selection();
  game_tick(16);
  auto& ap = c->action_presentation;
  ASSERT_EQ(ap.actionType, 2);
  ASSERT_EQ(ap.weaponKind, 9);
  AActor* rune = static_cast<AActor*>(c->rune_visual.rune_actor);
  ASSERT_TRUE(is_live_object(rune)) << std::string(c->rune_visual.stage.begin(), c->rune_visual.stage.end());

  ASSERT_TRUE(live.deliver({presence(2, 1)}));
  game_tick(16);
  ASSERT_EQ(c->remote_items.presenceState, 3);
  game_tick(1500);
  EXPECT_EQ(c->remote_items.presenceState, 3);
  EXPECT_EQ(ap.actionType, 2) << "the stance holds while the rune is being put away";
  game_tick(100);
  EXPECT_EQ(c->remote_items.presenceState, 0);
  EXPECT_FALSE(is_live_object(rune));
  EXPECT_EQ(ap.actionType, 0);
  EXPECT_EQ(ap.finished, 1);
  EXPECT_NE(ap.weaponKind, 9) << "the proxy no longer presents the rune";
  EXPECT_EQ(mod->combat.magic_stage, "remote-spell-presentation-reset");
}

// The readiness walk covers every column of the table: any one slot with a
// path, missing, keeps the set from being ready.
TEST_F(SpellLive, EveryTableColumnsMissingSlotKeepsTheSetUnready) {
  load_every_magic_asset();
  auto& m = mod->combat.magic_assets;
  ASSERT_TRUE(m.all_ready);
  // The fixed clips' ids name their own rune-scroll clips, which the action machine matches.
  const std::u16string anims = u"/Game/AnimLibrary/Humanoid/Man/Items/RuneScrolls/Cast/Anims/";
  EXPECT_EQ(m.idle_rune_animation_id,
            asset_path_id(anims + u"Movement/Idle/A_Man_IdleScrollRune.A_Man_IdleScrollRune"));
  EXPECT_EQ(m.firebolt_in_id, asset_path_id(anims + u"Fire/Firebolt/A_Man_Firebolt_In.A_Man_Firebolt_In"));
  EXPECT_EQ(m.firebolt_charge_id,
            asset_path_id(anims + u"Fire/Firebolt/A_Man_Firebolt_Charge.A_Man_Firebolt_Charge"));
  EXPECT_EQ(m.firebolt_launch_in_id,
            asset_path_id(anims + u"Fire/Firebolt/A_Man_FireboltLaunch_In.A_Man_FireboltLaunch_In"));
  struct Column {
    const char* what;
    const char16_t* SpellPresentationRow::*path;
    MagicAssetSlots::PerSpell MagicAssetSlots::*slots;
  };
  const Column columns[] = {
      {"cast montage", &SpellPresentationRow::cast_montage, &MagicAssetSlots::cast_montages},
      {"hand effect", &SpellPresentationRow::hand_effect, &MagicAssetSlots::hand_effects},
      {"projectile effect", &SpellPresentationRow::projectile_effect, &MagicAssetSlots::projectile_effects},
      {"impact effect", &SpellPresentationRow::impact_effect, &MagicAssetSlots::impact_effects},
      {"persistent effect", &SpellPresentationRow::persistent_effect, &MagicAssetSlots::persistent_effects},
      {"cast-in sound", &SpellPresentationRow::cast_in_sound, &MagicAssetSlots::cast_in_sounds},
      {"hold sound", &SpellPresentationRow::hold_sound, &MagicAssetSlots::hold_sounds},
      {"launch sound", &SpellPresentationRow::launch_sound, &MagicAssetSlots::launch_sounds},
      {"projectile sound", &SpellPresentationRow::projectile_sound, &MagicAssetSlots::projectile_sounds},
      {"impact sound", &SpellPresentationRow::impact_sound, &MagicAssetSlots::impact_sounds},
      {"end sound", &SpellPresentationRow::end_sound, &MagicAssetSlots::end_sounds},
      {"launch montage", &SpellPresentationRow::launch_montage, &MagicAssetSlots::launch_montages},
  };
  int covered = 0;
  for (const Column& col : columns) {
    for (std::size_t i = 0; i < kSpellPresentationRows; ++i) {
      const SpellPresentationRow* row = spell_presentation_row_at(i);
      // Fire Bolt's first four columns are copied in from its fixed assets.
      if (row->*col.path == nullptr || (row->spell_id == 2 && col.slots == &MagicAssetSlots::cast_montages) ||
          (row->spell_id == 2 && col.slots == &MagicAssetSlots::hand_effects) ||
          (row->spell_id == 2 && col.slots == &MagicAssetSlots::projectile_effects) ||
          (row->spell_id == 2 && col.slots == &MagicAssetSlots::impact_effects))
        continue;
      SCOPED_TRACE(testing::Message() << col.what << " of spell " << row->spell_id);
      UObject*& slot = (m.*col.slots)[row->spell_id];
      UObject* const kept = slot;
      slot = nullptr;
      m.next_load_ms = clock.high_resolution_ms() + 1e9;  // no loading pass refills it
      ++mod->core.tick.tick_count;
      mod->ensure_magic_assets_loaded();
      EXPECT_FALSE(m.all_ready);
      slot = kept;
      ++mod->core.tick.tick_count;
      mod->ensure_magic_assets_loaded();
      EXPECT_TRUE(m.all_ready);
      ++covered;
      break;
    }
  }
  EXPECT_EQ(covered, static_cast<int>(std::size(columns)));
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// The game collects a remote bolt's effect and builds another object in its
// memory before the server's despawn arrives: the despawn ends only what the
// visual's handle still names, never the newcomer at that address.
class SpellLiveReusedMemory : public SpellLive {
 protected:
  void SetUp() override {
    SpellLive::SetUp();
    StandIn::ReuseCollectedMemory(true);
  }
  void TearDown() override {
    StandIn::ReuseCollectedMemory(false);
    SpellLive::TearDown();
  }
};

TEST_F(SpellLiveReusedMemory, ADespawnLeavesTheObjectBuiltWhereItsDeadVisualWas) {
  Testing::LiveSession live(*mod);
  ASSERT_TRUE(live.join());
  spawn_proxy(kCaster, FVector(400, 0, 0));
  PlayerContext* c = mod->find_player_context(kCaster);
  mod->ensure_magic_assets_loaded();
  ASSERT_TRUE(live.deliver({Testing::cast_packet(kCaster, 3, 2).b}));
  ASSERT_TRUE(live.deliver({Testing::spawn_packet(77, kCaster, 3, 2, 5).b}));
  tick(16);
  UObject* visual = c->spell_projectiles[0].effect_component;
  ASSERT_NE(visual, nullptr);
  UClass* visual_class = visual->GetClassPrivate();
  StandIn::MarkAsGarbage(visual);
  StandIn::CollectGarbage();
  UObject* newcomer = StandIn::NewObject(visual_class, c->proxy.remoteProxy, u"GameOwnEffect");
  ASSERT_EQ(newcomer, visual) << "the engine hands out the collected memory";
  ASSERT_TRUE(live.deliver({Testing::Packet(25, 20).put(7, std::uint32_t{77}).b}));
  tick(600);
  EXPECT_EQ(c->spell_projectiles[0].projectile_id, 0u);
  EXPECT_TRUE(is_live_object(newcomer)) << "the game's own object was destroyed";
}

}  // namespace
}  // namespace Brask
