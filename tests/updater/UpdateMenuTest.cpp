// The update items of the status menu and the alert of a manual check.

#include "UpdaterFixture.h"

#include "lang/Translate.h"
#include "platform/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

using Available = UpdateChecker::Available;

namespace {

// The Vietnamese title doubles as the key under which a translation is looked up, as the English
// test below shows, so these tests compare against it unchanged when the language is "vi".
const QString checkTitle = QStringLiteral("Kiểm tra cập nhật…");

class UpdateMenuTest : public UpdaterTest {
protected:
    // The base SetUp has to run first: it creates the environment that env() dereferences, and
    // drawArrow() writes into that environment's bundle.
    void SetUp() override {
        UpdaterTest::SetUp();
        drawArrow();
    }

    // The bundle of a fresh environment has no drawings; the announcement wants one.
    void drawArrow() {
        QDir().mkpath(env().bundleDir() + QStringLiteral("/icons"));
        QFile svg(env().bundleDir() + QStringLiteral("/icons/arrow.down.circle.fill.svg"));
        // A failed ASSERT returns from this helper only, and the calling test goes on. The file is
        // flushed and closed when svg goes out of scope, before a menu is built.
        ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
        svg.write(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)"
                  R"(<circle cx="8" cy="8" r="7"/></svg>)");
    }

    // Chooses the menu's check item and waits until its alert has been dealt with.
    void chooseCheck() {
        QMenu menu;
        UpdateMenu::addItems(&menu);
        // The spy is connected before the item is triggered, so the signal cannot slip by between
        // the trigger and the wait.
        QSignalSpy reported(&UpdateMenu::Target::shared(), &UpdateMenu::Target::reported);
        menu.actions().last()->trigger();
        EXPECT_EQ(reported.count(), 0) << "the check runs after the menu has closed";
        // wait() runs the event loop, which lets the deferred check, its requests to the loopback
        // server and the alert take place. If it times out, only this helper returns, so callers
        // still have to check what was recorded.
        ASSERT_TRUE(reported.wait());
    }

    // The visible rows in menu order, with a separator as "---", so that a stray separator or a
    // wrong order fails the comparison. Texts are raw, with any "&&" left in.
    static QStringList titles(const QMenu& menu) {
        QStringList result;
        for (const QAction* action : menu.actions())
            if (action->isVisible()) // the download row is there, hidden, without an update
                result << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return result;
    }
};

TEST_F(UpdateMenuTest, WithoutAnUpdateOnlyTheCheckItem) {
    QMenu menu;
    menu.addAction(QStringLiteral("Cài đặt"));
    UpdateMenu::addItems(&menu);
    EXPECT_EQ(titles(menu), (QStringList{"Cài đặt", checkTitle}));
    EXPECT_TRUE(menu.actions().last()->icon().isNull());
}

TEST_F(UpdateMenuTest, AnAnnouncedUpdateComesFirst) {
    // Puts the update straight into the shared checker, so neither a published feed nor a request
    // is needed here.
    checker().setAvailable(Available{"1.2", 12, {"Sửa lỗi"}});
    QMenu menu;
    menu.addAction(QStringLiteral("Cài đặt"));
    UpdateMenu::addItems(&menu);
    EXPECT_EQ(titles(menu),
              (QStringList{"Cài đặt", "Đã có Pomari 1.2. Bấm để tải về.", checkTitle}));
    EXPECT_FALSE(menu.actions()[1]->icon().isNull());
    EXPECT_TRUE(menu.actions()[2]->icon().isNull());
}

TEST_F(UpdateMenuTest, TitlesArePlainTextAndTranslated) {
    configure(with(info(), "CFBundleName", "Tom & Jerry"), QStringLiteral("en"));
    // configure() has just replaced the environment, and the drawing made in SetUp belonged to the
    // old bundle.
    drawArrow();
    env().writeStrings(QStringLiteral("en"),
                       R"("Đã có %@ %@. Bấm để tải về." = "%@ %@ is out. Click to download.";)"
                       "\n"
                       R"("Kiểm tra cập nhật…" = "Check for Updates…";)");
    // Drops any Lang built before the strings were written, so that the next lookup starts from a
    // bundle that has them.
    Lang::resetSharedForTesting();
    checker().setAvailable(Available{"2.0", 20, {}});
    QMenu menu;
    UpdateMenu::addItems(&menu);
    // In a menu text Qt takes a single "&" as the mark of a shortcut letter, so the name "Tom &
    // Jerry" has to arrive as "Tom && Jerry" to be shown as written.
    EXPECT_EQ(titles(menu),
              (QStringList{"Tom && Jerry 2.0 is out. Click to download.", "Check for Updates…"}));
}

