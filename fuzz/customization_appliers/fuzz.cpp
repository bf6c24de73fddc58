// Runs customization (64), remote skin (53) and remote body/head (54) packets
// at their exact lengths over a mod on this thread: each input is a list of
// (kind, player, random payload) steps. The registry must never hold more than
// 1024 records, and a player's stored revision may only move forward in
// serial-number order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "fuzz/fuzz_mod.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/lookups.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/process.h"

namespace {

using namespace Brask;

void check(bool condition) {
  if (!condition) std::abort();
}

KvoNativeMod& mod() {
  static KvoNativeMod* instance = [] {
    auto* m = Fuzz::new_fuzz_mod();
    m->core.game_thread_id = Platform::current_thread_id();
    return m;
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KvoNativeMod& m = mod();
  m.identity.customization_registry.reset();
  std::map<std::uint32_t, std::uint32_t> seen;
  PlayerContext context;
  m.core.selected_context = &context;
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t kind = data[at] % 3;
    // Few players, so revisions meet; sometimes a wide id to fill the registry.
    std::uint32_t player = data[at + 1] % 8;
    if ((data[at + 2] & 0x80) != 0) player = 1000U + data[at + 2] * 8U + (data[at + 1] & 7U);
    at += 3;
    const std::size_t length = kind == 0 ? 31 : kind == 1 ? 27 : 28;
    std::vector<std::uint8_t> p(length, 0);
    const std::size_t take = std::min(length, size - at);
    std::memcpy(p.data(), data + at, take);
    at += take;
    const std::uint8_t header[7] = {'T', 'R', 'V', 'O', 35, 0, static_cast<std::uint8_t>(kind == 0 ? 64 : 53 + kind - 1)};
    std::memcpy(p.data(), header, 7);
    std::memcpy(p.data() + 7, &player, 4);
    // Half the steps carry a valid catalog version and small fields, so packets get accepted.
    if ((data[at - take - 1] & 1U) != 0) {
      if (kind == 0) {
        p[23] &= 3U;
        const std::uint16_t preset = static_cast<std::uint16_t>(p[27] % 12U) * ((p[23] & 2U) != 0 ? 1U : 0U);
        const std::uint16_t catalog = 1;
        std::memcpy(p.data() + 27, &preset, 2);
        std::memcpy(p.data() + 29, &catalog, 2);
      } else if (kind == 1) {
        p[23] %= 33U;
        p[24] = 0;
        const std::uint16_t catalog = 1;
        std::memcpy(p.data() + 25, &catalog, 2);
      } else {
        p[23] %= 155U;
        p[24] %= 77U;
        p[25] = 0;
        const std::uint16_t catalog = 5;
        std::memcpy(p.data() + 26, &catalog, 2);
      }
    }
    context.identity.playerId = player;
    if (kind == 0) {
      m.apply_customization_packet(p);
    } else if (kind == 1) {
      m.apply_remote_skin(p);
    } else {
      m.apply_remote_body_head(p);
    }
    if (!m.identity.customization_registry) continue;
    const auto& records = m.identity.customization_registry->records;
    check(records.size() <= 1024);
    const auto it = records.find(player);
    if (it == records.end()) continue;
    const std::uint32_t revision = it->second.revision();
    auto [old, inserted] = seen.emplace(player, revision);
    if (!inserted) {
      check(revision == old->second || static_cast<std::int32_t>(revision - old->second) > 0);
      old->second = revision;
    }
  }
  m.core.selected_context = nullptr;
  return 0;
}
