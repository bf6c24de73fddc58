// kvo_game_server: the relay server double as a program for local sessions.
// Prints "port=<p>" once it listens, then one line per client event. Commands
// come a line at a time from the control file (appended to while it runs);
// it ends on the stop file, "quit", or TERM, disconnecting everyone first;
// "vanish" ends it at once with no disconnect, as a server that lost power.
// With --voice it also runs the voice server double on a port of its own
// ("voice-port=<p>" after "port=<p>"), hands each joined player a voice
// ticket for it and relays the players' voices to one another.
// --identity gives the player of that name an identity (body, head and skin
// catalog indexes) the relay sends about it to everyone. --players-event names
// the resource whose scripts hear "players" (who is on) at each join and leave.
//
//   kvo_game_server [--port <p>] [--bots <n>] [--seed <s>] [--join-password <text>]
//                   [--max-clients <n>] [--bot-rate <hz>] [--bots-north <units>] [--control-file <file>]
//                   [--stop-file <file>] [--stats <file>] [--monster-near <name>] [--voice]
//                   [--identity <name>=<body>/<head>/<skin>] [--players-event <resource>]
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "testing/peers/game_server/relay_server.h"
#include "testing/peers/game_server/voice_relay.h"
#include "testing/program_options/program_options.h"

namespace {

constexpr const char* kUsage =
    "usage: kvo_game_server [--port <p>] [--bots <n>] [--seed <s>] [--join-password <text>]\n"
    "                       [--max-clients <n>] [--bot-rate <hz>] [--bots-north <units>] [--control-file <file>]\n"
    "                       [--stop-file <file>] [--stats <file>] [--monster-near <name>] [--voice]\n"
    "                       [--identity <name>=<body>/<head>/<skin>] [--players-event <resource>]\n";
constexpr std::size_t kMaxCommandLine = 1024;

// "<name>=<body>/<head>/<skin>", each index 0 to 255.
std::pair<std::string, Brask::Testing::RelayConfig::Identity> parse_identity(const std::string& text) {
  const auto fail = [&]() -> std::pair<std::string, Brask::Testing::RelayConfig::Identity> {
    throw Brask::Testing::OptionError("--identity: expected <name>=<body>/<head>/<skin>: " +
                                      Brask::Testing::shown_argument(text));
  };
  const std::size_t eq = text.find('=');
  if (eq == 0 || eq == std::string::npos || eq > 16) return fail();
  std::uint8_t values[3]{};
  std::size_t at = eq + 1;
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = i < 2 ? text.find('/', at) : text.size();
    if (end == std::string::npos || end == at || end - at > 3 ||
        text.find_first_not_of("0123456789", at) < end)
      return fail();
    const int v = std::stoi(text.substr(at, end - at));
    if (v > 255) return fail();
    values[i] = std::uint8_t(v);
    at = end + 1;
  }
  return {text.substr(0, eq), {values[0], values[1], values[2]}};
}

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// Reads the complete lines appended since the last call; a line longer than
// the bound is skipped whole.
class ControlFile {
 public:
  explicit ControlFile(std::filesystem::path path) : path_(std::move(path)) {}
  template <typename F>
  void poll(F&& each) {
    if (path_.empty()) return;
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    in.seekg(std::streamoff(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    for (std::size_t nl = chunk.find('\n'); nl != std::string::npos; nl = chunk.find('\n', start)) {
      std::string line = chunk.substr(start, nl - start);
      start = nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() <= kMaxCommandLine && !line.empty()) each(line);
    }
    offset_ += start;
  }

 private:
  std::filesystem::path path_;
  std::size_t offset_ = 0;
};

void write_stats(const std::filesystem::path& path, const Brask::Testing::RelayServer& server,
                 const Brask::Testing::VoiceRelay* voice) {
  if (path.empty()) return;
  const auto temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << "{\"refused\":" << server.refused() << ",\"players\":[";
    bool first = true;
    for (const auto& p : server.players()) {
      out << (first ? "" : ",") << "{\"id\":" << p.id << ",\"snapshotsIn\":" << p.snapshots_in
          << ",\"relayedIn\":" << p.relayed_in << ",\"eventsIn\":" << p.events_in
          << ",\"snapshotsOut\":" << p.snapshots_out << ",\"monsterHits\":" << p.monster_hits << "}";
      first = false;
    }
    out << "]";
    if (voice != nullptr) {
      const auto& v = voice->stats();
      out << ",\"voice\":{\"accepted\":" << v.accepted << ",\"refused\":" << v.refused
          << ",\"framesIn\":" << v.frames_in << ",\"framesOut\":" << v.frames_out << ",\"dropped\":" << v.dropped
          << "}";
    }
    out << "}\n";
  }
  std::filesystem::rename(temporary, path);
}

