/*
 * Feeds hand-built JSON to the manifest and catalog functions and checks the refusal text for many
 * malformed inputs. Where a rule behind the digest check is under test, the case hashes its own
 * text with sha so that the digest matches; a fixed digest is passed to show a mismatch, or that
 * another check comes before hashing. Small helpers assemble the JSON from string pieces. The file
 * tests work in a TestDir, where win gives the path the guardian is handed and host the same place
 * on the real file system.
 */
#include "guardian/manifests.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/sha256.h"
#include "guardian/paths.h"
#include "guardian/test_dir.h"

namespace Brask::Guardian {
namespace {

// Well-formed digests that match no text used here; kA also serves as the default core hash of
// each component.
const std::string kA(64, 'a');
const std::string kB(64, 'b');

std::string manifest_with(const std::string& files, const std::string& native = kA) {
    return R"({"ue4ssSha256":")" + kA + R"(","nativeSha256":")" + native + R"(","proxySha256":")" + kA +
           R"(","files":[)" + files + "]}";
}

// size goes in unquoted, so a test can pass "-1" or "1.5" and get a JSON number of the wrong kind.
std::string client(const std::string& path, const std::string& size = "10", const std::string& digest = kB) {
    return R"({"scope":"client","path":")" + path + R"(","sha256":")" + digest + R"(","size":)" + size + "}";
}

TEST(GuardianManifest, KeepsClientEntriesNormalisedAndLowered) {
    // The two extra entries lack fields or hold a wrong type, yet pass because their scope is not
    // exactly "client"; the upper-case digest must come back in lower case.
    const std::string text = manifest_with(client("Mods/a/./x.lua", "10", std::string(64, 'B')) +
                                           R"(,{"scope":"server"},{"scope":"client-extra","path":5})");
    auto m = parse_payload_manifest(text, sha(text));
    ASSERT_EQ(m.error, "");
    ASSERT_EQ(m.entries.size(), 1u);
    EXPECT_EQ(m.entries[0].path, u"Mods\\a\\x.lua");
    EXPECT_EQ(m.entries[0].sha256, kB);
    EXPECT_EQ(m.file_sha256, sha(text));
}

TEST(GuardianManifest, RefusedManifests) {
    // A text may have further gaps behind the rule it is meant to break: {"files":{}} also lacks
    // the core hashes, but the array check comes first.
    struct Case { std::string text; const char* error; } cases[] = {
        {"{", "Cannot parse client payload manifest: "},
        {"/*c*/{}", "Cannot parse client payload manifest: "},
        {R"({"files":{}})", "The client payload manifest schema is invalid"},
        {R"({"files":[]})", "The client payload manifest is missing a required core hash"},
        {manifest_with("", "xyz"), "A client payload manifest core SHA-256 is invalid"},
        {manifest_with(R"({"path":"a"})"), "A client payload manifest entry is invalid"},
        {manifest_with(R"({"scope":"client","path":"a","sha256":")" + kB + "\"}"), "A protected client manifest entry is invalid"},
        {manifest_with(client("a", "-1")), "A protected client manifest entry is invalid"},
        {manifest_with(client("a", "1.5")), "A protected client manifest entry is invalid"},
        {manifest_with(client("../a")), "A protected client manifest path or hash is invalid"},
        {manifest_with(client("C:/a")), "A protected client manifest path or hash is invalid"},
        {manifest_with(client("a", "1", "12")), "A protected client manifest path or hash is invalid"},
        {manifest_with(client("Mods/A.lua") + "," + client("mods/./a.lua")), "The client payload manifest contains duplicate paths"},
        {manifest_with(""), "The client payload manifest has no protected client files"},
    };
    for (const auto& c : cases) {
        auto m = parse_payload_manifest(c.text, sha(c.text));
        EXPECT_EQ(m.error.substr(0, std::string(c.error).size()), c.error) << c.text;
        EXPECT_TRUE(m.entries.empty());
    }
    // kA is a valid digest of the wrong value, while "x" is no digest at all, which gives the two
    // different errors.
    const std::string good = manifest_with(client("a"));
    EXPECT_EQ(parse_payload_manifest(good, kA).error, "The client payload manifest hash does not match");
    EXPECT_EQ(parse_payload_manifest(good, "x").error, "The trusted manifest SHA-256 is invalid");
}

