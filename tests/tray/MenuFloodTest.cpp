// Menu clients that call without end, with huge lists, or without reading their answers: the
// timers, the other clients and the program's memory keep their share.
#include "TrayWorld.h"

#include "support/PrivateSessionBus.h"
#include "support/Spin.h"

#include "tray/DBusMenuExporter.h"
#include "tray/ItemBus.h"
#include "tray/StatusItem.h"

#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <systemd/sd-bus.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {
const QString menuPath = QStringLiteral("/MenuBar");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString limitsExceeded = QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded");

// The misbehaving client, started on the bus at address.
class FloodClient {
public:
    // The client gets a copy of this process's environment with the bus address replaced, so it
    // talks to the given bus and not to the one the test was started from. Its standard error
    // passes through to the test's output; standard output stays readable for waitFor.
    FloodClient(const QString& address, const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(MENU_FLOOD_CLIENT), arguments);
        EXPECT_TRUE(m_process.waitForStarted(5000));
    }
    // Closing its input comes first and leaves the client 5 s to end on its own; only then is it
    // killed. The last wait lets QProcess see the end of a killed client, as it must not be
    // destroyed with the process still running.
    ~FloodClient() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    FloodClient(const FloodClient&) = delete;
    FloodClient& operator=(const FloodClient&) = delete;

    // Runs the loop until the client printed a line beginning so; the line, or empty.
    QString waitFor(const QString& start, int milliseconds = 5000) {
        // Stays empty on a timeout and when the client ends without printing such a line, so
        // callers compare the text and need no second result.
        QString found;
        spinUntil(
            [&] {
                // Lines that do not match are read and dropped: ask for lines in the order the
                // client prints them. What is already buffered is read before the state is looked
                // at, so the last line of a client that has just ended is still found.
                while (m_process.canReadLine()) {
                    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                    if (line.startsWith(start)) {
                        found = line;
                        return true;
                    }
                }
                return m_process.state() == QProcess::NotRunning;
            },
            milliseconds);
        return found;
    }
    void finishInput() { m_process.closeWriteChannel(); }
    // With 0 it asks whether the client has ended by now; a larger number gives it that long, with
    // the loop running.
    bool finished(int milliseconds) {
        return spinUntil([&] { return m_process.state() == QProcess::NotRunning; }, milliseconds);
    }

private:
    QProcess m_process;
};

class MenuFlood : public TrayWorld {
protected:
    void SetUp() override {
        TrayWorld::SetUp();
        host = &launchOnPanel();
    }
    FakeStatusHost* host = nullptr;
};

// Wall time, including all that the run loop does while work spins it: the time a caller really
// waits.
qint64 millisecondsOf(const std::function<void()>& work) {
    QElapsedTimer elapsed;
    elapsed.start();
    work();
    return elapsed.elapsed();
}
} // namespace

TEST_F(MenuFlood, OpeningsKeptOutstandingLeaveTimersAndOtherClientsTheirTurn) {
    // A menu that takes its time to build, as one reading a long history may: the item's
    // connection then always has a call waiting.
    QObject::connect(app->statusItem()->menu(), &QMenu::aboutToShow, [] {
        // Burns 2 ms (2000000 ns) of this thread for each opening. Sleeping elsewhere would not
        // do: the timers and the other connection are served by the same thread, and it is their
        // turn that is measured.
        QElapsedTimer busy;
        busy.start();
        while (busy.nsecsElapsed() < 2000000) {
        }
    });
    for (const char* method : {"AboutToShow", "AboutToShowGroup"}) {
        // A period's end as the run loop's timer brings it, due while the flood runs.
        QElapsedTimer since;
        since.start();
        // -1 stands for not fired yet; afterwards it holds the milliseconds since the start, which
        // would be near 1000 on an idle loop.
        qint64 fired = -1;
        QTimer::singleShot(1000, [&] { fired = since.elapsed(); });
        FloodClient flood(PrivateSessionBus::address(),
                          {QStringLiteral("keep"), host->itemService(), QString::fromLatin1(method),
                           QStringLiteral("64"), QStringLiteral("3")});
        // The measurements count only once the client is at work, and its line must be heard
        // before the timer is due, or the timer would not have to compete with the flood.
        ASSERT_EQ(flood.waitFor(QStringLiteral("flooding")), QStringLiteral("flooding")) << method;
        EXPECT_LT(since.elapsed(), 1000) << method << ": the run loop heard of the client late";
        // This read goes over the connection that is being flooded, so it shows whether one more
        // call gets its turn among the client's.
        qint64 read = millisecondsOf([&] {
            EXPECT_EQ(host->itemProperty(QStringLiteral("Status")).toString(),
                      QStringLiteral("Active"));
        });
        EXPECT_LT(read, 1000) << method << ": the item's property waited behind the flood";
        // The other connection, where `pomari status` asks.
        read = millisecondsOf([&] {
            QDBusMessage ask = QDBusMessage::createMethodCall(
                QStringLiteral("org.pomari.Pomari"), QStringLiteral("/org/pomari/Pomari"),
                QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
            // Sent without blocking, then waited for with the loop running. The limit of 3000 ms
            // lies above the 1000 ms allowed, so a missing answer still ends the wait and fails
            // the check on the time.
            QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(ask));
            spinUntil([&] { return watcher.isFinished(); }, 3000);
        });
        EXPECT_LT(read, 1000) << method << ": Qt's connection waited behind the flood";
        ASSERT_TRUE(spinUntil([&] { return fired >= 0; }, 4000)) << method;
        // Due at 1000 ms and allowed to be up to another 1000 late: 1400 passes, 2100 does not.
        EXPECT_LT(fired, 1000 + 1000) << method << ": the timer waited behind the flood";
        // Had the client ended already, the times above would have been taken on a quiet bus and
        // would say nothing.
        EXPECT_FALSE(flood.finished(0)) << method << ": measured after the flood";
        const QString answered = flood.waitFor(QStringLiteral("answered"), 5000);
        EXPECT_TRUE(answered.startsWith(QStringLiteral("answered"))) << method;
    }
}

