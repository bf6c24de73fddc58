/*
 * Runs the cache's path and file checks against real directories and symbolic links in a scratch
 * tree. Each test starts with a fresh base that holds an "outside" directory, the place no cache
 * path may reach. Most refusals are compared by their exact message, so a case cannot pass for the
 * wrong reason.
 */
#include "client/runtime/resource_cache.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/sha256.h"

#include "client/runtime/test_scratch_dir.h"

namespace Brask::Client {
namespace {

namespace fs = std::filesystem;

class ResourceCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fresh_test_dir("kvo-cache");
        fs::create_directories(base_ / "outside");
        // Only the name is set here; the root does not exist yet, so a test can let
        // resolve_cache_path create it or put a link in its place.
        root_ = base_ / "cache";
    }
    void TearDown() override { fs::remove_all(base_); }
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    // Gives the message of whatever was thrown and an empty string on success, so one comparison
    // covers both outcomes.
    std::string error_of(const fs::path& dir) {
        try {
            resolve_cache_path(root_, dir);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    fs::path base_;
    fs::path root_;
};

TEST_F(ResourceCacheTest, CreatesNestedDirectoriesInsideRoot) {
    const fs::path dir = root_ / "rev" / "resources" / "ui" / "hud";
    EXPECT_EQ(error_of(dir), "");
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(error_of(root_), "");  // the root itself is inside
}

TEST_F(ResourceCacheTest, RefusesEscapesAndLinksAtEveryLevel) {
    fs::create_directories(root_ / "rev" / "resources");
    fs::create_directory_symlink(base_ / "outside", root_ / "rev" / "resources" / "out");
    fs::create_directories(root_ / "rev" / "real");
    // This link points to a directory inside the root, which shows that links are refused for
    // being links and not for where they lead.
    fs::create_directory_symlink(root_ / "rev" / "real", root_ / "rev" / "inner");
    struct Case {
        fs::path dir;
        std::string message;
    };
    // The first four fail on the text of the path, before any directory is touched. The last two
    // pass that check and stop when the walk meets the link.
    const Case cases[] = {
        {base_ / "outside", "Resource path escapes the cache root"},
        {root_ / ".." / "outside", "Resource path escapes the cache root"},
        {root_ / "rev" / ".." / ".." / "x", "Resource path escapes the cache root"},
        {root_ / "..rev", "Resource path escapes the cache root"},
        {root_ / "rev" / "resources" / "out" / "x", "Resource cache path contains a reparse point"},
        {root_ / "rev" / "inner", "Resource cache path contains a reparse point"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.dir), c.message) << c.dir;
    // Nothing was created through the link.
    EXPECT_FALSE(fs::exists(base_ / "outside" / "x"));
}

TEST_F(ResourceCacheTest, RootThatIsALinkIsRefused) {
    fs::create_directory_symlink(base_ / "outside", root_);
    EXPECT_EQ(error_of(root_ / "rev"), "Resource cache root is a reparse point");
    EXPECT_FALSE(fs::exists(base_ / "outside" / "rev"));
}

TEST_F(ResourceCacheTest, DirectoryThatCannotBeCreatedGivesFileSystemError) {
    fs::create_directories(root_);
    // The file is no link, so the walk steps past "rev" and fails when it tries to create
    // "resources" beneath it.
    write(root_ / "rev", "a file where a folder should be");
    EXPECT_THROW(resolve_cache_path(root_, root_ / "rev" / "resources"), fs::filesystem_error);
}

TEST_F(ResourceCacheTest, CatalogPathPlacesEntryAndRechecksNames) {
    CatalogFile entry;
    entry.resource = "ui/hud";
    entry.path = "img/a.png";
    EXPECT_EQ(check_catalog_path(root_ / "rev", entry), root_ / "rev" / "resources" / "ui" / "hud" / "img" / "a.png");
    // Joining an absolute path with operator/ drops the left side, so without the name check
    // "/etc/passwd" would replace the whole revision directory.
    for (auto [resource, path] : {std::pair{"..", "a"}, {"a", "../../x"}, {"a", "/etc/passwd"}, {"a:b", "x"}}) {
        entry.resource = resource;
        entry.path = path;
        try {
            check_catalog_path(root_ / "rev", entry);
            ADD_FAILURE() << resource << " " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsafe catalog path");
        }
    }
}

TEST_F(ResourceCacheTest, CachedFileValidOnlyWhenRegularAndMatching) {
    fs::create_directories(root_);
    const std::string body = "hello world";
    CatalogFile entry;
    entry.size = body.size();
    entry.sha256 = sha256_hex(std::string_view(body));

    write(root_ / "good", body);
    // It has the same 11 bytes in length as the body, so the size test passes and only the digest
    // tells them apart.
    write(root_ / "same-size", "hello WORLD");
    write(root_ / "short", "hello");
    write(base_ / "outside" / "copy", body);
    fs::create_symlink(base_ / "outside" / "copy", root_ / "link");
    fs::create_directories(root_ / "dir");
    write(root_ / "unreadable", body);
    fs::permissions(root_ / "unreadable", fs::perms::none);

    EXPECT_TRUE(cached_file_is_valid(root_ / "good", entry));
    EXPECT_FALSE(cached_file_is_valid(root_ / "same-size", entry));
    EXPECT_FALSE(cached_file_is_valid(root_ / "short", entry));
    EXPECT_FALSE(cached_file_is_valid(root_ / "link", entry));  // a link to a correct copy
    EXPECT_FALSE(cached_file_is_valid(root_ / "dir", entry));
    EXPECT_FALSE(cached_file_is_valid(root_ / "missing", entry));
    // The superuser can read a file whatever its permission bits say, so this expectation holds
    // only for other users.
    if (::geteuid() != 0) {
        EXPECT_FALSE(cached_file_is_valid(root_ / "unreadable", entry));
    }
}

}  // namespace
}  // namespace Brask::Client
