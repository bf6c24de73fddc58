/*
 * Pins the text of the progression catalog and status JSON, and how their writers behave when
 * memory or the runtime folder is lacking. The plain tests call the composing functions directly
 * and compare exact text, since member order, commas and float forms count there. The DumpModTest
 * cases go through the mod: they set fields on it, call a write method and read the resulting file
 * back from the fixture's runtime folder. The two refused-allocation tests also point the debug
 * log at that folder and must reset it before they end.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "native/diagnostics/diagnostics_test_fixture.h"
#include "native/diagnostics/progression_files.h"
#include "native/engine/debug_log.h"
#include "testing/alloc_counter/alloc_counter.h"

namespace Brask {
namespace {

using Testing::DumpModTest;

// Cuts each UTF-16 unit to its low byte, so the result is exact only for ASCII text. A non-ASCII
// key would come out garbled here rather than fail by itself.
std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(static_cast<char>(c));
  return out;
}

TEST(ProgressionCatalog, TablesInOrderWithTheirRangesInDefaultFloatForm) {
  const std::string text = narrow(compose_progression_catalog());
  // rfind with position 0 can match only at the very start, so this is a starts-with check that
  // does not scan the rest of the text.
  EXPECT_EQ(text.rfind("{\n"
                       "  \"schemaVersion\": 1,\n"
                       "  \"protocolVersion\": 35,\n"
                       "  \"commandFile\": \"player-progression-command.json\",\n"
                       "  \"operations\": [\"preset\", \"set_stat\", \"set_skill\", \"set_guild\", \"grant_item\", "
                       "\"grant_rune\", \"dump\"],\n"
                       "  \"stats\": [\n"
                       "    {\"id\":0,\"key\":\"alcohol\",\"min\":0,\"max\":100000},\n",
                       0),
            0u)
      << text.substr(0, 400);
  // Lines as they stand in the file: the ranges the float form prints, the
  // table ends without a comma, the last array closes the document.
  for (const char* line : {
           "    {\"id\":21,\"key\":\"max_health\",\"min\":1,\"max\":100000},\n",
           "    {\"id\":24,\"key\":\"level\",\"min\":0,\"max\":1000},\n",
           "    {\"id\":25,\"key\":\"experience\",\"min\":0,\"max\":1e+09},\n",
           "    {\"id\":26,\"key\":\"skill_points\",\"min\":0,\"max\":1e+06},\n",
           "    {\"id\":37,\"key\":\"magician_level\",\"min\":0,\"max\":6},\n",
           "    {\"id\":58,\"key\":\"swampweed_depletion_rate\",\"min\":0,\"max\":100000}\n  ],\n  \"skills\": [\n",
           "    {\"id\":0,\"key\":\"acrobatics\",\"class\":\"GE_Skill_Acrobatics\"},\n",
           // A skill whose class this build lacks prints an empty class.
           "    {\"id\":15,\"key\":\"1h2\",\"class\":\"\"},\n",
           "    {\"id\":13,\"key\":\"guru\"}\n  ],\n  \"testRunes\": [\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // The last row of the last table ends in a quoted value with no comma after it, then the array
  // and the document close with one final newline.
  EXPECT_TRUE(text.ends_with("\"}\n  ]\n}\n")) << text.substr(text.size() - 40);
  const auto doc = nlohmann::json::parse(text);
  struct Row {
    const char* key;
    std::size_t count;
  } rows[] = {{"stats", 59}, {"skills", 71}, {"guilds", 14}, {"testRunes", 27}, {"testMeleeWeapons", 103}};
  // The sizes fix the id ranges that the masks rely on: 59 stats use bits 0 to 58 of one 64-bit
  // mask, and 71 skills use the whole first mask word plus bits 0 to 6 of the second.
  for (const auto& row : rows) EXPECT_EQ(doc.at(row.key).size(), row.count) << row.key;
  EXPECT_EQ(doc["skills"][70]["key"], "scavenging");
  EXPECT_EQ(doc["guilds"][5]["key"], "firemage");
  for (const auto& rune : doc["testRunes"]) EXPECT_FALSE(rune["class"].get<std::string>().empty());
}

TEST(ProgressionStatus, BlocksListOnlyThePresentRowsOfTheirMasks) {
  std::array<float, 59> values{};
  // Each value is its index plus one half, which a float holds exactly, so a printed number names
  // its row: 25.5 can only come from row 25.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) + 0.5F;
  struct Row {
    const char* what;
    std::uint64_t mask;
    std::array<std::uint64_t, 2> skills;
    bool more;
    std::string want;
  } rows[] = {
      {"nothing present", 0, {0, 0}, false,
       "  \"b\": {\n    \"revision\": 7,\n    \"presentStatMask\": 0,\n    \"guildId\": 200,\n"
       "    \"stats\": {},\n    \"skills\": []\n  }\n"},
      {"bits past the table", ~std::uint64_t{0} << 59, {0, ~std::uint64_t{0} << 7}, true,
       "  \"b\": {\n    \"revision\": 7,\n    \"presentStatMask\": 17870283321406128128,\n    \"guildId\": 200,\n"
       "    \"stats\": {},\n    \"skills\": []\n  },\n"},
      {"first, middle and last rows", (1ULL << 0) | (1ULL << 25) | (1ULL << 58), {1ULL << 13, 1ULL << 6}, false,
       "  \"b\": {\n    \"revision\": 7,\n    \"presentStatMask\": 288230376185266177,\n    \"guildId\": 200,\n"
       "    \"stats\": {\n      \"alcohol\": 0.5,\n      \"experience\": 25.5,\n"
       "      \"swampweed_depletion_rate\": 58.5\n    },\n"
       "    \"skills\": [\"1h0\", \"scavenging\"]\n  }\n"},
  };
  // The second row sets only bits 59 to 63, whose sum is 2^64 - 2^59 = 17870283321406128128: the
  // mask is printed whole although no table row answers to it. In the third, 2^58 + 2^25 + 1 gives
  // 288230376185266177, and bit 6 of the second skill word is skill 64 + 6 = 70, scavenging.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    DumpText out;
    // Guild 200 lies past the 14 guilds of the catalog and still has to come out as the plain
    // number.
    write_progression_block(out, "b", 7, row.mask, values, row.skills, 200, row.more);
    EXPECT_EQ(narrow(out.str()), row.want);
  }
}

TEST_F(DumpModTest, StatusDocumentReportsTheBookkeepingAndParses) {
  mod->net.playerId = 4;
  mod->net.connected = true;
  mod->items.grants.runeGrantRequests = 3;
  // The top bit is set so that a signed print would show up: the unsigned form is 2147483648 + 1 =
  // 2147483649.
  mod->items.grants.pendingRuneGrantMask = 0x80000001u;
  mod->items.target.request_sequence = 9;
  mod->items.target.rebinds = 2;
  mod->items.target.magician_level_expected = 3;
  mod->items.progression.pending_mask = 1ULL << 58;
  mod->items.progression.known_skills = {5, 6};
  // A stat is listed only when its bit is in the mask, so the mask and the stored value are set
  // together; index 20 is the health row expected below.
  mod->items.progression.snapshot_mask = 1ULL << 20;
  mod->items.progression.stored[20] = 250.25F;
  mod->write_progression_status();
  const std::string text = file("player-progression-status.json");
  EXPECT_EQ(text.rfind("{\n  \"schemaVersion\": 1,\n  \"protocolVersion\": 35,\n  \"playerId\": 4,\n"
                       "  \"remotePlayerId\": 0,\n  \"connected\": true,\n  \"preset\": \"\",\n",
                       0),
            0u)
      << text;
  for (const char* line : {"  \"presetRequested\": false,\n  \"presetApplied\": false,\n  \"presetStage\": 0,\n"
                           "  \"runeGrantRequests\": 3,\n",
                           "  \"pendingRuneGrantMask\": 2147483649,\n", "  \"lastRequestId\": 9,\n",
                           "  \"lastResult\": \"not-started\",\n", "    \"knownSkillWords\": [5, 6],\n",
                           "    \"appliedSkillWords\": [0, 0]\n  },\n  \"local\": {\n",
                           "      \"health\": 250.25\n", "  \"remote\": {\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // The remote block comes last, so its brace has no comma, unlike the one of the local block.
  EXPECT_TRUE(text.ends_with("    \"skills\": []\n  }\n}\n")) << text.substr(text.size() - 40);
  const auto doc = nlohmann::json::parse(text);
  EXPECT_EQ(doc["liveGame"]["targetGeneration"], 2);
  EXPECT_EQ(doc["liveGame"]["pendingStatMask"], 1ULL << 58);
  EXPECT_EQ(doc["liveGame"]["pawnKnown"], false);
  EXPECT_EQ(doc["liveGame"]["abilitySystemKnown"], false);
  // The remote player has sent no progression yet: its block is empty.
  EXPECT_EQ(doc["remote"],
            nlohmann::json::parse(R"({"revision":0,"presentStatMask":0,"guildId":0,"stats":{},"skills":[]})"));
  // Counts the top-level members, nested ones excluded, so adding or dropping a member of the
  // document means changing this number.
  EXPECT_EQ(doc.size(), 29u);
}

// Before any progression arrives nothing is waiting to be written to the game.
TEST_F(DumpModTest, BeforeAnyProgressionTheStatusShowsNoPendingStat) {
  mod->write_progression_status();
  const auto doc = nlohmann::json::parse(file("player-progression-status.json"));
  EXPECT_EQ(doc["liveGame"]["pendingStatMask"], 0U);
}

// The status document is written from the local authority pass, a step of
// the tick: a failure there drops the document and is logged once.
TEST_F(DumpModTest, AStatusDocumentThatCannotBeComposedIsDroppedAndLoggedOnce) {
  // The log folder is set through a free function and not through the mod, hence the reset at the
  // end of the test.
  set_native_debug_log_folder(Testing::wide_path(runtime.path));
  {
    // The document reserves 8 KiB at once; the debug log's line needs less than 4 KiB.
    Testing::RefuseThreadAllocations out_of_memory(4096);
    EXPECT_NO_THROW(mod->write_progression_status());
    EXPECT_NO_THROW(mod->write_progression_status());
  }
  EXPECT_FALSE(exists("player-progression-status.json"));
  // The log stores two bytes for each character. Keeping the first of each pair gives text that
  // can be searched, as long as it is ASCII.
  const std::string bytes = file("native-debug.log");
  std::string log;
  for (std::size_t i = 0; i < bytes.size(); i += 2) log += bytes[i];
  const std::string line = "Brask player-progression-status.json dropped: composing or writing it failed";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // The first and the last match are at the same place only when the line occurs once, although
  // two writes failed.
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged more than once: " << log;
  // A failed status is not remembered as done: with memory back, the next call writes the file.
  mod->write_progression_status();
  EXPECT_TRUE(nlohmann::json::accept(file("player-progression-status.json")));
  reset_native_debug_log_folder();
}

// The catalog is written while the runtime gets ready, just before the
// start-up status: a catalog that cannot be composed is dropped (not retried)
// and logged once, and the start-up status is written all the same.
TEST_F(DumpModTest, ACatalogThatCannotBeComposedIsDroppedAndTheStartupStatusStillWritten) {
  set_native_debug_log_folder(Testing::wide_path(runtime.path));
  {
    // The catalog is the one text of this step that needs 48 KiB at once.
    Testing::RefuseThreadAllocations out_of_memory(48 * 1024);
    EXPECT_NO_THROW(mod->ensure_runtime_ready());
  }
  EXPECT_TRUE(mod->core.runtime_ready.load());
  // The flag is set even though no file came out, so the later write_progression_catalog call does
  // nothing although memory is back.
  EXPECT_TRUE(mod->diagnostics.progression_catalog_done);
  EXPECT_FALSE(exists("player-progression-catalog.json"));
  EXPECT_TRUE(nlohmann::json::accept(file("native-startup-status.json")));
  const std::string bytes = file("native-debug.log");
  std::string log;
  for (std::size_t i = 0; i < bytes.size(); i += 2) log += bytes[i];
  EXPECT_NE(log.find("Brask player-progression-catalog.json dropped: composing or writing it failed"),
            std::string::npos)
      << log;
  mod->write_progression_catalog();
  EXPECT_FALSE(exists("player-progression-catalog.json"));
  reset_native_debug_log_folder();
}

TEST_F(DumpModTest, WithoutARuntimeFolderNeitherFileIsWrittenAndTheCatalogStaysDue) {
  // An empty folder is a different case from a failed write: the catalog is not marked done, so it
  // is still written once a folder is given.
  mod->core.options.runtime_directory.clear();
  mod->write_progression_catalog();
  mod->write_progression_status();
  EXPECT_FALSE(mod->diagnostics.progression_catalog_done);
  mod->core.options.runtime_directory = Testing::wide_path(runtime.path);
  mod->write_progression_catalog();
  EXPECT_TRUE(mod->diagnostics.progression_catalog_done);
  EXPECT_EQ(file("player-progression-catalog.json"), narrow(compose_progression_catalog()));
  // Once per run: a removed file is not written again.
  std::filesystem::remove(runtime.path / "player-progression-catalog.json");
  mod->write_progression_catalog();
  EXPECT_FALSE(exists("player-progression-catalog.json"));
}

}  // namespace
}  // namespace Brask