TEST_F(MenuFlood, HugeListsOfNamesOrIdsAreRefusedAtOnce) {
    QStringList names;
    // All 100000 names differ, so dropping repeats would not shorten the list.
    for (int i = 0; i < 100000; ++i)
        names << QStringLiteral("label%1").arg(i);
    // The opposite of the names: one id 100000 times. The refusal has to go by the length of the
    // list, not by how many different ids are in it.
    QList<int> ids(100000, 0);
    struct Call {
        const char* method;
        QVariantList arguments;
    };
    // Each call carries one huge list and leaves any other empty, so each list is shown to be
    // limited by itself. The ids are wrapped with fromValue to travel as an array of integers; a
    // QVariantList would go out as an array of variants.
    const QList<Call> calls = {
        {"GetLayout", {0, -1, names}},
        {"GetGroupProperties", {QVariant::fromValue(QList<int>()), names}},
        {"GetGroupProperties", {QVariant::fromValue(ids), QStringList()}},
        {"AboutToShowGroup", {QVariant::fromValue(ids)}},
    };
    for (const Call& c : calls) {
        QDBusMessage reply;
        const qint64 took = millisecondsOf([&] {
            // The time includes packing the list and carrying it over the bus, not just the
            // refusal.
            reply = host->call(menuPath, menuInterface, QString::fromLatin1(c.method), c.arguments);
        });
        EXPECT_EQ(reply.errorName().toStdString(), limitsExceeded.toStdString()) << c.method;
        EXPECT_LT(took, 1000) << c.method;
    }
    // The names a panel sends still work, repeated or not.
    const QStringList usual = {QStringLiteral("type"),    QStringLiteral("label"),
                               QStringLiteral("enabled"), QStringLiteral("visible"),
                               QStringLiteral("label"),   QStringLiteral("toggle-type")};
    const QDBusMessage reply =
        host->call(menuPath, menuInterface, QStringLiteral("GetLayout"), {0, -1, usual});
    // Has to hold before at(1) below: an error reply carries no layout there. In a good reply the
    // revision comes first and the layout second.
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const auto layout = qdbus_cast<DBusMenuLayoutItem>(reply.arguments().at(1));
    ASSERT_FALSE(layout.children.isEmpty());
    EXPECT_TRUE(layout.children.first().properties.contains(QStringLiteral("label")));
}

// A menu on a connection of the test's own.
class OwnMenu : public ::testing::Test {
protected:
    // The exporter is made last, when the connection is open and the menu has its 30 rows.
    void SetUp() override {
        bus = ItemBus::openSession();
        ASSERT_TRUE(bus);
        const char* unique = nullptr;
        ASSERT_GE(sd_bus_get_unique_name(bus->bus(), &unique), 0);
        name = QString::fromLatin1(unique);
        for (int i = 0; i < 30; ++i)
            menu.addAction(QStringLiteral("Row number %1 of the menu").arg(i));
        QObject::connect(&menu, &QMenu::aboutToShow, [this] { ++built; });
        exporter = std::make_unique<DBusMenuExporter>(&menu, bus.get());
    }

