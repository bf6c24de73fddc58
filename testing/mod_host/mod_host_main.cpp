// kvo_mod_host: plays the game process with the real mod inside. It loads
// KvoMultiplayerNative through the stand-in framework into a world with the
// local player, gives it the game's command line, registers a game
// executable whose USER32 SetCursor import the cursor guard can take, and
// runs engine frames at 60 Hz until the stop file exists; then it unloads the
// mod and exits with 0. The report file gets "serving pid=<pid>
// cursorGuard=<0|1>" once the mod is running, "pipe epoch=<e> connected=<0|1> clientEvents=<n> boundKeys=<0|1>
// listenerTracking=<0|1> cursor=<id>" whenever the mod's pipe state, its
// count of script events received for the server, its bound-key capture, its
// listener tracking or the cursor shown after the game's own SetCursor (the
// cross, through its import) changes, "joined id=<id> afterMs=<ms>
// fromConnectMs=<ms>" at the welcome (after the host started; after ENet
// connected, to the frame that saw the welcome), "net packetsSent=<n> packetsReceived=<n>" and "stopped frames=<n>"
// at the end.
// With --game-window WxH it opens a visible game window of that client size
// on the desktop (the session's desktop file when KVO_DESKTOP_FILE names one)
// and brings it to the front; a WM_CLOSE to it (the mod asks the game to
// close) ends the host as the game would, reported as "closed by WM_CLOSE".
// A scripted player: --path-seed moves the local pawn along a seeded path
// (walk, run, turn, jump, stop) from its join on (from the --keys-after file,
// when given), through the actor's own
// move and rotation calls; --keys presses keys on the session's keyboard
// ("<ms after join>:<key>[:<ms held>|:capture]", comma-separated; a key is a
// letter, a digit, or 0x<virtual key>; with --keys-after the times count from
// when that file appears instead). A key held ":capture" stays down until the
// mod hears that the overlay took the input (a hotkey is read once a frame of
// the client runtime, so a timed press can fall between two of its frames on
// a busy machine); the presses after it wait for that and count their times
// from its release. --keys-again runs a second such script once the
// --keys-again-after file appears (a restarted runtime's chat, say).
// --swings starts a 400 ms swing (the combat module's attack
// state; "<ms>:<ms held>" holds it that long, on the ground: a hop of the path is cut) at each time after the join
// (after the --keys-after file appears, when given); --equip-at equips a one-handed sword in the pawn's inventory
// at that time, counted the same way; --armor-at puts on a guard's armor
// (its effect applied, as the game's armor does) at that time likewise.
// "monsters known=<n> lowestHealth=<h>"
// is reported whenever the server monsters the mod knows change, "equipment
// local=<item> <id>=<item>..." whenever the weapon this game holds or one a
// remote player shows changes, "armor local=<index> effects=<stacks>
// <id>=<index>..." whenever the armor this game wears (as its mod settled it),
// the armor effects still on its character or a remote player's armor
// changes, and "combat monsterHitIntents=<n>" at the end. The pawn's movement component, locomotion module and
// animation instance report the path's walk (input held while it moves) and its hops (a jump, then falling);
// --moves "<ms>:<jump|ladder|swim>:<ms held>,..." (counted as --swings counts) adds a jump on the way, a ladder
// climbed on the spot (up, then down again; the path's clock stands) and a stretch swum, reported as "move <kind>
// at=<ms> for=<ms>" and "move <kind> over". --trace writes one line a frame with the
// steady clock (ms), the frame's time (µs), the pawn's place and every
// remote proxy's place and what its mesh plays (asset and blend input), and
// the pawn's yaw, the game's movement state of the pawn ("state <code>") and the mod's own
// game-thread tick in that frame ("tick <wall µs> <thread CPU µs>"), for the session's summary.
// The game's audio devices are a speaker and a microphone of the audio
// layer's test backend, run in real time by a thread of the host (10 ms
// periods), as the machine's sound card would. With --voice-tone the
// microphone hears a 440 Hz tone while the host holds V (push-to-talk),
// reported as "voice tone on at=<steady ms>" and "voice tone off at=<ms>"
// ("voice typed on/off" while the overlay held the keyboard: V typed in the chat);
// --voice-trace writes "<steady ms> <left rms> <right rms>" for every
// period the speaker played sound. --step-away <heard ms>:<units>: once the
// speaker has played sound (an RMS of 0.02 or more) for that long, the pawn
// steps that far straight away from the nearest remote proxy, so the talker
// stays on the same side, only farther; reported as "stepped away at=<steady
// ms> units=<units>".
// --door places the main map's first-zone door (a catalogued mechanism) in its
// cell, closed, with the pawn beside it unless a path moves it (with
// --door-open-at the pawn steps up to it only 500 ms before the use); "door
// step=<n>" is reported whenever its step changes. --door-open-at opens it
// natively at that time after the join (after the --keys-after file appears,
// when given): the player uses it, it swings to step 1 300 ms later, the use
// ends at 1500 ms.
// --stand-still <from ms>:<ms held> stops the path's clock for that long (from
// counted as --swings counts), reported as "stand still at=<from> for=<ms>" and
// "stand still over". The game holds what a remote player's melee actions,
// spells, bow shots and meals show (session_content.h), and the report gets
// "actions ...", "props ...", "spells ..." and "ranged ..." lines on change.
// The world holds the world item blueprints and the identity content; the
// report gets "world items <key>=<shown|waiting|removed>..." and "identity
// local=<stage>:<body generation> <id>=<status>:<head layer>:<body>/<head>/<skin>:<body mesh>..."
// (the local binding's stage and what each remote player's proxy wears)
// whenever they change. The player picks up each world item it stands by
// whose key is a line of the --pick-up-keys file ("world item picked up key=<k>").
//
//   kvo_mod_host --mod <library> --stop-file <file> --report <file> [--command-line <text>]
//                [--game-window <w>x<h>] [--path-seed <s>] [--keys <script>] [--keys-after <file>]
//                [--keys-again <script> --keys-again-after <file>]
//                [--trace <file>] [--swings <ms>[:<held>][,...]] [--equip-at <ms>]
//                [--armor-at <ms>] [--voice-tone] [--voice-trace <file>] [--door] [--door-open-at <ms>]
//                [--stand-still <from ms>:<ms held>] [--pick-up-keys <file>] [--step-away <ms>:<units>]
//                [--moves <ms>:<jump|ladder|swim>:<ms held>[,...]]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "native/voice/voice_chat.h"
#include "native/voice/voice_engine.h"
#include "platform/miniaudio/ma_test_backend.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "platform/win32/desktop.h"
#include "platform/win32/loaded_image.h"
#include "platform/win32/pe_image.h"
#include "platform/win32/process.h"
#include "platform/win32/win_path.h"
#include "native/avatars/animation_records.h"
#include "testing/host/anim/anim_host.h"
#include "testing/host/equipment/equipment_host.h"
#include "testing/host/host_builder.h"
#include "testing/host/local-combat/local_combat_host.h"
#include "testing/host/proxy/proxy_host.h"
#include "testing/host/world/catalogued_door.h"
#include "testing/mod_host/hit_content.h"
#include "testing/mod_host/movement_script.h"
#include "testing/mod_host/session_content.h"
#include "testing/mod_host/items_identity_script.h"
#include "testing/peers/game_server/relay_server.h"
#include "testing/program_options/program_options.h"

