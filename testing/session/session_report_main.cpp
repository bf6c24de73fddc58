// kvo_session_report: the local session's summary. It reads each player's
// trace (steady-clock ms, frame µs, player id, the pawn's place and every
// proxy's place, the mod's own tick, one line a frame) and report, the relay's
// statistics and the facts and checks the session script gathered; measures
// join time, packet rates, each proxy's placement error against the true path
// of the player it shows and the delay that fits it best, the frame times and
// the mod's tick within them (wall and thread CPU), and what player
// 2's speaker played while player 1 held push-to-talk (its voice trace: the
// key-to-ear delay and the pan against player 1's side); prints the table,
// writes session.json and exits 1 naming every failed check.
//
//   kvo_session_report --dir <session folder> --players <n> [--max-error <units>] [--max-delay-ms <ms>]
//                      [--debug-writes <player>] [--pictures]
//                      [--bots <n> --seed <s> --bots-from-ms <steady ms> --bots-north <units>]
//
// --debug-writes names the player whose mod ran with debug writes on; its
// dumps are then checked against the other player's path and the relay's log.
// --pictures judges each player's last overlay picture (player-<n>-overlay.png).
// --bots and --seed name the relay's synthetic players, whose proxies are
// measured against the paths the relay gave them (ids 101 on), counted from
// the relay's start on the steady clock (--bots-from-ms), moved north as the
// relay moved them (--bots-north).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/peers/game_server/relay_server.h"
#include "testing/program_options/program_options.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kUsage =
    "usage: kvo_session_report --dir <session folder> --players <n> [--max-error <units>] [--max-delay-ms <ms>]\n"
    "                          [--debug-writes <player>] [--pictures]\n"
    "                          [--bots <n> --seed <s> --bots-from-ms <steady ms> --bots-north <units>]\n";
// Frames before a proxy has settled are not counted against it.
constexpr double kWarmupMs = 500;
constexpr std::size_t kMaxTraceLines = 1'000'000;
// A step of a player's true path between two frames beyond the placement's
// snap distance on ENet (900 units) is a jump: a teleport, not a walk.
constexpr double kJumpDistance = 900;
// The proxies a trace may show: 7 other players and 63 synthetic ones, and some spare.
constexpr std::size_t kMaxProxies = 80;
constexpr std::uint32_t kFirstBotId = 101;