TEST_F(UpdateMenuTest, TheAnnouncementOpensTheDownloadPage) {
    RecordingDialogs dialogs;
    checker().setAvailable(Available{"1.2", 12, {}});
    QMenu menu;
    UpdateMenu::addItems(&menu);
    menu.actions().first()->trigger();
    // The page lies beside the feed: /d/feed.json leads to /d/apps/pomari/, with the installed
    // version 1.0 from info() in the query. No event loop runs in between, so the address must be
    // recorded during trigger() itself.
    EXPECT_EQ(dialogs.urls, std::vector<QUrl>{server.url(
                                QStringLiteral("/d/apps/pomari/?installed=pomari:1.0"))});
    EXPECT_TRUE(dialogs.alerts.empty());
}

TEST_F(UpdateMenuTest, TheManualCheckReportsItsOutcome) {
    const QString page =
        server.url(QStringLiteral("/d/apps/pomari/?installed=pomari:1.0")).toString();
    struct Case {
        const char* name;
        std::function<void()> setup;
        // The index of the button the recorded dialog answers with: for an update, 0 downloads and
        // 1 puts it off.
        int answer;
        // Empty when no alert is expected.
        QString text;
        QStringList buttons;
        QStringList opened;
    };
    // The installed build is 10, so a feed with build 11 is an update and one with build 10 is
    // not.
    const Case cases[] = {
        {"a newer build, download now",
         [&] { publish(feedWith(R"({"version": "1.1", "build": 11})")); },
         0,
         "Đã có Pomari 1.1\nBạn đang dùng bản 1.0.",
         {"Tải bản mới", "Để sau"},
         {page}},
        {"a newer build, later",
         [&] { publish(feedWith(R"({"version": "1.1", "build": 11})")); },
         1,
         "Đã có Pomari 1.1\nBạn đang dùng bản 1.0.",
         {"Tải bản mới", "Để sau"},
         {}},
        {"up to date",
         [&] { publish(feedWith(R"({"version": "1.0", "build": 10})")); },
         0,
         "Bạn đang dùng bản mới nhất (1.0).",
         {},
         {}},
        {"no feed address",
         [&] { configure(with(info(), "PomUpdateFeedURL", QJsonValue::Undefined)); },
         0,
         "Chưa cấu hình địa chỉ kiểm tra cập nhật.",
         {},
         {}},
        {"no feed address in a distribution's package",
         [&] {
             configure(with(with(info(), "PomUpdateFeedURL", QJsonValue::Undefined),
                            "PomUpdatedByPackages", true));
         },
         0,
         "Chưa cấu hình địa chỉ kiểm tra cập nhật.\nBản này được cập nhật qua trình quản lý gói.",
         {},
         {}},
        {"a failure while an update is announced: the announcement wins",
         [&] {
             server.serve(QString::fromLatin1(feedPath), 500);
             // The feed now answers 500, yet the expected text is that of the update set here, not
             // of the failure.
             checker().setAvailable(Available{"1.1", 11, {}});
         },
         1,
         "Đã có Pomari 1.1\nBạn đang dùng bản 1.0.",
         {"Tải bản mới", "Để sau"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new checker, which drops an update announced by the case before,
        // and from a server without routes. The setup comes after both, since they would undo what
        // it publishes or sets.
        configure(info());
        server.reset();
        RecordingDialogs dialogs;
        dialogs.answers = {c.answer};
        c.setup();

        chooseCheck();

        // Guards the indexing below, and also catches a chooseCheck() that gave up early.
        ASSERT_EQ(dialogs.alerts.size(), 1u);
        EXPECT_EQ(dialogs.alerts[0].messageText, "Cập nhật");
        EXPECT_EQ(dialogs.alerts[0].informativeText, c.text);
        EXPECT_EQ(dialogs.alerts[0].buttons, c.buttons);
        QStringList opened;
        for (const QUrl& url : dialogs.urls)
            opened << url.toString();
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(checker().message(), std::nullopt);
    }
}

TEST_F(UpdateMenuTest, TheAlertShowsTheVersionTextAsWritten) {
    // The real alert, closed as soon as it shows.
    const QString version = QStringLiteral("2 & <b>bold</b>");
    QStringList shown;
    QList<Qt::TextFormat> formats;
    // Queued before runAlert() blocks, this fires inside the alert's own event loop, the one time
    // the box can be inspected.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (const QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().isEmpty())
                continue;
            shown << label->text();
            formats << label->textFormat();
        }
        // Ends the modal loop, so runAlert() returns and the checks below see the collected
        // labels.
        box->done(0);
    });
    Dialogs::current().runAlert(
        {QStringLiteral("Cập nhật"),
         L(QStringLiteral("Đã có %@ %@"), QStringLiteral("Pomari"), version) + u'\n' +
             L(QStringLiteral("Bạn đang dùng bản %@."), QStringLiteral("1.0")),
         {}});
    EXPECT_TRUE(
        shown.contains(QStringLiteral("Đã có Pomari 2 & <b>bold</b>\nBạn đang dùng bản 1.0.")))
        << shown.join(u'|').toStdString();
    // With automatic detection a label could take the tags for markup and show bold text instead
    // of the characters.
    for (const Qt::TextFormat format : formats)
        EXPECT_EQ(format, Qt::PlainText);
}