namespace {

using namespace RC::Unreal;

double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Times what runs between its two engine tick post callbacks.
struct ModTickTimer {
  std::chrono::steady_clock::time_point wall_from;
  double cpu_from = 0;
  double wall_us = 0, cpu_us = 0;
  bool measured = false;  // this frame's tick
  bool closed = false;    // the closing callback is in
  void begin() {
    cpu_from = thread_cpu_us();
    wall_from = std::chrono::steady_clock::now();
  }
  void end() {
    wall_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wall_from).count();
    cpu_us = thread_cpu_us() - cpu_from;
    measured = true;
  }
};

constexpr const char* kUsage =
    "usage: kvo_mod_host --mod <library> --stop-file <file> --report <file> [--command-line <text>]\n"
    "                    [--game-window <w>x<h>] [--path-seed <s>] [--keys <script>] [--keys-after <file>]\n"
    "                    [--keys-again <script> --keys-again-after <file>]\n"
    "                    [--trace <file>] [--swings <ms>[:<held>][,...]] [--equip-at <ms>]\n"
    "                    [--armor-at <ms>] [--voice-tone] [--voice-trace <file>] [--door]\n"
    "                    [--door-open-at <ms>] [--stand-still <from ms>:<ms held>]\n"
    "                    [--pick-up-keys <file>] [--step-away <heard ms>:<units>]\n"
    "                    [--moves <ms>:<jump|ladder|swim>:<ms held>[,...]]\n";

constexpr std::size_t kMaxKeyPresses = 256;

struct KeyPress {
  std::uint64_t at_ms = 0, held_ms = 60;
  int virtual_key = 0;
  bool until_capture = false;
};

int parse_key(const std::string& text) {
  if (text.size() == 1 && std::isalnum(static_cast<unsigned char>(text[0])))
    return std::toupper(static_cast<unsigned char>(text[0]));
  if (text.size() > 2 && text.size() <= 4 && text.rfind("0x", 0) == 0 &&
      text.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos) {
    const int vk = std::stoi(text.substr(2), nullptr, 16);
    if (vk > 0 && vk < 255) return vk;
  }
  throw Brask::Testing::OptionError("--keys: not a key: " + Brask::Testing::shown_argument(text));
}

std::uint64_t parse_ms(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    throw Brask::Testing::OptionError("--keys: not a time in ms: " + Brask::Testing::shown_argument(text));
  return std::stoull(text);
}

std::vector<KeyPress> parse_keys(const std::string& script) {
  std::vector<KeyPress> out;
  for (const std::string& item : Brask::Testing::list_items(script)) {
    const std::size_t a = item.find(':');
    if (a == std::string::npos) throw Brask::Testing::OptionError("--keys: expected <ms>:<key>[:<held ms>|:capture]");
    const std::size_t b = item.find(':', a + 1);
    KeyPress press;
    press.at_ms = parse_ms(item.substr(0, a));
    press.virtual_key = parse_key(item.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1));
    if (b != std::string::npos) {
      const std::string held = item.substr(b + 1);
      if (held == "capture") {
        press.until_capture = true;
      } else {
        press.held_ms = parse_ms(held);
      }
    }
    if (out.size() == kMaxKeyPresses) throw Brask::Testing::OptionError("--keys: at most 256 presses");
    out.push_back(press);
  }
  std::stable_sort(out.begin(), out.end(), [](const KeyPress& x, const KeyPress& y) { return x.at_ms < y.at_ms; });
  return out;
}

// One key script on the session's keyboard: its presses count from the join
// (or from when its file appears); a press held until capture stays down
// until the mod hears the overlay took the input, and the rest count from
// its release.
struct KeyScript {
  std::vector<KeyPress> keys;
  std::filesystem::path after;
  double from_ms = -1;
  std::size_t next = 0;
  std::vector<std::pair<std::uint64_t, int>> releases{};
  std::optional<KeyPress> held_for_capture{};