struct Point {
  double x = 0, y = 0, z = 0;
};
double distance(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

// What a proxy's mesh plays: the locomotion asset's name and its blend input.
struct Played {
  std::string asset;
  double blend_x = -1;
};

struct Frame {
  double ms = 0, frame_us = 0, yaw = 0;
  // The mod's own game-thread tick in the frame (wall and thread CPU µs); both -1: not traced.
  double tick_us = -1, tick_cpu_us = -1;
  std::uint32_t id = 0;
  unsigned state = 0;  // the game's movement state of the pawn; 0: not traced
  Point self;
  std::map<std::uint32_t, Point> proxies;
  std::map<std::uint32_t, Played> played;
  std::map<std::uint32_t, Played> upper;  // upper-body clips layered over the locomotion
};

std::vector<Frame> read_trace(const fs::path& path) {
  std::vector<Frame> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line) && out.size() < kMaxTraceLines) {
    std::istringstream s(line);
    Frame f;
    std::string word;
    if (!(s >> f.ms >> f.frame_us >> f.id >> word) || word != "self") continue;
    if (!(s >> f.self.x >> f.self.y >> f.self.z)) continue;
    std::uint32_t id = 0;
    Point p;
    Played played;
    // Bounded by the line; a word this reader does not know ends it.
    while (s >> word) {
      if (word == "proxy" && s >> id >> p.x >> p.y >> p.z) {
        f.proxies[id] = p;
      } else if (word == "anim" && s >> id >> played.asset >> played.blend_x) {
        f.played[id] = played;
      } else if (word == "upper" && s >> id >> played.asset >> played.blend_x) {
        f.upper[id] = played;
      } else if (word == "yaw" && s >> f.yaw) {
      } else if (word == "state" && s >> f.state) {
      } else if (word == "tick" && s >> f.tick_us >> f.tick_cpu_us) {
      } else {
        break;
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

std::optional<Point> position_at(const std::vector<Frame>& trace, double ms) {
  auto it = std::lower_bound(trace.begin(), trace.end(), ms, [](const Frame& f, double t) { return f.ms < t; });
  if (it == trace.begin() || it == trace.end()) return std::nullopt;
  const Frame& b = *it;
  const Frame& a = *(it - 1);
  if (a.id == 0 || b.id == 0) return std::nullopt;
  // A jump (a teleport) is not travelled through: until its frame the player is where it was.
  if (distance(a.self, b.self) > kJumpDistance) return ms >= b.ms ? b.self : a.self;
  const double k = b.ms > a.ms ? (ms - a.ms) / (b.ms - a.ms) : 0;
  return Point{a.self.x + k * (b.self.x - a.self.x), a.self.y + k * (b.self.y - a.self.y),
               a.self.z + k * (b.self.z - a.self.z)};
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = std::size_t(std::ceil(p * double(v.size()))) - (p > 0 ? 1 : 0);
  return v[std::min(i, v.size() - 1)];
}

struct Placement {
  std::size_t samples = 0;
  double mean = 0, p95 = 0, max = 0, delay_ms = 0, travelled = 0;
  // Jumps of the true path (teleports) are not network error: their frames,
  // until the proxy arrived, are left out and counted here.
  std::size_t jumps = 0, jump_frames = 0, arrival_frames_max = 0, not_arrived = 0;
};

// Where a player truly was at a steady-clock ms, and when its path jumped
// (the proxy is placed across a jump by its interpolation, which is no
// network error).
constexpr double kArrivedUnits = 150, kArriveWithinMs = 1000;
struct Truth {
  std::function<std::optional<Point>(double)> at;
  std::vector<double> jumps;  // the ms of the first frame after each jump
};
Truth player_truth(const std::vector<Frame>& subject) {
  Truth out;
  out.at = [&subject](double ms) { return position_at(subject, ms); };
  for (std::size_t i = 1; i < subject.size(); ++i)
    if (subject[i].id != 0 && subject[i - 1].id != 0 && distance(subject[i].self, subject[i - 1].self) > kJumpDistance)
      out.jumps.push_back(subject[i].ms);
  return out;
}
// A synthetic player's path is the relay's, on the same steady clock.
Truth bot_truth(std::uint64_t seed, std::uint32_t index, double from_ms, double north) {
  Truth out;
  out.at = [path = Brask::Testing::BotPath(seed, index), from_ms, north](double ms) -> std::optional<Point> {
    const Brask::Testing::BotPose pose = path.at((ms - from_ms) / 1000.0);
    return Point{pose.x, pose.y + north, pose.z};
  };
  return out;
}

// The proxy's errors at the delay (0..500 ms, to 5 ms) that fits its whole
// path best: that delay is the sample-to-proxy delay the viewer sees.
Placement placement(const Truth& truth, const std::vector<Frame>& viewer, std::uint32_t id) {
  std::vector<std::pair<double, Point>> shown;
  double first = -1;
  for (const Frame& f : viewer) {
    auto it = f.proxies.find(id);
    if (it == f.proxies.end()) continue;
    if (first < 0) first = f.ms;
    if (f.ms - first >= kWarmupMs) shown.emplace_back(f.ms, it->second);
  }
  Placement best;
  best.mean = -1;
  const auto judge = [&](int d) {
    std::vector<double> errors;
    Placement p;
    std::size_t next_jump = 0, frames_in = 0;
    double jumped_at = -1;
    const auto arrived = [&](bool yes) {
      if (yes) p.arrival_frames_max = std::max(p.arrival_frames_max, frames_in);
      p.not_arrived += yes ? 0 : 1;
      jumped_at = -1;
    };
    for (const auto& [ms, at] : shown) {
      const auto t = truth.at(ms - d);
      if (!t) continue;
      for (; next_jump < truth.jumps.size() && truth.jumps[next_jump] <= ms - d; ++next_jump) {
        if (jumped_at >= 0) arrived(false);
        jumped_at = truth.jumps[next_jump];
        frames_in = 0;
        ++p.jumps;
      }
      const double e = distance(*t, at);
      if (jumped_at >= 0) {
        if (e <= kArrivedUnits) {
          arrived(true);
        } else if (ms - d - jumped_at <= kArriveWithinMs) {
          ++frames_in;
          ++p.jump_frames;
          continue;
        } else {
          arrived(false);
        }
      }
      errors.push_back(e);
    }
    if (jumped_at >= 0) arrived(false);
    if (errors.size() < (shown.size() - p.jump_frames) / 2 || errors.empty()) return;
    double sum = 0;
    for (double e : errors) sum += e;
    const double mean = sum / double(errors.size());
    if (best.mean < 0 || mean < best.mean) {
      p.mean = mean;
      p.samples = errors.size();
      p.p95 = percentile(errors, 0.95);
      p.max = *std::max_element(errors.begin(), errors.end());
      p.delay_ms = d;
      best = p;
    }
  };
  // Coarse steps, then the 5 ms steps around the best of them.
  for (int d = 0; d <= 500; d += 25) judge(d);
  if (best.mean >= 0) {
    const int around = int(best.delay_ms);
    for (int d = std::max(0, around - 20); d <= std::min(500, around + 20); d += 5)
      if (d != around) judge(d);
  }
  if (best.mean < 0) best = Placement{};
  for (std::size_t i = 1; i < shown.size(); ++i) best.travelled += distance(shown[i - 1].second, shown[i].second);
  return best;
}

// The walk cycle a proxy plays, judged against the true path of the player it
// shows at the delay its placement fitted: while that player moves on the
// ground at walking speed or more, the proxy's mesh plays the walk-run blend
// space with its blend input up; once that player has stood still for a
// while, with it down. The proxy's place trails the newest snapshot by the
// render delay, while its gait follows the newest snapshots and the mod's
// look-back over them; on a loaded machine that delay grows (55 to 135 ms)
// and snapshots come in bursts, so around each start and stop the two
// disagree for a few frames. A frame is judged only where the path kept its
// gait from kSettleMs before the fitted time to the delay after it; the
// frames left out are counted, and a proxy that walks for good is still
// judged over every steady stretch.
constexpr const char* kWalkCycle = "BS_Man_N_WalkRun_F";
constexpr double kMovingSpeed = 150, kStillForMs = 800, kSettleMs = 400, kStepMs = 50;
bool is_action_montage(const std::string& asset) {
  constexpr std::string_view kSuffix = "_Montage";
  return asset.size() > kSuffix.size() && asset.compare(asset.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}
// What a proxy plays for a fight (an action or cast montage, a bow or crossbow
// clip) is the fight rows' to judge, not the walk cycle's.
bool is_fight_asset(const std::string& asset) {
  return is_action_montage(asset) || asset.rfind("A_Man_Bow_", 0) == 0 || asset.rfind("A_Man_Crossbow_", 0) == 0;
}
// What it plays for a meal (eating, drinking, smoking) is the meal row's.
bool is_meal_asset(const std::string& asset) { return asset.rfind("A_Man_Consume", 0) == 0 || asset.rfind("A_Man_Smoke_", 0) == 0; }
struct WalkCycle {
  std::size_t moving = 0, walking = 0, still = 0, idle = 0;
  std::size_t unsettled = 0;  // frames within a gait change's margin, not judged
  std::size_t off_foot = 0;   // frames near the player's jumps, ladders and swims, not judged
};
// Whether the player's own game had it on its feet (movement state 1, or not
// traced) over [from, to]: a jump, a ladder or a swim is another row's to judge.
bool on_foot(const std::vector<Frame>& subject, double from, double to) {
  auto it = std::lower_bound(subject.begin(), subject.end(), from, [](const Frame& f, double t) { return f.ms < t; });
  for (; it != subject.end() && it->ms <= to; ++it)
    if (it->state != 0 && it->state != 1) return false;
  return true;
}
// The path's planar speed over the 100 ms up to `t` and whether it was on the ground; nothing off the trace.
std::optional<double> ground_speed(const std::vector<Frame>& subject, double t) {
  const auto before = position_at(subject, t - 100), now = position_at(subject, t);
  if (!before || !now) return std::nullopt;
  if (now->z >= 1 || before->z >= 1) return -1.0;
  return std::hypot(now->x - before->x, now->y - before->y) * 10;
}
// Whether the path kept moving (or stayed put) over [from, to], sampled every 50 ms.
bool kept_moving(const std::vector<Frame>& subject, double from, double to) {
  for (double t = from;; t = std::min(t + kStepMs, to)) {
    const auto speed = ground_speed(subject, t);
    if (!speed || *speed < kMovingSpeed) return false;
    if (t >= to) return true;
  }
}
bool kept_still(const std::vector<Frame>& subject, double from, double to) {
  const auto a = position_at(subject, from), b = position_at(subject, to);
  if (!a || !b || distance(*a, *b) >= 1) return false;
  for (double t = from; t < to; t += kStepMs) {
    const auto p = position_at(subject, t);
    if (!p || distance(*a, *p) >= 1) return false;
  }
  return true;
}
WalkCycle walk_cycle(const std::vector<Frame>& subject, const std::vector<Frame>& viewer, std::uint32_t id,
                     double delay_ms) {
  WalkCycle out;
  double first = -1;
  for (const Frame& f : viewer) {
    if (f.proxies.count(id) == 0) continue;
    if (first < 0) first = f.ms;
    if (f.ms - first < kWarmupMs) continue;
    const double t = f.ms - delay_ms;
    const auto speed = ground_speed(subject, t);
    if (!speed) continue;
    const auto played = f.played.find(id);
    if (played != f.played.end() && (is_fight_asset(played->second.asset) || is_meal_asset(played->second.asset)))
      continue;
    if (!on_foot(subject, t - kSettleMs, t + delay_ms)) {
      ++out.off_foot;
      continue;
    }
    const bool cycle = played != f.played.end() && played->second.asset == kWalkCycle;
    const double x = cycle ? played->second.blend_x : -1;
    if (*speed >= kMovingSpeed) {
      if (!kept_moving(subject, t - kSettleMs, t + delay_ms)) {
        ++out.unsettled;
        continue;
      }
      ++out.moving;
      out.walking += cycle && x >= 0.5;
    } else if (kept_still(subject, t - kStillForMs, t)) {
      if (!kept_still(subject, t, t + delay_ms)) {
        ++out.unsettled;
        continue;
      }
      ++out.still;
      out.idle += cycle && x >= 0 && x < 0.5;
    }
  }
  return out;
}

// What the listener's speaker played while the speaker held push-to-talk:
// the periods with sound, the delay from the tone's start to the first, and
// how the stereo balance matches the side the speaker's proxy stood on. The
// mix pans equal-power along the listener's right, so (R² - L²) / (R² + L²)
// is the pan it applied.
constexpr double kHeardRms = 0.02;
constexpr std::size_t kMaxEarLines = 200000;
struct Voice {
  bool tone = false;  // the speaker's tone went on
  std::size_t heard = 0, judged = 0, agree = 0;
  double delay_ms = -1, pan_error = 0, level = 0, units = 0;  // level and distance: means over the judged periods
  std::vector<std::pair<double, double>> levels;               // each judged period's distance and level
};
Voice voice_heard(const std::string& speaker_report, const fs::path& ear_file, const std::vector<Frame>& listener,
                  std::uint32_t speaker_id) {
  Voice out;
  const std::string on_prefix = "voice tone on at=", off_prefix = "voice tone off at=";
  double on = -1, off = -1;
  {
    std::istringstream in(speaker_report);
    std::string line;
    while (std::getline(in, line)) {
      if (on < 0 && line.rfind(on_prefix, 0) == 0) on = std::strtod(line.c_str() + on_prefix.size(), nullptr);
      if (on >= 0 && off < 0 && line.rfind(off_prefix, 0) == 0) off = std::strtod(line.c_str() + off_prefix.size(), nullptr);
    }
  }
  if (on < 0) return out;
  out.tone = true;
  // The voice heard up to a second after the key came up still carries the tone.
  const double until = (off >= on ? off : on + 60000) + 1000;
  std::ifstream in(ear_file);
  std::string line;
  double pan_error_sum = 0;
  for (std::size_t lines = 0; std::getline(in, line) && lines < kMaxEarLines; ++lines) {
    double ms = 0, left = 0, right = 0;
    if (std::sscanf(line.c_str(), "%lf %lf %lf", &ms, &left, &right) != 3) continue;
    if (!std::isfinite(left) || !std::isfinite(right) || ms < on || ms > until || std::max(left, right) < kHeardRms)
      continue;
    ++out.heard;
    if (out.delay_ms < 0) out.delay_ms = ms - on;
    auto it = std::lower_bound(listener.begin(), listener.end(), ms, [](const Frame& f, double t) { return f.ms < t; });
    if (it == listener.end()) continue;
    const auto proxy = it->proxies.find(speaker_id);
    if (proxy == it->proxies.end()) continue;
    const double dx = proxy->second.x - it->self.x, dy = proxy->second.y - it->self.y, dz = proxy->second.z - it->self.z;
    const double dist = std::hypot(dx, dy, dz);
    if (dist <= 1) continue;
    const double yaw = it->yaw * M_PI / 180.0;
    const double expected = std::clamp((-std::sin(yaw) * dx + std::cos(yaw) * dy) / dist, -1.0, 1.0);
    const double measured = (right * right - left * left) / (right * right + left * left);
    ++out.judged;
    pan_error_sum += std::abs(measured - expected);
    out.agree += std::abs(expected) < 0.2 || (expected > 0) == (measured > 0);
    out.level += std::hypot(left, right);
    out.units += dist;
    out.levels.emplace_back(dist, std::hypot(left, right));
  }
  if (out.judged > 0) {
    out.pan_error = pan_error_sum / double(out.judged);
    out.level /= double(out.judged);
    out.units /= double(out.judged);
  }
  return out;
}

// What the listener's speaker played while the talker typed V into the open
// chat: periods with sound from the key's press to kTypedTailMs after its
// release (the voice's way to the ear), and never into the talker's next
// push-to-talk.
constexpr double kTypedTailMs = 600;
struct Typed {
  bool typed = false;
  double on = 0, until = 0;
  std::size_t heard = 0;
};
Typed typed_heard(const std::string& speaker_report, const fs::path& ear_file) {
  Typed out;
  double off = -1, next_tone = -1;
  std::istringstream report(speaker_report);
  std::string line;
  const std::string on_prefix = "voice typed on at=", off_prefix = "voice typed off at=", tone_prefix = "voice tone on at=";
  while (std::getline(report, line)) {
    if (!out.typed && line.rfind(on_prefix, 0) == 0) {
      out.on = std::strtod(line.c_str() + on_prefix.size(), nullptr);
      out.typed = true;
    } else if (out.typed && off < 0 && line.rfind(off_prefix, 0) == 0) {
      off = std::strtod(line.c_str() + off_prefix.size(), nullptr);
    } else if (off >= 0 && next_tone < 0 && line.rfind(tone_prefix, 0) == 0) {
      next_tone = std::strtod(line.c_str() + tone_prefix.size(), nullptr);
    }
  }
  if (!out.typed) return out;
  out.until = (off >= out.on ? off : out.on) + kTypedTailMs;
  if (next_tone >= 0) out.until = std::min(out.until, next_tone);
  std::ifstream in(ear_file);
  for (std::size_t lines = 0; std::getline(in, line) && lines < kMaxEarLines; ++lines) {
    double ms = 0, left = 0, right = 0;
    if (std::sscanf(line.c_str(), "%lf %lf %lf", &ms, &left, &right) != 3) continue;
    if (std::isfinite(left) && std::isfinite(right) && ms >= out.on && ms <= out.until &&
        std::max(left, right) >= kHeardRms)
      ++out.heard;
  }
  return out;
}

// A player's last overlay picture (RGBA, the game window's size): the
// sample's panel and chat sit at the window's right, within kPanelsWidth of
// its right edge and kEdge of the others; every pixel outside them must be
// fully transparent, so the game shows through. The panel's Wave button
// (opaque #3a6ee8) must be on screen, below however long a player list.
constexpr int kPanelsWidth = 520, kEdge = 30;
constexpr std::size_t kButtonPixelsAtLeast = 1000;
struct Picture {
  bool read = false;
  int width = 0, height = 0;
  std::size_t outside = 0, covered = 0, button = 0;
};
Picture judge_picture(const fs::path& png) {
  Picture out;
  int channels = 0;
  unsigned char* rgba = stbi_load(png.string().c_str(), &out.width, &out.height, &channels, 4);
  if (rgba == nullptr) return out;
  out.read = true;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const unsigned char* p = rgba + (std::size_t(y) * std::size_t(out.width) + std::size_t(x)) * 4;
      const bool outside = x < out.width - kPanelsWidth || x >= out.width - kEdge || y < kEdge || y >= out.height - kEdge;
      if (outside) {
        ++out.outside;
        out.covered += p[3] != 0;
      }
      const auto near = [](unsigned char v, int want) { return std::abs(int(v) - want) <= 2; };
      out.button += near(p[0], 0x3a) && near(p[1], 0x6e) && near(p[2], 0xe8) && p[3] == 255;
    }
  stbi_image_free(rgba);
  return out;
}

// The voice heard near the talker (within kNearBand of the nearest judged
// distance) beside the voice heard far from him (kFarFrom beyond it): the
// mix fades a positional voice with its distance, so the far one is quieter.
constexpr double kNearBand = 1000, kFarFrom = 3000, kFarAtMost = 0.8;
struct NearFar {
  std::size_t near = 0, far = 0;
  double nearest = 0, near_level = 0, far_level = 0;
};
NearFar near_far(const Voice& v) {
  NearFar out;
  if (v.levels.empty()) return out;
  out.nearest = std::min_element(v.levels.begin(), v.levels.end())->first;
  for (const auto& [dist, level] : v.levels) {
    if (dist <= out.nearest + kNearBand) {
      ++out.near;
      out.near_level += level;
    } else if (dist >= out.nearest + kFarFrom) {
      ++out.far;
      out.far_level += level;
    }
  }
  if (out.near > 0) out.near_level /= double(out.near);
  if (out.far > 0) out.far_level /= double(out.far);
  return out;
}

// A remote player's action on the viewer's proxy of it: the longest run of
// frames whose mesh plays one action montage (or an attack layered over its
// locomotion), and the frames after it that play the walk cycle again (back
// on its locomotion) until the next montage.
// A swing made while moving shows only once the proxy stands; on a loaded
// machine that can be at its very end, a short run before the standing one.
// The Fire Bolt's montages are the cast row's to judge.
// A run's last frame stays on screen until the next frame replaces it:
// what the viewer saw lasts from the first frame to that next one.
struct RemoteAction {
  std::string montage;
  std::size_t frames = 0, locomotion_after = 0;
  double first_ms = 0, last_ms = 0, until_ms = 0;
  std::size_t last_index = 0;
  double shown_ms() const { return until_ms - first_ms; }
};
bool is_spell_montage(const std::string& asset) { return asset.rfind("A_Man_Firebolt_", 0) == 0; }
// A hit reaction or knock-back is the hit-reaction row's to judge.
bool is_hit_montage(const std::string& asset) {
  return is_action_montage(asset) && asset.find("_Hit_") != std::string::npos;
}
RemoteAction remote_action(const std::vector<Frame>& viewer, std::uint32_t id) {
  RemoteAction out, run;
  bool after = false;  // past the run, counting the walk cycle
  const auto keep = [&] {
    if (!run.montage.empty())
      run.until_ms = run.last_index + 1 < viewer.size() ? viewer[run.last_index + 1].ms : run.last_ms;
    if (!run.montage.empty() && (out.montage.empty() || run.shown_ms() > out.shown_ms())) out = run;
    run = RemoteAction{};
    after = false;
  };
  for (std::size_t index = 0; index < viewer.size(); ++index) {
    const Frame& f = viewer[index];
    const auto played = f.played.find(id);
    if (played == f.played.end()) continue;
    // An attack layered over the locomotion (a fist swing) is the action the frame shows.
    const auto upper = f.upper.find(id);
    const bool layered_attack = upper != f.upper.end() && upper->second.asset.find("_A_") != std::string::npos;
    const std::string& asset = layered_attack ? upper->second.asset : played->second.asset;
    if (is_hit_montage(asset)) continue;
    if ((layered_attack || is_action_montage(asset)) && !is_spell_montage(asset)) {
      if (after || (!run.montage.empty() && asset != run.montage)) keep();
      if (run.montage.empty()) run.first_ms = f.ms;
      run.montage = asset;
      run.last_ms = f.ms;
      run.last_index = index;
      ++run.frames;
    } else if (!run.montage.empty()) {
      if (is_action_montage(asset)) {
        keep();
        continue;
      }
      after = true;
      run.locomotion_after += asset == kWalkCycle;
    }
  }
  keep();
  return out;
}

// A server's hit on a remote player as the viewer's proxy of it showed it:
// the frames playing a hit montage, and how far the proxy slid back (against
// the way the player faced) within the slide's time after the first of them;
// and how far the player itself slid back in its own game meanwhile.
struct HitReaction {
  std::string montage;
  std::size_t frames = 0;
  double slide = 0, own_slide = 0;
};
constexpr double kSlideWindowMs = 800;
HitReaction hit_reaction(const std::vector<Frame>& own, const std::vector<Frame>& viewer, std::uint32_t id) {
  HitReaction out;
  std::optional<Point> start;
  double first_ms = 0;
  for (const Frame& f : viewer) {
    const auto played = f.played.find(id);
    if (played == f.played.end() || !is_hit_montage(played->second.asset)) continue;
    if (!start) {
      const auto at = f.proxies.find(id);
      if (at == f.proxies.end()) continue;
      start = at->second;
      first_ms = f.ms;
      out.montage = played->second.asset;
    }
    ++out.frames;
  }
  if (!start) return out;
  // The way the player faced as it was struck, from its own game.
  double yaw = 0;
  for (const Frame& f : own) {
    if (f.ms > first_ms) break;
    yaw = f.yaw;
  }
  const double bx = -std::cos(yaw * M_PI / 180.0), by = -std::sin(yaw * M_PI / 180.0);
  for (const Frame& f : viewer) {
    if (f.ms < first_ms) continue;
    if (f.ms > first_ms + kSlideWindowMs) break;
    const auto at = f.proxies.find(id);
    if (at != f.proxies.end()) out.slide = std::max(out.slide, (at->second.x - start->x) * bx + (at->second.y - start->y) * by);
  }
  std::optional<Point> own_start;
  for (const Frame& f : own) {
    if (f.ms < first_ms - 300) continue;
    if (f.ms > first_ms + kSlideWindowMs) break;
    if (!own_start) own_start = f.self;
    out.own_slide = std::max(out.own_slide, (f.self.x - own_start->x) * bx + (f.self.y - own_start->y) * by);
  }
  return out;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "key=value" of the first report line that begins with `prefix`.
std::optional<double> report_value(const std::string& report, const std::string& prefix, const std::string& key) {
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    // Several kinds of line share a prefix ("net connected=", "net packetsSent="): the first that has the key.
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) continue;
    return std::strtod(line.c_str() + at + key.size() + 2, nullptr);
  }
  return std::nullopt;
}

// The player id a report's "joined" line gives: decimal digits alone that fit
// 32 bits, or none. The mod host writes it so; "0x1", "1abc" or "+1" is a
// spoiled report, not player 1.
std::optional<double> joined_id(const std::string& report) {
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("joined ", 0) != 0) continue;
    const std::size_t at = line.find(" id=");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t from = at + 4, to = std::min(line.find(' ', from), line.size());
    if (to == from || to - from > 10) return std::nullopt;
    std::uint64_t id = 0;
    for (std::size_t i = from; i < to; ++i) {
      if (line[i] < '0' || line[i] > '9') return std::nullopt;
      id = id * 10 + std::uint64_t(line[i] - '0');
    }
    if (id > 0xffffffffULL) return std::nullopt;
    return double(id);
  }
  return std::nullopt;
}

