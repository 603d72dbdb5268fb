/*
 * Drives the exported tray menu as panels do and compares its rows, signals and errors with the
 * program's state. The TrayMenu tests launch the program on a fake panel host, call the menu
 * object through it and turn each nested reply into a tree of Row. Signals are judged by counting
 * what the host heard, so a test clears earlier ones with forget() before the change it examines.
 * The DBusMenuExporter tests work in process on a plain QMenu, and the last fixture adds a
 * separate client process that keeps its own copy of the menu.
 */
#include "TrayWorld.h"

#include "app/FocusSettings.h"
#include "tray/DBusMenuExporter.h"
#include "tray/StatusItem.h"

#include "support/PrivateSessionBus.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>

namespace {
const QString menuPath = QStringLiteral("/MenuBar");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// A row of the exported menu as the panel draws it.
struct Row {
    int id = 0;
    QString label; // "-" for a separator
    // Properties at their default are not sent, so the readers below supply it: enabled is true
    // when absent.
    QVariantMap props;
    std::vector<Row> children; // those shown
    std::vector<Row> hidden;   // the rows of other states

    // Searches one level, among the shown rows only, for the exact label. The pointer leads into
    // this row's own vector, so it is valid only as long as the tree it came from.
    const Row* find(const QString& text) const {
        for (const Row& r : children)
            if (r.label == text)
                return &r;
        return nullptr;
    }
    QStringList labels() const {
        QStringList out;
        for (const Row& r : children)
            out << r.label;
        return out;
    }
    // Gives "type:state", such as "radio:1" for a chosen row. A row that cannot be toggled has
    // neither property and reads ":-1".
    QString toggle() const {
        return props.value(QStringLiteral("toggle-type")).toString() + u':' +
               props.value(QStringLiteral("toggle-state"), -1).toString();
    }
    bool enabled() const { return props.value(QStringLiteral("enabled"), true).toBool(); }
    // The rows, this one and those below it, that offer the panel a key.
    int shortcuts() const {
        // Hidden rows are left out, since the panel does not draw them.
        int n = props.contains(QStringLiteral("shortcut")) ? 1 : 0;
        for (const Row& r : children)
            n += r.shortcuts();
        return n;
    }
};

// Works down the tree and keeps the order within each of the two lists. An index such as
// children[3] therefore counts shown rows only and shifts when a row before it is hidden.
Row rowOf(const DBusMenuLayoutItem& item) {
    Row row{item.id, {}, item.properties, {}, {}};
    // The type is looked at first, so that a separator reads "-" and takes its place in a list of
    // labels.
    row.label = item.properties.value(QStringLiteral("type")) == QStringLiteral("separator")
                    ? QStringLiteral("-")
                    : item.properties.value(QStringLiteral("label")).toString();
    // As a panel draws it: the rows of other states are there, hidden.
    for (const DBusMenuLayoutItem& child : item.children)
        (child.properties.value(QStringLiteral("visible"), true).toBool() ? row.children
                                                                          : row.hidden)
            .push_back(rowOf(child));
    return row;
}

// Every row's id, shown or hidden.
void collectIds(const Row& row, QList<int>& ids) {
    // The row passed in is not added itself. Called on the root, the list is one shorter than the
    // number of items in the tree.
    for (const auto* rows : {&row.children, &row.hidden})
        for (const Row& child : *rows) {
            ids << child.id;
            collectIds(child, ids);
        }
}

class TrayMenu : public TrayWorld {
protected:
    void SetUp() override {
        TrayWorld::SetUp();
        // The host is returned by reference, and the fixture only points to it.
        host = &launchOnPanel();
    }
    // What a panel does when the user opens the menu: AboutToShow, then GetLayout.
    Row open(bool* needUpdate = nullptr) {
        // Id 0 is the root of the menu.
        const QDBusMessage shown =
            host->call(menuPath, menuInterface, QStringLiteral("AboutToShow"), {0});
        // An error reply carries no bool and reads as false here, so this value alone does not
        // prove that the call succeeded.
        if (needUpdate)
            *needUpdate = shown.arguments().value(0).toBool();
        return layout();
    }
    Row layout() {
        // The arguments ask for everything below the root: parent 0, depth -1 for all levels, and
        // an empty list for all properties. The reply holds the layout's revision and then the
        // root item.
        const QDBusMessage reply = host->call(menuPath, menuInterface, QStringLiteral("GetLayout"),
                                              {0, -1, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // The expectation above does not return, so an error reply gets this far. The empty Row
        // keeps at(1) from reading past its arguments.
        if (reply.arguments().size() != 2)
            return {};
        return rowOf(qdbus_cast<DBusMenuLayoutItem>(reply.arguments().at(1)));
    }
    void click(const Row* row) {
        ASSERT_NE(row, nullptr);
        // An event is the row's id, its kind, a data value and a timestamp; the last two are plain
        // zeros here.
        host->call(menuPath, menuInterface, QStringLiteral("Event"),
                   {row->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
        // Two rounds let a queued command run, and then whatever that command queued in its turn,
        // before the test looks at the state.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    FakeStatusHost* host = nullptr;
};

TEST_F(TrayMenu, IdleLayoutWithRadioAndCheckmarkItemsAndSubmenusButNoKeys) {
    // Set after the launch, so a 20 in the labels shows that they were filled with the current
    // value and not with one kept from the start.
    FocusSettings::setFocusMinutes(20);
    const Row menu = open();
    EXPECT_EQ(menu.labels(), (QStringList{
                                 QStringLiteral("Pomari"),
                                 QStringLiteral("-"),
                                 QStringLiteral("Bắt đầu tập trung (20 phút)"),
                                 QStringLiteral("Nghỉ ngắn (5 phút)"),
                                 QStringLiteral("Nghỉ dài (15 phút)"),
                                 QStringLiteral("-"),
                                 QStringLiteral("Hôm nay: 0 phiên · 0 phút"),
                                 QStringLiteral("Xem thống kê…"),
                                 QStringLiteral("-"),
                                 QStringLiteral("Cài đặt"),
                                 QStringLiteral("Kiểm tra cập nhật…"),
                                 QStringLiteral("Giới thiệu Pomari 1.2.3"),
                                 QStringLiteral("Thoát Pomari"),
                             }));
    // Rows 0 and 6, the title and today's total, only inform, so they are disabled; row 2 starts a
    // session.
    EXPECT_FALSE(menu.children[0].enabled());
    EXPECT_FALSE(menu.children[6].enabled());
    EXPECT_TRUE(menu.children[2].enabled());
    // Start Focus and Quit have keys in the menu Pomari draws, but the panel's menu has the
    // keyboard here and hands no key on: a key shown (or read out) would do nothing.
    EXPECT_EQ(menu.shortcuts(), 0);

    const Row* settings = menu.find(QStringLiteral("Cài đặt"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->props.value(QStringLiteral("children-display")).toString(),
              QStringLiteral("submenu"));
    EXPECT_EQ(
        settings->labels(),
        (QStringList{
            QStringLiteral("Thời gian tập trung: 20 phút"), QStringLiteral("Nghỉ ngắn: 5 phút"),
            QStringLiteral("Nghỉ dài: 15 phút"), QStringLiteral("Nghỉ dài sau: 4 phiên"),
            QStringLiteral("-"), QStringLiteral("Tự bắt đầu giờ nghỉ"),
            QStringLiteral("Tự bắt đầu giờ tập trung"), QStringLiteral("Âm thanh khi hết giờ"),
            QStringLiteral("Âm thanh: Hoàn tất"), QStringLiteral("Tạm dừng khi vắng mặt: Tắt"),
            QStringLiteral("Không làm phiền khi tập trung"), QStringLiteral("Mở cùng máy"),
            QStringLiteral("Hiện giây trên thanh trạng thái"), QStringLiteral("Màn hình nghỉ"),
            QStringLiteral("Nghỉ bắt buộc"), QStringLiteral("-"), QStringLiteral("Ngôn ngữ"),
            QStringLiteral("Mở cửa sổ cài đặt…")}));
    EXPECT_EQ(settings->find(QStringLiteral("Tự bắt đầu giờ nghỉ"))->toggle(),
              QStringLiteral("checkmark:1"));
    EXPECT_EQ(settings->find(QStringLiteral("Mở cùng máy"))->toggle(),
              QStringLiteral("checkmark:0"));

    const Row* focus = settings->find(QStringLiteral("Thời gian tập trung: 20 phút"));
    ASSERT_NE(focus, nullptr);
    // Label and toggle are joined into one string per row, so a single comparison covers the
    // order, the texts and which choice is on. Here only the 20 set above may read radio:1.
    QStringList toggles;
    for (const Row& r : focus->children)
        toggles << r.label + u'=' + r.toggle();
    EXPECT_EQ(toggles, (QStringList{"15 phút=radio:0", "20 phút=radio:1", "25 phút=radio:0",
                                    "30 phút=radio:0", "45 phút=radio:0", "50 phút=radio:0",
                                    "60 phút=radio:0"}));
    // The sound submenu's three choices are radio rows under headers that are not.
    const Row* sound = settings->find(QStringLiteral("Âm thanh: Hoàn tất"));
    ASSERT_NE(sound, nullptr);
    toggles.clear();
    for (const Row& r : sound->children)
        toggles << r.label + u'=' + r.toggle();
    // Three radio groups share this submenu, and each has exactly one row on: the sound, the
    // volume and the ticking. Headers, separators and the row that picks a file show ":-1". The
    // list is compared as one UTF-8 string, so that a failure prints readable text.
    EXPECT_EQ(toggles.join(u'|').toStdString(),
              QStringList({"Hoàn tất=radio:1", "Chuông=radio:0", "Tin nhắn=radio:0",
                           "Đồng hồ báo thức=radio:0", "Chọn tệp âm thanh…=:-1", "-=:-1",
                           "Âm lượng=:-1", "25%=radio:0", "50%=radio:0", "75%=radio:0",
                           "100%=radio:1", "-=:-1", "Tích tắc khi tập trung=:-1", "Tắt=radio:1",
                           "Mỗi giây=radio:0", "Nhẹ, mỗi 2 giây=radio:0"})
                  .join(u'|')
                  .toStdString());
    const Row* languages = settings->find(QStringLiteral("Ngôn ngữ"));
    ASSERT_NE(languages, nullptr);
    toggles.clear();
    for (const Row& r : languages->children)
        toggles << r.label + u'=' + r.toggle();
    EXPECT_EQ(toggles, (QStringList{QStringLiteral("Theo hệ thống=radio:0"),
                                    QStringLiteral("Tiếng Việt=radio:1"),
                                    QStringLiteral("English=radio:0")}));
}

TEST_F(TrayMenu, RunningAndPausedLayouts) {
    // The cases run in order on one running program, so the short break is started over the focus
    // session of the case before it.
    const struct {
        const char* state;
        std::function<void()> enter;
        QStringList head;
    } cases[] = {
        {"focus",
         [this] { app->start(Phase::focus); },
         {QStringLiteral("Đang tập trung"), QStringLiteral("Tiếp theo: nghỉ ngắn"),
          QStringLiteral("-"), QStringLiteral("Tạm dừng"), QStringLiteral("Thêm 5 phút"),
          QStringLiteral("Kết thúc phiên sớm (vẫn tính giờ)"), QStringLiteral("Huỷ")}},
        {"short break paused",
         [this] {
             app->start(Phase::shortBreak);
             app->togglePause();
         },
         {QStringLiteral("Nghỉ ngắn (tạm dừng)"), QStringLiteral("-"), QStringLiteral("Tiếp tục"),
          QStringLiteral("Thêm 5 phút"), QStringLiteral("Bỏ qua giờ nghỉ, tập trung luôn"),
          QStringLiteral("Huỷ")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        c.enter();
        const Row menu = open();
        // Only the rows at the head depend on the state, seven for focus and six for the paused
        // break, so the comparison stops there.
        EXPECT_EQ(menu.labels().mid(0, c.head.size()), c.head);
        EXPECT_EQ(menu.shortcuts(), 0);
        EXPECT_FALSE(menu.children[0].enabled());
    }
}

TEST_F(TrayMenu, ClickingARowRunsItsCommand) {
    // The tree returned by open() is a temporary that lives until the end of the whole statement,
    // so the pointer from find() is still good inside click().
    click(open().find(QStringLiteral("Bắt đầu tập trung (25 phút)")));
    EXPECT_EQ(app->phase(), Phase::focus);
    click(open().find(QStringLiteral("Tạm dừng")));
    EXPECT_TRUE(app->isPaused());

    // Kept in a variable, because the pointers taken from it are used over several statements.
    const Row menu = open();
    const Row* length =
        menu.find(QStringLiteral("Cài đặt"))->find(QStringLiteral("Nghỉ ngắn: 5 phút"));
    ASSERT_NE(length, nullptr);
    click(length->find(QStringLiteral("10 phút")));
    EXPECT_EQ(FocusSettings::shortMinutes(), 10);
}

// Every row's id by its label path ("Cài đặt/Ngôn ngữ"), to follow rows across rebuilds.
void idsByLabel(const Row& row, const QString& prefix, QHash<QString, int>& ids) {
    for (const Row& child : row.children) {
        const QString path = prefix + child.label;
        // Separators all share one label and would overwrite each other in the hash, so they are
        // left out.
        if (child.label != QStringLiteral("-"))
            ids.insert(path, child.id);
        idsByLabel(child, path + u'/', ids);
    }
}

TEST_F(TrayMenu, ACachedMenuHearsOfEveryStateChangeAndRowsKeepTheirIds) {
    const Row idle = open();
    QHash<QString, int> before;
    idsByLabel(idle, QString(), before);
    // Signals caused by the first opening have to arrive before they are cleared, or they would be
    // counted as part of the change below.
    host->sync();
    host->forget();

    // Started elsewhere (the command line, a phase end): the panel opens nothing meanwhile.
    // The rows of both states are in every layout, so only properties change: a panel that
    // reads a new layout as the menu opens (GNOME Shell's) rebuilds it under the keyboard.
    app->start(Phase::focus);
    host->sync();
    EXPECT_EQ(host->count(QStringLiteral("LayoutUpdated")), 0);
    // Many rows are hidden and shown by this one start, and all of it must come in a single
    // signal.
    EXPECT_EQ(host->count(QStringLiteral("ItemsPropertiesUpdated")), 1);
    // Read without AboutToShow, which could bring the rows up to date: what the program announced
    // must already be true of its layout.
    const Row running = layout();
    EXPECT_EQ(
        running.labels().mid(0, 7),
        (QStringList{QStringLiteral("Đang tập trung"), QStringLiteral("Tiếp theo: nghỉ ngắn"),
                     QStringLiteral("-"), QStringLiteral("Tạm dừng"), QStringLiteral("Thêm 5 phút"),
                     QStringLiteral("Kết thúc phiên sớm (vẫn tính giờ)"), QStringLiteral("Huỷ")}));
    // Paths serve as keys because rows have no other name that a panel sees. A rebuild that
    // numbered its rows afresh would give these paths different ids.
    QHash<QString, int> after;
    idsByLabel(running, QString(), after);
    EXPECT_EQ(running.children[0].id, idle.children[0].id) << "the header is the same row";
    for (const QString& stays :
         {QStringLiteral("Xem thống kê…"), QStringLiteral("Cài đặt"),
          QStringLiteral("Cài đặt/Ngôn ngữ/English"), QStringLiteral("Cài đặt/Tự bắt đầu giờ nghỉ"),
          QStringLiteral("Thoát Pomari")})
        EXPECT_EQ(after.value(stays), before.value(stays)) << stays.toStdString();

    // A row of the idle menu is hidden: clicking it is an error, not a silent success.
    const QDBusMessage stale =
        host->call(menuPath, menuInterface, QStringLiteral("Event"),
                   {before.value(QStringLiteral("Nghỉ ngắn (5 phút)")), QStringLiteral("clicked"),
                    QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_EQ(stale.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(app->phase(), Phase::focus);

    // Pause and Resume are one row: only its label changes, and no layout goes out.
    host->forget();
    app->togglePause();
    host->sync();
    EXPECT_EQ(host->count(QStringLiteral("LayoutUpdated")), 0);
    ASSERT_EQ(host->count(QStringLiteral("ItemsPropertiesUpdated")), 1);
    // The counts just checked leave one signal, so the last message heard is the right one. Its
    // first argument is a nested type that Qt hands over still packed, hence the cast.
    const auto updated = qdbus_cast<DBusMenuItemPropertiesList>(
        host->heardMessages.last().arguments().at(0).value<QDBusArgument>());
    // A row whose label is not among its changed properties gets an empty string, which fails the
    // comparisons below.
    QHash<int, QString> labels;
    for (const DBusMenuItemProperties& item : updated)
        labels.insert(item.id, item.properties.value(QStringLiteral("label")).toString());
    // The tree read before the pause still names the rows, since their ids stay the same: 3 is the
    // pause row and 0 the header.
    EXPECT_EQ(labels.value(running.children[3].id), QStringLiteral("Tiếp tục"));
    EXPECT_EQ(labels.value(running.children[0].id), QStringLiteral("Đang tập trung (tạm dừng)"));
    EXPECT_EQ(layout().children[3].label, QStringLiteral("Tiếp tục"));

    // The countdown itself changes no row.
    app->togglePause();
    host->sync();
    host->forget();
    pass(*host, 5);
    EXPECT_EQ(host->count(QStringLiteral("LayoutUpdated")), 0);
    EXPECT_EQ(host->count(QStringLiteral("ItemsPropertiesUpdated")), 0);
}

TEST_F(TrayMenu, APanelThatRebuildsAClosedMenuHearsOfChangesOnlyWhileItIsOpen) {
    app->statusItem()->menuExporter()->setHoldChangesWhileClosed(true);
    // Without an id the event goes to the root, which is how a panel reports that the whole menu
    // opened or closed.
    const auto event = [this](const char* what, int id = 0) {
        host->call(menuPath, menuInterface, QStringLiteral("Event"),
                   {id, QString::fromLatin1(what), QVariant::fromValue(QDBusVariant(0)), 0u});
    };
    // Both kinds of signal are added up, so a result of 1 means one announcement in all, whichever
    // form it takes.
    const auto heard = [this] {
        host->sync();
        return host->count(QStringLiteral("ItemsPropertiesUpdated")) +
               host->count(QStringLiteral("LayoutUpdated"));
    };
    event("opened");
    const Row idle = open();
    event("closed");
    host->sync();
    host->forget();

    // Started elsewhere while the menu is closed: nothing yet, then all of it as it opens.
    app->start(Phase::focus);
    pass(*host, 2);
    EXPECT_EQ(heard(), 0);
    // This event alone must release what was held: no AboutToShow is sent here.
    event("opened");
    EXPECT_EQ(heard(), 1);
    EXPECT_EQ(layout().children[3].label, QStringLiteral("Tạm dừng"));

    // A row chosen, then the menu closed at once, as the shell does: the change waits too.
    host->forget();
    // The id is read first, while the menu is open. The close then follows the click at once, so
    // the new label belongs to a closed menu.
    event("clicked", layout().children[3].id);
    event("closed");
    pass(*host, 2);
    // Only the announcement is held back; the command itself has run.
    EXPECT_TRUE(app->isPaused());
    EXPECT_EQ(heard(), 0);
    event("opened");
    EXPECT_EQ(heard(), 1);
    EXPECT_EQ(layout().children[3].label, QStringLiteral("Tiếp tục"));
    EXPECT_EQ(layout().children[0].id, idle.children[0].id);
}

TEST_F(TrayMenu, AboutToShowTellsWhatChangedBeforeItAnswers) {
    open();
    host->sync();
    host->forget();
    // Changed behind the program's back: only the opening finds out.
    FocusSettings::setFocusMinutes(20);
    // Starts as true, so that the false expected below must come from the reply.
    bool needUpdate = true;
    open(&needUpdate);
    EXPECT_FALSE(needUpdate) << "no row came or went";
    ASSERT_EQ(host->count(QStringLiteral("ItemsPropertiesUpdated")), 1);

    // A state change is published by the time the next opening is answered, however soon.
    host->forget();
    app->start(Phase::shortBreak);
    const QDBusMessage shown =
        host->call(menuPath, menuInterface, QStringLiteral("AboutToShowGroup"),
                   {QVariant::fromValue(QList<int>{0})});
    ASSERT_EQ(shown.type(), QDBusMessage::ReplyMessage);
    // No sync() precedes this count. The signal has to be there once the reply is, and waiting
    // longer would let a late one pass.
    EXPECT_EQ(host->count(QStringLiteral("ItemsPropertiesUpdated")), 1);
    EXPECT_EQ(host->count(QStringLiteral("LayoutUpdated")), 0);
    EXPECT_EQ(layout().children[4].label, QStringLiteral("Bỏ qua giờ nghỉ, tập trung luôn"));
}

TEST_F(TrayMenu, CallsOnRowsThatDoNotExistAreErrors) {
    const Row menu = open();
    // Real ids are taken from the menu for the calls that must succeed or that fail for another
    // reason, while 9998 and 9999 belong to no row.
    const int quit = menu.find(QStringLiteral("Thoát Pomari"))->id;
    const int header = menu.children[0].id;
    const QVariant noData = QVariant::fromValue(QDBusVariant(0));
    // Packs one hover event into the list that EventGroup takes, so the group has a single member
    // and fails as a whole if its id is unknown.
    const auto event = [&](int id) {
        return QVariant::fromValue(
            DBusMenuEventList{{id, QStringLiteral("hovered"), QDBusVariant(0), 0u}});
    };
    const struct {
        const char* what;
        QString method;
        QVariantList arguments;
        bool error;
    } cases[] = {
        {"Event on an unknown id",
         QStringLiteral("Event"),
         {9999, QStringLiteral("clicked"), noData, 0u},
         true},
        {"EventGroup of unknown ids only", QStringLiteral("EventGroup"), {event(9999)}, true},
        {"AboutToShow of an unknown id", QStringLiteral("AboutToShow"), {9999}, true},
        {"AboutToShowGroup of unknown ids only",
         QStringLiteral("AboutToShowGroup"),
         {QVariant::fromValue(QList<int>{9998, 9999})},
         true},
        {"GetLayout under an unknown id",
         QStringLiteral("GetLayout"),
         {9999, -1, QStringList()},
         true},
        {"GetProperty of an unknown name",
         QStringLiteral("GetProperty"),
         {quit, QStringLiteral("no-such-property")},
         true},
        {"GetProperty of an unknown id",
         QStringLiteral("GetProperty"),
         {9999, QStringLiteral("label")},
         true},
        {"GetProperty of a property left at its default",
         QStringLiteral("GetProperty"),
         {quit, QStringLiteral("enabled")},
         false},
        {"hover on the header",
         QStringLiteral("Event"),
         {header, QStringLiteral("hovered"), noData, 0u},
         false},
    };
    // A group call is an error only when none of its ids exists. The mixed groups after this loop
    // get a normal reply.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QDBusMessage reply = host->call(menuPath, menuInterface, c.method, c.arguments);
        EXPECT_EQ(reply.type(), c.error ? QDBusMessage::ErrorMessage : QDBusMessage::ReplyMessage)
            << reply.errorMessage().toStdString();
    }
    // The row leaves "enabled" out because true is the default, yet asking for it by name must
    // answer with that default. The value comes wrapped in a QDBusVariant, which is why it is
    // unpacked twice.
    EXPECT_EQ(host->call(menuPath, menuInterface, QStringLiteral("GetProperty"),
                         {quit, QStringLiteral("enabled")})
                  .arguments()
                  .value(0)
                  .value<QDBusVariant>()
                  .variant(),
              QVariant(true));

    // A group with some rows gone answers for the others and names the rest.
    const QDBusMessage mixed =
        host->call(menuPath, menuInterface, QStringLiteral("AboutToShowGroup"),
                   {QVariant::fromValue(QList<int>{0, 9999})});
    ASSERT_EQ(mixed.type(), QDBusMessage::ReplyMessage);
    // The first argument lists the ids that need an update, and the second those not found.
    EXPECT_EQ(qdbus_cast<QList<int>>(mixed.arguments().at(1)), QList<int>{9999});
    const QDBusMessage events =
        host->call(menuPath, menuInterface, QStringLiteral("EventGroup"),
                   {QVariant::fromValue(
                       DBusMenuEventList{{header, QStringLiteral("hovered"), QDBusVariant(0), 0u},
                                         {9999, QStringLiteral("clicked"), QDBusVariant(0), 0u}})});
    ASSERT_EQ(events.type(), QDBusMessage::ReplyMessage);
    // EventGroup returns nothing but the ids not found, so here they are the first argument.
    EXPECT_EQ(qdbus_cast<QList<int>>(events.arguments().at(0)), QList<int>{9999});
}

TEST_F(TrayMenu, GroupCallsTakeEveryRowOrEachIdOnce) {
    const Row menu = open();
    QList<int> ids;
    collectIds(menu, ids);
    // An empty list of ids means every row, and an empty list of names every property.
    const QDBusMessage all =
        host->call(menuPath, menuInterface, QStringLiteral("GetGroupProperties"),
                   {QVariant::fromValue(QList<int>()), QStringList()});
    ASSERT_EQ(all.type(), QDBusMessage::ReplyMessage);
    // Hidden rows are part of the answer, which is why collectIds() walks both lists. The one
    // added is the root, which it leaves out.
    EXPECT_EQ(qdbus_cast<DBusMenuItemPropertiesList>(all.arguments().at(0)).size(), ids.size() + 1)
        << "every row and the root";

    int rebuilds = 0;
    // The menu is refilled on aboutToShow, so counting that signal counts the rebuilds.
    QObject::connect(app->statusItem()->menu(), &QMenu::aboutToShow, [&rebuilds] { ++rebuilds; });
    // Id 0 a thousand times over. Handling each one separately would rebuild the menu a thousand
    // times for one request.
    const QDBusMessage flood =
        host->call(menuPath, menuInterface, QStringLiteral("AboutToShowGroup"),
                   {QVariant::fromValue(QList<int>(1000, 0))});
    ASSERT_EQ(flood.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(TrayMenu, AClientReadingOneLevelHearsOfTheSubmenusItDidNotRead) {
    const Row full = open();
    const Row* settingsRow = full.find(QStringLiteral("Cài đặt"));
    const int settings = settingsRow->id;
    QList<int> choices; // the choices' submenus and the languages'
    for (const Row& row : settingsRow->children)
        if (!row.children.empty())
            choices << row.id;
    // Six settings with choices and the languages make seven. A new submenu in the settings
    // changes this number.
    ASSERT_EQ(choices.size(), 7);
    // The rows listed under told are those whose children the read left out. From the root, depth
    // 1 brings the settings row without its submenu, so that row is named; depth 2 brings its rows
    // too, and the seven submenus below them are named instead. Depth 0 on the settings row
    // returns that row alone, so it is named itself. Depth -1 leaves nothing unread.
    const struct {
        int parent;
        int depth;
        QList<int> told;
    } cases[] = {{0, 1, {settings}},
                 {settings, 1, choices},
                 {settings, 0, {settings}},
                 {0, -1, {}},
                 {0, 2, choices}};
    // Clears what was heard before the call, so the signals counted afterwards belong to this read
    // or come later.
    const auto read = [this](int parent, int depth) {
        host->sync();
        host->forget();
        return host->call(menuPath, menuInterface, QStringLiteral("GetLayout"),
                          {parent, depth, QStringList()});
    };
    // A row of the test's own comes and goes at each rebuild: the state's rows alone keep the
    // layout as it is.
    QMenu* menu = app->statusItem()->menu();
    bool extra = false;
    // Qt calls slots in the order they were connected, so this one runs after any that the program
    // connected before it and adds its row to the finished menu.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, &extra] {
        // The assignment inside the condition flips the flag and then tests its new value, so the
        // row is added on every second rebuild, beginning with the first.
        if ((extra = !extra))
            menu->addAction(QStringLiteral("extra"));
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parent);
        // Each case on a layout of its own.
        app->start(Phase::focus);
        host->sync();
        app->stop();
        const QDBusMessage reply = read(c.parent, c.depth);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
        host->sync();
        QList<int> told;
        // The second argument of LayoutUpdated is the row whose children should be read. Collected
        // in order, the ids also show a duplicate or a wrong sequence.
        for (const QDBusMessage& heard : std::as_const(host->heardMessages)) {
            ASSERT_EQ(heard.member(), QStringLiteral("LayoutUpdated"));
            EXPECT_EQ(heard.arguments().value(0).toUInt(), reply.arguments().value(0).toUInt())
                << "the same layout, only read further";
            told << heard.arguments().value(1).toInt();
        }
        EXPECT_EQ(told, c.told);
    }
    // A panel that reads every level at each opening is told once per layout.
    read(0, 1);
    read(settings, 1);
    read(0, 1);
    read(settings, 1);
    EXPECT_TRUE(host->heard.isEmpty()) << host->heard.join(u' ').toStdString();
}

// At launch the item goes to the panel first: the rows are built when a panel first reads them,
// and changes before then are announced to nobody.
TEST(DBusMenuExporter, RowsAreBuiltWhenFirstRead) {
    QMenu menu;
    int built = 0;
    // Stands in for the program's own refill: it counts each request for rows and adds the row
    // only once.
    QObject::connect(&menu, &QMenu::aboutToShow, [&] {
        ++built;
        if (menu.isEmpty())
            menu.addAction(QStringLiteral("Row"));
    });
    DBusMenuExporter exporter(&menu, nullptr);
    int announced = 0;
    QObject::connect(&exporter, &DBusMenuExporter::LayoutUpdated, [&] { ++announced; });
    QObject::connect(&exporter, &DBusMenuExporter::ItemsPropertiesUpdated, [&] { ++announced; });
    // Nobody has read the menu yet, so even an explicit refresh must neither build the rows nor
    // announce them.
    exporter.refresh();
    QCoreApplication::processEvents();
    EXPECT_EQ(built, 0);
    DBusMenuLayoutItem layout;
    const uint revision = exporter.GetLayout(0, -1, {}, layout);
    EXPECT_EQ(built, 1);
    ASSERT_EQ(layout.children.size(), 1);
    EXPECT_EQ(layout.children[0].properties.value(QStringLiteral("label")).toString(),
              QStringLiteral("Row"));
    // The first build makes revision 1, and the reader gets it with the reply, so no signal is
    // needed.
    EXPECT_EQ(revision, 1u);
    EXPECT_EQ(announced, 0);
}

TEST(DBusMenuExporter, PropertiesARowLosesAreListedAsRemoved) {
    QMenu menu;
    QAction* row = menu.addAction(QStringLiteral("Row"));
    row->setObjectName(QStringLiteral("row"));
    row->setCheckable(true);
    row->setEnabled(false);
    DBusMenuExporter exporter(&menu, nullptr);
    // The panel has read the rows once.
    DBusMenuLayoutItem layout;
    // Changes are announced only after a first read, and this one also fixes the state that the
    // later differences are taken from.
    exporter.GetLayout(0, -1, {}, layout);
    DBusMenuItemPropertiesList updated;
    DBusMenuItemKeysList removed;
    QObject::connect(&exporter, &DBusMenuExporter::ItemsPropertiesUpdated,
                     [&](const DBusMenuItemPropertiesList& u, const DBusMenuItemKeysList& r) {
                         updated = u;
                         removed = r;
                     });
    // Three changes are made before a single round of events. The slot above keeps only the last
    // signal, so they must arrive together for the checks below to hold.
    row->setCheckable(false);
    row->setEnabled(true);
    row->setText(QStringLiteral("Renamed"));
    QCoreApplication::processEvents();
    ASSERT_EQ(updated.size(), 1);
    // Enabled and not checkable are the defaults. Those properties are therefore dropped from the
    // row, not sent with new values, and only the label counts as updated.
    EXPECT_EQ(updated[0].properties,
              (QVariantMap{{QStringLiteral("label"), QStringLiteral("Renamed")}}));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(updated[0].id, removed[0].id);
    QStringList names = removed[0].names;
    // The order of the removed names carries no meaning, so they are sorted to match the
    // alphabetical list.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("enabled"), QStringLiteral("toggle-state"),
                                  QStringLiteral("toggle-type")}));
}

TEST_F(TrayMenu, ActivatingTheItemOpensTheSameMenuFreshlyBuilt) {
    // Some panels call Activate on a left click although the item is a menu: the click must
    // still open the menu, rebuilt for that moment, not do nothing.
    QMenu* menu = app->statusItem()->menu();
    // Emptied first, so that any row found after the click must come from a rebuild.
    menu->clear();
    // Activate takes a screen position, here 10,10.
    host->call(QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
               QStringLiteral("Activate"), {10, 10});
    QCoreApplication::processEvents();
    ASSERT_TRUE(menu->isVisible());
    const QList<QAction*> actions = menu->actions();
    ASSERT_FALSE(actions.isEmpty());
    EXPECT_EQ(actions.first()->text(), QStringLiteral("Pomari"));
    // Closes the popup before the fixture is torn down.
    menu->hide();
}

TEST(DBusMenuExporter, LabelsWithoutMnemonicsAndWithUnderscoresDoubled) {
    // Qt marks the key letter with &, and && is a literal one; in a D-Bus menu the underscore does
    // that job, so a real one is doubled. In "a&&&b" the first two give one & and the third only
    // marks b, which leaves "a&b". A lone & at the end marks no letter and stays.
    const struct {
        const char* qt;
        const char* label;
    } cases[] = {{"Tom && Jerry", "Tom & Jerry"},
                 {"&Open", "Open"},
                 {"snake_case", "snake__case"},
                 {"a&&&b", "a&b"},
                 {"50%", "50%"},
                 {"end&", "end&"},
                 {"__", "____"}};
    for (const auto& c : cases)
        EXPECT_EQ(DBusMenuExporter::labelOf(QString::fromUtf8(c.qt)), QString::fromUtf8(c.label))
            << c.qt;
}
} // namespace

// The menu as the panels' own menu library keeps it (Xfce, Waybar): a copy of the layout that
// follows the signals, AboutToShowGroup before drawing, clicks as EventGroup.
class CachingPanelMenu : public TrayMenu {
protected:
    void SetUp() override {
        TrayMenu::SetUp();
        // The client inherits the usual environment, but its bus address is replaced by the
        // private bus, where the program under test exports its menu.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           PrivateSessionBus::address());
        client.setProcessEnvironment(environment);
        // Error output goes straight to the test's own, which keeps standard output free for the
        // answers that ask() reads.
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(QStringLiteral(DBUSMENU_GLIB_CLIENT), {host->itemService(), menuPath});
        ASSERT_TRUE(client.waitForStarted());
    }
    void TearDown() override {
        // The end of its input tells the client to quit. If it has not done so after five seconds
        // it is killed, and only then does the base fixture take down the program it was talking
        // to.
        client.closeWriteChannel();
        if (!client.waitForFinished(5000))
            client.kill();
        TrayMenu::TearDown();
    }
    // One answer of the client; the program under test keeps running meanwhile.
    QString ask(const QString& command) {
        client.write(command.toUtf8() + '\n');
        QElapsedTimer waited;
        waited.start();
        // A blocking wait would hold up both sides: the client may need a D-Bus reply before it
        // can answer, and that reply comes from this process's event loop.
        while (!client.canReadLine() && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // After five seconds without an answer this gives an empty string, which matches none of
        // the expected replies.
        return QString::fromUtf8(client.readLine()).trimmed();
    }
    // The rows of the client's copy once they read as expected, or as they last stood.
    QString rowsUntil(const QString& expected, const QString& path = {}) {
        QString rows;
        QElapsedTimer waited;
        waited.start();
        // The copy follows signals and lags behind the program, so it is asked again until it
        // matches. The expected text is only a prefix, because the rows after it do not matter to
        // the caller.
        do {
            rows = ask(path.isEmpty() ? QStringLiteral("rows") : QStringLiteral("rows ") + path);
            if (rows.startsWith(QStringLiteral("rows ") + expected))
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        } while (waited.elapsed() < 5000);
        return rows;
    }
    template <typename Done> bool until(Done done) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Asked once more after the loop, so a change made by the last round of events still
        // counts.
        return done();
    }

    QProcess client;
};

TEST_F(CachingPanelMenu, ClicksWorkAndTheCopyFollowsChangesMadeElsewhere) {
    const QString idleHead = QStringLiteral("Pomari|-|Bắt đầu tập trung (25 phút)");
    // The result is checked again, since rowsUntil() also returns the last rows seen when its time
    // runs out.
    ASSERT_TRUE(rowsUntil(idleHead).startsWith(QStringLiteral("rows ") + idleHead));
    EXPECT_EQ(ask(QStringLiteral("show")), QStringLiteral("shown"));
    EXPECT_TRUE(ask(QStringLiteral("click Bắt đầu tập trung (25 phút)")).startsWith("clicked"));
    // The answer "clicked" comes from the client, so the effect in the program is awaited
    // separately.
    EXPECT_TRUE(until([this] { return app->phase() == Phase::focus; })) << "the click was lost";

    // A break started from elsewhere while the menu is closed: the copy shows its rows.
    app->start(Phase::shortBreak);
    const QString breakHead =
        QStringLiteral("Nghỉ ngắn|-|Tạm dừng|Thêm 5 phút|Bỏ qua giờ nghỉ, tập trung luôn|Huỷ");
    // The 5 is the length of "rows ". Cutting the answer there limits a failure message to the
    // rows that matter.
    EXPECT_EQ(rowsUntil(breakHead).left(5 + breakHead.size()).toStdString(),
              (QStringLiteral("rows ") + breakHead).toStdString());
    EXPECT_TRUE(ask(QStringLiteral("click Tạm dừng")).startsWith("clicked"));
    EXPECT_TRUE(until([this] { return app->isPaused(); }));
    EXPECT_TRUE(rowsUntil(QStringLiteral("Nghỉ ngắn (tạm dừng)|-|Tiếp tục"))
                    .startsWith(QStringLiteral("rows Nghỉ ngắn (tạm dừng)|-|Tiếp tục")));

    // A setting in a submenu.
    const bool autoBreak = FocusSettings::autoBreak();
    EXPECT_TRUE(ask(QStringLiteral("click Cài đặt/Tự bắt đầu giờ nghỉ")).startsWith("clicked"));
    // Compared with the value read before the click, so the check does not depend on which way the
    // setting started.
    EXPECT_TRUE(until([autoBreak] { return FocusSettings::autoBreak() != autoBreak; }));

    EXPECT_EQ(ask(QStringLiteral("show")), QStringLiteral("shown"));
    EXPECT_TRUE(ask(QStringLiteral("click Huỷ")).startsWith("clicked"));
    EXPECT_TRUE(until([this] { return app->phase() == Phase::idle; }));
    // Back at the start: after the cancel, the client's copy must show the idle rows again without
    // being restarted.
    EXPECT_TRUE(rowsUntil(idleHead).startsWith(QStringLiteral("rows ") + idleHead));
}