TEST(GuardianManifest, ParseErrorsStayValidUtf8) {
    // The parser quotes what it read; a stray byte must not make the status document unwritable.
    for (const std::string& text : {std::string("{\"files\":[\"\xff\xfe\"]}"), std::string("\xc3\xa9\xff")}) {
        auto m = parse_payload_manifest(text, sha(text));
        EXPECT_EQ(m.error.rfind("Cannot parse client payload manifest: ", 0), 0u) << m.error;
        EXPECT_TRUE(utf8_to_wide(m.error)) << m.error;
        auto c = parse_game_module_catalog(text, sha(text), u"C:\\Game");
        EXPECT_EQ(c.error.rfind("Cannot parse trusted game-module catalog: ", 0), 0u) << c.error;
        EXPECT_TRUE(utf8_to_wide(c.error)) << c.error;
    }
}

TEST(GuardianManifest, FifoInPlaceOfTheManifestIsRefusedWithoutWaiting) {
    TestDir dir;
    // No writer ever opens this FIFO, so a blocking open would hang the test instead of failing
    // it.
    ASSERT_EQ(::mkfifo((dir.host / "m.json").c_str(), 0600), 0);
    EXPECT_EQ(load_payload_manifest(dir.win("m.json"), kA).error, "The client payload manifest cannot be opened");
    EXPECT_EQ(load_game_module_catalog(dir.win("m.json"), kA, dir.win("")).error,
              "The trusted game-module catalog is missing or unreadable");
}

TEST(GuardianManifest, EntryLimitAndSizeLimitFromFile) {
    std::string files;
    // The <= makes one entry more than the limit, 4097, while the text stays well under the byte
    // limit so that the count is what refuses it.
    for (std::size_t i = 0; i <= kManifestMaxEntries; ++i) files += (i ? "," : "") + client("f" + std::to_string(i));
    const std::string many = manifest_with(files);
    EXPECT_EQ(parse_payload_manifest(many, sha(many)).error, "The client payload manifest has too many entries");

    TestDir dir;
    std::string exact = manifest_with(client("a"));
    // Trailing spaces are legal JSON, so padding reaches exactly 4194304 bytes without changing
    // the content.
    exact += std::string(kManifestMaxBytes - exact.size(), ' ');
    std::ofstream(dir.host / "m.json", std::ios::binary) << exact;
    EXPECT_EQ(load_payload_manifest(dir.win("m.json"), sha(exact)).error, "");
    std::ofstream(dir.host / "m.json", std::ios::binary | std::ios::app) << ' ';
    // The digest given matches the longer file, which leaves the extra byte as the only reason to
    // refuse.
    EXPECT_EQ(load_payload_manifest(dir.win("m.json"), sha(exact + " ")).error,
              "The client payload manifest has an invalid size");
    EXPECT_EQ(load_payload_manifest(dir.win("none.json"), kA).error, "The client payload manifest cannot be opened");
}

TEST(GuardianManifest, ComponentHashesMatchCaseInsensitively) {
    GuardianOptions o;
    o.components = {{"ue4ss", u"", kA}, {"native", u"", std::string(64, 'A')}, {"proxy", u"", kA}};
    const std::string text = manifest_with(client("a"));
    auto m = parse_payload_manifest(text, sha(text));
    EXPECT_EQ(check_component_hashes(o, m), std::nullopt);
    m.native_sha256 = kB;
    EXPECT_EQ(check_component_hashes(o, m).value_or(""),
              "The client payload manifest field 'nativeSha256' does not match protected component 'native'");
    // The proxy entry is now missing too, but native is checked before it, so the earlier mismatch
    // is still what comes back.
    o.components.pop_back();
    EXPECT_EQ(check_component_hashes(o, m).value_or("").substr(0, 60),
              std::string("The client payload manifest field 'nativeSha256' does not ma"));
}

std::string catalog_with(const std::string& files, const std::string& head = R"("schema":"brask-trusted-game-module-catalog","version":1)") {
    return "{" + head + R"(,"files":[)" + files + "]}";
}

std::string module(const std::string& path) {
    return R"({"path":")" + path + R"(","size":3,"sha256":")" + kB + "\"}";
}

