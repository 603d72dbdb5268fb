/*
 * Runs the app against a panel played by FakeStatusHost and compares what it announces with what
 * the panel then reads. A tray test sets how the panel shows the time before the launch, moves the
 * app on with start, togglePause or pass, and counts signals since the last forget, after a sync
 * has made sure they arrived. Small helpers turn D-Bus values back into pixmaps, tooltips and
 * descriptions. The delays some tests shorten are static in StatusItem and outlive the test, so
 * each such test sets them back.
 */
#include "TrayWorld.h"

#include "app/TimerWindow.h"
#include "support/Spin.h"

#include "tray/StatusItem.h"
#include "tray/StatusNotifierItem.h"
#include "tray/TimeIcon.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QtEndian>

#include <limits>

namespace {
// The property arrives as a QDBusArgument still in its wire form, since Qt unpacks only basic
// types by itself; qdbus_cast reads it into the item's own type.
QList<SniPixmap> pixmapsOf(const QVariant& value) {
    return qdbus_cast<QList<SniPixmap>>(value.value<QDBusArgument>());
}

SniToolTip toolTipOf(const QVariant& value) {
    return qdbus_cast<SniToolTip>(value.value<QDBusArgument>());
}

QVariantMap allProperties(FakeStatusHost& host) {
    const QDBusMessage reply = host.call(
        QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"), {QStringLiteral("org.kde.StatusNotifierItem")});
    // A reply without arguments becomes an empty map, as first() must not be called on an empty
    // list.
    return reply.arguments().isEmpty() ? QVariantMap()
                                       : qdbus_cast<QVariantMap>(reply.arguments().first());
}

// The minutes a time icon shows, read off its largest image: the number whose drawing comes
// closest, drawn with the part of the phase gone at that moment.
int minutesDrawn(const QList<SniPixmap>& pixmaps, double gone) {
    // Relies on the sizes coming in rising order and on the list not being empty.
    const SniPixmap& pixmap = pixmaps.last();
    QImage shown(pixmap.width, pixmap.height, QImage::Format_ARGB32);
    // Each pixel is four bytes, alpha first. Read as a big-endian number they give the 0xAARRGGBB
    // that setPixel takes, whatever the byte order of the machine.
    const auto* in = reinterpret_cast<const uchar*>(pixmap.argb.constData());
    for (int y = 0; y < pixmap.height; ++y)
        for (int x = 0; x < pixmap.width; ++x, in += 4)
            shown.setPixel(x, y, qFromBigEndian<quint32>(in));
    int best = -1;
    // Starts at the largest value, so the first candidate is always taken and the result lies
    // between 0 and 99.
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (int minutes = 0; minutes <= 99; ++minutes) {
        TimeIcon::Face face;
        face.minutes = minutes;
        face.gone = gone;
        // Brought to the same format and size as the image read back, so that the two can be
        // compared pixel by pixel.
        const QImage drawn =
            TimeIcon::render(face, pixmap.width).convertToFormat(QImage::Format_ARGB32);
        qint64 distance = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb a = drawn.pixel(x, y);
                const QRgb b = shown.pixel(x, y);
                // Adds up how far the four channels lie apart: a pixel whose red is 250 instead of
                // 255 and is otherwise equal adds 5. Small rounding differences thus cost little,
                // while a wrong figure costs a lot.
                distance += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                            std::abs(qBlue(a) - qBlue(b)) + std::abs(qAlpha(a) - qAlpha(b));
            }
        // Only a strictly smaller distance replaces the best one, so of two equal candidates the
        // lower number stays.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = minutes;
        }
    }
    return best;
}

// The accessible descriptions the item last announced with PropertiesChanged, by name.
QVariantMap descriptionsAnnounced(const FakeStatusHost& host) {
    // Goes from the newest message back, so the first match is the last announcement.
    // PropertiesChanged carries the interface first and the changed values second; the test on the
    // interface skips announcements made for another one. With no match the map is empty.
    for (qsizetype i = host.heardMessages.size() - 1; i >= 0; --i) {
        const QDBusMessage& message = host.heardMessages[i];
        if (message.member() == QLatin1String("PropertiesChanged") &&
            message.arguments().value(0).toString() == QLatin1String("org.kde.StatusNotifierItem"))
            return qdbus_cast<QVariantMap>(message.arguments().value(1).value<QDBusArgument>());
    }
    return {};
}

