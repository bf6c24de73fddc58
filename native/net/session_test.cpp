// The live session against the game server double on loopback ENet: the
// handshake, the gate, terminal verdicts with their close requests, the
// packet budget, resets and the fallback transports. ENet runs in real time;
// the mod's tick count is a fake clock the tests move.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "native/core/kvo_native_mod.h"
#include "native/net/client_host.h"
#include "native/engine/engine_test_fixture.h"
#include "native/net/handshake_messages.h"
#include "native/net/join_credential.h"
#include "native/net/movement_snapshot.h"
#include "platform/win32/clock.h"
#include "platform/win32/desktop.h"
#include "platform/win32/key_storage.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/host_builder.h"
#include "testing/peers/game_server/game_server.h"

namespace Brask {
namespace {

using Testing::GameServerConfig;
using Testing::GameServerDouble;
using Testing::ProofVerdict;

// The client is given this id in lower case, while the join test configures its server with the
// same id in upper case. An accepted proof there shows that the letter case of the hex digits
// doesn't matter.
constexpr const char* kServerId = "00112233445566778899aabb";

// Builds a zeroed packet of exactly `size` bytes and fills the header: four magic bytes without a
// terminator at 0, the value 35 at byte 4 and the type at byte 6. Byte 5 stays zero. Nothing
// checks `size`, so it must be at least 7.
std::vector<std::uint8_t> packet(std::uint8_t type, std::size_t size) {
  std::vector<std::uint8_t> p(size, 0);
  std::memcpy(p.data(), "TRVO", 4);
  p[4] = 35;
  p[6] = type;
  return p;
}
// The wire fields start at odd offsets such as 7 and 11, so the value is copied with memcpy
// instead of being stored through a misaligned pointer. It lands in the machine's own byte order,
// and the caller must keep `at + 4` within the packet.
void put_u32(std::vector<std::uint8_t>& p, std::size_t at, std::uint32_t v) { std::memcpy(p.data() + at, &v, 4); }
void put_f32(std::vector<std::uint8_t>& p, std::size_t at, float v) { std::memcpy(p.data() + at, &v, 4); }

// A movement snapshot is 67 bytes with the player id at 7, the sequence at 11 and the position in
// three floats from 23 to 34. The rest stays zero, which is enough for the tests that only look at
// id, order and position.
std::vector<std::uint8_t> snapshot(std::uint32_t id, std::uint32_t sequence, float x = 1, float y = 2, float z = 3) {
  auto p = packet(3, 67);
  put_u32(p, 7, id);
  put_u32(p, 11, sequence);
  put_f32(p, 23, x);
  put_f32(p, 27, y);
  put_f32(p, 31, z);
  return p;
}
// The code sits at byte 7 and the text starts at 8, so 169 - 8 = 161 bytes is the longest reason
// that fits. One of that length leaves no zero byte behind it, and a longer one would write past
// the vector.
std::vector<std::uint8_t> ban(std::uint8_t code, std::string_view reason) {
  auto p = packet(37, 169);
  p[7] = code;
  std::memcpy(p.data() + 8, reason.data(), reason.size());
  return p;
}

// Records calls instead of playing sound. Stops go to the journal shared with the other doubles,
// so their order against policy and camera calls can be compared, while positions stay in this
// object and vanish with it. The journal is borrowed and must outlive the double.
struct SpeakerVoice : VoiceChat {
  explicit SpeakerVoice(std::vector<std::string>* j) : journal(j) {}
  void stop() override { journal->push_back("voice:stop"); }
  void set_speaker_position(std::uint32_t id, float x, float y, float z) override {
    positions.push_back({id, x, y, z});
  }
  struct Position {
    std::uint32_t id;
    float x, y, z;
  };
  std::vector<std::string>* journal;
  std::vector<Position> positions;
};

// Writes the world policy's session calls into the shared journal. A connection becomes one string
// holding the epoch and then the player id, as in "policy:connected:77:4", so a test can find it
// by plain comparison.
struct ResetPolicy : MultiplayerWorldPolicy {
  explicit ResetPolicy(std::vector<std::string>* j) : journal(j) {}
  void on_session_reset() override { journal->push_back("policy:on_session_reset"); }
  void on_mechanism_session_connected(std::uint64_t epoch, std::uint32_t id) override {
    journal->push_back("policy:connected:" + std::to_string(epoch) + ":" + std::to_string(id));
  }
  std::vector<std::string>* journal;
};

// Keeps only the reason of a cancel and ignores the camera context and the last argument. The
// reset test compares the reason text exactly.
struct CancelCamera : CameraRig {
  explicit CancelCamera(std::vector<std::string>* j) : journal(j) {}
  void cancel_all(const CameraContext&, std::string_view reason, std::uint64_t) override {
    journal->push_back("camera:cancel:" + std::string(reason));
  }
  std::vector<std::string>* journal;
};

// Owns the mod and the fakes it runs on. A test makes a server double, joins, sends packets and
// calls the mod's service rounds itself, so the mod's session advances only when the test runs it.
// Tests that loop over rows call TearDown and SetUp by hand to get a fresh mod for each row.
class SessionTest : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    // Moves the tick count well away from its start, so that a timestamp still at 0 reads as long
    // past and not as just now.
    clock.advance_ms(100000);
    Platform::set_desktop(desktop);
    // Each factory captures the fixture and makes a double that writes to the fixture's one
    // journal. The factories are moved into the mod and then called through it below, so the
    // installed doubles are the ones the tests later cast back to.
    SubObjectFactories f;
    f.voice_chat = [this] { return std::make_unique<SpeakerVoice>(&journal); };
    f.world_policy = [this] { return std::make_unique<ResetPolicy>(&journal); };
    f.camera_rig = [this] { return std::make_unique<CancelCamera>(&journal); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    mod->voice.chat = mod->factories.voice_chat();
    mod->world.policy = mod->factories.world_policy();
    mod->bridge.camera_rig = mod->factories.camera_rig();
    auto& o = mod->core.options;
    o.transport = "enet";
    o.server = "127.0.0.1";
    o.server_id = kServerId;
    o.player_name = "Rook";
    // Points the terminal disconnect report into the temporary folder, where status_file() reads
    // it back.
    o.disconnect_status_path = status_dir.path.u16string() + u"/disconnect.json";
    auto identity = std::make_unique<DeviceIdentity>(storage, registry);
    ASSERT_TRUE(identity->ensure());
    // The serial has to be read before the next line moves the identity away, because `identity`
    // is null after the move.
    mod->net.device_serial = identity->serial();
    mod->net.device_identity = std::move(identity);
  }
  void TearDown() override {
    // The mod keeps its host for the whole process; a test's process outlives many.
    if (mod && host() != nullptr) {
      // ENet allocates a host's peers together with the host, so destroying the host also ends the
      // peer. Both pointers are cleared so that nothing run later, the mod's destructor included,
      // finds a dangling one.
      destroy_enet_client_host(host());
      mod->net.enet_host = nullptr;
      mod->net.enet_peer = nullptr;
    }
    // The mod goes before the fake desktop and clock are uninstalled, so whatever its destructor
    // asks of them is still answered by the fakes.
    mod.reset();
    Platform::reset_desktop();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }

