/*
 * Turns a machine fault into text lines and appends them to a log file. The lines are built in
 * stack buffers through FixedLine and written with plain open, write and close, so the code here
 * allocates no heap memory. A fault passes a code filter and a record limit, then yields one
 * exception line, a framework line if its address lies in that module, and, where enabled, the
 * breadcrumbs from newest to oldest.
 */
#include "native/diagnostics/crash_records.h"

#include <fcntl.h>
#include <unistd.h>

namespace Brask {

// One place is kept for the terminator, which is rewritten after each character: a capacity of 8
// holds 7 characters. What does not fit is dropped silently, so a long line is cut and never
// overruns.
void FixedLine::put(char c) {
  if (capacity_ == 0 || size_ + 1 >= capacity_) return;
  buffer_[size_++] = c;
  buffer_[size_] = '\0';
}

FixedLine& FixedLine::text(const char* s) {
  if (s == nullptr) s = "(null)";
  while (*s != '\0') put(*s++);
  return *this;
}

FixedLine& FixedLine::unsigned_decimal(std::uint64_t value) {
  // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
  char digits[20];
  int n = 0;
  // Runs at least once, so that 0 prints as "0". The digits come out lowest first and are put in
  // reverse.
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) put(digits[--n]);
  return *this;
}

FixedLine& FixedLine::signed_decimal(std::int64_t value) {
  if (value < 0) {
    put('-');
    // Negating in unsigned arithmetic also works for the smallest value, whose positive form does
    // not fit in 64 signed bits. For -5 it gives 5.
    return unsigned_decimal(std::uint64_t(0) - std::uint64_t(value));
  }
  return unsigned_decimal(std::uint64_t(value));
}