// Chosen again and again while its alert is open (the menu stays usable behind an alert), the
// check runs once and its alert shows once, not stacked ten deep.
TEST_F(UpdateMenuTest, OneManualCheckAndOneAlertAtATime) {
    // Stands in as the current dialogs for as long as it lives. Only the first alert runs
    // whileOpen, so stacked alerts would be counted without recursing.
    struct Repeating final : Dialogs {
        Repeating() { Dialogs::setCurrent(this); }
        ~Repeating() override { Dialogs::setCurrent(nullptr); }
        int runAlert(const AlertRequest&) override {
            if (++alerts == 1 && whileOpen)
                whileOpen();
            return 1;
        }
        void showAbout(const AboutRequest&) override {}
        QString chooseSaveFile(const SaveRequest&) override { return {}; }
        QString chooseOpenFile(const OpenRequest&) override { return {}; }
        void openUrl(const QUrl&) override {}

        std::function<void()> whileOpen;
        int alerts = 0;
    } dialogs;
    publish(feedWith(R"({"version": "1.0", "build": 10})"));
    QSignalSpy reported(&UpdateMenu::Target::shared(), &UpdateMenu::Target::reported);
    dialogs.whileOpen = [&] {
        for (int i = 0; i < 9; ++i)
            UpdateMenu::Target::shared().check();
        // Long enough for a check against the loopback server to reach its alert.
        QTest::qWait(300);
    };
    UpdateMenu::Target::shared().check();
    ASSERT_TRUE(reported.wait());
    // Gives a check left over from the nine repeated calls time to show a second alert, which the
    // counts below would reveal.
    QTest::qWait(300);
    EXPECT_EQ(dialogs.alerts, 1);
    EXPECT_EQ(reported.count(), 1);

    // Once dealt with, the next choice checks again.
    dialogs.whileOpen = {};
    UpdateMenu::Target::shared().check();
    ASSERT_TRUE(reported.wait());
    EXPECT_EQ(dialogs.alerts, 2);
}

TEST_F(UpdateMenuTest, AfterAManualCheckFindsAnUpdateTheMenuAnnouncesIt) {
    RecordingDialogs dialogs;
    dialogs.answers = {1};
    publish(feedWith(R"({"version": "1.1", "build": 11})"));
    chooseCheck();
    // The alert was answered with 1, "later", and the update still stays with the shared checker,
    // where a newly built menu finds it.
    QMenu menu;
    UpdateMenu::addItems(&menu);
    EXPECT_EQ(titles(menu), (QStringList{"Đã có Pomari 1.1. Bấm để tải về.", checkTitle}));
}

} // namespace