  // The cast is unchecked. It holds because SetUp installs a SpeakerVoice, so a test that installs
  // another voice chat must not call this.
  SpeakerVoice& voice() { return static_cast<SpeakerVoice&>(*mod->voice.chat); }
  ENetHost* host() { return static_cast<ENetHost*>(mod->net.enet_host); }
  // A local player standing in `game`, and raw UDP to `port` on this machine.
  void use_raw_udp(Testing::CannedGame& game, std::uint16_t port) {
    mod->core.local_pawn = game.spawn_player(FVector(5, 6, 7)).pawn;
    mod->core.options.transport = "rawudp";
    mod->core.options.raw_udp = true;
    mod->core.options.port = port;
  }
  // A server socket on this machine the mod speaks raw UDP to, after the mod's
  // first round has sent its hello; `hello` holds the hello's length.
  std::unique_ptr<Platform::DatagramSocket> raw_udp_server_after_hello(Testing::CannedGame& game,
                                                                       std::span<std::byte> buffer,
                                                                       Platform::Ipv4Endpoint& from,
                                                                       std::size_t& hello) {
    // The order matters here: the socket is bound first, with port 0 so that the system picks a
    // free one, and only then is the mod told that port and run for a round. `from` receives the
    // mod's own endpoint, which the tests use to answer it. Any failed step returns null, which
    // the callers assert on.
    std::uint32_t error = 0;
    auto server = Platform::DatagramSocket::open(error);
    if (!server || server->bind({{127, 0, 0, 1}, 0}) != 0) return nullptr;
    use_raw_udp(game, server->local_endpoint().port);
    if (!mod->service_native_udp() || !server->wait_readable(2000)) return nullptr;
    const auto received = server->receive_from(buffer, &from);
    if (!received.ok()) return nullptr;
    hello = received.bytes;
    return server;
  }

  // Service rounds until `done` or a real-time deadline; between rounds wait
  // on the host's socket rather than sleep.
  bool pump(const std::function<bool()>& done, int timeout_ms = 3000) {
    // Measures real time, not the fake clock, because ENet's own traffic and retries run in real
    // time and the fake clock stands still during a pump. The mod's throttles and timeouts
    // therefore don't advance here unless `done` moves the clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      mod->service_enet_session();
      if (done()) return true;
      if (host() != nullptr) {
        // enet_socket_wait overwrites the condition with what it found, so it is set anew before
        // each wait. The wait is capped at 5 ms to keep the loop returning to the service round
        // and the deadline.
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
        enet_socket_wait(host()->socket, &condition, 5);
      }
    }
    // One last look after the deadline, so a condition met just as time ran out still counts.
    return done();
  }
  // Reads what waits on the mod's host without the mod's session round.
  void drain_host() {
    ENetEvent event;
    while (host() != nullptr && enet_host_service(host(), &event, 0) > 0) {
      // ENet hands a received packet over to whoever reads the event, so it must be destroyed here
      // or it leaks. The mod never sees these events, and its counters don't move.
      if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    }
  }
  // The port is known only once the server double exists, so it is set here and not in SetUp. A
  // nonzero player id means the welcome was taken. False means that it did not come within pump's
  // default three seconds.
  bool join(GameServerDouble& server) {
    mod->core.options.port = server.port();
    return pump([&] { return mod->net.playerId != 0; });
  }
  std::size_t count_type(const GameServerDouble& server, std::uint8_t type) {
    // Holds one copy of the list, so that both iterators belong to the same container even if more
    // packets arrive meanwhile. The size test comes before the type byte is read, so packets of
    // six bytes or fewer are skipped.
    const auto packets = server.received();
    return std::count_if(packets.begin(), packets.end(),
                         [&](const auto& p) { return p.bytes.size() > 6 && p.bytes[6] == type; });
  }
  // Matches a whole log line exactly; a line that merely contains the text doesn't count.
  bool has_log(std::u16string_view line) const {
    const auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // The window carries this process's id and is visible, which makes it one the mod can find when
  // it wants the game closed. The disconnect test creates no window and expects the "could not
  // find game window" line instead.
  Platform::WindowHandle game_window() {
    Platform::WindowInfo info;
    info.process_id = Platform::current_process_id();
    info.title = u"Game";
    info.rect = {0, 0, 1280, 720};
    info.visible = true;
    return desktop.create_window(info);
  }
  // A missing file comes back as an empty string, which the tests use to show that no status was
  // written.
  std::string status_file() const {
    auto text = Platform::read_text_file(status_dir.path / "disconnect.json");
    return text.value;
  }

  Platform::FakeClock clock;
  Platform::FakeDesktop desktop;
  Platform::FakeKeyStorage storage;
  Platform::MemoryRegistry registry;
  Platform::TempFolder status_dir;
  std::vector<std::string> journal;
  // Declared last and so destroyed first: its doubles point at `journal`, and its device identity
  // was built on `storage` and `registry`, all of which have to outlive it.
  std::unique_ptr<KvoNativeMod> mod;
};

TEST_F(SessionTest, JoinsWithAProofTheServerVerifiesAndAnnouncesItsName) {
  GameServerConfig config;
  config.server_id = "00112233445566778899AABB";
  config.player_id = 4;
  GameServerDouble server(config);
  mod->net.reliable_snapshot_burst = 0;  // spent before the welcome: the welcome refills it
  mod->net.reliableSnapshotsSent = 9;
  ASSERT_TRUE(join(server));
  EXPECT_EQ(server.verdict(), ProofVerdict::Accepted);
  EXPECT_EQ(mod->net.reliableSnapshotsSent, 0U);
  EXPECT_EQ(mod->net.playerId, 4U);
  EXPECT_TRUE(mod->net.connected);
  EXPECT_TRUE(mod->net.session_authenticated);
  EXPECT_TRUE(mod->net.server_clock_offset_valid);
  EXPECT_EQ(mod->net.reliable_snapshot_burst, 3);
  // A bandwidth figure would have the server pace what it sends this client.
  EXPECT_EQ(host()->incomingBandwidth, 0U);
  EXPECT_EQ(host()->outgoingBandwidth, 0U);
  // The packet of type 32 reaches the server some time after the mod has taken the welcome, so the
  // test waits for it before it copies the list of received packets.
  ASSERT_TRUE(server.wait_until([&] { return count_type(server, 32) == 1; }));
  const auto packets = server.received();
  ASSERT_GE(packets.size(), 3U);
  // The first two packets are told apart by their exact sizes, 129 bytes and then 111, and their
  // order is part of the check. The assertion above makes both indexes valid.
  EXPECT_EQ(packets[0].bytes.size(), 129U);
  EXPECT_EQ(packets[1].bytes.size(), 111U);
  for (const auto& p : packets) EXPECT_TRUE(p.channel == 1 && p.reliable);
  EXPECT_TRUE(has_log(u"ENet connected"));
  EXPECT_TRUE(has_log(u"device identity proof sent"));
  // The trailing 4 is the player id from the config above. The entry shows that the world policy
  // is told of the connection with the id the server gave.
  EXPECT_NE(std::find(journal.begin(), journal.end(), "policy:connected:77:4"), journal.end());
}

// An empty server name is no address: the attempt is reported and throttled,
// and no peer is made for host 0.
TEST_F(SessionTest, AnEmptyServerNameMakesNoPeerAndIsReported) {
  auto& o = mod->core.options;
  o.server = "";
  // Both options are set before the attempt because the reason for the failure is read from the
  // debug dump, which is written into the runtime directory.
  o.debug_writes = true;
  o.runtime_directory = status_dir.path.u16string();
  EXPECT_FALSE(mod->ensure_enet_connection());
  EXPECT_EQ(mod->net.enet_peer, nullptr);
  EXPECT_EQ(mod->net.last_connect_attempt_ms, clock.tick_count_ms());
  const auto dump = Platform::read_text_file(status_dir.path / "native-mp-debug.json");
  EXPECT_NE(dump.value.find("\"detail\": \"address set host failed\""), std::string::npos) << dump.value;
}

// A connect the ENet host cannot make (no memory for the peer's channels) is
// reported and leaves no peer, so the peer state stays 0.
TEST_F(SessionTest, AConnectTheHostCannotMakeLeavesNoPeer) {
  // ENet takes plain function pointers, and a lambda converts to one only if it captures nothing.
  // A static local can be used without a capture, which lets the test switch the refusal on and
  // off.
  static bool refuse = false;
  ENetCallbacks refusing{};
  // Refuses only a block the size of three channels, so the host itself can still be created and
  // just the connect fails. The 3 has to match the number of channels the mod asks for; with
  // another count the allocation would succeed and the test would no longer reach its case.
  refusing.malloc = [](std::size_t size) -> void* {
    return refuse && size == 3 * sizeof(ENetChannel) ? nullptr : std::malloc(size);
  };
  refusing.free = [](void* p) { std::free(p); };
  // ENet's default handler for a failed allocation aborts the process. An empty one lets the null
  // result travel back to the caller.
  refusing.no_memory = [] {};
  ASSERT_EQ(enet_initialize_with_callbacks(ENET_VERSION, &refusing), 0);
  auto& o = mod->core.options;
  o.debug_writes = true;
  o.runtime_directory = status_dir.path.u16string();
  refuse = true;
  EXPECT_FALSE(mod->ensure_enet_connection());
  refuse = false;
  // The allocator is global to ENet, so the ordinary one goes back in before the checks and before
  // later tests. The host made under the refusing one may be freed under this one, since both
  // pairs end in std::malloc and std::free.
  ENetCallbacks plain{};
  plain.malloc = std::malloc;
  plain.free = std::free;
  plain.no_memory = std::abort;
  ASSERT_EQ(enet_initialize_with_callbacks(ENET_VERSION, &plain), 0);
  ASSERT_NE(host(), nullptr);
  EXPECT_EQ(mod->net.enet_peer, nullptr);
  EXPECT_EQ(mod->net.peerState, 0u);
  const auto dump = Platform::read_text_file(status_dir.path / "native-mp-debug.json");
  EXPECT_NE(dump.value.find("\"detail\": \"connect failed\""), std::string::npos) << dump.value;
}

TEST_F(SessionTest, TheJoinPasswordProofDecidesTheWelcome) {
  // The key depends on both the password and the server id, so the client's id has to be the one
  // the server uses for the proofs to agree.
  auto key = [](std::string_view password) {
    return derive_join_password_key(
        std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()), kServerId);
  };
  struct Row {
    // Without a value the mod gets no key at all, which is a different case from a wrong password.
    // The server answers both with BadJoinProof, and the second row differs from the right
    // password only in the case of its last letter.
    std::optional<std::string> key_password;
    bool welcomed;
    ProofVerdict verdict;
  } rows[] = {{"open sesame", true, ProofVerdict::Accepted},
              {"open sesamE", false, ProofVerdict::BadJoinProof},
              {std::nullopt, false, ProofVerdict::BadJoinProof}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key_password.value_or("<none>"));
    // The test framework has already run SetUp once, so each row first tears down and then builds
    // anew, and the framework's own TearDown ends the last row. Fixture members such as the clock,
    // the journal and status_dir are not rebuilt and carry over between rows.
    TearDown();
    SetUp();
    if (row.key_password) {
      mod->net.join_password_key = key(*row.key_password);
      mod->net.join_password_key_present = true;
    }
    GameServerConfig config;
    config.join_password = "open sesame";
    GameServerDouble server(config);
    mod->core.options.port = server.port();
    if (row.welcomed) {
      EXPECT_TRUE(join(server));
    } else {
      // A refused client never gets a player id, so the wait is for the server's verdict. The
      // result of the pump is not needed: on a timeout the verdict is still None and the
      // comparison below fails.
      pump([&] { return server.verdict() != ProofVerdict::None; });
      EXPECT_EQ(mod->net.playerId, 0U);
    }
    EXPECT_EQ(server.verdict(), row.verdict);
  }
}

