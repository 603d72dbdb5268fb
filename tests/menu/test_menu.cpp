/*
 * Drives the tray menu of a real FocusApp and checks its rows, the commands behind them and what
 * they leave in the defaults store. The fixture supplies a test environment, a clock moved by hand
 * and dialogs that record instead of opening. Tests change some state, have the menu filled again,
 * find a row by its shown text and trigger it. That refill matters, because titles, ticks and
 * visible rows depend on the phase, the settings and the language. The last part runs a table of
 * choices, each clicked from the main menu down and followed by a stretch of simulated time.
 */
#include "app/FocusApp.h"
#include "app/FocusSettings.h"
#include "lang/Lang.h"
#include "platform/Defaults.h"
#include "stats/FocusStats.h"
#include "support/FakeIdleSource.h"
#include "support/TestEnvironment.h"
#include "support/Themes.h"
#include "system/Notify.h"
#include "tray/StatusItem.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

namespace {
// One row of a built menu as a person sees it.
struct Row {
    QString title; // "-" for a separator
    bool enabled = true;
    bool checked = false;
    // The shortcut as portable text, such as "Ctrl+S", which does not vary with the machine's
    // language; empty when the row has none.
    QString key;
    // The value the row carries for its command, for instance 25 for a length in minutes or "vi"
    // for a language.
    QVariant data;
    bool hasSubmenu = false;
};

// Qt draws a doubled ampersand as a single one, so the action text "Stats && history…" becomes
// "Stats & history…" here. A single ampersand, which Qt reads as a mnemonic mark, is left in and
// would make a comparison fail.
QString shown(const QAction* a) {
    return a->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// The rows a person sees: those of other states are there, hidden.
std::vector<Row> rows(const QMenu* menu) {
    std::vector<Row> out;
    for (const QAction* a : menu->actions()) {
        // Skipping hidden actions means that an index into the result counts visible rows only and
        // can differ from the index in menu->actions().
        if (!a->isVisible())
            continue;
        if (a->isSeparator()) {
            // A separator keeps the defaults for its other fields, so it reads as enabled and
            // unticked. Its title has to be checked before those fields mean anything.
            Row separator;
            separator.title = QStringLiteral("-");
            out.push_back(separator);
            continue;
        }
        // The values follow the order in which Row declares its fields; moving a field there means
        // moving it here.
        out.push_back({shown(a), a->isEnabled(), a->isChecked(),
                       a->shortcut().toString(QKeySequence::PortableText), a->data(),
                       a->menu() != nullptr});
    }
    return out;
}

// Positions are the same as in rows(), separators included, so an index found in one list can be
// used in the other.
QStringList titles(const QMenu* menu) {
    QStringList out;
    for (const Row& r : rows(menu))
        out << r.title;
    return out;
}

// Gives the first visible action whose shown text matches exactly, or null. Some titles carry a
// value, such as "Nghỉ ngắn (5 phút)", so the caller must ask for the text that belongs to the
// current settings and language.
QAction* find(const QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions())
        if (a->isVisible() && shown(a) == title)
            return a;
    return nullptr;
}

// Null means either that no such row is visible or that the row opens no submenu. The menu passed
// in must not be null, so a nested call relies on the outer row being there.
QMenu* submenu(const QMenu* menu, const QString& title) {
    QAction* a = find(menu, title);
    return a ? a->menu() : nullptr;
}

// Launches the app anew for each test, in Vietnamese, with notifications discarded. The state held
// outside the fixture, by Notify and Lang, is set before the launch and reset afterwards so that
// one test does not lead into the next.
class Menu : public ::testing::Test {
protected:
    void SetUp() override {
        QJsonObject info{{QStringLiteral("CFBundleName"), QStringLiteral("Pomari")},
                         {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2.3")},
                         {QStringLiteral("PomHomepage"), QStringLiteral("https://pomari.example")}};
        // The name, version and homepage are written before the launch; tests find them again in
        // the header, in the About row and in the About box.
        env.writeInfo(info);
        env.installEnglishTable();
        useLanguage(QStringLiteral("vi"));
        Notify::setDeliveryForTesting([](const QString&, const QString&, bool) {});
        app.applicationDidFinishLaunching();
        // Whether the desktop tells of idleness must not depend on the machine the tests run on.
        app.setIdleMonitor(monitorWithFakeSource());
        // Tests keep this pointer across rebuilds: build() fills the same QMenu again rather than
        // handing out another.
        menu = app.statusItem()->menu();
    }
    void TearDown() override {
        Notify::setDeliveryForTesting({});
        Lang::resetSharedForTesting();
    }
    // The choice is stored first and the shared Lang reset after it, so that its next use starts
    // from the new value. The menu is not touched; call build() before looking for rows in the new
    // language.
    void useLanguage(const QString& code) {
        env.defaults().setObject(QStringLiteral("PomLanguage"), code);
        Lang::resetSharedForTesting();
    }
    // Fills the menu for the state of the moment. It returns the menu so that a lookup can be
    // chained onto the rebuild.
    QMenu* build() {
        app.menuNeedsUpdate(menu);
        return menu;
    }

    // Members are constructed in this order and destroyed in reverse: the environment, clock and
    // dialogs exist before the app and outlive it. Keep app below them.
    TestEnvironment env;
    ManualClock clock;
    RecordingDialogs dialogs;
    FocusApp app;
    QMenu* menu = nullptr;
};

// Must be the same text that rows() gives a separator.
const QString sep = QStringLiteral("-");

TEST_F(Menu, IdleMenuRowsInOrder) {
    build();
    EXPECT_EQ(titles(menu), (QStringList{
                                QStringLiteral("Pomari"),
                                sep,
                                QStringLiteral("Bắt đầu tập trung (25 phút)"),
                                QStringLiteral("Nghỉ ngắn (5 phút)"),
                                QStringLiteral("Nghỉ dài (15 phút)"),
                                sep,
                                QStringLiteral("Hôm nay: 0 phiên · 0 phút"),
                                QStringLiteral("Xem thống kê…"),
                                sep,
                                QStringLiteral("Cài đặt"),
                                QStringLiteral("Kiểm tra cập nhật…"),
                                QStringLiteral("Giới thiệu Pomari 1.2.3"),
                                QStringLiteral("Thoát Pomari"),
                            }));
    // Indexes include the separators: 0 is the header, 2 starts a focus period, 3 a short break, 6
    // is today's line, 7 the statistics, 9 the settings and 12 quits.
    const auto r = rows(menu);
    EXPECT_FALSE(r[0].enabled);
    EXPECT_EQ(r[2].key, QStringLiteral("Ctrl+S"));
    EXPECT_EQ(r[3].key, QString());
    EXPECT_FALSE(r[6].enabled);
    EXPECT_TRUE(r[7].enabled);
    EXPECT_TRUE(r[9].hasSubmenu);
    EXPECT_EQ(r[12].key, QStringLiteral("Ctrl+Q"));
}

TEST_F(Menu, RunningAndPausedVariants) {
    const struct {
        Phase phase;
        bool paused;
        // Decides whether a break announces a next phase: the short break with it on has such a
        // row, the long break with it off goes straight to the separator.
        bool autoFocus;
        QStringList head; // the rows up to the separator before today's
    } cases[] = {
        {Phase::focus,
         false,
         false,
         {QStringLiteral("Đang tập trung"), QStringLiteral("Tiếp theo: nghỉ ngắn"), sep,
          QStringLiteral("Tạm dừng"), QStringLiteral("Thêm 5 phút"),
          QStringLiteral("Kết thúc phiên sớm (vẫn tính giờ)"), QStringLiteral("Huỷ")}},
        {Phase::shortBreak,
         true,
         true,
         {QStringLiteral("Nghỉ ngắn (tạm dừng)"), QStringLiteral("Tiếp theo: phiên tập trung"), sep,
          QStringLiteral("Tiếp tục"), QStringLiteral("Thêm 5 phút"),
          QStringLiteral("Bỏ qua giờ nghỉ, tập trung luôn"), QStringLiteral("Huỷ")}},
        // Nothing starts by itself after it: no row says what is next.
        {Phase::longBreak,
         false,
         false,
         {QStringLiteral("Nghỉ dài"), sep, QStringLiteral("Tạm dừng"),
          QStringLiteral("Thêm 5 phút"), QStringLiteral("Bỏ qua giờ nghỉ, tập trung luôn"),
          QStringLiteral("Huỷ")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.phase).toStdString());
        FocusSettings::setAutoFocus(c.autoFocus);
        // The same app goes from case to case. The short break is left paused, and the long break
        // after it must show the header of a running phase, so start() also has to end a pause.
        app.start(c.phase);
        if (c.paused)
            app.togglePause();
        build();
        const auto n = c.head.size();
        // The head of a case ends just before the next separator. The focus case has 7 rows, so
        // rows 0 to 6 are compared and row 7 must be the separator.
        EXPECT_EQ(titles(menu).mid(0, n), c.head);
        // The row after the head's first separator is Pause or Resume, and both carry the same
        // key. For focus the separator is at 2, so row 3 is read; for the long break it is at 1,
        // so row 2.
        EXPECT_EQ(rows(menu)[c.head.indexOf(sep) + 1].key, QStringLiteral("Ctrl+P"));
        EXPECT_EQ(titles(menu)[n], sep);
        EXPECT_FALSE(rows(menu)[0].enabled);
        // What comes next informs, as the header does.
        if (c.head[1] != sep) {
            EXPECT_FALSE(rows(menu)[1].enabled);
        }
    }
}

TEST_F(Menu, BreakSkippingItemStartsFocus) {
    app.start(Phase::shortBreak);
    build();
    find(menu, QStringLiteral("Bỏ qua giờ nghỉ, tập trung luôn"))->trigger();
    EXPECT_EQ(app.phase(), Phase::focus);
    // Phase lengths are in seconds: 25 minutes are 1500.
    EXPECT_EQ(app.phaseLength(), 25 * 60);
}

TEST_F(Menu, BreakScreenRowsAreSwitchesAndStrictWaitsForTheScreen) {
    // Rebuilds on each call, so a check sees the result of the trigger before it. An action from
    // an earlier call should not be kept, as it may describe the old state.
    const auto row = [this](const QString& title) {
        return find(submenu(build(), QStringLiteral("Cài đặt")), title);
    };
    const QString screen = QStringLiteral("Màn hình nghỉ");
    const QString strict = QStringLiteral("Nghỉ bắt buộc");
    ASSERT_NE(row(screen), nullptr);
    EXPECT_TRUE(row(screen)->isCheckable());
    EXPECT_FALSE(row(screen)->isChecked());
    EXPECT_FALSE(row(strict)->isChecked());
    // The strict row cannot be chosen while the break screen is off; it becomes available once the
    // row above it has been switched on.
    EXPECT_FALSE(row(strict)->isEnabled());
    row(screen)->trigger();
    EXPECT_TRUE(FocusSettings::breakScreen());
    EXPECT_TRUE(row(strict)->isEnabled());
    row(strict)->trigger();
    EXPECT_TRUE(FocusSettings::breakScreenStrict());
    EXPECT_TRUE(row(strict)->isChecked());
    // Reads the store itself, which shows the keys and the JSON booleans that the two switches
    // write.
    EXPECT_EQ(env.defaults().object(QStringLiteral("breakScreen")), QJsonValue(true));
    EXPECT_EQ(env.defaults().object(QStringLiteral("breakScreenStrict")), QJsonValue(true));
    row(screen)->trigger();
    EXPECT_FALSE(FocusSettings::breakScreen());
    // The choice of strict stays for the next time the screen is on.
    EXPECT_TRUE(FocusSettings::breakScreenStrict());
}

TEST_F(Menu, SettingsSubmenuStructure) {
    // 35 is written straight to the store because the submenu does not offer it. The settings row
    // must still show it, while none of the offered lengths is ticked.
    env.defaults().setInteger(QStringLiteral("focus"), 35);
    FocusSettings::setSound(false);
    build();
    QMenu* settings = submenu(menu, QStringLiteral("Cài đặt"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(
        titles(settings),
        (QStringList{
            QStringLiteral("Thời gian tập trung: 35 phút"), QStringLiteral("Nghỉ ngắn: 5 phút"),
            QStringLiteral("Nghỉ dài: 15 phút"), QStringLiteral("Nghỉ dài sau: 4 phiên"), sep,
            QStringLiteral("Tự bắt đầu giờ nghỉ"), QStringLiteral("Tự bắt đầu giờ tập trung"),
            QStringLiteral("Âm thanh khi hết giờ"), QStringLiteral("Âm thanh: Hoàn tất"),
            QStringLiteral("Tạm dừng khi vắng mặt: Tắt"),
            QStringLiteral("Không làm phiền khi tập trung"), QStringLiteral("Mở cùng máy"),
            QStringLiteral("Hiện giây trên thanh trạng thái"), QStringLiteral("Màn hình nghỉ"),
            QStringLiteral("Nghỉ bắt buộc"), sep, QStringLiteral("Ngôn ngữ"),
            QStringLiteral("Mở cửa sổ cài đặt…")}));
    const auto s = rows(settings);
    // Index 4 is a separator, so 5 and 6 are the automatic starts, 7 is the end sound's switch, 8
    // the row with the sounds, 10 do not disturb and 11 opening at login.
    EXPECT_TRUE(s[5].checked);
    EXPECT_FALSE(s[6].checked);
    EXPECT_FALSE(s[7].checked);
    EXPECT_TRUE(s[8].hasSubmenu);
    EXPECT_FALSE(s[10].checked);
    EXPECT_FALSE(s[11].checked);

    const struct {
        QString item;
        QList<int> choices;
        int ticked; // 0: none
    } choices[] = {
        {QStringLiteral("Thời gian tập trung: 35 phút"), {15, 20, 25, 30, 45, 50, 60}, 0},
        {QStringLiteral("Nghỉ ngắn: 5 phút"), {3, 5, 10}, 5},
        {QStringLiteral("Nghỉ dài: 15 phút"), {10, 15, 20, 30}, 15},
    };
    for (const auto& c : choices) {
        QMenu* sub = submenu(settings, c.item);
        ASSERT_NE(sub, nullptr) << c.item.toStdString();
        const auto r = rows(sub);
        // Has to stop the test on a mismatch, since the loop below uses the positions of the
        // choices as indexes into the rows.
        ASSERT_EQ(r.size(), static_cast<std::size_t>(c.choices.size()));
        for (qsizetype i = 0; i < c.choices.size(); ++i) {
            EXPECT_EQ(r[i].title, QStringLiteral("%1 phút").arg(c.choices[i]));
            // The data holds the bare number of minutes, so a choice does not have to be read back
            // from translated text.
            EXPECT_EQ(r[i].data.toInt(), c.choices[i]);
            EXPECT_EQ(r[i].checked, c.choices[i] == c.ticked);
            EXPECT_EQ(r[i].key, QString());
        }
    }
}

// The rows of the focus timer's rhythm: each choice stores its value and the row names it.
TEST_F(Menu, AwayAndIntervalChoicesAndDoNotDisturb) {
    // item is the settings row's title before the choice and after its title once the choice is
    // made; a row that does not follow its setting is not found the second time.
    const struct {
        QString item;
        QStringList choices;
        int pick;
        QString after;
    } cases[] = {
        {QStringLiteral("Tạm dừng khi vắng mặt: Tắt"),
         {QStringLiteral("Tắt"), QStringLiteral("sau 2 phút"), QStringLiteral("sau 5 phút"),
          QStringLiteral("sau 10 phút")},
         2,
         QStringLiteral("Tạm dừng khi vắng mặt: sau 5 phút")},
        {QStringLiteral("Nghỉ dài sau: 4 phiên"),
         {QStringLiteral("2 phiên"), QStringLiteral("3 phiên"), QStringLiteral("4 phiên"),
          QStringLiteral("5 phiên"), QStringLiteral("6 phiên"), QStringLiteral("7 phiên"),
          QStringLiteral("8 phiên")},
         0,
         QStringLiteral("Nghỉ dài sau: 2 phiên")},
    };
    for (const auto& c : cases) {
        build();
        QMenu* sub = submenu(submenu(menu, QStringLiteral("Cài đặt")), c.item);
        ASSERT_NE(sub, nullptr) << c.item.toStdString();
        EXPECT_EQ(titles(sub), c.choices);
        // pick counts in actions(), hidden ones included, unlike the visible rows compared above.
        // It fits because these submenus start with the listed choices: 2 is "sau 5 phút" and 0 is
        // "2 phiên".
        sub->actions().at(c.pick)->trigger();
        build();
        EXPECT_NE(submenu(submenu(menu, QStringLiteral("Cài đặt")), c.after), nullptr)
            << titles(submenu(menu, QStringLiteral("Cài đặt"))).join(u'|').toStdString();
    }
    EXPECT_EQ(FocusSettings::pauseWhenIdleMinutes(), 5);
    EXPECT_EQ(FocusSettings::longBreakInterval(), 2);

    // The last pass of the loop has just rebuilt the menu, so the row can be looked up directly.
    find(submenu(menu, QStringLiteral("Cài đặt")), QStringLiteral("Không làm phiền khi tập trung"))
        ->trigger();
    EXPECT_TRUE(FocusSettings::doNotDisturb());
}

TEST_F(Menu, SoundSubmenuOffersTheThemesSoundsVolumesAndTicking) {
    const QString file = env.path() + QStringLiteral("/ding.oga");
    // The cases run in order on one store. The last one depends on the one before it, as it
    // removes the file that was chosen there and sets only the volume and the ticking anew.
    const struct {
        const char* name;
        // Brings the settings from the previous case's state to this one's; it runs before the
        // menu is built.
        std::function<void()> before;
        QString item;
        QStringList ticked;
        // The rows the menu shows for this choice only: a file, a volume it does not offer.
        QString fileRow;
        QString volumeRow;
    } cases[] = {
        {"defaults",
         [] {},
         QStringLiteral("Âm thanh: Hoàn tất"),
         {QStringLiteral("Hoàn tất"), QStringLiteral("100%"), QStringLiteral("Tắt")},
         {},
         {}},
        {"bell, half volume, ticking each second",
         [] {
             FocusSettings::setEndSound(QStringLiteral("bell"));
             FocusSettings::setSoundVolume(50);
             FocusSettings::setTicking(QStringLiteral("second"));
         },
         QStringLiteral("Âm thanh: Chuông, 50%"),
         {QStringLiteral("Chuông"), QStringLiteral("50%"), QStringLiteral("Mỗi giây")},
         {},
         {}},
        // Values the menu does not offer, set over D-Bus, are shown and ticked.
        {"a file at a volume of its own",
         [file] {
             QFile f(file);
             // Opening for writing creates the file. It stays empty, which is enough for its row
             // to appear without the note that it cannot be read.
             EXPECT_TRUE(f.open(QIODevice::WriteOnly));
             FocusSettings::setEndSound(file);
             FocusSettings::setSoundVolume(30);
             FocusSettings::setTicking(QStringLiteral("slow"));
         },
         QStringLiteral("Âm thanh: Tệp ding.oga, 30%"),
         {QStringLiteral("Tệp ding.oga"), QStringLiteral("30%"), QStringLiteral("Nhẹ, mỗi 2 giây")},
         QStringLiteral("Tệp ding.oga"),
         QStringLiteral("30%")},
        {"a file gone since",
         [file] {
             // Only the file goes, its path stays stored. The settings row therefore still names
             // ding.oga, while the row inside the submenu adds that it cannot be read.
             QFile::remove(file);
             FocusSettings::setSoundVolume(100);
             FocusSettings::setTicking(QStringLiteral("off"));
         },
         QStringLiteral("Âm thanh: Tệp ding.oga"),
         {QStringLiteral("Tệp ding.oga (không đọc được)"), QStringLiteral("100%"),
          QStringLiteral("Tắt")},
         QStringLiteral("Tệp ding.oga (không đọc được)"),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        QMenu* settings = submenu(build(), QStringLiteral("Cài đặt"));
        QMenu* sound = submenu(settings, c.item);
        ASSERT_NE(sound, nullptr) << titles(settings).join(u'|').toStdString();
        QStringList expected{QStringLiteral("Hoàn tất"), QStringLiteral("Chuông"),
                             QStringLiteral("Tin nhắn"), QStringLiteral("Đồng hồ báo thức")};
        // The row of a chosen file comes after the four named sounds and before the row that opens
        // the dialog.
        if (!c.fileRow.isEmpty())
            expected << c.fileRow;
        expected << QStringLiteral("Chọn tệp âm thanh…");
        expected << sep << QStringLiteral("Âm lượng") << QStringLiteral("25%")
                 << QStringLiteral("50%") << QStringLiteral("75%") << QStringLiteral("100%");
        // A volume that is not offered is added at the end, not sorted in: 30% stands after 100%.
        if (!c.volumeRow.isEmpty())
            expected << c.volumeRow;
        expected << sep << QStringLiteral("Tích tắc khi tập trung") << QStringLiteral("Tắt")
                 << QStringLiteral("Mỗi giây") << QStringLiteral("Nhẹ, mỗi 2 giây");
        // Joined into one line, a mismatch shows both menus as plain text, with the differing row
        // in its place.
        EXPECT_EQ(titles(sound).join(u'|').toStdString(), expected.join(u'|').toStdString());
        QStringList ticked;
        // Collects the ticks over the whole submenu in row order. Each case expects three: one
        // sound, one volume and one way of ticking.
        for (const Row& r : rows(sound)) {
            if (r.checked)
                ticked << r.title;
            // The headers inform; they are not choices.
            const bool header = r.title == u"Âm lượng" || r.title == u"Tích tắc khi tập trung";
            EXPECT_EQ(r.enabled, !header) << r.title.toStdString();
        }
        EXPECT_EQ(ticked.join(u'|').toStdString(), c.ticked.join(u'|').toStdString());
    }
}

// A file chosen in the desktop's dialog becomes the sound; a cancelled dialog changes nothing,
// and a file that cannot be played is refused with an alert.
TEST_F(Menu, ChoosingASoundFileInTheDialog) {
    const QString file = env.path() + QStringLiteral("/ding.wav");
    // An empty file with a sound's extension is expected to be accepted, so the refusal tested
    // below is about the folder and not about the contents.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Finds the sound row by its object name, because its title changes with the chosen sound: it
    // names the finished sound at first and the file later on.
    const auto choose = [this] {
        QMenu* settings = submenu(build(), QStringLiteral("Cài đặt"));
        QMenu* sound = nullptr;
        for (QAction* a : settings->actions())
            if (a->objectName() == u"sound-choice")
                sound = a->menu();
        // Inside the lambda this returns from the lambda only; the test itself goes on to the
        // checks after choose().
        ASSERT_NE(sound, nullptr);
        find(sound, QStringLiteral("Chọn tệp âm thanh…"))->trigger();
    };
    // Each case starts from what the one before it stored. The folder case expects the file of the
    // second case to be still there, which shows that a refused choice changes nothing.
    const struct {
        const char* name;
        QString answer; // empty: cancelled
        QString stored;
        // The total since the test began, since the recorded alerts are not cleared between the
        // cases.
        size_t alerts;
    } cases[] = {
        {"cancelled", {}, QStringLiteral("complete"), 0},
        {"a file", file, file, 0},
        {"a folder", env.path(), file, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer has to be queued before the row is triggered, because the dialog is asked for
        // its path during the trigger.
        dialogs.openPaths.push_back(c.answer);
        choose();
        EXPECT_EQ(FocusSettings::endSound(), c.stored);
        EXPECT_EQ(dialogs.alerts.size(), c.alerts);
    }
    // A cancelled dialog was opened too, so all three cases are recorded. The count is asserted
    // before the entries are indexed.
    ASSERT_EQ(dialogs.opens.size(), 3u);
    EXPECT_EQ(dialogs.opens[0].caption, QStringLiteral("Chọn âm thanh khi hết giờ"));
    EXPECT_EQ(dialogs.opens[0].filter, QStringLiteral("Tệp âm thanh (*.oga *.ogg *.wav)"));
    // Once a file is the choice, the dialog starts at it.
    EXPECT_EQ(dialogs.opens[2].path, file);
    // The alert names only the last part of the refused path, not the whole folder.
    EXPECT_EQ(dialogs.alerts.back().messageText,
              QStringLiteral("Không dùng được %1").arg(QFileInfo(env.path()).fileName()));
}

TEST_F(Menu, LanguageSubmenuTicksTheChoice) {
    useLanguage(QStringLiteral("en"));
    build();
    QMenu* settings = submenu(menu, QStringLiteral("Settings"));
    ASSERT_NE(settings, nullptr) << titles(menu).join(u'|').toStdString();
    QMenu* languages = submenu(settings, QStringLiteral("Language"));
    ASSERT_NE(languages, nullptr);
    const auto r = rows(languages);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].title, QStringLiteral("Tiếng Việt"));
    EXPECT_EQ(r[2].title, QStringLiteral("English"));
    // Compared together, so that a failure shows the three ticks side by side. Exactly one may be
    // set, and with English stored it is not the row for the system's language.
    EXPECT_EQ((std::vector<bool>{r[0].checked, r[1].checked, r[2].checked}),
              (std::vector<bool>{false, false, true}));
    // The first row is recognised by its data alone; its title is not checked here.
    EXPECT_EQ(r[0].data, QVariant(QStringLiteral("system")));
    EXPECT_EQ(r[1].data, QVariant(QStringLiteral("vi")));
    EXPECT_EQ(r[2].data, QVariant(QStringLiteral("en")));
}

TEST_F(Menu, TodayLineCountsSessionsAndMinutes) {
    // 50 and 25 minutes make 75, shown as 1 hour 15 minutes in 2 sessions. The 600 minutes belong
    // to the day before and would be plain to see if they were counted.
    FocusStats::record(50, clock.now());
    FocusStats::record(25, clock.now());
    FocusStats::record(600, clock.now().addDays(-1));
    build();
    EXPECT_EQ(titles(menu)[6], QStringLiteral("Hôm nay: 2 phiên · 1 giờ 15 phút"));
    // In English the inserted texts are translated too, not only the template.
    useLanguage(QStringLiteral("en"));
    build();
    const QString line = titles(menu)[6];
    // Checks that no Vietnamese word is left and that the figures are there, without fixing the
    // English wording.
    EXPECT_FALSE(line.contains(QStringLiteral("phiên")) || line.contains(QStringLiteral("phút")) ||
                 line.contains(QStringLiteral("Hôm nay")))
        << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("2")) && line.contains(QStringLiteral("15")))
        << line.toStdString();
}

// The rows that inform are drawn as unavailable rows, which themes make faint: in Pomari's own
// menu they stay readable on a light and on a dark theme, submenus' included.
TEST_F(Menu, InformingRowsAreReadableInEitherTheme) {
    FocusStats::record(50, clock.now());
    // The palette belongs to the whole application, so it is kept here and put back at the end;
    // otherwise later tests would be drawn in the last theme.
    const QPalette before = QApplication::palette();
    for (const auto& [theme, palette] : themes()) {
        SCOPED_TRACE(theme);
        QApplication::setPalette(palette);
        // Opening the menu builds it; a submenu is then one of its rows'.
        QMenu* shown = menu;
        // Level 0 is the main menu, level 1 the first visible submenu found in it. A menu without
        // a submenu ends the loop early, because next is then null.
        for (int level = 0; level < 2 && shown; ++level) {
            shown->popup(QPoint(0, 0));
            // Lets the pending show and layout events run before the picture is taken.
            QCoreApplication::processEvents();
            // One fixed pixel format lets inkContrast read the picture alike, whatever format the
            // grab comes in.
            const QImage image = shown->grab().toImage().convertToFormat(QImage::Format_RGB32);
            int measured = 0;
            QMenu* next = nullptr;
            for (QAction* a : shown->actions()) {
                if (!a->isVisible() || a->isSeparator())
                    continue;
                if (a->menu() && !next)
                    next = a->menu();
                // Only unavailable rows are measured; the ones that can be chosen are not what
                // this test is about.
                if (a->isEnabled())
                    continue;
                ++measured;
                // Looks only at the row's own rectangle, so a neighbouring row with strong text
                // cannot hide a faint one.
                EXPECT_GE(inkContrast(image, shown->actionGeometry(a)), Contrast::text)
                    << a->text().toStdString();
            }
            if (level == 0) {
                // Without a minimum the test would pass if no unavailable row had been found. It
                // applies to the main menu only, as that one always has its header and today's
                // line.
                EXPECT_GE(measured, 2) << "the header and today's line";
            }
            shown->hide();
            shown = next;
        }
        EXPECT_NE(shown, menu);
    }
    QApplication::setPalette(before);
}

TEST_F(Menu, RebuildReplacesEverythingAndDropsOldSubmenus) {
    build();
    build();
    build();
    // Three builds must leave one direct child, the settings submenu. Menus nested deeper are not
    // counted, since the search stops at direct children.
    EXPECT_EQ(menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_EQ(titles(menu).count(QStringLiteral("Cài đặt")), 1);
}

TEST_F(Menu, AmpersandInATranslatedTitleIsShownAsIs) {
    // The English table now gives this one row a title with a single ampersand; the key is the
    // Vietnamese text.
    env.writeStrings(QStringLiteral("en"),
                     QByteArray("\"Xem thống kê…\" = \"Stats & history…\";\n"));
    useLanguage(QStringLiteral("en"));
    build();
    QAction* stats = find(menu, QStringLiteral("Stats & history…"));
    ASSERT_NE(stats, nullptr);
    // The action must hold the ampersand doubled. With a single one Qt would take it for a
    // mnemonic mark and not draw it.
    EXPECT_EQ(stats->text(), QStringLiteral("Stats && history…"));
}

// ---- commands ----

TEST_F(Menu, StartPauseResumeCancelFromTheMenu) {
    // Each command changes which rows are there, so the menu is built again before the next row is
    // looked up: Pause exists only while running, Resume only while paused.
    build();
    find(menu, QStringLiteral("Bắt đầu tập trung (25 phút)"))->trigger();
    EXPECT_EQ(app.phase(), Phase::focus);
    build();
    find(menu, QStringLiteral("Tạm dừng"))->trigger();
    EXPECT_TRUE(app.isPaused());
    build();
    find(menu, QStringLiteral("Tiếp tục"))->trigger();
    EXPECT_FALSE(app.isPaused());
    build();
    find(menu, QStringLiteral("Huỷ"))->trigger();
    EXPECT_EQ(app.phase(), Phase::idle);
    build();
    find(menu, QStringLiteral("Nghỉ dài (15 phút)"))->trigger();
    EXPECT_EQ(app.phase(), Phase::longBreak);
}

TEST_F(Menu, ChoosingALengthKeepsTheRunningPhase) {
    build();
    find(menu, QStringLiteral("Bắt đầu tập trung (25 phút)"))->trigger();
    // Reading the end date needs a running phase. The clock is not moved in this test, so the
    // title can be compared as well without time changing it.
    const QDateTime end = *app.endDate();
    const QString shownTitle = app.statusItem()->title();
    build();
    QMenu* focus = submenu(submenu(menu, QStringLiteral("Cài đặt")),
                           QStringLiteral("Thời gian tập trung: 25 phút"));
    find(focus, QStringLiteral("45 phút"))->trigger();
    EXPECT_EQ(*app.endDate(), end);
    EXPECT_EQ(app.statusItem()->title(), shownTitle);
    EXPECT_EQ(env.defaults().object(QStringLiteral("focus")), QJsonValue(45));
    // Only the idle menu has the row that starts a focus period with its length, so the phase is
    // stopped to see that the new 45 minutes count from the next start.
    app.stop();
    build();
    EXPECT_EQ(titles(menu)[2], QStringLiteral("Bắt đầu tập trung (45 phút)"));
}

TEST_F(Menu, TogglingAnOptionTwiceRestoresIt) {
    // Both options are on by default, and the checks rely on that: the first trigger must clear
    // the tick and the second set it. An option that starts off would fail here.
    for (const QString& option :
         {QStringLiteral("Âm thanh khi hết giờ"), QStringLiteral("Tự bắt đầu giờ nghỉ")}) {
        build();
        find(submenu(menu, QStringLiteral("Cài đặt")), option)->trigger();
        build();
        EXPECT_FALSE(find(submenu(menu, QStringLiteral("Cài đặt")), option)->isChecked());
        find(submenu(menu, QStringLiteral("Cài đặt")), option)->trigger();
        build();
        EXPECT_TRUE(find(submenu(menu, QStringLiteral("Cài đặt")), option)->isChecked());
    }
    EXPECT_TRUE(FocusSettings::sound());
    EXPECT_TRUE(FocusSettings::autoBreak());
}

TEST_F(Menu, ChoosingALanguageStoresItAndTheNextMenuFollows) {
    // Made after the fixture has set its language, so it counts only the choices made in this
    // test.
    QSignalSpy changes(&Lang::shared(), &Lang::choiceChanged);
    build();
    QMenu* languages =
        submenu(submenu(menu, QStringLiteral("Cài đặt")), QStringLiteral("Ngôn ngữ"));
    find(languages, QStringLiteral("English"))->trigger();
    EXPECT_EQ(env.defaults().string(QStringLiteral("PomLanguage")), QStringLiteral("en"));
    EXPECT_EQ(changes.size(), 1);
    build();
    EXPECT_NE(find(menu, QStringLiteral("Settings")), nullptr)
        << titles(menu).join(u'|').toStdString();

    // The same choice again is stored and announced again.
    languages = submenu(find(menu, QStringLiteral("Settings"))->menu(), QStringLiteral("Language"));
    ASSERT_NE(languages, nullptr);
    find(languages, QStringLiteral("English"))->trigger();
    EXPECT_EQ(changes.size(), 2);
}

TEST_F(Menu, LanguageCommandIgnoresUnusableData) {
    QSignalSpy changes(&Lang::shared(), &Lang::choiceChanged);
    QAction item;
    // No data, a number, a known code in the wrong case and a code that is not offered: none of
    // them may change or announce anything.
    for (const QVariant& data : {QVariant(), QVariant(2), QVariant(QStringLiteral("EN")),
                                 QVariant(QStringLiteral("fr"))}) {
        item.setData(data);
        app.setLanguage(&item);
    }
    // The command must also bear being called without an action.
    app.setLanguage(nullptr);
    EXPECT_EQ(changes.size(), 0);
    // Still the language that the fixture stored before the launch.
    EXPECT_EQ(Lang::shared().choice(), AppLanguage::vi);
}

TEST_F(Menu, FailingLoginSwitchShowsTheSystemsText) {
    // A regular file where the autostart folder should be makes every write fail.
    QFile blocker(env.configDir() + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    build();
    find(submenu(menu, QStringLiteral("Cài đặt")), QStringLiteral("Mở cùng máy"))->trigger();
    // Stops here if no alert came, as the checks below read the first entry.
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].messageText, QStringLiteral("Không bật được mở cùng máy"));
    // The text comes from the system and can vary with the machine and its language, so it only
    // has to be there.
    EXPECT_FALSE(dialogs.alerts[0].informativeText.isEmpty());
    EXPECT_TRUE(dialogs.alerts[0].buttons.isEmpty());
    build();
    // The tick must follow what was achieved, not what was asked for: after the failed write the
    // row is still off.
    EXPECT_FALSE(
        find(submenu(menu, QStringLiteral("Cài đặt")), QStringLiteral("Mở cùng máy"))->isChecked());
}

TEST_F(Menu, LoginSwitchRoundTrip) {
    build();
    find(submenu(menu, QStringLiteral("Cài đặt")), QStringLiteral("Mở cùng máy"))->trigger();
    build();
    // The menu is rebuilt before each check, so the tick comes from the state found then and not
    // from the click itself.
    EXPECT_TRUE(
        find(submenu(menu, QStringLiteral("Cài đặt")), QStringLiteral("Mở cùng máy"))->isChecked());
    find(submenu(menu, QStringLiteral("Cài đặt")), QStringLiteral("Mở cùng máy"))->trigger();
    build();
    EXPECT_FALSE(
        find(submenu(menu, QStringLiteral("Cài đặt")), QStringLiteral("Mở cùng máy"))->isChecked());
    EXPECT_TRUE(dialogs.alerts.empty());
}

TEST_F(Menu, AboutShowsNameVersionAndIcon) {
    build();
    find(menu, QStringLiteral("Giới thiệu Pomari 1.2.3"))->trigger();
    // The recorded request is checked here instead of a window; the next test covers the real box.
    ASSERT_EQ(dialogs.abouts.size(), 1u);
    EXPECT_EQ(dialogs.abouts[0].name, QStringLiteral("Pomari"));
    EXPECT_EQ(dialogs.abouts[0].version, QStringLiteral("1.2.3"));
    // What a new user needs to know of it: what it is, where it lives, whose it is.
    EXPECT_EQ(dialogs.abouts[0].description,
              QStringLiteral("Hẹn giờ tập trung và nghỉ ngơi ngay trong khay hệ thống."));
    EXPECT_EQ(dialogs.abouts[0].website, QStringLiteral("https://pomari.example"));
    EXPECT_TRUE(dialogs.abouts[0].copyright.contains(QStringLiteral("MIT")));
}

// The real box, which needs no modal loop: one at a time, brought forward when chosen again.
TEST_F(Menu, AboutChosenTwiceShowsOneBoxInFront) {
    // Turns from the recording dialogs to the real ones for this test; the last line puts the
    // recorder back for the code that runs after it.
    Dialogs::setCurrent(nullptr);
    // Goes through the application's top-level windows and keeps the visible message boxes. A box
    // that is closed but not yet deleted is therefore not counted.
    const auto boxes = [] {
        QList<QMessageBox*> visible;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                visible << box;
        return visible;
    };
    build();
    find(menu, QStringLiteral("Giới thiệu Pomari 1.2.3"))->trigger();
    ASSERT_EQ(boxes().size(), 1);
    QMessageBox* box = boxes().front();
    EXPECT_TRUE(box->text().contains(QStringLiteral("1.2.3"))) << box->text().toStdString();
    for (const char* part : {"pomari.example", "MIT", "khay hệ thống"})
        EXPECT_TRUE(box->text().contains(QString::fromUtf8(part))) << box->text().toStdString();

    // Another window takes the focus first. Without it the box would still be the active window,
    // and the test could not tell whether the second choice brings it forward.
    QWidget other;
    other.show();
    other.activateWindow();
    QApplication::processEvents();
    build();
    find(menu, QStringLiteral("Giới thiệu Pomari 1.2.3"))->trigger();
    QApplication::processEvents();
    // The same pointer is expected, not just one box: the open one is reused rather than closed
    // and replaced.
    EXPECT_EQ(boxes(), QList<QMessageBox*>{box});
    EXPECT_EQ(QApplication::activeWindow(), box);

    // Once closed, the next choice opens a box again.
    const QPointer<QMessageBox> closed = box;
    box->button(QMessageBox::Ok)->click();
    // No event loop runs in the test, and a deferred deletion would wait for one. It is sent by
    // hand here, after which the QPointer must have become null.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    EXPECT_TRUE(boxes().isEmpty());
    find(menu, QStringLiteral("Giới thiệu Pomari 1.2.3"))->trigger();
    ASSERT_EQ(boxes().size(), 1);
    // Closes and deletes the second box as well, so that no window is left over for the next test.
    boxes().front()->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Dialogs::setCurrent(&dialogs);
}

TEST_F(Menu, QuitItemEndsTheEventLoop) {
    build();
    QAction* quit = find(menu, QStringLiteral("Thoát Pomari"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QSignalSpy quitting(QCoreApplication::instance(), &QCoreApplication::aboutToQuit);
    // The zero timer fires only once exec() is running. Triggered directly, the quit request would
    // come before the loop had started and would not end it.
    QTimer::singleShot(0, quit, &QAction::trigger);
    // Returns only if the row really ends the loop; 0 is the exit code of an ordinary quit.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(quitting.size(), 1);
}

// The menu Pomari draws itself (on X11 trays, for MATE's left button, from the small window)
// has the keyboard while it is open: the keys drawn beside its rows act then, and close it as a
// click would.
TEST_F(Menu, TheKeysBesideRowsActWhileTheOwnMenuIsOpen) {
    // The cases are steps on one app: the first starts a focus period, the second pauses it, the
    // third resumes it with the same key, and the later ones find it running. The quit cases have
    // no event loop to end, so only the triggered row and the closing of the menus are checked.
    const struct {
        QKeyCombination keys;
        QString row; // empty: none acts, and the menu stays open
        // Checks the app after the key press; it also holds for keys that must do nothing, where
        // the state has to be the earlier one.
        std::function<bool()> after;
        bool inSubmenu = false;
    } cases[] = {
        {Qt::CTRL | Qt::Key_S, QStringLiteral("start-focus"),
         [this] { return app.phase() == Phase::focus; }},
        {Qt::CTRL | Qt::Key_P, QStringLiteral("pause"), [this] { return app.isPaused(); }},
        {Qt::CTRL | Qt::Key_P, QStringLiteral("pause"), [this] { return !app.isPaused(); }},
        // Start Focus is hidden while a phase runs: its key is not its own then.
        {Qt::CTRL | Qt::Key_S, QString(), [this] { return app.phase() == Phase::focus; }},
        {Qt::CTRL | Qt::Key_X, QString(), [this] { return !app.isPaused(); }},
        // From a submenu too, which has the keyboard while it is open.
        {Qt::CTRL | Qt::Key_Q, QStringLiteral("quit"), [] { return true; }, true},
        {Qt::CTRL | Qt::Key_Q, QStringLiteral("quit"), [] { return true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QKeySequence(c.keys).toString().toStdString());
        // No build() is needed, since opening the menu fills it.
        menu->popup(QPoint(10, 10));
        // The key may only be sent once the window is on screen, otherwise the result would depend
        // on timing.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QWidget* keyboard = menu;
        if (c.inSubmenu) {
            QMenu* settings = submenu(menu, QStringLiteral("Cài đặt"));
            ASSERT_NE(settings, nullptr);
            settings->popup(QPoint(40, 40));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
            keyboard = settings;
        }
        // Made anew for each case, so it holds only the rows this key triggered. It listens to the
        // main menu even when the key goes to a submenu, because the quit row belongs to the main
        // menu.
        QSignalSpy triggered(menu, &QMenu::triggered);
        QTest::keyClick(keyboard, c.keys.key(), c.keys.keyboardModifiers());
        QCoreApplication::processEvents();
        QStringList rows;
        // Object names do not change with language or state, so the table can name its rows
        // without their titles.
        for (const QList<QVariant>& signal : triggered)
            rows << signal.value(0).value<QAction*>()->objectName();
        EXPECT_EQ(rows.join(u' ').toStdString(), c.row.toStdString());
        EXPECT_TRUE(c.after());
        EXPECT_EQ(menu->isVisible(), c.row.isEmpty());
        // The main menu being hidden is not enough: with a submenu open, that one has to be closed
        // too. After a key that triggers nothing, a popup must still be there.
        EXPECT_EQ(QApplication::activePopupWidget() != nullptr, c.row.isEmpty());
        // Closes the menu after the cases in which it stays open, so the next one starts with a
        // fresh popup.
        menu->hide();
    }
}

TEST_F(Menu, StatsItemOpensOneWindow) {
    build();
    find(menu, QStringLiteral("Xem thống kê…"))->trigger();
    ASSERT_NE(app.statsWindow(), nullptr);
    QWidget* first = app.statsWindow();
    build();
    find(menu, QStringLiteral("Xem thống kê…"))->trigger();
    // The second choice must reuse the window, so the same pointer comes back and no second one is
    // opened.
    EXPECT_EQ(app.statsWindow(), first);
    EXPECT_TRUE(first->isVisible());
}
// ---- menu rows to commands, as a user chooses them ----

struct Posted {
    // The message text is not recorded, only the title and whether a sound goes with it.
    QString title;
    bool sound = false;
    // Lets whole lists be compared with one EXPECT_EQ, so the number and order of the
    // notifications count too.
    bool operator==(const Posted&) const = default;
};

// GoogleTest finds this by the type's namespace and uses it in failure messages, for example
// "{Break is over, silent}".
void PrintTo(const Posted& p, std::ostream* os) {
    *os << '{' << p.title.toStdString() << (p.sound ? ", sound}" : ", silent}");
}

// One choice: the state before, the rows clicked from the main menu down (by their text in
// the language of the case), the time then let pass, and what must follow.
struct Choice {
    // Also becomes the last part of the test's name, so it has to be unique in the table and
    // consist of letters, digits or underscores.
    const char* name = "";
    // The defaults of the fields describe the quiet outcome, so a table row names only what
    // differs: idle, not paused, nothing counted and nothing posted.
    const char* language = "vi";
    std::function<void(FocusApp&, ManualClock&)> before = {};
    QStringList rows = {};
    // Time on the manual clock; nothing waits in reality.
    double thenSeconds = 0;
    Phase phase = Phase::idle;
    bool paused = false;
    // In seconds, and compared only when the expected phase is not idle.
    double phaseLength = 0;
    // Keys of the defaults store and their values; an undefined value: the key is absent.
    std::vector<std::pair<QString, QJsonValue>> stored = {};
    qint64 todayMinutes = 0;
    qint64 todaySessions = 0;
    std::vector<Posted> posted = {};
};

// Names the case in a failure message, where GoogleTest would otherwise print the bytes of the
// struct.
void PrintTo(const Choice& c, std::ostream* os) {
    *os << c.name;
}

// Moves the clock in steps of at most one second and ticks after each, so 2.5 seconds become steps
// of 1, 1 and 0.5. Whether the ticker runs is asked anew at each step, since a tick can end a
// phase or begin another. While idle or paused, the time passes without ticks.
void runFor(FocusApp& app, ManualClock& clock, double seconds) {
    for (double left = seconds; left > 0; left -= 1) {
        clock.advance(std::min(left, 1.0));
        if (app.tickerRunning())
            app.tick();
    }
}

// Runs the same launch as Menu, then records the notifications instead of discarding them.
class MenuChoices : public Menu, public ::testing::WithParamInterface<Choice> {
protected:
    void SetUp() override {
        // Must come first: it installs the delivery that discards, which is replaced just below.
        // What the launch itself might post is therefore not recorded.
        Menu::SetUp();
        // The function holds a pointer to the fixture. Menu::TearDown replaces it while the
        // fixture still exists, so it cannot be called after that.
        Notify::setDeliveryForTesting([this](const QString& title, const QString&, bool sound) {
            posted.push_back({title, sound});
        });
    }
    std::vector<Posted> posted;
};

TEST_P(MenuChoices, RowLeadsToStateAndStoredValues) {
    const Choice& c = GetParam();
    // Comes before the case's own preparation and before the menu is built, so that titles and
    // notifications are in the language of the case.
    useLanguage(QString::fromLatin1(c.language));
    if (c.before)
        c.before(app, clock);
    QMenu* level = build();
    for (qsizetype i = 0; i < c.rows.size(); ++i) {
        QAction* row = find(level, c.rows[i]);
        // Stops at the first row not found and lists the rows of that level, since the next step
        // would use the null pointer.
        ASSERT_NE(row, nullptr) << "no row " << c.rows[i].toStdString() << " among "
                                << titles(level).join(u'|').toStdString();
        // A person could not choose an unavailable row, so a case leading through one fails here
        // instead of merely having no effect.
        ASSERT_TRUE(row->isEnabled()) << c.rows[i].toStdString();
        // All rows but the last must open a submenu, in which the search goes on; the last one is
        // triggered.
        if (i + 1 < c.rows.size()) {
            ASSERT_NE(row->menu(), nullptr) << c.rows[i].toStdString();
            level = row->menu();
        } else {
            row->trigger();
        }
    }
    runFor(app, clock, c.thenSeconds);

    EXPECT_EQ(app.phase(), c.phase);
    EXPECT_EQ(app.isPaused(), c.paused);
    // The ticker has to run exactly while a phase is in progress and not paused. This also catches
    // one left running after a phase has ended in idle.
    EXPECT_EQ(app.tickerRunning(), c.phase != Phase::idle && !c.paused);
    if (c.phase != Phase::idle) {
        EXPECT_EQ(app.phaseLength(), c.phaseLength);
    }
    for (const auto& [key, value] : c.stored)
        EXPECT_EQ(env.defaults().object(key), value) << key.toStdString();
    // Today is the day the clock shows after the run, not the day on which the case began.
    EXPECT_EQ(FocusStats::minutes(clock.now()), c.todayMinutes);
    EXPECT_EQ(FocusStats::sessions(clock.now()), c.todaySessions);
    EXPECT_EQ(posted, c.posted);
}

// What the store is expected to give for a key that was not written. The cases for the lengths use
// it to show that choosing one leaves the other two alone.
const QJsonValue absent(QJsonValue::Undefined);

// Ten minutes into a focus period, so 15 of the 25 are left. Finishing early from here counts 10
// minutes and one session.
void runningFocus(FocusApp& app, ManualClock& clock) {
    app.start(Phase::focus);
    runFor(app, clock, 10 * 60);
}

// A case that expects a change of phase lets the time run exactly to its end or past it: 15
// minutes of a long break and one more minute show the focus period that follows already running.
INSTANTIATE_TEST_SUITE_P(
    Table, MenuChoices,
    ::testing::Values(
        Choice{.name = "startFocus",
               .language = "vi",
               .rows = {QStringLiteral("Bắt đầu tập trung (25 phút)")},
               .phase = Phase::focus,
               .phaseLength = 25 * 60},
        Choice{.name = "startShort",
               .language = "vi",
               .rows = {QStringLiteral("Nghỉ ngắn (5 phút)")},
               .phase = Phase::shortBreak,
               .phaseLength = 5 * 60},
        Choice{.name = "startLongEnglish",
               .language = "en",
               .rows = {QStringLiteral("Long Break (15 min)")},
               .phase = Phase::longBreak,
               .phaseLength = 15 * 60},
        Choice{.name = "pause",
               .language = "vi",
               .before = runningFocus,
               .rows = {QStringLiteral("Tạm dừng")},
               .thenSeconds = 3600,
               .phase = Phase::focus,
               .paused = true,
               .phaseLength = 25 * 60},
        // Paused with 15 minutes left, an hour ago: resumed, the period ends 15 minutes later.
        Choice{.name = "resumeEnglish",
               .language = "en",
               .before =
                   [](FocusApp& app, ManualClock& clock) {
                       runningFocus(app, clock);
                       app.togglePause();
                       // The clock is moved in one step, as a paused phase has no ticks to miss.
                       // The hour must not count: 10 minutes before the pause and 15 after it make
                       // the 25 that are recorded.
                       clock.advance(3600);
                   },
               .rows = {QStringLiteral("Resume")},
               .thenSeconds = 15 * 60,
               .phase = Phase::shortBreak,
               .phaseLength = 5 * 60,
               .todayMinutes = 25,
               .todaySessions = 1,
               .posted = {{QStringLiteral("Focus period done 🎉"), true}}},
        Choice{.name = "finishEarly",
               .language = "vi",
               .before = runningFocus,
               .rows = {QStringLiteral("Kết thúc phiên sớm (vẫn tính giờ)")},
               .phase = Phase::shortBreak,
               .phaseLength = 5 * 60,
               .todayMinutes = 10,
               .todaySessions = 1,
               .posted = {{QStringLiteral("Hết giờ tập trung 🎉"), true}}},
        Choice{.name = "cancel",
               .language = "vi",
               .before = runningFocus,
               .rows = {QStringLiteral("Huỷ")},
               .thenSeconds = 3600},
        // The start of the next phase drops a pause in progress.
        Choice{.name = "skipPausedBreakEnglish",
               .language = "en",
               .before =
                   [](FocusApp& app, ManualClock& clock) {
                       app.start(Phase::shortBreak);
                       // One minute into the break, which is then paused, so the row has to drop
                       // both the rest of the break and the pause.
                       runFor(app, clock, 60);
                       app.togglePause();
                   },
               .rows = {QStringLiteral("Skip Break, Focus Now")},
               .thenSeconds = 60,
               .phase = Phase::focus,
               .phaseLength = 25 * 60},
        Choice{.name = "focusLength",
               .language = "vi",
               .rows = {QStringLiteral("Cài đặt"), QStringLiteral("Thời gian tập trung: 25 phút"),
                        QStringLiteral("45 phút")},
               .stored = {{QStringLiteral("focus"), 45},
                          {QStringLiteral("short"), absent},
                          {QStringLiteral("long"), absent}}},
        Choice{.name = "shortLength",
               .language = "vi",
               .rows = {QStringLiteral("Cài đặt"), QStringLiteral("Nghỉ ngắn: 5 phút"),
                        QStringLiteral("10 phút")},
               .stored = {{QStringLiteral("short"), 10},
                          {QStringLiteral("focus"), absent},
                          {QStringLiteral("long"), absent}}},
        Choice{.name = "longLengthEnglish",
               .language = "en",
               .rows = {QStringLiteral("Settings"), QStringLiteral("Long Break: 15 min"),
                        QStringLiteral("30 min")},
               .stored = {{QStringLiteral("long"), 30},
                          {QStringLiteral("focus"), absent},
                          {QStringLiteral("short"), absent}}},
        // Sound turned off during a break: the break's end is announced without sound.
        Choice{.name = "soundOffThenBreakEnds",
               .language = "vi",
               .before = [](FocusApp& app, ManualClock&) { app.start(Phase::shortBreak); },
               .rows = {QStringLiteral("Cài đặt"), QStringLiteral("Âm thanh khi hết giờ")},
               .thenSeconds = 5 * 60,
               .stored = {{QStringLiteral("sound"), false}},
               .posted = {{QStringLiteral("Hết giờ nghỉ"), false}}},
        Choice{.name = "endSound",
               .language = "vi",
               .rows = {QStringLiteral("Cài đặt"), QStringLiteral("Âm thanh: Hoàn tất"),
                        QStringLiteral("Đồng hồ báo thức")},
               .stored = {{QStringLiteral("endSound"), QStringLiteral("alarm-clock-elapsed")},
                          {QStringLiteral("sound"), absent}}},
        Choice{
            .name = "soundVolumeEnglish",
            .language = "en",
            .rows = {QStringLiteral("Settings"), QStringLiteral("Sound: Complete"),
                     QStringLiteral("25%")},
            .stored = {{QStringLiteral("soundVolume"), 25}, {QStringLiteral("endSound"), absent}}},
        // Ticking chosen during a focus period: the period goes on.
        Choice{.name = "tickingEnglish",
               .language = "en",
               .before = runningFocus,
               .rows = {QStringLiteral("Settings"), QStringLiteral("Sound: Complete"),
                        QStringLiteral("Softly, Every 2 Seconds")},
               .thenSeconds = 60,
               .phase = Phase::focus,
               .phaseLength = 25 * 60,
               .stored = {{QStringLiteral("ticking"), QStringLiteral("slow")}}},
        // Automatic breaks turned off during a silent focus period: it ends in idle, silently.
        Choice{.name = "autoBreakOffThenFocusEndsEnglish",
               .language = "en",
               .before =
                   [](FocusApp& app, ManualClock&) {
                       // Set before the period starts, so the notification at its end is expected
                       // without sound, while the 25 minutes still count as a session.
                       FocusSettings::setSound(false);
                       app.start(Phase::focus);
                   },
               .rows = {QStringLiteral("Settings"), QStringLiteral("Start Breaks Automatically")},
               .thenSeconds = 25 * 60,
               .stored = {{QStringLiteral("autoBreak"), false}, {QStringLiteral("sound"), false}},
               .todayMinutes = 25,
               .todaySessions = 1,
               .posted = {{QStringLiteral("Focus period done 🎉"), false}}},
        // Automatic focus periods turned on during a break: its end starts one.
        Choice{.name = "autoFocusOnThenBreakEndsEnglish",
               .language = "en",
               .before = [](FocusApp& app, ManualClock&) { app.start(Phase::longBreak); },
               .rows = {QStringLiteral("Settings"),
                        QStringLiteral("Start Focus Periods Automatically")},
               .thenSeconds = 15 * 60 + 60,
               .phase = Phase::focus,
               .phaseLength = 25 * 60,
               .stored = {{QStringLiteral("autoFocus"), true}},
               .posted = {{QStringLiteral("Break is over"), true}}}),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace
