#include "platform/win32/inherited_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/win32/platform_types.h"

namespace Brask::Platform {
namespace {

TEST(InheritedHandle, PipeIsInheritableUntilSealedAndReadable) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::uint32_t error = 0;
    EXPECT_EQ(handle_is_inheritable(fds[0], error), std::optional<bool>(true));
    EXPECT_TRUE(handle_is_pipe(fds[0]));
    ASSERT_TRUE(seal_handle(fds[0], error));
    EXPECT_EQ(handle_is_inheritable(fds[0], error), std::optional<bool>(false));
    ASSERT_EQ(::write(fds[1], "abc", 3), 3);
    ::close(fds[1]);
    char buf[8];
    EXPECT_EQ(read_handle(fds[0], buf, sizeof buf, error), std::optional<std::size_t>(3));
    EXPECT_EQ(read_handle(fds[0], buf, sizeof buf, error), std::optional<std::size_t>(0));
    close_handle(fds[0]);
    EXPECT_FALSE(handle_is_inheritable(fds[0], error));
    EXPECT_EQ(error, kErrorInvalidHandle);
}

TEST(InheritedHandle, FileIsNotAPipeAndHugeNumbersAreNotHandles) {
    FILE* f = ::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(handle_is_pipe(static_cast<std::uint64_t>(::fileno(f))));
    ::fclose(f);
    std::uint32_t error = 0;
    EXPECT_FALSE(handle_is_inheritable(1ull << 40, error));
    EXPECT_FALSE(seal_handle(1ull << 40, error));
}

}  // namespace
}  // namespace Brask::Platform