TEST_F(SessionTest, BeforeTheWelcomeAnythingButTheHandshakeDropsThePeer) {
  struct Row {
    const char* what;
    // A full welcome is 31 bytes, as the next test sends it, so 30 is one short. It must be
    // dropped like any foreign packet and not be read as a welcome.
    std::vector<std::uint8_t> bytes;
  } rows[] = {{"snapshot", snapshot(2, 1)}, {"short welcome", packet(2, 30)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    GameServerConfig config;
    // Keeps the server from running the handshake by itself. The mod is then connected but not yet
    // welcomed, and the first packet it gets is the one under test.
    config.auto_handshake = false;
    GameServerDouble server(config);
    mod->core.options.port = server.port();
    ASSERT_TRUE(pump([&] { return server.connected() && mod->net.connected; }));
    // Resets are detected by a change of this counter, not by its value, since earlier resets may
    // have counted too. It is taken before the packet goes out.
    const auto resets = mod->net.session_resets;
    server.send(row.bytes);
    ASSERT_TRUE(pump([&] { return mod->net.session_resets != resets; }));
    EXPECT_TRUE(has_log(u"pre-Welcome packet rejected; disconnecting"));
    EXPECT_EQ(mod->net.enet_peer, nullptr);
    EXPECT_FALSE(mod->net.connected);
    // The fake clock has not moved since the drop, so equality shows that the drop itself
    // restarted the throttle. That is why the attempt below is refused and succeeds once 1000 ms
    // have been added.
    EXPECT_EQ(mod->net.last_connect_attempt_ms, clock.tick_count_ms());
    EXPECT_TRUE(server.wait_until([&] { return server.disconnects() == 1; }));
    // The next attempt waits out the throttle.
    EXPECT_FALSE(mod->ensure_enet_connection());
    clock.advance_ms(1000);
    EXPECT_TRUE(mod->ensure_enet_connection());
  }
}

TEST_F(SessionTest, AWelcomeBeforeTheProofAndASecondChallengeAreRefused) {
  {
    // The block ends this server's life before the second half starts with a fresh mod and a
    // server that does run the handshake.
    GameServerConfig config;
    config.auto_handshake = false;
    GameServerDouble server(config);
    mod->core.options.port = server.port();
    ASSERT_TRUE(pump([&] { return mod->net.connected; }));
    auto welcome = packet(2, 31);
    // Offers player id 9 in a welcome of full length, so the refusal can only come from the
    // missing proof and not from the size. The id must still be 0 afterwards.
    put_u32(welcome, 7, 9);
    server.send(welcome);
    // Reading the counter after the send is fine: no service round has run since, so the mod has
    // not seen the welcome yet.
    const auto resets = mod->net.session_resets;
    ASSERT_TRUE(pump([&] { return mod->net.session_resets != resets; }));
    EXPECT_TRUE(has_log(u"unauthenticated welcome rejected; disconnecting"));
    EXPECT_EQ(mod->net.playerId, 0U);
  }
  TearDown();
  SetUp();
  GameServerDouble server;
  ASSERT_TRUE(join(server));
  // Plants the name of another player so that the reset has something to clear. An empty map would
  // prove nothing if it had been empty before.
  mod->net.player_display_names[7] = u"Other";
  const auto resets = mod->net.session_resets;
  server.send_challenge();
  ASSERT_TRUE(pump([&] { return mod->net.session_resets != resets; }));
  EXPECT_TRUE(has_log(u"device identity challenge rejected; disconnecting"));
  // The refusal resets the session at once: nothing of it outlives the peer.
  EXPECT_EQ(mod->net.playerId, 0U);
  EXPECT_TRUE(mod->net.player_display_names.empty());
  EXPECT_NE(std::find(journal.begin(), journal.end(), "voice:stop"), journal.end());
}

TEST_F(SessionTest, ABanLatchesWritesTheStatusAndPostsAtMostTwentyCloseRequests) {
  // The window has to exist before the ban arrives, because the first close request is posted in
  // the same round that takes the notice.
  const Platform::WindowHandle window = game_window();
  // A nonzero fill makes the wipe visible: after the ban the flag must be down and each byte of
  // the key must be zero as well.
  mod->net.join_password_key.fill(0x5A);
  mod->net.join_password_key_present = true;
  GameServerDouble server;
  ASSERT_TRUE(join(server));
  server.send(ban(3, "cheating"));
  ASSERT_TRUE(pump([&] { return mod->net.terminal_disconnect; }));
  EXPECT_TRUE(has_log(u"server disconnected client: cheating"));
  EXPECT_TRUE(has_log(u"terminal server disconnect requested game close"));
  EXPECT_NE(status_file().find("\"reason\": \"banned\""), std::string::npos);
  EXPECT_NE(status_file().find("cheating"), std::string::npos);
  EXPECT_FALSE(mod->net.join_password_key_present);
  EXPECT_TRUE(std::all_of(mod->net.join_password_key.begin(), mod->net.join_password_key.end(),
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(desktop.take_close_requests(window), 1U) << "the first close request goes at once";
  EXPECT_TRUE(server.wait_until([&] { return server.disconnects() == 1; }));

  std::size_t closes = 0;
  // Forty rounds at 125 ms cover five seconds of fake time. The one request already taken above
  // plus the 19 counted here make 20, and the rounds left over show that no further one follows.
  for (int i = 0; i < 40; ++i) {
    mod->service_enet_session();
    closes += desktop.take_close_requests(window);
    clock.advance_ms(125);
  }
  EXPECT_EQ(closes, 19U);
  EXPECT_EQ(mod->net.window_close.requests(), 20);
  // Latched for the rest of the process: no reconnection.
  clock.advance_ms(5000);
  // The clock is far beyond the 1000 ms throttle by now, so the refusal comes from the terminal
  // latch and not from the wait between attempts.
  EXPECT_FALSE(mod->ensure_enet_connection());
  EXPECT_EQ(server.connects(), 1);
}

TEST_F(SessionTest, AConnectionFromAStrangerIsNeverTakenForTheSessionPeer) {
  // A second peer slot stands for the moment the session's own slot is free:
  // whoever reaches the client's port then must not get the hello to sign for.
  ENetAddress bind{};
  ASSERT_EQ(enet_address_set_host(&bind, "127.0.0.1"), 0);
  // Room for two peers and three channels, without bandwidth limits. The address leaves the port
  // at 0, so the system chooses one, and it is read back from the socket for the stranger to aim
  // at.
  ENetHost* two = enet_host_create(&bind, 2, 3, 0, 0);
  ASSERT_NE(two, nullptr);
  ENetAddress bound{};
  ASSERT_EQ(enet_socket_get_address(two->socket, &bound), 0);
  // Planted before the first attempt, so that the session's connection and the stranger's both
  // arrive at this host.
  mod->net.enet_host = two;
  GameServerDouble server;
  ASSERT_TRUE(join(server));
  ENetPeer* session_peer = static_cast<ENetPeer*>(mod->net.enet_peer);

  ENetHost* stranger = enet_host_create(nullptr, 1, 3, 0, 0);
  ASSERT_NE(stranger, nullptr);
  ENetAddress target{};
  ASSERT_EQ(enet_address_set_host(&target, "127.0.0.1"), 0);
  target.port = bound.port;
  ASSERT_NE(enet_host_connect(stranger, &target, 3, 0), nullptr);
  bool stranger_connected = false;
  std::size_t stranger_received = 0;
  // The loop runs its full 600 ms without an early exit, because it has to show that nothing is
  // sent. Both ends are serviced in turn on this one thread; without the mod's rounds the stranger
  // could not even finish connecting.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  while (std::chrono::steady_clock::now() < deadline) {
    mod->service_enet_session();
    ENetEvent event;
    while (enet_host_service(stranger, &event, 2) > 0) {
      if (event.type == ENET_EVENT_TYPE_CONNECT) stranger_connected = true;
      if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        ++stranger_received;
        enet_packet_destroy(event.packet);
      }
    }
  }
  enet_host_destroy(stranger);
  EXPECT_TRUE(stranger_connected);
  EXPECT_EQ(stranger_received, 0U);
  EXPECT_EQ(mod->net.enet_peer, session_peer);
  EXPECT_EQ(mod->net.playerId, GameServerConfig{}.player_id);
  EXPECT_EQ(mod->net.reconnects, 0U);
  // This test made the host and destroys it itself. Clearing the mod's pointers first keeps
  // TearDown from destroying it a second time.
  mod->net.enet_host = nullptr;
  mod->net.enet_peer = nullptr;
  enet_host_destroy(two);
}

TEST_F(SessionTest, DisconnectDataDecidesWhetherTheEndIsTerminal) {
  // The data sent with the disconnect picks the outcome: 5 and 6 end the session for good and give
  // the status file its reason word, while 2 and 0 allow a reconnection and write no file.
  struct Row {
    std::uint32_t data;
    bool terminal;
    const char* word;
  } rows[] = {{5, true, "server_full"}, {6, true, "invalid_password"}, {2, false, nullptr}, {0, false, nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.data);
    TearDown();
    SetUp();
    // The temporary folder outlives the rebuilt mod, so a status file left by an earlier row would
    // make a row without one fail.
    std::filesystem::remove(status_dir.path / "disconnect.json");
    GameServerDouble server;
    ASSERT_TRUE(join(server));
    const auto resets = mod->net.session_resets;
    server.disconnect_peer(row.data);
    ASSERT_TRUE(pump([&] { return mod->net.session_resets != resets; }));
    EXPECT_EQ(mod->net.terminal_disconnect, row.terminal);
    EXPECT_EQ(mod->net.playerId, 0U);
    if (row.word) {
      EXPECT_NE(status_file().find(std::string("\"reason\": \"") + row.word + "\""), std::string::npos);
      EXPECT_TRUE(has_log(u"terminal server disconnect could not find game window"));
    } else {
      EXPECT_TRUE(status_file().empty());
      // Not terminal: it connects again after the throttle. Until the mod's
      // acknowledgement reaches it, the server repeats its disconnect, and a
      // repeat read while the next connect is under way ends that attempt. In
      // the game the throttle's real second outlasts the repeats; here the
      // clock jumps, so the server's end is awaited and its repeats are read
      // while no connect is under way.
      ASSERT_TRUE(server.wait_until([&] { return server.disconnects() == 1; }));
      drain_host();
      clock.advance_ms(1000);
      EXPECT_TRUE(pump([&] { return mod->net.playerId != 0; })) << mod->net.peerState << " " << server.connects();
      EXPECT_EQ(mod->net.reconnects, 1U);
    }
  }
}

TEST_F(SessionTest, ANonTerminalNoticeIsOnlyLogged) {
  GameServerDouble server;
  ASSERT_TRUE(join(server));
  // Uses the longest reason that fits, 161 characters. The text then runs to the last byte of the
  // packet with no zero after it, and the log line must hold all of it and nothing more.
  server.send(ban(2, std::string(161, 'x')));
  ASSERT_TRUE(pump([&] { return has_log(u"server disconnected client: " + std::u16string(161, u'x')); }));
  EXPECT_FALSE(mod->net.terminal_disconnect);
  // The session goes on: the id from the welcome is still there, where a reset would have put it
  // back to 0.
  EXPECT_EQ(mod->net.playerId, 1U);
}

TEST_F(SessionTest, SnapshotsCoalescePerPlayerAndOnlyFinitePositionsReachVoice) {
  GameServerDouble server;
  ASSERT_TRUE(join(server));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // For player 2 the sequences arrive as 7, 9, 8. The newest is 9, so x must end at 11, although
  // the packet with x = 12 arrived last.
  server.send(snapshot(2, 7, 10, 20, 30));
  server.send(snapshot(2, 9, 11, 21, 31));
  server.send(snapshot(2, 8, 12, 22, 32));
  server.send(snapshot(3, 1, nan, 0, 0));
  server.send(snapshot(1, 4));  // the local player
  const auto received = mod->net.packetsReceived;
  ASSERT_TRUE(pump([&] { return mod->net.packetsReceived >= received + 5; }));
  // Compares all recorded positions with those of player 2, so one call for player 3, whose x is
  // not a number, or for the local player 1 would make the counts differ.
  ASSERT_EQ(voice().positions.size(), std::size_t(std::count_if(voice().positions.begin(), voice().positions.end(),
                                                                 [](const auto& p) { return p.id == 2; })));
  ASSERT_FALSE(voice().positions.empty());
  // Only the last position is fixed. The packets may be spread over several rounds, in which case
  // an earlier position of player 2 can rightly come before it.
  EXPECT_FLOAT_EQ(voice().positions.back().x, 11);
  EXPECT_EQ(mod->net.selfPackets, 1U);
}

TEST_F(SessionTest, SnapshotsOfARoundThatResetTheSessionAreDiscarded) {
  GameServerDouble server;
  ASSERT_TRUE(join(server));
  // A snapshot and then a challenge after the welcome, in one datagram: the
  // refusal resets the session inside the round, and the snapshot must not
  // revive a player of the session that is gone.
  auto challenge = packet(58, 84);
  challenge[7] = 1;
  challenge[48] = 1;
  const auto resets = mod->net.session_resets;
  server.send_batch({snapshot(2, 3), challenge});
  ASSERT_TRUE(pump([&] { return mod->net.session_resets != resets; }));
  EXPECT_EQ(mod->net.packetsReceived, 4U) << "challenge, welcome, snapshot, second challenge";
  EXPECT_TRUE(voice().positions.empty());
}

TEST_F(SessionTest, ATerminalNoticeStopsTheRoundBeforeItsSnapshotsApply) {
  GameServerDouble server;
  ASSERT_TRUE(join(server));
  // The first snapshot is read but not yet applied when the notice comes, and the one behind the
  // notice is not read at all. That gives four packets in the count instead of five.
  server.send_batch({snapshot(2, 3), ban(4, "kicked"), snapshot(3, 3)});
  ASSERT_TRUE(pump([&] { return mod->net.terminal_disconnect; }));
  EXPECT_EQ(mod->net.packetsReceived, 4U) << "challenge, welcome, snapshot, notice; the round stopped there";
  EXPECT_TRUE(voice().positions.empty());
}

TEST_F(SessionTest, ARoundTakesAtMostTheBudgetOfTenThousandQueuedPackets) {
  GameServerDouble server;
  ASSERT_TRUE(join(server));
  // Lowered only after the join, so the handshake runs under the normal budget.
  mod->core.options.packet_budget = 16;
  // Sent unreliably on channel 0, so some of the flood may be lost on the way. The loop below
  // therefore can't insist on all 10000 and also stops when no more arrive.
  for (std::uint32_t i = 0; i < 10000; ++i) server.send(snapshot(2, i + 1), 0, false);
  const auto start = mod->net.packetsReceived;
  std::uint32_t largest = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (mod->net.packetsReceived - start < 10000 && std::chrono::steady_clock::now() < deadline) {
    // The difference across a single service round is what the budget limits, so the count is
    // taken right before and right after it.
    const auto before = mod->net.packetsReceived;
    mod->service_enet_session();
    largest = std::max(largest, mod->net.packetsReceived - before);
    if (mod->net.packetsReceived == before) {
      enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
      enet_socket_wait(host()->socket, &condition, 20);
      if (server.received().size() > 0 && mod->net.packetsReceived - start > 0 &&
          mod->net.packetsReceived == before) {
        // Unreliable datagrams beyond the socket buffer may be lost; stop once quiet.
        if (!pump([&] { return mod->net.packetsReceived != before; }, 200)) break;
      }
    }
  }
  // More than one budget's worth must have arrived in total. Otherwise the limit below would hold
  // merely because there was too little traffic to test it.
  EXPECT_GT(mod->net.packetsReceived - start, 16U);
  EXPECT_LE(largest, 16U);
}

// Each new player costs a context; a round makes room for 16 and leaves the
// rest of a flood of new ids queued for the next rounds, losing none.
TEST_F(SessionTest, ARoundMakesRoomForSixteenNewPlayersAndTheRestWait) {
  GameServerDouble server;
  ASSERT_TRUE(join(server));
  std::vector<std::vector<std::uint8_t>> spawns;
  for (std::uint32_t id = 100; id < 140; ++id) {
    auto p = packet(4, 19);
    put_u32(p, 7, id);
    spawns.push_back(std::move(p));
  }
  server.send_batch(spawns);
  const auto received = mod->net.packetsReceived;
  std::size_t most_per_round = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (mod->net.packetsReceived < received + 40 && std::chrono::steady_clock::now() < deadline) {
    // Measures how many contexts one round adds. With 40 new ids and 16 a round, the growth can go
    // 16, 16, 8, so the largest step is 16 and the total still reaches 40.
    const std::size_t before = mod->core.player_contexts.size();
    mod->service_enet_session();
    most_per_round = std::max(most_per_round, mod->core.player_contexts.size() - before);
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
    enet_socket_wait(host()->socket, &condition, 5);
  }
  EXPECT_EQ(mod->core.player_contexts.size(), 40U);
  EXPECT_EQ(mod->core.playerContextLimit, 0U);
  EXPECT_EQ(most_per_round, 16U) << "the batch arrives in one datagram; a round takes 16 of it";
}

// A flood of new ids only waits its turn: what the server sent after it (a
// known player's snapshot, then the end of the connection) still arrives.
TEST_F(SessionTest, AFloodOfNewPlayersHoldsBackNeitherAKnownPlayerNorTheDisconnect) {
  GameServerDouble server;
  ASSERT_TRUE(join(server));
  // Player 50 gets its context before the flood, so its later snapshot needs no new room and must
  // not be held back with the new ids.
  server.send_batch({snapshot(50, 1)});
  ASSERT_TRUE(pump([&] { return mod->find_player_context(50) != nullptr; }));
  std::vector<std::vector<std::uint8_t>> flood;
  for (std::uint32_t id = 1000; id < 1200; ++id) {
    auto p = packet(4, 19);
    put_u32(p, 7, id);
    flood.push_back(std::move(p));
  }
  // In the middle of a round that makes room for its 16.
  flood.insert(flood.begin() + 100, snapshot(50, 2, 40, 50, 60));
  server.send_batch(flood);
  // Sequence 2 is the snapshot placed at index 100 of the flood. At 16 new players a round, six
  // rounds take the first 96, so it falls within the seventh.
  ASSERT_TRUE(pump([&] { return mod->find_player_context(50)->movement.remoteSequence == 2.0; }));
  // The 200 ids from 1000 to 1199 and the already known player 50 make 201.
  EXPECT_TRUE(pump([&] { return mod->core.player_contexts.size() == 201U; }));
  const auto resets = mod->net.session_resets;
  // Takes the known player's snapshot out again, so that what remains are 200 spawns. They are
  // renumbered from 1200 to 1399, because ids that already have a context would no longer count as
  // new.
  flood.erase(flood.begin() + 100);
  for (std::uint32_t i = 0; i < flood.size(); ++i) put_u32(flood[i], 7, 1200 + i);
  server.send_batch(flood);
  server.disconnect_peer(0);
  EXPECT_TRUE(pump([&] { return mod->net.session_resets != resets; }));
}

TEST_F(SessionTest, AConnectThatNeverCompletesTimesOutAndWaitsBeforeTheNextAttempt) {
  mod->core.options.port = 9;  // nothing answers there
  ASSERT_TRUE(mod->ensure_enet_connection());
  ASSERT_NE(mod->net.enet_peer, nullptr);
  EXPECT_GE(mod->net.peerState, 1U);
  // Gives the timeout's reset a player context to work on, and the selection is cleared again so
  // that the connection code starts with none selected.
  ASSERT_TRUE(mod->select_player_context(5, true));
  mod->clear_player_context_selection();
  // An offset of an earlier session, as its readers see it.
  mod->net.server_clock_offset_valid = true;
  // Copies the offset to the items and the world environment, which keep their own flags. The
  // timeout has to clear those copies too, as checked below.
  mod->publish_server_clock_offset();
  // The limit itself is still allowed: at 5000 ms the attempt goes on, and at 5001 ms it is given
  // up.
  clock.advance_ms(5000);
  EXPECT_TRUE(mod->ensure_enet_connection()) << "5000 ms is still within the limit";
  clock.advance_ms(1);
  EXPECT_FALSE(mod->ensure_enet_connection());
  EXPECT_EQ(mod->net.enet_peer, nullptr);
  EXPECT_FALSE(mod->items.server_clock_offset_valid);
  EXPECT_FALSE(mod->world.world_environment.clock_offset_known);
  EXPECT_EQ(mod->net.lastResetReason, "connect-timeout");
  EXPECT_EQ(mod->net.streamResets, 1U);
  // The throttle counts from the timeout and not from the start of the attempt. After 999 ms it
  // still refuses, and after 1000 ms a new attempt is made.
  clock.advance_ms(999);
  EXPECT_FALSE(mod->ensure_enet_connection());
  clock.advance_ms(1);
  EXPECT_TRUE(mod->ensure_enet_connection());
  EXPECT_NE(mod->net.enet_peer, nullptr);
}

// A reset stream forgets which armor the player wore and was building: the
// multiplayer dump shows each catalog index as unknown (255).
TEST_F(SessionTest, AStreamResetForgetsTheCatalogIndexes) {
  ASSERT_TRUE(mod->select_player_context(5, true));
  PlayerContext& c = mod->current_player_context();
  // These pointers are read again after the reset, so they rely on the reset changing the context
  // in place and not erasing or moving it.
  std::uint8_t* const fields[] = {&c.appearance.appliedCatalogIndex, &c.appearance.remoteArmorCatalogIndex,
                                  &c.mutable_state.mutableRequestedCatalogIndex,
                                  &c.mutable_state.mutableReadyCatalogIndex};
  for (std::uint8_t* f : fields) *f = 3;
  mod->clear_player_context_selection();
  mod->reset_network_stream(5, true, u"peer-not-connected");
  for (std::size_t i = 0; i < std::size(fields); ++i) EXPECT_EQ(*fields[i], 255) << i;
}

TEST_F(SessionTest, OnlyTheExactTransportNameEnetMakesAHost) {
  // The first name differs from the accepted one only in its capitals, so it shows that the
  // comparison is exact. One mod serves all four rows, since none of them may leave a host behind.
  for (const char* transport : {"ENet", "file", "rawudp", ""}) {
    mod->core.options.transport = transport;
    EXPECT_FALSE(mod->ensure_enet_connection()) << transport;
    EXPECT_EQ(mod->net.enet_host, nullptr) << transport;
  }
}

TEST_F(SessionTest, TheSessionResetRunsItsStepsInOrder) {
  // The steps are recorded only while the trace is on. The lines below then give each piece of
  // state a value other than its default, so that the checks after the reset can tell cleared from
  // never set.
  mod->net.session_trace.enabled = true;
  mod->net.playerId = 3;
  mod->net.connected = true;
  mod->net.session_authenticated = true;
  mod->net.departed_player_ids.insert(8);
  mod->net.player_display_names[2] = u"B";
  mod->voice.local_flags.muted = true;
  mod->net.server_clock_offset_valid = true;
  mod->publish_server_clock_offset();
  mod->items.armor.enabled = true;
  mod->items.armor.canonical_revision = 9;
  mod->avatars.monster_states[42].needs_spawn = true;
  mod->net.monster_nameplates[42].name = u"Wolf";
  mod->reset_session();
  // Copied into strings so that the whole list is compared at once, order included. A step that is
  // added, dropped or moved in the reset has to be matched here.
  const std::vector<std::string> steps(mod->net.session_trace.steps.begin(), mod->net.session_trace.steps.end());
  EXPECT_EQ(steps, (std::vector<std::string>{"retire_customization_owners", "clear_authorities", "cancel_camera",
                                             "destroy_remote_visuals", "stop_scripted_animation", "clear_session",
                                             "clear_world_items_and_monsters", "world_policy_reset", "clear_roster",
                                             "stop_voice", "forget_peer"}));
  // The doubles confirm the trace from the other side: the camera, the policy and the voice are
  // called in the same order as their steps above.
  EXPECT_EQ(journal, (std::vector<std::string>{"camera:cancel:camera-session-disconnected", "policy:on_session_reset",
                                               "voice:stop"}));
  EXPECT_EQ(mod->net.playerId, 0U);
  EXPECT_FALSE(mod->net.connected || mod->net.session_authenticated || mod->net.server_clock_offset_valid);
  EXPECT_TRUE(mod->net.departed_player_ids.empty() && mod->net.player_display_names.empty());
  EXPECT_FALSE(mod->voice.local_flags.muted);
  EXPECT_FALSE(mod->items.armor.enabled || mod->items.armor.canonical_revision != 0);
  EXPECT_FALSE(mod->items.server_clock_offset_valid || mod->world.world_environment.clock_offset_known);
  EXPECT_EQ(mod->net.last_connect_attempt_ms, clock.tick_count_ms());
  EXPECT_TRUE(has_log(u"ENet disconnected"));
  // Every monster proxy goes with the session.
  const ServerMonsterRecord& monster = mod->avatars.monster_states.at(42);
  // The record is not erased by the reset but marked: no spawn any more, a despawn pending, and
  // removal after that. `at` would throw if the record were already gone.
  EXPECT_TRUE(!monster.needs_spawn && monster.despawn_pending && monster.erase_after_despawn);
  EXPECT_TRUE(mod->net.monster_nameplates.empty());
}

TEST_F(SessionTest, TheNetworkTickStreamsSnapshotsBurstingThreeReliableFirst) {
  Testing::CannedGame game;
  auto player = game.spawn_player(FVector(100, 200, 300));
  GameServerDouble server;
  mod->core.options.port = server.port();
  mod->core.local_pawn = player.pawn;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // There is no explicit join, because network_tick makes the connection, services it and sends
  // the snapshots. The loop only moves the fake clock by 10 ms a round and waits briefly for
  // traffic.
  while (count_type(server, 3) < 5 && std::chrono::steady_clock::now() < deadline) {
    mod->network_tick();
    clock.advance(std::chrono::milliseconds(10));
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
    // The host is checked first since it may not have been made yet.
    if (host() != nullptr) enet_socket_wait(host()->socket, &condition, 2);
  }
  EXPECT_EQ(mod->core.local_pawn, player.pawn);
  std::vector<Testing::ReceivedPacket> snapshots;
  // The length is tested before the type byte is read, so a short packet can't be indexed past its
  // end. Handshake packets are filtered out by the same test.
  for (const auto& p : server.received())
    if (p.bytes.size() == 67 && p.bytes[6] == 3) snapshots.push_back(p);
  ASSERT_GE(snapshots.size(), 5U);
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    SCOPED_TRACE(i);
    // The first three go out reliably on channel 1, and from the fourth on they are unreliable on
    // channel 0.
    EXPECT_EQ(snapshots[i].reliable, i < 3);
    EXPECT_EQ(snapshots[i].channel, i < 3 ? 1 : 0);
    auto fields = decode_movement_snapshot(snapshots[i].bytes);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->player_id, 1U);
    EXPECT_FLOAT_EQ(fields->position[0], 100);
    // Each sequence must be greater than the one before, across the change from reliable to
    // unreliable as well, because a receiver drops a snapshot that is older than the last it took.
    if (i > 0) {
      EXPECT_GT(fields->sequence, decode_movement_snapshot(snapshots[i - 1].bytes)->sequence);
    }
  }
}

