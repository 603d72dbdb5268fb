// One launch's part in a race for the single-instance lock: it waits until its standard input
// ends (all launches are released at once by closing one pipe), takes the lock as the tray
// program does, writes "<outcome> <pid>" on one line and, holding the lock, waits to be ended.

#include "control/InstanceLock.h"

#include <QString>

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    InstanceLock lock(QString::fromLocal8Bit(argv[1]));
    const InstanceLock::Outcome outcome = lock.acquire();
    const std::string line =
        std::to_string(static_cast<int>(outcome)) + ' ' + std::to_string(::getpid()) + '\n';
    // One write, shorter than PIPE_BUF: the lines of all launches never mix.
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return 1;
    ::close(STDOUT_FILENO);
    if (outcome == InstanceLock::Outcome::acquired)
        ::pause();
    return 0;
}
