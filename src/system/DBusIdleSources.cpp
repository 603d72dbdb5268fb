// The desktops' idle time over D-Bus: GNOME's idle monitor and the screen saver service.
#include "system/IdleSources.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

#include <functional>
#include <optional>

using std::chrono::milliseconds;

namespace {
// Long enough for a busy shell, short enough not to hold up the choice of a source.
constexpr int callTimeoutMs = 5000;

// Calls method without starting its service (probing must not launch a daemon) and hands the
// reply, or the error text, to the handlers. The watcher belongs to owner: nothing runs once
// owner is gone.
void call(QObject* owner, const QDBusConnection& bus, QDBusMessage message,
          std::function<void(const QDBusMessage&)> onReply,
          std::function<void(const QString&)> onError) {
    message.setAutoStartService(false);
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(message, callTimeoutMs), owner); // owned
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                     [watcher, onReply = std::move(onReply), onError = std::move(onError)] {
                         watcher->deleteLater();
                         const QDBusMessage reply = watcher->reply();
                         if (reply.type() == QDBusMessage::ReplyMessage)
                             onReply(reply);
                         else
                             onError(reply.errorMessage().isEmpty() ? reply.errorName()
                                                                    : reply.errorMessage());
                     });
}

// The first argument of a reply as a number of milliseconds, if it is one.
std::optional<milliseconds> millisecondsIn(const QDBusMessage& reply) {
    if (reply.arguments().isEmpty())
        return std::nullopt;
    bool ok = false;
    const qulonglong value = reply.arguments().constFirst().toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return milliseconds(qint64(std::min<qulonglong>(value, qulonglong(INT64_MAX))));
}

// org.gnome.Mutter.IdleMonitor on the core (all devices) monitor. Watches live in the shell
// until removed or until this connection goes; a user-active watch fires once, an idle watch at
// each absence, at once when set up during one.
class MutterIdleSource final : public IdleSource {
    Q_OBJECT
public:
    static constexpr auto service = "org.gnome.Mutter.IdleMonitor";
    static constexpr auto path = "/org/gnome/Mutter/IdleMonitor/Core";
    static constexpr auto interface = "org.gnome.Mutter.IdleMonitor";

    explicit MutterIdleSource(QDBusConnection bus)
        : m_bus(std::move(bus)),
          m_owner(QString::fromLatin1(service), m_bus, QDBusServiceWatcher::WatchForRegistration) {
        // A restarted shell has forgotten the watches.
        connect(&m_owner, &QDBusServiceWatcher::serviceRegistered, this, &MutterIdleSource::rearm);
    }
    ~MutterIdleSource() override { stopWatch(); }

    QString name() const override { return QStringLiteral("mutter"); }
    int features() const override { return answersQueries | notifies; }

    void open() override {
        call(
            this, m_bus, method("GetIdletime"),
            [this](const QDBusMessage&) {
                // Mutter sends WatchFired to the watch's owner alone; matched here by sender.
                m_bus.connect(QString::fromLatin1(service), QString::fromLatin1(path),
                              QString::fromLatin1(interface), QStringLiteral("WatchFired"), this,
                              SLOT(onWatchFired(uint)));
                Q_EMIT opened();
            },
            [this](const QString& error) {
                Q_EMIT unusable(QStringLiteral("GNOME's idle monitor did not answer: ") + error);
            });
    }

    void queryIdleTime() override {
        call(
            this, m_bus, method("GetIdletime"),
            [this](const QDBusMessage& reply) {
                if (const auto idle = millisecondsIn(reply)) {
                    m_lastAnswer = *idle;
                    Q_EMIT idleTime(*idle);
                } else {
                    Q_EMIT queryFailed(QStringLiteral("GNOME's idle monitor gave no number."));
                }
            },
            [this](const QString& error) { Q_EMIT queryFailed(error); });
    }

    void startWatch(milliseconds threshold) override {
        stopWatch();
        m_threshold = threshold;
        addIdleWatch();
    }

    void watchForInput() override {
        if (!m_threshold || m_activeWanted)
            return;
        m_activeWanted = true;
        addActiveWatch();
    }

    void stopWatch() override {
        ++m_generation;
        for (const uint id : {m_idleWatch, m_activeWatch}) {
            if (id != 0) {
                QDBusMessage remove = method("RemoveWatch");
                remove << id;
                m_bus.send(remove);
            }
        }
        m_idleWatch = m_activeWatch = 0;
        m_threshold.reset();
        m_activeWanted = false;
        m_firedEarly.clear();
    }

private Q_SLOTS:
    void onWatchFired(uint id) {
        if (id == 0)
            return;
        if (id == m_idleWatch) {
            Q_EMIT idleReached();
        } else if (id == m_activeWatch) {
            m_activeWatch = 0;
            m_activeWanted = false;
            Q_EMIT inputResumed();
        } else if (m_pendingAdds > 0) {
            // The signal may overtake the handling of the reply that names the watch.
            m_firedEarly.append(id);
        }
    }

private:
    QDBusMessage method(const char* name) const {
        return QDBusMessage::createMethodCall(
            QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
            QString::fromLatin1(name));
    }

