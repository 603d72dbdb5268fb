#include "system/GlobalShortcuts.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <utility>

namespace {
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString registryInterface = QStringLiteral("org.freedesktop.host.portal.Registry");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// A shortcut as the interface carries it: (s id, a{sv} properties).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;
} // namespace

Q_DECLARE_METATYPE(PortalShortcut)
Q_DECLARE_METATYPE(PortalShortcuts)

namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Unique across every object on every connection of the process: two sessions on one
// connection must not share a request's path.
QString nextToken() {
    static quint64 counter = 0;
    return QStringLiteral("pomari_%1").arg(++counter);
}

// Where the portal puts a request or session of this connection made with token: the sender's
// unique name without its ':' and with '_' for '.'.
QString portalObjectPath(const QString& kind, const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/%1/%2/%3").arg(kind, sender, token);
}

// The descriptions by id of a ListShortcuts or BindShortcuts result; the shortcuts may come as
// the marshalled array or, from a peer on the same process, already demarshalled.
QHash<QString, QString> shortcutDescriptions(const QVariant& value) {
    PortalShortcuts shortcuts;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> shortcuts;
    else
        shortcuts = value.value<PortalShortcuts>();
    QHash<QString, QString> descriptions;
    for (const PortalShortcut& shortcut : shortcuts)
        descriptions.insert(shortcut.id,
                            shortcut.properties.value(QStringLiteral("description")).toString());
    return descriptions;
}

// No preferred key: the person chooses one in the desktop's dialog, where a suggestion might
// take a key another program already uses.
PortalShortcuts toPortal(const QList<GlobalShortcuts::Shortcut>& shortcuts) {
    PortalShortcuts offered;
    for (const GlobalShortcuts::Shortcut& shortcut : shortcuts)
        offered.append({shortcut.id, {{QStringLiteral("description"), shortcut.description}}});
    return offered;
}
} // namespace

GlobalShortcuts::GlobalShortcuts(QDBusConnection watchBus,
                                 std::function<QDBusConnection()> openSession, QString appId,
                                 QString sessionToken, std::function<QList<Shortcut>()> shortcuts,
                                 QObject* parent)
    : QObject(parent), m_watchBus(std::move(watchBus)), m_openSession(std::move(openSession)),
      m_appId(std::move(appId)), m_sessionToken(std::move(sessionToken)),
      m_shortcuts(std::move(shortcuts)) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcuts>();
}

GlobalShortcuts::~GlobalShortcuts() {
    m_watcher.reset();
    reset();
}

void GlobalShortcuts::start() {
    if (!m_watchBus.isConnected() || m_watcher)
        return;
    m_watcher = std::make_unique<QDBusServiceWatcher>(portalService, m_watchBus,
                                                      QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                portalOwnerChanged(owner);
            });
    // Only a portal that runs already: starting one on demand belongs to the desktop, which
    // starts it with the session where it offers one.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    ask << portalService;
    auto* watch = new QDBusPendingCallWatcher(m_watchBus.asyncCall(ask), this);
    const quint64 generation = m_generation;
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this, watch, generation] {
        watch->deleteLater();
        const QDBusPendingReply<QString> reply = *watch;
        // The watcher may have seen the name first.
        if (current(generation) && reply.isValid() && m_state == State::noPortal)
            portalOwnerChanged(reply.value());
    });
}

void GlobalShortcuts::portalOwnerChanged(const QString& owner) {
    m_portalOwner = owner;
    reset();
    if (!owner.isEmpty())
        begin();
}

void GlobalShortcuts::renew() {
    if (!m_portalOwner.isEmpty())
        portalOwnerChanged(m_portalOwner);
}

void GlobalShortcuts::begin() {
    m_bus = m_openSession();
    if (!m_bus.isConnected()) {
        setState(State::failed, m_bus.lastError().message());
        return;
    }
    setState(State::connecting);
    const quint64 generation = m_generation;
    // The host registry (xdg-desktop-portal 1.19.4 and later) takes the app id only before
    // any other call to a portal on the connection. Older portals have none and read the id
    // from the program's systemd unit, if any; either way a refusal leaves the portal to name
    // the program as it can.
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, registryInterface,
                                                       QStringLiteral("Register"));
    call << m_appId << QVariantMap();
    auto* watch = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this, watch, generation] {
        watch->deleteLater();
        if (current(generation))
            checkVersion();
    });
}

void GlobalShortcuts::checkVersion() {
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath,
                                                       propertiesInterface, QStringLiteral("Get"));
    call << interfaceName << QStringLiteral("version");
    auto* watch = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const quint64 generation = m_generation;
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this, watch, generation] {
        watch->deleteLater();
        if (!current(generation))
            return;
        const QDBusPendingReply<QDBusVariant> reply = *watch;
        // A portal whose desktop has no backend for the interface does not export it.
        if (!reply.isValid() || reply.value().variant().toUInt() < 1) {
            setState(State::noPortal, reply.isError() ? reply.error().message() : QString());
            return;
        }
        createSession();
    });
}

void GlobalShortcuts::createSession() {
    // The shortcuts go with the session too, as the interface's first draft had it: KDE
    // Plasma 5.27's backend takes them only there (its BindShortcuts opens the settings page
    // and binds nothing), and xdg-desktop-portal 1.16 passes them on. Later portals drop the
    // option, and their backends bind through BindShortcuts.
    QVariantMap options{
        {QStringLiteral("session_handle_token"), m_sessionToken},
        {QStringLiteral("shortcuts"), QVariant::fromValue(toPortal(m_shortcuts()))}};
    request(QStringLiteral("CreateSession"), {options},
            [this](uint code, const QVariantMap& results) {
                // A string in the interface as published; an object path would mean the same.
                const QVariant handle = results.value(QStringLiteral("session_handle"));
                const QString session = handle.canConvert<QDBusObjectPath>()
                                            ? handle.value<QDBusObjectPath>().path()
                                            : handle.toString();
                if (code != 0 || session.isEmpty()) {
                    setState(code == 1 ? State::refused : State::failed,
                             QStringLiteral("CreateSession: response %1").arg(code));
                    return;
                }
                m_session = session;
                m_bus.connect(portalService, m_session, sessionInterface, QStringLiteral("Closed"),
                              this, SLOT(onSessionClosed(QDBusMessage)));
                listShortcuts();
            });
}

