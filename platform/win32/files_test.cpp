/*
 * Runs the file layer against real files and compares the Windows error numbers it returns, and
 * the bytes, names and attributes left behind, with expected ones. Each fixture test works in its
 * own temporary folder, created before the body and deleted after it, so no test sees another's
 * files. Tables of cases go through a loop that rebuilds its starting files on each pass. Sharing
 * rules depend on which handles are open, so the scope of a local handle, an explicit close or a
 * temporary ending with its statement decides what the next call may do.
 */
#include "platform/win32/files.h"

#include "platform/win32/clock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace Brask::Platform {
namespace {
namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so dir_ is not carried over between tests.
class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing X characters in place, so it needs a writable string rather
    // than a literal.
    std::string tmpl = (fs::temp_directory_path() / "kvo-files-XXXXXX").string();
    // A fatal failure in SetUp keeps the test body from running without a folder.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // Gives the owner full rights again on the name that AttributesOfEachKindOfName makes
    // read-only. In the other tests the name does not exist, and ec absorbs that error.
    fs::permissions(dir_ / "ro", fs::perms::owner_all, ec);
    // The error_code form does not throw on file system errors. Links in the folder are removed as
    // links, and their targets outside it are left alone.
    fs::remove_all(dir_, ec);
  }
  // Drops the error number. A test that must tell a failed read from wrong bytes calls read_file
  // itself, as the empty-file check below does.
  std::string text(const fs::path& p) { return read_text_file(p).value; }

  fs::path dir_;
};

TEST_F(FilesTest, WriteAppendReadRoundTrip) {
  const fs::path f = dir_ / "log.txt";
  ASSERT_EQ(append_file(f, "one\r\n"), kErrorSuccess);  // creates
  ASSERT_EQ(append_file(f, "two\r\n"), kErrorSuccess);
  // Both carriage returns must survive: the text calls do no newline translation.
  EXPECT_EQ(text(f), "one\r\ntwo\r\n");
  ASSERT_EQ(write_file(f, "new", true), kErrorSuccess);  // truncates
  EXPECT_EQ(text(f), "new");
  ASSERT_EQ(write_file(f, ""), kErrorSuccess);
  // An empty file is a successful read of zero bytes, so success and emptiness are checked
  // separately.
  auto empty = read_file(f);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.value.empty());
}

// The rows cover a missing file and old contents that are longer, shorter, of equal length or
// replaced by nothing. The shrinking rows prove the cut: writing "short" over "a longer old text"
// without it would leave "shortger old text".
TEST_F(FilesTest, RewriteLeavesExactlyTheNewBytes) {
  struct Row {
    bool exists;
    std::string before, after;
  } rows[] = {
      {false, "", "created"}, {true, "a longer old text", "short"}, {true, "old", "a longer new text"},
      {true, "same size", "SAME SIZE"}, {true, "gone", ""}, {true, std::string(9000, 'x'), "one block"},
  };
  for (const Row& row : rows) {
    const fs::path f = dir_ / "status.json";
    std::error_code ec;
    // Clears what the previous row left, so that a row with exists false really starts without a
    // file. On the first pass nothing is there, and ec takes any error.
    fs::remove(f, ec);
    if (row.exists) {
      ASSERT_EQ(write_file(f, row.before), kErrorSuccess);
    }
    ASSERT_EQ(rewrite_file(f, row.after), kErrorSuccess) << row.after;
    EXPECT_EQ(text(f), row.after);
  }
  // A missing file is created, but a missing parent folder is not.
  EXPECT_EQ(rewrite_file(dir_ / "missing" / "x", "x"), kErrorPathNotFound);
  EXPECT_NE(rewrite_file(dir_, "x"), kErrorSuccess);
  // A write that fails is reported, not hidden by the cut after it.
  if (fs::exists("/dev/full")) {
    // /dev/full can be opened, but writes to it fail for lack of space, so the failure comes from
    // the write step and not from the open.
    EXPECT_NE(rewrite_file("/dev/full", "x"), kErrorSuccess);
  }
}

