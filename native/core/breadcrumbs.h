// The breadcrumb ring that the crash-context log prints after a machine fault.
#pragma once

#include <cstdint>

namespace Brask {

// Any thread; the tag must be static text.
void record_breadcrumb(const char* tag, std::uint64_t primary, std::uint64_t secondary, std::uint32_t player);
void record_breadcrumb_returned();

}  // namespace Brask
