// The loaded mod joins the game server double, streams, routes a second player
// and ends for good on a ban.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "native/core/kvo_native_mod.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "platform/win32/desktop.h"
#include "platform/win32/environment.h"
#include "platform/win32/process.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/host_builder.h"
#include "testing/peers/game_server/game_server.h"

namespace Brask::Testing {
namespace {

using namespace RC::Unreal;

// The mod makes a real device key and registry record; they go to a folder of
// this test process, never into the user's own configuration.
struct PrivateConfigHome {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kvo-session-test-" + std::to_string(::getpid()));
  PrivateConfigHome() { ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1); }
  // The error_code overload reports a failed removal through ec instead of throwing, since an
  // exception leaving a destructor would end the process.
  ~PrivateConfigHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};
// At namespace scope the variable is set before main runs a test, so it is in place when the
// library loads; the folder goes at process exit.
const PrivateConfigHome g_private_config_home;

// Header bytes: the tag at 0 to 3, 35 at 4, the type at 6. The payload starts at 7 and stays zero
// until a caller fills it. size must be at least 7.
std::vector<std::uint8_t> packet(std::uint8_t type, std::size_t size) {
  std::vector<std::uint8_t> p(size, 0);
  std::memcpy(p.data(), "TRVO", 4);
  p[4] = 35;
  p[6] = type;
  return p;
}
// memcpy allows odd offsets such as 7. The value goes in host byte order, and at + 4 must not pass
// the end of p.
void put_u32(std::vector<std::uint8_t>& p, std::size_t at, std::uint32_t v) { std::memcpy(p.data() + at, &v, 4); }

// "Z:\..." names the host path, as everywhere on this machine.
std::u16string windows_path(const std::filesystem::path& path) {
  // For example, /tmp/a becomes Z:\tmp\a.
  std::u16string out = u"Z:";
  for (char c : path.string()) out.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return out;
}

// A file that can't be opened gives an empty string, so a missing status file shows up as a failed
// search for its text.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SessionLibrary, JoinsStreamsRoutesASecondPlayerAndEndsOnABan) {
  Platform::FakeClock clock;
  clock.advance_ms(100000);
  Platform::set_clock_source(clock);
  Platform::FakeDesktop desktop;
  Platform::set_desktop(desktop);
  Platform::WindowInfo info;
  info.process_id = Platform::current_process_id();
  info.title = u"Game";
  info.rect = {0, 0, 1280, 720};
  info.visible = true;
  const Platform::WindowHandle window = desktop.create_window(info);

  Platform::TempFolder local;
  ASSERT_EQ(Platform::set_environment(u"LOCALAPPDATA", windows_path(local.path)), Platform::kErrorSuccess);
  const auto status = local.path / "KvoMultiplayer" / "sessions" / "disconnect-e2e.json";
  std::filesystem::create_directories(status.parent_path());

  GameServerConfig config;
  config.player_id = 1;
  // The server must exist before the command line is built, because its port goes into -trvoPort.
  GameServerDouble server(config);
  StandIn::Reset();
  Platform::set_command_line_for_testing(u"Game.exe -trvoTransport=enet -trvoServer=127.0.0.1 -trvoPort=" +
                                         [&] {
                                           std::u16string port;
                                           for (char c : std::to_string(server.port())) port.push_back(c);
                                           return port;
                                         }() +
                                         u" -trvoServerId=00112233445566778899aabb -trvoPlayerName=Rook"
                                         u" -trvoRemoteWarmup=0 -trvoDisconnectStatus=" +
                                         windows_path(status));
  CannedGame game;
  StandIn::ModHost host;
  host.Load(KVO_NATIVE_LIBRARY_PATH);
  auto* mod = static_cast<KvoNativeMod*>(host.Mod());
  ASSERT_NE(mod, nullptr);
  host.FireEngineReady();
  auto player = game.spawn_player(FVector(100, 200, 300));