// With the actor-tick hook on time there is no fallback pass; the game-thread
// tick's session poll sends the reliable burst itself.
TEST_F(SessionTest, TheGameThreadTickPollSendsTheReliableBurst) {
  Testing::CannedGame game;
  auto player = game.spawn_player(FVector(100, 200, 300));
  GameServerDouble server;
  mod->core.options.port = server.port();
  mod->core.local_pawn = player.pawn;
  mod->core.main_map_loaded = true;
  mod->core.hooks.actor_tick = true;
  RC::Unreal::UEngine* engine = RC::Unreal::StandIn::GetEngine();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (count_type(server, 3) < 3 && std::chrono::steady_clock::now() < deadline) {
    // The welcome's state-request warm-up is what makes the tick poll.
    if (mod->net.playerId == 0) {
      // Until the welcome the test drives the connection by hand. From then on it calls only
      // game_thread_tick, so the snapshots counted below have to come from that path.
      mod->ensure_enet_connection();
      mod->service_enet_session();
    } else {
      // The actor tick reaches the pawn every frame: no fallback pass sends one.
      mod->core.tick.last_actor_tick_frame = static_cast<std::int64_t>(mod->core.update_counter.load()) + 1;
      mod->game_thread_tick(engine, 0.016F);
    }
    clock.advance(std::chrono::milliseconds(10));
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
    if (host() != nullptr) enet_socket_wait(host()->socket, &condition, 2);
  }
  std::vector<Testing::ReceivedPacket> snapshots;
  for (const auto& p : server.received())
    if (p.bytes.size() == 67 && p.bytes[6] == 3) snapshots.push_back(p);
  // Exactly three: the burst is used up, as the counter at 0 confirms, and no unreliable snapshot
  // from another path has joined them.
  ASSERT_EQ(snapshots.size(), 3U);
  for (const auto& s : snapshots) EXPECT_TRUE(s.reliable && s.channel == 1);
  EXPECT_EQ(mod->net.reliable_snapshot_burst, 0);
}