TEST_F(FilesTest, SetEndOfFileCutsAtThePosition) {
  const fs::path f = dir_ / "cut";
  ASSERT_EQ(write_file(f, "0123456789"), kErrorSuccess);
  OpenOptions o;
  o.access = FileAccess::kReadWrite;
  // The default disposition opens the existing file without truncating it, so all ten bytes are
  // there before the cut.
  auto h = open_file(f, o);
  ASSERT_TRUE(h);
  // The position is also the new length: seeking to 4 keeps bytes 0 to 3, "0123".
  ASSERT_TRUE(h.value.seek(4));
  EXPECT_EQ(h.value.set_end_of_file(), kErrorSuccess);
  EXPECT_EQ(h.value.size().value, 4u);
  h.value.close();
  EXPECT_EQ(text(f), "0123");
  // A default-constructed handle holds descriptor -1 and must yield an error number.
  EXPECT_EQ(FileHandle().set_end_of_file(), kErrorInvalidHandle);
}

// Sets the three fields that matter for sharing. The rest keep their defaults: links are followed,
// directories are refused and writes are not forced to disk. Unless a disposition is given,
// existing contents are kept.
OpenOptions share_options(FileAccess access, std::uint32_t share, FileDisposition disposition = FileDisposition::kOpenExisting) {
  OpenOptions o;
  o.access = access;
  o.share = share;
  o.disposition = disposition;
  return o;
}

// Sharing is checked in both directions: the new access must be allowed by the held share mode,
// and the held access by the new share mode. In the second case the new open shares reading and
// writing, but the held handle shares only reading, so the writer is refused.
TEST_F(FilesTest, OpensOfThisProcessFollowWindowsSharing) {
  constexpr std::uint32_t kRW = kShareRead | kShareWrite;
  struct Case {
    FileAccess held_access;
    std::uint32_t held_share;
    FileAccess access;
    std::uint32_t share;
    std::uint32_t expected;
  } const cases[] = {
      {FileAccess::kRead, kShareRead, FileAccess::kRead, kShareRead, kErrorSuccess},
      {FileAccess::kRead, kShareRead, FileAccess::kWrite, kRW, kErrorSharingViolation},  // held refuses writers
      {FileAccess::kRead, kShareRead, FileAccess::kRead, 0, kErrorSharingViolation},     // new refuses the reader
      {FileAccess::kAppend, kRW, FileAccess::kAppend, kRW, kErrorSuccess},               // two log writers
      {FileAccess::kAppend, kRW, FileAccess::kRead, kShareRead, kErrorSharingViolation}, // new refuses the writer
      {FileAccess::kWrite, 0, FileAccess::kAttributesOnly, 0, kErrorSuccess},            // attributes only take no part
      {FileAccess::kAttributesOnly, 0, FileAccess::kReadWrite, 0, kErrorSuccess},
  };
  const fs::path f = dir_ / "shared.bin";
  for (const auto& c : cases) {
    // The handle held by the previous pass closed at the end of that pass, so this write meets no
    // open handle.
    ASSERT_EQ(write_file(f, "data"), kErrorSuccess);
    auto held = open_file(f, share_options(c.held_access, c.held_share));
    ASSERT_TRUE(held) << held.error;
    // The second handle is a temporary that closes with this statement, so it does not affect
    // later opens.
    EXPECT_EQ(open_file(f, share_options(c.access, c.share)).error, c.expected)
        << int(c.held_access) << "/" << c.held_share << " then " << int(c.access) << "/" << c.share;
  }
  // A duplicate keeps the sharing of its original; closing both frees the file.
  auto held = open_file(f, share_options(FileAccess::kRead, kShareRead));
  ASSERT_TRUE(held);
  auto dup = held.value.duplicate();
  ASSERT_TRUE(dup);
  // The duplicate carries the same share mode, so closing the original alone does not lift the ban
  // on writers.
  held.value.close();
  EXPECT_EQ(open_file(f, share_options(FileAccess::kWrite, kRW)).error, kErrorSharingViolation);
  dup.value.close();
  EXPECT_TRUE(open_file(f, share_options(FileAccess::kWrite, kRW)));

  // A refused truncating open leaves the file as it was.
  auto reader = open_file(f, share_options(FileAccess::kRead, kShareRead));
  ASSERT_TRUE(reader);
  EXPECT_EQ(open_file(f, share_options(FileAccess::kWrite, kRW, FileDisposition::kCreateAlways)).error,
            kErrorSharingViolation);
  // The last pass of the loop left "data", and the opens since then wrote nothing, so the size
  // must still be 4. A size of 0 would mean the file was truncated before the sharing check.
  EXPECT_EQ(reader.value.size().value, 4u);
}

