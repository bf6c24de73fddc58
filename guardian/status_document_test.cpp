/*
 * Checks that a status document reaches disk as indented text while its MAC covers the compact
 * dump without the "mac" member. The expected MAC comes from OpenSSL through openssl_hmac, so
 * agreement is not just the guardian's code agreeing with itself. The failure tests then require
 * an error text, a target left as it was and no leftover temporary file.
 */
#include "guardian/status_document.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/sha256.h"
#include "guardian/test_dir.h"
#include "guardian/test_status_mac.h"

namespace Brask::Guardian {
namespace {

// A fixed byte pattern (1, 8, 15, ...) keeps the MACs the same on each run.
StatusKey fixed_key() {
    StatusKey k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return k;
}

TEST(GuardianStatusDocument, GoldenBytesAndMac) {
    TestDir dir;
    Json d = internal_error_document(77, "session-token-0001");
    d["detail"] = "a/b\x01\x7f\"\\\n\xc3\xa9";
    std::string error;
    ASSERT_TRUE(write_status_document(dir.win("s/status.json"), d, fixed_key(), error)) << error;
    const std::string compact =
        "{\"schema\":\"brask-anticheat-status\",\"version\":1,\"state\":\"degraded\","
        "\"detail\":\"a/b\\u0001\x7f\\\"\\\\\\n\xc3\xa9\",\"monitorMode\":\"high-confidence-enforcement\","
        "\"pid\":77,\"session\":\"session-token-0001\"}";
    // The write takes its document by value, so d still has no "mac" here.
    EXPECT_EQ(compact_status_text(d), compact);
    const std::string mac = openssl_hmac(fixed_key(), compact);
    const std::string expected =
        "{\n  \"schema\": \"brask-anticheat-status\",\n  \"version\": 1,\n  \"state\": \"degraded\",\n"
        "  \"detail\": \"a/b\\u0001\x7f\\\"\\\\\\n\xc3\xa9\",\n  \"monitorMode\": \"high-confidence-enforcement\",\n"
        "  \"pid\": 77,\n  \"session\": \"session-token-0001\",\n  \"mac\": \"" + mac + "\"\n}\n";
    EXPECT_EQ(read_all(dir.host / "s/status.json"), expected);
}

TEST(GuardianStatusDocument, TamperingBreaksTheMacButLayoutDoesNot) {
    Json d = internal_error_document(5, "");
    d["detail"] = "two  spaces";
    add_status_mac(d, fixed_key());
    const std::string pretty = d.dump(2);
    ASSERT_TRUE(mac_verifies(pretty, fixed_key()));
    EXPECT_TRUE(mac_verifies(d.dump(), fixed_key()));
    std::string changed = pretty;
    // Whitespace inside a string value is content, unlike the indentation above.
    changed.replace(changed.find("two  spaces"), 11, "two   spaces");
    EXPECT_FALSE(mac_verifies(changed, fixed_key()));
    // Same members and values with "version" moved to the front: the ordered dump differs, so the
    // MAC must too.
    Json reordered;
    reordered["version"] = d["version"];
    for (auto it = d.begin(); it != d.end(); ++it)
        if (it.key() != "version") reordered[it.key()] = it.value();
    EXPECT_FALSE(mac_verifies(reordered.dump(), fixed_key()));
    StatusKey other = fixed_key();
    other[0] ^= 1;
    EXPECT_FALSE(mac_verifies(pretty, other));
}

TEST(GuardianStatusDocument, InvalidUtf8FailsTheWrite) {
    TestDir dir;
    Json d = internal_error_document(5, "");
    // The byte 0xff cannot occur in UTF-8, so the document cannot be serialised.
    d["detail"] = "\xff";
    std::string error;
    EXPECT_FALSE(write_status_document(dir.win("status.json"), d, fixed_key(), error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.host / "status.json"));
}

TEST(GuardianStatusDocument, BlockedTargetKeepsOldStateAndLeavesNoTemp) {
    TestDir dir;
    // A target that cannot be replaced: a non-empty folder of that name.
    std::filesystem::create_directories(dir.host / "status.json" / "held");
    int pauses = 0;
    std::string error;
    // The counting pause replaces real sleeping; three attempts have two pauses between them.
    EXPECT_FALSE(commit_status_file(dir.win("status.json"), "{}\n", error, [&](auto) { ++pauses; }));
    EXPECT_EQ(pauses, kCommitAttempts - 1);
    EXPECT_EQ(error.rfind("Cannot commit anti-cheat status (Win32 ", 0), 0u) << error;
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.host)) ++files, (void)e;
    // Only the blocking folder may remain, which shows the temporary file was removed.
    EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace Brask::Guardian