void GlobalShortcuts::listShortcuts() {
    request(QStringLiteral("ListShortcuts"), {QDBusObjectPath(m_session), QVariantMap()},
            [this](uint code, const QVariantMap& results) {
                if (code != 0) {
                    setState(State::failed, QStringLiteral("ListShortcuts: response %1").arg(code));
                    return;
                }
                const QHash<QString, QString> known =
                    shortcutDescriptions(results.value(QStringLiteral("shortcuts")));
                // Bound again where one is missing, or named in another language than Pomari's
                // now: the desktop shows the names Pomari gave.
                for (const Shortcut& shortcut : m_shortcuts()) {
                    const auto found = known.constFind(shortcut.id);
                    if (found == known.constEnd() || *found != shortcut.description) {
                        bindShortcuts();
                        return;
                    }
                }
                setState(State::bound);
            });
}

void GlobalShortcuts::bindShortcuts() {
    // No window to lay the dialog over: the program lives in the panel.
    request(QStringLiteral("BindShortcuts"),
            {QDBusObjectPath(m_session), QVariant::fromValue(toPortal(m_shortcuts())), QString(),
             QVariantMap()},
            [this](uint code, const QVariantMap& results) {
                const auto bound = results.constFind(QStringLiteral("shortcuts"));
                // A backend that answers without binding any (KDE Plasma 5.27's, whose bind
                // only opens its settings page) leaves nothing to press.
                if (code == 0 && bound != results.constEnd() &&
                    shortcutDescriptions(*bound).isEmpty())
                    setState(State::failed, QStringLiteral("BindShortcuts: none bound"));
                else if (code == 0)
                    setState(State::bound);
                else
                    setState(code == 1 ? State::refused : State::failed,
                             QStringLiteral("BindShortcuts: response %1").arg(code));
            });
}

void GlobalShortcuts::request(const QString& method, QVariantList arguments, Answer answer) {
    const QString token = nextToken();
    const QString expected = portalObjectPath(QStringLiteral("request"), m_bus, token);
    follow(expected, answer);
    QVariantMap options = arguments.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, interfaceName, method);
    call.setArguments(arguments);
    if (!m_activatedFollowed && method == QLatin1String("CreateSession")) {
        m_activatedFollowed = m_bus.connect(
            portalService, portalPath, interfaceName, QStringLiteral("Activated"), this,
            SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    }
    auto* watch = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const quint64 generation = m_generation;
    connect(watch, &QDBusPendingCallWatcher::finished, this,
            [this, watch, generation, expected, method, answer] {
                watch->deleteLater();
                if (!current(generation))
                    return;
                const QDBusPendingReply<QDBusObjectPath> reply = *watch;
                if (!reply.isValid()) {
                    forget(expected);
                    setState(State::failed,
                             method + QStringLiteral(": ") + reply.error().message());
                    return;
                }
                // A portal older than the documented path gives another one.
                const QString path = reply.value().path();
                if (path != expected && m_pending.contains(expected)) {
                    forget(expected);
                    follow(path, answer);
                }
            });
}

void GlobalShortcuts::follow(const QString& path, Answer answer) {
    m_pending.insert(path, std::move(answer));
    m_bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                  SLOT(onResponse(QDBusMessage)));
}

void GlobalShortcuts::forget(const QString& path) {
    if (m_pending.remove(path))
        m_bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(QDBusMessage)));
}

void GlobalShortcuts::onResponse(const QDBusMessage& message) {
    const auto found = m_pending.constFind(message.path());
    const QVariantList arguments = message.arguments();
    if (found == m_pending.constEnd() || arguments.size() != 2)
        return;
    const Answer answer = found.value();
    forget(message.path());
    QVariantMap results;
    if (arguments.at(1).canConvert<QDBusArgument>())
        arguments.at(1).value<QDBusArgument>() >> results;
    else
        results = arguments.at(1).toMap();
    answer(arguments.at(0).toUInt(), results);
}

void GlobalShortcuts::onActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                  const QVariantMap&) {
    // Another session of the same connection, or one of an earlier portal, is not ours.
    if (m_session.isEmpty() || session.path() != m_session)
        return;
    for (const Shortcut& shortcut : m_shortcuts()) {
        if (shortcut.id == id) {
            Q_EMIT activated(id);
            return;
        }
    }
}

void GlobalShortcuts::onSessionClosed(const QDBusMessage& message) {
    if (message.path() != m_session)
        return;
    reset();
    setState(State::failed, QStringLiteral("the portal closed the session"));
}

void GlobalShortcuts::reset() {
    ++m_generation;
    for (const QString& path : m_pending.keys())
        forget(path);
    m_session.clear();
    m_activatedFollowed = false;
    // Closing the connection ends the session too: the portal drops what a gone peer owned.
    const QString name = m_bus.name();
    m_bus = QDBusConnection(QString());
    if (!name.isEmpty())
        QDBusConnection::disconnectFromBus(name);
    setState(State::noPortal);
}

void GlobalShortcuts::setState(State state, const QString& error) {
    if (!error.isEmpty())
        m_lastError = error;
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}
