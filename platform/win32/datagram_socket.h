// IPv4 UDP sockets in Winsock terms: socket(AF_INET, SOCK_DGRAM) switched to
// non-blocking as ioctlsocket(FIONBIO, 1) leaves it, sendto / recvfrom with
// the WSA error numbers the logic tells apart, and inet_pton for dotted text.
//
// Linux follows Winsock where the two differ: a receive on a socket that was
// neither bound nor used to send fails with kWsaEInval; a datagram longer
// than the buffer is cut to it and reported as kWsaEMsgSize (its rest is
// lost); an ICMP "port unreachable" for an earlier send is reported by the
// next receive as kWsaEConnReset, once per notice (IP_RECVERR, error queue
// drained so it never eats the receive buffer).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace Brask::Platform {

inline constexpr std::uint32_t kWsaEInval = 10022;
inline constexpr std::uint32_t kWsaEWouldBlock = 10035;
inline constexpr std::uint32_t kWsaEMsgSize = 10040;
inline constexpr std::uint32_t kWsaEAddrInUse = 10048;
inline constexpr std::uint32_t kWsaEAddrNotAvail = 10049;
inline constexpr std::uint32_t kWsaENetUnreach = 10051;
inline constexpr std::uint32_t kWsaEConnReset = 10054;
inline constexpr std::uint32_t kWsaENoBufs = 10055;
inline constexpr std::uint32_t kWsaEHostUnreach = 10065;
inline constexpr std::uint32_t kWsaEAccess = 10013;
// Anything Winsock would report that the logic does not tell apart.
inline constexpr std::uint32_t kWsaEFault = 10014;

// Largest UDP payload over IPv4.
inline constexpr std::size_t kMaxUdpPayload = 65507;

struct Ipv4Endpoint {
  std::array<std::uint8_t, 4> address{};  // in network order: {127, 0, 0, 1}
  std::uint16_t port = 0;                 // host order (htons is the socket's business)
  bool operator==(const Ipv4Endpoint&) const = default;
};

// inet_pton(AF_INET): exactly four decimal parts 0-255; a host name, IPv6
// text or anything else gives nullopt.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);

// Result of one socket call: success (error 0) or the WSA error; bytes moved.
struct DatagramResult {
  std::uint32_t error = 0;
  std::size_t bytes = 0;
  bool ok() const { return error == 0; }
};

class DatagramSocket {
 public:
  // WSAStartup, socket and FIONBIO in one: nullptr with `error` set when the
  // socket cannot be made.
  static std::unique_ptr<DatagramSocket> open(std::uint32_t& error);
  ~DatagramSocket();  // closesocket
  DatagramSocket(const DatagramSocket&) = delete;
  DatagramSocket& operator=(const DatagramSocket&) = delete;

  // bind; port 0 picks an ephemeral port. kWsaEAddrInUse, kWsaEAddrNotAvail.
  std::uint32_t bind(const Ipv4Endpoint& local);
  // getsockname; port 0 while unbound.
  Ipv4Endpoint local_endpoint() const;
  // sendto: the whole datagram is sent or nothing (kWsaEMsgSize above
  // kMaxUdpPayload). A first send binds the socket implicitly.
  DatagramResult send_to(std::span<const std::byte> datagram, const Ipv4Endpoint& to);
  // recvfrom: one datagram (an empty one succeeds with 0 bytes), or
  // kWsaEWouldBlock when none is pending, or the errors in the header note.
  DatagramResult receive_from(std::span<std::byte> out, Ipv4Endpoint* from = nullptr);
  // Waits until a datagram or an error notice is pending, at most
  // `timeout_ms`; true when one is (select on one socket).
  bool wait_readable(std::uint32_t timeout_ms);

 private:
  explicit DatagramSocket(int fd) : fd_(fd) {}
  void drain_error_queue();
  int fd_;
  bool reset_pending_ = false;
};

}  // namespace Brask::Platform
