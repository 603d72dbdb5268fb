/*
 * Runs every change to the desktop's do-not-disturb as a step in a queue, one at a time and from
 * the event loop. Engaging asks the bus which notification server runs, puts back any leftover
 * setting, reads the current one, stores it where the switch calls for that, and only then turns
 * do-not-disturb on. Releasing reads again and writes the old setting back only if do-not-disturb
 * is still on. The defaults entry links one run to the next: it is written before a change and
 * removed once there is nothing left to put back. Each step must call its done callback exactly
 * once, or the queue stalls or overlaps.
 */
#include "system/DoNotDisturb.h"

#include "platform/Defaults.h"
#include "system/NotificationsProxy.h"
#include "system/dnd/Servers.h"
#include "system/dnd/Switch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QJsonObject>

#include <optional>
#include <utility>

namespace {
using dnd::Setting;
using dnd::Switch;

struct Identity {
    QString name;
    QString vendor;
};

// While this holds a value, detect() takes it as the server's answer and does not ask the bus. It
// is shared by all instances.
std::optional<Identity>& identityForTesting() {
    static std::optional<Identity> identity;
    return identity;
}

// Null keeps "never set" apart from "set to off": {on false, unset true} becomes null, {on false,
// unset false} becomes false.
QJsonValue toJson(const Setting& setting) {
    return setting.unset ? QJsonValue(QJsonValue::Null) : QJsonValue(setting.on);
}

// The reverse of toJson(). An absent key reads as undefined, which is neither null nor a boolean,
// so it gives nullopt and is not mistaken for a setting that was never made.
std::optional<Setting> settingFromJson(const QJsonValue& value) {
    if (value.isNull())
        return Setting{false, true};
    if (value.isBool())
        return Setting{value.toBool(), false};
    return std::nullopt;
}

void store(const dnd::Server& server, const Setting& previous) {
    Defaults::standard().setObject(QLatin1String(DoNotDisturb::storeKey),
                                   QJsonObject{{QStringLiteral("backend"), server.id},
                                               {QStringLiteral("previous"), toJson(previous)}});
}

void forget() {
    Defaults::standard().remove(QLatin1String(DoNotDisturb::storeKey));
}
} // namespace

DoNotDisturb::DoNotDisturb(QObject* parent)
    : QObject(parent), m_bus(QDBusConnection::sessionBus()) {
    // Another server may take over (a desktop restarts its own, or the person switches): the
    // backend follows it.
    auto* watcher = new QDBusServiceWatcher(QLatin1String(NotificationsProxy::service), m_bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    // Detection goes through the queue as well, so a change of owner cannot swap m_server while an
    // engage or release is under way.
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this] { enqueue([this](std::function<void()> done) { detect(std::move(done)); }); });
    // Queued, so availableChanged() comes after the constructor returned and the creator has had a
    // chance to connect to it.
    enqueue([this](std::function<void()> done) { detect(std::move(done)); });
}

DoNotDisturb::~DoNotDisturb() = default;

QString DoNotDisturb::backendName() const {
    return m_server ? m_server->label : QString();
}

DoNotDisturb::Backend DoNotDisturb::backend() const {
    return m_server ? m_server->backend : Backend::none;
}

DoNotDisturb::Backend DoNotDisturb::backendFor(const QString& name, const QString& vendor) {
    const dnd::Server* server = dnd::serverFor(name, vendor);
    return server ? server->backend : Backend::none;
}

void DoNotDisturb::setServerForTesting(const QString& name, const QString& vendor) {
    if (name.isEmpty())
        identityForTesting().reset();
    else
        identityForTesting() = Identity{name, vendor};
}

void DoNotDisturb::engage(const QString& reason) {
    enqueue([this, reason](std::function<void()> done) { doEngage(reason, std::move(done)); });
}