TEST_F(SessionTest, RawUdpListensOnlyToTheServer) {
  std::uint32_t error = 0;
  auto forger = Platform::DatagramSocket::open(error);
  ASSERT_TRUE(forger);
  // The forger has the same loopback address as the server and differs only in its port, so the
  // mod must compare the port as well as the address.
  ASSERT_EQ(forger->bind({{127, 0, 0, 1}, 0}), 0U);
  Testing::CannedGame game;
  std::array<std::byte, 8192> buffer{};
  Platform::Ipv4Endpoint from;
  std::size_t hello = 0;
  auto server = raw_udp_server_after_hello(game, buffer, from, hello);
  ASSERT_TRUE(server);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(buffer.data()), hello).find("HELLO"), std::string::npos);

  auto send = [&](Platform::DatagramSocket& s, std::string_view text) {
    ASSERT_TRUE(s.send_to(std::as_bytes(std::span(text.data(), text.size())), from).ok());
  };
  // Well formed in every respect but its sender. The id 66 would show at once if the datagram were
  // taken.
  send(*forger, R"({"type":"WELCOME","playerId":66})");
  clock.advance_ms(10);
  mod->read_udp_datagrams();
  EXPECT_EQ(mod->net.playerId, 0U) << "a forged welcome changes nothing";
  // The negative id must not keep the following welcome from being taken, and the fraction of 7.9
  // is dropped, which leaves player 7.
  send(*server, R"({"type":"WELCOME","playerId":-1})");
  send(*server, R"({"type":"WELCOME","playerId":7.9})");
  ASSERT_TRUE(mod->net.native_udp_socket->wait_readable(2000));
  mod->read_udp_datagrams();
  EXPECT_EQ(mod->net.playerId, 7U);
  ASSERT_TRUE(mod->service_native_udp());
  ASSERT_TRUE(server->wait_readable(2000));
  auto snap = server->receive_from(buffer, nullptr);
  ASSERT_TRUE(snap.ok());
  const std::string text(reinterpret_cast<const char*>(buffer.data()), snap.bytes);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The datagram's id field begins with 0 although the mod now holds id 7.
  EXPECT_EQ(text.rfind(R"({"type":"SNAPSHOT","playerId":0)", 0), 0U) << text;
}

