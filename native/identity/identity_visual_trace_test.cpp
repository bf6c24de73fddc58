/*
 * Drives the identity visual trace through the mod object and checks the text it leaves in the
 * runtime directory. One test covers the local scope: the option, the suppression of repeats,
 * escaping and null values. The other selects two remote players in turn and checks whose numbers
 * are reported. Both read the file back through a shared fixture helper and compare fragments of
 * lines, so times and addresses need not be known.
 */
#include "native/identity/identity_visuals.h"
#include "native/identity/local_identity_test_fixture.h"

namespace Brask::Testing {
namespace {

class TraceTest : public LocalIdentityTest {
 protected:
  // Returns the newline-terminated lines without their newline; text after the last newline would
  // be left out.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string all = Platform::read_text_file(runtime.path / "identity-visual-trace.jsonl").value;
    std::size_t start = 0;
    for (std::size_t end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
      out.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
};

TEST_F(TraceTest, OneLinePerChangeOnlyWithTheOption) {
  mod->write_identity_visual_trace(u"local", u"applied", pawn.visuals, nullptr, default_visuals, nullptr);
  EXPECT_TRUE(lines().empty());
  mod->core.options.identity_trace = true;
  // A quote and a newline need escaping; a raw newline would also split the record and upset the
  // line count below.
  write_string_property(pawn.visuals, u"m_faceName", u"Fa\"ce\n");
  mod->write_identity_visual_trace(u"local", u"applied", pawn.visuals, nullptr, default_visuals, nullptr);
  clock.advance_ms(500);  // time alone never makes a line
  mod->write_identity_visual_trace(u"local", u"applied", pawn.visuals, nullptr, default_visuals, nullptr);
  // Same scope and player as before, so the new stage and objects are what make the second line.
  mod->write_identity_visual_trace(u"local", u"mesh-ready", nullptr, nullptr, nullptr, game_body);
  const auto got = lines();
  ASSERT_EQ(got.size(), 2U);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(got[0].rfind("{\"timeMs\":", 0), 0U);
  EXPECT_NE(got[0].find("\"scope\":\"local\",\"stage\":\"applied\",\"playerId\":7,"), std::string::npos);
  EXPECT_NE(got[0].find("\"instancePtr\":0,"), std::string::npos);
  EXPECT_NE(got[0].find(",\"skinCatalog\":0,\"bodyCatalog\":0,\"headCatalog\":0,"), std::string::npos)
      << "no skin or appearance received yet";
  EXPECT_NE(got[0].find("\"generatorPtr\":\"0x"), std::string::npos);
  EXPECT_NE(got[0].find("\"faceName\":\"Fa\\\"ce\\n\""), std::string::npos);
  // The closing brace in the expected text also pins this as the last field.
  EXPECT_NE(got[0].find("\"isPlayer\":false}"), std::string::npos);
  EXPECT_NE(got[1].find("\"generatedMeshPath\":\"/Game/Test/SK_GameBody.SK_GameBody\""), std::string::npos);
  // The second call had no generator to read the property from.
  EXPECT_NE(got[1].find("\"isPlayer\":null}"), std::string::npos);
}

// A scope that begins with "remote" reports the selected remote player's id
// and catalogs; the same call for another remote player writes its own line.
TEST_F(TraceTest, ARemoteScopeReportsTheRemotePlayersCatalogs) {
  mod->core.options.identity_trace = true;
  for (std::uint32_t player : {21u, 22u}) {
    ASSERT_TRUE(mod->select_player_context(player, true));
    PlayerContext& c = mod->current_player_context();
    // Four different values, so catalogs reported in the wrong order would fail the check.
    c.remote_identity.skinIndex = 3;
    c.remote_identity.remoteBodyCatalogIndex = 4;
    c.hit_displacement.remoteHeadCatalogIndex = 5;
    c.remote_identity.requestedArmorIndex = 6;
    mod->write_identity_visual_trace(u"remote-proxy", u"applied", nullptr, nullptr, nullptr, nullptr);
    // An exact repeat: four calls in all leave two lines, one per player.
    mod->write_identity_visual_trace(u"remote-proxy", u"applied", nullptr, nullptr, nullptr, nullptr);
  }
  mod->clear_player_context_selection();
  const auto got = lines();
  ASSERT_EQ(got.size(), 2U);
  // Lines stand in call order, so index 0 belongs to player 21 and index 1 to player 22.
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_NE(got[i].find("\"playerId\":" + std::to_string(21 + i) +
                          ",\"skinCatalog\":3,\"bodyCatalog\":4,\"headCatalog\":5,\"armorCatalog\":6,"),
              std::string::npos)
        << got[i];
}

}  // namespace
}  // namespace Brask::Testing
