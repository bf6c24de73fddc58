// The crash-context records written from the fault handler. Everything here
// may run in signal context: no allocation, no stdio, no locks; lines are
// formatted into fixed stack buffers and appended with plain file calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "native/core/breadcrumbs.h"
#include "platform/win32/fault_guard.h"

namespace Brask {

// A fixed buffer that formats the few printf forms the records use, cut to
// fit one byte short of its capacity as snprintf would cut them.
class FixedLine {
 public:
  FixedLine(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {
    if (capacity_ > 0) buffer_[0] = '\0';
  }
  FixedLine& text(const char* s);
  FixedLine& unsigned_decimal(std::uint64_t value);            // %llu, %lu, %u
  FixedLine& signed_decimal(std::int64_t value);               // %d, %ld
  FixedLine& hex(std::uint64_t value, unsigned min_digits);    // %0NllX, %llX (min_digits 1)
  const char* data() const { return buffer_; }
  std::size_t size() const { return size_; }

 private:
  void put(char c);
  char* buffer_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

// One breadcrumb as the record prints it, read from the ring's atomics.
struct CrashBreadcrumb {
  const char* operation = nullptr;
  std::uint64_t primary = 0;
  std::uint64_t secondary = 0;
  std::uint64_t tick_ms = 0;
  std::uint32_t thread_id = 0;
  std::uint32_t player_id = 0;
};

// A Windows-shaped exception record.
struct CrashException {
  std::uint32_t code = 0;
  std::uint64_t instruction_address = 0;
  std::uint32_t parameter_count = 0;
  std::uint64_t parameters[2] = {0, 0};  // access kind (0 read, 1 write, 8 execute), address
  std::uint32_t thread_id = 0;
};

// The fault guard's record in the form the lines print.
CrashException crash_exception_from_fault(const Platform::MachineFault& fault);

struct ModuleRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool contains(std::uint64_t a) const { return start != 0 && a >= start && a < end; }
};

// What the handler reads; set up before it is installed.
struct CrashRecordSetup {
  char log_path[1024] = {};  // host path of crash-context.log; empty: write nothing
  ModuleRange mod_module;
  ModuleRange framework_module;
  bool breadcrumbs = true;  // follow each record with the process's breadcrumb ring
  std::atomic<std::uint32_t> records{0};
  std::uint64_t (*tick_ms)() = nullptr;
};

inline constexpr std::uint32_t kMaxCrashRecords = 8;

bool is_recorded_exception_code(std::uint32_t code);
// The three line forms, each ended by CRLF; return the line length.
std::size_t format_exception_line(char* buffer, std::size_t capacity, std::uint64_t tick, const CrashException& e,
                                  const ModuleRange& mod_module);
std::size_t format_framework_line(char* buffer, std::size_t capacity, std::uint64_t tick, std::uint64_t offset);
std::size_t format_breadcrumb_line(char* buffer, std::size_t capacity, std::int64_t age, const CrashBreadcrumb& b);
// Records one exception (at most kMaxCrashRecords per setup), then the ring
// newest first; never handles it.
void record_crash_exception(CrashRecordSetup& setup, const CrashException& e);

}  // namespace Brask
