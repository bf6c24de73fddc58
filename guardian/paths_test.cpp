/*
 * Pins down the path rules with tables of spellings and expected results, from pure text handling
 * up to payload resolution against a file system. Tests that need files fill a FakePathSystem,
 * which is not passed to the functions under test: they reach it through shared state, so it has
 * to be constructed before the calls it should answer. The last two tests use the host path system
 * directly and cover names that do not convert cleanly.
 */
#include "guardian/paths.h"

#include <gtest/gtest.h>

#include "guardian/fake_path_system.h"

namespace Brask::Guardian {
namespace {

// Surplus ".." steps vanish at a drive root but are kept in a relative path. A path that cancels
// out completely becomes "." and not an empty string, which is the result for empty input only.
TEST(GuardianPaths, LexicalNormalFormFollowsWindowsRules) {
    struct Case { std::u16string in, out; } cases[] = {
        {u"C:/Game//Binaries/./Win64/x.exe", u"C:\\Game\\Binaries\\Win64\\x.exe"},
        {u"C:\\Game\\Other\\..\\x.exe", u"C:\\Game\\x.exe"},
        {u"C:\\..\\..\\x", u"C:\\x"},
        {u"a\\b\\..\\..", u"."},
        {u"..\\..\\", u"..\\.."},
        {u"a/b/", u"a\\b\\"},
        {u"\\\\server\\share\\.\\x", u"\\\\server\\share\\x"},
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(lexically_normal(c.in), c.out) << path_to_utf8(c.in);
}

TEST(GuardianPaths, AbsoluteMeansDriveWithSeparatorOrNetworkRoot) {
    struct Case { std::u16string in; bool absolute; } cases[] = {
        {u"C:\\x", true}, {u"c:/x", true}, {u"C:x", false}, {u"\\x", false},
        {u"\\\\server\\share\\x", true}, {u"\\\\?\\C:\\x", true}, {u"x\\y", false}, {u"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_absolute_path(c.in), c.absolute) << path_to_utf8(c.in);
}

// No entries are added to the fake, so the keys have to agree even for a file that cannot be
// found. A drive root keeps its separator in the key, while other folders lose a trailing one.
TEST(GuardianPaths, OneFileSpelledThreeWaysHasOneKey) {
    FakePathSystem fs;
    const auto key = path_compare_key(u"C:\\Game\\Binaries\\Game.exe");
    EXPECT_EQ(path_compare_key(u"c:/game/./binaries/game.exe"), key);
    EXPECT_EQ(path_compare_key(u"C:\\Game\\Binaries\\..\\Binaries\\GAME.EXE"), key);
    EXPECT_EQ(path_compare_key(u"C:\\"), u"c:\\");
    EXPECT_EQ(path_compare_key(u"C:\\Game\\"), u"c:\\game");
}

// C:\Game2 starts with the same text as C:\Game, so a match has to end at a separator. The key of
// a drive root already ends in one, and asking for a second would put the whole drive outside.
TEST(GuardianPaths, ContainmentInRootIncludingDriveRoots) {
    FakePathSystem fs;
    struct Case { std::u16string path, root; bool within; } cases[] = {
        {u"C:\\Game", u"C:\\Game", true},
        {u"C:\\Game\\x.dll", u"C:\\Game", true},
        {u"C:\\Game2\\x.dll", u"C:\\Game", false},
        {u"C:\\Game\\x.dll", u"C:\\Game\\", true},
        // A game installed at the top of a drive: every path on that drive is inside.
        {u"X:\\P\\Binaries\\Win64\\Game.exe", u"X:\\", true},
        {u"x:\\p\\x.dll", u"X:\\", true},
        {u"Y:\\P\\x.dll", u"X:\\", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_within_root(c.path, c.root), c.within) << path_to_utf8(c.path) << " in " << path_to_utf8(c.root);
}

TEST(GuardianPaths, ExtendedUncFinalPathComparesAsNetworkPath) {
    FakePathSystem fs;
    fs.add(u"N:\\g", {false, true, u"UNC\\srv\\share\\g"});
    EXPECT_EQ(root_compare_key(u"N:\\g"), u"\\\\srv\\share\\g");
    EXPECT_TRUE(is_within_root(u"\\\\srv\\share\\g\\x.dll", u"N:\\g"));
}

TEST(GuardianPaths, SafeRelativePaths) {
    struct Case { std::u16string in; bool safe; } cases[] = {
        {u"Mods\\x.lua", true}, {u"Mods/x.lua", true}, {u"..\\x", false}, {u"a\\..\\..\\x", false},
        {u"C:x", false}, {u"\\x", false}, {u"a\\b:c", false}, {u".", false}, {u"", false},
        {u"a\\..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_relative_path(c.in), c.safe) << path_to_utf8(c.in);
}

TEST(GuardianPaths, PayloadResolutionRefusesLinksAndEscapes) {
    FakePathSystem fs;
    fs.add(u"C:\\Game", {false, true, {}});
    fs.add(u"C:\\Game\\Mods", {false, true, {}});
    fs.add(u"C:\\Game\\Mods\\a.lua");
    // The link points to a folder inside the root, so containment alone would accept it; only the
    // reparse point check can refuse Link\a.lua.
    fs.add(u"C:\\Game\\Link", {true, true, u"C:\\Game\\Mods"});
    // Not marked as a reparse point, yet its final path is elsewhere. It passes the link check and
    // must be stopped by containment.
    fs.add(u"C:\\Game\\Mods\\out.lua", {false, false, u"C:\\Elsewhere\\out.lua"});
    std::string error;
    EXPECT_EQ(resolve_payload_path(u"C:\\Game", u"Mods/a.lua", error).value_or(u""), u"C:\\Game\\Mods\\a.lua");
    // new.lua has no entry in the fake: resolving does not require the file to exist, so callers
    // have to find out about a missing file themselves.
    EXPECT_EQ(resolve_payload_path(u"C:\\Game", u"Mods\\new.lua", error).value_or(u""), u"C:\\Game\\Mods\\new.lua");
    EXPECT_FALSE(resolve_payload_path(u"C:\\Game", u"Link\\a.lua", error));
    EXPECT_EQ(error, "Payload path contains a reparse point");
    EXPECT_FALSE(resolve_payload_path(u"C:\\Game", u"Mods\\out.lua", error));
    // Containment is judged on the resolved path, so the link target counts.
    EXPECT_EQ(error, "Payload path escapes the trusted client root");
    EXPECT_FALSE(resolve_payload_path(u"C:\\Game", u"..\\x.lua", error));
    EXPECT_EQ(error, "Payload path is not a safe relative path");
}

TEST(GuardianPaths, PayloadOfAGameAtTheTopOfADriveResolves) {
    FakePathSystem fs;
    fs.add(u"X:\\", {false, true, {}});
    // The folders between the drive root and the file have no entries of their own, and resolution
    // must still succeed.
    fs.add(u"X:\\P\\Binaries\\Win64\\Mods\\k.lua");
    const std::u16string root = game_root_from_executable(u"X:\\P\\Binaries\\Win64\\Game.exe");
    std::string error;
    EXPECT_EQ(resolve_payload_path(root, u"P/Binaries/Win64/Mods/k.lua", error).value_or(u""),
              u"X:\\P\\Binaries\\Win64\\Mods\\k.lua")
        << error;
}

TEST(GuardianPaths, GameRootAndConversions) {
    EXPECT_EQ(game_root_from_executable(u"C:\\R\\P\\Binaries\\Win64\\g.exe"), u"C:\\R");
    EXPECT_EQ(game_root_from_executable(u"X:\\P\\Binaries\\Win64\\g.exe"), u"X:\\");
    EXPECT_EQ(game_root_from_executable(u"C:\\R\\P\\binaries\\Win64\\g.exe"), u"C:\\R\\P\\binaries\\Win64");
    EXPECT_EQ(game_root_from_executable(u"C:\\Games\\g.exe"), u"C:\\Games");
    EXPECT_EQ(strip_extended_prefix(u"\\\\?\\UNC\\srv\\share"), u"\\\\srv\\share");
    EXPECT_EQ(strip_extended_prefix(u"\\\\?\\C:\\x"), u"C:\\x");
    EXPECT_EQ(generic_path_utf8(u"Mods\\\u00e9.lua"), "Mods/\xc3\xa9.lua");
    // A lone surrogate has no UTF-8 form, so the display text falls back to a fixed marker.
    EXPECT_EQ(path_to_utf8(std::u16string(1, char16_t(0xD800))), "<invalid-windows-path>");
    EXPECT_FALSE(utf8_to_wide("\xc3"));
    // An overlong encoding of "/". Accepting it would let a separator in under a second spelling.
    EXPECT_FALSE(utf8_to_wide("\xc0\xaf"));
}

TEST(GuardianPaths, FinalPathErrorsNameTheFailedStep) {
    FakePathSystem fs;
    fs.add(u"C:\\G\\dir", {false, true, {}, false});
    // This file opens, but its final path cannot be obtained, so the error must name the second
    // step.
    fs.add(u"C:\\G\\odd.dll", {false, false, {}, true});
    struct Case { std::u16string path; bool backup; const char* error; } cases[] = {
        {u"C:\\G\\none.dll", true, "Cannot open path (Win32 2)"},
        {u"C:\\G\\dir", false, "Cannot open path (Win32 5)"},
        {u"C:\\G\\odd.dll", true, "Cannot resolve path (Win32 87)"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(resolve_final_path(c.path, c.backup, error));
        EXPECT_EQ(error, c.error) << path_to_utf8(c.path);
    }
}

TEST(GuardianPaths, HostNamesThatAreNotUtf8StayUnderTheirFolder) {
    // A module mapped from a name that is not UTF-8 must still count as lying
    // under the game root, and must never be mistaken for an openable file.
    const std::u16string odd = windows_path_from_host("/tmp/Game/Binaries/x\xff\xfe.so");
    ASSERT_FALSE(odd.empty());
    EXPECT_TRUE(is_within_root(odd, u"Z:\\tmp\\Game"));
    EXPECT_EQ(path_to_utf8(odd), "<invalid-windows-path>");
    EXPECT_FALSE(host_path_system().host_path(odd));
    // The valid pair decodes to one character, while the stray byte 0xFF becomes the lone
    // surrogate 0xDCFF, which keeps its value visible in the name.
    EXPECT_EQ(windows_path_from_host("/tmp/\xc3\xa9\xff"), u"Z:\\tmp\\\u00e9\xdcff");
}

TEST(GuardianPaths, HostPathRefusesAnEmbeddedNul) {
    // The explicit length of 10 keeps the NUL and the "b" after it. File calls that take C strings
    // would stop at the NUL and act on Z:\tmp\a, a different file.
    EXPECT_FALSE(host_path_system().host_path(std::u16string(u"Z:\\tmp\\a\0b", 10)));
    EXPECT_TRUE(host_path_system().host_path(u"Z:\\tmp\\ab"));
}

}  // namespace
}  // namespace Brask::Guardian