// A welcome behind a full read of 16 datagrams is taken by the read that
// follows the next hello, in the same round.
TEST_F(SessionTest, RawUdpReadsAgainAfterEachHello) {
  Testing::CannedGame game;
  std::array<std::byte, 8192> buffer{};
  Platform::Ipv4Endpoint from;
  std::size_t hello = 0;
  auto server = raw_udp_server_after_hello(game, buffer, from, hello);
  ASSERT_TRUE(server);
  auto send = [&](std::string_view text) {
    ASSERT_TRUE(server->send_to(std::as_bytes(std::span(text.data(), text.size())), from).ok());
  };
  // The 16 pings fill one whole read, which leaves the welcome as the seventeenth datagram, still
  // waiting in the socket.
  for (int i = 0; i < 16; ++i) send(R"({"type":"PING"})");
  send(R"({"type":"WELCOME","playerId":4})");
  ASSERT_TRUE(mod->net.native_udp_socket->wait_readable(2000));
  // Moves past the interval between hellos, so the coming round sends another and then reads a
  // second time. Without that second read the id would still be 0 after the round.
  clock.advance_ms(1001);
  ASSERT_TRUE(mod->service_native_udp());
  EXPECT_EQ(mod->net.playerId, 4U);
  ASSERT_TRUE(server->wait_readable(2000));
  ASSERT_TRUE(server->receive_from(buffer, &from).ok());
  EXPECT_NE(std::string_view(reinterpret_cast<const char*>(buffer.data()), 80).find("HELLO"), std::string_view::npos);
  // After the welcome the pawn's snapshot goes out; without a pawn there is
  // no snapshot and nothing goes out.
  clock.advance_ms(100);
  ASSERT_TRUE(mod->service_native_udp());
  ASSERT_TRUE(server->wait_readable(2000));
  ASSERT_TRUE(server->receive_from(buffer, &from).ok());
  // Remembers when the last snapshot went out. The same 100 ms pass again below, but without a
  // pawn the time must not change, and a wait of zero finds nothing at the server.
  const double sent = mod->net.last_udp_snapshot_ms;
  EXPECT_GE(sent, 0);
  mod->core.local_pawn = nullptr;
  clock.advance_ms(100);
  ASSERT_TRUE(mod->service_native_udp());
  EXPECT_EQ(mod->net.last_udp_snapshot_ms, sent);
  EXPECT_FALSE(server->wait_readable(0));
}

