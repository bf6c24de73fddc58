#include "native/net/enet_address.h"

#include <gtest/gtest.h>

#include <string>

namespace Brask {
namespace {

// Whatever the library's resolver answers for a text, the shortcut answers
// the same: result and host (octal and short forms go to the resolver).
TEST(EnetAddress, AnswersAsTheResolverDoes) {
  ASSERT_EQ(enet_initialize(), 0);
  for (const std::string text : {"", "127.0.0.1", "10.20.30.40", "255.255.255.255", "0.0.0.0", "010.0.0.1", "1.2.3",
                                 "256.1.1.1", "1.2.3.4.5", " 1.2.3.4", "localhost", "::1", "not a host!",
                                 // Forms a lenient parser would take: hex, short, octal, trailing junk, overflow.
                                 "0x7f.0.0.1", "127.1", "2130706433", "0177.0.0.1", "1.2.3.04", "1.2.3.4 junk",
                                 "1.2.3.4\t", "1.2.3.4.", "4294967296", "1.2.3.00000000004", "1.2.3.4294967300"}) {
    SCOPED_TRACE("text \"" + text + "\"");
    ENetAddress expected{};
    expected.host = 0xA5A5A5A5;
    const int expected_result = enet_address_set_host(&expected, text.c_str());
    ENetAddress got{};
    got.host = 0xA5A5A5A5;
    EXPECT_EQ(set_enet_address_host(got, text), expected_result);
    if (expected_result == 0) {
      EXPECT_EQ(got.host, expected.host);
    }
  }
  enet_deinitialize();
}

TEST(EnetAddress, DottedDecimalIsInNetworkOrder) {
  ENetAddress address{};
  ASSERT_EQ(set_enet_address_host(address, "192.168.1.2"), 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address.host);
  EXPECT_EQ(bytes[0], 192);
  EXPECT_EQ(bytes[1], 168);
  EXPECT_EQ(bytes[2], 1);
  EXPECT_EQ(bytes[3], 2);
}

int g_resolver_calls = 0;
int counting_resolver(ENetAddress& address, const std::string& text) {
  ++g_resolver_calls;
  if (text.empty() || text.rfind("down.", 0) == 0) return -1;
  address.host = static_cast<enet_uint32>(text.size());
  return 0;
}

// A host name is resolved once for as long as it stays the configured one:
// a connect attempt every second must not block on the resolver each time.
// A failed lookup is asked again (the name may come up), and another name
// replaces the kept one.
TEST(ServerHostLookup, ResolvesAConfiguredNameOnce) {
  g_resolver_calls = 0;
  ResolvedServerHost kept;
  struct Step {
    const char* text;
    int result;
    enet_uint32 host;
    int calls_after;
  } const steps[] = {
      {"game.example", 0, 12, 1}, {"game.example", 0, 12, 1}, {"down.example", -1, 0, 2}, {"down.example", -1, 0, 3},
      {"other.example", 0, 13, 4}, {"game.example", 0, 12, 5}, {"game.example", 0, 12, 5},
      // A failed lookup of another name forgets the kept address.
      {"down.example", -1, 0, 6}, {"game.example", 0, 12, 7},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    ENetAddress address{};
    EXPECT_EQ(set_server_host(address, step.text, kept, counting_resolver), step.result);
    if (step.result == 0) {
      EXPECT_EQ(address.host, step.host);
    }
    EXPECT_EQ(g_resolver_calls, step.calls_after);
  }
  // A fresh record holds no name, not even the empty one: an empty server
  // option is refused by the resolver rather than taken as host 0.
  ResolvedServerHost fresh;
  ENetAddress address{};
  EXPECT_EQ(set_server_host(address, "", fresh, counting_resolver), -1);
  EXPECT_EQ(g_resolver_calls, 8);
}

}  // namespace
}  // namespace Brask
