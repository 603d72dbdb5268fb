// Signals sent past Qt's D-Bus thread, as another client of the bus receives them.
#include "tray/BusSignal.h"

#include "support/PrivateSessionBus.h"
#include "support/Spin.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

namespace {
// Keeps whole messages, not just their arguments, so that the test can also check the member and
// the sending connection. The slot is found by name through Q_OBJECT, which is why the moc output
// is included at the end.
class Listener : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void onSignal(const QDBusMessage& message) { heard << message; }

public:
    QList<QDBusMessage> heard;
};

struct Case {
    const char* what;
    QStringList arguments;
    // What arrives; the arguments themselves when empty.
    QStringList received;
};
} // namespace

TEST(BusSignal, ArrivesFromTheConnectionWithItsTextsIntactAndInOrder) {
    // Two separately named connections make the signal cross the bus instead of staying within one
    // connection.
    QDBusConnection sender =
        QDBusConnection::connectToBus(PrivateSessionBus::address(), QStringLiteral("sender"));
    QDBusConnection receiver =
        QDBusConnection::connectToBus(PrivateSessionBus::address(), QStringLiteral("receiver"));
    ASSERT_TRUE(sender.isConnected() && receiver.isConnected());
    Listener listener;
    // The empty signal name matches every member of the interface, so the name is checked on
    // arrival. Subscribing comes before sending because the bus does not keep signals for later
    // listeners.
    ASSERT_TRUE(receiver.connect(sender.baseService(), QStringLiteral("/Item"),
                                 QStringLiteral("org.example.Item"), QString(), &listener,
                                 SLOT(onSignal(QDBusMessage))));

    const QString nul = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
    const QList<Case> cases = {
        {"no arguments", {}, {}},
        {"a countdown and its guide", {QStringLiteral(" 24:59"), QStringLiteral(" 00:00")}, {}},
        {"empty texts", {QString(), QString()}, {}},
        {"Vietnamese and emoji", {QStringLiteral("Đang tập trung 🍅"), QStringLiteral("ắ")}, {}},
        {"a long text", {QString(5000, u'ệ')}, {}},
        // D-Bus carries no NUL inside a text: what precedes it goes out.
        {"a NUL inside", {nul}, {QStringLiteral("a")}},
    };
    // All cases go out before the receiver's events are handled, so the position in heard shows
    // whether the order was kept.
    for (const Case& c : cases) {
        QByteArrayList utf8;
        for (const QString& text : c.arguments)
            utf8 << text.toUtf8();
        EXPECT_TRUE(sendBusSignal(sender, "/Item", "org.example.Item", "Changed", utf8)) << c.what;
    }
    // The loop below indexes heard by case, so a missing signal has to end the test here.
    ASSERT_TRUE(spinUntil([&] { return listener.heard.size() == cases.size(); }));
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const QDBusMessage& message = listener.heard[i];
        EXPECT_EQ(message.member(), QStringLiteral("Changed")) << c.what;
        EXPECT_EQ(message.service(), sender.baseService()) << c.what;
        QStringList arrived;
        for (const QVariant& argument : message.arguments())
            arrived << argument.toString();
        EXPECT_EQ(arrived, c.received.isEmpty() ? c.arguments : c.received) << c.what;
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("sender"));
    QDBusConnection::disconnectFromBus(QStringLiteral("receiver"));
}

TEST(BusSignal, NothingGoesOutOnAClosedConnection) {
    // Nothing listens at this path, so the connection is never established and sendBusSignal must
    // report false.
    const QDBusConnection closed = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("closed"));
    EXPECT_FALSE(sendBusSignal(closed, "/Item", "org.example.Item", "Changed"));
    QDBusConnection::disconnectFromBus(QStringLiteral("closed"));
}

#include "BusSignalTest.moc"