// min_digits only pads and never cuts: 0x1F with 4 gives 001F, and 0x12345 with 4 gives 12345.
FixedLine& FixedLine::hex(std::uint64_t value, unsigned min_digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char digits[16];
  unsigned n = 0;
  do {
    digits[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (unsigned i = n; i < min_digits; ++i) put('0');
  while (n > 0) put(digits[--n]);
  return *this;
}

bool is_recorded_exception_code(std::uint32_t code) {
  switch (code) {
    case 0xC0000005u:  // access violation
    case 0xC000001Du:  // illegal instruction
    case 0xC00000FDu:  // stack overflow
    case 0xC0000094u:  // integer division by zero
    case 0xC0000096u:  // privileged instruction
    case 0xC0000006u:  // in-page error
      return true;
    default:
      return false;
  }
}

std::size_t format_exception_line(char* buffer, std::size_t capacity, std::uint64_t tick, const CrashException& e,
                                  const ModuleRange& mod_module) {
  const bool in_mod = mod_module.contains(e.instruction_address);
  // The parameters are read only for an access violation that carries both of them; otherwise the
  // line shows 0 for operation and target.
  const bool access = e.code == 0xC0000005u && e.parameter_count >= 2;
  FixedLine line(buffer, capacity);
  line.text("tickMs=").unsigned_decimal(tick).text(" event=exception-observed firstChance=1 code=0x").hex(e.code, 8);
  line.text(" address=0x").hex(e.instruction_address, 16);
  line.text(" inNativeMod=").signed_decimal(in_mod ? 1 : 0);
  // Relative to the module's start: address 0x18000 in a module starting at 0x10000 gives 8000.
  // Outside the module it is 0, so read it together with inNativeMod.
  line.text(" nativeModOffset=0x").hex(in_mod ? e.instruction_address - mod_module.start : 0, 1);
  line.text(" operation=").unsigned_decimal(access ? e.parameters[0] : 0);
  line.text(" targetAddress=0x").hex(access ? e.parameters[1] : 0, 16);
  line.text(" thread=").unsigned_decimal(e.thread_id).text("\r\n");
  return line.size();
}

std::size_t format_framework_line(char* buffer, std::size_t capacity, std::uint64_t tick, std::uint64_t offset) {
  FixedLine line(buffer, capacity);
  line.text("tickMs=").unsigned_decimal(tick).text(" event=exception-module name=\"UE4SS.dll\" offset=0x");
  line.hex(offset, 1).text("\r\n");
  return line.size();
}

std::size_t format_breadcrumb_line(char* buffer, std::size_t capacity, std::int64_t age, const CrashBreadcrumb& b) {
  FixedLine line(buffer, capacity);
  line.text("tickMs=").unsigned_decimal(b.tick_ms).text(" event=breadcrumb age=").signed_decimal(age);
  line.text(" op=\"").text(b.operation).text("\" primary=0x").hex(b.primary, 16);
  line.text(" secondary=0x").hex(b.secondary, 16).text(" player=").unsigned_decimal(b.player_id);
  line.text(" thread=").unsigned_decimal(b.thread_id).text("\r\n");
  return line.size();
}

namespace {

void append_line(const CrashRecordSetup& setup, const char* line, std::size_t size) {
  // An empty path turns the log off.
  if (setup.log_path[0] == '\0' || size == 0) return;
  // Opened and closed for each line, so a line already written does not depend on the later ones
  // succeeding.
  const int fd = ::open(setup.log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line, size);
  ::close(fd);
}

}  // namespace

void record_crash_exception(CrashRecordSetup& setup, const CrashException& e) {
  if (!is_recorded_exception_code(e.code)) return;
  // fetch_add returns the old count, so adding 1 gives this record's own number. It comes after
  // the code filter, so ignored codes use up no records.
  if (setup.records.fetch_add(1) + 1 > kMaxCrashRecords) return;
  const std::uint64_t tick = setup.tick_ms != nullptr ? setup.tick_ms() : 0;
  {
    char buffer[512];
    append_line(setup, buffer, format_exception_line(buffer, sizeof buffer, tick, e, setup.mod_module));
  }
  if (setup.framework_module.contains(e.instruction_address)) {
    char buffer[192];
    append_line(setup, buffer,
                format_framework_line(buffer, sizeof buffer, tick, e.instruction_address - setup.framework_module.start));
  }
  if (!setup.breadcrumbs) return;
  // After the counter wrapped it is negative, but the ring is full.
  const std::int32_t counter = breadcrumb_write_counter();
  const std::int32_t slots = static_cast<std::int32_t>(kBreadcrumbSlots);
  const std::int32_t count = counter < 0 ? slots : (counter < slots ? counter : slots);
  for (std::int32_t age = 0; age < count; ++age) {
    // Counts back from the newest entry: with counter 5 the values are 4 down to 0. Unsigned
    // arithmetic keeps the step across the wrap defined, where the lowest counter value leads to
    // the highest.
    const auto value =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) - 1u - static_cast<std::uint32_t>(age));
    const BreadcrumbEntry& slot = breadcrumb_slot(breadcrumb_slot_for(value));
    CrashBreadcrumb entry;
    entry.operation = slot.op.load(std::memory_order_relaxed);
    // A slot without an operation is skipped, but age still moves on, so the printed ages can have
    // gaps.
    if (entry.operation == nullptr) continue;
    entry.primary = slot.primary.load(std::memory_order_relaxed);
    entry.secondary = slot.secondary.load(std::memory_order_relaxed);
    entry.tick_ms = slot.tick_ms.load(std::memory_order_relaxed);
    entry.thread_id = slot.thread.load(std::memory_order_relaxed);
    entry.player_id = slot.player.load(std::memory_order_relaxed);
    char buffer[320];
    append_line(setup, buffer, format_breadcrumb_line(buffer, sizeof buffer, std::int64_t(age), entry));
  }
}

CrashException crash_exception_from_fault(const Platform::MachineFault& fault) {
  CrashException e;
  e.code = fault.code;
  e.instruction_address = fault.instruction;
  e.parameter_count = fault.parameter_count;
  // With fewer than two parameters the array is left alone, which matches the check in
  // format_exception_line.
  if (fault.parameter_count >= 2) {
    e.parameters[0] = fault.operation;
    e.parameters[1] = fault.address;
  }
  e.thread_id = fault.thread_id;
  return e;
}

}  // namespace Brask
