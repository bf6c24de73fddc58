#include <cmath>
#include <cstring>
#include <limits>

#include "native/core/kvo_native_mod.h"
#include "native/world/world_test_fixture.h"
#include "testing/host/world/environment_host.h"

namespace Brask::Testing {
namespace {

// Fields default to zero, so a test names just the ones it depends on. A zero `transition` selects
// the immediate weather function.
struct Packet {
  std::uint32_t revision = 1;
  std::uint64_t server_time = 0;
  std::uint32_t day = 0;
  std::uint16_t minute = 0;
  std::uint32_t per_minute = 0;
  std::uint32_t transition = 0;
  std::uint8_t weather = 0;
  std::uint8_t flags = 0;
  std::uint16_t thousandths = 0;

  // The offsets must match those read in world_environment.cpp. The fields follow one another
  // without padding from 7 on, and the last one, two bytes at 35, fills the array to its end.
  std::array<std::uint8_t, 37> bytes() const {
    std::array<std::uint8_t, 37> b{};
    b[6] = 38;
    auto put = [&](std::size_t at, const auto& v) { std::memcpy(b.data() + at, &v, sizeof v); };
    put(7, revision);
    put(11, server_time);
    put(19, day);
    put(23, minute);
    put(25, per_minute);
    put(29, transition);
    b[33] = weather;
    b[34] = flags;
    put(35, thousandths);
    return b;
  }
};

TEST(WorldClockTarget, ComputesTheClockFromTheServerTime) {
  struct Case {
    const char* what;
    Packet p;
    bool known;
    std::int64_t offset;
    std::uint64_t tick;
    std::int32_t days, hours, minutes;
    float seconds;
  };
  // The first two cases differ in the frozen flag alone: 60000 ms at 1000 ms per minute add an
  // hour to the running clock and nothing to the frozen one.
  Packet frozen{.server_time = 1000, .day = 2, .minute = 61, .per_minute = 1000, .flags = 1, .thousandths = 500};
  Packet running = frozen;
  running.flags = 0;
  // One elapsed minute takes 4 * 1440 + 1439 to 7200, exactly the start of day 5.
  Packet midnight{.server_time = 0, .day = 4, .minute = 1439, .per_minute = 60000};
  Packet far{.day = 2000000, .minute = 5};
  Packet almost{.minute = 10, .thousandths = 999};
  // With the smallest offset and the largest tick the age is about 2.8e19 ms. Doubles of that size
  // are 4096 apart, so the exact minute means nothing, and hours of -1 in the table ask for range
  // checks instead.
  Packet huge{.server_time = 0, .day = 1, .minute = 0, .per_minute = 1};
  const Case cases[] = {
      {"frozen ignores elapsed", frozen, true, 0, 61000, 2, 1, 1, 30.0f},
      {"running adds elapsed minutes", running, true, 0, 61000, 2, 2, 1, 30.0f},
      {"carry over midnight", midnight, true, 0, 60000, 5, 0, 0, 0.0f},
      {"days clamped", far, false, 0, 0, 1000000, 0, 5, 0.0f},
      {"seconds capped", almost, false, 0, 0, 0, 0, 10, 59.94f},
      {"far offset stays defined", huge, true, std::numeric_limits<std::int64_t>::min(),
       std::numeric_limits<std::uint64_t>::max(), 1000000, -1, -1, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WorldClockTarget t = world_clock_target(c.p.bytes(), c.known, c.offset, c.tick);
    EXPECT_EQ(t.days, c.days);
    if (c.hours >= 0) {
      EXPECT_EQ(t.hours, c.hours);
      EXPECT_EQ(t.minutes, c.minutes);
      EXPECT_NEAR(t.seconds, c.seconds, 0.001);
    } else {
      EXPECT_GE(t.hours, 0);
      EXPECT_LT(t.hours, 24);
      EXPECT_GE(t.minutes, 0);
      EXPECT_LT(t.minutes, 60);
      EXPECT_TRUE(std::isfinite(t.seconds));
    }
  }
  // 0.9999983 of a minute is 59.9999 s, sent as 59.999.
  Packet edge{.per_minute = 600000};
  EXPECT_FLOAT_EQ(world_clock_target(edge.bytes(), true, 0, 599999).seconds, 59.999f);
}

class EnvironmentTest : public WorldPolicyTest {
 protected:
  // The base class goes first because the host is built on its world. The pawn must be set before
  // an attempt, since both apply methods return at once without a live one.
  void SetUp() override {
    WorldPolicyTest::SetUp();
    env_host_ = std::make_unique<EnvironmentHost>(game_->world);
    mod_ = std::make_unique<KvoNativeMod>(SubObjectFactories{});
    mod_->core.local_pawn = player_.pawn;
    rain_ = env_host_->attach_weather_audio(game_->world, player_.pawn);
  }
  void TearDown() override {
    // The mod keeps raw pointers to hosted objects, so it is destroyed before the base class takes
    // its part down.
    mod_.reset();
    WorldPolicyTest::TearDown();
  }
  WorldEnvironmentState& env() { return mod_->world.world_environment; }
  // Marks the packet for both the clock and the rain path. The clock offset stays unknown, so no
  // time is added and the target is exactly the packet's day and minute.
  void receive(const Packet& p) {
    env().packet = p.bytes();
    env().received = env().pending = env().rain_pending = true;
  }
  void attempt() {
    mod_->apply_world_time_and_weather();
    mod_->apply_weather_rain_audio();
    // 500 ms covers both retry intervals, so the next attempt isn't skipped.
    clock_.advance_ms(500);
  }
  // The property must exist and have exactly type `T`, as the pointer is dereferenced unchecked.
  template <typename T>
  T field(UObject* o, const char16_t* name) {
    return *o->GetValuePtrByPropertyNameInChain<T>(name);
  }
  // Goes through the property because an Unreal bool may be one bit of a shared byte.
  bool flag(UObject* o, const char16_t* name) {
    return CastField<FBoolProperty>(o->GetPropertyByNameInChain(name))->GetPropertyValueInContainer(o);
  }
  std::string status() const { return Platform::utf16_to_utf8(mod_->world.world_environment.apply_status); }

  std::unique_ptr<EnvironmentHost> env_host_;
  std::unique_ptr<KvoNativeMod> mod_;
  UObject* rain_ = nullptr;
};

TEST_F(EnvironmentTest, AppliesTimeWeatherAndRainAndPreparesTheAcknowledgement) {
  // Without a non-zero id `ack_send_pending` would stay false.
  mod_->net.playerId = 9;
  receive({.revision = 77, .server_time = 123, .day = 3, .minute = 600, .per_minute = 2000, .weather = 2, .flags = 1});
  attempt();
  EXPECT_EQ(status(), "applied");
  EXPECT_FALSE(env().pending);
  EXPECT_EQ(field<int32>(env_host_->time, u"m_Days"), 3);
  EXPECT_EQ(field<int32>(env_host_->time, u"m_Hours"), 10);
  EXPECT_EQ(field<int32>(env_host_->time, u"m_Minutes"), 0);
  EXPECT_TRUE(flag(env_host_->time, u"m_Frozen"));
  // 60000 / 2000 ms per minute.
  EXPECT_DOUBLE_EQ(field<double>(env_host_->time, u"GameTimeSpeed"), 30.0);
  EXPECT_EQ(field<uint8>(env_host_->weather, u"m_Weather"), 2);
  EXPECT_EQ(env().last_revision_applied, 77U);
  EXPECT_TRUE(env().ack_send_pending);
  const auto& ack = env().ack.bytes;
  EXPECT_EQ(ack[6], 39);
  std::uint32_t id, revision;
  std::uint16_t minutes;
  std::memcpy(&id, ack.data() + 7, 4);
  std::memcpy(&revision, ack.data() + 11, 4);
  std::memcpy(&minutes, ack.data() + 25, 2);
  EXPECT_EQ(id, 9U);
  EXPECT_EQ(revision, 77U);
  EXPECT_EQ(ack[23], 2);
  EXPECT_EQ(ack[24], 7);
  EXPECT_EQ(minutes, 600);
  EXPECT_EQ(Platform::utf16_to_utf8(env().rain_status), "rain-playing");
  EXPECT_NEAR(field<float>(rain_, u"m_Intensity"), 0.6f, 1e-6);
  EXPECT_TRUE(flag(rain_, u"m_Playing"));
  EXPECT_TRUE(flag(rain_, u"m_AlwaysPlay"));
  EXPECT_FALSE(env().rain_pending);
}

TEST_F(EnvironmentTest, WeatherFourStopsTheRainAndZeroSpeedIsRememberedUnset) {
  receive({.minute = 60, .per_minute = 0, .weather = 4});
  attempt();
  EXPECT_EQ(status(), "applied");
  EXPECT_EQ(field<double>(env_host_->time, u"GameTimeSpeed"), 0.0);
  // Zero equals the initial remembered speed, so nothing is written and the host's speed stays at
  // 0.
  EXPECT_EQ(env().applied_ms_per_minute, 0U);
  EXPECT_EQ(Platform::utf16_to_utf8(env().rain_status), "rain-stopped");
  EXPECT_FALSE(flag(rain_, u"m_Playing"));
}

// No freeze state has been applied yet, so the first packet sets it either
// way: a clock the game holds frozen runs again under an unfrozen packet.
TEST_F(EnvironmentTest, TheFirstUnfrozenPacketUnfreezesAFrozenClock) {
  CastField<FBoolProperty>(env_host_->time->GetPropertyByNameInChain(u"m_Frozen"))
      ->SetPropertyValueInContainer(env_host_->time, true);
  receive({.minute = 60, .per_minute = 1000});
  attempt();
  EXPECT_EQ(status(), "applied");
  EXPECT_FALSE(flag(env_host_->time, u"m_Frozen"));
}

// The first packet is read back as 1439 against a target of 0, one minute apart around midnight.
// With a skew of 2 the reading is 1438, which is too far.
TEST_F(EnvironmentTest, ClockOneMinuteBehindAcrossMidnightCountsAsConfirmed) {
  env_host_->clock_skew_minutes = 1;
  receive({.day = 1, .minute = 0});
  attempt();
  EXPECT_EQ(env().clock_minutes_read, 1439);
  EXPECT_EQ(status(), "applied");
  env_host_->clock_skew_minutes = 2;
  // The first packet was applied and cleared `pending`, so a new one is needed for another
  // attempt.
  receive({.server_time = 5, .day = 1, .minute = 0});
  attempt();
  EXPECT_EQ(status(), "time-apply-retry");
  EXPECT_TRUE(env().pending);
}

TEST_F(EnvironmentTest, StaleReadBackCommandsTheWeatherAgain) {
  env_host_->weather_getter_fails = true;  // read back through the controller, which says otherwise
  *env_host_->controller->GetValuePtrByPropertyNameInChain<uint8>(u"m_Weather") = 1;
  receive({.minute = 60, .weather = 3});
  attempt();
  EXPECT_EQ(status(), "weather-command-accepted-readback-stale");
  EXPECT_EQ(env().last_commanded_weather, 255);
  EXPECT_NE(env().resolution_detail.find(u"/controller-fallback"), std::u16string::npos);
  // The acknowledgement already exists here, because it needs the command to be accepted and not
  // the matching read-back.
  const std::uint64_t acked = *env().last_ack_server_time;
  *env_host_->controller->GetValuePtrByPropertyNameInChain<uint8>(u"m_Weather") = 3;
  *env_host_->weather->GetValuePtrByPropertyNameInChain<uint8>(u"m_Weather") = 0;
  // The weather was put back to 0 beforehand, so finding 3 afterwards proves a second command.
  attempt();
  EXPECT_EQ(field<uint8>(env_host_->weather, u"m_Weather"), 3);  // commanded once more
  EXPECT_EQ(status(), "applied");
  EXPECT_EQ(*env().last_ack_server_time, acked);  // one acknowledgement per server time
}

TEST_F(EnvironmentTest, AttemptsAreSpacedFiveHundredMilliseconds) {
  // Five minutes of skew keep the clock unconfirmed and the packet pending, so the interval alone
  // decides whether a call does anything.
  env_host_->clock_skew_minutes = 5;
  receive({.minute = 60});
  mod_->apply_world_time_and_weather();
  EXPECT_EQ(status(), "time-apply-retry");
  // An empty status after the next call shows that it returned before doing any work.
  env().apply_status.clear();
  clock_.advance_ms(499);
  mod_->apply_world_time_and_weather();
  EXPECT_EQ(status(), "");
  // Exactly 500 ms have passed now, and the limit itself is allowed.
  clock_.advance_ms(1);
  mod_->apply_world_time_and_weather();
  EXPECT_EQ(status(), "time-apply-retry");
}

TEST_F(EnvironmentTest, SubsystemRoutes) {
  KvoNativeMod::WorldSubsystemContext context{game_->world, env_host_->game_state};
  UObject* cached = nullptr;
  EXPECT_EQ(mod_->resolve_world_subsystem(context, cached, 0, u"GameTimeSubsystem", u"GetGameTime", u"time"),
            env_host_->time);
  EXPECT_EQ(status(), "time-game-state-resolved");
  EXPECT_EQ(mod_->resolve_world_subsystem(context, cached, 0, u"GameTimeSubsystem", u"GetGameTime", u"time"),
            env_host_->time);
  EXPECT_EQ(Platform::utf16_to_utf8(env().resolution_detail), "time:cached");
  // Clearing the cache forces a full lookup, as a live cached object would be returned before the
  // other routes are tried.
  cached = nullptr;
  env_host_->library_answers = false;
  EXPECT_EQ(mod_->resolve_world_subsystem(context, cached, 0, u"GameTimeSubsystem", u"GetGameTime", u"time"),
            env_host_->time);
  EXPECT_EQ(Platform::utf16_to_utf8(env().resolution_detail), "time:library-instance-missing-or-wrong-world");
  cached = nullptr;
  env_host_->getters_answer = false;
  EXPECT_EQ(mod_->resolve_world_subsystem(context, cached, 0, u"GameTimeSubsystem", u"GetGameTime", u"time"), nullptr);
  EXPECT_EQ(status(), "time-instance-missing-or-wrong-world");
  // The library and the getters are both switched off at this point, so the handle is the one
  // route that can answer.
  EXPECT_EQ(mod_->resolve_world_subsystem(context, cached, to_weak_object_handle(env_host_->time),
                                          u"GameTimeSubsystem", u"GetGameTime", u"time"),
            env_host_->time);
  EXPECT_EQ(status(), "time-captured");
  cached = nullptr;
  EXPECT_EQ(mod_->resolve_world_subsystem(context, cached, 0, u"NoSuchSubsystem", u"Get", u"x"), nullptr);
  EXPECT_EQ(status(), "x-class-missing");
  // The library still gives no instance, so the lookup goes on to the getter and fails on its
  // name.
  EXPECT_EQ(mod_->resolve_world_subsystem(context, cached, 0, u"GameTimeSubsystem", u"NoSuchGetter", u"t"), nullptr);
  EXPECT_EQ(status(), "t-getter-missing");
  KvoNativeMod::WorldSubsystemContext no_state{game_->world, nullptr};
  env_host_->getters_answer = true;
  EXPECT_EQ(mod_->resolve_world_subsystem(no_state, cached, 0, u"WeatherSubsystem", u"GetGameWeather", u"weather"),
            env_host_->weather);
  EXPECT_EQ(Platform::utf16_to_utf8(env().resolution_detail), "weather:game-state-missing");
}

// Calls the rain path alone, which needs no applied clock or weather. The flag must survive the
// failure so that rain can start once a controller exists.
TEST_F(EnvironmentTest, RainNeedsTheControllersAudio) {
  *player_.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"Controller") = nullptr;
  receive({.weather = 1});
  mod_->apply_weather_rain_audio();
  EXPECT_EQ(Platform::utf16_to_utf8(env().rain_status), "local-controller-missing");
  EXPECT_TRUE(env().rain_pending);
}

}  // namespace
}  // namespace Brask::Testing
