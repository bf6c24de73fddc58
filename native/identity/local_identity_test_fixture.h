// The local identity tests: the customization fixture with the game's identity
// content, a pawn as the local pawn and the debug log in the test's folder.
#pragma once

#include <memory>
#include <string>

#include "native/identity/customization_test_fixture.h"
#include "testing/host/identity/identity_host.h"

namespace Brask::Testing {

class LocalIdentityTest : public CustomizationTest {
 protected:
  void SetUp() override {
    CustomizationTest::SetUp();
    id = std::make_unique<IdentityHost>(*host);
    default_visuals = id->make_visual_definition(u"VD_Player", {});
    player_definition = id->make_character_definition(u"CharacterDefinition_Human_Player", default_visuals);
    game_body = id->make_mesh(u"SK_GameBody");
    pawn = id->make_pawn(game_body, player_definition, default_visuals);
    mod->core.local_pawn = pawn.actor;
    mod->net.playerId = 7;
  }
  void TearDown() override {
    id.reset();
    CustomizationTest::TearDown();
  }

  // Table rows after the first start from a fresh engine and mod.
  void next_row() {
    if (!first_row_) {
      TearDown();
      SetUp();
    }
    first_row_ = false;
  }
  bool first_row_ = true;

  // The state a prepared overlay of the prebaked body 74 leaves.
  void prepare_overlay() {
    IdentityState& s = mod->identity;
    s.appearance_received = true;
    s.body_index = 74;
    s.default_character_definition = player_definition;
    s.default_visual_definition = default_visuals;
    identity_mesh = id->make_mesh(u"SK_Xardas");
    IdentityVisualRecord& r = s.local_identity_record;
    r.kind = 2;
    r.prebaked_overlay = 1;
    r.texts[IdentityVisualRecord::kStatus] = u"applied-prebaked";
    r.identity_mesh = identity_mesh;
    r.result_mesh = identity_mesh;
    s.prepared_identity_mesh = identity_mesh;
  }
  // The debug log's messages, one a line.
  std::string debug_log() const {
    std::string all;
    for (const std::u16string& line : log_lines()) all += narrow(line) + "\n";
    return all;
  }
  static std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  static std::string narrow(const RC::StringType& t) { return std::string(t.begin(), t.end()); }

  std::unique_ptr<IdentityHost> id;
  UObject* default_visuals = nullptr;
  UObject* player_definition = nullptr;
  UObject* game_body = nullptr;
  UObject* identity_mesh = nullptr;
  IdentityHost::Pawn pawn{};
};

}  // namespace Brask::Testing
