// The native collision event's one writer (the game thread) and its readers
// on any thread: fields written inside an odd write epoch, the serial
// published with a release store, a torn read refused.
#include "native/combat/spell_actor_records.h"

namespace Brask {
namespace {

// Field stores are release stores and field loads acquire loads: a reader that
// sees any new field also sees the odd epoch before it, and so refuses the copy.
void begin_write(NativeCollisionEvent& e) {
  e.write_epoch.store(e.write_epoch.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}
void end_write(NativeCollisionEvent& e) {
  e.write_epoch.store(e.write_epoch.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

}  // namespace

void publish_native_collision(NativeCollisionEvent& e, const NativeCollisionSnapshot& f) {
  begin_write(e);
  for (std::size_t i = 0; i < 3; ++i) e.location[i].store(f.location[i], std::memory_order_release);
  e.spell_id.store(f.spell_id, std::memory_order_release);
  e.cast_id.store(f.cast_id, std::memory_order_release);
  e.projectile_id.store(f.projectile_id, std::memory_order_release);
  e.tick.store(f.tick, std::memory_order_release);
  e.serial.store(e.serial.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  end_write(e);
}

bool label_native_collision(NativeCollisionEvent& e, std::uint16_t spell_id, std::uint32_t cast_id) {
  if (e.serial.load(std::memory_order_relaxed) != e.consumed) return false;
  begin_write(e);
  e.spell_id.store(spell_id, std::memory_order_release);
  e.cast_id.store(cast_id, std::memory_order_release);
  e.projectile_id.store(0, std::memory_order_release);
  end_write(e);
  return true;
}

bool fill_native_collision_projectile(NativeCollisionEvent& e, std::uint32_t cast_id, std::uint32_t projectile_id) {
  if (projectile_id == 0 || e.serial.load(std::memory_order_relaxed) == e.consumed) return false;
  if (e.cast_id.load(std::memory_order_relaxed) != cast_id || e.projectile_id.load(std::memory_order_relaxed) != 0)
    return false;
  begin_write(e);
  e.projectile_id.store(projectile_id, std::memory_order_release);
  end_write(e);
  return true;
}

std::optional<NativeCollisionSnapshot> read_native_collision(const NativeCollisionEvent& e) {
  const std::uint32_t before = e.write_epoch.load(std::memory_order_acquire);
  if (before % 2 != 0) return std::nullopt;
  NativeCollisionSnapshot s;
  s.serial = e.serial.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < 3; ++i) s.location[i] = e.location[i].load(std::memory_order_acquire);
  s.spell_id = e.spell_id.load(std::memory_order_acquire);
  s.cast_id = e.cast_id.load(std::memory_order_acquire);
  s.projectile_id = e.projectile_id.load(std::memory_order_acquire);
  s.tick = e.tick.load(std::memory_order_acquire);
  if (e.write_epoch.load(std::memory_order_relaxed) != before) return std::nullopt;
  return s;
}

}  // namespace Brask
