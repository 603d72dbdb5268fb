/*
 * Forks and re-executes the running test binary with a filter naming the current test, then
 * reduces the child's end to one exit code.
 */
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

std::optional<int> rerunUnprivileged() {
    if (::geteuid() != 0)
        return std::nullopt;
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        return 127;
    // Null outside a running test, so call this only while one runs.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + '.' + test->name();
    const pid_t child = ::fork();
    if (child < 0)
        return 127;
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Groups go before the user: after setuid() the process may no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
            ::setuid(nobody->pw_uid) != 0)
            ::_exit(126);
        ::execl("/proc/self/exe", "unprivileged", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    // A child killed by SIGKILL (9) gives 137, so a crash is not taken for a pass.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
