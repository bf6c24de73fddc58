// The host the configured server name last resolved to, kept so a host name
// is resolved once rather than on every connect attempt.
#pragma once

#include <cstdint>
#include <string>

namespace Brask {

// One name at a time: configuring another name replaces it.
struct ResolvedServerHost {
  bool held = false;
  std::string name;
  std::uint32_t host = 0;  // network byte order, as ENet keeps it
};

}  // namespace Brask