TEST_F(FilesTest, OpenFileWithoutDeleteSharingCannotBeRenamedOrDeleted) {
  const fs::path log = dir_ / "ranged-sync.log";
  // Appending with += adds no separator, giving "ranged-sync.log.prev" beside the log. The /
  // operator would make a name below it.
  fs::path prev = log;
  prev += ".prev";
  ASSERT_EQ(write_file(log, "old lines\r\n"), kErrorSuccess);
  ASSERT_EQ(write_file(prev, "older"), kErrorSuccess);
  {
    // Another writer holds the log with read and write sharing only.
    auto holder = open_file(log, share_options(FileAccess::kAppend, kShareRead | kShareWrite));
    ASSERT_TRUE(holder);
    // The source is held without delete sharing, and neither flag gets round that.
    EXPECT_EQ(move_file(log, prev, kMoveReplaceExisting | kMoveCopyAllowed), kErrorSharingViolation);
    EXPECT_EQ(remove_file(log), kErrorSharingViolation);
    EXPECT_EQ(text(prev), "older");
    // The rotation falls back to starting the log over, which sharing allows.
    auto fresh = open_file(log, share_options(FileAccess::kAppend, kShareRead | kShareWrite,
                                              FileDisposition::kCreateAlways));
    ASSERT_TRUE(fresh) << fresh.error;
    // The length 5 leaves out the literal's terminating zero.
    ASSERT_EQ(fresh.value.write_all(std::span(reinterpret_cast<const std::uint8_t*>("new\r\n"), 5)), kErrorSuccess);
    // Both append handles refer to the same file, and the truncating open emptied it for both, so
    // none of the old lines remain.
    EXPECT_EQ(text(log), "new\r\n");

    // An open target without delete sharing cannot be replaced either.
    auto target_holder = open_file(prev, share_options(FileAccess::kRead, kShareRead));
    ASSERT_TRUE(target_holder);
    ASSERT_EQ(write_file(dir_ / "other", "x"), kErrorSuccess);
    // Here the target is the held file, not the source, so the number is access denied instead of
    // a sharing violation.
    EXPECT_EQ(move_file(dir_ / "other", prev, kMoveReplaceExisting), kErrorAccessDenied);
  }
  // With every handle closed, or with delete sharing, the rename goes through.
  auto sharing = open_file(log, share_options(FileAccess::kAppend, kShareRead | kShareWrite | kShareDelete));
  ASSERT_TRUE(sharing);
  EXPECT_EQ(move_file(log, prev, kMoveReplaceExisting | kMoveCopyAllowed), kErrorSuccess);
  EXPECT_EQ(text(prev), "new\r\n");
}

TEST_F(FilesTest, ReadErrorsAreWindowsNumbers) {
  ASSERT_EQ(write_file(dir_ / "big", std::string(100, 'x')), kErrorSuccess);
  struct Case {
    fs::path path;
    std::uint64_t limit;
    std::uint32_t error;
  };
  const Case cases[] = {
      {dir_ / "missing.txt", kDefaultReadLimit, kErrorFileNotFound},
      {dir_ / "no-dir" / "x.txt", kDefaultReadLimit, kErrorPathNotFound},
      {dir_ / "big" / "x.txt", kDefaultReadLimit, kErrorPathNotFound},  // a file used as folder
      {dir_, kDefaultReadLimit, kErrorAccessDenied},                     // a directory
      {dir_ / "big", 99, kErrorFileTooLarge},
  };
  // The limit is inclusive: the 100-byte file is too large for a limit of 99, while the next check
  // reads it with a limit of 100.
  for (const auto& c : cases) EXPECT_EQ(read_file(c.path, c.limit).error, c.error) << c.path;
  EXPECT_TRUE(read_file(dir_ / "big", 100));
  EXPECT_EQ(append_file(dir_ / "no-dir" / "x.log", "x"), kErrorPathNotFound);
}

