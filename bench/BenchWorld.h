#pragma once

#include "app/FocusApp.h"
#include "support/TestEnvironment.h"

#include <QString>

#include <memory>

// The engine as the tray program runs it, but in a world of its own: a temporary defaults
// store, a clock that only moves when told to, the bundle of this build (icons and
// translations) and notifications that go nowhere. Needs a QApplication.
class BenchWorld {
public:
    // language: "vi", "en" or "system", stored as the user's choice.
    explicit BenchWorld(const QString& language = QStringLiteral("en"));
    ~BenchWorld();
    BenchWorld(const BenchWorld&) = delete;
    BenchWorld& operator=(const BenchWorld&) = delete;

    FocusApp& app() { return *m_app; }
    ManualClock& clock() { return m_clock; }
    qint64 notifications() const { return m_notifications; }

    // Moves the clock by one second and fires the timer once, as the run loop would.
    void pass();

private:
    TestEnvironment m_env;
    ManualClock m_clock;
    qint64 m_notifications = 0;
    std::unique_ptr<FocusApp> m_app;
};

// The resident set of this process in KiB, from /proc/self/status (0 when unreadable).
qint64 residentKiB();