TEST(GuardianCatalog, RefusedCatalogs) {
    TestDir dir;
    std::filesystem::create_directories(dir.host / "game/bin");
    std::filesystem::create_directories(dir.host / "outside");
    std::ofstream(dir.host / "game/bin/a.dll") << "abc";
    std::ofstream(dir.host / "outside/evil.dll") << "abc";
    // Both links are refused during path resolution: the first leads to a folder outside the root,
    // the second names a module inside it.
    std::filesystem::create_symlink(dir.host / "outside", dir.host / "game/link");
    std::filesystem::create_symlink(dir.host / "game/bin/a.dll", dir.host / "game/bin/b.dll");
    const std::string s = R"("schema":"brask-trusted-game-module-catalog")";
    // The four backslashes in the C++ literal become two in the JSON and one after parsing. The
    // last case lists a file and a link to it; the link is refused as a reparse point before the
    // canonical duplicate check is reached.
    struct Case { std::string text; const char* error; } cases[] = {
        {catalog_with("", s + R"(,"version":1,"root":"C:/")"), "The trusted game-module catalog schema is invalid"},
        {catalog_with("", s + R"(,"version":2)"), "The trusted game-module catalog schema is invalid"},
        {catalog_with("", s + R"(,"version":"1")"), "The trusted game-module catalog schema is invalid"},
        {catalog_with(R"({"path":"a.dll","size":3})"), "A trusted game-module catalog entry is invalid"},
        {catalog_with(module("bin\\\\a.dll")), "A trusted game-module catalog path or SHA-256 is invalid"},
        {catalog_with(module("bin/./a.dll")), "A trusted game-module catalog path or SHA-256 is invalid"},
        {catalog_with(module("bin//a.dll")), "A trusted game-module catalog path or SHA-256 is invalid"},
        {catalog_with(module("bin/a.exe")), "The trusted game-module catalog contains a non-DLL path"},
        {catalog_with(module("bin/a.dll") + "," + module("BIN/A.dll")), "The trusted game-module catalog contains duplicate paths"},
        {catalog_with(module("link/evil.dll")), "Unsafe trusted game-module catalog path: Payload path contains a reparse point"},
        {catalog_with(module("bin/a.dll") + "," + module("bin/b.dll")),
         "Unsafe trusted game-module catalog path: Payload path contains a reparse point"},
    };
    for (const auto& c : cases) {
        auto cat = parse_game_module_catalog(c.text, sha(c.text), dir.win("game"));
        EXPECT_EQ(cat.error, c.error) << c.text;
        EXPECT_TRUE(cat.entries.empty());
    }
    std::string files;
    // Makes 1025 entries whose files do not exist; the count is refused before a path is resolved.
    for (std::size_t i = 0; i <= kCatalogMaxEntries; ++i) files += (i ? "," : "") + module("m" + std::to_string(i) + ".dll");
    const std::string many = catalog_with(files);
    EXPECT_EQ(parse_game_module_catalog(many, sha(many), dir.win("game")).error,
              "The trusted game-module catalog has too many entries");
    // The extension may be in any ASCII case, and new.dll need not exist for its path to be
    // resolved.
    const std::string good = catalog_with(module("bin/a.DLL") + "," + module("bin/new.dll"));
    auto cat = parse_game_module_catalog(good, sha(good), dir.win("game"));
    EXPECT_EQ(cat.error, "");
    ASSERT_EQ(cat.entries.size(), 2u);
    EXPECT_EQ(cat.entries[1].resolved_path, dir.win("game/bin/new.dll"));
    EXPECT_EQ(parse_game_module_catalog(good, kA, dir.win("game")).error,
              "The trusted game-module catalog hash does not match");
}

TEST(GuardianCatalog, FileLimitsAndPaths) {
    TestDir dir;
    // An empty list is valid for a catalog, unlike for a manifest, so this text can be padded as
    // it is.
    std::string exact = catalog_with("");
    exact += std::string(kManifestMaxBytes - exact.size(), ' ');
    std::ofstream(dir.host / "c.json", std::ios::binary) << exact;
    EXPECT_EQ(load_game_module_catalog(dir.win("c.json"), sha(exact), dir.win()).error, "");
    std::ofstream(dir.host / "c.json", std::ios::binary | std::ios::app) << ' ';
    // kA is not this file's digest, yet the size error comes back, because size is checked before
    // hashing.
    EXPECT_EQ(load_game_module_catalog(dir.win("c.json"), kA, dir.win()).error,
              "The trusted game-module catalog has an invalid size");
    // This call and the next are refused on the form of a path alone, the catalog's first and then
    // the root's, before the disk is touched.
    EXPECT_EQ(load_game_module_catalog(u"c.json", kA, dir.win()).error,
              "The trusted game-module catalog path is not absolute");
    EXPECT_EQ(load_game_module_catalog(dir.win("c.json"), kA, u"game").error, "The expected game root is not absolute");
    EXPECT_EQ(load_game_module_catalog(dir.win("none.json"), kA, dir.win()).error,
              "The trusted game-module catalog is missing or unreadable");
}

}  // namespace
}  // namespace Brask::Guardian
