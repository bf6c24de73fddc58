// End to end over loopback ENet: a remote player's snapshots from the game
// server double reach the mod's tick, which spawns the proxy, binds its
// locomotion through the animation pass and shows it.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

#include "native/avatars/proxy_test_fixture.h"
#include "native/core/kvo_native_mod.h"
#include "native/core/overlay_class.h"
#include "native/diagnostics/debug_dumps.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/net/client_host.h"
#include "native/net/movement_snapshot.h"
#include "platform/win32/files.h"
#include "platform/win32/key_storage.h"
#include "platform/win32/registry.h"
#include "platform/win32/win_path.h"
#include "testing/host/anim/anim_host.h"
#include "native/avatars/animation_helpers.h"
#include "native/avatars/melee_assets.h"
#include "native/engine/identity_catalog.h"
#include "testing/peers/game_server/action_packets.h"
#include "testing/peers/game_server/game_server.h"
#include "testing/peers/game_server/hit_packets.h"

namespace Brask {
namespace {

constexpr std::uint32_t kRemote = 7;

class RemoteAnimationSessionTest : public Testing::ProxyModTest {
 protected:
  RemoteAnimationSessionTest() = default;
  explicit RemoteAnimationSessionTest(const Testing::GameServerConfig& config) : server(config) {}
  void add_content(Testing::CannedGame& g) override {
    anim = Testing::AnimHost::add(g);
    for (const auto& row : kRemoteLocomotionTable) anim->add_locomotion_asset(row.object_path, row.blend_space);
  }
  void configure(KvoNativeMod& m) override {
    melee_overlay_class_cache() = {};
    auto& o = m.core.options;
    o.transport = "enet";
    o.server = "127.0.0.1";
    o.port = server.port();
    o.server_id = "00112233445566778899aabb";
    o.player_name = "Rook";
    auto identity = std::make_unique<DeviceIdentity>(storage, registry);
    ASSERT_TRUE(identity->ensure());
    m.net.device_serial = identity->serial();
    m.net.device_identity = std::move(identity);
  }
  void TearDown() override {
    // The mod keeps its host for the whole process; a test's process outlives many.
    if (mod && mod->net.enet_host != nullptr) {
      destroy_enet_client_host(static_cast<ENetHost*>(mod->net.enet_host));
      mod->net.enet_host = nullptr;
      mod->net.enet_peer = nullptr;
    }
    melee_overlay_class_cache() = {};
    ProxyModTest::TearDown();
  }
  // One game-thread tick, then a short wait on the socket instead of a sleep.
  void tick() {
    clock.advance_ms(16);
    mod->game_thread_tick(RC::Unreal::StandIn::GetEngine(), 0.016F);
    if (auto* host = static_cast<ENetHost*>(mod->net.enet_host)) {
      enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
      enet_socket_wait(host->socket, &condition, 2);
    }
  }
  std::vector<std::uint8_t> snapshot() {
    MovementSnapshotFields f;
    f.player_id = kRemote;
    f.sequence = ++sequence;
    f.ticks = 5000 + sequence * 16;
    f.position = {1200, 2000, 300};
    const auto bytes = encode_movement_snapshot(f);
    return {bytes.begin(), bytes.end()};
  }