// A plain blocking open of a FIFO for reading waits until a writer appears. The read must instead
// succeed with no bytes; if that broke, this test would hang rather than report a failed check.
TEST_F(FilesTest, ReadOfFifoReturnsInsteadOfBlocking) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = read_file(fifo);  // no writer: must return at once, not hang
  ASSERT_TRUE(r);
  EXPECT_TRUE(r.value.empty());
}

TEST_F(FilesTest, MoveFileFlagsAndErrors) {
  struct Case {
    const char* name;
    bool target_exists;
    bool target_is_dir;
    std::uint32_t flags;
    std::uint32_t error;
  };
  const Case cases[] = {
      {"fresh target", false, false, 0, kErrorSuccess},
      {"existing without replace", true, false, 0, kErrorAlreadyExists},
      {"existing with replace", true, false, kMoveReplaceExisting, kErrorSuccess},
      {"write-through replace", true, false, kMoveReplaceExisting | kMoveWriteThrough, kErrorSuccess},
      {"directory target", true, true, kMoveReplaceExisting, kErrorAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path from = dir_ / "from", to = dir_ / "to";
    // The previous case may have left a file or a directory here, and remove_all handles both as
    // well as a missing name. The source is written again too, because a successful move took it
    // away.
    fs::remove_all(to);
    ASSERT_EQ(write_file(from, "payload"), kErrorSuccess);
    if (c.target_exists) {
      if (c.target_is_dir)
        fs::create_directory(to);
      else
        ASSERT_EQ(write_file(to, "old"), kErrorSuccess);
    }
    EXPECT_EQ(move_file(from, to, c.flags), c.error);
    if (c.error == kErrorSuccess) {
      EXPECT_EQ(text(to), "payload");
      EXPECT_FALSE(fs::exists(from));
    } else {
      EXPECT_EQ(text(from), "payload");  // the source is kept on failure
      if (!c.target_is_dir) {
        EXPECT_EQ(text(to), "old");
      }
    }
  }
  // The two errors tell the missing part apart: an absent source in an existing folder is file not
  // found, while an absent target folder is path not found.
  EXPECT_EQ(move_file(dir_ / "nothing", dir_ / "x", kMoveReplaceExisting), kErrorFileNotFound);
  ASSERT_EQ(write_file(dir_ / "from", "p"), kErrorSuccess);
  EXPECT_EQ(move_file(dir_ / "from", dir_ / "no-dir" / "x", kMoveReplaceExisting), kErrorPathNotFound);
}

TEST_F(FilesTest, MoveAcrossFileSystemsNeedsCopyAllowed) {
  struct stat a{}, b{};
  // A rename fails across devices only, so the test needs a writable /dev/shm whose st_dev differs
  // from that of the temporary folder. Otherwise it is skipped.
  if (::stat("/dev/shm", &b) != 0 || ::stat(dir_.c_str(), &a) != 0 || a.st_dev == b.st_dev || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  // /dev/shm is shared by the whole machine, so the process id keeps parallel runs apart. TearDown
  // does not reach this file.
  const fs::path from = fs::path("/dev/shm") / ("kvo-move-" + std::to_string(::getpid()));
  const fs::path to = dir_ / "moved";
  ASSERT_EQ(write_file(from, "across"), kErrorSuccess);
  ASSERT_EQ(write_file(to, "old"), kErrorSuccess);
  EXPECT_EQ(move_file(from, to, kMoveReplaceExisting), kErrorNotSameDevice);
  EXPECT_EQ(text(to), "old");
  EXPECT_EQ(move_file(from, to, kMoveReplaceExisting | kMoveCopyAllowed | kMoveWriteThrough), kErrorSuccess);
  EXPECT_EQ(text(to), "across");
  EXPECT_FALSE(fs::exists(from));
  // The copy must leave no file with this suffix beside the target.
  EXPECT_FALSE(fs::exists(dir_ / "moved.move-tmp"));
  ASSERT_EQ(write_file(from, "again"), kErrorSuccess);
  // Permission to copy does not imply permission to replace, so the existing target still stops
  // the move.
  EXPECT_EQ(move_file(from, to, kMoveCopyAllowed), kErrorAlreadyExists);
  // The refused move kept its source, which lies outside dir_ and has to be removed here.
  fs::remove(from);
}

TEST_F(FilesTest, ReplaceViaTempNeverFollowsAPlantedLink) {
  const fs::path outside = dir_ / "outside.txt";
  const fs::path target = dir_ / "status.json";
  const fs::path temp = dir_ / "status.json.tmp";
  ASSERT_EQ(write_file(outside, "keep"), kErrorSuccess);
  ASSERT_EQ(write_file(target, "old"), kErrorSuccess);
  // The temporary name already exists as a link to outside.txt. Opening it in the ordinary way
  // would follow the link and write the body there, so "keep" surviving shows that the link was
  // not written through.
  fs::create_symlink(outside, temp);
  const std::string body = "{\"state\":1}";
  EXPECT_EQ(replace_file_via_temp(target, temp, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), true),
            kErrorSuccess);
  EXPECT_EQ(text(target), body);
  EXPECT_EQ(text(outside), "keep");
  // symlink_status looks at the name itself, so a leftover link would be noticed whatever it
  // points at.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

TEST_F(FilesTest, ReplaceViaTempFailureKeepsTargetAndRemovesTemp) {
  const fs::path target = dir_ / "target";
  fs::create_directory(target);  // a directory is never replaced
  const std::uint8_t b[] = {1, 2, 3};
  // The bytes can be written to the temporary file, and it is the move onto a directory that
  // fails. The caller gets the move's error, and the temporary file must be gone.
  EXPECT_EQ(replace_file_via_temp(target, dir_ / "target.part", b, false), kErrorAccessDenied);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_FALSE(fs::exists(dir_ / "target.part"));
}

TEST_F(FilesTest, CreateNewFileRefusesAnyExistingNameIncludingDanglingLinks) {
  const fs::path f = dir_ / "new";
  auto h = create_new_file(f, 0600);
  ASSERT_TRUE(h);
  const std::uint8_t b[] = {'x'};
  EXPECT_EQ(h.value.write_all(b), kErrorSuccess);
  EXPECT_EQ(create_new_file(f).error, kErrorFileExists);
  const fs::path link = dir_ / "dangling";
  // The link's target does not exist, so a check that follows links would call the name free.
  // Exclusive creation must refuse the link and must not create the target through it.
  fs::create_symlink(dir_ / "would-be-created", link);
  EXPECT_EQ(create_new_file(link).error, kErrorFileExists);
  EXPECT_FALSE(fs::exists(dir_ / "would-be-created"));
  // The mask keeps only the permission bits, which must match the 0600 passed above.
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FilesTest, OpenDispositionsAndDirectories) {
  const fs::path f = dir_ / "f";
  OpenOptions o;
  EXPECT_EQ(open_file(f, o).error, kErrorFileNotFound);  // open-existing
  o.disposition = FileDisposition::kCreateNew;
  // The access is still the default kRead, so the combination itself is refused.
  EXPECT_EQ(open_file(f, o).error, kErrorInvalidParameter);  // create needs write access
  o.access = FileAccess::kWrite;
  o.disposition = FileDisposition::kOpenAlways;
  // Creates the file, and the temporary handle closes at once. The create-new open that follows
  // therefore fails because of the name, not because of sharing.
  ASSERT_TRUE(open_file(f, o));
  o.disposition = FileDisposition::kCreateNew;
  EXPECT_EQ(open_file(f, o).error, kErrorFileExists);

  OpenOptions d;
  d.access = FileAccess::kAttributesOnly;
  EXPECT_EQ(open_file(dir_, d).error, kErrorAccessDenied);  // no backup semantics
  d.backup_semantics = true;
  auto dh = open_file(dir_, d);
  ASSERT_TRUE(dh);
  EXPECT_TRUE(is_directory_attributes(handle_attributes(dh.value).value));
  EXPECT_FALSE(is_reparse_point(dh.value));
}

TEST_F(FilesTest, NoFollowOpenSeesTheLinkItself) {
  const fs::path real = dir_ / "real";
  const fs::path link = dir_ / "link";
  ASSERT_EQ(write_file(real, "data"), kErrorSuccess);
  fs::create_symlink(real, link);

  OpenOptions data;
  data.no_follow = true;
  EXPECT_EQ(open_file(link, data).error, kErrorCantResolveFilename);
  // On an ordinary file no_follow changes nothing, so callers can set it without knowing what the
  // name is.
  EXPECT_TRUE(open_file(real, data));

  OpenOptions attrs;
  attrs.access = FileAccess::kAttributesOnly;
  attrs.no_follow = true;
  auto h = open_file(link, attrs);
  ASSERT_TRUE(h);
  EXPECT_TRUE(is_reparse_point(h.value));
  EXPECT_TRUE(is_reparse_point(FileHandle()));  // a failed query counts as a reparse point

  // The same link opened with following gives a handle on the regular file, so the link is no
  // longer visible.
  attrs.no_follow = false;
  auto followed = open_file(link, attrs);
  ASSERT_TRUE(followed);
  EXPECT_FALSE(is_reparse_point(followed.value));
}

TEST_F(FilesTest, AttributesOfEachKindOfName) {
  ASSERT_EQ(write_file(dir_ / "file", "x"), kErrorSuccess);
  fs::create_directory(dir_ / "sub");
  fs::create_symlink(dir_ / "file", dir_ / "file-link");
  fs::create_directory_symlink(dir_ / "sub", dir_ / "dir-link");
  fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  ASSERT_EQ(write_file(dir_ / "ro", "x"), kErrorSuccess);
  // The read-only attribute comes from the missing owner write permission.
  fs::permissions(dir_ / "ro", fs::perms::owner_read);
  struct Case {
    const char* name;
    std::uint32_t attributes;
  };
  const Case cases[] = {
      {"file", kFileAttributeNormal},
      {"sub", kFileAttributeDirectory},
      {"file-link", kFileAttributeReparsePoint},
      {"dir-link", kFileAttributeReparsePoint | kFileAttributeDirectory},
      {"dangling", kFileAttributeReparsePoint},
      {"ro", kFileAttributeReadOnly},
  };
  for (const auto& c : cases) {
    auto a = file_attributes(dir_ / c.name);
    ASSERT_TRUE(a) << c.name;
    // Compares the whole value, so an extra bit fails too: the normal attribute stands alone, and
    // a link to a directory carries exactly two bits.
    EXPECT_EQ(a.value, c.attributes) << c.name;
  }
  auto info = file_info(dir_ / "file");
  ASSERT_TRUE(info);
  EXPECT_EQ(info.value.size, 1u);
  EXPECT_EQ(info.value.attributes, kFileAttributeNormal);
  // FILETIME counts from 1601, so a file written now must lie above the value of the Unix epoch. A
  // Unix time in the same units without that shift would fall below it.
  EXPECT_GT(info.value.last_write_time, kFileTimeUnixEpoch);
  // A link has size 0 here: neither the one byte of its target nor the length of the stored path,
  // which lstat would report.
  EXPECT_EQ(file_info(dir_ / "file-link").value.size, 0u);
  EXPECT_EQ(file_info(dir_ / "none").error, kErrorFileNotFound);
  EXPECT_EQ(file_attributes(dir_ / "none").error, kErrorFileNotFound);
  EXPECT_EQ(file_attributes(dir_ / "none" / "x").error, kErrorPathNotFound);
  // On Windows the invalid value has all bits set, so a bare bit test would take a failed query
  // for a link.
  EXPECT_FALSE(is_reparse_attributes(kInvalidFileAttributes));
}

TEST_F(FilesTest, ComponentWalkStopsAtLinksAndMissingParts) {
  fs::create_directories(dir_ / "root" / "a" / "b");
  ASSERT_EQ(write_file(dir_ / "root" / "a" / "b" / "f", "x"), kErrorSuccess);
  fs::create_directory(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "root" / "jump");
  const fs::path root = dir_ / "root";
  // The at field is relative to root, and an empty string means the position is not compared.
  struct Case {
    const char* rel;
    ComponentCheck::Outcome outcome;
    const char* at;
  };
  const Case cases[] = {
      {"a/b/f", ComponentCheck::Outcome::kClean, ""},
      {"jump/f", ComponentCheck::Outcome::kReparsePoint, "jump"},
      {"a/missing/f", ComponentCheck::Outcome::kMissing, "a/missing"},
      {"a/b/f/deeper", ComponentCheck::Outcome::kMissing, "a/b/f/deeper"},
  };
  for (const auto& c : cases) {
    // For "jump/f" the walk ends at jump and does not go on to f, which does not exist behind the
    // link. For "a/b/f/deeper" the parent is a file, and the element below it counts as missing,
    // so at names deeper and not f.
    const auto r = check_components(root, c.rel);
    EXPECT_EQ(r.outcome, c.outcome) << c.rel;
    if (*c.at) {
      EXPECT_EQ(r.at, root / c.at) << c.rel;
    }
  }
  // The root itself is not examined: a linked root passes.
  fs::create_directory_symlink(root, dir_ / "root-link");
  EXPECT_EQ(check_components(dir_ / "root-link", "a/b/f").outcome, ComponentCheck::Outcome::kClean);
}

TEST_F(FilesTest, FinalPathFollowsRenamesAndResolvesLinks) {
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "alias");
  ASSERT_EQ(write_file(dir_ / "real" / "f", "x"), kErrorSuccess);
  // The temporary folder may itself be reached through links, while the final path is fully
  // resolved, so the expected paths start from the canonical folder.
  const fs::path canonical_dir = fs::canonical(dir_);
  // Delete sharing lets the open file be renamed and deleted.
  auto h = open_file(dir_ / "alias" / "f", share_options(FileAccess::kRead, kShareRead | kShareWrite | kShareDelete));
  ASSERT_TRUE(h);
  EXPECT_EQ(final_path(h.value).value, canonical_dir / "real" / "f");
  ASSERT_EQ(move_file(dir_ / "real" / "f", dir_ / "real" / "g", 0), kErrorSuccess);
  // The path is looked up anew for the open file, so the same handle now reports the new name and
  // not the one it was opened by.
  EXPECT_EQ(final_path(h.value).value, canonical_dir / "real" / "g");
  ASSERT_EQ(remove_file(dir_ / "real" / "g"), kErrorSuccess);
  // Linux marks the /proc/self/fd entry of a deleted file with a " (deleted)" suffix. That text
  // must become an error and not be returned as a path.
  EXPECT_EQ(final_path(h.value).error, kErrorFileNotFound);  // deleted: no path left
  EXPECT_EQ(final_path(FileHandle()).error, kErrorInvalidHandle);
}

TEST_F(FilesTest, IdentityMatchesAcrossHandlesAndChangesWithReplacement) {
  const fs::path f = dir_ / "sound.ogg";
  ASSERT_EQ(write_file(f, "abcdef"), kErrorSuccess);
  // Full sharing lets both handles coexist and lets the file be replaced while they are open.
  const OpenOptions sharing_all = share_options(FileAccess::kRead, kShareRead | kShareWrite | kShareDelete);
  auto a = open_file(f, sharing_all);
  auto b = open_file(f, sharing_all);
  ASSERT_TRUE(a && b);
  auto ia = file_identity(a.value);
  ASSERT_TRUE(ia);
  // Equality covers all fields, including sizes, times and link count, so the handles must agree
  // on more than the file number.
  EXPECT_EQ(ia.value, file_identity(b.value).value);
  EXPECT_EQ(ia.value.end_of_file, 6u);
  EXPECT_NE(ia.value.creation_time, 0u);
  auto dup = a.value.duplicate();
  ASSERT_TRUE(dup);
  EXPECT_EQ(file_identity(dup.value).value, ia.value);

  const std::uint8_t body[] = {'z'};
  // The open handles keep the old file alive, so its number cannot be reused for the new one. The
  // name now leads to a different file.
  ASSERT_EQ(replace_file_via_temp(f, dir_ / "sound.ogg.part", body, false), kErrorSuccess);
  auto c = open_file(f, OpenOptions{});
  ASSERT_TRUE(c);
  EXPECT_NE(file_identity(c.value).value, ia.value);

  OpenOptions d;
  d.access = FileAccess::kAttributesOnly;
  d.backup_semantics = true;
  auto dh = open_file(dir_, d);
  ASSERT_TRUE(dh);
  EXPECT_EQ(file_identity(dh.value).error, kErrorAccessDenied);
}

TEST_F(FilesTest, HandleReadSeekAndSize) {
  ASSERT_EQ(write_file(dir_ / "f", "0123456789"), kErrorSuccess);
  auto h = open_file(dir_ / "f", OpenOptions{});
  ASSERT_TRUE(h);
  EXPECT_EQ(h.value.size().value, 10u);
  ASSERT_TRUE(h.value.seek(7));
  std::uint8_t buf[8];
  auto n = h.value.read(buf);
  ASSERT_TRUE(n);
  // Three bytes remain after position 7, so the eight-byte buffer is only partly filled, and only
  // the returned count may be used.
  EXPECT_EQ(std::string(buf, buf + n.value), "789");
  EXPECT_EQ(h.value.read(buf).value, 0u);
  const std::uint8_t b[] = {'x'};
  // Linux reports a write on a read-only descriptor as a bad descriptor, but the caller must see
  // the Windows number for denied access.
  EXPECT_EQ(h.value.write_all(b), kErrorAccessDenied);  // opened for reading only
}

// The order matters: the folder must hold f for the not-empty error, and f must be deleted before
// the folder can be. Each function also refuses the other kind of name, with its own error number.
TEST_F(FilesTest, RemoveAndDirectories) {
  EXPECT_EQ(make_directory(dir_ / "d"), kErrorSuccess);
  EXPECT_EQ(make_directory(dir_ / "d"), kErrorAlreadyExists);
  EXPECT_EQ(make_directory(dir_ / "x" / "y"), kErrorPathNotFound);
  ASSERT_EQ(write_file(dir_ / "d" / "f", "x"), kErrorSuccess);
  EXPECT_EQ(remove_file(dir_ / "d"), kErrorAccessDenied);
  EXPECT_EQ(remove_directory(dir_ / "d"), kErrorDirNotEmpty);
  EXPECT_EQ(remove_directory(dir_ / "d" / "f"), kErrorDirectory);
  EXPECT_EQ(remove_file(dir_ / "d" / "f"), kErrorSuccess);
  EXPECT_EQ(remove_file(dir_ / "d" / "f"), kErrorFileNotFound);
  EXPECT_EQ(remove_directory(dir_ / "d"), kErrorSuccess);
}

TEST(FullPath, IsAbsoluteAndLexicallyNormal) {
  // The relative path is joined to the current folder, "." is dropped, and "b/.." cancels out,
  // leaving a/c. The result is worked out from the text, so none of these names need to exist.
  const fs::path p = full_path("a/./b/../c");
  EXPECT_TRUE(p.is_absolute());
  EXPECT_EQ(p, (fs::current_path() / "a" / "c").lexically_normal());
}

}  // namespace
}  // namespace Brask::Platform