// Without a local pawn the tick reports it in the multiplayer dump, but only
// more than 300 ticks after the dump's last report.
TEST_F(SessionTest, WithoutALocalPawnTheDumpSaysSoAfter300QuietTicks) {
  mod->core.options.runtime_directory = status_dir.path.u16string();
  mod->core.options.debug_writes = true;
  const auto dump = status_dir.path / "native-mp-debug.json";
  // The gap has to be more than 300 ticks: 301 - 0 and 1001 - 700 give 301 and are reported, while
  // 300 - 0 and 1000 - 700 give exactly 300 and are not.
  struct Row {
    std::uint64_t tick;
    bool known;
    std::uint64_t last;
    bool reported;
  } rows[] = {{301, false, 0, true}, {300, false, 0, false}, {1001, true, 700, true}, {1000, true, 700, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tick);
    // Removed before each row, so that the mere existence of the file tells whether this tick
    // reported.
    std::filesystem::remove(dump);
    mod->core.update_counter = r.tick;
    mod->diagnostics.last_mp_debug_write_known = r.known;
    mod->diagnostics.last_mp_debug_write_tick = r.last;
    mod->network_tick();
    ASSERT_EQ(std::filesystem::exists(dump), r.reported);
    if (!r.reported) continue;
    const std::string text = Platform::read_text_file(dump).value;
    EXPECT_NE(text.find("\"stage\": \"find_local_player_actor\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"detail\": \"not-found\""), std::string::npos) << text;
  }
}

