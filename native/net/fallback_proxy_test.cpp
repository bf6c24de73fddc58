// The fallback transports end to end: a peer's snapshot arriving through the
// inbox file or a raw-UDP datagram lands in the default context, and the ticks
// spawn, place and show its proxy, hide it when the snapshots stop and tear it
// down with the session; on ENet the default context is never updated.
#include <gtest/gtest.h>

#include "native/avatars/proxy_test_fixture.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "platform/win32/clock.h"
#include "platform/win32/datagram_socket.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/host_builder.h"
#include "testing/host/proxy/proxy_host.h"

namespace Brask {
namespace {

using namespace RC::Unreal;

// Records what the tick hands the world policy.
class ListingPolicy : public MultiplayerWorldPolicy {
 public:
  // Entries pile up over the whole test, so a proxy exempted in an early tick can still be found
  // after later ones.
  void exempt_object(UObject* actor) override { exempted.push_back(actor); }
  // Each call overwrites the list, so an assertion sees what the latest tick passed, not a
  // history. The vector is copied because it belongs to the caller.
  void tick(AActor*, const std::vector<UObject*>& p, const std::vector<UObject*>&, bool) override { proxies = p; }
  std::vector<UObject*> exempted;
  std::vector<UObject*> proxies;
};

// Only the sequence and position vary between calls; the timestamp stays 1000, so two snapshots
// differ in age by their sequence alone. The inbox tests leave the type out, while a datagram
// needs it, since classify_udp_datagram ignores text without one.
std::string snapshot_json(int sequence, double x, double y, double z, bool with_type = false) {
  const auto n = [](double v) { return std::to_string(v); };
  return std::string("{") + (with_type ? "\"type\":\"SNAPSHOT\"," : "") + "\"playerId\":0,\"sequence\":" +
         std::to_string(sequence) + ",\"timestamp\":1000,\"position\":{\"x\":" + n(x) + ",\"y\":" + n(y) +
         ",\"z\":" + n(z) + "},\"rotation\":{\"pitch\":0,\"yaw\":90,\"roll\":0},\"velocity\":{\"x\":0,\"y\":0,\"z\":0}," +
         "\"speed\":0,\"animationState\":\"Idle\",\"isAttacking\":false}";
}

class FallbackProxyTest : public Testing::ProxyModTest {
 protected:
  void configure(KvoNativeMod& m) override {
    auto owned = std::make_unique<ListingPolicy>();
    // The raw pointer is taken before the move, because owned is null afterwards. The mod owns the
    // policy, so the pointer is good only while the mod keeps it.
    policy = owned.get();
    m.world.policy = std::move(owned);
  }
  void SetUp() override {
    ProxyModTest::SetUp();
    mod->core.main_map_loaded = true;
  }
  // Truncates whatever was there, so each call replaces the previous snapshot. The stream closes
  // on return, which puts the text on disk before the next tick can read it.
  void write_inbox(const std::string& text) {
    std::filesystem::create_directories(folder.path / "inbox");
    std::ofstream out(folder.path / "inbox" / "remote_snapshot.json", std::ios::binary | std::ios::trunc);
    out << text;
  }
  // The clock moves before each tick and by the same 16 ms that the tick is told has passed, so
  // ticks(3) covers 48 ms. Code that reads the clock and code that uses the delta therefore agree.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance_ms(16);
      mod->game_thread_tick(StandIn::GetEngine(), 0.016F);
    }
  }
  PlayerContext& peer() { return mod->core.default_player_context; }
  AActor* proxy() { return peer().proxy.remoteProxy; }

  ListingPolicy* policy = nullptr;
};