  template <typename Tone>
  void step(double frame_start, bool joined, bool capture_wanted, Tone&& set_tone) {
    if (from_ms < 0 && joined && next < keys.size() && (after.empty() || std::filesystem::exists(after)))
      from_ms = frame_start;
    if (from_ms < 0) return;
    if (held_for_capture && capture_wanted) {
      // Copied out through value_or: GCC's release build cannot see the optional is engaged.
      const KeyPress held = held_for_capture.value_or(KeyPress{});
      Brask::Platform::desktop().inject_key(held.virtual_key, false);
      // The presses after it count from this release.
      from_ms = frame_start - double(held.at_ms);
      held_for_capture.reset();
    }
    const auto since = std::uint64_t(frame_start - from_ms);
    for (; !held_for_capture && next < keys.size() && keys[next].at_ms <= since; ++next) {
      Brask::Platform::desktop().inject_key(keys[next].virtual_key, true);
      set_tone(keys[next].virtual_key, true);
      if (keys[next].until_capture) {
        held_for_capture = keys[next];
      } else {
        releases.emplace_back(since + keys[next].held_ms, keys[next].virtual_key);
      }
    }
    for (auto it = releases.begin(); it != releases.end();) {
      if (it->first <= since) {
        Brask::Platform::desktop().inject_key(it->second, false);
        set_tone(it->second, false);
        it = releases.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Nothing left held down when the game ends.
  void release_all() {
    for (const auto& [at, vk] : releases) Brask::Platform::desktop().inject_key(vk, false);
    if (held_for_capture) Brask::Platform::desktop().inject_key(held_for_capture->virtual_key, false);
  }
};

constexpr std::uint64_t kSwingMs = 400;
constexpr std::size_t kMaxSwings = 64;

struct Swing {
  std::uint64_t at_ms = 0, held_ms = kSwingMs;
};

// "<ms after join>[:<ms held>][,...]", each a swing held 400 ms unless given (1 to 5000 ms).
std::vector<Swing> parse_swings(const std::string& script) {
  std::vector<Swing> out;
  const auto ms = [](const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
      throw Brask::Testing::OptionError("--swings: not a time in ms: " + Brask::Testing::shown_argument(text));
    return std::stoull(text);
  };
  for (const std::string& item : Brask::Testing::list_items(script)) {
    const std::size_t colon = item.find(':');
    Swing swing;
    swing.at_ms = ms(item.substr(0, colon));
    if (colon != std::string::npos) {
      swing.held_ms = ms(item.substr(colon + 1));
      if (swing.held_ms < 1 || swing.held_ms > 5000)
        throw Brask::Testing::OptionError("--swings: a swing is held 1 to 5000 ms, not " +
                                          Brask::Testing::shown_argument(item));
    }
    if (out.size() == kMaxSwings) throw Brask::Testing::OptionError("--swings: at most 64 swings");
    out.push_back(swing);
  }
  std::stable_sort(out.begin(), out.end(), [](const Swing& a, const Swing& b) { return a.at_ms < b.at_ms; });
  return out;
}

// "<heard ms>:<units>": when the listener steps away from the talker, and how far.
struct StepAway {
  std::uint64_t heard_ms = 0;
  double units = 0;
};
StepAway parse_step_away(const std::string& text) {
  const std::size_t colon = text.find(':');
  const auto number = [&](const std::string& part, std::uint64_t high) {
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(part) > high)
      throw Brask::Testing::OptionError("--step-away: expected <heard ms>:<units up to 100000>, not " +
                                        Brask::Testing::shown_argument(text));
    return std::stoull(part);
  };
  if (colon == std::string::npos) number("", 0);
  StepAway out;
  out.heard_ms = number(text.substr(0, colon), 600000);
  out.units = double(number(text.substr(colon + 1), 100000));
  if (out.units < 1) number("", 0);
  return out;
}

// A remote player's proxy, only while the handle the mod keeps (slot + 1, serial) still names it.
RC::Unreal::AActor* live_proxy(const Brask::PlayerContext& context) {
  const std::uint64_t handle = context.proxy.remoteProxyHandle;
  const auto slot = std::uint32_t(handle);
  const RC::Unreal::FUObjectItem* item =
      slot != 0 ? RC::Unreal::FUObjectArray::IndexToObject(std::int32_t(slot - 1)) : nullptr;
  if (item == nullptr || !item->IsValid() || item->GetSerialNumber() != std::int32_t(handle >> 32) ||
      item->Object != context.proxy.remoteProxy)
    return nullptr;
  return static_cast<RC::Unreal::AActor*>(item->Object);
}

std::size_t take_close_requests(Brask::Platform::WindowHandle window) {
  Brask::Platform::Desktop& desktop = Brask::Platform::desktop();
  if (auto* shared = dynamic_cast<Brask::Platform::SharedFileDesktop*>(&desktop)) return shared->take_close_requests(window);
  if (auto* fake = dynamic_cast<Brask::Platform::FakeDesktop*>(&desktop)) return fake->take_close_requests(window);
  return 0;
}

// What a proxy's mesh plays, as the engine would read it: the overlay
// instance's blend space and its blend input, or the single-node asset.
struct Played {
  std::string asset = "-";
  double blend_x = -1;
  std::string upper;  // empty: none shows
  double upper_alpha = 0;
};
Played played_by(RC::Unreal::UObject* proxy) {
  Played out;
  auto* const* mesh_slot = proxy->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh");
  UObject* mesh = mesh_slot != nullptr ? *mesh_slot : nullptr;
  if (mesh == nullptr) return out;
  UObject* asset = nullptr;
  UObject* instance = Brask::Testing::AnimHost::instance_of(mesh);
  if (instance != nullptr) {
    if (auto* const* blend_space = instance->GetValuePtrByPropertyNameInChain<UObject*>(u"BraskBlendSpace")) {
      asset = *blend_space;
      if (const auto* x = instance->GetValuePtrByPropertyNameInChain<double>(u"BraskBlendX")) out.blend_x = *x;
    }
  }
  if (asset == nullptr) {
    if (auto* const* single = mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimationAsset")) asset = *single;
  }
  const auto name_of = [](UObject* o) {
    const std::string name = o != nullptr ? Brask::Platform::utf16_to_utf8(o->GetName()) : std::string();
    return !name.empty() && name.find_first_of(" \t\r\n") == std::string::npos ? name : std::string();
  };
  if (const std::string name = name_of(asset); !name.empty()) out.asset = name;
  // An upper-body clip layered over the locomotion, while it shows.
  if (instance != nullptr) {
    auto* const* upper = instance->GetValuePtrByPropertyNameInChain<UObject*>(u"BraskUpperBodySequence");
    const auto* alpha = instance->GetValuePtrByPropertyNameInChain<double>(u"BraskUpperBodyAlpha");
    if (upper != nullptr && alpha != nullptr && *alpha > 0) {
      out.upper = name_of(*upper);
      out.upper_alpha = *alpha;
    }
  }
  return out;
}

std::string fixed_ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", ms);
  return text;
}

double steady_ms() {
  return double(std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count()) /
         1000.0;
}

void report(const std::filesystem::path& path, const std::string& line) {
  std::ofstream(path, std::ios::app | std::ios::binary) << line << '\n';
}

constexpr int kPushToTalkKey = 0x56;  // V
constexpr std::size_t kMaxEarLines = 200000;
constexpr double kHeardRms = 0.02;  // as loud as the session's summary counts a period heard

// The game machine's sound card: a speaker and a microphone run in real time.
class AudioDevices {
 public:
  explicit AudioDevices(std::FILE* ear) : ear_(ear) {
    backend_.add_device(ma_device_type_playback, "Speakers");
    backend_.add_device(ma_device_type_capture, "Microphone");
    thread_ = std::thread([this] { run(); });
  }
  ~AudioDevices() {
    stop_ = true;
    thread_.join();
  }
  ma_test_backend& backend() { return backend_; }
  void set_tone(bool on) { tone_ = on; }
  // How long the speaker has played sound, in ms.
  std::uint64_t heard_ms() const { return heard_periods_.load() * 10; }

 private:
  static constexpr ma_uint32 kPeriod = 480;  // 10 ms at 48 kHz
  void run() {
    using Clock = std::chrono::steady_clock;
    std::vector<float> in(kPeriod), out(kPeriod * 2);
    double phase = 0;
    std::size_t lines = 0;
    auto next = Clock::now();
    while (!stop_) {
      const bool tone = tone_;
      for (float& s : in) {
        s = tone ? float(0.5 * std::sin(phase)) : 0.0F;
        phase = std::fmod(phase + 2 * M_PI * 440.0 / 48000.0, 2 * M_PI);
      }
      backend_.capture(in.data(), kPeriod);
      if (backend_.playback(out.data(), kPeriod)) {
        double left = 0, right = 0;
        for (ma_uint32 i = 0; i < kPeriod; ++i) {
          left += double(out[2 * i]) * out[2 * i];
          right += double(out[2 * i + 1]) * out[2 * i + 1];
        }
        left = std::sqrt(left / kPeriod);
        right = std::sqrt(right / kPeriod);
        if (std::max(left, right) >= kHeardRms) heard_periods_.fetch_add(1);
        if (ear_ != nullptr && lines < kMaxEarLines && std::max(left, right) > 1e-4) {
          std::fprintf(ear_, "%.3f %.5f %.5f\n", steady_ms(), left, right);
          ++lines;
        }
      }
      next += std::chrono::milliseconds(10);
      const auto now = Clock::now();
      if (next < now) next = now;
      std::this_thread::sleep_until(next);
    }
  }
  ma_test_backend backend_;
  std::FILE* ear_;
  std::atomic<bool> tone_{false}, stop_{false};
  std::atomic<std::uint64_t> heard_periods_{0};
  std::thread thread_;
};

int run(const Brask::Testing::ProgramOptions& options) {
  const std::string library = options.required("--mod");
  const std::filesystem::path stop_file = options.required("--stop-file");
  const std::filesystem::path report_file = options.required("--report");
  const std::optional<Brask::Testing::WindowSize> size = options.window_size("--game-window");
  const auto command_line = Brask::Platform::utf8_to_utf16("Kvo-Win64-Shipping.exe " +
                                                           options.value_or("--command-line", ""));
  if (!command_line) throw Brask::Testing::OptionError("--command-line is not UTF-8");
  const std::optional<std::string> path_seed = options.value("--path-seed");
  const std::uint64_t seed = options.number("--path-seed", 0, UINT64_MAX);
  KeyScript keys{parse_keys(options.value_or("--keys", "")), options.value_or("--keys-after", "")};
  KeyScript keys_again{parse_keys(options.value_or("--keys-again", "")), options.value_or("--keys-again-after", "")};
  if (!keys_again.keys.empty() && keys_again.after.empty())
    throw Brask::Testing::OptionError("--keys-again needs --keys-again-after <file>");
  const std::vector<Swing> swings = parse_swings(options.value_or("--swings", ""));
  Brask::Testing::MovementScript moves = Brask::Testing::MovementScript::parse(options.value_or("--moves", ""));
  // Plain values with a due flag: GCC 12 takes an optional reset in the frame loop for one read uninitialized.
  bool equip_due = false;
  std::uint64_t equip_at = 0;
  if (options.value("--equip-at")) {
    equip_at = options.number("--equip-at", 0, 600000);
    equip_due = true;
  }
  bool armor_due = false;
  std::uint64_t armor_at = 0;
  if (options.value("--armor-at")) {
    armor_at = options.number("--armor-at", 0, 600000);
    armor_due = true;
  }
  const std::filesystem::path keys_after = keys.after;
  std::optional<Brask::Testing::StandStill> stand_still;
  if (auto text = options.value("--stand-still")) stand_still = Brask::Testing::StandStill::parse(*text);
  const bool voice_tone = options.flag("--voice-tone");
  bool step_away_due = false;
  StepAway step_away{};
  if (auto text = options.value("--step-away")) {
    step_away = parse_step_away(*text);
    step_away_due = true;
  }
  std::FILE* ear = nullptr;
  if (auto ear_path = options.value("--voice-trace")) {
    ear = std::fopen(ear_path->c_str(), "wb");
    if (ear == nullptr) throw std::runtime_error("cannot write the voice trace " + *ear_path);
  }
  std::optional<std::uint64_t> door_open_at;
  if (options.value("--door-open-at")) door_open_at = options.number("--door-open-at", 0, 600000);
  const bool with_door = options.flag("--door") || door_open_at.has_value();
  std::FILE* trace = nullptr;
  if (auto trace_path = options.value("--trace")) {
    trace = std::fopen(trace_path->c_str(), "wb");
    if (trace == nullptr) throw std::runtime_error("cannot write the trace " + *trace_path);
  }

  StandIn::Reset();
  Brask::Platform::set_command_line_for_testing(*command_line);
  const std::uintptr_t set_cursor = Brask::Platform::get_proc_address(
      Brask::Platform::get_module_handle(u"user32.dll"), "SetCursor");
  Brask::Platform::PeImage executable =
      Brask::Platform::PeImageBuilder()
          .add_module("KERNEL32.dll", {{"GetTickCount64", 0, 0x1000}})
          .add_module("USER32.dll", {{"LoadCursorW", 0, 0x2000}, {"SetCursor", 0, set_cursor}})
          .build();
  Brask::Platform::set_main_image(executable);

  Brask::Platform::WindowHandle game_window = 0;
  if (size) {
    Brask::Platform::WindowInfo window;
    window.process_id = Brask::Platform::current_process_id();
    window.thread_id = Brask::Platform::current_thread_id();
    window.class_name = u"DravikWindowClass";
    window.title = u"Dravik";
    window.client = Brask::Platform::WindowRect{108, 80, 108 + size->width, 80 + size->height};
    window.rect = Brask::Platform::WindowRect{100, 50, window.client->right + 8, window.client->bottom + 8};
    window.visible = true;
    window.style = Brask::Platform::kStyleOverlappedWindow;
    game_window = Brask::Platform::desktop().create_window(window);
    Brask::Platform::desktop().set_foreground_window(game_window);
  }

  Brask::Testing::CannedGame game;
  // The content a remote player's proxy is built from, so players see each other.
  Brask::Testing::ProxyHost::add(game);
  Brask::Testing::ProxyHost::add_nameplate_content(game);
  // The engine's animation of a proxy's mesh and the locomotion assets, so
  // the walk cycle a remote player's proxy plays can be read back.
  const auto anim = Brask::Testing::AnimHost::add(game);
  for (const auto& row : Brask::kRemoteLocomotionTable) anim->add_locomotion_asset(row.object_path, row.blend_space);
  // What a remote player's actions, shots and spells play and show.
  Brask::Testing::add_remote_action_content(game, *anim);
  Brask::Testing::FightContent fight(game, *anim);
  // What a server's hit on the player and a remote player's weapon show.
  Brask::Testing::HitContent hits(game, *anim);
  // World items and identities, before any pawn exists.
  Brask::Testing::ItemsIdentityScript items_identity(game, options.value_or("--pick-up-keys", ""),
                                                     [&](const std::string& line) { report(report_file, line); });
  // The game's own player character: movement component, locomotion and combat data modules.
  Brask::Testing::LocalCombatHost combat(game);
  Brask::Testing::EquipmentHost equipment(combat.pawns.player_character);
  hits.extend(combat.pawns.player_character, equipment.ability_system_class);
  const Brask::Testing::LocalCombatHost::Pawn player = combat.spawn();
  UObject* const inventory = equipment.give_inventory(player.pawn);
  hits.dress(player.pawn);
  items_identity.dress(player.pawn, player.mesh);
  UObject* const sword = equipment.make_weapon(u"ItMw_1H_Sword_01", 12);
  UObject* const armor = equipment.make_armor(u"ItAr_Grd_Armor_M");
  Brask::Testing::LocalCombatHost::set(player, {});
  std::optional<AudioDevices> audio;
  audio.emplace(ear);
  std::optional<Brask::Testing::WorldHost> world_content;
  std::optional<Brask::Testing::WorldHost::Door> door;
  if (with_door) {
    world_content.emplace();
    door = Brask::Testing::CataloguedDoor::place(*world_content, game.world);
  }
  // The pawn walks up to the door only shortly before it opens it, so that until then it
  // stands among the other players (in voice range of them).
  bool at_door = false;
  const auto step_to_door = [&] {
    if (at_door || path_seed) return;
    RC::Unreal::FHitResult hit;
    player.pawn->K2_SetActorLocation(FVector(Brask::Testing::CataloguedDoor::kX + 150, Brask::Testing::CataloguedDoor::kY,
                                             Brask::Testing::CataloguedDoor::kZ),
                                     false, hit, false);
    at_door = true;
  };
  if (with_door && !door_open_at) step_to_door();
  int last_door_step = -1;
  double door_from_ms = -1;
  int door_use_phase = 0;  // 0 waiting, 1 in use, 2 swung open, 3 done
  // The mod's own game-thread tick, apart from the rest of the frame: the
  // engine's tick post callbacks run in the order they were registered, so
  // one registered before the mod's and one after it bracket the mod's tick.
  ModTickTimer mod_tick;
  Hook::RegisterEngineTickPostCallback([&mod_tick](UEngine*, float) { mod_tick.begin(); });
  StandIn::ModHost host;
  host.Load(library);
  host.FireEngineReady();
  // Whether the mod's cursor guard took the game's SetCursor import.
  const std::uint64_t* slot = Brask::Platform::find_import_slot(executable.bytes(), "user32.dll", "SetCursor");
  const bool guarded = slot != nullptr && Brask::Platform::read_import_slot(slot) != set_cursor;
  report(report_file, "serving pid=" + std::to_string(Brask::Platform::current_process_id()) +
                          " cursorGuard=" + (guarded ? "1" : "0"));

  auto* mod = static_cast<Brask::KvoNativeMod*>(host.Mod());
  // Its voice opens the machine's devices, as WASAPI's would be on Windows.
  if (mod != nullptr && mod->voice.chat && mod->voice.chat->engine() != nullptr)
    mod->voice.chat->engine()->set_device_backend({ma_backend_custom, &audio->backend()});
  bool tone_on = false;
  // V pressed while the overlay holds the keyboard is typed into the chat, not push-to-talk.
  const char* tone_word = "tone";
  const auto set_tone = [&](int virtual_key, bool down) {
    if (!voice_tone || virtual_key != kPushToTalkKey || down == tone_on) return;
    tone_on = down;
    if (down) tone_word = mod != nullptr && mod->core.hooks.input_capture_wanted ? "typed" : "tone";
    audio->set_tone(down);
    report(report_file, std::string("voice ") + tone_word + (down ? " on" : " off") + " at=" + fixed_ms(steady_ms()));
  };
  std::string last_pipe_line;
  using Clock = std::chrono::steady_clock;
  constexpr auto kFrame = std::chrono::microseconds(16667);
  std::uint64_t frames = 0;
  auto next = Clock::now();
  const Brask::Testing::BotPath path(seed, 0);
  double joined_ms = -1, connected_tick = -1, path_from_ms = -1;
  const double started_ms = steady_ms();
  std::size_t next_swing = 0;
  double swing_ends_ms = -1, swings_from_ms = -1;
  std::string last_monster_line;
  int last_connected = 0;
  std::string last_equipment_line, last_armor_line, last_actions_line, last_props_line;
  bool closed = false;
  std::optional<Brask::Testing::MovementScript::Frame> movement_frame;
  while (!std::filesystem::exists(stop_file)) {
    const double frame_start = steady_ms();
    const std::uint32_t player_id = mod != nullptr ? mod->net.playerId : 0;
    // The mod stamps its connection's state changes with the tick count; the
    // first frame that sees it connected reads the stamp of the connect.
    if (mod != nullptr && mod->net.connected && connected_tick < 0) connected_tick = double(mod->net.lastStateChangeMs);
    if (player_id != 0 && joined_ms < 0) {
      joined_ms = frame_start;
      const double from_connect =
          connected_tick < 0 ? -1 : double(Brask::Platform::tick_count_ms()) - connected_tick;
      report(report_file, "joined id=" + std::to_string(player_id) +
                              " afterMs=" + std::to_string(std::llround(frame_start - started_ms)) +
                              " fromConnectMs=" + std::to_string(std::llround(from_connect)));
    }
    // The game moves its character before the frame's ticks, as its movement component does.
    // The path starts with the scripted keys (after the --keys-after file), so
    // a late start of the script does not walk the player out of its peers' reach first.
    if (path_seed && joined_ms >= 0 && path_from_ms < 0 && (keys_after.empty() || std::filesystem::exists(keys_after)))
      path_from_ms = frame_start;
    if (path_seed && path_from_ms >= 0) {
      const double since_path = frame_start - path_from_ms;
      const double along = stand_still ? stand_still->path_ms(since_path, frame_start, swings_from_ms,
                                                              path.at(since_path / 1000.0).z <= 0)
                                       : since_path;
      if (stand_still) {
        if (const std::string edge = stand_still->take_edge(); !edge.empty()) report(report_file, edge);
      }
      const double moved_along =
          moves.path_ms(along, frame_start, swings_from_ms, path.at(along / 1000.0).z <= 0);
      for (const std::string& edge : moves.take_edges()) report(report_file, edge);
      Brask::Testing::BotPose pose = path.at(moved_along / 1000.0);
      if (stand_still && stand_still->standing()) pose.vx = pose.vy = pose.vz = pose.speed = 0;
      // A swing is made on the ground: the path's hop is cut from the swing's first frame to its end.
      const bool swing_due = swings_from_ms >= 0 && next_swing < swings.size() &&
                             frame_start - swings_from_ms >= double(swings[next_swing].at_ms);
      if (swing_due || swing_ends_ms >= 0) pose.z = pose.vz = 0;
      const Brask::Testing::MovementScript::Frame moved = moves.apply(pose, frame_start);
      RC::Unreal::FHitResult hit;
      player.pawn->K2_SetActorLocation(FVector(moved.pose.x, moved.pose.y, moved.pose.z), false, hit, false);
      player.pawn->K2_SetActorRotation(FRotator(0, moved.pose.yaw, 0), false);
      movement_frame = moved;
    }
    // The weapon equipped, as the inventory's equip call would leave it.
    if (equip_due && swings_from_ms >= 0 && inventory != nullptr && frame_start - swings_from_ms >= double(equip_at)) {
      equipment.equip_melee(inventory, sword);
      report(report_file, "equip at=" + std::to_string(equip_at) + " item=ItMw_1H_Sword_01");
      equip_due = false;
    }
    // The armor put on, as the inventory's equip call would leave it.
    if (armor_due && swings_from_ms >= 0 && inventory != nullptr && frame_start - swings_from_ms >= double(armor_at)) {
      equipment.equip_armor(player.pawn, armor);
      report(report_file, "armor on at=" + std::to_string(armor_at) + " item=ItAr_Grd_Armor_M");
      armor_due = false;
    }
    // A swing: the combat module's attack state up for its length, as the game's attack sets it.
    if ((!swings.empty() || equip_due || armor_due || stand_still || !moves.empty()) && swings_from_ms < 0 && joined_ms >= 0 && (keys_after.empty() || std::filesystem::exists(keys_after)))
      swings_from_ms = frame_start;
    if (swings_from_ms >= 0 && next_swing < swings.size() && frame_start - swings_from_ms >= double(swings[next_swing].at_ms)) {
      Brask::Testing::LocalCombatHost::Signals swing;
      swing.attack_state = 1;
      Brask::Testing::LocalCombatHost::set(player, swing);
      swing_ends_ms = frame_start + double(swings[next_swing].held_ms);
      report(report_file, "swing at=" + std::to_string(swings[next_swing].at_ms) +
                              " held=" + std::to_string(swings[next_swing].held_ms));
      ++next_swing;
    } else if (swing_ends_ms >= 0 && frame_start >= swing_ends_ms) {
      Brask::Testing::LocalCombatHost::set(player, {});
      swing_ends_ms = -1;
    }
    const bool capture_wanted = mod != nullptr && mod->core.hooks.input_capture_wanted;
    keys.step(frame_start, joined_ms >= 0, capture_wanted, set_tone);
    keys_again.step(frame_start, joined_ms >= 0, capture_wanted, set_tone);
    // The listener steps straight away from the nearest talker once it has heard him a while.
    if (step_away_due && !path_seed && mod != nullptr && audio->heard_ms() >= step_away.heard_ms) {
      const FVector at = player.pawn->K2_GetActorLocation();
      double nearest = -1, dx = 0, dy = 0;
      for (const auto& [id, context] : mod->core.player_contexts) {
        RC::Unreal::AActor* proxy = live_proxy(*context);
        if (proxy == nullptr) continue;
        const FVector p = proxy->K2_GetActorLocation();
        const double d = std::hypot(at.GetX() - p.GetX(), at.GetY() - p.GetY());
        if (nearest < 0 || d < nearest) {
          nearest = d;
          dx = at.GetX() - p.GetX();
          dy = at.GetY() - p.GetY();
        }
      }
      if (nearest > 1) {
        RC::Unreal::FHitResult hit;
        player.pawn->K2_SetActorLocation(FVector(at.GetX() + dx / nearest * step_away.units,
                                                 at.GetY() + dy / nearest * step_away.units, at.GetZ()),
                                         false, hit, false);
        report(report_file, "stepped away at=" + fixed_ms(steady_ms()) +
                                " units=" + std::to_string(std::llround(step_away.units)));
        step_away_due = false;
      }
    }
    // The player's own use of the door, as the game's interaction shows it.
    if (door && door_open_at) {
      if (door_from_ms < 0 && joined_ms >= 0 && (keys_after.empty() || std::filesystem::exists(keys_after)))
        door_from_ms = frame_start;
      const double since = door_from_ms < 0 ? -1e18 : frame_start - door_from_ms - double(*door_open_at);
      if (since >= -500) step_to_door();
      if (door_use_phase == 0 && since >= 0) {
        Brask::Testing::CataloguedDoor::set_use(*door, true);
        report(report_file, "door use at=" + std::to_string(*door_open_at));
        door_use_phase = 1;
      } else if (door_use_phase == 1 && since >= 300) {
        Brask::Testing::CataloguedDoor::set_step(*door, 1);
        door_use_phase = 2;
      } else if (door_use_phase == 2 && since >= 1500) {
        Brask::Testing::CataloguedDoor::set_use(*door, false);
        door_use_phase = 3;
      }
    }
    // The game's movement writes its data last, after the combat signals of the frame.
    if (movement_frame) Brask::Testing::MovementScript::write(player, *movement_frame);
    anim->tick();
    // The closing bracket goes in once the mod has its tick in, after it.
    if (!mod_tick.closed && mod != nullptr && mod->core.hooks.engine_tick_post) {
      Hook::RegisterEngineTickPostCallback([&mod_tick](UEngine*, float) { mod_tick.end(); });
      mod_tick.closed = true;
    }
    mod_tick.measured = false;
    const std::uint64_t mod_ticks_before = mod != nullptr ? mod->game_thread_tick_counter() : 0;
    host.Frame(1.0F / 60.0F);
    // The brackets run whether or not the mod ticked: a frame the mod skipped traces no tick.
    if (mod == nullptr || mod->game_thread_tick_counter() == mod_ticks_before) mod_tick.measured = false;
    if (mod != nullptr) items_identity.after_frame(*mod, player.pawn);
    if (door) {
      const int step = Brask::Testing::CataloguedDoor::step(*door);
      if (step != last_door_step) report(report_file, "door step=" + std::to_string(step));
      last_door_step = step;
    }
    const double frame_us = (steady_ms() - frame_start) * 1000.0;
    // A close request to the game window ends the game, as its window procedure would.
    if (game_window != 0) closed = take_close_requests(game_window) > 0;
    if (trace != nullptr) {
      const FVector at = player.pawn->K2_GetActorLocation();
      std::fprintf(trace, "%.3f %.1f %u self %.2f %.2f %.2f", frame_start, frame_us, player_id, at.GetX(), at.GetY(),
                   at.GetZ());
      if (mod != nullptr) {
        for (const auto& [id, context] : mod->core.player_contexts) {
          RC::Unreal::AActor* proxy = live_proxy(*context);
          if (proxy == nullptr) continue;
          const FVector p = proxy->K2_GetActorLocation();
          std::fprintf(trace, " proxy %u %.2f %.2f %.2f", id, p.GetX(), p.GetY(), p.GetZ());
          const Played played = played_by(proxy);
          std::fprintf(trace, " anim %u %s %.3f", id, played.asset.c_str(), played.blend_x);
          if (!played.upper.empty()) std::fprintf(trace, " upper %u %s %.3f", id, played.upper.c_str(), played.upper_alpha);
        }
      }
      // The pawn's facing, which the voice listener turns with.
      std::fprintf(trace, " yaw %.2f", player.pawn->K2_GetActorRotation().GetYaw());
      // The game's own movement state of the pawn (1 ground, 2 swimming, 3 falling, 9 ladder).
      if (const auto* state = player.locomotion->GetValuePtrByPropertyNameInChain<uint8>(u"m_MovementState"))
        std::fprintf(trace, " state %u", unsigned(*state));
      // The mod's tick within this frame: wall clock and the game thread's CPU clock (µs).
      if (mod_tick.measured) std::fprintf(trace, " tick %.1f %.1f", mod_tick.wall_us, mod_tick.cpu_us);
      std::fputc('\n', trace);
    }
    if (closed) {
      report(report_file, "closed by WM_CLOSE");
      break;
    }
    // The game's own SetCursor call each frame, through its import.
    Brask::Platform::Desktop& desktop = Brask::Platform::desktop();
    Brask::Platform::call_imported_set_cursor(desktop.load_cursor(Brask::Platform::kCursorCross));
    const std::uint32_t shown = Brask::Platform::FakeDesktop::cursor_id_of(desktop.current_cursor());
    ++frames;
    if (mod != nullptr && (mod->net.connected ? 1 : 0) != last_connected) {
      last_connected = mod->net.connected ? 1 : 0;
      report(report_file, "net connected=" + std::to_string(last_connected) +
                              " proxies=" + std::to_string(mod->core.player_contexts.size()));
    }
    if (mod != nullptr) {
      // The server monsters this game knows and the lowest health among them, on change.
      double lowest = -1;
      for (const auto& [id, record] : mod->avatars.monster_states) {
        float health = 0;
        std::memcpy(&health, record.state.bytes.data() + Brask::MonsterStatePacket::kHealth, sizeof health);
        if (lowest < 0 || health < lowest) lowest = health;
      }
      const std::string line = "monsters known=" + std::to_string(mod->avatars.monster_states.size()) +
                               " lowestHealth=" + std::to_string(std::lround(lowest));
      if (line != last_monster_line && !mod->avatars.monster_states.empty()) report(report_file, line);
      last_monster_line = line;
      // The weapon this game holds equipped and the one each remote player shows, on change.
      std::string held = "equipment local=" + std::to_string(mod->items.equipment.equipped_item_id);
      for (const auto& [id, context] : mod->core.player_contexts)
        held += " " + std::to_string(id) + "=" + std::to_string(context->equipment.equipmentItemId);
      if (held != last_equipment_line) report(report_file, held);
      last_equipment_line = held;
      // The armor this game wears and the one each remote player shows, on change.
      std::string worn = "armor local=" + std::to_string(mod->items.armor.settled_index) +
                         " effects=" + std::to_string(equipment.armor_effect_stacks(player.pawn));
      for (const auto& [id, context] : mod->core.player_contexts)
        worn += " " + std::to_string(id) + "=" + std::to_string(context->appearance.remoteArmorCatalogIndex);
      if (worn != last_armor_line) report(report_file, worn);
      last_armor_line = worn;
      // The remote actions taken and what each remote player's presentation holds, on change.
      const std::string actions = Brask::Testing::remote_actions_line(*mod);
      if (actions != last_actions_line) report(report_file, actions);
      last_actions_line = actions;
      // The item in each remote player's hand, on change.
      const std::string props = Brask::Testing::remote_props_line(*mod);
      if (props != last_props_line) report(report_file, props);
      last_props_line = props;
      // The remote spell projectiles and arrows shown and their impacts, on change.
      for (const std::string& line : fight.take_changed_lines(*mod)) report(report_file, line);
      // The server's hits on this player and the remote players' weapons, on change.
      for (const std::string& line : hits.take_changed_lines(*mod)) report(report_file, line);
    }
    if (mod != nullptr && mod->bridge.pipe) {
      const std::string line = "pipe epoch=" + std::to_string(mod->bridge.pipe->connection_epoch()) +
                               " connected=" + (mod->bridge.pipe->is_connected() ? "1" : "0") +
                               " clientEvents=" + std::to_string(mod->bridge.pending_client_events.size()) +
                               " boundKeys=" + (mod->core.hooks.bound_key_capture ? "1" : "0") +
                               " listenerTracking=" + (mod->core.signals.listener_tracking_enabled ? "1" : "0") +
                               " cursor=" + std::to_string(shown);
      if (line != last_pipe_line) report(report_file, line);
      last_pipe_line = line;
    }
    next += kFrame;
    const auto now = Clock::now();
    if (next < now) next = now;  // a slow frame does not make the next ones race
    std::this_thread::sleep_until(next);
  }
  keys.release_all();
  keys_again.release_all();
  if (game_window != 0 && Brask::Platform::desktop().is_window(game_window))
    Brask::Platform::desktop().destroy_window(game_window);
  if (mod != nullptr) {
    report(report_file, "net packetsSent=" + std::to_string(mod->net.packetsSent) +
                            " packetsReceived=" + std::to_string(mod->net.packetsReceived));
    report(report_file, "combat monsterHitIntents=" + std::to_string(mod->combat.melee_hits.monster_hit_intents_sent));
  }
  host.Unload();
  audio.reset();
  if (trace != nullptr) std::fclose(trace);
  if (ear != nullptr) std::fclose(ear);
  report(report_file, "stopped frames=" + std::to_string(frames));
  Brask::Platform::reset_main_image();
  StandIn::Reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Brask::Testing::ProgramOptions options(argc, argv,
                                                 {"--mod", "--stop-file", "--report", "--command-line", "--game-window",
                                                  "--path-seed", "--keys", "--keys-after", "--keys-again", "--keys-again-after", "--trace", "--swings",
                                                  "--equip-at", "--armor-at", "--voice-trace", "--door-open-at", "--stand-still",
                                                  "--pick-up-keys", "--step-away", "--moves"},
                                                 {"--voice-tone", "--door"});
    if (options.help()) {
      std::cout << kUsage;
      return 0;
    }
    return run(options);
  } catch (const Brask::Testing::OptionError& e) {
    std::cerr << "kvo_mod_host: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kvo_mod_host: " << e.what() << "\n";
    return 1;
  }
}
