/*
 * Checks hashing, HMAC, comparison, hex normalising and file hashing against known vectors,
 * OpenSSL and the module's own equivalent calls. The parameterised tests go through a fixture that
 * sets the module-wide portable switch before the test body and clears it afterwards, so later
 * tests don't inherit a forced path. The file tests work in a temporary directory that their
 * fixture creates and removes. Tests outside these fixtures run on whichever path the module picks
 * for itself.
 */
#include "common/sha256.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

#include "common/sha256_internal.h"

namespace Brask {
namespace {

// Borrows the characters without copying, so the string must outlive the span. The length comes
// from the view, and embedded NUL bytes are therefore kept.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Takes two digits per byte, so "4a656665" becomes the four bytes 4a 65 66 65. An odd last digit
// is dropped without an error, so keep the literals even in length.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// The reference value for inputs that have no literal digest here. The buffer has room for
// OpenSSL's largest digest, but SHA-256 fills only the first 32 bytes. The hex conversion is the
// module's own, which the HMAC vectors check separately against literals.
std::string openssl_hex(std::span<const std::uint8_t> data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    Sha256Digest d{};
    std::copy(md, md + 32, d.begin());
    return digest_to_hex(d);
}

// Runs every test once with the portable compression and once with the fast
// one, so a fault in either path shows up even where the other is chosen.
enum class Path { kPortable, kFast };

class Sha256Paths : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        // The skip returns from SetUp before the switch is touched and keeps the test body from
        // running. TearDown still runs, and clearing the switch there is harmless.
        if (GetParam() == Path::kFast && !sha256_internal::fast_path_available()) {
            GTEST_SKIP() << "no SHA extensions on this CPU";
        }
        sha256_internal::force_portable(GetParam() == Path::kPortable);
        // Proves that the switch took effect. Without this check both instances could run the same
        // compression and still pass.
        ASSERT_EQ(sha256_internal::using_fast_path(), GetParam() == Path::kFast);
    }
    void TearDown() override { sha256_internal::force_portable(false); }
};

// The lengths sit around the padding limit. Padding adds one marker byte and an 8-byte length, so
// 55 bytes fill one 64-byte block exactly (55 + 1 + 8), 56 bytes spill into a second block, and 64
// bytes need a whole extra block of padding.
TEST_P(Sha256Paths, FipsVectorsAndBlockBoundaries) {
    struct Case { std::string message; const char* hex; } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
         "mnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // Reports the length instead of the text, since one message is a million characters long.
        SCOPED_TRACE(c.message.size());
        EXPECT_EQ(sha256_hex(bytes(c.message)), c.hex);
        EXPECT_EQ(sha256_hex(std::string_view(c.message)), c.hex);
    }
}

TEST_P(Sha256Paths, SplitFeedingGivesTheSameDigest) {
    std::vector<std::uint8_t> data(1000);
    // The multiplier is odd, so the byte pattern repeats only after 256 bytes. Neighbouring
    // 64-byte blocks therefore differ, and a block that is skipped, repeated or swapped changes
    // the digest.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 31 + 7);
    const std::string whole = openssl_hex(data);
    // Sizes on both sides of the 64-byte block exercise the buffered remainder. With 63, the
    // second call must first complete the block with one byte and then keep 62; with 999, a single
    // byte is left for the last call.
    for (std::size_t piece : {1, 63, 64, 65, 127, 999}) {
        Sha256 h;
        // An empty update must accept a null pointer and leave the state alone. The one inside the
        // loop checks the same with a real pointer while a partial block may be waiting.
        h.update(nullptr, 0);
        for (std::size_t at = 0; at < data.size(); at += piece) {
            h.update(data.data() + at, std::min(piece, data.size() - at));
            h.update(data.data(), 0);
        }
        EXPECT_EQ(digest_to_hex(h.finish()), whole) << piece;
    }
}

