#include "platform/win32/process_inspect.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/platform_types.h"

namespace Brask::Platform {
namespace {

TEST(ProcessInspect, TracerOfATracedChildIsItsTracer) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::uint32_t error = 0;
    EXPECT_EQ(tracer_of_process(static_cast<std::uint32_t>(child), error),
              std::optional<std::uint32_t>(static_cast<std::uint32_t>(::getpid())));
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(tracer_of_process(static_cast<std::uint32_t>(child), error));
}

TEST(ProcessInspect, OwnProcessIsListedWithItsImageAndModules) {
    std::uint32_t error = 0;
    auto self = static_cast<std::uint32_t>(::getpid());
    auto list = running_processes(error);
    ASSERT_TRUE(list);
    auto it = std::find_if(list->begin(), list->end(), [&](const RunningProcess& p) { return p.pid == self; });
    ASSERT_NE(it, list->end());
    EXPECT_FALSE(it->image_name.empty());
    auto modules = loaded_modules(self, error);
    ASSERT_TRUE(modules);
    EXPECT_NE(std::find(modules->begin(), modules->end(), it->image_path), modules->end());
    EXPECT_FALSE(loaded_modules(0x7FFFFFF0u, error));
}

// A read that fails after the open (as /proc/<pid>/maps does once the process
// has ended) is an error, not an exception: it once ended the guardian.
TEST(ProcessInspect, AFailedProcReadIsAnErrorNotAnException) {
    std::uint32_t error = 0;
    EXPECT_EQ(read_proc_text("/proc/self", error), std::nullopt);  // opens, then the read fails
    EXPECT_NE(error, 0u);
    error = 0;
    EXPECT_EQ(read_proc_text("/proc/self/no-such-file", error), std::nullopt);
    EXPECT_EQ(error, kErrorFileNotFound);
    const auto status = read_proc_text("/proc/self/status", error);
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("TracerPid:"), std::string::npos);
}

TEST(ProcessInspect, ScanListsARenamedProcessByItsNameAndItsImage) {
    // A process may rename itself; the scan reports the name it now has and the
    // image it runs, both of which the guardian's checks match on.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_NAME, "renamed-tool", 0, 0, 0);
        char b = 'r';
        (void)::write(ready[1], &b, 1);
        ::pause();
        ::_exit(0);
    }
    char b = 0;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    std::uint32_t error = 0;
    auto list = running_processes(error);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(list);
    auto it = std::find_if(list->begin(), list->end(), [&](const RunningProcess& p) { return p.pid == std::uint32_t(child); });
    ASSERT_NE(it, list->end());
    EXPECT_EQ(it->image_name, "renamed-tool");
    EXPECT_EQ(it->image_path, std::filesystem::read_symlink("/proc/self/exe"));
}

TEST(ProcessInspect, KernelThreadsAreListedByIdAloneInEveryScan) {
    // The scan keeps kernel threads it has seen without reading them again; they must
    // still be in every list (the audit counts them) and never gain a name.
    std::ifstream comm("/proc/2/comm");
    std::string name;
    if (!std::getline(comm, name) || name != "kthreadd") GTEST_SKIP() << "no kernel threads visible here";
    for (int scan = 0; scan < 3; ++scan) {
        std::uint32_t error = 0;
        auto list = running_processes(error);
        ASSERT_TRUE(list);
        auto it = std::find_if(list->begin(), list->end(), [](const RunningProcess& p) { return p.pid == 2; });
        ASSERT_NE(it, list->end()) << "scan " << scan;
        EXPECT_TRUE(it->image_name.empty());
        EXPECT_TRUE(it->image_path.empty());
    }
}

}  // namespace
}  // namespace Brask::Platform
