/*
 * Runs trace_anim_feed against a clock and a tick counter moved by hand, then checks the text of
 * anim-feed-trace.jsonl. SetUp leaves the mod ready to trace, with the option on and a remote
 * snapshot marked as seen, so a test changes just the conditions it is about. The tests go through
 * the time window and the per-tick rule, the two gates, the exact bytes of one line, and the
 * pointer the trace remembers from one feed to the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "native/diagnostics/dumps_test_fixture.h"

namespace Brask::Testing {
namespace {

class AnimFeedTraceTest : public DumpsTest {
 protected:
  void SetUp() override {
    // Has to come first, because the lines below already use the base fixture's mod and asset
    // helper.
    DumpsTest::SetUp();
    mod->core.options.anim_feed_trace = true;
    mod->current_player_context().server_timeline.remoteSnapshotSeen = 1;
    instance = asset(anim_instance, u"ProxyAnim");
  }
  std::size_t lines() const {
    // A file that was not written counts as zero lines.
    if (!exists("anim-feed-trace.jsonl")) return 0;
    const std::string text = file("anim-feed-trace.jsonl");
    std::size_t n = 0;
    // Counts line ends, so text after the last CRLF would not be counted. Stepping on by 2 passes
    // the whole pair.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++n;
    return n;
  }
  void feed(std::uint64_t tick) {
    // Two calls with the same number are two feeds of one tick; a new number starts a new tick.
    mod->core.update_counter = tick;
    mod->trace_anim_feed(u"preHook-feed", instance, nullptr);
  }
  UObject* instance = nullptr;
};

std::string hex(const void* p) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
  return buffer;
}

TEST_F(AnimFeedTraceTest, OneLinePerHundredMillisecondsPlusEveryFurtherFeedOfATickForTenSeconds) {
  // advance_ms is relative to the step before, and lines_after is a running total. The seven feeds
  // fall at 0, 10, 60, 120, 10000, 10001 and 70001 ms after the first.
  struct Step {
    std::uint64_t advance_ms, tick;
    std::size_t lines_after;
    const char* why;
  } steps[] = {
      {0, 1, 1, "the first feed opens the window"},
      {10, 1, 2, "a second feed in the same tick is traced"},
      {50, 2, 2, "the first feed of the next tick, 60 ms after the last line"},
      {60, 3, 3, "120 ms after the last line"},
      {9880, 4, 4, "10000 ms after the first traced feed"},
      {1, 4, 4, "10001 ms after it: the window is closed, even within a tick"},
      {60000, 9, 4, "and stays closed"},
  };
  for (const Step& s : steps) {
    clock.advance_ms(s.advance_ms);
    feed(s.tick);
    EXPECT_EQ(lines(), s.lines_after) << s.why;
  }
}

TEST_F(AnimFeedTraceTest, NeedsTheSwitchAndAFreshSnapshot) {
  struct Row {
    bool on;
    std::uint8_t fresh;
  } rows[] = {{false, 1}, {true, 0}};
  for (const Row& r : rows) {
    mod->core.options.anim_feed_trace = r.on;
    mod->current_player_context().server_timeline.remoteSnapshotSeen = r.fresh;
    feed(1);
    EXPECT_FALSE(exists("anim-feed-trace.jsonl"));
  }
  // Neither opened the window: the first traced feed does.
  mod->core.options.anim_feed_trace = true;
  mod->current_player_context().server_timeline.remoteSnapshotSeen = 1;
  // Twice the ten-second window: had a refused feed above opened it, this feed would find it
  // closed and write nothing.
  clock.advance_ms(20000);
  feed(2);
  EXPECT_EQ(lines(), 1u);
}

TEST_F(AnimFeedTraceTest, LineGoesOutByteForByteWithCrLfAndQuestionMarksAboveLatin1) {
  // 1234567.8 ms on the clock prints in six significant digits.
  clock.advance(std::chrono::nanoseconds(1234567800000LL - 100000000000LL));
  // U+00E9 and U+00FF fit in one byte and go out as that byte; U+03A9 lies above 0xFF and becomes
  // a question mark.
  AActor* proxy = spawn_proxy(u"Proxy_\u00e9\u00ff\u03a9");
  PlayerContext& c = mod->current_player_context();
  c.proxy.remoteProxy = proxy;
  c.anim_feed.boundAnimInstance = instance;
  c.movement.remoteSpeed = 250.5;
  // rawVelocity2D is the length of the X and Y parts alone: 30 and 40 give 50, and the 9 in Z does
  // not count.
  c.movement.remoteVelocity = {30, 40, 9};
  c.movement.sanitizedAnimSpeed = 48;
  c.feed_gate.moving = true;
  c.animation.locomotion_gait = 2;
  c.movement_intake.gait = u"Run";
  mod->core.options.remote_anim_feed = true;
  feed(77);
  const std::string proxy_name = "Actor /Game/Maps/Dumps.Dumps:PersistentLevel.Proxy_\xe9\xff?";
  ASSERT_EQ(narrow(proxy->GetFullName()).substr(0, 10), proxy_name.substr(0, 10));
  const std::string want = "{\"timeMs\":1.23457e+06,\"tick\":77,\"source\":\"preHook-feed\",\"remoteAnimFeedEnabled\":true,"
                           "\"preHookInstalled\":false,\"feedsThisFrame\":1,\"totalFeeds\":1,\"animPtr\":\"" +
                           hex(instance) + "\",\"remoteAnimPtr\":\"" + hex(instance) +
                           "\",\"pointerChanged\":false,\"isRemoteAnimInstance\":true,\"belongsToRemoteProxy\":false,"
                           "\"isUnreachable\":false,\"remoteSpeed\":250.5,\"rawVelocity2D\":50,\"sanitizedAnimSpeed\":48,"
                           "\"animShouldMove\":true,\"animGait\":2,\"velocitySpikeRejected\":false,\"lastAnimState\":\"Run\","
                           "\"animInstance\":\"" + narrow(instance->GetFullName()) + "\",\"remoteProxy\":\"" + proxy_name +
                           "\",\"function\":\"\"}\r\n";
  EXPECT_EQ(file("anim-feed-trace.jsonl"), want);
}

TEST_F(AnimFeedTraceTest, ANewInstanceIsAPointerChangeAndANullOneKeepsTheLast) {
  UObject* other = asset(anim_instance, u"Other");
  UObject* dying = asset(anim_instance, u"Dying");
  dying->GetObjectItem()->SetUnreachable();
  mod->current_player_context().anim_feed.boundAnimInstance = other;
  // A change is measured against the last non-null object. The run other, null, other therefore
  // gives true, false, false, since the null feed does not replace the remembered pointer. The
  // very first object is no change either.
  struct Step {
    UObject* object;
    const char* changed;
    const char* remote;
    const char* unreachable;
  } steps[] = {{instance, "false", "false", "false"}, {other, "true", "true", "false"},
               {nullptr, "false", "false", "false"},  {other, "false", "true", "false"},
               {dying, "true", "false", "true"}};
  std::uint64_t tick = 1;
  for (const Step& s : steps) {
    // 200 ms is longer than the 100 ms interval, so each step adds a line and the last one in the
    // file is its own.
    clock.advance_ms(200);
    mod->core.update_counter = tick++;
    mod->trace_anim_feed(u"preHook-feed", s.object, nullptr);
    const std::string text = file("anim-feed-trace.jsonl");
    const std::string last = text.substr(text.rfind("{\"timeMs\""));
    EXPECT_NE(last.find(std::string("\"pointerChanged\":") + s.changed), std::string::npos) << last;
    EXPECT_NE(last.find(std::string("\"isRemoteAnimInstance\":") + s.remote), std::string::npos) << last;
    EXPECT_NE(last.find(std::string("\"isUnreachable\":") + s.unreachable), std::string::npos) << last;
  }
}

}  // namespace
}  // namespace Brask::Testing
