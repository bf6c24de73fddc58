// kvo_game_server: the relay server double as a program for local sessions.
// Prints "port=<p>" once it listens, then one line per client event. Commands
// come a line at a time from the control file (appended to while it runs);
// it ends on the stop file, "quit", or TERM, disconnecting everyone first;
// "vanish" ends it at once with no disconnect, as a server that lost power.
//
//   kvo_game_server [--port <p>] [--bots <n>] [--seed <s>] [--join-password <text>]
//                   [--max-clients <n>] [--bot-rate <hz>] [--control-file <file>]
//                   [--stop-file <file>] [--stats <file>] [--monster-near <name>]
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "testing/peers/game_server/relay_server.h"
#include "testing/program_options/program_options.h"

namespace {

constexpr const char* kUsage =
    "usage: kvo_game_server [--port <p>] [--bots <n>] [--seed <s>] [--join-password <text>]\n"
    "                       [--max-clients <n>] [--bot-rate <hz>] [--control-file <file>]\n"
    "                       [--stop-file <file>] [--stats <file>] [--monster-near <name>]\n";
constexpr std::size_t kMaxCommandLine = 1024;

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

void write_stats(const std::filesystem::path& path, const Brask::Testing::RelayServer& server) {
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
    out << "]}\n";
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
  if (auto password = options.value("--join-password")) config.join_password = *password;
  config.monster_near = options.value_or("--monster-near", "");
  const std::filesystem::path stop_file = options.value_or("--stop-file", "");
  const std::filesystem::path stats_file = options.value_or("--stats", "");
  ControlFile control(options.value_or("--control-file", ""));

  Brask::Testing::RelayServer server(config, [](const std::string& line) { std::cout << line << std::endl; });
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::cout << "port=" << server.port() << std::endl;
  bool quit = false, vanish = false;
  int round = 0;
  while (!quit && g_stop == 0) {
    server.service(2);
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
    if (round % 500 == 0) write_stats(stats_file, server);
  }
  write_stats(stats_file, server);
  if (vanish) {
    // The host goes without a word to anyone: the clients find out by their time-outs.
    std::cout << "vanished" << std::endl;
    return 0;
  }
  server.shutdown();
  // A short drain so the disconnects reach the clients.
  for (int i = 0; i < 25; ++i) server.service(4);
  std::cout << "stopped" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Brask::Testing::ProgramOptions options(
        argc, argv,
        {"--port", "--bots", "--seed", "--join-password", "--max-clients", "--bot-rate", "--control-file",
         "--stop-file", "--stats", "--monster-near"});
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