int run(const Brask::Testing::ProgramOptions& options) {
  Brask::Testing::RelayConfig config;
  config.port = std::uint16_t(options.number("--port", 0, 65535));
  config.bots = std::uint32_t(options.number("--bots", 0, 63));
  config.seed = options.number("--seed", 1, UINT64_MAX);
  config.max_clients = options.number("--max-clients", 64, 64);
  config.bot_rate_hz = double(options.number("--bot-rate", 30, 1000));
  config.bots_north = float(options.number("--bots-north", 0, 1000000));
  if (auto password = options.value("--join-password")) config.join_password = *password;
  config.monster_near = options.value_or("--monster-near", "");
  if (auto identity = options.value("--identity")) config.identities.insert(parse_identity(*identity));
  config.players_event_resource = options.value_or("--players-event", "");
  const std::filesystem::path stop_file = options.value_or("--stop-file", "");
  const std::filesystem::path stats_file = options.value_or("--stats", "");
  ControlFile control(options.value_or("--control-file", ""));

  const auto log = [](const std::string& line) { std::cout << line << std::endl; };
  std::unique_ptr<Brask::Testing::VoiceRelay> voice;
  if (options.flag("--voice")) {
    Brask::Testing::VoiceRelayConfig voice_config;
    voice_config.session_id = config.seed * 0x9E3779B97F4A7C15ULL + 1;
    voice = std::make_unique<Brask::Testing::VoiceRelay>(voice_config, log);
    config.voice_port = voice->port();
    config.voice_session_id = voice_config.session_id;
  }
  Brask::Testing::RelayServer server(config, log);
  if (voice) {
    server.set_voice_hooks([&](std::uint32_t id, const Brask::Testing::Bytes32& token) { voice->admit(id, token); },
                           [&](std::uint32_t id) { voice->revoke(id); });
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::cout << "port=" << server.port() << std::endl;
  std::cout << "bots from steadyMs=" << server.started_steady_ms() << " north=" << config.bots_north << std::endl;
  if (voice) std::cout << "voice-port=" << voice->port() << std::endl;
  bool quit = false, vanish = false;
  int round = 0;
  while (!quit && g_stop == 0) {
    server.service(voice ? 1 : 2);
    if (voice) voice->service(1);
    if (++round % 25 != 0) continue;  // files are looked at about every 50 ms
    control.poll([&](const std::string& line) {
      if (line == "quit") {
        quit = true;
      } else if (line == "vanish") {
        quit = vanish = true;
      } else {
        server.command(line);
      }
    });
    if (!stop_file.empty() && std::filesystem::exists(stop_file)) quit = true;
    if (round % 500 == 0) write_stats(stats_file, server, voice.get());
  }
  write_stats(stats_file, server, voice.get());
  if (vanish) {
    // The host goes without a word to anyone: the clients find out by their time-outs.
    std::cout << "vanished" << std::endl;
    return 0;
  }
  server.shutdown();
  // A short drain so the disconnects reach the clients.
  for (int i = 0; i < 25; ++i) {
    server.service(4);
    if (voice) voice->service(0);
  }
  std::cout << "stopped" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Brask::Testing::ProgramOptions options(
        argc, argv,
        {"--port", "--bots", "--seed", "--join-password", "--max-clients", "--bot-rate", "--bots-north", "--control-file",
         "--stop-file", "--stats", "--monster-near", "--identity", "--players-event"},
        {"--voice"});
    if (options.help()) {
      std::cout << kUsage;
      return 0;
    }
    return run(options);
  } catch (const Brask::Testing::OptionError& e) {
    std::cerr << "kvo_game_server: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kvo_game_server: " << e.what() << "\n";
    return 1;
  }
}
