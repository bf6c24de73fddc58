/*
 * Checks which catalog files the runtime agrees to run, in what order, and what it logs when it
 * refuses one. A test adds a script together with its catalog entry and then spoils one of the
 * two, or pushes an entry that has no file behind it. The metadata is checked first, then the file
 * is opened, its size and digest are compared, and only then does Lua load the text. The first
 * check that fails gives the log line and makes start() return false.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/scripting/script_test_fixture.h"

namespace Brask::Client {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using LoadingTest = ScriptRuntimeFixture;

// late.lua comes first in the catalog but has order 5, so early.lua with order 1 must still run
// before it.
TEST_F(LoadingTest, ScriptsRunInOrderFieldNotCatalogOrder) {
    add_script("r", "late.lua", "print('five')", 5);
    add_script("r", "early.lua", "print('one')", 1);
    ASSERT_TRUE(runtime().start());
    ASSERT_EQ(host_.logs.size(), 2u);
    EXPECT_EQ(host_.logs[0].message, "one");
    EXPECT_EQ(host_.logs[1].message, "five");
}

// One line per bad file, naming the first check that fails; the file never runs.
TEST_F(LoadingTest, FilesThatDifferFromTheirCatalogEntryNeverRun) {
    const std::string good = "triggerServerEvent('ran', root)";
    struct Case {
        const char* name;
        std::function<void(ScriptCatalogFile&)> spoil;
        const char* line;
    };
    const Case cases[] = {
        {"one byte longer on disk",
         [&, this](ScriptCatalogFile& e) { write_file("r", e.path, good + " "); },
         "main.lua: script size mismatch"},
        {"same length, changed bytes",
         [&, this](ScriptCatalogFile& e) {
             std::string changed = good;
             // T for t keeps the length the same, so the size check passes and only the digest can
             // tell the difference.
             changed[0] = 'T';
             write_file("r", e.path, changed);
         },
         "main.lua: script integrity mismatch"},
        {"digest in upper case",
         [](ScriptCatalogFile& e) {
             // The digest is compared as text, so the right value in upper-case hex is refused as
             // well.
             for (auto& c : e.sha256) c = static_cast<char>(std::toupper(c));
         },
         "main.lua: script integrity mismatch"},
        {"missing file",
         [this](ScriptCatalogFile& e) { std::filesystem::remove(root_ / "resources/r" / e.path); },
         "main.lua: cannot open script"},
        {"size over the limit", [](ScriptCatalogFile& e) { e.size = kMaxScriptBytes + 1; },
         "main.lua: unsafe Lua script metadata"},
        {"not a join download", [](ScriptCatalogFile& e) { e.download = "ondemand"; },
         "main.lua: unsafe Lua script metadata"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a fresh start, or the single expected log line would be mixed with
        // those of earlier cases.
        start_over();
        // The entry is held by reference, so that what spoil changes is what start() later reads.
        auto& entry = add_script("r", "main.lua", good);
        c.spoil(entry);
        EXPECT_FALSE(runtime().start());
        EXPECT_THAT(host_.errors(), ElementsAre(c.line));
        // The script's only statement sends ran, so an empty list proves that it was not executed.
        EXPECT_TRUE(host_.sent.empty());
    }
}

TEST_F(LoadingTest, UnsafePathsAndExtensionsAreRefusedBeforeTouchingTheDisk) {
    const char* paths[] = {".lua", "dir/.lua", "main.LUA", "main.txt", "../main.lua", "a/../main.lua",
                           "/abs.lua", "a\\b.lua", "c:x.lua", "dir/", "bad\x01name.lua"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        start_over();
        // None of these files exist, so a path that got past the metadata check would be logged as
        // "cannot open script" instead.
        catalog_.files.push_back({"r", path, "client-script", "join", 1, 0, std::string(64, 'a')});
        EXPECT_FALSE(runtime().start());
        EXPECT_THAT(host_.errors(), ElementsAre(std::string(path) + ": unsafe Lua script metadata"));
    }
}

TEST_F(LoadingTest, SizeLimitIsInclusive) {
    // Exactly the limit passes the metadata check and fails only at the missing file.
    catalog_.files.push_back({"r", "big.lua", "client-script", "join", kMaxScriptBytes, 0, std::string(64, 'a')});
    EXPECT_FALSE(runtime().start());
    EXPECT_THAT(host_.errors(), ElementsAre("big.lua: cannot open script"));
}

TEST_F(LoadingTest, ZeroByteInsideAStringLiteralIsAnIntegrityFailure) {
    // The length of 9 is given because the string would otherwise end at the zero byte, after six
    // characters. The zero byte alone is what makes this script fail.
    EXPECT_FALSE(start_single(std::string("x = 'a\0b'", 9)));
    EXPECT_THAT(host_.errors(), ElementsAre("main.lua: script integrity mismatch"));
}

TEST_F(LoadingTest, SyntaxErrorNamesFileAndLineAndStopsLaterScripts) {
    add_script("r", "a.lua", "x = 1\nlocal = 2", 1);
    add_script("r", "b.lua", "print('b ran')", 2);
    EXPECT_FALSE(runtime().start());
    ASSERT_EQ(host_.errors().size(), 1u);
    EXPECT_THAT(host_.errors()[0], ::testing::StartsWith("a.lua: "));
    // The position after the file name comes from Lua itself and points at the second line, where
    // the name after local is missing.
    EXPECT_THAT(host_.errors()[0], HasSubstr("resources/r/a.lua:2:"));
    EXPECT_TRUE(host_.logs.size() == 1u);  // b never ran
}

TEST_F(LoadingTest, SharedScriptsLoadAndFilesOfScriptlessResourcesAreIgnored) {
    add_script("r", "shared.lua", "shared = true", 0, "shared-script");
    // The assert fails the start unless shared.lua has run first and in the same Lua state.
    add_script("r", "client.lua", "assert(shared)", 1);
    // The resource other has only a plain file, so it gets no instance, and the absence of that
    // file on disk does not matter.
    catalog_.files.push_back({"other", "x.lua", "file", "join", 1, 0, std::string(64, 'a')});
    EXPECT_TRUE(runtime().start()) << last_error();
    EXPECT_THAT(runtime().instance_names(), ElementsAre("r"));
}

}  // namespace
}  // namespace Brask::Client
