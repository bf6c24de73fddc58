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
                                 "256.1.1.1", "1.2.3.4.5", " 1.2.3.4", "localhost", "::1", "not a host!"}) {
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

}  // namespace
}  // namespace Brask
