#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;
class QTimer;

// A single-shot timer on the clock that goes on while the machine is suspended. A wait that ends
// during suspend fires as soon as the machine wakes; a QTimer, on the monotonic clock, would
// first wait out the rest of its interval, which for a timer set a minute ahead leaves the panel
// showing the time of before the suspend and a phase that ended unannounced for up to a minute.
class BootTimer final : public QObject {
    Q_OBJECT
public:
    explicit BootTimer(QObject* parent = nullptr);
    ~BootTimer() override;

    // Fires once, milliseconds from now; a running wait is replaced.
    void start(qint64 milliseconds);
    void stop();
    bool isActive() const { return m_active; }
    // The wait last started.
    qint64 interval() const { return m_interval; }

Q_SIGNALS:
    void timeout();

private:
    void fire();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // Where the system has no such clock.
    std::unique_ptr<QTimer> m_fallback;
    bool m_active = false;
    qint64 m_interval = 0;
};
