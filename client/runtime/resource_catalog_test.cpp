/*
 * Feeds JSON text to the catalog reader and checks what it returns or how it refuses. The builders
 * make a small valid catalog, by default around one 10-byte script, and a case then breaks one
 * rule so that the expected message points to one cause. Failures raised by the JSON library
 * itself are checked by exception type. The last tests call the path and URL rules directly.
 */
#include "client/runtime/resource_catalog.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace Brask::Client {
namespace {

using nlohmann::json;

// Digests in form only: the reader checks their length and alphabet, not what they were taken
// from.
const std::string kRev(64, 'a');
const std::string kSha(64, 'b');

// Valid with its defaults. Passing the kind "file" lifts the rule that scripts end in .lua, so
// other paths can be tried.
json file_entry(std::string path = "main.lua", std::string kind = "client-script", std::uint64_t size = 10) {
    return {{"path", path}, {"kind", kind},  {"download", "join"}, {"sha256", kSha},
            {"url", "/f/" + path}, {"order", 1}, {"size", size}};
}

// The total must equal the sum of the sizes in the files. The reader compares it last, so a wrong
// total shows only when everything else is valid.
json catalog_with(json files, std::string name = "hud", std::uint64_t total = 10) {
    return {{"schema", "brask-resource-catalog"},
            {"version", 1},
            {"revision", kRev},
            {"totalBytes", total},
            {"resources", json::array({{{"name", name}, {"files", files}}})}};
}

// The JSON library's exceptions do not derive from std::runtime_error, so a parse or type error
// passes through and fails the test instead of being taken for a message.
std::string error_of(const std::string& body) {
    try {
        read_resource_catalog(body);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(ResourceCatalog, ReadsEntriesInOrderWithDefaults) {
    json files = json::array({file_entry("a.lua"), file_entry("img/b.png", "file", 5)});
    files[1]["download"] = "ondemand";
    files[1]["cache"] = false;
    files[1]["order"] = 4294967297ull;  // kept as its low 32 bits
    // The sizes 10 and 5 make up the total of 15. The resource name holds a slash, which the
    // naming rule allows.
    json doc = catalog_with(files, "ui/hud", 15);
    // A resource without files is accepted and adds no entry, so two files are still expected.
    doc["resources"].push_back({{"name", "empty"}, {"files", json::array()}});
    doc["extra"] = "ignored";
    // Comments before and after the document show that the reader skips them; the unknown field
    // "extra" is ignored as well.
    const std::string text = "// comment\n" + doc.dump() + "/* trailing */";
    const ResourceCatalog c = read_resource_catalog(text);
    EXPECT_EQ(c.revision, kRev);
    EXPECT_EQ(c.total_bytes, 15u);
    ASSERT_EQ(c.files.size(), 2u);
    EXPECT_EQ(c.files[0].resource, "ui/hud");
    EXPECT_EQ(c.files[0].path, "a.lua");
    EXPECT_TRUE(c.files[0].cache);
    EXPECT_EQ(c.files[1].download, "ondemand");
    EXPECT_FALSE(c.files[1].cache);
    EXPECT_EQ(c.files[1].order, 1u);
    EXPECT_EQ(c.files[1].url, "/f/img/b.png");
}

TEST(ResourceCatalog, EmptyCatalogIsValid) {
    json doc = catalog_with(json::array(), "hud", 0);
    doc["resources"] = json::array();
    EXPECT_TRUE(read_resource_catalog(doc.dump()).files.empty());
}

TEST(ResourceCatalog, RejectsBadDocumentsWithTheirMessage) {
    struct Case {
        const char* what;
        std::function<void(json&)> edit;
        std::string message;
    };
    // Limits are tried one past the edge: 34359738369 is 32 GiB plus one, a slash and 2048 letters
    // make 2049, and the two oversized files exceed their limits by one byte. The total 10.0
    // equals the right sum but is a floating-point number, so it is refused.
    const Case cases[] = {
        {"version 2", [](json& d) { d["version"] = 2; }, "Unsupported resource catalog schema"},
        {"no version", [](json& d) { d.erase("version"); }, "Unsupported resource catalog schema"},
        {"other schema", [](json& d) { d["schema"] = "x"; }, "Unsupported resource catalog schema"},
        {"upper revision", [](json& d) { d["revision"] = std::string(64, 'A'); }, "Catalog revision is not a SHA-256 digest"},
        {"short revision", [](json& d) { d["revision"] = "abc"; }, "Catalog revision is not a SHA-256 digest"},
        {"revision number", [](json& d) { d["revision"] = 5; }, "Catalog field is missing or not a string: revision"},
        {"total float", [](json& d) { d["totalBytes"] = 10.0; }, "Catalog totalBytes is invalid"},
        {"total negative", [](json& d) { d["totalBytes"] = -10; }, "Catalog totalBytes is invalid"},
        {"total huge", [](json& d) { d["totalBytes"] = 34359738369ull; }, "Catalog exceeds the 32 GiB client limit"},
        {"total mismatch", [](json& d) { d["totalBytes"] = 11; }, "Catalog totalBytes does not match file entries"},
        {"no resources", [](json& d) { d.erase("resources"); }, "Catalog resources array is missing"},
        {"resource not object", [](json& d) { d["resources"][0] = 1; }, "Catalog resource entry is invalid"},
        {"no files", [](json& d) { d["resources"][0].erase("files"); }, "Catalog resource files array is missing"},
        {"name backslash", [](json& d) { d["resources"][0]["name"] = "a\\b"; }, "Unsafe resource name: a\\b"},
        {"reserved name", [](json& d) { d["resources"][0]["name"] = "__brask_internal"; }, "Reserved internal resource name: __brask_internal"},
        {"file not object", [](json& d) { d["resources"][0]["files"][0] = "x"; }, "Catalog file entry is invalid"},
        {"no url", [](json& d) { d["resources"][0]["files"][0].erase("url"); }, "Catalog field is missing or not a string: url"},
        {"no order", [](json& d) { d["resources"][0]["files"][0].erase("order"); }, "Resource order is invalid: main.lua"},
        {"unsafe path", [](json& d) { d["resources"][0]["files"][0]["path"] = "../x.lua"; }, "Unsafe resource path: ../x.lua"},
        {"kind", [](json& d) { d["resources"][0]["files"][0]["kind"] = "binary"; }, "Unsupported resource kind: binary"},
        {"mode", [](json& d) { d["resources"][0]["files"][0]["download"] = "later"; }, "Unsupported resource download mode: later"},
        {"script ondemand", [](json& d) { d["resources"][0]["files"][0]["download"] = "ondemand"; }, "Client scripts must be join-time .lua files: main.lua"},
        {"script LUA", [](json& d) { d["resources"][0]["files"][0]["path"] = "main.LUA"; }, "Client scripts must be join-time .lua files: main.LUA"},
        {"upper sha", [](json& d) { d["resources"][0]["files"][0]["sha256"] = std::string(64, 'B'); }, "Invalid resource SHA-256: main.lua"},
        {"url relative", [](json& d) { d["resources"][0]["files"][0]["url"] = "f/x"; }, "Unsafe resource URL: f/x"},
        {"url dotdot", [](json& d) { d["resources"][0]["files"][0]["url"] = "/a/..b"; }, "Unsafe resource URL: /a/..b"},
        {"url backslash", [](json& d) { d["resources"][0]["files"][0]["url"] = "/a\\b"; }, "Unsafe resource URL: /a\\b"},
        {"url long", [](json& d) { d["resources"][0]["files"][0]["url"] = "/" + std::string(2048, 'u'); }, "Unsafe resource URL: /" + std::string(2048, 'u')},
        {"size string", [](json& d) { d["resources"][0]["files"][0]["size"] = "10"; }, "Resource size is invalid: main.lua"},
        {"script too big", [](json& d) { d["resources"][0]["files"][0]["size"] = 134217729; d["totalBytes"] = 134217729; }, "Resource payload exceeds client limits"},
        {"file too big", [](json& d) { auto& f = d["resources"][0]["files"][0]; f["kind"] = "file"; f["size"] = 268435457; d["totalBytes"] = 268435457; }, "Resource payload exceeds client limits"},
        {"duplicate", [](json& d) { d["resources"][0]["files"].push_back(d["resources"][0]["files"][0]); d["totalBytes"] = 20; }, "Duplicate resource path: hud/main.lua"},
    };
    for (const Case& c : cases) {
        // Each case starts from a new valid document, so no edit carries over to the next.
        json doc = catalog_with(json::array({file_entry()}));
        c.edit(doc);
        EXPECT_EQ(error_of(doc.dump()), c.message) << c.what;
    }
}

TEST(ResourceCatalog, SizeAndSyntaxAndTypeFailures) {
    // An empty body is refused by its size, before the parser could report a syntax error.
    EXPECT_EQ(error_of(""), "Resource catalog size is invalid");
    EXPECT_EQ(error_of("[1]"), "Unsupported resource catalog schema");
    EXPECT_THROW(read_resource_catalog(std::string_view("{")), json::parse_error);
    json doc = catalog_with(json::array({file_entry()}));
    doc["resources"][0]["files"][0]["cache"] = "yes";
    EXPECT_THROW(read_resource_catalog(doc.dump()), json::type_error);
    doc = catalog_with(json::array({file_entry()}));
    // The type error arises while the field is read as a string, before it is compared with the
    // expected schema name.
    doc["schema"] = 3;
    EXPECT_THROW(read_resource_catalog(doc.dump()), json::type_error);
    doc = catalog_with(json::array({file_entry()}));
    // Far outside the 32-bit range, so the version reads as 0 and the ordinary schema message
    // follows.
    doc["version"] = 1.11e12;
    EXPECT_EQ(error_of(doc.dump()), "Unsupported resource catalog schema");
    doc["version"] = "1";
    EXPECT_THROW(read_resource_catalog(doc.dump()), json::type_error);
    // Hostile shapes: deep nesting, numbers past every integer type, null where a boolean goes.
    doc = catalog_with(json::array({file_entry()}));
    std::string text = doc.dump();
    const std::size_t depth = 50000;
    // The 12 is the length of the quoted key and its colon, so the brackets go in right before the
    // array's own. With as many closing ones after the last ']', "resources" becomes an array
    // whose single element is another array, not an object. The parser has to get through the
    // nesting for that message to appear.
    text.replace(text.find("\"resources\":") + 12, 0, std::string(depth, '['));
    text.insert(text.rfind(']') + 1, std::string(depth, ']'));
    EXPECT_EQ(error_of(text), "Catalog resource entry is invalid");
    doc = catalog_with(json::array({file_entry()}));
    // This is 2^64 as a double, one more than a 64-bit integer holds. It is read back as floating
    // point, so the size check refuses it.
    doc["resources"][0]["files"][0]["size"] = 18446744073709551616.0;
    EXPECT_EQ(error_of(doc.dump()), "Resource size is invalid: main.lua");
    // The number is beyond the range of a double, so the parser itself throws before the version
    // is looked at.
    EXPECT_THROW(read_resource_catalog(std::string_view(R"({"schema":"brask-resource-catalog","version":1e999})")),
                 json::exception);
    doc = catalog_with(json::array({file_entry()}));
    // A null is not an absent field: the default applies only when the key is missing.
    doc["resources"][0]["files"][0]["cache"] = nullptr;
    EXPECT_THROW(read_resource_catalog(doc.dump()), json::type_error);
    // 1.5 and true read as version 1.
    for (json version : {json(1.5), json(true)}) {
        doc = catalog_with(json::array({file_entry()}));
        doc["version"] = version;
        EXPECT_NO_THROW(read_resource_catalog(doc.dump())) << version.dump();
    }
}

// The keys are "a/main.lua" and "b/main.lua", so nothing clashes, and two files of 10 bytes give
// the total of 20.
TEST(ResourceCatalog, SamePathInTwoResourcesIsAllowed) {
    json doc = catalog_with(json::array({file_entry()}), "a", 20);
    doc["resources"].push_back({{"name", "b"}, {"files", json::array({file_entry()})}});
    EXPECT_EQ(read_resource_catalog(doc.dump()).files.size(), 2u);
}

// Names that one Windows folder cannot keep apart, or that open a device there.
TEST(ResourceCatalog, RefusesNamesThatBreakOnWindows) {
    // Each resource holds one 10-byte file, hence the total of 20. The second path can be chosen
    // so that two resources of the same name do not end in a duplicate path.
    const auto two_resources = [](std::string first, std::string second, std::string second_path = "main.lua") {
        json doc = catalog_with(json::array({file_entry()}), std::move(first), 20);
        doc["resources"].push_back({{"name", std::move(second)}, {"files", json::array({file_entry(second_path)})}});
        return doc;
    };
    // Both entries have the kind "file", so paths without a .lua ending reach the name checks.
    const auto two_files = [](std::string first, std::string second) {
        return catalog_with(json::array({file_entry(first, "file"), file_entry(second, "file")}), "hud", 20);
    };
    struct Case {
        const char* what;
        json doc;
        std::string message;
    };
    // The file-and-folder pair appears in both orders because different lookups catch them:
    // walking the folders finds an earlier file, and looking up the file finds an earlier folder.
    // In the case "a/B" and "a" the resource names differ even when folded, and only the joined
    // paths collide.
    const Case cases[] = {
        {"device path", catalog_with(json::array({file_entry("CON", "file")})), "Reserved device name in resource path: CON"},
        {"device with extension", catalog_with(json::array({file_entry("aux.txt", "file")})), "Reserved device name in resource path: aux.txt"},
        {"device folder", catalog_with(json::array({file_entry("data/Com1/x.bin", "file")})), "Reserved device name in resource path: data/Com1/x.bin"},
        {"device lower", catalog_with(json::array({file_entry("nul", "file")})), "Reserved device name in resource path: nul"},
        {"device blank before extension", catalog_with(json::array({file_entry("lpt9 .log", "file")})), "Reserved device name in resource path: lpt9 .log"},
        {"device script", catalog_with(json::array({file_entry("prn.lua")})), "Reserved device name in resource path: prn.lua"},
        {"device resource", catalog_with(json::array({file_entry()}), "ui/CON"), "Reserved device name in resource name: ui/CON"},
        {"paths by case", two_files("A.txt", "a.txt"), "Resource paths differ only in case: hud/A.txt and hud/a.txt"},
        {"folders by case", two_files("Img/x.png", "img/x.png"), "Resource paths differ only in case: hud/Img/x.png and hud/img/x.png"},
        {"names by case", two_resources("Res", "res", "other.lua"), "Resource names differ only in case: Res and res"},
        {"name and folder by case", two_resources("a/B", "a", "b/main.lua"), "Resource paths differ only in case: a/B/main.lua and a/b/main.lua"},
        {"file and folder by case", two_files("b", "B/x.png"), "Resource paths differ only in case: hud/b and hud/B/x.png"},
        {"folder and file by case", two_files("B/x.png", "b"), "Resource paths differ only in case: hud/B and hud/b"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.doc.dump()), c.message) << c.what;

    // Neighbours of the device names, and a name repeated exactly, stay valid.
    for (const char* path : {"console.txt", "com10.bin", "lpt.txt", "nullx", "auxiliary/a.txt", "com.txt", "x.con"}) {
        EXPECT_EQ(error_of(catalog_with(json::array({file_entry(path, "file")})).dump()), "") << path;
    }
    // The same resource name twice is no clash as long as the paths differ.
    EXPECT_EQ(error_of(two_resources("hud", "hud", "other.lua").dump()), "");
    EXPECT_FALSE(names_windows_device("hud/main.lua"));
    EXPECT_TRUE(names_windows_device("COM0"));
}

TEST(ResourceCatalog, FileCountIsBoundedBeforeEntriesAreRead) {
    // The count pass refuses without looking at the (invalid) entries.
    json doc = catalog_with(json::array(), "a", 0);
    doc["resources"][0]["files"] = json::array();
    // One entry more than the limit, each a number instead of an object. Had the second pass
    // started, the message would be "Catalog file entry is invalid".
    for (int i = 0; i < 262145; ++i) doc["resources"][0]["files"].push_back(0);
    EXPECT_EQ(error_of(doc.dump()), "Catalog exceeds 262144 files");
}

TEST(SafeRelativePath, HostileAndBenignNames) {
    struct Case {
        std::string text;
        bool safe;
    };
    // Lengths of 128 and 129 lie on either side of the segment limit, and two segments of 128 show
    // that it applies to each one separately. The name with a zero byte is built with its length
    // of 5, because a plain literal would end at the zero.
    const Case cases[] = {
        {"a", true},
        {"ui/hud", true},
        {".hidden/x", true},
        {" lead-ing_x.y", true},
        {"a b/c-d_e.f", true},
        {std::string(128, 'a'), true},
        {std::string(128, 'a') + "/" + std::string(128, 'b'), true},
        {"", false},
        {"..", false},
        {".", false},
        {"a/../b", false},
        {"a/./b", false},
        {"/abs", false},
        {"trail/", false},
        {"a//b", false},
        {"a\\b", false},
        {"C:x", false},
        {"dot.", false},
        {"blank ", false},
        {"seg./x", false},
        {std::string(129, 'a'), false},
        {std::string(513, 'a'), false},
        {"tab\tx", false},
        {std::string("nul\0x", 5), false},
        {"line\nfeed", false},
        {"caf\xc3\xa9", false},
        {"star*", false},
        {"q?", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_safe_relative_path(c.text), c.safe) << '"' << c.text << '"';
    std::string long_path;
    while (long_path.size() < 512) long_path += "abcdefg/";
    // The loop adds 8 characters 64 times and stops at exactly 512, the longest path allowed. The
    // last character is then a slash, which would be refused, so it is overwritten.
    long_path.resize(512);
    long_path.back() = 'z';
    EXPECT_TRUE(is_safe_relative_path(long_path));
}

TEST(ResourceUrl, Rule) {
    EXPECT_TRUE(is_safe_resource_url("/files/a b?x=1"));
    // The slash and 2047 letters make 2048 characters, the longest URL allowed.
    EXPECT_TRUE(is_safe_resource_url("/" + std::string(2047, 'u')));
    EXPECT_FALSE(is_safe_resource_url(""));
    EXPECT_FALSE(is_safe_resource_url("http://evil/x"));
    EXPECT_FALSE(is_safe_resource_url("/a/../b"));
}

}  // namespace
}  // namespace Brask::Client
