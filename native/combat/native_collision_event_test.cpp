// The collision event between the game thread that publishes it and a
// reader on another thread. Builds on its own, so that it also runs under
// ThreadSanitizer without the rest of the mod.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "native/combat/spell_actor_records.h"

namespace Brask {
namespace {

// A reader on another thread never sees a torn event.
TEST(NativeCollisionEvent, AReaderSeesOnlyWholeEventsWhileTheGameThreadPublishes) {
  NativeCollisionEvent event;
  std::atomic<bool> done{false};
  std::uint32_t torn = 0, seen = 0;
  std::thread reader([&] {
    while (!done.load(std::memory_order_acquire)) {
      const auto s = read_native_collision(event);
      if (!s || s->serial == 0) continue;
      ++seen;
      const float v = static_cast<float>(s->serial);
      if (s->location[0] != v || s->location[1] != v || s->location[2] != v || s->cast_id != s->serial ||
          s->projectile_id != s->serial || s->tick != s->serial)
        ++torn;
    }
  });
  for (std::uint32_t i = 1; i <= 20000; ++i) {
    const float v = static_cast<float>(i);
    publish_native_collision(event, {0, i, {v, v, v}, 2, i, i});
  }
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(torn, 0U);
  EXPECT_EQ(event.serial.load(), 20000U);
  (void)seen;
}

TEST(NativeCollisionEvent, AnEventIsLabelledOnlyWhileNoneIsPending) {
  NativeCollisionEvent event;
  EXPECT_TRUE(label_native_collision(event, 2, 10));
  publish_native_collision(event, {0, 5, {1, 2, 3}, 2, 10, 0});
  EXPECT_FALSE(label_native_collision(event, 7, 11));
  EXPECT_EQ(read_native_collision(event)->cast_id, 10U);
  event.consumed = event.serial.load();
  EXPECT_TRUE(label_native_collision(event, 7, 11));
  const auto s = read_native_collision(event);
  EXPECT_EQ(s->cast_id, 11U);
  EXPECT_EQ(s->spell_id, 7);
  EXPECT_EQ(s->serial, 1U);
}

// The spawn's fill of a missing projectile id is a write of its own: a reader
// sees either the event without the id or with it, never a torn copy.
TEST(NativeCollisionEvent, AFilledProjectileIdReachesTheReaderWhole) {
  NativeCollisionEvent event;
  std::atomic<bool> done{false};
  std::uint32_t torn = 0;
  std::thread reader([&] {
    while (!done.load(std::memory_order_acquire)) {
      const auto s = read_native_collision(event);
      if (!s || s->serial == 0) continue;
      if (s->cast_id != s->serial || (s->projectile_id != 0 && s->projectile_id != s->serial + 1000)) ++torn;
    }
  });
  for (std::uint32_t i = 1; i <= 5000; ++i) {
    const float v = static_cast<float>(i);
    publish_native_collision(event, {0, i, {v, v, v}, 2, i, 0});
    EXPECT_FALSE(fill_native_collision_projectile(event, i + 1, i + 1000));
    EXPECT_TRUE(fill_native_collision_projectile(event, i, i + 1000));
    EXPECT_FALSE(fill_native_collision_projectile(event, i, i + 2000));
    event.consumed = i;
    EXPECT_FALSE(fill_native_collision_projectile(event, i, i + 1000));
  }
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(torn, 0U);
}

}  // namespace
}  // namespace Brask
