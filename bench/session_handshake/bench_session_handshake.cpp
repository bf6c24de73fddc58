// Hello to welcome of the mod's session against the server double (connect,
// hello, challenge, signed proof, OpenSSL verification, welcome) beside one
// bare OpenSSL P-256 signature, as a ratio.
#include <enet/enet.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>

#include "bench/bench_support.h"
#include "native/core/kvo_native_mod.h"
#include "native/net/client_host.h"
#include "platform/win32/key_storage.h"
#include "platform/win32/registry.h"
#include "testing/peers/game_server/game_server.h"

namespace {

using namespace Brask;
using Clock = std::chrono::steady_clock;

// One set serves all handshakes of a caller, so each attempt starts from the storage and registry
// the previous one left.
struct Keys {
  Platform::FakeKeyStorage storage;
  Platform::MemoryRegistry registry;
};

// Seconds from the first connection attempt to the welcome.
double hello_to_welcome(Keys& keys, Testing::GameServerDouble& server) {
  KvoNativeMod mod{SubObjectFactories{}};
  auto& o = mod.core.options;
  o.transport = "enet";
  o.server = "127.0.0.1";
  o.port = server.port();
  o.server_id = "00112233445566778899aabb";
  o.player_name = "Rook";
  auto identity = std::make_unique<DeviceIdentity>(keys.storage, keys.registry);
  identity->ensure();
  mod.net.device_serial = identity->serial();
  mod.net.device_identity = std::move(identity);
  // The clock starts after the identity is ready, so making or loading the device key is not part
  // of the figure.
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(5);
  // A playerId of 0 means no welcome yet. After 5 s the loop gives up and the function returns the
  // time waited, which the minimum in print_ratio drops as long as another attempt was faster.
  while (mod.net.playerId == 0 && Clock::now() < deadline) {
    mod.service_enet_session();
    if (auto* host = static_cast<ENetHost*>(mod.net.enet_host)) {
      // Sleeps at most 1 ms, but wakes as soon as a datagram arrives, so the wait hardly adds to
      // the round trip.
      enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
      enet_socket_wait(host->socket, &condition, 1);
    }
  }
  const double spent = std::chrono::duration<double>(Clock::now() - start).count();
  if (auto* host = static_cast<ENetHost*>(mod.net.enet_host)) {
    // The peer lives inside the host, so it is disconnected first. The notice goes out at once,
    // without waiting for an answer, and the pointers are cleared so that the mod's destructor
    // finds nothing dangling.
    if (mod.net.enet_peer) enet_peer_disconnect_now(static_cast<ENetPeer*>(mod.net.enet_peer), 0);
    destroy_enet_client_host(host);
    mod.net.enet_host = nullptr;
    mod.net.enet_peer = nullptr;
  }
  return spent;
}

struct Signer {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ~Signer() { EVP_PKEY_free(key); }
  void sign() {
    unsigned char digest[32] = {1, 2, 3};
    // A DER-encoded P-256 signature takes at most 72 bytes. length must hold the buffer's size on
    // entry and is overwritten with the real length.
    unsigned char signature[80];
    std::size_t length = sizeof signature;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_sign(ctx, signature, &length, digest, sizeof digest);
    EVP_PKEY_CTX_free(ctx);
    benchmark::DoNotOptimize(signature);
  }
};

void BM_HelloToWelcome(benchmark::State& state) {
  Keys keys;
  Testing::GameServerDouble server;
  for (auto _ : state) state.SetIterationTime(hello_to_welcome(keys, server));
}
void BM_BareP256Sign(benchmark::State& state) {
  Signer signer;
  for (auto _ : state) signer.sign();
}
// Manual time counts only what hello_to_welcome returns, leaving out building and tearing down the
// mod.
BENCHMARK(BM_HelloToWelcome)->UseManualTime()->Iterations(50);
BENCHMARK(BM_BareP256Sign);

void print_ratio() {
  Keys keys;
  Testing::GameServerDouble server;
  Signer signer;
  double handshake = 1e9;
  for (int i = 0; i < 30; ++i) handshake = std::min(handshake, hello_to_welcome(keys, server));
  const double sign = Bench::best_seconds([&] { signer.sign(); }, 5, 200);
  std::printf("hello to welcome: %.1f us, bare P-256 sign: %.1f us, ratio %.1f\n", handshake * 1e6, sign * 1e6,
              handshake / sign);
}

}  // namespace

int main(int argc, char** argv) {
  enet_initialize();
  return Brask::Bench::run_then_report(argc, argv, print_ratio);
}