    std::unique_ptr<ItemBus> bus;
    QString name;
    QMenu menu;
    // Times the menu was told it is about to show, which is when it would be rebuilt; a test sets
    // it back to 0 before each burst.
    int built = 0;
    // Declared last and so destroyed first, while the menu and the connection it was given as
    // plain pointers still exist.
    std::unique_ptr<DBusMenuExporter> exporter;
};

TEST_F(OwnMenu, ABurstOfOpeningsRebuildsTheMenuOncePerTurn) {
    for (const char* method : {"AboutToShow", "AboutToShowGroup"}) {
        built = 0;
        FloodClient flood(
            PrivateSessionBus::address(),
            {QStringLiteral("burst"), name, QString::fromLatin1(method), QStringLiteral("64")});
        // Waiting for the line also runs the loop in which the exporter answers, so the whole
        // burst is served inside this call.
        EXPECT_EQ(flood.waitFor(QStringLiteral("answered")), QStringLiteral("answered 64 errors 0"))
            << method;
        EXPECT_GE(built, 1) << method;
        // One rebuild for each turn of the loop, and two to spare for turns the burst fills only
        // in part. With 16 messages a turn, say, 64 calls could cause at most 64 / 16 + 2 = 6
        // rebuilds, not 64.
        EXPECT_LE(built, 64 / ItemBus::messagesPerTurn + 2) << method;
    }
}

namespace {
// The second field of statm is the resident set in pages: 2500 pages of 4096 bytes give 10000 kB.
// It returns 0 when the file cannot be opened or has too few fields.
long residentKilobytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}
} // namespace

// A peer that never reads: the bus takes the item's answers slower than the item writes them (a
// small socket buffer makes sure of it), and what the item has not read waits at the bus.
TEST(MenuFloodUnread, AnswersThatCannotGoOutDoNotPileUp) {
    std::unique_ptr<ItemBus> bus = ItemBus::openSession();
    ASSERT_TRUE(bus);
    const char* unique = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(bus->bus(), &unique), 0);
    const int small = 4096;
    ASSERT_EQ(setsockopt(sd_bus_get_fd(bus->bus()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small),
              0);
    QMenu menu;
    for (int i = 0; i < 30; ++i)
        menu.addAction(QStringLiteral("Row number %1 of the menu").arg(i));
    DBusMenuExporter exporter(&menu, bus.get());
    DBusMenuLayoutItem layout;
    // One layout is built before memory is first measured, so what a first build leaves allocated
    // is not taken for growth.
    exporter.GetLayout(0, -1, {}, layout);

    // Counts messages, not bytes, that sd-bus still holds for writing; n stays 0 should the call
    // fail.
    const auto queued = [&] {
        std::uint64_t n = 0;
        sd_bus_get_n_queued_write(bus->bus(), &n);
        return n;
    };
    const long before = residentKilobytes();
    std::uint64_t peak = 0;
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           PrivateSessionBus::address());
        QProcess flood;
        flood.setProcessEnvironment(environment);
        flood.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        flood.start(
            QStringLiteral(MENU_FLOOD_CLIENT),
            {QStringLiteral("unread"), QString::fromLatin1(unique), QStringLiteral("4000")});
        // The queue is sampled each time the condition is tried, so peak is the highest value seen
        // between turns of the loop.
        ASSERT_TRUE(spinUntil(
            [&] {
                peak = std::max(peak, queued());
                return flood.canReadLine();
            },
            10000));
        EXPECT_EQ(flood.readLine().trimmed(), QByteArray("sent"));
        // The answers the item gave meanwhile still wait; what it has not read waits at the bus.
        spinUntil(
            [&] {
                peak = std::max(peak, queued());
                return false;
            },
            500);
        const long grown = residentKilobytes() - before;
        std::printf("queued at most %llu answers; resident memory grew by %ld kB\n",
                    static_cast<unsigned long long>(peak), grown);
        // Shows that the queue did reach the point where calls are held back; without it the upper
        // limit below would also hold for a queue that never filled.
        EXPECT_GE(peak, ItemBus::holdCallsAtQueued) << "the bus took every answer";
        EXPECT_LE(peak, ItemBus::holdCallsAtQueued + 2);
#if !defined(__SANITIZE_ADDRESS__)
        // The sanitizer keeps freed memory aside for a while: there each answer's churn counts.
        EXPECT_LT(grown, 8 * 1024);
#endif
        // Ends the client inside this block, as the check after it needs the peer gone from the
        // bus.
        flood.closeWriteChannel();
        EXPECT_TRUE(flood.waitForFinished(5000));
    }
    // Once the peer went, what waited for it is gone.
    EXPECT_TRUE(spinUntil([&] { return queued() == 0; }));
}