// The expected announcement in full: compared as a whole map, it also fails if any further
// property is announced along with the two.
QVariantMap bothDescriptions(const QString& text) {
    return {{QStringLiteral("IconAccessibleDesc"), text},
            {QStringLiteral("AttentionAccessibleDesc"), text}};
}

using TrayItem = TrayWorld;

TEST_F(TrayItem, AWatcherThatTakesPathsOnlyGetsThePath) {
    FakeStatusHost& host = startHost();
    // Set before the launch, as the app offers its item as soon as it finds the watcher.
    host.acceptsNames = false;
    launch();
    ASSERT_TRUE(host.waitForItem());
    // Unique bus names begin with a colon. A watcher given nothing but a path knows the item by
    // the name of the connection that sent it.
    EXPECT_TRUE(host.itemService().startsWith(u':')) << host.itemService().toStdString();
    EXPECT_EQ(host.itemProperty(QStringLiteral("Id")).toString(), QStringLiteral("pomari"));
    EXPECT_TRUE(app->statusItem()->isShown());
}

TEST_F(TrayItem, RegistersWhenAWatcherAppearsAndAgainWhenItsOwnerChanges) {
    launch();
    // Gives the app a chance to look for a watcher, of which there is none yet.
    QCoreApplication::processEvents();
    EXPECT_FALSE(app->statusItem()->isShown());

    FakeStatusHost& first = startHost();
    ASSERT_TRUE(first.ownsWatcherName());
    ASSERT_TRUE(first.waitForItem()) << "no registration when the watcher appeared";
    // Exactly one entry, made of the service and the path: a second registration of the same item
    // would show here.
    EXPECT_EQ(first.registeredItems(), QStringList{first.itemService() + "/StatusNotifierItem"});
    // By the item's own name, as watchers that follow the protocol's text expect.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^org\\.kde\\.StatusNotifierItem-%1-[0-9]+$")
                                       .arg(QCoreApplication::applicationPid()))
                    .match(first.itemService())
                    .hasMatch())
        << first.itemService().toStdString();
    EXPECT_EQ(first.itemProperty(QStringLiteral("Id")).toString(), QStringLiteral("pomari"));

    // The panel restarts: its watcher goes, a new one takes the name.
    stopHost();
    // This host starts with an empty list, so waitForItem can succeed only if the app registers
    // once more.
    FakeStatusHost& second = startHost();
    ASSERT_TRUE(second.ownsWatcherName());
    ASSERT_TRUE(second.waitForItem()) << "no registration with the new owner";
    EXPECT_EQ(second.itemProperty(QStringLiteral("Category")).toString(),
              QStringLiteral("ApplicationStatus"));
    EXPECT_TRUE(app->statusItem()->isShown());
}

TEST_F(TrayItem, AnItemThePanelDropsIsOfferedAgainAFewTimes) {
    // Shortens the pause before the next offer to 20 ms; it is put back to 1000 at the end, as the
    // setting outlives this test.
    StatusItem::setOfferAgainDelayForTesting(20);
    FakeStatusHost& host = launchOnPanel();
    const QString item = host.itemService();
    for (int drop = 1; drop <= 3; ++drop) {
        host.drop();
        ASSERT_TRUE(host.waitForItem()) << "not offered again after drop " << drop;
        // The item comes back under the name it had, not as a new one.
        EXPECT_EQ(host.itemService(), item);
    }
    // A panel that keeps dropping it is not flooded.
    host.drop();
    // 300 ms is fifteen times the delay set above, so a fourth offer would have come by now.
    spinUntil([] { return false; }, 300);
    EXPECT_TRUE(host.registeredItems().isEmpty());
    StatusItem::setOfferAgainDelayForTesting(1000);
}

