// The nameplate's text rules: the bounded custom name, the id and voice
// suffixes and the layer order.
#include "native/avatars/nameplate_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Brask {
namespace {

std::vector<std::uint8_t> message_with_name(const std::string& name, std::size_t length = 118) {
  std::vector<std::uint8_t> m(length, 0);
  for (std::size_t i = 0; i < name.size() && kCustomNameOffset + i < m.size(); ++i) {
    m[kCustomNameOffset + i] = static_cast<std::uint8_t>(name[i]);
  }
  return m;
}

TEST(NameplateText, CustomNamesAreReadWithinTheirFieldAndDecodedStrictly) {
  const struct {
    std::string bytes;
    std::optional<std::u16string> expected;
  } cases[] = {
      {"Mara", u"Mara"},
      {"", std::nullopt},
      {"\xff\xfe", std::nullopt},                 // not UTF-8
      {"ab\x01", std::nullopt},                    // control character
      {std::string(97, 'x'), std::u16string(97, u'x')},  // no NUL: all 97 bytes
      {std::string(120, 'y'), std::u16string(97, u'y')}, // longer text stays within the field
  };
  for (const auto& c : cases) {
    const auto got = read_custom_display_name(message_with_name(c.bytes, 21 + 97 + 30));
    EXPECT_EQ(got, c.expected) << c.bytes;
  }
  // Embeddings, overrides and isolates are taken out: left open they would
  // turn the id suffix behind the name around. Marks stay.
  const struct {
    std::string bytes;
    std::optional<std::u16string> expected;
  } bidi[] = {
      {"\xe2\x80\xae" "evil", u"evil"},                      // right-to-left override
      {"a\xe2\x80\xaa" "b\xe2\x80\xac", u"ab"},             // embedding and pop
      {"\xe2\x81\xa7" "x\xe2\x81\xa9", u"x"},               // isolate
      {"\xe2\x80\x8f" "y", u"\u200fy"},                    // a mark embeds nothing and stays
      {"\xe2\x80\xae\xe2\x81\xa6", std::nullopt},         // nothing left to show
  };
  for (const auto& c : bidi) EXPECT_EQ(read_custom_display_name(message_with_name(c.bytes)), c.expected);
  EXPECT_EQ(read_custom_display_name(std::vector<std::uint8_t>(20, 'a')), std::nullopt);
  // A message cut inside the field reads what there is.
  EXPECT_EQ(read_custom_display_name(message_with_name("Tor", 24)), std::u16string(u"Tor"));
}

TEST(NameplateText, SuffixesFollowTheFlagsAndTheVoice) {
  EXPECT_EQ(compose_nameplate_text(u"Mara", 42, false, false), u"Mara [ID: 42]");
  EXPECT_EQ(compose_nameplate_text(u"Mara", 42, true, false), u"Mara");
  EXPECT_EQ(compose_nameplate_text(u"Mara", 42, false, true), u"Mara [ID: 42] [VOICE]");
  EXPECT_EQ(nameplate_layer_z_order(12345), 3345);
}

}  // namespace
}  // namespace Brask
