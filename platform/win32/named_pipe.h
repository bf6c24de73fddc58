// Named pipes `\\.\pipe\<name>`: one server instance and its client, byte
// streams, non-blocking calls that report what ReadFile, WriteFile,
// PeekNamedPipe and ConnectNamedPipe report on a PIPE_NOWAIT pipe.
// Linux: an abstract Unix-domain stream socket named after the pipe name
// (case-folded, as pipe names are case-insensitive). As with one instance,
// a client opens while the server listens (also before it calls connect())
// and gets kErrorPipeBusy while another client is connected or waiting to be
// taken; after disconnect() the next client can open again. Each side learns the
// other's process id and user from SO_PEERCRED; the server refuses clients of
// another user unless told otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/win32/platform_types.h"

namespace Brask::Platform {

// All instances of the pipe are busy (a server already holds the name).
inline constexpr std::uint32_t kErrorPipeBusy = 231;

// Result of one pipe call: ok, or the Windows error number; bytes moved.
struct PipeResult {
  std::uint32_t error = kErrorSuccess;
  std::size_t bytes = 0;
  bool ok() const { return error == kErrorSuccess; }
};

struct PipePeer {
  std::uint32_t process_id = 0;
  std::uint32_t user_id = 0;
};

// The socket name for a pipe name, or nullopt when the name is not of the
// form `\\.\pipe\<name>` (prefix case-insensitive, name non-empty, at most
// 256 characters in all).
std::optional<std::string> pipe_socket_name(std::u16string_view pipe_name);

// One pipe instance (CreateNamedPipeW with one instance at most). The name
// stays held for the object's lifetime, so no other process can take it.
class NamedPipeServer {
 public:
  // Fails with kErrorInvalidName, kErrorPipeBusy (name already served) or
  // kErrorAccessDenied.
  static std::unique_ptr<NamedPipeServer> create(std::u16string_view pipe_name,
                                                 std::uint32_t& error,
                                                 bool same_user_only = true);
  ~NamedPipeServer();
  NamedPipeServer(const NamedPipeServer&) = delete;
  NamedPipeServer& operator=(const NamedPipeServer&) = delete;

  // ConnectNamedPipe on a non-blocking instance: kErrorPipeConnected when a
  // client is connected, kErrorPipeListening when none is yet, kErrorNoData
  // when the client closed its end before any byte could be read.
  std::uint32_t connect();
  // Bytes available to read (PeekNamedPipe). Errors: kErrorPipeListening,
  // kErrorBrokenPipe (client gone, nothing left), kErrorPipeNotConnected.
  PipeResult peek();
  // ReadFile: at least one byte, or kErrorNoData when nothing is buffered,
  // kErrorBrokenPipe, kErrorPipeListening, kErrorPipeNotConnected.
  PipeResult read(std::span<std::byte> out);
  // WriteFile: success with the bytes that fit (possibly 0), or kErrorNoData
  // (client closed its end), kErrorPipeListening, kErrorPipeNotConnected.
  PipeResult write(std::span<const std::byte> data);
  // DisconnectNamedPipe: drops the client; a later connect() listens again.
  void disconnect();
  // The connected client, when there is one.
  std::optional<PipePeer> client() const;

 private:
  struct Impl;
  explicit NamedPipeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The client end (CreateFileW on the pipe name), always non-blocking as after
// SetNamedPipeHandleState(PIPE_NOWAIT).
class NamedPipeClient {
 public:
  // Fails with kErrorInvalidName, kErrorFileNotFound (no server) or
  // kErrorPipeBusy (the one instance is taken).
  static std::unique_ptr<NamedPipeClient> open(std::u16string_view pipe_name,
                                               std::uint32_t& error);
  ~NamedPipeClient();
  NamedPipeClient(const NamedPipeClient&) = delete;
  NamedPipeClient& operator=(const NamedPipeClient&) = delete;

  // As the server's calls: kErrorNoData when nothing is buffered,
  // kErrorBrokenPipe once the server end is closed and drained.
  PipeResult peek();
  PipeResult read(std::span<std::byte> out);
  // kErrorNoData when the server end is closed.
  PipeResult write(std::span<const std::byte> data);
  // SetNamedPipeHandleState(PIPE_NOWAIT, byte read mode), the step a caller
  // takes right after opening; the handle already is in that state here, so
  // it succeeds unless a test made it fail.
  std::uint32_t set_nowait_byte_mode();
  // Makes every later set_nowait_byte_mode fail with `error`
  // (kErrorSuccess: succeed again).
  static void fail_set_state_for_testing(std::uint32_t error);
  // The process that created the pipe server; a caller checks it before
  // trusting the pipe.
  PipePeer server() const;
  // What wait_for_pipe_or_process watches: the socket, readable when bytes
  // arrived or the server end closed.
  int wait_descriptor() const { return fd_; }

 private:
  NamedPipeClient(int fd, PipePeer server);
  int fd_;
  PipePeer server_;
};

}  // namespace Brask::Platform
