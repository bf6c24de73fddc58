// anim-feed-trace.jsonl: one line per sampled feed of a remote animation
// instance, for the first ten seconds of feeding.
#include <cmath>
#include <cstdio>

#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/status_text.h"
#include "native/engine/host_file_path.h"
#include "native/engine/path_join.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/files.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

// Counted from the first feed that passes the option and snapshot tests, not from the start of the
// mod.
constexpr double kTraceWindowMs = 10000.0;
constexpr double kLineIntervalMs = 100.0;

// A 64-bit pointer needs at most 19 characters with its prefix and terminator, so the buffer can't
// overflow. A null pointer gives 0x0.
std::u16string hex_pointer(const void* pointer) {
  char buffer[32];
  const int n = std::snprintf(buffer, sizeof buffer, "0x%llx",
                              static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
  return std::u16string(buffer, buffer + (n > 0 ? n : 0));
}

std::u16string decimal(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Null gives an empty name, which the ownership test in trace_anim_feed treats as unknown.
std::u16string full_name_or_empty(const UObject* object) {
  return object == nullptr ? std::u16string() : object->GetFullName();
}

// The bytes a wide text-mode stream without a locale writes: one byte per unit,
// '?' for a unit it cannot narrow, CR LF for every line feed.
std::string text_mode_bytes(std::u16string_view line) {
  std::string bytes;
  bytes.reserve(line.size() + 2);
  for (const char16_t c : line) {
    if (c == u'\n') {
      bytes += "\r\n";
    } else {
      // A unit up to 0xFF becomes that single byte, so é is written as 0xE9 and not as UTF-8; a
      // Chinese character becomes a question mark.
      bytes += c <= 0xFF ? static_cast<char>(c) : '?';
    }
  }
  return bytes;
}

}  // namespace

// Counts every feed inside the window but writes only a sample of them. The counters are raised
// before the sampling test, so the totals in a line include the feeds that were skipped.
void KvoNativeMod::trace_anim_feed(RC::StringViewType source, UObject* anim_instance, RC::Unreal::UFunction* function) {
  PlayerContext& c = current_player_context();
  // Tested before the window opens, so waiting for the first remote snapshot uses up none of the
  // ten seconds.
  if (!core.options.anim_feed_trace || c.server_timeline.remoteSnapshotSeen == 0) return;
  auto& t = diagnostics.anim_feed_trace;
  const double now = monotonic_now_ms();
  if (!(t.start_ms > 0)) t.start_ms = now;
  if (now - t.start_ms > kTraceWindowMs) return;
  const std::uint64_t tick = core.update_counter.load();
  // A new tick restarts the per-tick count, so a value above 1 means several feeds within one
  // tick.
  if (t.last_tick != tick) {
    t.last_tick = tick;
    t.feeds_this_tick = 0;
  }
  ++t.feeds_this_tick;
  ++t.total_feeds;
  // Only the first feed of a tick is held to the interval. With a line at 5000, a first feed at
  // 5040 is skipped, but a second in that same tick is written, so repeated feeding is not hidden.
  if (now - t.last_line_ms < kLineIntervalMs && t.feeds_this_tick == 1) return;
  // Set before the file is opened, so a failed write also waits for the interval.
  t.last_line_ms = now;
  try {
    const auto instance = reinterpret_cast<std::uintptr_t>(anim_instance);
    // Worked out before last_instance is replaced below. It compares with the last sampled
    // instance, and a null instance neither reports a change nor erases the remembered one.
    const bool pointer_changed = instance != 0 && t.last_instance != 0 && instance != t.last_instance;
    bool unreachable = false;
    if (anim_instance != nullptr) {
      t.last_instance = instance;
      // Has its own handler so that an instance whose object item can't be read is still reported,
      // as unreachable, instead of losing the whole line.
      try {
        const auto* item = anim_instance->GetObjectItem();
        unreachable = item == nullptr || item->IsUnreachable();
      } catch (...) {
        unreachable = true;
      }
    }
    // No folder is a file that cannot be opened, never one in the working folder.
    if (core.options.runtime_directory.empty()) return;
    const auto path = host_file_path(path_join(core.options.runtime_directory, u"anim-feed-trace.jsonl"));
    if (!path) return;
    UObject* proxy_instance = c.anim_feed.boundAnimInstance;
    const std::u16string instance_name = full_name_or_empty(anim_instance);
    const std::u16string proxy_name = full_name_or_empty(c.proxy.remoteProxy);
    // Both names must be non-empty, because an empty proxy name would be found in any text and
    // report a match.
    const bool belongs = !instance_name.empty() && !proxy_name.empty() &&
                         instance_name.find(proxy_name) != std::u16string::npos;
    auto flag = [](bool value) -> std::u16string { return value ? u"true" : u"false"; };
    // Horizontal speed from the first two components of the received velocity, written beside the
    // stored speeds so they can be compared.
    const double raw_2d = std::hypot(c.movement.remoteVelocity[0], c.movement.remoteVelocity[1]);
    // The whole line is composed before the append, so an exception while reading a name leaves no
    // partial line in the file.
    std::u16string line = u"{\"timeMs\":" + json_number(now);
    line += u",\"tick\":" + decimal(tick);
    line += u",\"source\":\"" + std::u16string(source) + u"\"";
    line += u",\"remoteAnimFeedEnabled\":" + flag(core.options.remote_anim_feed);
    line += u",\"preHookInstalled\":" + flag(core.hooks.anim_pre);
    line += u",\"feedsThisFrame\":" + decimal(t.feeds_this_tick);
    line += u",\"totalFeeds\":" + decimal(t.total_feeds);
    line += u",\"animPtr\":\"" + hex_pointer(anim_instance) + u"\"";
    line += u",\"remoteAnimPtr\":\"" + hex_pointer(proxy_instance) + u"\"";
    line += u",\"pointerChanged\":" + flag(pointer_changed);
    line += u",\"isRemoteAnimInstance\":" + flag(anim_instance != nullptr && anim_instance == proxy_instance);
    line += u",\"belongsToRemoteProxy\":" + flag(belongs);
    line += u",\"isUnreachable\":" + flag(unreachable);
    line += u",\"remoteSpeed\":" + json_number(c.movement.remoteSpeed);
    line += u",\"rawVelocity2D\":" + json_number(raw_2d);
    line += u",\"sanitizedAnimSpeed\":" + json_number(c.movement.sanitizedAnimSpeed);
    line += u",\"animShouldMove\":" + flag(c.feed_gate.moving);
    line += u",\"animGait\":" + decimal(c.animation.locomotion_gait);
    line += u",\"velocitySpikeRejected\":" + flag(c.movement.velocitySpikeRejected != 0);
    line += u",\"lastAnimState\":\"" + c.movement_intake.gait + u"\"";
    line += u",\"animInstance\":\"" + instance_name + u"\"";
    line += u",\"remoteProxy\":\"" + proxy_name + u"\"";
    line += u",\"function\":\"" + full_name_or_empty(function) + u"\"}\n";
    (void)Platform::append_file(*path, text_mode_bytes(line));
  } catch (...) {
    // A line that cannot be composed is dropped.
  }
}

}  // namespace Brask
