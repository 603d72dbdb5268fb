#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

// Lets the run loop work until done() holds, for at most the given time: for what a peer on the
// bus answers in its own time.
template <typename Done> bool spinUntil(Done done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