  Platform::FakeKeyStorage storage;
  Platform::MemoryRegistry registry;
  Testing::GameServerDouble server;
  std::shared_ptr<Testing::AnimHost> anim;
  std::uint32_t sequence = 0;
};

TEST_F(RemoteAnimationSessionTest, ARemotePlayersSnapshotsBindItsProxysLocomotionAndShowIt) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto bound = [&] {
    PlayerContext* c = mod->find_player_context(kRemote);
    return c != nullptr && c->animation.locomotion_binding_state == 1 && c->proxy.visualReady != 0;
  };
  while (!bound() && std::chrono::steady_clock::now() < deadline) {
    if (mod->net.playerId != 0) server.send(snapshot(), 0, false);
    tick();
  }
  ASSERT_TRUE(bound());
  PlayerContext& c = *mod->find_player_context(kRemote);
  ASSERT_NE(c.proxy.remoteProxy, nullptr);
  EXPECT_EQ(read_bool_property(c.proxy.remoteProxy, u"bHidden"), 0);
  EXPECT_GT(c.animation_pass.passes, 0u);
  UObject* mesh = *c.proxy.remoteProxy->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh");
  EXPECT_EQ(c.anim_feed.boundAnimInstance, Testing::AnimHost::instance_of(mesh));
  EXPECT_EQ(c.locomotion_blend.activeMode, 0);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

class RemoteActionSessionTest : public RemoteAnimationSessionTest {
 protected:
  RemoteActionSessionTest() = default;
  explicit RemoteActionSessionTest(const Testing::GameServerConfig& config) : RemoteAnimationSessionTest(config) {}
  void add_content(Testing::CannedGame& g) override {
    RemoteAnimationSessionTest::add_content(g);
    Testing::ProxyHost::add_melee_assets(g, 2.0F);
    std::vector<std::u16string> scripted;
    for (std::uint16_t id = 1; id <= 27; ++id)
      if (const ScriptedAnimationDefinition* row = scripted_animation_by_id(id))
        scripted.emplace_back(row->montage_path.begin(), row->montage_path.end());
    anim->add_montages(scripted, 0.5F);
    anim->add_montages({u"/Game/AnimLibrary/Humanoid/Man/Actions/Door/Man_OpenDoor_Montage.Man_OpenDoor_Montage"}, 3.0F);
  }
  // Ticks (sending a snapshot each) until `done` or 10 s of real time.
  template <typename F>
  bool run_until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (mod->net.playerId != 0) server.send(snapshot(), 0, false);
      tick();
    }
    return done();
  }
  PlayerContext& remote() { return *mod->find_player_context(kRemote); }
};

TEST_F(RemoteActionSessionTest, AnAttackAnEmoteAndADoorPlayOnTheProxyAndEnd) {
  ASSERT_TRUE(run_until([&] {
    PlayerContext* c = mod->find_player_context(kRemote);
    return c != nullptr && c->animation.locomotion_binding_state == 1 && c->proxy.visualReady != 0;
  }));
  const AnimationAssetRef r01 = sword_1h_attack_montage_path(0);
  ASSERT_NE(r01.path_id, 0U);
  Testing::ActionPacketFields attack;
  attack.player_id = kRemote;
  attack.action_id = 7;  // odd: the R01 slot
  attack.montage_id = r01.path_id;
  server.send(Testing::build_action_packet(attack), 1, true);
  ASSERT_TRUE(run_until([&] { return remote().action_presentation.visualActive != 0; }));
  UObject* mesh = *remote().proxy.remoteProxy->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh");
  EXPECT_EQ(Testing::AnimHost::instance_of(mesh)->GetClassPrivate(), anim->single_node_class);
  const double first = anim->last(u"SetPositionWithPreviousTime")->x;
  tick();
  EXPECT_GT(anim->last(u"SetPositionWithPreviousTime")->x, first);  // the manual clock advances
  ASSERT_TRUE(run_until([&] {
    return remote().action_presentation.visualActive == 0 && remote().animation.locomotion_binding_state == 1;
  }));

  Testing::ScriptedAnimationFields emote;
  emote.player_id = kRemote;
  server.send(Testing::build_scripted_animation(emote), 1, true);
  ASSERT_TRUE(run_until([&] { return remote().remote_scripted.scripted_stage == u"one-shot-complete"; }));
  const auto lines = feature_log_lines("scripted-animation.log");
  auto has = [&](const char* text) {
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("stage=packet-accepted scope=remote player=7 revision=1"));
  EXPECT_TRUE(has("stage=visual-started scope=remote player=7 revision=1"));
  EXPECT_TRUE(has("stage=one-shot-complete scope=remote player=7 revision=1"));

  Testing::ActionPacketFields door;
  door.player_id = kRemote;
  door.action_id = 8;
  door.action_type = 9;
  door.phase = 20;
  door.weapon_kind = 0;
  door.interaction = 7;
  door.flags = 0;
  server.send(Testing::build_action_packet(door), 1, true);
  ASSERT_TRUE(run_until([&] { return remote().action_presentation.visualActive != 0; }));
  EXPECT_EQ(remote().remote_action.visual_segment_end, 3.0F);
  ASSERT_TRUE(run_until([&] { return mod->combat.combat_stage == "remote-interaction-exit-complete"; }));
}