void DoNotDisturb::release(std::function<void()> then) {
    // then runs before done(), so the next step waits for it. An engage() called from then is only
    // appended to the queue.
    enqueue([this, then = std::move(then)](std::function<void()> done) {
        doRelease([then, done = std::move(done)] {
            if (then)
                then();
            done();
        });
    });
}

void DoNotDisturb::restoreLeftover(std::function<void()> then) {
    enqueue([this, then = std::move(then)](std::function<void()> done) {
        restoreStored([then, done = std::move(done)] {
            if (then)
                then();
            done();
        });
    });
}

void DoNotDisturb::enqueue(Step step) {
    m_steps.push_back(std::move(step));
    // Started from the event loop, so that every callback runs after the call that asked.
    if (!m_running) {
        // Stays true from the first queued step until runNext() finds the queue empty, so only one
        // chain of runNext() calls exists at a time.
        m_running = true;
        QMetaObject::invokeMethod(this, &DoNotDisturb::runNext, Qt::QueuedConnection);
    }
}

void DoNotDisturb::runNext() {
    if (m_steps.empty()) {
        m_running = false;
        return;
    }
    // Taken off the queue before it runs, as the step may enqueue others. This local copy is gone
    // once runNext() returns, possibly before a reply arrives, so asynchronous callbacks must
    // capture what they need by value.
    Step step = std::move(m_steps.front());
    m_steps.pop_front();
    // The next step starts from the event loop too: a step that finished at once does not nest
    // the following ones.
    step([this] { QMetaObject::invokeMethod(this, &DoNotDisturb::runNext, Qt::QueuedConnection); });
}

void DoNotDisturb::detect(std::function<void()> done) {
    if (const auto& identity = identityForTesting()) {
        takeServer(identity->name, identity->vendor);
        done();
        return;
    }
    if (!m_bus.isConnected()) {
        takeServer({}, {});
        done();
        return;
    }
    const QDBusMessage call = dnd::notificationsCall(
        NotificationsProxy::path, NotificationsProxy::interface, "GetServerInformation");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, dnd::callTimeoutMs), this);
    // With this as the context, a reply that comes after the object is destroyed runs nothing, and
    // done is never called.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, done = std::move(done)] {
                watcher->deleteLater();
                const QDBusMessage reply = watcher->reply();
                const QVariantList args = reply.arguments();
                // The first two values of the reply are the name and the vendor. An error, a
                // timeout or a shorter reply counts as no server.
                if (dnd::isError(reply) || args.size() < 2)
                    takeServer({}, {});
                else
                    takeServer(args.at(0).toString(), args.at(1).toString());
                done();
            });
}

void DoNotDisturb::takeServer(const QString& name, const QString& vendor) {
    // Set before the early return below, so a server that has no row in the table still has its
    // name reported.
    m_serverName = name;
    const dnd::Server* server = dnd::serverFor(name, vendor);
    if (server == m_server)
        return;
    // Going from one known server to another changes the backend but not the availability, so no
    // signal is emitted; going from a known one to none emits availableChanged(false).
    const bool wasAvailable = available();
    m_server = server;
    if (available() != wasAvailable)
        Q_EMIT availableChanged(available());
}

