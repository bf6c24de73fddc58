/*
 * Wraps one non-blocking Linux UDP socket and turns each errno into a Winsock error number. A
 * socket comes from open, may be bound or gain its port by a first send, and can receive only
 * after that. ICMP refusals are the shared concern: send_to notes one in reset_pending_,
 * wait_readable then counts as ready, and receive_from reports it and empties the kernel's error
 * queue.
 */
#include "platform/win32/datagram_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/errqueue.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace Brask::Platform {
namespace {

// Several errno values share one result: ECONNREFUSED and ECONNRESET both become kWsaEConnReset,
// and values not listed become kWsaEFault.
std::uint32_t wsa_error_from_errno(int err) {
  switch (err) {
    case EAGAIN: return kWsaEWouldBlock;
    case EMSGSIZE: return kWsaEMsgSize;
    case EADDRINUSE: return kWsaEAddrInUse;
    case EADDRNOTAVAIL: return kWsaEAddrNotAvail;
    case ENETUNREACH: return kWsaENetUnreach;
    case EHOSTUNREACH: return kWsaEHostUnreach;
    case ECONNREFUSED:
    case ECONNRESET: return kWsaEConnReset;
    case ENOBUFS:
    case ENOMEM: return kWsaENoBufs;
    case EACCES:
    case EPERM: return kWsaEAccess;
    case EINVAL: return kWsaEInval;
    default: return kWsaEFault;
  }
}

sockaddr_in to_sockaddr(const Ipv4Endpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(e.port);
  std::memcpy(&a.sin_addr, e.address.data(), 4);
  return a;
}

Ipv4Endpoint from_sockaddr(const sockaddr_in& a) {
  Ipv4Endpoint e;
  std::memcpy(e.address.data(), &a.sin_addr, 4);
  e.port = ntohs(a.sin_port);
  return e;
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
  if (text.empty() || text.size() > 15 || text.find('\0') != std::string_view::npos) return std::nullopt;
  // A string_view need not end in a NUL, which inet_pton relies on.
  const std::string copy(text);
  in_addr a{};
  if (::inet_pton(AF_INET, copy.c_str(), &a) != 1) return std::nullopt;
  std::array<std::uint8_t, 4> out{};
  std::memcpy(out.data(), &a, 4);
  return out;
}

std::unique_ptr<DatagramSocket> DatagramSocket::open(std::uint32_t& error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    error = wsa_error_from_errno(errno);
    return nullptr;
  }
  // ICMP errors for unconnected sends reach the socket, as Winsock reports them.
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
    // errno is read before close, which may overwrite it.
    error = wsa_error_from_errno(errno);
    ::close(fd);
    return nullptr;
  }
  error = 0;
  return std::unique_ptr<DatagramSocket>(new DatagramSocket(fd));
}

DatagramSocket::~DatagramSocket() { ::close(fd_); }

std::uint32_t DatagramSocket::bind(const Ipv4Endpoint& local) {
  const sockaddr_in a = to_sockaddr(local);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return wsa_error_from_errno(errno);
  return 0;
}

Ipv4Endpoint DatagramSocket::local_endpoint() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // A failure gives port 0, which receive_from treats as not bound.
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
  return from_sockaddr(a);
}

DatagramResult DatagramSocket::send_to(std::span<const std::byte> datagram, const Ipv4Endpoint& to) {
  if (datagram.size() > kMaxUdpPayload) return {kWsaEMsgSize, 0};
  const sockaddr_in a = to_sockaddr(to);
  for (int attempt = 0;; ++attempt) {
    const ssize_t n = ::sendto(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&a), sizeof a);
    if (n >= 0) return {0, std::size_t(n)};
    if (errno == EINTR) continue;
    // Linux hands a pending ICMP notice to the next send; Winsock keeps it
    // for the next receive, so the send is made again and the notice kept.
    if (errno == ECONNREFUSED && attempt == 0) {
      reset_pending_ = true;
      continue;
    }
    // A second refusal in the same call ends here as kWsaEConnReset, with the notice still kept
    // for the receive.
    return {wsa_error_from_errno(errno), 0};
  }
}

void DatagramSocket::drain_error_queue() {
  char data[64];
  char control[512];
  // The limit stops a steady stream of new notices from holding the caller here; normally the loop
  // ends when the queue is empty and recvmsg fails.
  for (int i = 0; i < 4096; ++i) {
    iovec iov{data, sizeof data};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (::recvmsg(fd_, &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0 && errno != EINTR) break;
  }
}

DatagramResult DatagramSocket::receive_from(std::span<std::byte> out, Ipv4Endpoint* from) {
  if (reset_pending_) {
    // Cleared before returning, so the kept notice is reported once and the next call reads
    // datagrams again.
    reset_pending_ = false;
    drain_error_queue();
    return {kWsaEConnReset, 0};
  }
  // Winsock refuses to receive on a socket that has no local address yet.
  if (local_endpoint().port == 0) return {kWsaEInval, 0};
  for (;;) {
    sockaddr_in a{};
    iovec iov{out.data(), out.size()};
    msghdr m{};
    m.msg_name = &a;
    m.msg_namelen = sizeof a;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(fd_, &m, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved because drain_error_queue makes system calls that overwrite errno.
      const int err = errno;
      if (err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH) drain_error_queue();
      return {wsa_error_from_errno(err), 0};
    }
    if (from) *from = from_sockaddr(a);
    // The byte count is what fitted: 100 bytes sent into a 10-byte buffer give kWsaEMsgSize and
    // 10.
    if ((m.msg_flags & MSG_TRUNC) != 0) return {kWsaEMsgSize, std::size_t(n)};
    return {0, std::size_t(n)};
  }
}

bool DatagramSocket::wait_readable(std::uint32_t timeout_ms) {
  // The failed send has already taken the error off the socket, so poll might not wake for it.
  if (reset_pending_) return true;
  pollfd p{fd_, POLLIN, 0};
  // poll takes a negative timeout as endless, so values above INT_MAX are capped instead of
  // wrapping.
  const int timeout = timeout_ms > std::uint32_t(INT_MAX) ? INT_MAX : int(timeout_ms);
  for (;;) {
    const int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    // poll also reports POLLERR, though it was not asked for, so a queued ICMP error ends the wait
    // too.
    return r > 0;
  }
}

}  // namespace Brask::Platform
