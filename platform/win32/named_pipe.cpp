#include "platform/win32/named_pipe.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Brask::Platform {
namespace {

// Windows limits a pipe's full name to 256 characters.
constexpr std::size_t kMaxPipeNameChars = 256;
constexpr std::u16string_view kPipePrefix = u"\\\\.\\pipe\\";
// One instance: the kernel queues a single client until connect() takes it
// (a Unix listener with backlog 0 holds one); further clients are refused
// with EAGAIN, which is ERROR_PIPE_BUSY for them.
constexpr int kListenBacklog = 0;

char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; }

bool append_utf8(std::string& out, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = fold(text[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    if (cp == 0) return false;
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

bool make_address(std::u16string_view pipe_name, sockaddr_un& addr, socklen_t& len) {
  auto name = pipe_socket_name(pipe_name);
  if (!name || name->size() + 1 > sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  // Leading NUL: the abstract namespace, which leaves no file behind.
  std::memcpy(addr.sun_path + 1, name->data(), name->size());
  len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name->size());
  return true;
}

std::optional<PipePeer> peer_of(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return PipePeer{std::uint32_t(cred.pid), std::uint32_t(cred.uid)};
}

// True when the peer has closed and nothing is left to read.
bool peer_closed_and_drained(int fd) {
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  return n < 0 && (errno == ECONNRESET || errno == EPIPE);
}

PipeResult peek_fd(int fd) {
  int available = 0;
  if (::ioctl(fd, FIONREAD, &available) != 0) return {kErrorInvalidHandle, 0};
  if (available > 0) return {kErrorSuccess, std::size_t(available)};
  if (peer_closed_and_drained(fd)) return {kErrorBrokenPipe, 0};
  return {kErrorSuccess, 0};
}

PipeResult read_fd(int fd, std::span<std::byte> out) {
  if (out.empty()) return {};
  for (;;) {
    ssize_t n = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
    if (n > 0) return {kErrorSuccess, std::size_t(n)};
    if (n == 0) return {kErrorBrokenPipe, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {kErrorNoData, 0};
    if (errno == ECONNRESET || errno == EPIPE) return {kErrorBrokenPipe, 0};
    return {kErrorInvalidHandle, 0};
  }
}

PipeResult write_fd(int fd, std::span<const std::byte> data) {
  if (data.empty()) return {};
  for (;;) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return {kErrorSuccess, std::size_t(n)};
    if (errno == EINTR) continue;
    // A full non-blocking pipe accepts nothing and still succeeds.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {kErrorSuccess, 0};
    if (errno == EPIPE || errno == ECONNRESET) return {kErrorNoData, 0};
    return {kErrorInvalidHandle, 0};
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::optional<std::string> pipe_socket_name(std::u16string_view pipe_name) {
  if (pipe_name.size() <= kPipePrefix.size() || pipe_name.size() > kMaxPipeNameChars) return std::nullopt;
  for (std::size_t i = 0; i < kPipePrefix.size(); ++i) {
    if (fold(pipe_name[i]) != kPipePrefix[i]) return std::nullopt;
  }
  std::string out = "kvo-pipe:";
  if (!append_utf8(out, pipe_name.substr(kPipePrefix.size()))) return std::nullopt;
  return out;
}

// ---- server ----

struct NamedPipeServer::Impl {
  enum class State { Listening, Connected, Disconnected };
  int listen_fd = -1;
  int conn_fd = -1;
  // While a client is connected, a connection of our own fills the single
  // queue slot, so other clients get busy instead of a dead connection.
  int placeholder_fd = -1;
  sockaddr_un addr{};
  socklen_t addr_len = 0;
  State state = State::Listening;
  bool same_user_only = true;
  std::optional<PipePeer> client;

  ~Impl() {
    close_fd(conn_fd);
    close_fd(placeholder_fd);
    close_fd(listen_fd);
  }

  // Fills the queue slot. A client that slipped in between the accept and
  // this call is dropped: it lost the race for the one instance.
  void hold_instance() {
    for (int attempt = 0; attempt < 8 && placeholder_fd < 0; ++attempt) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), addr_len) == 0) {
        placeholder_fd = fd;
        return;
      }
      ::close(fd);
      if (errno != EAGAIN) return;
      int intruder = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (intruder >= 0) ::close(intruder);
    }
  }

  // Frees the queue slot again: the placeholder is still queued and must be
  // taken out of the queue as well as closed.
  void release_instance() {
    if (placeholder_fd < 0) return;
    close_fd(placeholder_fd);
    int queued = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (queued >= 0) ::close(queued);
  }

  // Accepts one pending client, or returns -1. Clients of another user are
  // refused here and never seen by the caller.
  int accept_one(std::optional<PipePeer>& peer) {
    for (;;) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return -1;
      }
      peer = peer_of(fd);
      if (!peer || (same_user_only && peer->user_id != std::uint32_t(::geteuid()))) {
        ::close(fd);
        continue;
      }
      return fd;
    }
  }

  PipeResult not_connected_error() const {
    return {state == State::Listening ? kErrorPipeListening : kErrorPipeNotConnected, 0};
  }
};