// The snapshot names no usable peer, so it must land in the default context and leave
// player_contexts empty. The second half checks that the extra pawn in the world is not mistaken
// for the player's own.
TEST_F(FallbackProxyTest, AnInboxSnapshotGivesTheDefaultContextAShownProxyThatStaysApartFromTheLocalPawn) {
  write_inbox(snapshot_json(1, 50, 60, 70));
  ticks(3);
  AActor* p = proxy();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(is_live_object(p));
  EXPECT_TRUE(mod->core.player_contexts.empty()) << "no context is made for the unnamed peer";
  const FVector at = p->K2_GetActorLocation();
  EXPECT_DOUBLE_EQ(at.GetX(), 50);
  EXPECT_DOUBLE_EQ(at.GetY(), 60);
  EXPECT_EQ(read_bool_property(p, u"bHidden"), 0);
  EXPECT_EQ(peer().proxy.visualReady, 1);
  EXPECT_EQ(peer().presentation.renderRefreshDone, 1);
  EXPECT_EQ(peer().proxy_state.render_status, RC::StringType(u"complete"));
  EXPECT_NE(std::find(policy->exempted.begin(), policy->exempted.end(), p), policy->exempted.end());
  EXPECT_NE(std::find(policy->proxies.begin(), policy->proxies.end(), p), policy->proxies.end())
      << "the world policy is told the proxy is ours";
  EXPECT_EQ(mod->core.selected_context, nullptr);

  EXPECT_TRUE(mod->is_remote_proxy_actor(p));
  EXPECT_FALSE(mod->is_gameplay_pawn_candidate(p));
  // With the remembered pawn cleared, the lookup has to find the player's pawn again while the
  // proxy is also present.
  mod->core.local_pawn = nullptr;
  EXPECT_EQ(mod->find_local_player_actor(), player.pawn);
}

// Covers both directions: silence hides the proxy without destroying it, and a later snapshot
// shows the same actor again.
TEST_F(FallbackProxyTest, WhenTheInboxStopsChangingTheProxyHidesAndStaysHidden) {
  write_inbox(snapshot_json(1, 50, 60, 70));
  ticks(3);
  AActor* p = proxy();
  ASSERT_NE(p, nullptr);
  // Together with the 16 ms of the next tick, the last applied snapshot is now at least 10,017 ms
  // old.
  clock.advance_ms(10001);
  ticks(1);
  EXPECT_EQ(read_bool_property(p, u"bHidden"), 1);
  EXPECT_EQ(peer().proxy.visualReady, 0);
  EXPECT_EQ(peer().proxy_state.render_status, RC::StringType(u"snapshot-stale"));
  // The left-over file must not bring the frozen peer back.
  ticks(10);
  EXPECT_EQ(read_bool_property(p, u"bHidden"), 1);
  EXPECT_EQ(peer().server_timeline.remoteSnapshotSeen, 0);
  EXPECT_NE(std::find(policy->proxies.begin(), policy->proxies.end(), p), policy->proxies.end())
      << "a hidden proxy is still listed";
  // A new snapshot shows it again, on the same proxy.
  write_inbox(snapshot_json(2, 80, 60, 70));
  // 48 ms need not be enough to glide from 50 to 80, so only the direction of the movement is
  // checked below.
  ticks(3);
  EXPECT_EQ(proxy(), p);
  EXPECT_EQ(read_bool_property(p, u"bHidden"), 0);
  EXPECT_GT(p->K2_GetActorLocation().GetX(), 50) << "on its way to the new position";
}

// The file is written once and never touched again, unlike a stopped inbox with a sequence, whose
// peer goes stale in the test above.
TEST_F(FallbackProxyTest, AnInboxWithoutSequenceKeepsItsPeerFresh) {
  std::string text = snapshot_json(1, 50, 60, 70);
  // The 13 characters are the quoted key (10), the colon, the digit 1 and the comma, so the
  // remaining text is still valid JSON.
  text.erase(text.find("\"sequence\":1,"), 13);
  write_inbox(text);
  ticks(3);
  ASSERT_NE(proxy(), nullptr);
  // Seven rounds of 2000 ms plus two ticks make 14,224 ms, well past the silence that hid the
  // proxy in the stale test, yet no single gap comes near it.
  for (int i = 0; i < 7; ++i) {
    clock.advance_ms(2000);
    ticks(2);
  }
  EXPECT_EQ(read_bool_property(proxy(), u"bHidden"), 0) << "taken as the next snapshot at every read";
}

