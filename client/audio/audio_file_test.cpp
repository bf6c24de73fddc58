/*
 * Exercises path and UTF-8 checks, file admission, the decoder callbacks and the verified file
 * cache, using real files in a scratch directory. The open() helper chains open_audio_file and
 * verify_audio_file as a caller would, and the refusal tables compare the exact error text, which
 * shows which check refused the request. Failures and changes in mid-admission are injected
 * through the file layer's process-wide hook, so a test that installs one must remove it before
 * the next begins.
 */
#include "client/audio/audio_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "client/audio/audio_test_support.h"
#include "client/audio/verified_file_cache.h"

namespace Brask::Audio {
namespace {

using Testing::ScratchDir;

TEST(AudioPath, AcceptsOnlySafeRelativeOggPaths) {
    struct Case {
        std::string path;
        bool ok;
    };
    // The explicit length 8 keeps the embedded NUL, where a plain literal would end at "hit". The
    // last two rows straddle kMaxAudioPathBytes: 1021 + 4 = 1025 bytes is refused, 1020 + 4 = 1024
    // is accepted.
    const Case cases[] = {
        {"sounds/hit.ogg", true}, {"a.OGG", true}, {".ogg", true},
        {"sounds//hit.ogg", false}, {"./hit.ogg", false}, {"sounds/../hit.ogg", false}, {"/hit.ogg", false},
        {"hit.ogg/", false}, {"c:hit.ogg", false}, {"sounds\\hit.ogg", false}, {"hit.wav", false}, {"ogg", false},
        {std::string("hit\0.ogg", 8), false}, {std::string(1021, 'a') + ".ogg", false}, {std::string(1020, 'a') + ".ogg", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_audio_path(c.path), c.ok) << c.path.substr(0, 40);
}

TEST(AudioPath, Utf8ConversionIsStrict) {
    EXPECT_EQ(utf8_to_wide("a\xC3\xA9"), u"a\u00e9");
    // A code point above U+FFFF must come out as a surrogate pair, two UTF-16 units.
    EXPECT_EQ(utf8_to_wide("\xF0\x9F\x8E\xB5"), u"\U0001F3B5");
    // Each input breaks a different rule: an overlong form, an encoded surrogate, a sequence cut
    // short, a byte that UTF-8 never uses, and a value above U+10FFFF.
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xFF", "\xF4\x90\x80\x80"}) EXPECT_TRUE(utf8_to_wide(bad).empty()) << bad;
    EXPECT_TRUE(utf8_to_wide("").empty());
}

struct Opened {
    bool ok;
    std::string error;
    AudioFileStream stream;
};

Opened open(const AudioPlayRequest& request) {
    Opened result;
    FileIdentity identity;
    bool identity_read = false;
    Sha256Digest digest{};
    result.ok = open_audio_file(request, result.stream, identity, identity_read, digest, result.error);
    // Verification needs the digest that open_audio_file fills in, so it runs only after a
    // successful open; error then comes from the first step that failed.
    if (result.ok) result.ok = verify_audio_file(result.stream, digest, result.error);
    return result;
}

TEST(AudioAdmission, RefusesEveryRequestThatIsNotExactlyTheCatalogFile) {
    ScratchDir dir;
    const auto root = dir.path() / "res";
    Testing::write_bytes(root / "sounds/hit.ogg", std::vector<std::uint8_t>(64, 'x'));
    // Three bytes is one short of kMinAudioFileBytes.
    Testing::write_bytes(root / "tiny.ogg", std::vector<std::uint8_t>{'O', 'g', 'g'});
    Testing::write_bytes(root / "file/inner.ogg", std::vector<std::uint8_t>(8, 'x'));
    std::filesystem::create_directories(root / "dir.ogg");
    // Holds the same 64 bytes as sounds/hit.ogg, so a request copied from the good one fits its
    // content too, and the refusal has to come from the path.
    Testing::write_bytes(dir.path() / "outside/x.ogg", std::vector<std::uint8_t>(64, 'x'));
    std::filesystem::create_directory_symlink(dir.path() / "outside", root / "linked");
    std::filesystem::create_symlink(root / "sounds/hit.ogg", root / "alias.ogg");
    std::filesystem::create_directory_symlink(root, dir.path() / "rootlink");
    // A plain blocking open of a FIFO for reading waits for a writer, and none exists here, so
    // this case also requires that admission returns at all.
    ASSERT_EQ(::mkfifo((root / "pipe.ogg").c_str(), 0600), 0);
    // "file" used as a directory: a plain file named like the middle segment.
    Testing::write_bytes(root / "plain", std::vector<std::uint8_t>(4, 'x'));

    const AudioPlayRequest good = Testing::request_for(root, "sounds/hit.ogg");
    struct Case {
        const char* name;
        AudioPlayRequest request;
        const char* error;
    };
    // Copies the good request and applies one change, so that a refusal can be traced to that
    // change.
    auto with = [&](auto change) {
        AudioPlayRequest r = good;
        change(r);
        return r;
    };
    // The wrong digest row swaps one digit for a different one and stays 64 hex digits long, so it
    // passes the format check and fails at the hash comparison. The short and non-hex rows are
    // refused for their format instead.
    const Case cases[] = {
        {"unsafe path", with([](auto& r) { r.path = "../outside/x.ogg"; }), "audio path must be a safe relative .ogg resource path"},
        {"relative root", with([](auto& r) { r.resource_root = "res"; }), "audio resource root must be absolute"},
        {"short digest", with([](auto& r) { r.sha256.pop_back(); }), "audio resource requires an exact SHA-256 catalog value"},
        {"non-hex digest", with([](auto& r) { r.sha256[0] = 'g'; }), "audio resource requires an exact SHA-256 catalog value"},
        {"root is a link", with([&](auto& r) { r.resource_root = dir.path() / "rootlink"; }), "audio resource root is inaccessible or a reparse point"},
        {"missing root", with([&](auto& r) { r.resource_root = dir.path() / "nope"; }), "audio resource root is inaccessible or a reparse point"},
        {"file is a link", with([](auto& r) { r.path = "alias.ogg"; }), "audio path is missing or crosses a reparse point"},
        {"dir link inside root", with([](auto& r) { r.path = "linked/x.ogg"; }), "audio path is missing or crosses a reparse point"},
        {"missing file", with([](auto& r) { r.path = "sounds/miss.ogg"; }), "audio path is missing or crosses a reparse point"},
        {"middle segment is a file", with([](auto& r) { r.path = "plain/x.ogg"; }), "audio resource path has an invalid file type"},
        {"last segment is a dir", with([](auto& r) { r.path = "dir.ogg"; }), "audio resource path has an invalid file type"},
        {"last segment is a fifo", with([](auto& r) { r.path = "pipe.ogg"; }), "audio file size does not match the resource catalog"},
        {"size off by one", with([](auto& r) { r.size += 1; }), "audio file size does not match the resource catalog"},
        {"three-byte file", with([&](auto& r) { r = Testing::request_for(root, "tiny.ogg"); }), "audio file size does not match the resource catalog"},
        {"wrong digest", with([](auto& r) { r.sha256[5] = r.sha256[5] == '0' ? '1' : '0'; }), "audio file SHA-256 does not match the resource catalog"},
    };
    for (const auto& c : cases) {
        const Opened result = open(c.request);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
    }
    AudioPlayRequest upper = good;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& ch : upper.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(open(upper).ok) << open(upper).error;
    // A ".." segment is refused in the catalog path but accepted in the root, where sounds/..
    // leads back to the root itself.
    EXPECT_TRUE(open(with([&](auto& r) { r.resource_root = root / "sounds/.."; })).ok);
}

TEST(AudioAdmission, DecoderCallbacksNeverPassTheCatalogSize) {
    ScratchDir dir;
    std::vector<std::uint8_t> bytes(100);
    // Each byte equals its own offset, so a byte read back reveals where the read began.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    Testing::write_bytes(dir.path() / "a.ogg", bytes);
    Opened opened = open(Testing::request_for(dir.path(), "a.ogg"));
    ASSERT_TRUE(opened.ok) << opened.error;
    ma_decoder decoder;
    // The callbacks find their stream through this pointer, so the decoder itself is never
    // initialised.
    decoder.pUserData = &opened.stream;
    unsigned char buffer[256];
    size_t got = 0;
    EXPECT_EQ(audio_file_seek(&decoder, 90, ma_seek_origin_start), MA_SUCCESS);
    // Asks for 256 bytes at offset 90 of 100, so the read is cut to 10 and still succeeds; the
    // next read, at offset 100, reports the end.
    EXPECT_EQ(audio_file_read(&decoder, buffer, sizeof buffer, &got), MA_SUCCESS);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(buffer[0], 90);
    EXPECT_EQ(audio_file_read(&decoder, buffer, sizeof buffer, &got), MA_AT_END);
    EXPECT_EQ(got, 0u);
    // Seeking from the end is refused even though the target, 90, lies within the file.
    EXPECT_EQ(audio_file_seek(&decoder, -10, ma_seek_origin_end), MA_BAD_SEEK);
    // The position is still 100, because refused seeks do not move it: -101 would give -1 and +1
    // would give 101, both out of range, while -100 lands exactly on 0.
    EXPECT_EQ(audio_file_seek(&decoder, -101, ma_seek_origin_current), MA_BAD_SEEK);
    EXPECT_EQ(audio_file_seek(&decoder, 1, ma_seek_origin_current), MA_BAD_SEEK);
    EXPECT_EQ(audio_file_seek(&decoder, -100, ma_seek_origin_current), MA_SUCCESS);
    // Offset 100, one past the last byte, is a valid seek target; the read that follows reports
    // the end.
    EXPECT_EQ(audio_file_seek(&decoder, 100, ma_seek_origin_start), MA_SUCCESS);
    EXPECT_EQ(audio_file_read(&decoder, buffer, 4, &got), MA_AT_END);
    EXPECT_EQ(audio_file_read(nullptr, buffer, 4, &got), MA_INVALID_ARGS);
    // A default stream has no open handle, which is reported differently from a missing decoder.
    AudioFileStream closed;
    decoder.pUserData = &closed;
    EXPECT_EQ(audio_file_read(&decoder, buffer, 4, &got), MA_INVALID_OPERATION);
}

// Removes a test's file-layer hook however the test ends.
struct FileCallHookScope {
    explicit FileCallHookScope(FileCallHook hook) { set_file_call_hook_for_testing(std::move(hook)); }
    ~FileCallHookScope() { set_file_call_hook_for_testing({}); }
};

// The stream closes on return, so the extra byte is written out before the hook lets the
// intercepted call run.
void append_byte(const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.put('x');
}

TEST(AudioAdmission, FileLayerFailuresAndChangesDuringAdmissionAreRefused) {
    ScratchDir dir;
    const auto file = dir.path() / "a.ogg";
    struct Case {
        const char* name;
        FileCall call;   // the call the fault is injected before
        int occurrence;  // 1 for the first such call
        bool fail;       // fail the call, or else change the file and let it run
        const char* error;
    } cases[] = {
        {"grown before the identity read", FileCall::identity, 1, false, "audio file metadata changed while it was being opened"},
        {"first seek fails", FileCall::seek, 1, true, "could not seek the audio file"},
        {"grown while hashing", FileCall::read, 1, false, "audio file changed while it was being verified"},
        {"rewind fails", FileCall::seek, 2, true, "could not rewind the audio file"},
    };
    for (const auto& c : cases) {
        Testing::write_bytes(file, std::vector<std::uint8_t>(100, 'x'));
        // Built before the hook is installed, so file calls made while preparing the request
        // cannot be counted or failed.
        const AudioPlayRequest request = Testing::request_for(dir.path(), "a.ogg");
        int seen = 0;
        // The lambda refers to locals of this iteration. Being declared after seen, scope is
        // destroyed first and removes the hook while they are still alive.
        FileCallHookScope scope([&](FileCall call) {
            // seen advances only for the chosen kind of call. For "rewind fails", the first seek
            // makes it 1 and goes through, and the second makes it 2 and is failed.
            if (call != c.call || ++seen != c.occurrence) return true;
            // Writes through a standard stream and not the audio file layer, which would ask the
            // hook again while its mutex is held.
            if (!c.fail) append_byte(file);
            return !c.fail;
        });
        const Opened result = open(request);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
        // Confirms that admission really reached the call where the fault was due.
        EXPECT_EQ(seen >= c.occurrence, true) << c.name;
    }
    // Without a fault the same file is admitted.
    Testing::write_bytes(file, std::vector<std::uint8_t>(100, 'x'));
    const Opened clean = open(Testing::request_for(dir.path(), "a.ogg"));
    EXPECT_TRUE(clean.ok) << clean.error;
}

TEST(VerifiedFileCache, EvictsTheLeastRecentlyUsedEntryPastCapacity) {
    ScratchDir dir;
    Testing::write_bytes(dir.path() / "a.ogg", std::vector<std::uint8_t>(8, 'x'));
    const FileHandle handle = open_file_no_follow((dir.path() / "a.ogg").string());
    ASSERT_TRUE(handle.valid());
    VerifiedFileCache cache;
    const Sha256Digest digest{};
    // The identities differ only in file_id_low, which is enough to make them unequal; every entry
    // can then share one real handle.
    auto identity = [](std::uint64_t id) {
        FileIdentity identity;
        identity.file_id_low = id;
        return identity;
    };
    for (std::uint64_t i = 0; i < VerifiedFileCache::kCapacity; ++i) cache.remember("race", identity(i), digest, handle);
    EXPECT_TRUE(cache.find("race", identity(0), digest));  // renews entry 0, so entry 1 is now the oldest
    EXPECT_FALSE(cache.find("other", identity(0), digest));
    // One entry past capacity pushes out entry 1, while entry 0 survives through its renewal. The
    // id 9999 must stay outside the range filled by the loop, or this would not be a new entry.
    cache.remember("race", identity(9999), digest, handle);
    EXPECT_EQ(cache.size(), VerifiedFileCache::kCapacity);
    EXPECT_TRUE(cache.find("race", identity(0), digest));
    EXPECT_FALSE(cache.find("race", identity(1), digest));
    EXPECT_TRUE(cache.find("race", identity(9999), digest));
    // Every entry was stored under "race", so forgetting that name has to empty the cache.
    cache.forget("race");
    EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace Brask::Audio