NamedPipeServer::NamedPipeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedPipeServer::~NamedPipeServer() = default;

std::unique_ptr<NamedPipeServer> NamedPipeServer::create(std::u16string_view pipe_name,
                                                         std::uint32_t& error,
                                                         bool same_user_only) {
  sockaddr_un addr;
  socklen_t len;
  if (!make_address(pipe_name, addr, len)) {
    error = kErrorInvalidName;
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->same_user_only = same_user_only;
  impl->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) {
    error = kErrorAccessDenied;
    return nullptr;
  }
  if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    error = errno == EADDRINUSE ? kErrorPipeBusy : kErrorAccessDenied;
    return nullptr;
  }
  if (::listen(impl->listen_fd, kListenBacklog) != 0) {
    error = kErrorAccessDenied;
    return nullptr;
  }
  impl->addr = addr;
  impl->addr_len = len;
  error = kErrorSuccess;
  return std::unique_ptr<NamedPipeServer>(new NamedPipeServer(std::move(impl)));
}

std::uint32_t NamedPipeServer::connect() {
  Impl& s = *impl_;
  if (s.state == Impl::State::Connected) return kErrorPipeConnected;
  s.state = Impl::State::Listening;
  std::optional<PipePeer> peer;
  int fd = s.accept_one(peer);
  if (fd < 0) return kErrorPipeListening;
  if (peer_closed_and_drained(fd)) {
    // The client came and went; the instance keeps listening for the next.
    ::close(fd);
    return kErrorNoData;
  }
  s.conn_fd = fd;
  s.client = peer;
  s.state = Impl::State::Connected;
  s.hold_instance();
  return kErrorPipeConnected;
}

PipeResult NamedPipeServer::peek() {
  if (impl_->state != Impl::State::Connected) return impl_->not_connected_error();
  return peek_fd(impl_->conn_fd);
}

PipeResult NamedPipeServer::read(std::span<std::byte> out) {
  if (impl_->state != Impl::State::Connected) return impl_->not_connected_error();
  return read_fd(impl_->conn_fd, out);
}

PipeResult NamedPipeServer::write(std::span<const std::byte> data) {
  if (impl_->state != Impl::State::Connected) return impl_->not_connected_error();
  return write_fd(impl_->conn_fd, data);
}

void NamedPipeServer::disconnect() {
  close_fd(impl_->conn_fd);
  impl_->release_instance();
  impl_->client.reset();
  impl_->state = Impl::State::Disconnected;
}

std::optional<PipePeer> NamedPipeServer::client() const { return impl_->client; }

// ---- client ----

NamedPipeClient::NamedPipeClient(int fd, PipePeer server) : fd_(fd), server_(server) {}
NamedPipeClient::~NamedPipeClient() { close_fd(fd_); }

std::unique_ptr<NamedPipeClient> NamedPipeClient::open(std::u16string_view pipe_name,
                                                       std::uint32_t& error) {
  sockaddr_un addr;
  socklen_t len;
  if (!make_address(pipe_name, addr, len)) {
    error = kErrorInvalidName;
    return nullptr;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = kErrorAccessDenied;
    return nullptr;
  }
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error = (errno == EAGAIN || errno == EINPROGRESS) ? kErrorPipeBusy : kErrorFileNotFound;
    ::close(fd);
    return nullptr;
  }
  auto peer = peer_of(fd);
  if (!peer) {
    error = kErrorAccessDenied;
    ::close(fd);
    return nullptr;
  }
  error = kErrorSuccess;
  return std::unique_ptr<NamedPipeClient>(new NamedPipeClient(fd, *peer));
}

PipeResult NamedPipeClient::peek() { return peek_fd(fd_); }
PipeResult NamedPipeClient::read(std::span<std::byte> out) { return read_fd(fd_, out); }
PipeResult NamedPipeClient::write(std::span<const std::byte> data) { return write_fd(fd_, data); }
PipePeer NamedPipeClient::server() const { return server_; }

namespace {
std::atomic<std::uint32_t> g_set_state_error{kErrorSuccess};
}  // namespace

std::uint32_t NamedPipeClient::set_nowait_byte_mode() { return g_set_state_error.load(); }

void NamedPipeClient::fail_set_state_for_testing(std::uint32_t error) { g_set_state_error.store(error); }

}  // namespace Brask::Platform
