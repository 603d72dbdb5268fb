#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

// A notification server on its own connection to the test bus, owning
// org.freedesktop.Notifications while it lives. It records every request and either accepts
// it or answers with an error, as a desktop with notifications turned off would. It plays
// sounds (advertises "sound") or not, as the server of a given desktop does.
class FakeNotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    enum class Answer { accept, refuse };
    enum class Sound { plays, silent };

    struct Request {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    explicit FakeNotificationServer(const QString& busAddress, Answer answer = Answer::accept,
                                    Sound sound = Sound::plays);
    ~FakeNotificationServer() override;

    bool ownsName() const { return m_ownsName; }

    std::vector<Request> requests;
    int capabilityRequests = 0;

public Q_SLOTS:
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout, const QDBusMessage& message);

private:
    QString m_name;
    QDBusConnection m_connection;
    Answer m_answer;
    Sound m_sound;
    bool m_ownsName = false;
    uint m_lastId = 0;
};
