#include "guardian/options.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "guardian/paths.h"

namespace Brask::Guardian {
namespace {

// A key pipe as the launcher hands it over: inheritable read end, key written, writer closed.
std::u16string key_pipe(std::initializer_list<std::size_t> chunks, bool inheritable = true) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::uint8_t value = 0;
    for (std::size_t n : chunks) {
        std::vector<std::uint8_t> chunk(n);
        for (auto& b : chunk) b = value++;
        EXPECT_EQ(::write(fds[1], chunk.data(), n), static_cast<ssize_t>(n));
    }
    ::close(fds[1]);
    if (!inheritable) ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    return widen_ascii(std::to_string(fds[0]));
}

const std::u16string kSha = u"ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";

std::vector<std::u16string> monitor_args(std::vector<std::u16string> extra = {}) {
    std::vector<std::u16string> a = {
        u"--game-pid", u"4242", u"--game", u"C:\\G\\P\\Binaries\\Win64\\G.exe",
        u"--ue4ss", u"C:\\G\\u.dll", u"--ue4ss-sha256", kSha, u"--native", u"C:\\G\\n.dll",
        u"--native-sha256", kSha, u"--proxy", u"C:\\G\\p.dll", u"--proxy-sha256", kSha,
        u"--manifest", u"C:\\G\\m.json", u"--manifest-sha256", kSha,
        u"--startup-inventory", u"C:\\G\\i.json", u"--startup-inventory-sha256", kSha,
        u"--status", u"C:\\S\\status.json", u"--log", u"C:\\S\\g.log"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

std::string error_of(const ParseResult& r) {
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string("<ok>");
}

TEST(GuardianOptions, MonitorCommandLineParsesWithDefaultsAndKey) {
    auto args = monitor_args({u"--status-key-handle", key_pipe({32}), u"--poll-ms=250"});
    auto r = parse_guardian_options(args);
    ASSERT_TRUE(std::holds_alternative<GuardianOptions>(r)) << error_of(r);
    const auto& o = std::get<GuardianOptions>(r);
    EXPECT_FALSE(o.preflight);
    EXPECT_EQ(o.game_pid, 4242u);
    EXPECT_EQ(o.poll_ms, 250u);
    EXPECT_EQ(o.grace_ms, 45000u);
    EXPECT_EQ(o.rehash_ms, 30000u);
    ASSERT_EQ(o.components.size(), 3u);
    EXPECT_EQ(o.components[1].name, "native");
    EXPECT_EQ(o.components[1].expected_sha256, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
    ASSERT_TRUE(o.status_key);
    EXPECT_EQ((*o.status_key)[31], 31);
}

TEST(GuardianOptions, BadValuesGiveTheirFixedTexts) {
    struct Case { std::vector<std::u16string> extra; const char* error; } cases[] = {
        {{u"--poll-ms", u"249"}, "The anti-cheat poll interval is invalid"},
        {{u"--poll-ms", u"10001"}, "The anti-cheat poll interval is invalid"},
        {{u"--grace-ms", u"0"}, "The anti-cheat grace interval is invalid"},
        {{u"--rehash-ms", u"600001"}, "The anti-cheat rehash interval is invalid"},
        {{u"--log", u"C:\\x.log"}, "An anti-cheat option was provided more than once"},
        {{u"--session="}, "An anti-cheat option has an empty value"},
        {{u"--bogus"}, "Missing value for an anti-cheat option"},
        {{u"--bogus", u"1"}, "Unknown anti-cheat option"},
        {{u"--Status", u"1"}, "Unknown anti-cheat option"},
        {{u"--session", u"abcdefghijklmno"}, "The anti-cheat session token has invalid syntax"},
        {{u"--session", u"abcdefghijklmno.q"}, "The anti-cheat session token has invalid syntax"},
        {{u"--session", std::u16string(129, u'a')}, "The anti-cheat session token has invalid syntax"},
        {{u"--driver-preflight=1"}, "The driver preflight switch does not take a value"},
        {{u"--driver-preflight"}, "A runtime monitor option cannot be used in driver preflight mode"},
    };
    for (const auto& c : cases) {
        auto args = monitor_args({u"--status-key-handle", u"99999"});
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(error_of(parse_guardian_options(args)), c.error) << path_to_utf8(c.extra[0]);
    }
}

TEST(GuardianOptions, FieldChecksInOrder) {
    struct Case { std::u16string name, value; const char* error; } cases[] = {
        {u"--game-pid", u"+1", "The game PID is invalid"},
        {u"--game-pid", u" 1", "The game PID is invalid"},
        {u"--game-pid", u"0", "The game PID is invalid"},
        {u"--game-pid", u"4294967296", "The game PID is invalid"},
        {u"--native-sha256", kSha.substr(1), "A protected component SHA-256 is invalid"},
        {u"--native-sha256", u"\u00e9" + kSha.substr(1), "A protected component SHA-256 is invalid"},
        {u"--game", u"C:G.exe", "Anti-cheat paths must be absolute"},
        {u"--log", u"\\S\\g.log", "Anti-cheat paths must be absolute"},
        {u"--manifest", u"m.json", "The client payload manifest path must be absolute"},
        {u"--manifest-sha256", u"00", "The client payload manifest SHA-256 is invalid"},
        {u"--startup-inventory", u"i.json", "The startup inventory path must be absolute"},
        {u"--startup-inventory-sha256", u"zz", "The startup inventory SHA-256 is invalid"},
    };
    for (const auto& c : cases) {
        auto args = monitor_args();
        for (std::size_t i = 0; i + 1 < args.size(); i += 2)
            if (args[i] == c.name) args[i + 1] = c.value;
        args.push_back(u"--status-key-handle");
        args.push_back(u"99999");
        EXPECT_EQ(error_of(parse_guardian_options(args)), c.error) << path_to_utf8(c.name);
    }
    auto args = monitor_args({u"--game-pid", u"1"});
    EXPECT_EQ(error_of(parse_guardian_options(args)), "An anti-cheat option was provided more than once");
}

TEST(GuardianOptions, LeadingZerosNetworkPathsAndPreflight) {
    auto args = monitor_args({u"--status-key-handle", key_pipe({32})});
    args[1] = u"0007";
    args[3] = u"\\\\srv\\share\\G.exe";
    auto r = parse_guardian_options(args);
    ASSERT_TRUE(std::holds_alternative<GuardianOptions>(r)) << error_of(r);
    EXPECT_EQ(std::get<GuardianOptions>(r).game_pid, 7u);

    std::vector<std::u16string> pre = {u"--driver-preflight", u"--status", u"C:\\s.json", u"--log", u"C:\\l.log",
                                       u"--status-key-handle", key_pipe({32})};
    auto p = parse_guardian_options(pre);
    ASSERT_TRUE(std::holds_alternative<GuardianOptions>(p)) << error_of(p);
    EXPECT_TRUE(std::get<GuardianOptions>(p).preflight);
    std::vector<std::u16string> twice = {u"--driver-preflight", u"--driver-preflight"};
    EXPECT_EQ(error_of(parse_guardian_options(twice)), "An anti-cheat option was provided more than once");
    EXPECT_EQ(option_error_exit_code(pre), kExitPreflightBlocked);
    EXPECT_EQ(option_error_exit_code({u"--driver-preflight=1"}), kExitOptionError);
    EXPECT_EQ(option_error_exit_code(monitor_args()), kExitOptionError);
}

TEST(GuardianStatusKey, ChunkedDeliveryEqualsOneDelivery) {
    std::string e1, e2;
    auto whole = read_status_key(key_pipe({32}), e1);
    auto chunks = read_status_key(key_pipe({1, 7, 24}), e2);
    ASSERT_TRUE(whole) << e1;
    ASSERT_TRUE(chunks) << e2;
    EXPECT_EQ(*whole, *chunks);
    // Leading zeros do not make the number any larger.
    std::string e3;
    auto padded = read_status_key(std::u16string(30, u'0') + key_pipe({32}), e3);
    ASSERT_TRUE(padded) << e3;
    EXPECT_EQ(*padded, *whole);
}

TEST(GuardianStatusKey, RefusedHandles) {
    FILE* file = ::tmpfile();
    const int file_fd = ::fileno(file);
    ::fcntl(file_fd, F_SETFD, 0);
    struct Case { std::u16string handle; const char* error; } cases[] = {
        {u"", "The status authentication pipe handle is invalid"},
        {u"0", "The status authentication pipe handle is invalid"},
        {u"-3", "The status authentication pipe handle is invalid"},
        {u"12a", "The status authentication pipe handle is invalid"},
        {u"18446744073709551615", "The status authentication pipe handle is invalid"},
        {u"18446744073709551616", "The status authentication pipe handle is invalid"},
        {key_pipe({31}), "The status authentication key is shorter than 32 bytes"},
        {key_pipe({32}, false), "The status authentication pipe was not inherited"},
        {widen_ascii(std::to_string(file_fd)), "The status authentication handle is not an anonymous pipe"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(read_status_key(c.handle, error));
        EXPECT_EQ(error, c.error) << path_to_utf8(c.handle);
    }
    // The file handle was consumed and closed by the refused read.
    EXPECT_EQ(::fcntl(file_fd, F_GETFD), -1);
}

TEST(GuardianStatusKey, NotInheritedPipeIsClosed) {
    auto handle = key_pipe({32}, false);
    const int fd = std::stoi(path_to_utf8(handle));
    std::string error;
    EXPECT_FALSE(read_status_key(handle, error));
    EXPECT_EQ(error, "The status authentication pipe was not inherited");
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(GuardianStatusKey, ReadSealsAndClosesThePipe) {
    auto handle = key_pipe({32});
    const int fd = std::stoi(path_to_utf8(handle));
    std::string error;
    ASSERT_TRUE(read_status_key(handle, error)) << error;
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

}  // namespace
}  // namespace Brask::Guardian