// The play request a pass looks for is marked beside the action record: set
// by the request, cleared when its entry completes or a stop replaces it, so
// a second emote after a finished one plays and a stop withdraws a loop.
TEST_F(RemoteActionSessionTest, EachEmoteRequestPlaysAfterTheLastCompletesAndAStopEndsALoop) {
  ASSERT_TRUE(run_until([&] {
    PlayerContext* c = mod->find_player_context(kRemote);
    return c != nullptr && c->animation.locomotion_binding_state == 1 && c->proxy.visualReady != 0;
  }));
  EXPECT_EQ(remote().action_presentation.scriptedPlayStored, 0);
  const auto started = [&](std::uint32_t revision) {
    const std::string text = "stage=visual-started scope=remote player=7 revision=" + std::to_string(revision);
    for (const std::string& l : feature_log_lines("scripted-animation.log"))
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  Testing::ScriptedAnimationFields emote;
  emote.player_id = kRemote;
  for (const std::uint32_t revision : {1U, 2U}) {
    emote.revision = revision;
    server.send(Testing::build_scripted_animation(emote), 1, true);
    ASSERT_TRUE(run_until([&] { return remote().remote_scripted.scripted_completed_revision == revision; }))
        << revision << " " << Platform::utf16_to_utf8(remote().remote_scripted.scripted_stage);
    EXPECT_TRUE(started(revision));
    EXPECT_EQ(remote().action_presentation.scriptedPlayStored, 0) << revision;
    EXPECT_EQ(remote().action_presentation.visualActive, 0) << revision;
  }

  emote.revision = 3;
  emote.flags = 7;  // a loop: it plays until stopped
  server.send(Testing::build_scripted_animation(emote), 1, true);
  ASSERT_TRUE(run_until([&] { return remote().remote_action.scripted_visual && remote().action_presentation.visualActive != 0; }));
  EXPECT_EQ(remote().action_presentation.scriptedPlayStored, 1);
  emote.revision = 4;
  emote.flags = 4;  // well formed, no play: a stop
  server.send(Testing::build_scripted_animation(emote), 1, true);
  ASSERT_TRUE(run_until([&] { return remote().remote_scripted.requests_accepted == 4; }));
  EXPECT_EQ(remote().action_presentation.scriptedPlayStored, 0);
  for (int i = 0; i < 10; ++i) tick();
  EXPECT_FALSE(remote().remote_action.scripted_visual && remote().action_presentation.visualActive != 0);
  EXPECT_FALSE(started(4));
}

// Requests out of order: a late older play or stop, a play the server got
// wrong and a repeated one change neither the stored request nor its mark, so
// each newest well-formed play starts once and a stop after it leaves nothing on.
TEST_F(RemoteActionSessionTest, ScriptedRequestsInOddOrdersStartOnlyTheNewestPlay) {
  ASSERT_TRUE(run_until([&] {
    PlayerContext* c = mod->find_player_context(kRemote);
    return c != nullptr && c->animation.locomotion_binding_state == 1 && c->proxy.visualReady != 0;
  }));
  const auto started = [&](std::uint32_t revision) {
    const std::string text = "stage=visual-started scope=remote player=7 revision=" + std::to_string(revision) + " ";
    int n = 0;
    for (const std::string& l : feature_log_lines("scripted-animation.log"))
      if (l.find(text) != std::string::npos) ++n;
    return n;
  };
  const auto send = [&](std::uint32_t revision, std::uint16_t flags) {
    Testing::ScriptedAnimationFields f;
    f.player_id = kRemote;
    f.revision = revision;
    f.flags = flags;
    server.send(Testing::build_scripted_animation(f), 1, true);
  };
  const auto playing = [&] { return remote().remote_action.scripted_visual && remote().action_presentation.visualActive != 0; };
  const auto& ap = [&]() -> const ActionPresentationGroup& { return remote().action_presentation; };

  send(5, 5);
  ASSERT_TRUE(run_until([&] { return remote().remote_scripted.scripted_completed_revision == 5; }));
  EXPECT_EQ(ap().scriptedPlayStored, 0);
  // A late play older than the one completed, then a stop before any play.
  send(3, 5);
  send(6, 4);
  ASSERT_TRUE(run_until([&] { return remote().remote_scripted.requests_accepted == 2; }));
  for (int i = 0; i < 10; ++i) tick();
  EXPECT_EQ(ap().scriptedPlayStored, 0);
  EXPECT_FALSE(playing());
  EXPECT_EQ(started(3), 0);
  // A play and, behind it in the same burst, an older stop: the play stays.
  send(8, 5);
  send(7, 4);
  ASSERT_TRUE(run_until([&] { return remote().remote_scripted.scripted_completed_revision == 8; }))
      << Platform::utf16_to_utf8(remote().remote_scripted.scripted_stage);
  EXPECT_EQ(remote().remote_scripted.requests_accepted, 3U);
  // A play without the well-formed bit is refused; the loop after it plays.
  send(9, 1);
  send(10, 7);
  ASSERT_TRUE(run_until(playing));
  EXPECT_EQ(remote().remote_scripted.requests_accepted, 4U);
  EXPECT_EQ(ap().scriptedPlayStored, 1);
  EXPECT_EQ(started(9), 0);
  // The loop repeated, then stopped.
  send(10, 7);
  send(11, 4);
  ASSERT_TRUE(run_until([&] { return remote().remote_scripted.requests_accepted == 5; }));
  EXPECT_EQ(ap().scriptedPlayStored, 0);
  for (int i = 0; i < 10; ++i) tick();
  EXPECT_FALSE(playing());
  for (const std::uint32_t revision : {5U, 8U, 10U}) EXPECT_EQ(started(revision), 1) << revision;
  EXPECT_EQ(started(11), 0);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// With debug writes on, a moving remote player's snapshots and an attack over
// real ENet leave the multiplayer and combat dumps with the live values.
class DebugDumpSessionTest : public RemoteActionSessionTest {
 protected:
  DebugDumpSessionTest() = default;
  explicit DebugDumpSessionTest(const Testing::GameServerConfig& config) : RemoteActionSessionTest(config) {}
  void configure(KvoNativeMod& m) override {
    RemoteActionSessionTest::configure(m);
    m.core.options.debug_writes = true;
  }
  std::vector<std::uint8_t> moving_snapshot() {
    MovementSnapshotFields f;
    f.player_id = kRemote;
    f.sequence = ++sequence;
    f.ticks = 5000 + sequence * 16;
    f.position = {1200.0F + 4.8F * static_cast<float>(sequence), 2000, 300};
    f.velocity = {300, 0, 0};
    f.speed = 300;
    const auto bytes = encode_movement_snapshot(f);
    return {bytes.begin(), bytes.end()};
  }
  nlohmann::json dump(const char* name) const {
    const auto text = Platform::read_text_file(folder.path / name);
    return nlohmann::json::parse(text.value, nullptr, false);
  }
};

TEST_F(DebugDumpSessionTest, SnapshotsAndAnAttackWriteTheDumpsWithLiveValues) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto shown = [&] {
    PlayerContext* c = mod->find_player_context(kRemote);
    return c != nullptr && c->proxy.visualReady != 0 && c->movement.remoteSpeed > 25.0;
  };
  while (!shown() && std::chrono::steady_clock::now() < deadline) {
    if (mod->net.playerId != 0) server.send(moving_snapshot(), 0, false);
    tick();
  }
  ASSERT_TRUE(shown());
  // A report under the player's selection, as the network tick makes it.
  ASSERT_TRUE(mod->select_player_context(kRemote, false));
  mod->write_mp_debug_json(u"snapshot", u"post-remote-update");
  mod->clear_player_context_selection();
  const auto mp = dump("native-mp-debug.json");
  ASSERT_FALSE(mp.is_discarded());
  EXPECT_EQ(mp["enet"]["connected"], true);
  EXPECT_EQ(mp["enet"]["remotePlayerId"], kRemote);
  EXPECT_EQ(mp["remoteSnapshotSeen"], true);
  EXPECT_GT(mp["remoteSpeed"].get<double>(), 25.0);
  EXPECT_EQ(mp["remoteProxyArchitecture"]["visualReady"], true);
  EXPECT_TRUE(mp["proxyActual"].is_object());
  EXPECT_EQ(mp["netSmoothing"]["mode"], "snapshotBuffer");
  EXPECT_FALSE(mp["remoteProxy"].get<std::string>().empty());
  // No identity definition was composed for the local pawn: the dump says none.
  EXPECT_EQ(mp["appearance"]["localArmorCatalogIndex"], 255);
  // Nor was a world environment applied.
  EXPECT_EQ(mp["worldEnvironment"]["appliedRevision"], 0);
  // The copy of a moving moment.
  EXPECT_EQ(dump("native-mp-last-moving-debug.json"), mp);

  Testing::ActionPacketFields attack;
  attack.player_id = kRemote;
  attack.action_id = 7;
  attack.montage_id = sword_1h_attack_montage_path(0).path_id;
  server.send(Testing::build_action_packet(attack), 1, true);
  ASSERT_TRUE(run_until([&] { return remote().action_presentation.visualActive != 0; }));
  // The sampler's call of the next second writes what the attack's applier left.
  nlohmann::json combat;
  ASSERT_TRUE(run_until([&] {
    clock.advance_ms(100);
    combat = dump("native-combat-debug.json");
    return !combat.is_discarded() && combat["transportConnected"] == true &&
           combat["stage"].get<std::string>().rfind("remote-", 0) == 0;
  }));
  EXPECT_EQ(combat["local"]["playerId"], mod->net.playerId);
  EXPECT_EQ(combat["counters"]["received"], mod->avatars.accepted_remote_actions);
  EXPECT_GT(combat["counters"]["received"].get<int>(), 0);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// A server whose clock runs far ahead of the client's tick count: the welcome
// leaves a large negative clock offset.
constexpr std::uint64_t kFarServerTimeMs = 1'000'000'000'000ULL;

class FarClockDumpSessionTest : public DebugDumpSessionTest {
 protected:
  FarClockDumpSessionTest() : DebugDumpSessionTest(far_clock()) {}
  static Testing::GameServerConfig far_clock() {
    Testing::GameServerConfig config;
    config.server_time_ms = kFarServerTimeMs;
    return config;
  }
  // The combat dump as the remote player's applier writes it: it shows the
  // remote player's context when the applier is the first writer of a second.
  // One packet per due write, on the socket before the tick that reads it: a
  // packet every tick would fill the history while the sampler, which writes
  // before the packets are read, took second after second.
  nlohmann::json remote_combat_dump(const Testing::ActionPacketFields& resent) {
    nlohmann::json combat;
    double sent_after_write = -1;
    run_until([&] {
      combat = dump("native-combat-debug.json");
      if (!combat.is_discarded() && combat["remote"]["playerId"] == kRemote) return true;
      const double last = mod->diagnostics.combat_debug_last_write_ms;
      const bool due_next_tick = monotonic_now_ms() + 16 >= last + kCombatDumpIntervalMs;
      if (due_next_tick && sent_after_write != last) {
        sent_after_write = last;
        server.send(Testing::build_action_packet(resent), 1, true);
        // Loopback hands a sent datagram to the client's socket at once.
        server.wait_flushed();
      }
      return false;
    });
    return combat;
  }
};

const nlohmann::json* find_entry(const nlohmann::json& trace, const char* stage, std::uint32_t action) {
  for (const auto& e : trace)
    if (e["stage"] == stage && e["actionId"] == action) return &e;
  return nullptr;
}

TEST_F(FarClockDumpSessionTest, TheCombatDumpWritesTheReceivedAndPresentedActionHistory) {
  ASSERT_TRUE(run_until([&] {
    PlayerContext* c = mod->find_player_context(kRemote);
    return c != nullptr && c->proxy.visualReady != 0;
  }));
  Testing::ActionPacketFields attack;
  attack.player_id = kRemote;
  attack.action_id = 7;
  attack.server_time_ms = 1000;  // before the tick clock's zero once the offset is added
  attack.presentation = 2;
  attack.montage_id = sword_1h_attack_montage_path(0).path_id;
  server.send(Testing::build_action_packet(attack), 1, true);
  ASSERT_TRUE(run_until([&] { return remote().action_presentation.visualActive != 0; }));
  // An older action, received while the attack plays: recorded, then dropped.
  Testing::ActionPacketFields older = attack;
  older.action_id = 6;
  server.send(Testing::build_action_packet(older), 1, true);
  // The attack's hit window, started 50 ms before the welcome by the server's clock.
  Testing::ActionPacketFields window = attack;
  window.phase = 4;
  window.server_time_ms = kFarServerTimeMs - 50;
  const nlohmann::json combat = remote_combat_dump(window);
  ASSERT_EQ(combat["remote"]["playerId"], kRemote) << combat.dump();
  const nlohmann::json& trace = combat["actionTrace"];
  ASSERT_TRUE(trace.is_array());
  const nlohmann::json* received = find_entry(trace, "receive", 7);
  ASSERT_NE(received, nullptr) << trace.dump();
  EXPECT_EQ((*received)["playerId"], kRemote);
  EXPECT_EQ((*received)["type"], "Attack");
  EXPECT_EQ((*received)["phase"], "AttackStart");
  EXPECT_EQ((*received)["combo"], 2);
  EXPECT_EQ((*received)["serverStartTimeMs"], 1000);
  EXPECT_EQ((*received)["actionAgeMs"], 0);  // never a wrapped negative age
  EXPECT_EQ((*received)["visualActive"], false);
  // While the attack plays, a received packet carries the visual's state.
  const nlohmann::json* late = nullptr;
  for (const auto& e : trace)
    if (e["stage"] == "receive" && e["phase"] == "HitWindow" && e["visualActive"] == true) late = &e;
  ASSERT_NE(late, nullptr) << trace.dump();
  EXPECT_EQ((*late)["serverStartTimeMs"], kFarServerTimeMs - 50);
  EXPECT_GE((*late)["actionAgeMs"].get<std::uint64_t>(), 50U);
  EXPECT_LT((*late)["actionAgeMs"].get<std::uint64_t>(), 60000U);
  EXPECT_EQ((*late)["visualPending"], false);
  EXPECT_EQ((*late)["visualInitPhase"], 4);
  EXPECT_GT((*late)["visualPosition"].get<double>(), 0.0);
  ASSERT_NE(find_entry(trace, "receive", 6), nullptr) << trace.dump();
  // The presentation's steps: bound while pending, then started, with the time since the packet.
  const nlohmann::json* bound = find_entry(trace, "asset-bound", 7);
  const nlohmann::json* started = find_entry(trace, "visual-started", 7);
  ASSERT_TRUE(bound != nullptr && started != nullptr) << trace.dump();
  EXPECT_EQ((*bound)["visualPending"], true);
  EXPECT_EQ((*bound)["visualActive"], false);
  EXPECT_EQ((*started)["visualPending"], false);
  EXPECT_EQ((*started)["visualActive"], true);
  EXPECT_EQ((*started)["visualInitPhase"], 4);
  EXPECT_GT((*started)["receiveToVisualMs"].get<std::uint64_t>(), 0U);
  EXPECT_EQ((*started)["receiveToVisualMs"].get<std::uint64_t>(),
            (*started)["timeMs"].get<std::uint64_t>() - (*received)["timeMs"].get<std::uint64_t>());
  ASSERT_NE(find_entry(trace, "drop-out-of-order", 6), nullptr);
  // The presentation's own entries share the history and its sequence.
  bool presented = false;
  std::uint64_t previous = 0;
  for (const auto& e : trace) {
    const auto stage = e["stage"].get<std::string>();
    presented = presented || (stage != "receive" && stage.rfind("drop-", 0) != 0 && stage.rfind("accepted", 0) != 0);
    EXPECT_GT(e["sequence"].get<std::uint64_t>(), previous);
    previous = e["sequence"].get<std::uint64_t>();
  }
  EXPECT_TRUE(presented) << trace.dump();
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// The remote player's hit reactions: the preloader loads the directional set.
class HitDumpSessionTest : public DebugDumpSessionTest {
 protected:
  void add_content(Testing::CannedGame& g) override {
    DebugDumpSessionTest::add_content(g);
    std::vector<std::u16string> reactions;
    for (std::uint8_t i = 0; i < 24; ++i) reactions.push_back(directional_hit_react_path(i));
    for (std::uint8_t i = 0; i < 12; ++i) reactions.push_back(knockback_path(i));
    for (std::uint8_t d = 0; d < 4; ++d) reactions.push_back(knockdown_entry_path(d));
    anim->add_montages(reactions, 1.6F);
  }
};

TEST_F(HitDumpSessionTest, AHitThatInterruptsAHitReactionIsCountedInTheCombatDump) {
  ASSERT_TRUE(run_until([&] {
    PlayerContext* c = mod->find_player_context(kRemote);
    return c != nullptr && c->proxy.visualReady != 0 &&
           (c->action_assets.directionalHitAssetsReady != 0 || c->combat_preload.directional_walk_ended);
  }));
  ASSERT_NE(remote().action_assets.directionalHitAssetsReady, 0) << mod->combat.combat_stage;
  // Hit after hit on the remote player: each one restarts the reaction the last began.
  Testing::HitResultFields hit;
  hit.attacker_id = 42;
  hit.target_id = kRemote;
  nlohmann::json combat;
  ASSERT_TRUE(run_until([&] {
    ++hit.hit_id;
    server.send(Testing::build_hit_result(hit), 1, true);
    combat = dump("native-combat-debug.json");
    return !combat.is_discarded() && combat["remote"]["playerId"] == kRemote &&
           combat["counters"]["remoteHitReactionRestarts"].get<std::uint32_t>() > 0;
  })) << combat.dump();
  EXPECT_EQ(combat["remote"]["actionType"], "HitReact");
  EXPECT_LE(combat["counters"]["remoteHitReactionRestarts"].get<std::uint32_t>(),
            remote().remote_hit.remoteHitReactionRestarts);
}

// The first thing a new player's proxy shows is a hit reaction; a looping
// emote that comes while it plays waits for the reaction's end, then plays:
// the reaction is not the emote's to end.
TEST_F(HitDumpSessionTest, AnEmoteDuringANewPlayersFirstHitReactionWaitsForItsEnd) {
  ASSERT_TRUE(run_until([&] {
    PlayerContext* c = mod->find_player_context(kRemote);
    return c != nullptr && c->proxy.visualReady != 0 &&
           (c->action_assets.directionalHitAssetsReady != 0 || c->combat_preload.directional_walk_ended);
  }));
  ASSERT_NE(remote().action_assets.directionalHitAssetsReady, 0) << mod->combat.combat_stage;
  ASSERT_EQ(remote().action_presentation.actionType, 0);
  Testing::HitResultFields hit;
  hit.attacker_id = 42;
  hit.target_id = kRemote;
  server.send(Testing::build_hit_result(hit), 1, true);
  ASSERT_TRUE(run_until([&] {
    const ActionPresentationGroup& ap = remote().action_presentation;
    return ap.actionType == 7 && ap.visualActive != 0;
  })) << mod->combat.combat_stage;
  const std::uint64_t reaction_ends =
      remote().remote_action.visual_start_tick + remote().action_presentation.durationMs;

  Testing::ScriptedAnimationFields emote;
  emote.player_id = kRemote;
  emote.flags = 7;  // a loop: it cannot run out while it waits
  server.send(Testing::build_scripted_animation(emote), 1, true);
  bool waited = false;
  ASSERT_TRUE(run_until([&] {
    PlayerContext& c = remote();
    waited = waited || (c.remote_scripted.scripted_stage == u"deferred-higher-priority-visual" &&
                        c.action_presentation.actionType == 7);
    return c.remote_action.scripted_visual && c.action_presentation.visualActive != 0;
  })) << Platform::utf16_to_utf8(remote().remote_scripted.scripted_stage);
  EXPECT_TRUE(waited);
  EXPECT_GE(Platform::tick_count_ms(), reaction_ends);
  EXPECT_EQ(remote().remote_scripted.withdrawals, 0U);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// More moving players than the bound of live proxies: only the nearest get
// one; a far player who comes nearest takes the place of the farthest shown,
// whose proxy goes.
class PlayerLiveBoundSessionTest : public RemoteAnimationSessionTest {
 protected:
  static constexpr std::uint32_t kFirst = 100;
  static constexpr std::uint32_t kPlayers = AvatarsState::kMaxLivePlayerProxies + 8;
  // Player kFirst + i stands 100 * (i + 1) units from the local player, unless moved.
  std::vector<std::vector<std::uint8_t>> snapshots() {
    std::vector<std::vector<std::uint8_t>> out;
    ++round;
    for (std::uint32_t i = 0; i < kPlayers; ++i) {
      MovementSnapshotFields f;
      f.player_id = kFirst + i;
      f.sequence = round;
      f.ticks = 5000 + round * 16;
      const float distance = kFirst + i == moved ? 50.0F : 100.0F * float(i + 1);
      f.position = {1000 + distance, 2000, 300};
      const auto bytes = encode_movement_snapshot(f);
      out.emplace_back(bytes.begin(), bytes.end());
    }
    return out;
  }
  AActor* proxy_of(std::uint32_t id) {
    PlayerContext* c = mod->find_player_context(id);
    return c != nullptr && is_live_object(c->proxy.remoteProxy) ? c->proxy.remoteProxy : nullptr;
  }
  bool shown(std::uint32_t id) {
    AActor* p = proxy_of(id);
    return p != nullptr && read_bool_property(p, u"bHidden") == 0;
  }
  template <typename F>
  bool run_until(F done, int at_least_ticks = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int n = 0; (!done() || n < at_least_ticks) && std::chrono::steady_clock::now() < deadline; ++n) {
      if (mod->net.playerId != 0) server.send_batch(snapshots());
      tick();
    }
    return done();
  }
  std::uint32_t round = 0;
  std::uint32_t moved = 0;
};

TEST_F(PlayerLiveBoundSessionTest, OnlyTheNearestPlayersShowProxiesAndAFarOneComingNearTakesAPlace) {
  constexpr std::uint32_t bound = AvatarsState::kMaxLivePlayerProxies;
  const auto nearest_have_proxies = [&] {
    for (std::uint32_t i = 0; i < bound; ++i)
      if (proxy_of(kFirst + i) == nullptr) return false;
    return true;
  };
  ASSERT_TRUE(run_until(nearest_have_proxies, 40));
  for (std::uint32_t i = bound; i < kPlayers; ++i) EXPECT_EQ(proxy_of(kFirst + i), nullptr) << "player " << kFirst + i;

  // The farthest comes nearest: it gets a proxy, the farthest shown one loses its.
  moved = kFirst + kPlayers - 1;
  AActor* farthest = proxy_of(kFirst + bound - 1);
  ASSERT_TRUE(run_until([&] { return proxy_of(moved) != nullptr; }, 30));
  EXPECT_EQ(proxy_of(kFirst + bound - 1), nullptr);
  EXPECT_FALSE(is_live_object(farthest));
  std::uint32_t live = 0;
  for (std::uint32_t i = 0; i < kPlayers; ++i) live += shown(kFirst + i) ? 1 : 0;
  EXPECT_LE(live, bound);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// A player ranked out takes its shot in flight and the pieces its spells left
// down with its proxy, and an effect it leaves while out still ends when due:
// nothing of it hangs in the world while it is beyond the nearest.
TEST_F(PlayerLiveBoundSessionTest, APlayerRankedOutTakesDownItsShotsAndItsSpellsEffectsEndWhenDue) {
  constexpr std::uint32_t bound = AvatarsState::kMaxLivePlayerProxies;
  const std::uint32_t out = kFirst + bound - 1;  // the farthest shown, ranked out below
  ASSERT_TRUE(run_until([&] { return proxy_of(out) != nullptr; }, 40));
  PlayerContext* c = mod->find_player_context(out);
  ASSERT_NE(c, nullptr);
  const double now = monotonic_now_ms();
  AActor* arrow = game->world->SpawnActor(game->character_class);
  AActor* ice = game->world->SpawnActor(game->character_class);
  RangedShotRecord& shot = c->ranged_shots[0];
  shot.active = true;
  shot.shot_id = 5;
  shot.player_id = out;
  shot.visual_actor = arrow;
  shot.update_ms = now;
  shot.land_ms = now + 600000;
  c->remote_ranged.shot_slots_used = 1;
  c->remote_effects.visual_actors[0] = VisualActorSlot{9, 0, 0, ice, 0, now + 600000, true};
  c->remote_effects.visual_actors_used = 1;

  moved = kFirst + kPlayers - 1;
  ASSERT_TRUE(run_until([&] { return proxy_of(out) == nullptr && proxy_of(moved) != nullptr; }, 30));
  EXPECT_FALSE(is_live_object(arrow)) << "the arrow of a player ranked out hangs in the air";
  EXPECT_FALSE(is_live_object(ice)) << "the ice piece of a player ranked out stays";
  EXPECT_TRUE(c->ranged_shots[0].active) << "the shot's record stays for when the player comes back";

  // An ice piece left while the player is out (its impact applied) ends at its time.
  AActor* later = game->world->SpawnActor(game->character_class);
  c->remote_effects.visual_actors[1] = VisualActorSlot{10, 0, 0, later, 0, monotonic_now_ms() + 200, true};
  c->remote_effects.visual_actors_used = 2;
  ASSERT_TRUE(run_until([&] { return !is_live_object(later); }, 20));
  EXPECT_EQ(proxy_of(out), nullptr);
}

}  // namespace
}  // namespace Brask
