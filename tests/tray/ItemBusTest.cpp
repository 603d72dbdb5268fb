// The item's own connection, as another client of the bus sees it.
#include "tray/ItemBus.h"

#include "support/PrivateSessionBus.h"
#include "support/Spin.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

namespace {
// Keeps each signal as the whole QDBusMessage, so that sender, member and arguments can all be
// compared after the run loop has delivered everything. Its Q_OBJECT stands in a .cpp, which is
// why the file ends by including its own .moc.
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

// Builds the call without sending it. The caller owns the reference that comes back and has to
// unref it, also after handing the message to the connection.
sd_bus_message* nameOwnerCall(ItemBus& bus, const char* name) {
    sd_bus_message* call = nullptr;
    EXPECT_GE(sd_bus_message_new_method_call(bus.bus(), &call, "org.freedesktop.DBus",
                                             "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                             "GetNameOwner"),
              0);
    EXPECT_GE(sd_bus_message_append_basic(call, 's', name), 0);
    return call;
}
} // namespace

TEST(ItemBus, SignalsArriveFromItsConnectionWithTheirTextsIntactAndInOrder) {
    std::unique_ptr<ItemBus> sender = ItemBus::openSession();
    ASSERT_TRUE(sender);
    // Borrowed from the connection: the pointer is good only while sender lives.
    const char* unique = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(sender->bus(), &unique), 0);
    QDBusConnection receiver =
        QDBusConnection::connectToBus(PrivateSessionBus::address(), QStringLiteral("receiver"));
    ASSERT_TRUE(receiver.isConnected());
    Listener listener;
    // The empty signal name subscribes to every signal of this interface, so the member has to be
    // checked below. The subscription comes before the first emission because the bus keeps no
    // signals for those who subscribe later.
    ASSERT_TRUE(receiver.connect(QString::fromLatin1(unique), QStringLiteral("/Item"),
                                 QStringLiteral("org.example.Item"), QString(), &listener,
                                 SLOT(onSignal(QDBusMessage))));

    // Put together from pieces so that the NUL is a real character between two letters: toUtf8
    // gives three bytes, of which one, the "a", is expected to arrive.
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
    // All six signals are handed over before the loop runs again. The long text alone is 5000
    // characters of three bytes, 15000 bytes in UTF-8.
    for (const Case& c : cases) {
        QByteArrayList utf8;
        for (const QString& text : c.arguments)
            utf8 << text.toUtf8();
        EXPECT_TRUE(sender->emitSignal("/Item", "org.example.Item", "Changed", utf8)) << c.what;
    }
    // Waiting for the full count lets index i below pair each signal with its case, which checks
    // the order as well.
    ASSERT_TRUE(spinUntil([&] { return listener.heard.size() == cases.size(); }));
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const QDBusMessage& message = listener.heard[i];
        EXPECT_EQ(message.member(), QStringLiteral("Changed")) << c.what;
        EXPECT_EQ(message.service(), QString::fromLatin1(unique)) << c.what;
        QStringList arrived;
        for (const QVariant& argument : message.arguments())
            arrived << argument.toString();
        // A null QString equals an empty one, so the empty texts compare equal whichever of the
        // two Qt hands back.
        EXPECT_EQ(arrived, c.received.isEmpty() ? c.arguments : c.received) << c.what;
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("receiver"));
}

// More than the socket takes at once: what waits in the queue goes out as the socket drains, with
// nothing else to wake the connection.
TEST(ItemBus, ABurstLargerThanTheSocketTakesArrivesWholeAndInOrder) {
    std::unique_ptr<ItemBus> sender = ItemBus::openSession();
    ASSERT_TRUE(sender);
    const char* unique = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(sender->bus(), &unique), 0);
    // The bus reads as fast as a loop writes; a small send buffer makes the socket fill.
    const int small = 4096;
    // Set on the open connection and before the burst: only writes made after this meet the small
    // buffer.
    ASSERT_EQ(setsockopt(sd_bus_get_fd(sender->bus()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small),
              0);
    QDBusConnection receiver =
        QDBusConnection::connectToBus(PrivateSessionBus::address(), QStringLiteral("drain"));
    Listener listener;
    ASSERT_TRUE(receiver.connect(QString::fromLatin1(unique), QStringLiteral("/Item"),
                                 QStringLiteral("org.example.Item"), QString(), &listener,
                                 SLOT(onSignal(QDBusMessage))));
    // 400 signals of some 20000 bytes are about 8 MB, against a send buffer asked to be 4096
    // bytes.
    constexpr int count = 400;
    const QByteArray filler(20000, 'x');
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(sender->emitSignal("/Item", "org.example.Item", "Changed",
                                       {QByteArray::number(i), filler}));
    // sd-bus asks for POLLOUT while messages wait in its write queue. Without this check the test
    // could pass with nothing ever queued, and so prove nothing about draining.
    EXPECT_TRUE(sd_bus_get_events(sender->bus()) & POLLOUT) << "all went out at once";
    ASSERT_TRUE(spinUntil([&] { return listener.heard.size() == count; }, 20000))
        << listener.heard.size() << " of " << count;
    // The first argument numbers the signals, so a lost or swapped one shows at its own index;
    // ASSERT stops there instead of reporting the hundreds that follow.
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(listener.heard[i].arguments().value(0).toString(), QString::number(i));
    QDBusConnection::disconnectFromBus(QStringLiteral("drain"));
}

// The status item goes with its connection while a call of its may still be unanswered.
TEST(ItemBus, AnswersComeOnTheRunLoopAndNoneAfterTheConnectionWent) {
    std::unique_ptr<ItemBus> bus = ItemBus::openSession();
    ASSERT_TRUE(bus);
    QStringList answers;
    // Sends one question and gives up its own reference at once. The answer is written down later
    // as "name=owned" or "name=error", where an error reply and a reply that cannot be read count
    // alike.
    const auto ask = [&](const char* name) {
        sd_bus_message* call = nameOwnerCall(*bus, name);
        EXPECT_TRUE(bus->call(call, [&answers, name](sd_bus_message* reply) {
            const char* owner = nullptr;
            answers << QString::fromLatin1(name) + u'=' +
                           (sd_bus_message_is_method_error(reply, nullptr) ||
                                    sd_bus_message_read(reply, "s", &owner) < 0
                                ? QStringLiteral("error")
                                : QStringLiteral("owned"));
        }));
        sd_bus_message_unref(call);
    };
    ask("org.freedesktop.DBus");
    ask("org.example.Nobody");
    EXPECT_TRUE(answers.isEmpty()) << "answered before the run loop ran";
    ASSERT_TRUE(spinUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (QStringList{QStringLiteral("org.freedesktop.DBus=owned"),
                                    QStringLiteral("org.example.Nobody=error")}));

    answers.clear();
    ask("org.freedesktop.DBus");
    // The question has gone to the connection and no loop has run since, so its answer is still
    // outstanding when the connection is destroyed.
    bus.reset();
    // The condition is never met, so this simply runs the loop for 200 ms, time enough for a late
    // answer to show up in the list.
    spinUntil([] { return false; }, 200);
    EXPECT_TRUE(answers.isEmpty());
}

#include "ItemBusTest.moc"