TEST_F(SessionTest, TheFileTransportWritesTheOutboxEveryOtherRound) {
  Testing::CannedGame game;
  auto player = game.spawn_player(FVector(5, 6, 7));
  mod->core.local_pawn = player.pawn;
  mod->core.options.transport = "file";
  mod->core.options.runtime_directory = status_dir.path.u16string();
  mod->core.update_counter.store(10);
  mod->network_tick();
  const auto outbox = status_dir.path / "outbox" / "local_snapshot.json";
  ASSERT_TRUE(std::filesystem::exists(outbox));
  const std::string first = Platform::read_text_file(outbox).value;
  // The outbox snapshot has no type field, unlike the raw UDP text, which begins with one.
  EXPECT_EQ(first.find("\"type\""), std::string::npos);
  mod->core.update_counter.store(11);
  // Time moves on while the counter is odd, so a write on tick 11 would have a later time to
  // record. Unchanged text shows that the tick skipped the file, and tick 12 then writes new text.
  clock.advance_ms(50);
  mod->network_tick();
  EXPECT_EQ(Platform::read_text_file(outbox).value, first);
  mod->core.update_counter.store(12);
  mod->network_tick();
  EXPECT_NE(Platform::read_text_file(outbox).value, first);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

TEST_F(SessionTest, AWorldEnvironmentIsStoredOnlyInRangeAndItsAcknowledgementGoesOut) {
  GameServerDouble server;
  ASSERT_TRUE(join(server));
  // Fills just the two fields whose range is checked here: the minute in bytes 23 and 24 and the
  // weather in byte 33.
  auto environment = [](std::uint16_t minute, std::uint8_t weather) {
    auto p = packet(38, 37);
    std::memcpy(p.data() + 23, &minute, 2);
    p[33] = weather;
    return p;
  };
  SnapshotCoalescer round;
  // The packets are given straight to the dispatcher, past ENet. A day has 24 * 60 = 1440 minutes,
  // so 1440 is the first value out of range and 1439, used below, the last one within it. For the
  // weather, 5 is refused and 4 is taken.
  mod->dispatch_server_packet(environment(1440, 0), 1, true, round);
  EXPECT_FALSE(mod->world.world_environment.received);
  EXPECT_EQ(mod->world.world_environment.apply_status, u"packet-rejected");
  EXPECT_TRUE(has_log(u"invalid server world environment packet rejected"));
  mod->dispatch_server_packet(environment(5, 5), 1, true, round);
  EXPECT_FALSE(mod->world.world_environment.received);
  mod->dispatch_server_packet(environment(1439, 4), 1, true, round);
  EXPECT_TRUE(mod->world.world_environment.received && mod->world.world_environment.pending);
  EXPECT_EQ(mod->world.world_environment.apply_status, u"packet-received");
  EXPECT_EQ(mod->world.world_environment.packet[33], 4);

  // Set by hand, since no game is here to apply the environment. The next service rounds must then
  // send the acknowledgement once and take the flag down.
  mod->world.world_environment.ack_send_pending = true;
  ASSERT_TRUE(pump([&] { return count_type(server, 39) == 1; }));
  EXPECT_FALSE(mod->world.world_environment.ack_send_pending);
  EXPECT_EQ(mod->net.acksSent, 1U);
  for (const auto& p : server.received()) {
    if (p.bytes[6] != 39) continue;
    ASSERT_EQ(p.bytes.size(), 27U);
    EXPECT_EQ(p.bytes[7], 1) << "the local player id";
    std::uint64_t tick = 0;
    // The tick is an eight-byte value at offset 15. It can be compared for equality because the
    // fake clock has stood still since the packet was sent.
    std::memcpy(&tick, p.bytes.data() + 15, 8);
    EXPECT_EQ(tick, clock.tick_count_ms());
  }
}

TEST_F(SessionTest, TheItemsSendersGoOutReliableOnChannelOneWithTheirExactBytes) {
  GameServerDouble server;
  // Set before the join, so that the 0 expected afterwards shows the start of a session resetting
  // the sequence.
  mod->items.armor.intent_sequence = 9;
  ASSERT_TRUE(join(server));
  EXPECT_EQ(mod->items.armor.intent_sequence, 0U);
  EXPECT_TRUE(mod->items.server_clock_offset_valid && mod->world.world_environment.clock_offset_known);
  EXPECT_EQ(mod->items.server_clock_offset_ms, mod->net.server_clock_offset_ms);
  // The world keeps the offset in whole milliseconds, so the session's value is converted the same
  // way before the two are compared.
  EXPECT_EQ(mod->world.world_environment.clock_offset_ms, static_cast<std::int64_t>(mod->net.server_clock_offset_ms));
  // The welcome asks for the progression state, then announces the presence.
  ASSERT_TRUE(server.wait_until([&] { return count_type(server, 19) == 1 && count_type(server, 14) == 1; }));
  // A packet of 36 bytes whose last field, the float at 32, ends exactly at its end. Distinct
  // values in several places would reveal a sender that shifts, cuts or rewrites the bytes.
  auto state = packet(9, 36);
  put_u32(state, 7, 1);
  put_u32(state, 11, 42);
  state[23] = 2;
  put_f32(state, 32, 17.5F);
  // Taken once the server has both packets that follow the welcome, so that the single send below
  // accounts for the whole difference of one.
  const auto sent_before = mod->net.packetsSent;
  ASSERT_TRUE(mod->items_session_connected());
  ASSERT_TRUE(mod->send_items_packet(state));
  EXPECT_EQ(mod->net.packetsSent, sent_before + 1);
  ASSERT_TRUE(server.wait_until([&] { return count_type(server, 9) == 1; }));
  for (const auto& p : server.received()) {
    if (p.bytes[6] == 14 || p.bytes[6] == 19) {
      EXPECT_TRUE(p.channel == 1 && p.reliable);
    }
    if (p.bytes[6] != 9) continue;
    EXPECT_EQ(p.bytes, state);
    EXPECT_TRUE(p.channel == 1 && p.reliable);
  }
}

}  // namespace
}  // namespace Brask