TEST_P(Sha256Paths, MatchesOpenSslOnEveryShortLengthAndLargeInputs) {
    std::mt19937 rng(1234);
    // The shift binds tighter than the OR, so this is 1048576 + 37 = 1048613 bytes, which leaves a
    // 37-byte tail after the last whole block.
    std::vector<std::uint8_t> data(1 << 20 | 37);
    for (auto& b : data) b = std::uint8_t(rng());
    for (std::size_t len = 0; len <= 1024; ++len) {
        // The start moves by 0 to 6 bytes with the length, so unaligned input is covered too. The
        // furthest read ends well inside the buffer.
        auto view = std::span<const std::uint8_t>(data).subspan(len % 7, len);
        ASSERT_EQ(sha256_hex(view), openssl_hex(view)) << len;
    }
    // 65536 is exactly 1024 blocks, while 100003 leaves a tail of 35 bytes after 1562 blocks.
    for (std::size_t len : {std::size_t{65536}, std::size_t{100003}, data.size()}) {
        auto view = std::span<const std::uint8_t>(data).first(len);
        EXPECT_EQ(sha256_hex(view), openssl_hex(view)) << len;
    }
}

TEST_P(Sha256Paths, HmacRfc4231Vectors) {
    const std::string long_key(131, '\xaa');
    struct Case { std::vector<std::uint8_t> key; std::string message; const char* mac; } cases[] = {
        {std::vector<std::uint8_t>(20, 0x0b), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {from_hex("4a656665"), "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::vector<std::uint8_t>(20, 0xaa), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::vector<std::uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::vector<std::uint8_t>(131, 0xaa),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
         "be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    // The 131-byte keys exceed the 64-byte block and take the branch that hashes the key first;
    // the shorter ones are padded. Both the hex and the raw digest function must give the listed
    // value.
    for (const auto& c : cases) {
        EXPECT_EQ(hmac_sha256_hex(c.key, bytes(c.message)), c.mac) << c.message;
        EXPECT_EQ(digest_to_hex(hmac_sha256(c.key, bytes(c.message))), c.mac);
    }
}

TEST_P(Sha256Paths, HmacKeySizesAroundTheBlock) {
    const std::string message = "status document";
    std::vector<std::uint8_t> key64(64), key65(65);
    for (std::size_t i = 0; i < key65.size(); ++i) key65[i] = std::uint8_t(i + 1);
    // key64 is key65 without its last byte, so the two keys differ only in length.
    std::copy(key65.begin(), key65.begin() + 64, key64.begin());
    auto hashed65 = sha256(key65);

    // A 64-byte key is used as it is; a 65-byte key is replaced by its digest.
    EXPECT_NE(hmac_sha256(key64, bytes(message)), hmac_sha256(key65, bytes(message)));
    // Passing the 32-byte digest as the key must give the same MAC, because a key longer than the
    // block is replaced by that digest before padding.
    EXPECT_EQ(hmac_sha256(key65, bytes(message)), hmac_sha256(hashed65, bytes(message)));
    EXPECT_EQ(hmac_sha256({}, bytes(message)), hmac_sha256(std::vector<std::uint8_t>(64, 0), bytes(message)));
    EXPECT_EQ(hmac_sha256_hex({}, {}), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// Registers each TEST_P above twice, with names ending in /Portable and /Fast, so a single path
// can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(BothPaths, Sha256Paths, ::testing::Values(Path::kPortable, Path::kFast),
                         [](const auto& info) { return info.param == Path::kFast ? "Fast" : "Portable"; });

// Checks results only, not timing. The last case gives its length explicitly because the views
// differ after a NUL byte, where a C string comparison would already have stopped and called them
// equal.
TEST(Sha256, ConstantTimeEqual) {
    struct Case { std::string_view a, b; bool equal; } cases[] = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"", "a", false},
        {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << c.a << "|" << c.b;
}

TEST(Sha256, NormalizeHex) {
    const std::string lower = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    std::string upper = lower;
    // toupper is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    std::string with_blank = lower, with_g = lower;
    with_blank[10] = ' ';
    // The bad digit is the last of the 64, so the check has to reach the end of the text to reject
    // it.
    with_g[63] = 'g';
    struct Case { std::string text; std::optional<std::string> result; } cases[] = {
        {lower, lower},
        {upper, lower},
        {lower.substr(1), std::nullopt},
        {lower + "0", std::nullopt},
        {with_blank, std::nullopt},
        {with_g, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_sha256_hex(c.text), c.result) << c.text;
}

class Sha256Files : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test processes that run at the same time out of each
        // other's directories.
        dir_ = std::filesystem::temp_directory_path() /
               ("kvo_sha256_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path write(const std::string& name, const std::string& content) {
        auto p = dir_ / name;
        // The stream is a temporary, destroyed at the end of this statement, so the content is
        // flushed and the file closed before the path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::filesystem::path dir_;
};

TEST_F(Sha256Files, FileAndHandleHashesAgreeAndHandleIsRewound) {
    std::string content(200000, 'q');
    content += "tail";
    auto path = write("data.bin", content);
    const std::string expected = sha256_hex(std::string_view(content));
    EXPECT_EQ(sha256_file_hex(path), expected);

    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 1000, SEEK_SET), 1000);  // hashing starts from the start regardless
    EXPECT_EQ(sha256_handle_hex(fd), expected);
    char first = 0;
    // A descriptor left at the end would read 0 bytes here. As nearly all of the content is 'q',
    // the byte alone does not prove the rewind; the offset of 1 after this read does.
    ASSERT_EQ(::read(fd, &first, 1), 1);
    EXPECT_EQ(first, 'q');
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 1);
    ::close(fd);
    EXPECT_EQ(sha256_handle_hex(-1), std::nullopt);
}

TEST_F(Sha256Files, ProtectedFileErrors) {
    auto file = write("ok.txt", "abc");
    std::string error;
    EXPECT_EQ(hash_protected_file(file, error), sha256_hex(std::string_view("abc")));

    // The last path treats a regular file as a directory, which the system reports differently
    // from a missing name. All three must still give the same message.
    struct Case { std::filesystem::path path; const char* error; } cases[] = {
        {dir_, "Protected file is missing or is not a regular file"},
        {dir_ / "missing.txt", "Protected file is missing or is not a regular file"},
        {file / "below-a-file", "Protected file is missing or is not a regular file"},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_EQ(hash_protected_file(c.path, err), std::nullopt) << c.path;
        EXPECT_EQ(err, c.error) << c.path;
    }
    // The inner try checks the message and then rethrows, so that the macro can check the type as
    // well.
    EXPECT_THROW(
        {
            try {
                sha256_file_hex(dir_ / "missing.txt");
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "Cannot open file for SHA-256: " + (dir_ / "missing.txt").string());
                throw;
            }
        },
        std::runtime_error);
    // A directory opens on some systems but cannot be read: that must still fail.
    EXPECT_THROW(sha256_file_hex(dir_), std::runtime_error);
}

TEST(Sha256, FinishLeavesNoMessageTailInTheHasher) {
    // Key derivation feeds passwords through the hasher; its last partial block
    // must not outlive the digest.
    const std::string secret = "correct horse battery staple";
    Sha256 h;
    // The 28 bytes do not fill a block, so the hasher has to hold them until finish.
    h.update(secret);
    (void)h.finish();
    // Scans only the object's own storage; text kept behind a pointer would not be found this way.
    std::string bytes(reinterpret_cast<const char*>(&h), sizeof(h));
    EXPECT_EQ(bytes.find("horse"), std::string::npos);
}

TEST(Sha256, WipeBytesZeroes) {
    std::uint8_t block[16];
    // The nonzero fill keeps the test from passing on memory that was already zero.
    std::memset(block, 0xAB, sizeof(block));
    wipe_bytes(block, sizeof(block));
    for (std::uint8_t b : block) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace Brask