// The largest "key=value" over the report lines that begin with `prefix`.
std::optional<double> max_report_value(const std::string& report, const std::string& prefix, const std::string& key) {
  std::istringstream in(report);
  std::string line;
  std::optional<double> out;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) continue;
    const double v = std::strtod(line.c_str() + at + key.size() + 2, nullptr);
    if (std::isfinite(v) && (!out || v > *out)) out = v;
  }
  return out;
}

std::string fixed(double v, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
  return buffer;
}

// The diagnostic dumps of the player whose mod ran with debug writes on: the
// progression catalog and status and the combat and multiplayer dumps in its
// runtime folder parse as JSON and show the other player live (its id; a
// place its proxy took, near where that player was; its actions received and
// shown; the relay's strike on it), and no dump lies anywhere else: not in
// another folder of the session (the catalog, written by every mod, only in a
// runtime folder) nor in the working folder the games ran in.
constexpr const char* kCatalogFile = "player-progression-catalog.json";
constexpr const char* kDebugOnlyFiles[] = {
    "player-progression-status.json", "native-combat-debug.json",     "native-mp-debug.json",
    "native-mp-last-moving-debug.json", "locomotion-chain-audit.json", "locomotion-chain-audit-moving.json",
    "native-magic-debug.json",          "native-ranged-debug.json",    "native-proxy-components.txt",
    "anim-feed-trace.jsonl"};
