// The breadcrumb ring that the crash-context log prints after a machine fault:
// 48 slots written by any thread before risky engine work. One atomic
// increment hands each writer its slot; the fields are relaxed atomic stores
// (as cheap as plain ones), so a reader may see a slot half written but never
// a torn field, and the tag always points at static text.
#pragma once

#include <atomic>
#include <cstdint>

namespace Brask {

inline constexpr std::size_t kBreadcrumbSlots = 48;

struct BreadcrumbEntry {
  std::atomic<const char*> op{nullptr};  // static ASCII tag; null in a slot never written
  std::atomic<std::uint64_t> primary{0};
  std::atomic<std::uint64_t> secondary{0};
  std::atomic<std::uint64_t> tick_ms{0};
  std::atomic<std::uint32_t> thread{0};
  std::atomic<std::uint32_t> player{0};
};

// Any thread; the tag must be static text.
void record_breadcrumb(const char* tag, std::uint64_t primary, std::uint64_t secondary, std::uint32_t player);
// The same with the tick count the caller read just before, nothing between,
// so one reading stamps back-to-back breadcrumbs.
void record_breadcrumb_at(std::uint64_t tick_ms, const char* tag, std::uint64_t primary, std::uint64_t secondary,
                          std::uint32_t player);
// Inline: every guarded step of the tick writes one.
inline void record_breadcrumb_returned() { record_breadcrumb("returned", 0, 0, 0); }
inline void record_breadcrumb_returned_at(std::uint64_t tick_ms) { record_breadcrumb_at(tick_ms, "returned", 0, 0, 0); }

// The slot a write counter value selects: sign-extended and reduced modulo 48
// as an unsigned 64-bit number, so it stays in range after the counter wraps.
inline std::size_t breadcrumb_slot_for(std::int32_t counter) {
  return static_cast<std::size_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(counter)) % kBreadcrumbSlots);
}
// The ring as the crash handler reads it.
[[gnu::cold]] const BreadcrumbEntry& breadcrumb_slot(std::size_t index);
[[gnu::cold]] std::int32_t breadcrumb_write_counter();
// Empties the ring (tests only; the ring otherwise lives as long as the process).
[[gnu::cold]] void reset_breadcrumbs_for_testing(std::int32_t counter = 0);

}  // namespace Brask