// After the reset, p is used only as an address to ask about, not to reach the destroyed actor.
// The inbox file is still on disk, so the test also shows that sequence 1 is not applied a second
// time, while sequence 2 produces a new actor.
TEST_F(FallbackProxyTest, TheSessionResetDestroysThePeersProxyAndKeepsTheDefaultContext) {
  write_inbox(snapshot_json(1, 50, 60, 70));
  ticks(3);
  AActor* p = proxy();
  ASSERT_NE(p, nullptr);
  mod->reset_session();
  EXPECT_FALSE(is_live_object(p));
  EXPECT_EQ(proxy(), nullptr);
  EXPECT_EQ(peer().proxy.remoteProxyHandle, 0U);
  EXPECT_EQ(peer().proxy.visualReady, 0);
  EXPECT_EQ(peer().server_timeline.remoteSnapshotSeen, 0);
  EXPECT_FALSE(mod->is_remote_proxy_actor(p));
  EXPECT_EQ(mod->core.selected_context, nullptr);
  ticks(4);
  EXPECT_EQ(proxy(), nullptr) << "the same snapshot does not bring it back";
  write_inbox(snapshot_json(2, 50, 60, 70));
  ticks(3);
  ASSERT_NE(proxy(), nullptr);
  EXPECT_NE(proxy(), p);
  EXPECT_EQ(read_bool_property(proxy(), u"bHidden"), 0);
}

TEST_F(FallbackProxyTest, ARawUdpSnapshotGivesTheDefaultContextAShownProxy) {
  std::uint32_t error = 0;
  auto server = Platform::DatagramSocket::open(error);
  ASSERT_TRUE(server);
  // Port 0 lets the system pick a free port, so the real number can be read from local_endpoint
  // only after the bind.
  ASSERT_EQ(server->bind({{127, 0, 0, 1}, 0}), 0U);
  mod->core.options.transport = "rawudp";
  mod->core.options.raw_udp = true;
  mod->core.options.server = "127.0.0.1";
  mod->core.options.port = server->local_endpoint().port;
  ticks(1);  // the hello
  ASSERT_TRUE(server->wait_readable(1000));
  std::array<std::byte, 512> buffer{};
  Platform::Ipv4Endpoint client{};
  // The hello's content is not checked here; its sender address is what the replies need.
  ASSERT_TRUE(server->receive_from(buffer, &client).ok());
  // Both replies leave through the socket the mod was pointed at, so they carry the expected
  // sender address and port. The snapshot asks for its type field, without which it would be
  // ignored.
  for (const std::string& text : {std::string(R"({"type":"WELCOME","playerId":3})"), snapshot_json(1, 40, 30, 20, true)}) {
    ASSERT_TRUE(server->send_to(std::as_bytes(std::span(text.data(), text.size())), client).ok());
  }
  ASSERT_TRUE(mod->net.native_udp_socket->wait_readable(1000));
  ticks(1);
  EXPECT_EQ(mod->net.playerId, 3U);
  ASSERT_NE(proxy(), nullptr);
  // One tick after arrival the proxy stands exactly at 40, so a first snapshot places it at once
  // instead of gliding there.
  EXPECT_DOUBLE_EQ(proxy()->K2_GetActorLocation().GetX(), 40);
  EXPECT_EQ(read_bool_property(proxy(), u"bHidden"), 0);
  EXPECT_EQ(peer().proxy.visualReady, 1);
}

// The snapshot is applied directly, past any transport, and remoteSnapshotSeen confirms that the
// default context holds it. The missing proxy and the empty policy lists therefore come from the
// ticks leaving that context alone, not from missing data.
TEST_F(FallbackProxyTest, OnEnetTheDefaultContextIsNeverUpdated) {
  mod->core.options.transport = "enet";
  mod->core.options.port = 1;  // nothing answers
  ASSERT_TRUE(mod->apply_json_snapshot_text(snapshot_json(1, 50, 60, 70)));
  ASSERT_EQ(peer().server_timeline.remoteSnapshotSeen, 1);
  ticks(5);
  EXPECT_EQ(proxy(), nullptr);
  EXPECT_EQ(peer().anim_feed.animationPassRequested, 0);
  EXPECT_TRUE(policy->exempted.empty());
  EXPECT_TRUE(policy->proxies.empty());
}

}  // namespace
}  // namespace Brask