TEST_F(TrayItem, PropertiesInEachState) {
    panelShows(QStringLiteral("icon"));
    FakeStatusHost& host = launchOnPanel();

    // What must stay the same in every state; called again after each step below.
    const auto fixed = [&host] {
        EXPECT_EQ(host.itemProperty(QStringLiteral("Title")).toString(), QStringLiteral("Pomari"));
        EXPECT_EQ(host.itemProperty(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
        EXPECT_EQ(host.itemProperty(QStringLiteral("ItemIsMenu")).toBool(), true);
        EXPECT_EQ(host.itemProperty(QStringLiteral("WindowId")).toInt(), 0);
        EXPECT_EQ(host.itemProperty(QStringLiteral("Menu")).value<QDBusObjectPath>().path(),
                  QStringLiteral("/MenuBar"));
    };

    // The tooltip's sentence is its title, its text empty: LXQt's panel shows the title alone,
    // and idle must not read "Pomari" twice. It names whole minutes, and is announced only when
    // it says something new; the descriptions a screen reader reads follow the label.
    const struct {
        // The rows are steps of one session, not separate cases: each starts from what the one
        // before left, so their order matters. "focus a second on" leaves 24:59, which the tooltip
        // rounds up to 25 minutes, as before; hence nothing new is announced, while the label
        // already says 24:59.
        const char* state;
        std::function<void()> enter;
        QString iconName; // empty: the icon carries the time
        QString toolTip;
        bool toolTipAnnounced;
        QString label;
    } cases[] = {
        {"idle", [] {}, QStringLiteral("pomari-timer"), QStringLiteral("Pomari"), false,
         QStringLiteral("Pomari")},
        {"focus", [this] { app->start(Phase::focus); }, QString(),
         QStringLiteral("Đang tập trung, còn 25 phút"), true,
         QStringLiteral("Đang tập trung, còn 25:00")},
        {"focus a second on", [this, &host] { pass(host); }, QString(),
         QStringLiteral("Đang tập trung, còn 25 phút"), false,
         QStringLiteral("Đang tập trung, còn 24:59")},
        {"paused", [this] { app->togglePause(); }, QString(),
         QStringLiteral("Đang tập trung, tạm dừng, còn 25 phút"), true,
         QStringLiteral("Đang tập trung, tạm dừng, còn 24:59")},
        {"short break", [this] { app->start(Phase::shortBreak); }, QString(),
         QStringLiteral("Nghỉ ngắn, còn 5 phút"), true, QStringLiteral("Nghỉ ngắn, còn 05:00")},
        {"break paused", [this] { app->togglePause(); }, QString(),
         QStringLiteral("Nghỉ ngắn, tạm dừng, còn 5 phút"), true,
         QStringLiteral("Nghỉ ngắn, tạm dừng, còn 05:00")},
        {"back to idle", [this] { app->stop(); }, QStringLiteral("pomari-timer"),
         QStringLiteral("Pomari"), true, QStringLiteral("Pomari")},
    };
    // The largest image of each step, in the order of the rows: 0 idle, 1 focus, 2 a second on, 3
    // paused, 4 short break, 5 break paused, 6 idle again.
    QList<QByteArray> looks;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // Forgetting before the step and syncing after it makes the counts below belong to this
        // step alone.
        host.forget();
        c.enter();
        host.sync();
        fixed();
        EXPECT_EQ(host.itemProperty(QStringLiteral("IconName")).toString(), c.iconName);
        // No label where none is drawn: a panel that sees one draws it anyway.
        EXPECT_FALSE(host.itemProperty(QStringLiteral("XAyatanaLabel")).isValid());
        EXPECT_FALSE(allProperties(host).contains(QStringLiteral("XAyatanaLabelGuide")));
        const SniToolTip tip = toolTipOf(host.itemProperty(QStringLiteral("ToolTip")));
        EXPECT_EQ(tip.title, c.toolTip);
        EXPECT_EQ(tip.text, QString());
        EXPECT_EQ(host.count(QStringLiteral("NewToolTip")), c.toolTipAnnounced ? 1 : 0);
        EXPECT_EQ(app->statusItem()->accessibilityLabel(), c.label);
        EXPECT_EQ(host.itemProperty(QStringLiteral("IconAccessibleDesc")).toString(), c.label);
        EXPECT_EQ(host.itemProperty(QStringLiteral("AttentionAccessibleDesc")).toString(), c.label);
        // Read by panels that draw labels only, which hear of them.
        EXPECT_EQ(host.count(QStringLiteral("PropertiesChanged")), 0);
        const QList<SniPixmap> pixmaps = pixmapsOf(host.itemProperty(QStringLiteral("IconPixmap")));
        // Stops the test here if images are missing, since first() and last() are taken from the
        // list below.
        ASSERT_GE(pixmaps.size(), 3);
        for (const SniPixmap& p : pixmaps) {
            EXPECT_EQ(p.width, p.height);
            // Four bytes a pixel with no padding between rows: 16 by 16 takes 1024 bytes.
            EXPECT_EQ(p.argb.size(), p.width * p.height * 4);
        }
        // The smallest size comes first, so last() below is the largest.
        EXPECT_EQ(pixmaps.first().width, 16);
        // Something is drawn: some pixel is not fully transparent (alpha is the first byte).
        const QByteArray& big = pixmaps.last().argb;
        bool drawn = false;
        for (qsizetype i = 0; i < big.size(); i += 4)
            drawn = drawn || big[i] != 0;
        EXPECT_TRUE(drawn);
        looks << big;
    }
    // Focus, paused and break each look different, and different from idle.
    EXPECT_NE(looks[1], looks[0]);
    // Entry 2 is left out of the comparisons, as it shows the same minute as entry 1.
    EXPECT_NE(looks[3], looks[1]);
    EXPECT_NE(looks[4], looks[3]);
    EXPECT_NE(looks[4], looks[1]);
    EXPECT_NE(looks[5], looks[4]);
    // Byte for byte the first idle image: nothing of the session stays behind in the icon.
    EXPECT_EQ(looks[6], looks[0]);
}

TEST_F(TrayItem, WithLabelsOneLabelSignalEachSecondAndTheToolTipPerMinuteShown) {
    panelShows(QStringLiteral("label"));
    FakeStatusHost& host = launchOnPanel();
    const QVariantMap idle = allProperties(host);
    // With labels on, an idle item has a label that is there but empty; with icons only, the
    // property does not exist at all.
    EXPECT_EQ(idle.value(QStringLiteral("XAyatanaLabel")), QVariant(QString()));
    EXPECT_TRUE(idle.contains(QStringLiteral("XAyatanaLabelGuide")));
    EXPECT_EQ(idle.value(QStringLiteral("Id")), QVariant(QStringLiteral("pomari")));
    app->start(Phase::focus);
    host.sync();
    ASSERT_EQ(host.count(QStringLiteral("XAyatanaNewLabel")), 1);
    EXPECT_EQ(
        host.heardMessages.at(host.heard.indexOf(QStringLiteral("XAyatanaNewLabel"))).arguments(),
        (QVariantList{QStringLiteral(" 25:00"), QStringLiteral(" 00:00")}));
    // Here the label carries the time and the icon is a fixed symbol with a name, so a passing
    // second needs no new icon.
    EXPECT_EQ(host.itemProperty(QStringLiteral("IconName")).toString(),
              QStringLiteral("pomari-brain.head.profile"));
    host.forget();

    // Across a change of the minute shown too (24:00 is shown after 60 s), when the tooltip,
    // which names the minutes left, is renewed. The descriptions follow the label each second,
    // with their texts: no NewIcon, after which a panel reads every image of the icon again.
    for (int second = 1; second <= 65; ++second) {
        pass(host);
        QStringList expected{QStringLiteral("PropertiesChanged"),
                             QStringLiteral("XAyatanaNewLabel")};
        // At 59 s 24:01 is left, which rounds up to 25 minutes; at 60 s it is 24:00 and the
        // tooltip changes to 24. Its signal goes out between the other two.
        if (second == 60)
            expected.insert(1, QStringLiteral("NewToolTip"));
        // Joined into one text, so that number, names and order are checked at once. It is an
        // ASSERT because the lines below take the last message to be the label's.
        ASSERT_EQ(host.heard.join(u' ').toStdString(), expected.join(u' ').toStdString()) << second;
        EXPECT_EQ(descriptionsAnnounced(host),
                  bothDescriptions(app->statusItem()->accessibilityLabel()));
        EXPECT_EQ(host.itemProperty(QStringLiteral("IconAccessibleDesc")).toString(),
                  app->statusItem()->accessibilityLabel());
        if (second == 60) {
            EXPECT_EQ(toolTipOf(host.itemProperty(QStringLiteral("ToolTip"))).title,
                      QStringLiteral("Đang tập trung, còn 24 phút"));
        }
        // The label signal came last, as just checked; it carries the label and then the guide.
        const QVariantList args = host.heardMessages.last().arguments();
        EXPECT_EQ(args.value(0).toString(), app->statusItem()->title());
        EXPECT_EQ(args.value(1).toString(), QStringLiteral(" 00:00"));
        host.forget();
    }
    // 25:00 less 65 seconds is 23:55.
    EXPECT_EQ(host.itemProperty(QStringLiteral("XAyatanaLabel")).toString(),
              QStringLiteral(" 23:55"));
    EXPECT_EQ(host.itemProperty(QStringLiteral("AttentionAccessibleDesc")).toString(),
              QStringLiteral("Đang tập trung, còn 23:55"));

    // Paused and resumed: a screen reader is told at once.
    for (const char* label : {"Đang tập trung, tạm dừng, còn 23:55", "Đang tập trung, còn 23:55"}) {
        host.forget();
        // The first round pauses and the second resumes. No time passes between them, so both
        // texts keep 23:55.
        app->togglePause();
        host.sync();
        EXPECT_EQ(descriptionsAnnounced(host), bothDescriptions(QString::fromUtf8(label)));
        EXPECT_EQ(host.count(QStringLiteral("NewIcon")), 1);
    }
}

TEST_F(TrayItem, WithoutLabelsOneNewIconPerMinuteShownAndNothingEachSecond) {
    panelShows(QStringLiteral("icon"));
    FakeStatusHost& host = launchOnPanel();
    app->start(Phase::focus);
    host.sync();
    EXPECT_EQ(host.count(QStringLiteral("NewIcon")), 1);
    host.forget();

    QList<int> iconAt;
    // Three minutes, one second at a time, each judged on its own because the host forgets at the
    // end of every round.
    for (int second = 1; second <= 180; ++second) {
        pass(host);
        EXPECT_EQ(host.count(QStringLiteral("XAyatanaNewLabel")), 0);
        EXPECT_EQ(host.count(QStringLiteral("NewTitle")), 0);
        EXPECT_EQ(host.count(QStringLiteral("NewStatus")), 0);
        // A second either renews the icon once or sends nothing whatever. At 60 s the part gone is
        // 60 / 1500 = 0.04 of the phase and the figure expected is 25 - 1 = 24.
        if (host.count(QStringLiteral("NewIcon")) > 0) {
            EXPECT_EQ(host.count(QStringLiteral("NewIcon")), 1);
            iconAt << second;
            // The figures the panel now draws: 24 after the first minute, and so on.
            EXPECT_EQ(minutesDrawn(pixmapsOf(host.itemProperty(QStringLiteral("IconPixmap"))),
                                   second / 1500.0),
                      25 - second / 60);
        } else {
            EXPECT_TRUE(host.heard.isEmpty())
                << second << ": " << host.heard.join(u' ').toStdString();
        }
        // The description is right when read in each second, even in those where nothing was
        // announced.
        EXPECT_EQ(host.itemProperty(QStringLiteral("IconAccessibleDesc")).toString(),
                  app->statusItem()->accessibilityLabel());
        host.forget();
    }
    // 24:00 at 60 s, 23:00 at 120 s, 22:00 at 180 s.
    EXPECT_EQ(iconAt, (QList<int>{60, 120, 180}));

    // A pause changes the look at once; time standing still then sends nothing.
    app->togglePause();
    host.sync();
    EXPECT_EQ(host.count(QStringLiteral("NewIcon")), 1);
    host.forget();
    // Sets the same time again while paused, so there is nothing new to send.
    app->updateButton();
    host.sync();
    EXPECT_TRUE(host.heard.isEmpty());
}

TEST_F(TrayItem, SymbolicIconsForPanelsThatRecolourThem) {
    panelShows(QStringLiteral("label"));
    // Set before the launch, so that the item has it from its first icon on.
    env.defaults().setObject(QStringLiteral("PomTraySymbolic"), true);
    FakeStatusHost& host = launchOnPanel();
    const QString themePath = host.itemProperty(QStringLiteral("IconThemePath")).toString();

    for (const char* state : {"idle", "focus", "paused", "short break"}) {
        SCOPED_TRACE(state);
        // "idle" matches none of these and is looked at as launched. The others follow one another
        // in one session: the short break starts from a paused focus.
        if (QLatin1String(state) == QLatin1String("focus"))
            app->start(Phase::focus);
        else if (QLatin1String(state) == QLatin1String("paused"))
            app->togglePause();
        else if (QLatin1String(state) == QLatin1String("short break"))
            app->start(Phase::shortBreak);
        host.sync();
        const QString name = host.itemProperty(QStringLiteral("IconName")).toString();
        // The symbol the app holds at this moment gives the expected file name: "timer" would
        // become "pomari-timer-symbolic".
        const QString symbol = app->statusItem()->image();
        EXPECT_EQ(name, QStringLiteral("pomari-%1-symbolic").arg(symbol));
        // The panel finds it in the item's theme path: one filled shape, no strokes, which
        // GTK and Plasma both know how to recolour.
        QFile file(themePath + u'/' + name + QStringLiteral(".svg"));
        // Opening the file also proves that the name and the theme path, both read over the bus,
        // lead to a real icon.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QByteArray svg = file.readAll();
        EXPECT_FALSE(svg.contains("stroke"));
        EXPECT_EQ(svg.count("<path"), 1);
        EXPECT_TRUE(svg.contains("class=\"ColorScheme-Text\""));
        // The images for panels that take pixmaps show the same shape in one grey.
        const QList<SniPixmap> pixmaps = pixmapsOf(host.itemProperty(QStringLiteral("IconPixmap")));
        ASSERT_FALSE(pixmaps.isEmpty());
        int inked = 0;
        for (const SniPixmap& p : pixmaps) {
            for (qsizetype i = 0; i < p.argb.size(); i += 4) {
                // Faint edge pixels lose precision to premultiplication.
                if (uchar(p.argb[i]) < 128)
                    continue;
                // Counts the pixels really compared; the check after the loops keeps the test from
                // passing on images with hardly anything in them.
                ++inked;
                // 0xbe is 190, so red may be 189 to 191. Bytes 1 to 3 of a pixel are red, green
                // and blue, and byte 0 is its alpha.
                EXPECT_NEAR(uchar(p.argb[i + 1]), 0xbe, 1);
                EXPECT_EQ(uchar(p.argb[i + 1]), uchar(p.argb[i + 3]));
            }
        }
        EXPECT_GT(inked, 100);
    }
}

TEST_F(TrayItem, APausedBreakLooksPaused) {
    panelShows(QStringLiteral("icon"));
    FakeStatusHost& host = launchOnPanel();
    app->start(Phase::shortBreak);
    pass(host);
    // Takes the first image, which is enough to tell two looks apart; value(0) gives empty bytes
    // instead of failing when the list is empty.
    const auto look = [&host] {
        return pixmapsOf(host.itemProperty(QStringLiteral("IconPixmap"))).value(0).argb;
    };
    host.forget();

    app->togglePause();
    host.sync();
    ASSERT_EQ(host.count(QStringLiteral("NewIcon")), 1);
    const QByteArray paused = look();

    // Resumed: the next setting of the time shows the running look at once.
    host.forget();
    app->togglePause();
    host.sync();
    EXPECT_GE(host.count(QStringLiteral("NewIcon")), 1);
    const QByteArray running = look();
    EXPECT_NE(paused, running);
    pass(host);
    // Another second has gone, but the same minute is shown, so the image must not change by a
    // single byte.
    EXPECT_EQ(look(), running);
}

TEST_F(TrayItem, NoTrayIsAnnouncedOnceAndTheItemStillAppearsLater) {
    // Has to be short before the launch. It is set back right after it, while this app still goes
    // by the 50 ms.
    StatusItem::setNoTrayDelayForTesting(50);
    launch();
    StatusItem::setNoTrayDelayForTesting(10000);
    QElapsedTimer waited;
    waited.start();
    // Turns the loop in short steps until the notice is there, at most for 5 s; the ASSERT below
    // then guards first().
    while (notices.isEmpty() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first(), QStringLiteral("Không có chỗ để hiện Pomari"));

    // Something a person can use in its place.
    ASSERT_NE(app->timerWindow(), nullptr);
    EXPECT_TRUE(app->timerWindow()->isVisible());
    // The very same menu object, not a copy, so the window offers all that the item would.
    EXPECT_EQ(app->timerWindow()->menuButton()->menu(), app->statusItem()->menu());

    FakeStatusHost& host = startHost();
    ASSERT_TRUE(host.waitForItem());
    host.sync();
    EXPECT_TRUE(app->statusItem()->isShown());
    // Still the one notice from before: a tray that turns up late causes no second.
    EXPECT_EQ(notices.size(), 1);
}

// The shell's indicator on a connection of its own, owning the name it owns while it shows
// Pomari.
class TopBar {
public:
    // A connection of its own makes the indicator a separate client of the bus, so the app sees a
    // name with a foreign owner. The connection is kept by Qt under a fixed name, so two TopBars
    // at once would share it.
    TopBar() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {}
    ~TopBar() {
        // The name is given up before the connection is closed; closing under that name also lets
        // the next TopBar open a fresh connection.
        m_bus.unregisterService(StatusItem::topBarName);
        QDBusConnection::disconnectFromBus(name);
    }
    bool show() { return m_bus.registerService(StatusItem::topBarName); }
    bool hide() { return m_bus.unregisterService(StatusItem::topBarName); }

private:
    static inline const QString name = QStringLiteral("top-bar");
    QDBusConnection m_bus;
};

TEST_F(TrayItem, TheTopBarIndicatorTakesTheItemsPlaceWhileItShowsIt) {
    panelShows(QStringLiteral("label"));
    FakeStatusHost& host = launchOnPanel();
    EXPECT_EQ(host.itemProperty(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    EXPECT_TRUE(app->statusItem()->drawsTitle());
    // From here the NewStatus signals are counted through both changes, with no forget between
    // them: 1 after the indicator shows, 2 after it hides.
    host.forget();

    TopBar topBar;
    ASSERT_TRUE(topBar.show());
    // The change of owner reaches the app over the bus, so the loop has to run before the app can
    // know.
    ASSERT_TRUE(spinUntil([this] { return app->statusItem()->isInTopBar(); }));
    host.sync();
    // The panel may leave a passive item out; the time is counted in the shell, not sent.
    EXPECT_EQ(host.itemProperty(QStringLiteral("Status")).toString(), QStringLiteral("Passive"));
    EXPECT_EQ(host.count(QStringLiteral("NewStatus")), 1);
    EXPECT_FALSE(app->statusItem()->drawsTitle());
    // The item stays registered while passive, so it can become active again without a new
    // registration.
    EXPECT_TRUE(app->statusItem()->isShown());

    ASSERT_TRUE(topBar.hide());
    ASSERT_TRUE(spinUntil([this] { return !app->statusItem()->isInTopBar(); }));
    host.sync();
    EXPECT_EQ(host.itemProperty(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    EXPECT_EQ(host.count(QStringLiteral("NewStatus")), 2);
    EXPECT_TRUE(app->statusItem()->drawsTitle());
}

TEST_F(TrayItem, WithTheIndicatorUpNoTrayIsMissed) {
    TopBar topBar;
    ASSERT_TRUE(topBar.show());
    StatusItem::setNoTrayDelayForTesting(50);
    launch();
    StatusItem::setNoTrayDelayForTesting(10000);
    ASSERT_TRUE(spinUntil([this] { return app->statusItem()->isInTopBar(); }));
    // Six times the 50 ms in force at the launch: a notice that was coming would have come.
    spinUntil([] { return false; }, 300);
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(app->timerWindow(), nullptr);
    EXPECT_TRUE(app->statusItem()->isShown());
}

TEST(StatusNotifierItem, PixmapsInNetworkByteOrder) {
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0x11, 0x22, 0x33, 0x44));
    image.setPixel(1, 0, qRgba(0xaa, 0xbb, 0xcc, 0xff));
    // The first pixel is red 11, green 22, blue 33, alpha 44 and must come out as 44 11 22 33; the
    // second, with alpha ff, as ff aa bb cc. Each pixel begins with its alpha, whatever order the
    // machine keeps in memory.
    const SniPixmap pixmap = StatusNotifierItem::pixmapOf(image);
    EXPECT_EQ(pixmap.width, 2);
    EXPECT_EQ(pixmap.height, 1);
    EXPECT_EQ(pixmap.argb, QByteArray::fromHex("44112233ffaabbcc"));
}
} // namespace

TEST_F(TrayItem, NoWaitForATrayOnceAPanelTookTheItem) {
    launchOnPanel();
    ASSERT_TRUE(app->statusItem()->isShown());
    EXPECT_FALSE(app->statusItem()->waitsForTray());
}

TEST_F(TrayItem, NoWaitForATrayWhileTheIndicatorShowsTheItem) {
    TopBar topBar;
    // The name is owned before the app starts, so the app has to find an owner that is already
    // there, not hear of a change.
    ASSERT_TRUE(topBar.show());
    launch();
    ASSERT_TRUE(spinUntil([this] { return app->statusItem()->isInTopBar(); }));
    EXPECT_FALSE(app->statusItem()->waitsForTray());
}

// Xfce's panel reads every property after NewIcon and again after NewToolTip.
TEST_F(TrayItem, AMinuteShownDrawsEachSizeOnceHoweverOftenThePanelReads) {
    panelShows(QStringLiteral("icon"));
    FakeStatusHost& host = launchOnPanel();
    const StatusNotifierItem& item = *app->statusItem()->notifierItem();
    const auto sizes = static_cast<quint64>(StatusIcon::sizes().size());
    // Runs the first three minutes of a focus phase and returns how many strokes were made
    // meanwhile. Starting again goes back to 25:00, so a second run shows the same figures as the
    // first.
    const auto runThreeMinutes = [&] {
        app->start(Phase::focus);
        host.sync();
        // Reading once before the counts are taken has the images for 25 made already, so only
        // those of later minutes are counted.
        host.itemProperty(QStringLiteral("IconPixmap"));
        const quint64 drawn = item.imagesDrawn();
        const quint64 made = item.pixmapsMade();
        const quint64 strokes = TimeIcon::strokesMade();
        for (int minute = 1; minute <= 3; ++minute) {
            for (int second = 0; second < 60; ++second) {
                pass(host);
                // A read in the middle of a minute, which must not cause any drawing.
                if (second == 30)
                    host.itemProperty(QStringLiteral("IconPixmap"));
            }
            host.itemProperty(QStringLiteral("IconPixmap"));
            host.itemProperty(QStringLiteral("IconPixmap"));
            // Measured from the start of the run, so the number grows with the minutes: with four
            // sizes it would be 4, 8 and 12, however many reads there were.
            EXPECT_EQ(item.imagesDrawn() - drawn, minute * sizes);
            EXPECT_EQ(item.pixmapsMade() - made, minute * sizes);
        }
        // A difference and not the total, as this counter is static and also holds what was made
        // earlier in the process.
        return TimeIcon::strokesMade() - strokes;
    };
    // 24, 23 and 22: at most the new figures of each size.
    EXPECT_LE(runThreeMinutes(), 3 * sizes);
    // The same minutes again: the figures are kept.
    EXPECT_EQ(runThreeMinutes(), 0U);
}

// Qt's painting hands large translucent fills to a pool of threads that then live on for half a
// minute: a panel's reading must not start them.
TEST_F(TrayItem, AnsweringThePanelStartsNoThread) {
    // Linux keeps one directory in /proc/self/task for each thread of the process, so counting
    // them counts the threads.
    const auto threads = [] {
        return QDir(QStringLiteral("/proc/self/task"))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
            .size();
    };
    for (const QString& way : {QStringLiteral("label"), QStringLiteral("icon")}) {
        panelShows(way);
        FakeStatusHost& host = launchOnPanel();
        // Taken after the launch, so the threads the app and its connections already run are part
        // of the number to keep.
        const qsizetype before = threads();
        // Sync lets the state just entered reach the panel, and the read then asks for the images,
        // as a panel would.
        const auto read = [&] {
            host.sync();
            host.itemProperty(QStringLiteral("IconPixmap"));
        };
        read();
        app->start(Phase::focus);
        read();
        pass(host, 600);
        read();
        app->togglePause();
        read();
        app->start(Phase::shortBreak);
        read();
        app->togglePause();
        read();
        EXPECT_EQ(threads(), before) << way.toStdString();
        // The app goes before its panel, and both go before the next round, which launches anew
        // because the way of showing the time is set ahead of the launch.
        app.reset();
        stopHost();
    }
}
