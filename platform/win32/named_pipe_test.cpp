#include "platform/win32/named_pipe.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace Brask::Platform {
namespace {

std::u16string unique_pipe_name(const char* tag) {
  static std::atomic<int> counter{0};
  std::string ascii = "\\\\.\\pipe\\kvo-test-" + std::string(tag) + "-" +
                      std::to_string(::getpid()) + "-" + std::to_string(counter++);
  return std::u16string(ascii.begin(), ascii.end());
}

std::span<const std::byte> bytes_of(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

struct Pair {
  std::unique_ptr<NamedPipeServer> server;
  std::unique_ptr<NamedPipeClient> client;
};

Pair connected_pair(const char* tag) {
  auto name = unique_pipe_name(tag);
  std::uint32_t error = 1;
  Pair p;
  p.server = NamedPipeServer::create(name, error);
  EXPECT_EQ(error, kErrorSuccess);
  p.client = NamedPipeClient::open(name, error);
  EXPECT_EQ(error, kErrorSuccess);
  EXPECT_EQ(p.server->connect(), kErrorPipeConnected);
  return p;
}

TEST(PipeName, AcceptsOnlyPipeNamespaceNames) {
  struct Case {
    std::u16string name;
    bool valid;
  } const cases[] = {
      {u"\\\\.\\pipe\\Brask-1234", true},
      {u"\\\\.\\PIPE\\x", true},
      {u"\\\\.\\pipe\\", false},           // empty name
      {u"\\\\?\\pipe\\x", false},          // wrong prefix
      {u"pipe\\x", false},
      {u"\\\\.\\pipe\\a" + std::u16string(247, u'a'), false},  // 257 characters
      {u"\\\\.\\pipe\\a" + std::u16string(246, u'a'), true},   // 256 characters
      {std::u16string(u"\\\\.\\pipe\\a\0b", 12), false},       // embedded NUL
      {u"\\\\.\\pipe\\\xD800", false},                         // lone surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pipe_socket_name(c.name).has_value(), c.valid) << c.name.size();
  }
  // Pipe names are case-insensitive.
  EXPECT_EQ(pipe_socket_name(u"\\\\.\\pipe\\Brask-7"), pipe_socket_name(u"\\\\.\\PIPE\\brask-7"));
}

TEST(NamedPipe, ListeningServerReportsListeningUntilClientConnects) {
  auto name = unique_pipe_name("listen");
  std::uint32_t error = 1;
  auto server = NamedPipeServer::create(name, error);
  ASSERT_TRUE(server);
  std::byte buf[8];
  EXPECT_EQ(server->connect(), kErrorPipeListening);
  EXPECT_EQ(server->peek().error, kErrorPipeListening);
  EXPECT_EQ(server->read(buf).error, kErrorPipeListening);
  EXPECT_EQ(server->write(bytes_of("x")).error, kErrorPipeListening);

  // The name is case-insensitive, and a client that connects before the
  // server asks is reported as already connected.
  std::u16string other_case = name;
  other_case[4] = u'P';
  auto client = NamedPipeClient::open(other_case, error);
  ASSERT_TRUE(client) << error;
  EXPECT_EQ(server->connect(), kErrorPipeConnected);
  EXPECT_EQ(server->connect(), kErrorPipeConnected);
  ASSERT_TRUE(server->client());
  EXPECT_EQ(server->client()->process_id, std::uint32_t(::getpid()));
  EXPECT_EQ(server->client()->user_id, std::uint32_t(::geteuid()));
  EXPECT_EQ(client->server().process_id, std::uint32_t(::getpid()));
}

TEST(NamedPipe, OpenAndCreateErrors) {
  auto name = unique_pipe_name("errors");
  std::uint32_t error = 0;
  EXPECT_FALSE(NamedPipeClient::open(name, error));
  EXPECT_EQ(error, kErrorFileNotFound);
  EXPECT_FALSE(NamedPipeClient::open(u"not a pipe", error));
  EXPECT_EQ(error, kErrorInvalidName);
  EXPECT_FALSE(NamedPipeServer::create(u"\\\\.\\pipe\\", error));
  EXPECT_EQ(error, kErrorInvalidName);

  auto first = NamedPipeServer::create(name, error);
  ASSERT_TRUE(first);
  EXPECT_FALSE(NamedPipeServer::create(name, error));
  EXPECT_EQ(error, kErrorPipeBusy);
  first.reset();
  EXPECT_TRUE(NamedPipeServer::create(name, error)) << "name is free again once the server is gone";
}

TEST(NamedPipe, EmptyPipeReportsNoDataOnBothEnds) {
  auto p = connected_pair("empty");
  std::byte buf[8];
  EXPECT_EQ(p.server->peek().error, kErrorSuccess);
  EXPECT_EQ(p.server->peek().bytes, 0u);
  EXPECT_EQ(p.server->read(buf).error, kErrorNoData);
  EXPECT_EQ(p.client->read(buf).error, kErrorNoData);

  ASSERT_EQ(p.client->write(bytes_of("hello")).bytes, 5u);
  EXPECT_EQ(p.server->peek().bytes, 5u);
  PipeResult r = p.server->read(std::span(buf, 3));
  EXPECT_EQ(r.bytes, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "hel");
  EXPECT_EQ(p.server->peek().bytes, 2u);
}

TEST(NamedPipe, ClientGoneIsBrokenAfterDataIsDrainedAndServerListensAgain) {
  auto p = connected_pair("gone");
  ASSERT_EQ(p.client->write(bytes_of("tail")).bytes, 4u);
  p.client.reset();

  std::byte buf[16];
  EXPECT_EQ(p.server->peek().bytes, 4u) << "bytes written before closing are not lost";
  EXPECT_EQ(p.server->read(buf).bytes, 4u);
  EXPECT_EQ(p.server->peek().error, kErrorBrokenPipe);
  EXPECT_EQ(p.server->read(buf).error, kErrorBrokenPipe);
  EXPECT_EQ(p.server->write(bytes_of("x")).error, kErrorNoData);

  p.server->disconnect();
  EXPECT_EQ(p.server->peek().error, kErrorPipeNotConnected);
  EXPECT_EQ(p.server->read(buf).error, kErrorPipeNotConnected);
  EXPECT_EQ(p.server->write(bytes_of("x")).error, kErrorPipeNotConnected);
  EXPECT_FALSE(p.server->client());
  EXPECT_EQ(p.server->connect(), kErrorPipeListening);
}

TEST(NamedPipe, ClientThatClosedBeforeAcceptIsNoDataAndNextClientIsAccepted) {
  auto name = unique_pipe_name("early");
  std::uint32_t error;
  auto server = NamedPipeServer::create(name, error);
  ASSERT_TRUE(server);
  NamedPipeClient::open(name, error).reset();
  EXPECT_EQ(server->connect(), kErrorNoData);
  EXPECT_EQ(server->connect(), kErrorPipeListening) << "the instance must not stay stuck";
  auto client = NamedPipeClient::open(name, error);
  ASSERT_TRUE(client);
  EXPECT_EQ(server->connect(), kErrorPipeConnected);
}

TEST(NamedPipe, SecondClientIsTurnedAwayWhileOneIsConnected) {
  auto name = unique_pipe_name("second");
  std::uint32_t error;
  auto server = NamedPipeServer::create(name, error);
  auto first = NamedPipeClient::open(name, error);
  ASSERT_EQ(server->connect(), kErrorPipeConnected);
  auto second = NamedPipeClient::open(name, error);
  ASSERT_TRUE(second);
  EXPECT_EQ(server->connect(), kErrorPipeConnected);
  std::byte buf[4];
  EXPECT_EQ(second->read(buf).error, kErrorBrokenPipe);
  ASSERT_EQ(first->write(bytes_of("ok")).bytes, 2u);
  EXPECT_EQ(server->read(buf).bytes, 2u);
}

TEST(NamedPipe, ServerGoneIsBrokenForClient) {
  auto p = connected_pair("server-gone");
  p.server.reset();
  std::byte buf[4];
  EXPECT_EQ(p.client->peek().error, kErrorBrokenPipe);
  EXPECT_EQ(p.client->read(buf).error, kErrorBrokenPipe);
  EXPECT_EQ(p.client->write(bytes_of("x")).error, kErrorNoData);
}

TEST(NamedPipe, ClientOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto name = unique_pipe_name("user");
  std::uint32_t error;
  auto server = NamedPipeServer::create(name, error);
  ASSERT_TRUE(server);
  // Two one-way pipes: with one shared pipe the child could read back its own byte.
  int to_parent[2], to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  pid_t child = ::fork();
  if (child == 0) {
    std::uint32_t e;
    bool ok = ::setuid(65534) == 0;
    auto client = ok ? NamedPipeClient::open(name, e) : nullptr;
    char c = client ? 1 : 0;
    (void)!::write(to_parent[1], &c, 1);
    // Stay alive until the parent has looked.
    (void)!::read(to_child[0], &c, 1);
    ::_exit(0);
  }
  ::close(to_parent[1]);
  ::close(to_child[0]);
  char c = 0;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 1) << "child could not connect";
  EXPECT_EQ(server->connect(), kErrorPipeListening);
  (void)!::write(to_child[1], &c, 1);
  int status;
  ::waitpid(child, &status, 0);
  ::close(to_parent[0]);
  ::close(to_child[1]);
}

// Position-dependent bytes, so a lost, doubled or reordered chunk shows.
std::byte pattern(std::size_t i, unsigned seed) {
  std::uint32_t x = std::uint32_t(i) * 2654435761u + seed;
  return std::byte((x >> 24) ^ (i >> 16));
}

TEST(NamedPipe, TenMegabytesBothWaysArriveIntactAndInOrder) {
  auto p = connected_pair("bulk");
  constexpr std::size_t kTotal = 10u << 20;
  std::vector<std::byte> to_server(kTotal), to_client(kTotal);
  for (std::size_t i = 0; i < kTotal; ++i) {
    to_server[i] = pattern(i, 1);
    to_client[i] = pattern(i, 2);
  }
  std::vector<std::byte> got_server, got_client;
  got_server.reserve(kTotal);
  got_client.reserve(kTotal);
  std::size_t sent_server = 0, sent_client = 0;
  std::vector<std::byte> buf(65536);
  while (got_server.size() < kTotal || got_client.size() < kTotal) {
    if (sent_server < kTotal) {
      auto r = p.client->write(std::span(to_server).subspan(sent_server, std::min<std::size_t>(65536, kTotal - sent_server)));
      ASSERT_TRUE(r.ok());
      sent_server += r.bytes;
    }
    if (sent_client < kTotal) {
      auto r = p.server->write(std::span(to_client).subspan(sent_client, std::min<std::size_t>(65536, kTotal - sent_client)));
      ASSERT_TRUE(r.ok());
      sent_client += r.bytes;
    }
    auto r = p.server->read(buf);
    if (r.ok()) got_server.insert(got_server.end(), buf.begin(), buf.begin() + r.bytes);
    else ASSERT_EQ(r.error, kErrorNoData);
    r = p.client->read(buf);
    if (r.ok()) got_client.insert(got_client.end(), buf.begin(), buf.begin() + r.bytes);
    else ASSERT_EQ(r.error, kErrorNoData);
  }
  EXPECT_TRUE(got_server == to_server);
  EXPECT_TRUE(got_client == to_client);
}

}  // namespace
}  // namespace Brask::Platform
