// Runs server packets through the check-gate-route step before and after the
// welcome, then through the decoder of the route it picked, and checks what
// each promises: nothing passes with a foreign header or a wrong length,
// before the welcome only the handshake passes, and every decoder accepts
// exactly what was routed to it. The same bytes then go through the mod's
// dispatcher, before and after the welcome, in one round with an earlier
// snapshot: no non-finite server float may reach voice.
#include <cstdint>
#include <cstdlib>
#include <span>

#include <cmath>

#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/net/handshake_messages.h"
#include "native/net/message_table.h"
#include "native/net/movement_snapshot.h"
#include "native/net/net_state.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

class FiniteVoice : public Brask::VoiceChat {
 public:
  void stop() override {}
  void set_speaker_position(std::uint32_t, float x, float y, float z) override {
    check(std::isfinite(x) && std::isfinite(y) && std::isfinite(z));
  }
};

Brask::KvoNativeMod& mod() {
  static Brask::KvoNativeMod* instance = [] {
    RC::Unreal::Version::Major = 5;
    RC::Unreal::Version::Minor = 4;
    // Rejections are logged; keep the log out of the build's runtime folder.
    Brask::set_native_debug_log_folder(u"Z:\\tmp");
    Brask::SubObjectFactories f;
    f.voice_chat = [] { return std::make_unique<FiniteVoice>(); };
    auto* m = new Brask::KvoNativeMod(std::move(f));
    m->voice.chat = m->factories.voice_chat();
    m->core.options.transport = "enet";
    return m;
  }();
  return *instance;
}

// One round's dispatch of the input after a finite snapshot of player 2.
void dispatch(std::span<const std::uint8_t> packet, std::uint32_t local_id) {
  Brask::KvoNativeMod& m = mod();
  m.net.playerId = local_id;
  m.net.session_authenticated = local_id != 0;
  m.net.terminal_disconnect = false;
  const std::uint64_t resets = m.net.session_resets;
  Brask::SnapshotCoalescer coalesced;
  std::array<std::uint8_t, 67> earlier{'T', 'R', 'V', 'O', 35, 0, 3, 2};
  earlier[11] = 1;
  if (local_id != 0) m.dispatch_server_packet(earlier, 0, false, coalesced);
  m.dispatch_server_packet(packet, 1, false, coalesced);
  m.apply_coalesced_snapshots(coalesced, m.net.session_resets != resets || m.net.terminal_disconnect);
  m.clear_player_context_selection();
  // The next input starts from a clean roster.
  m.core.player_contexts.clear();
  m.net.departed_player_ids.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace Brask;
  const std::span<const std::uint8_t> packet(data, size);
  NetState before;
  NetState after;
  after.playerId = 1;
  for (const NetState* net : {&before, &after}) {
    const ServerRoute route = route_server_packet(packet, *net);
    if (route == ServerRoute::Drop || route == ServerRoute::RejectPreWelcome) continue;
    check(size >= 7 && data[0] == 'T' && data[1] == 'R' && data[2] == 'V' && data[3] == 'O' && data[4] == 35 &&
          data[5] == 0);
    const auto length = server_message_length(data[6]);
    check(length.has_value());
    if (*length != 0) check(size == *length);
    if (net->playerId == 0) {
      check(route == ServerRoute::Welcome || route == ServerRoute::DisconnectNotice ||
            route == ServerRoute::DeviceChallenge);
    }
    switch (route) {
      case ServerRoute::Welcome: check(decode_welcome(packet).has_value()); break;
      case ServerRoute::DisconnectNotice: check(decode_server_disconnect(packet).has_value()); break;
      case ServerRoute::PlayerName: check(decode_player_name(packet).has_value()); break;
      case ServerRoute::Snapshot: check(decode_movement_snapshot(packet).has_value()); break;
      case ServerRoute::DeviceChallenge: (void)decode_device_challenge(packet); break;
      default: break;
    }
  }
  dispatch(packet, 0);
  dispatch(packet, 1);
  return 0;
}
