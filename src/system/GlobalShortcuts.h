#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class QDBusServiceWatcher;

// Shortcuts the person binds in the desktop's own settings, offered through the XDG desktop
// portal's GlobalShortcuts interface (KDE Plasma 5.27 and 6, GNOME 48 and later). The session
// lasts as long as this object; a portal that starts later, or again, is met when it takes its
// name. Without a portal that offers the interface nothing happens. Every call is asynchronous.
class GlobalShortcuts final : public QObject {
    Q_OBJECT
public:
    struct Shortcut {
        QString id;
        // Shown in the desktop's dialog: translated when the shortcuts are bound.
        QString description;
    };
    enum class State {
        noPortal,   // no portal on the bus, or one without the interface
        connecting, // the session is being made and the shortcuts listed or bound
        bound,      // the desktop knows the shortcuts; activations arrive
        refused,    // the person turned the shortcuts down in the desktop's dialog
        failed,     // the portal answered with an error
    };
    Q_ENUM(State)

    static inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interfaceName =
        QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

    // watchBus: where the portal's name is followed. openSession: a new connection of this
    // object's own at each portal it meets, closed when the session ends. The portal ties the
    // app id (registered first, where the portal has its host registry) and every request to
    // the connection, so no other part of the program may have called a portal on it; and a
    // portal started again meets a sender it has not seen, whose session path no stale
    // session of the desktop's backend holds.
    // sessionToken: the last part of the session's object path, which KDE Plasma 5.27 names
    // the shortcuts' group after. shortcuts: asked for at each bind.
    GlobalShortcuts(QDBusConnection watchBus, std::function<QDBusConnection()> openSession,
                    QString appId, QString sessionToken, std::function<QList<Shortcut>()> shortcuts,
                    QObject* parent = nullptr);
    ~GlobalShortcuts() override;

    // Looks for the portal now and follows its name from then on.
    void start();

    // A session anew with the portal of the moment, so that the desktop gets the shortcuts as
    // they are now (their names after a change of language).
    void renew();

    State state() const { return m_state; }
    // The session's object path while one is open; empty otherwise.
    QString sessionHandle() const { return m_session; }
    // The portal's error, or the response code, of the last failure.
    QString lastError() const { return m_lastError; }

Q_SIGNALS:
    // The desktop saw the key of the shortcut with this id pressed.
    void activated(const QString& id);
    void stateChanged(GlobalShortcuts::State state);

private Q_SLOTS:
    void onResponse(const QDBusMessage& message);
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);
    void onSessionClosed(const QDBusMessage& message);

private:
    using Answer = std::function<void(uint code, const QVariantMap& results)>;

    void portalOwnerChanged(const QString& owner);
    void begin();
    void checkVersion();
    void createSession();
    void listShortcuts();
    void bindShortcuts();
    // Calls method of the interface with the request's handle_token added to options last,
    // and hands the request's Response to answer. Subscribed before the call, as the portal's
    // request flow asks, at the path the portal will give the request.
    void request(const QString& method, QVariantList arguments, Answer answer);
    void follow(const QString& path, Answer answer);
    void forget(const QString& path);
    // Ends what was made with the portal of the moment, and its connection.
    void reset();
    void setState(State state, const QString& error = {});
    // Replies of another portal, or of another session, arrive too late to be taken.
    bool current(quint64 generation) const { return generation == m_generation; }

    QDBusConnection m_watchBus;
    std::function<QDBusConnection()> m_openSession;
    // The connection of the current portal's session; not connected between portals.
    QDBusConnection m_bus{QString()};
    QString m_appId;
    QString m_sessionToken;
    std::function<QList<Shortcut>()> m_shortcuts;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    QHash<QString, Answer> m_pending;
    QString m_portalOwner;
    QString m_session;
    QString m_lastError;
    State m_state = State::noPortal;
    quint64 m_generation = 0;
    bool m_activatedFollowed = false;
};