struct DebugDumps {
  bool ok = false;
  std::string detail;
};
DebugDumps debug_dumps(const fs::path& dir, int n, const std::vector<std::vector<Frame>>& traces,
                       const std::vector<std::string>& reports, double max_error) {
  const int other = n == 1 ? 2 : 1;
  const std::string who = "player " + std::to_string(n), them = "player " + std::to_string(other);
  const fs::path runtime = dir / ("player-" + std::to_string(n)) / "runtime";
  const auto own_id = joined_id(reports[std::size_t(n - 1)]);
  const auto other_id = joined_id(reports[std::size_t(other - 1)]);
  std::vector<std::string> faults;
  std::map<std::string, json> doc;
  for (const char* name : {kCatalogFile, "player-progression-status.json", "native-combat-debug.json",
                           "native-mp-debug.json"}) {
    const std::string text = read_text(runtime / name);
    json parsed = json::parse(text, nullptr, false);
    if (text.empty() || parsed.is_discarded() || !parsed.is_object()) {
      faults.push_back(std::string(name) + (fs::exists(runtime / name) ? " does not parse" : " is missing"));
      parsed = json::object();
    }
    doc[name] = parsed;
  }
  const auto number = [](const json& j, std::initializer_list<const char*> path) -> std::optional<double> {
    const json* at = &j;
    for (const char* key : path) {
      if (!at->is_object() || !at->contains(key)) return std::nullopt;
      at = &(*at)[key];
    }
    return at->is_number() ? std::optional<double>(at->get<double>()) : std::nullopt;
  };
  const auto is_id = [](std::optional<double> v, std::optional<double> id) { return v && id && *v == *id; };
  std::string seen;

  const json& catalog = doc[kCatalogFile];
  std::size_t stats = 0;
  for (const char* list : {"stats", "skills", "guilds"}) {
    if (!catalog.contains(list) || !catalog[list].is_array() || catalog[list].empty())
      faults.push_back(std::string("the catalog has no ") + list);
    else if (std::string_view(list) == "stats")
      stats = catalog[list].size();
  }
  if (!is_id(number(doc["player-progression-status.json"], {"playerId"}), own_id))
    faults.push_back("the progression status names another player");
  seen += who + "'s mod wrote the progression catalog (" + std::to_string(stats) + " stats) and status";

  // The combat dump: the other player's actions this game took and showed, and the relay's strike on it.
  const json& combat = doc["native-combat-debug.json"];
  const auto received = number(combat, {"counters", "received"}).value_or(0);
  const auto shown = number(combat, {"counters", "visualStarts"}).value_or(0);
  if (received < 1 || shown < 1) faults.push_back("the combat dump took no action of " + them);
  std::optional<double> struck;
  {
    std::istringstream relay(read_text(dir / "relay.log"));
    std::string line;
    const std::string prefix = "strike id=" + (other_id ? fixed(*other_id, 0) : std::string("none")) + " ";
    while (std::getline(relay, line))
      if (line.rfind(prefix, 0) == 0 && line.find(" health=") != std::string::npos)
        struck = std::strtod(line.c_str() + line.find(" health=") + 8, nullptr);
  }
  const auto health_after = number(combat, {"lastHit", "targetHealthAfter"});
  if (!is_id(number(combat, {"lastHit", "targetId"}), other_id) || !struck || !health_after || *health_after != *struck)
    faults.push_back("the combat dump's last hit is not the relay's strike on " + them + " (health " +
                     (struck ? fixed(*struck, 0) : std::string("none")) + ")");
  seen += "; the combat dump took " + fixed(received, 0) + " actions of " + them + ", showed " + fixed(shown, 0) +
          ", and its last hit the strike on " + them + " to health " + (health_after ? fixed(*health_after, 0) : "-");

  // The multiplayer dump: both ids, and a place the proxy of the other player took in this
  // player's frames, near where that player was then (at the delay its placement fitted).
  const json& mp = doc["native-mp-debug.json"];
  if (!is_id(number(mp, {"enet", "playerId"}), own_id) || !is_id(number(mp, {"enet", "remotePlayerId"}), other_id))
    faults.push_back("the multiplayer dump does not name " + who + " and " + them);
  const auto x = number(mp, {"proxyActual", "x"}), y = number(mp, {"proxyActual", "y"}), z = number(mp, {"proxyActual", "z"});
  if (!x || !y || !z || !other_id) {
    faults.push_back("the multiplayer dump shows no proxy");
  } else {
    const Point dumped{*x, *y, *z};
    const auto& viewer = traces[std::size_t(n - 1)];
    const auto& subject = traces[std::size_t(other - 1)];
    const auto id = std::uint32_t(*other_id);
    const Frame* frame = nullptr;
    double nearest = 0;
    for (const Frame& f : viewer) {
      const auto it = f.proxies.find(id);
      if (it == f.proxies.end()) continue;
      const double d = distance(it->second, dumped);
      if (frame == nullptr || d <= nearest) frame = &f, nearest = d;
    }
    const double delay = placement(player_truth(subject), viewer, id).delay_ms;
    const auto truth = frame != nullptr ? position_at(subject, frame->ms - delay) : std::nullopt;
    // The dump prints six significant digits, the trace two decimals.
    const double off = truth ? distance(*truth, dumped) : -1;
    if (frame == nullptr || nearest > 2) {
      faults.push_back("the multiplayer dump's proxy place (" + fixed(*x, 1) + ", " + fixed(*y, 1) +
                       ") is none " + who + "'s proxy of " + them + " took");
    } else if (!truth || off > max_error) {
      faults.push_back("the multiplayer dump's proxy place is " + (truth ? fixed(off, 0) : std::string("?")) +
                       " units from where " + them + " was");
    }
    seen += "; the multiplayer dump names both and shows " + them + "'s proxy at (" + fixed(*x, 1) + ", " +
            fixed(*y, 1) + "), " + fixed(off, 1) + " units from where " + them + " was " + fixed(delay, 0) +
            " ms before";
  }

  // Nothing outside the runtime folder: the session's folders, and the working folder the games ran in.
  std::vector<std::string> stray;
  const auto is_dump = [](const std::string& name) {
    return name == kCatalogFile ||
           std::find(std::begin(kDebugOnlyFiles), std::end(kDebugOnlyFiles), name) != std::end(kDebugOnlyFiles);
  };
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_dump(name)) continue;
    const fs::path folder = it->path().parent_path();
    if (folder == runtime || (name == kCatalogFile && folder.filename() == "runtime")) continue;
    stray.push_back(fs::relative(it->path(), dir, ec).string());
  }
  const auto started = fs::last_write_time(dir / "player-1" / "manifest.json", ec);
  const bool known_start = !ec;
  for (const auto& entry : fs::directory_iterator(fs::current_path(ec), ec)) {
    const std::string name = entry.path().filename().string();
    if (is_dump(name) && (!known_start || entry.last_write_time(ec) >= started)) stray.push_back(entry.path().string());
  }
  if (!stray.empty()) {
    std::string list;
    for (const auto& s : stray) list += (list.empty() ? "" : ", ") + s;
    faults.push_back("dumps outside " + who + "'s runtime folder: " + list);
  }
  DebugDumps out;
  out.ok = faults.empty();
  if (out.ok) {
    out.detail = seen + "; nothing outside its runtime folder";
  } else {
    for (const auto& f : faults) out.detail += (out.detail.empty() ? "" : "; ") + f;
  }
  return out;
}

