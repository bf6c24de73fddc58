// The process-wide breadcrumb ring.
#include "native/core/breadcrumbs.h"

#include "platform/win32/clock.h"
#include "platform/win32/process.h"

namespace Brask {

namespace {

// Keeps recent breadcrumbs in a fixed ring that threads share without a lock. A writer claims a
// slot by advancing g_counter, then fills its fields one at a time, overwriting an earlier entry
// once the ring has filled. Readers get a reference to the live slot, not a copy.
BreadcrumbEntry g_ring[kBreadcrumbSlots];
std::atomic<std::int32_t> g_counter{0};

}  // namespace

void record_breadcrumb(const char* tag, std::uint64_t primary, std::uint64_t secondary, std::uint32_t player) {
  record_breadcrumb_at(Platform::tick_count_ms(), tag, primary, secondary, player);
}

void record_breadcrumb_at(std::uint64_t tick_ms, const char* tag, std::uint64_t primary, std::uint64_t secondary,
                          std::uint32_t player) {
  // Wraps as a signed 32-bit counter; fetch_add on an atomic is defined to wrap.
  BreadcrumbEntry& slot = g_ring[breadcrumb_slot_for(g_counter.fetch_add(1, std::memory_order_seq_cst))];
  slot.op.store(tag, std::memory_order_relaxed);
  slot.primary.store(primary, std::memory_order_relaxed);
  slot.secondary.store(secondary, std::memory_order_relaxed);
  slot.tick_ms.store(tick_ms, std::memory_order_relaxed);
  slot.thread.store(Platform::current_thread_id(), std::memory_order_relaxed);
  slot.player.store(player, std::memory_order_relaxed);
}

const BreadcrumbEntry& breadcrumb_slot(std::size_t index) { return g_ring[index % kBreadcrumbSlots]; }

// This is the count the next writer will take, so the slot claimed last belongs to the value one
// lower.
std::int32_t breadcrumb_write_counter() { return g_counter.load(std::memory_order_seq_cst); }

// The start value lets a test reach the ring's end at once: after 47, the next entry fills slot 47
// and the one after it slot 0.
void reset_breadcrumbs_for_testing(std::int32_t counter) {
  for (BreadcrumbEntry& slot : g_ring) {
    slot.op.store(nullptr);
    slot.primary.store(0);
    slot.secondary.store(0);
    slot.tick_ms.store(0);
    slot.thread.store(0);
    slot.player.store(0);
  }
  g_counter.store(counter);
}

}  // namespace Brask