void DoNotDisturb::doEngage(const QString& reason, std::function<void()> done) {
    // A second engage() must not read the setting again: it would find Pomari's own do-not-disturb
    // on, take it for the person's and drop m_active, leaving nothing to put back.
    if (m_engaged) {
        done();
        return;
    }
    // The server of this moment, not the one of the last answer.
    detect([this, reason, done = std::move(done)]() mutable {
        if (!available()) {
            done();
            return;
        }
        // Whatever an earlier run left on is put back first: it, not that run's change, is
        // the person's setting.
        restoreStored([this, reason, done = std::move(done)]() mutable {
            const dnd::Server* server = m_server;
            // The callbacks share ownership of the switch, which keeps it alive while its answers
            // are pending.
            std::shared_ptr<Switch> sw = dnd::makeSwitch(*server, m_bus, this, reason);
            sw->read([this, sw, server, done = std::move(done)](std::optional<Setting> now) {
                // Without a known previous setting there would be nothing to put back, so nothing
                // is changed and engaged() stays false.
                if (!now) {
                    done();
                    return;
                }
                if (now->on) {
                    // The person's own: theirs to end, nothing to put back.
                    m_active.reset();
                    setEngaged(true);
                    done();
                    return;
                }
                sw->previous = *now;
                // Stored before the change: a crash at any later moment finds it.
                if (sw->stored())
                    store(*server, *now);
                sw->write(Setting{true, false}, [this, sw, done = std::move(done)](bool ok) {
                    if (!ok) {
                        // Nothing was turned on, so the entry must go: left behind, it could later
                        // make restoreStored() undo a do-not-disturb the person turned on.
                        if (sw->stored())
                            forget();
                        done();
                        return;
                    }
                    m_active = sw;
                    setEngaged(true);
                    done();
                });
            });
        });
    });
}

void DoNotDisturb::doRelease(std::function<void()> done) {
    if (!m_engaged) {
        done();
        return;
    }
    // m_active is emptied at once, but m_engaged stays true until finish runs, after the desktop
    // has answered.
    std::shared_ptr<Switch> sw = std::move(m_active);
    m_active.reset();
    if (!sw) {
        setEngaged(false);
        done();
        return;
    }
    // The state changes before done(), so engaged() is already false when the caller's then runs.
    auto finish = [this, done = std::move(done)] {
        setEngaged(false);
        done();
    };
    sw->read([sw, finish = std::move(finish)](std::optional<Setting> now) mutable {
        if (!now) {
            // Out of reach: a setting that outlives the server is tried again at the next
            // launch; one that lived in the server only ended with it.
            if (sw->stored() && !sw->lasting())
                forget();
            finish();
            return;
        }
        if (!now->on) {
            // The person ended it themselves: their choice stands.
            if (sw->stored())
                forget();
            finish();
            return;
        }
        sw->write(sw->previous, [sw, finish = std::move(finish)](bool ok) mutable {
            // A failed write keeps the entry if the setting is lasting; the next engage() or
            // restoreLeftover() then tries again.
            if (sw->stored() && (ok || !sw->lasting()))
                forget();
            finish();
        });
    });
}

void DoNotDisturb::restoreStored(std::function<void()> done) {
    const std::optional<QJsonObject> stored =
        Defaults::standard().dictionary(QLatin1String(storeKey));
    // While engaged, what is stored is this run's own, put back by release().
    if (!stored || m_engaged) {
        done();
        return;
    }
    // Looked up by the stored id, not taken from m_server: the person may have changed desktops
    // since, and the setting belongs to the old one.
    const dnd::Server* server =
        dnd::serverWithId(stored->value(QStringLiteral("backend")).toString());
    const std::optional<Setting> previous =
        settingFromJson(stored->value(QStringLiteral("previous")));
    std::shared_ptr<Switch> sw = server ? dnd::makeSwitch(*server, m_bus, this) : nullptr;
    // An entry with an unknown server, an unreadable previous value or a switch that does not use
    // the store can never be acted on, so it is dropped.
    if (!sw || !previous || !sw->stored()) {
        forget();
        done();
        return;
    }
    sw->read([sw, previous, done = std::move(done)](std::optional<Setting> now) mutable {
        if (!now) {
            if (!sw->lasting())
                forget();
            done();
            return;
        }
        // Already off, so there is nothing to undo, and writing the old value could override a
        // later choice.
        if (!now->on) {
            forget();
            done();
            return;
        }
        sw->write(*previous, [sw, done = std::move(done)](bool ok) {
            if (ok || !sw->lasting())
                forget();
            done();
        });
    });
}

void DoNotDisturb::setEngaged(bool engaged) {
    if (engaged == m_engaged)
        return;
    m_engaged = engaged;
    Q_EMIT engagedChanged(engaged);
}
