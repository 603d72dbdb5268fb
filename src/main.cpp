// The `pomari` command. A plain launch goes straight to the tray program, and `pomari status`,
// which status bars run many times a minute, is answered from the bus without loading Qt; every
// other command, and every failure, is left to the full command front.

#include "control/QuickStatus.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
// The programs beside this one, as the build and the package lay them out: bin/pomari and
// libexec/pomari/ under the same prefix.
std::string libexecDir() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string prefix(self, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    for (int up = 0; up < 2; ++up)
        prefix.erase(std::min(prefix.rfind('/'), prefix.size()));
    return prefix + "/" POMARI_LIBEXEC_SUBDIR;
}

// What the limit's signal needs, made before it can come: exec is all a handler may do.
struct HandOver {
    std::string program;
    char** argv = nullptr;
    std::vector<char*> environment[2];
    std::string timedOut[2];
    volatile std::sig_atomic_t step = 0;
};
HandOver handOver;

void watchStep(QuickStatus::Step step) {
    handOver.step = step == QuickStatus::Step::bus ? 0 : 1;
}

// The full front says that the step ran out of time, in the interface language, and fails.
void limitReached(int) {
    const auto step = static_cast<size_t>(handOver.step);
    ::execve(handOver.program.c_str(), handOver.argv, handOver.environment[step].data());
    ::_exit(1);
}

int quickStatus(char** argv) {
    handOver.argv = argv;
    const char* steps[] = {"bus", "pomari"};
    for (size_t i = 0; i < 2; ++i) {
        handOver.timedOut[i] = std::string(QuickStatus::timedOutVariable) + '=' + steps[i];
        for (char** e = environ; *e; ++e)
            handOver.environment[i].push_back(*e);
        handOver.environment[i].push_back(handOver.timedOut[i].data());
        handOver.environment[i].push_back(nullptr);
    }
    const int limit = QuickStatus::timeoutMs(std::getenv("POMARI_TIMEOUT"));
    struct sigaction action = {};
    action.sa_handler = limitReached;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    itimerval timer{};
    timer.it_value.tv_sec = limit / 1000;
    timer.it_value.tv_usec = static_cast<suseconds_t>(limit % 1000) * 1000;
    ::setitimer(ITIMER_REAL, &timer, nullptr);
    const std::optional<std::string> line = QuickStatus::read(watchStep);
    timer = {};
    ::setitimer(ITIMER_REAL, &timer, nullptr);
    if (!line)
        return -1;
    const std::string out = *line + '\n';
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "pomari: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    const std::string libexec = libexecDir();
    handOver.program = libexec + "/pomari-command";
    std::string wanted = handOver.program;
    if (argc == 1) {
        wanted = libexec + "/pomari-tray";
        ::execv(wanted.c_str(), argv);
        // The full front tries again and says why in the interface language.
    } else if (argc == 2 && std::strcmp(argv[1], "status") == 0) {
        const int code = quickStatus(argv);
        if (code >= 0)
            return code;
    }
    ::execv(handOver.program.c_str(), argv);
    // Neither is installed beside this command: nothing can word it in the interface language.
    std::fprintf(stderr, "pomari: %s: %s\n", wanted.c_str(), std::strerror(errno));
    return 1;
}