  // Two clocks run here. The mod sees 16 ms of fake time per frame, while the deadline uses real
  // time because the packets cross a real socket. The condition is tested after each frame and
  // once more at the deadline.
  auto frames_until = [&](const std::function<bool()>& done, int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      host.Frame(0.016F);
      clock.advance_ms(16);
      if (done()) return true;
      // The host pointer can be null, and then there is no socket to wait on. The wait lasts at
      // most 2 ms and reads nothing; it keeps fake time from racing far ahead of the server's
      // replies.
      if (auto* h = static_cast<ENetHost*>(mod->net.enet_host)) {
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
        enet_socket_wait(h->socket, &condition, 2);
      }
    }
    return done();
  };
  auto count_type = [&](std::uint8_t type) {
    std::size_t n = 0;
    // The size check protects the read of byte 6. The count covers everything received so far, not
    // just what came since the last call.
    for (const auto& p : server.received()) n += p.bytes.size() > 6 && p.bytes[6] == type;
    return n;
  };

  ASSERT_TRUE(frames_until([&] { return mod->net.playerId == 1; }));
  EXPECT_EQ(mod->core.local_pawn, player.pawn);
  EXPECT_EQ(server.verdict(), ProofVerdict::Accepted);
  ASSERT_TRUE(frames_until([&] { return count_type(3) >= 4; })) << "snapshots stream";

  // The second player: spawn, name and snapshots.
  auto spawn = packet(4, 19);
  // Id 2 differs from the local player's id 1, so this is a remote player.
  put_u32(spawn, 7, 2);
  auto name = packet(32, 28);
  put_u32(name, 7, 2);
  // The name field starts at 11, after the id; the 13 bytes behind "Vale" stay zero.
  std::memcpy(name.data() + 11, "Vale", 4);
  server.send(spawn);
  server.send(name);
  for (std::uint32_t sequence = 1; sequence <= 3; ++sequence) {
    auto snapshot = packet(3, 67);
    put_u32(snapshot, 7, 2);
    // Rising sequence numbers, 1 to 3, make each snapshot newer than the one before.
    put_u32(snapshot, 11, sequence);
    server.send(snapshot, 0, false);
  }
  ASSERT_TRUE(frames_until([&] { return mod->core.player_contexts.count(2) != 0; }));

  auto ban = packet(37, 169);
  // The reason code sits at 7 and the message text starts at 8. The status file must report
  // "banned", which does not occur in the text.
  ban[7] = 3;
  std::memcpy(ban.data() + 8, "cheating", 8);
  server.send(ban);
  ASSERT_TRUE(frames_until([&] { return mod->net.terminal_disconnect; }));
  EXPECT_NE(read_all(status).find("\"reason\": \"banned\""), std::string::npos);
  EXPECT_TRUE(server.wait_until([&] { return server.disconnects() == 1; }));
  // Requests made while waiting for the ban count too, so they are taken before the loop adds its
  // own.
  std::size_t closes = desktop.take_close_requests(window);
  // 100 frames of 100 ms give 10 seconds of fake time, in which a reconnection attempt would also
  // have room to show.
  for (int i = 0; i < 100; ++i) {
    host.Frame(0.016F);
    clock.advance_ms(100);
    closes += desktop.take_close_requests(window);
  }
  EXPECT_EQ(closes, 20U);
  EXPECT_EQ(server.connects(), 1) << "no reconnection after a ban";

  // The mod only forgets its ENet host; this process outlives the mod, so the
  // test ends the host's connection work here.
  enet_host_destroy(static_cast<ENetHost*>(mod->net.enet_host));
  // Cleared so that unloading does not find a pointer to the destroyed host.
  mod->net.enet_host = nullptr;
  host.Unload();
  Platform::reset_command_line();
  Platform::delete_environment(u"LOCALAPPDATA");
  // The desktop and clock are locals of this test, so the platform must let go of them before they
  // are destroyed, and only after the mod is unloaded.
  Platform::reset_desktop();
  Platform::reset_clock_source();
}

}  // namespace
}  // namespace Brask::Testing