int run(const Brask::Testing::ProgramOptions& options) {
  const fs::path dir = options.required("--dir");
  const auto players = int(options.number("--players", 2, 8));
  const double max_error = double(options.number("--max-error", 150, 100000));
  const double max_delay = double(options.number("--max-delay-ms", 300, 100000));
  // The relay's synthetic players (ids from 101) and the seed of their paths.
  const auto bots = std::uint32_t(options.number("--bots", 0, 63));
  const std::uint64_t seed = options.number("--seed", 0, 999999999);
  // The steady ms the relay started at, from which its synthetic players' paths count.
  const auto bots_from_ms = double(options.number("--bots-from-ms", 0, UINT64_MAX));
  // And what the relay added to their y (its --bots-north).
  const auto bots_north = double(options.number("--bots-north", 0, 1000000));

  std::vector<std::vector<Frame>> traces;
  std::vector<std::string> reports;
  std::map<std::uint32_t, int> player_of_id;
  for (int n = 1; n <= players; ++n) {
    const fs::path folder = dir / ("player-" + std::to_string(n));
    traces.push_back(read_trace(folder / "trace"));
    reports.push_back(read_text(folder / "report.txt"));
    if (auto id = joined_id(reports.back())) player_of_id[std::uint32_t(*id)] = n;
  }
  json stats = json::object();
  try {
    stats = json::parse(read_text(dir / "relay-stats.json"));
  } catch (const json::exception&) {
  }
  // Facts: "fact <player> <key> <value>"; checks: "check <name> <ok|failed> <detail>".
  std::map<int, json> facts;
  for (int n = 1; n <= players; ++n) facts[n] = json::object();
  json checks = json::array();
  {
    std::ifstream in(dir / "facts.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string kind;
      s >> kind;
      if (kind == "fact") {
        int n = 0;
        std::string key;
        double value = 0;
        if (s >> n >> key >> value && facts.count(n)) facts[n][key] = value;
      } else if (kind == "check") {
        std::string name, verdict, detail;
        s >> name >> verdict;
        std::getline(s >> std::ws, detail);
        checks.push_back(json{{"check", name}, {"ok", verdict == "ok"}, {"detail", detail}});
      }
    }
  }

  json rows = json::array();
  bool every_join = true;
  std::optional<Placement> followed;  // player 2's view of player 1
  std::optional<WalkCycle> walked;    // and the walk cycle it plays
  std::printf("== local session summary\n");
  std::printf("%-7s %4s %8s %12s %12s %-22s %7s %-10s %-12s %-20s %-20s %-20s %-16s %-16s\n", "player", "id", "join ms",
              "snap sent/s", "snap recv/s", "proxy err mean/p95/max", "delay", "worst", "jumps/frames",
              "frame p50/p99/max us", "mod tick p50/p99/max", "tick cpu p50/p99/max", "runtime cpu/MB",
              "guardian cpu/MB");
  json mod_tick = {{"check", "mod-tick"}, {"ok", true}, {"detail", ""}};
  for (int n = 1; n <= players; ++n) {
    const auto& trace = traces[std::size_t(n - 1)];
    const std::string& report = reports[std::size_t(n - 1)];
    json row = {{"player", n}};
    const auto id = joined_id(report);
    // Connect to welcome; a report without the connect's stamp gives the time from the game's start.
    auto join_ms = report_value(report, "joined ", "fromConnectMs");
    if (!join_ms || *join_ms < 0) join_ms = report_value(report, "joined ", "afterMs");
    every_join = every_join && id.has_value();
    row["id"] = id ? json(std::uint32_t(*id)) : json(nullptr);
    row["joinMs"] = join_ms ? json(*join_ms) : json(nullptr);
    double joined_at = -1, last = 0;
    std::vector<double> frames, ticks, tick_cpus;
    std::size_t over_frame = 0;  // ticks longer than the frame they were part of
    for (const Frame& f : trace) {
      if (f.id != 0 && joined_at < 0) joined_at = f.ms;
      frames.push_back(f.frame_us);
      if (f.tick_us >= 0 && f.tick_cpu_us >= 0) {
        ticks.push_back(f.tick_us);
        tick_cpus.push_back(f.tick_cpu_us);
        // Both printed to 0.1 µs.
        if (f.tick_us > f.frame_us + 0.2) ++over_frame;
      }
      last = f.ms;
    }
    const double seconds = joined_at >= 0 && last > joined_at ? (last - joined_at) / 1000.0 : 0;
    // Snapshots as the relay counted them: those this player sent, and the
    // other players' and bots' snapshots it was sent.
    double sent = 0, snapshots_received = 0;
    if (id && stats.contains("players"))
      for (const auto& p : stats["players"])
        if (p.value("id", 0u) == std::uint32_t(*id)) {
          sent = p.value("snapshotsIn", 0.0);
          snapshots_received = p.value("snapshotsOut", 0.0);
        }
    const auto received = report_value(report, "net ", "packetsReceived");
    row["snapshotsSentPerSecond"] = seconds > 0 ? sent / seconds : 0;
    row["snapshotsReceivedPerSecond"] = seconds > 0 ? snapshots_received / seconds : 0;
    row["packetsReceivedPerSecond"] = seconds > 0 && received ? json(*received / seconds) : json(nullptr);
    row["frameUs"] = {{"p50", percentile(frames, 0.5)}, {"p99", percentile(frames, 0.99)},
                      {"max", frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end())}};
    // The mod's part of the frame: its game-thread tick, on the wall clock and the game thread's CPU clock.
    const auto spread = [](const std::vector<double>& v) {
      return json{{"p50", percentile(v, 0.5)}, {"p99", percentile(v, 0.99)},
                  {"max", v.empty() ? 0 : *std::max_element(v.begin(), v.end())}};
    };
    row["modTickUs"] = ticks.empty() ? json(nullptr)
                                     : json{{"frames", ticks.size()}, {"wall", spread(ticks)}, {"cpu", spread(tick_cpus)}};
    // The mod ticks in every frame the game runs with it; a frame cut off at the end may lack it.
    const bool ticked = !frames.empty() && ticks.size() * 100 >= frames.size() * 99 && over_frame == 0;
    mod_tick["ok"] = mod_tick["ok"].get<bool>() && ticked;
    std::string tick_detail = "player " + std::to_string(n) + ": ";
    if (ticks.empty()) {
      tick_detail += "no mod tick in " + std::to_string(frames.size()) + " frames";
    } else {
      tick_detail += "mod tick in " + std::to_string(ticks.size()) + " of " + std::to_string(frames.size()) +
                     " frames, p50/p99/max " + fixed(percentile(ticks, 0.5), 0) + "/" + fixed(percentile(ticks, 0.99), 0) +
                     "/" + fixed(row["modTickUs"]["wall"]["max"], 0) + " us (thread CPU " +
                     fixed(percentile(tick_cpus, 0.5), 0) + "/" + fixed(percentile(tick_cpus, 0.99), 0) + "/" +
                     fixed(row["modTickUs"]["cpu"]["max"], 0) + ") of a frame's " +
                     fixed(percentile(frames, 0.5), 0) + "/" + fixed(percentile(frames, 0.99), 0) + "/" +
                     fixed(row["frameUs"]["max"], 0);
      if (over_frame != 0) tick_detail += "; " + std::to_string(over_frame) + " ticks longer than their frame";
    }
    mod_tick["detail"] = mod_tick["detail"].get<std::string>() + (n > 1 ? "; " : "") + tick_detail;
    // Every proxy this player shows: the other real players' against their
    // traces, the relay's synthetic players against the paths it gave them.
    json shown = json::array();
    Placement worst;
    std::string worst_name;
    bool any = false;
    std::set<std::uint32_t> proxy_ids;
    for (const Frame& f : trace)
      for (const auto& [pid, at] : f.proxies)
        if (proxy_ids.size() < kMaxProxies || proxy_ids.count(pid)) proxy_ids.insert(pid);
    for (const std::uint32_t other_id : proxy_ids) {
      const auto player = player_of_id.find(other_id);
      const bool bot = player == player_of_id.end() && other_id >= kFirstBotId && other_id < kFirstBotId + bots;
      if ((player == player_of_id.end() && !bot) || (player != player_of_id.end() && player->second == n)) continue;
      const Placement p = bot ? placement(bot_truth(seed, other_id - kFirstBotId, bots_from_ms, bots_north), trace, other_id)
                              : placement(player_truth(traces[std::size_t(player->second - 1)]), trace, other_id);
      if (p.samples == 0) continue;
      const std::string name = bot ? "bot " + std::to_string(other_id - kFirstBotId + 1)
                                   : "player " + std::to_string(player->second);
      json entry = {{"samples", p.samples}, {"meanUnits", p.mean}, {"p95Units", p.p95}, {"maxUnits", p.max},
                    {"delayMs", p.delay_ms}, {"travelledUnits", p.travelled}, {"jumps", p.jumps},
                    {"jumpFrames", p.jump_frames}, {"arrivalFramesMax", p.arrival_frames_max},
                    {"jumpsNotArrived", p.not_arrived}};
      if (bot) entry["bot"] = other_id - kFirstBotId + 1; else entry["of"] = player->second;
      entry["id"] = other_id;
      shown.push_back(entry);
      if (!bot && n == 2 && player->second == 1) {
        followed = p;
        walked = walk_cycle(traces[0], trace, other_id, p.delay_ms);
      }
      if (!any || p.p95 > worst.p95) worst = p, worst_name = name;
      any = true;
    }
    row["proxies"] = shown;
    for (const auto& [key, value] : facts[n].items()) row[key] = value;
    rows.push_back(row);
    // A figure the script could not measure (its process gone) is "n/a", never a made-up number.
    const auto share = [&](const char* cpu, const char* rss) {
      if (!facts[n].contains(cpu) || !facts[n].contains(rss)) return std::string("n/a");
      return fixed(facts[n][cpu].get<double>(), 1) + "%/" + fixed(facts[n][rss].get<double>() / 1024, 0);
    };
    // Jumps of the true path left out of the error: how many, and the most frames the proxy took to arrive.
    std::size_t jumps = 0, jump_arrival = 0, jumps_missed = 0;
    for (const auto& e : shown) {
      jumps += e["jumps"].get<std::size_t>();
      jumps_missed += e["jumpsNotArrived"].get<std::size_t>();
      jump_arrival = std::max(jump_arrival, e["arrivalFramesMax"].get<std::size_t>());
    }
    row["worstProxy"] = any ? json(worst_name) : json(nullptr);
    row["jumps"] = {{"count", jumps}, {"arrivalFramesMax", jump_arrival}, {"notArrived", jumps_missed}};
    const std::string jumps_text = jumps == 0 ? std::string("0") :
        std::to_string(jumps) + "/" + std::to_string(jump_arrival) + (jumps_missed ? "!" + std::to_string(jumps_missed) : "");
    const auto tick_text = [&](const char* clock) {
      if (row["modTickUs"].is_null()) return std::string("n/a");
      const json& t = row["modTickUs"][clock];
      return fixed(t["p50"], 0) + "/" + fixed(t["p99"], 0) + "/" + fixed(t["max"], 0);
    };
    std::printf("%-7d %4s %8s %12s %12s %-22s %7s %-10s %-12s %-20s %-20s %-20s %-16s %-16s\n", n,
                id ? fixed(*id, 0).c_str() : "-",
                join_ms ? fixed(*join_ms, 0).c_str() : "-", fixed(row["snapshotsSentPerSecond"], 1).c_str(),
                fixed(row["snapshotsReceivedPerSecond"], 1).c_str(),
                any ? (fixed(worst.mean, 1) + "/" + fixed(worst.p95, 1) + "/" + fixed(worst.max, 1)).c_str() : "-",
                any ? (fixed(worst.delay_ms, 0) + " ms").c_str() : "-", any ? worst_name.c_str() : "-",
                jumps_text.c_str(),
                (fixed(row["frameUs"]["p50"], 0) + "/" + fixed(row["frameUs"]["p99"], 0) + "/" +
                 fixed(row["frameUs"]["max"], 0))
                    .c_str(),
                tick_text("wall").c_str(), tick_text("cpu").c_str(), share("runtimeCpuPercent", "runtimeRssKb").c_str(), share("guardianCpuPercent", "guardianRssKb").c_str());
  }

  json join = json::object();
  join["check"] = "join";
  join["ok"] = every_join;
  join["detail"] = every_join ? "every player got its welcome" : "a player never joined";
  checks.insert(checks.begin(), join);
  if (players >= 2) {
    json follow = json::object();
    follow["check"] = "proxy-follows";
    if (!followed) {
      follow["ok"] = false;
      follow["detail"] = "player 2 showed no proxy of player 1";
    } else {
      const bool moved = followed->travelled > 100;
      const bool close = followed->p95 <= max_error && followed->delay_ms <= max_delay;
      follow["ok"] = moved && close;
      follow["detail"] = "player 2's proxy of player 1 travelled " + fixed(followed->travelled, 0) +
                         " units, error p95 " + fixed(followed->p95, 1) + " (at most " + fixed(max_error, 0) +
                         ") at " + fixed(followed->delay_ms, 0) + " ms (at most " + fixed(max_delay, 0) + ")";
    }
    checks.insert(checks.begin() + 1, follow);
    json walk = json::object();
    walk["check"] = "walk-cycle";
    if (!walked) {
      walk["ok"] = false;
      walk["detail"] = "player 2 showed no proxy of player 1";
    } else {
      const WalkCycle& w = *walked;
      // Enough moving frames to judge, most of them walking; standing still is judged when the path stood.
      walk["ok"] = w.moving >= 30 && w.walking * 10 >= w.moving * 8 && (w.still < 30 || w.idle * 10 >= w.still * 8);
      walk["detail"] = "player 2's proxy of player 1 played " + std::string(kWalkCycle) + " moving in " +
                       std::to_string(w.walking) + " of " + std::to_string(w.moving) + " moving frames, at rest in " +
                       std::to_string(w.idle) + " of " + std::to_string(w.still) + " still frames (" +
                       std::to_string(w.unsettled) + " within " + fixed(kSettleMs, 0) +
                       " ms of a gait change and " + std::to_string(w.off_foot) +
                       " near a jump, ladder or swim not judged)";
    }
    checks.insert(checks.begin() + 2, walk);
    // Player 1 talked on push-to-talk; player 2's speaker played it from player 1's side.
    const auto p1_id = joined_id(reports[0]);
    const Voice v = voice_heard(reports[0], dir / "player-2" / "voice", traces[1], p1_id ? std::uint32_t(*p1_id) : 0);
    json voice = json::object();
    voice["check"] = "voice";
    if (!v.tone) {
      voice["ok"] = false;
      voice["detail"] = "player 1 never held push-to-talk";
    } else {
      voice["ok"] = v.heard >= 20 && v.judged >= 10 && v.agree * 10 >= v.judged * 9 && v.pan_error <= 0.3 &&
                    v.delay_ms <= 1000;
      voice["detail"] = "player 2 heard player 1's tone in " + std::to_string(v.heard) + " periods of 10 ms, " +
                        (v.delay_ms < 0 ? std::string("none of them") : fixed(v.delay_ms, 0) + " ms") +
                        " after push-to-talk; panned toward player 1 in " +
                        std::to_string(v.agree) + " of " + std::to_string(v.judged) + " (pan error mean " +
                        fixed(v.pan_error, 2) + ") at level " + fixed(v.level, 3) + ", " + fixed(v.units, 0) +
                        " units away";
      rows[1]["voiceMouthToEarMs"] = v.delay_ms < 0 ? json(nullptr) : json(v.delay_ms);
      rows[1]["voicePanError"] = v.pan_error;
    }
    checks.insert(checks.begin() + 3, voice);
    // Player 1 typed a V into its open chat: the key was text, player 2 heard nothing.
    const Typed typed = typed_heard(reports[0], dir / "player-2" / "voice");
    json silent = json::object();
    silent["check"] = "typed-no-voice";
    silent["ok"] = typed.typed && typed.heard == 0;
    silent["detail"] = !typed.typed ? std::string("player 1 never typed V into its open chat")
                                    : "player 1 typed V into its open chat; player 2 heard " +
                                          std::to_string(typed.heard) + " periods of 10 ms of it over " +
                                          fixed(typed.until - typed.on, 0) + " ms";
    checks.push_back(silent);

    // Player 1's melee action played on player 2's proxy of it, then its locomotion again.
    const RemoteAction action = remote_action(traces[1], p1_id ? std::uint32_t(*p1_id) : 0);
    json acted = json::object();
    acted["check"] = "remote-action";
    // A frame rate of a loaded machine still shows a 1.2 s montage for half a second.
    acted["ok"] = action.frames >= 3 && action.shown_ms() >= 400 && action.locomotion_after >= 3;
    acted["detail"] = action.montage.empty()
                          ? std::string("player 2's proxy of player 1 played no action montage")
                          : "player 2's proxy of player 1 played " + action.montage + " in " +
                                std::to_string(action.frames) + " frames over " +
                                fixed(action.shown_ms(), 0) + " ms, then " + kWalkCycle + " in " +
                                std::to_string(action.locomotion_after) + " frames";
    checks.insert(checks.begin() + 4, acted);

    // The relay's monster struck player 1: its own game bled, played the hit
    // reaction and took the server's health, and player 2's proxy of it
    // played the reaction and slid back.
    const HitReaction struck = hit_reaction(traces[0], traces[1], p1_id ? std::uint32_t(*p1_id) : 0);
    const auto blood = max_report_value(reports[0], "hits local ", "blood");
    const auto reactions = max_report_value(reports[0], "hits local ", "reactions");
    const auto target = max_report_value(reports[0], "hits local ", "healthTarget");
    json hit = json::object();
    hit["check"] = "hit-reaction";
    const bool local_ok = blood.value_or(0) >= 1 && reactions.value_or(0) >= 1 && target.value_or(0) > 0;
    // A loaded machine's frame rate still shows a 1.6 s reaction in a few frames;
    // the knock-back is 120 units.
    const bool remote_ok = struck.frames >= 3 && struck.slide >= 40;
    hit["ok"] = local_ok && remote_ok;
    hit["detail"] = "player 1's game: " + fixed(blood.value_or(0), 0) + " blood hits, " +
                    fixed(reactions.value_or(0), 0) + " reactions, health target " + fixed(target.value_or(0), 1) +
                    "; player 2's proxy of player 1: " +
                    (struck.montage.empty() ? std::string("no hit montage")
                                            : struck.montage + " in " + std::to_string(struck.frames) + " frames") +
                    ", slid back " + fixed(struck.slide, 0) + " units (player 1 in its own game " +
                    fixed(struck.own_slide, 0) + ")";
    checks.insert(checks.begin() + 5, hit);

    // Player 2 stepped away from player 1 while it talked: the voice fades with the distance.
    const NearFar nf = near_far(v);
    json distance = json::object();
    distance["check"] = "voice-near-far";
    distance["ok"] = nf.near >= 10 && nf.far >= 10 && nf.far_level <= kFarAtMost * nf.near_level;
    distance["detail"] = "player 2 heard player 1 at level " + fixed(nf.near_level, 3) + " in " +
                         std::to_string(nf.near) + " periods within " + fixed(nf.nearest + kNearBand, 0) +
                         " units and at " + fixed(nf.far_level, 3) + " in " + std::to_string(nf.far) +
                         " periods beyond " + fixed(nf.nearest + kFarFrom, 0) + " units (at most " +
                         fixed(kFarAtMost * 100, 0) + " % of the near level)";
    checks.insert(checks.begin() + 6, distance);
  }
  checks.push_back(mod_tick);
  // What each player saw of the overlay: the game's view untouched outside the panel and chat, the panel drawn.
  if (options.flag("--pictures")) {
    bool ok = true;
    std::string detail;
    for (int n = 1; n <= players; ++n) {
      const Picture pic = judge_picture(dir / ("player-" + std::to_string(n) + "-overlay.png"));
      const bool good = pic.read && pic.width > kPanelsWidth + kEdge && pic.height > 2 * kEdge && pic.covered == 0 &&
                        pic.button >= kButtonPixelsAtLeast;
      ok = ok && good;
      detail += (detail.empty() ? "" : "; ") + std::string("player ") + std::to_string(n) + ": " +
                (!pic.read ? std::string("no picture")
                           : std::to_string(pic.width) + "x" + std::to_string(pic.height) + ", " +
                                 std::to_string(pic.covered) + " of " + std::to_string(pic.outside) +
                                 " pixels outside the panel and chat not transparent, the Wave button in " +
                                 std::to_string(pic.button) + " pixels");
    }
    checks.push_back(json{{"check", "overlay-picture"}, {"ok", ok}, {"detail", detail}});
  }
  // The dumps of the player whose mod ran with debug writes on, showing the other player.
  if (const auto n = int(options.number("--debug-writes", 0, 8)); n >= 1 && n <= players && players >= 2) {
    const DebugDumps dumps = debug_dumps(dir, n, traces, reports, max_error);
    checks.push_back(json{{"check", "debug-dumps"}, {"ok", dumps.ok}, {"detail", dumps.detail}});
  }

  std::vector<std::string> failed;
  for (const auto& c : checks) {
    std::printf("check %-16s %-6s %s\n", c["check"].get<std::string>().c_str(), c["ok"].get<bool>() ? "ok" : "FAILED",
                c["detail"].get<std::string>().c_str());
    if (!c["ok"].get<bool>()) failed.push_back(c["check"]);
  }
  const json document = {{"players", rows}, {"relay", stats}, {"checks", checks}, {"ok", failed.empty()}};
  // Details quote files cut at a byte count: a broken UTF-8 sequence is replaced, not fatal.
  std::ofstream(dir / "session.json", std::ios::binary | std::ios::trunc)
      << document.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  if (failed.empty()) return 0;
  std::string names;
  for (const auto& f : failed) names += (names.empty() ? "" : ", ") + f;
  std::printf("failed checks: %s\n", names.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Brask::Testing::ProgramOptions options(argc, argv, {"--dir", "--players", "--max-error", "--max-delay-ms", "--debug-writes", "--bots", "--seed", "--bots-from-ms", "--bots-north"}, {"--pictures"});
    if (options.help()) {
      std::cout << kUsage;
      return 0;
    }
    return run(options);
  } catch (const Brask::Testing::OptionError& e) {
    std::cerr << "kvo_session_report: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kvo_session_report: " << e.what() << "\n";
    return 1;
  }
}