    void addIdleWatch() {
        QDBusMessage add = method("AddIdleWatch");
        add << qulonglong(m_threshold->count());
        addWatch(add, [this](uint id) { m_idleWatch = id; });
    }

    void addActiveWatch() {
        addWatch(method("AddUserActiveWatch"), [this](uint id) {
            m_activeWatch = id;
            // The watch fires at the first input after the shell has set it up, which may be
            // later than input sent meanwhile: a count that started again tells of that.
            if (m_lastAnswer)
                call(
                    this, m_bus, method("GetIdletime"),
                    [this, id, before = *m_lastAnswer](const QDBusMessage& reply) {
                        const auto idle = millisecondsIn(reply);
                        if (idle && *idle < before && m_activeWatch == id) {
                            QDBusMessage remove = method("RemoveWatch");
                            remove << id;
                            m_bus.send(remove);
                            onWatchFired(id);
                        }
                    },
                    [](const QString&) {});
        });
    }

    // Sends an Add…Watch call and keeps the id it returns, unless the watch was given up
    // meanwhile, in which case the shell is told to forget it.
    void addWatch(const QDBusMessage& add, std::function<void(uint)> keep) {
        const int generation = m_generation;
        ++m_pendingAdds;
        call(
            this, m_bus, add,
            [this, generation, keep = std::move(keep)](const QDBusMessage& reply) {
                --m_pendingAdds;
                const uint id = reply.arguments().value(0).toUInt();
                if (generation != m_generation) {
                    QDBusMessage remove = method("RemoveWatch");
                    remove << id;
                    m_bus.send(remove);
                    return;
                }
                keep(id);
                if (m_firedEarly.removeAll(id) > 0)
                    onWatchFired(id);
                if (m_pendingAdds == 0)
                    m_firedEarly.clear();
            },
            [this](const QString&) { --m_pendingAdds; });
    }

    void rearm() {
        if (!m_threshold)
            return;
        ++m_generation;
        m_idleWatch = m_activeWatch = 0;
        m_firedEarly.clear();
        addIdleWatch();
        if (m_activeWanted)
            addActiveWatch();
    }

    QDBusConnection m_bus;
    QDBusServiceWatcher m_owner;
    std::optional<milliseconds> m_threshold;
    // The idle time last answered, by which a count that started again is recognised.
    std::optional<milliseconds> m_lastAnswer;
    uint m_idleWatch = 0;
    uint m_activeWatch = 0;
    bool m_activeWanted = false;
    int m_generation = 0;
    int m_pendingAdds = 0;
    QList<uint> m_firedEarly;
};

// org.freedesktop.ScreenSaver. Services that own the name without knowing the idle time (GNOME's
// screen saver proxy) answer GetSessionIdleTime with an error, which rules them out at open().
class ScreenSaverIdleSource final : public IdleSource {
    Q_OBJECT
public:
    explicit ScreenSaverIdleSource(QDBusConnection bus) : m_bus(std::move(bus)) {}

    QString name() const override { return QStringLiteral("screensaver"); }
    int features() const override { return answersQueries; }

    void open() override {
        call(
            this, m_bus, idleTimeCall(),
            [this](const QDBusMessage& reply) {
                if (millisecondsIn(reply))
                    Q_EMIT opened();
                else
                    Q_EMIT unusable(QStringLiteral("The screen saver service gave no idle time."));
            },
            [this](const QString& error) {
                Q_EMIT unusable(QStringLiteral("The screen saver service did not tell the idle "
                                               "time: ") +
                                error);
            });
    }

    void queryIdleTime() override {
        call(
            this, m_bus, idleTimeCall(),
            [this](const QDBusMessage& reply) {
                if (const auto idle = millisecondsIn(reply))
                    Q_EMIT idleTime(*idle);
                else
                    Q_EMIT queryFailed(QStringLiteral("The screen saver service gave no number."));
            },
            [this](const QString& error) { Q_EMIT queryFailed(error); });
    }

private:
    static QDBusMessage idleTimeCall() {
        return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                              QStringLiteral("/org/freedesktop/ScreenSaver"),
                                              QStringLiteral("org.freedesktop.ScreenSaver"),
                                              QStringLiteral("GetSessionIdleTime"));
    }

    QDBusConnection m_bus;
};
} // namespace

std::unique_ptr<IdleSource> IdleSources::mutter(const QDBusConnection& bus) {
    return std::make_unique<MutterIdleSource>(bus);
}

std::unique_ptr<IdleSource> IdleSources::screenSaver(const QDBusConnection& bus) {
    return std::make_unique<ScreenSaverIdleSource>(bus);
}

std::vector<std::unique_ptr<IdleSource>> IdleSources::forSession() {
    std::vector<std::unique_ptr<IdleSource>> sources;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    sources.push_back(mutter(bus));
    sources.push_back(screenSaver(bus));
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
        sources.push_back(wayland());
    else
        sources.push_back(x11());
    return sources;
}

#include "DBusIdleSources.moc"
