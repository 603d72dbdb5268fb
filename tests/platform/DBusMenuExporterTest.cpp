/*
 * Plays the panel's part in the D-Bus menu protocol and checks what the tray app answers. The
 * fixture launches the app on a fake host, opens the menu through AboutToShow and GetLayout, and
 * turns the reply into a tree of plain rows that tests compare by label, toggle state and
 * shortcut. Clicks travel back as Event calls carrying an id from that tree, so a test must open
 * the menu again after a state change before it clicks. The last test checks label conversion
 * directly, without the app or the bus.
 */
#include "TrayWorld.h"

#include "app/FocusSettings.h"
#include "platform/DBusMenuExporter.h"
#include "platform/StatusItem.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QMenu>

namespace {
const QString menuPath = QStringLiteral("/MenuBar");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// A row of the exported menu as the panel draws it.
struct Row {
    int id = 0;
    QString label; // "-" for a separator
    QVariantMap props;
    std::vector<Row> children;

    // Looks at direct children only and returns the first match, or nullptr. The pointer points
    // into this row's vector, so the row must outlive it.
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
    // Joins type and state, giving "radio:1" or "checkmark:0". A row without toggle properties
    // gives ":-1", so it can't pass for an unchecked one.
    QString toggle() const {
        return props.value(QStringLiteral("toggle-type")).toString() + u':' +
               props.value(QStringLiteral("toggle-state"), -1).toString();
    }
    // The protocol lets an exporter leave out properties that have their default value, so a
    // missing "enabled" counts as true.
    bool enabled() const { return props.value(QStringLiteral("enabled"), true).toBool(); }
    QList<QStringList> shortcut() const {
        const QVariant v = props.value(QStringLiteral("shortcut"));
        // The nested string list arrives still marshalled inside the variant, so it has to be
        // unpacked by hand. The outer list holds key presses, the inner one the keys held
        // together: Ctrl+S is {{"Control", "S"}}.
        return v.isValid() ? qdbus_cast<QList<QStringList>>(v.value<QDBusArgument>())
                           : QList<QStringList>{};
    }
};

Row rowOf(const DBusMenuLayoutItem& item) {
    Row row{item.id, {}, item.properties, {}};
    row.label = item.properties.value(QStringLiteral("type")) == QStringLiteral("separator")
                    ? QStringLiteral("-")
                    : item.properties.value(QStringLiteral("label")).toString();
    for (const DBusMenuLayoutItem& child : item.children)
        row.children.push_back(rowOf(child));
    return row;
}

// Gathers the ids of all descendants, parents before their children. The top row's own id is left
// out, because the root is requested as id 0 at every opening and would look like a repeat.
void collectIds(const Row& row, QList<int>& ids) {
    for (const Row& child : row.children) {
        ids << child.id;
        collectIds(child, ids);
    }
}

class TrayMenu : public TrayWorld {
protected:
    void SetUp() override {
        TrayWorld::SetUp();
        host = &launchOnPanel();
    }
    // What a panel does when the user opens the menu: AboutToShow, then GetLayout.
    Row open(bool* needUpdate = nullptr) {
        // Id 0 is the menu root. A reply without arguments reads as false for needUpdate.
        const QDBusMessage shown =
            host->call(menuPath, menuInterface, QStringLiteral("AboutToShow"), {0});
        if (needUpdate)
            *needUpdate = shown.arguments().value(0).toBool();
        return layout();
    }
    Row layout() {
        // Parent 0 with depth -1 asks for the whole tree, submenus included, and the empty name
        // list asks for all properties.
        const QDBusMessage reply = host->call(menuPath, menuInterface, QStringLiteral("GetLayout"),
                                              {0, -1, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.arguments().size() != 2)
            return {};
        // Argument 0 is the layout revision; the tree itself comes second.
        return rowOf(qdbus_cast<DBusMenuLayoutItem>(reply.arguments().at(1)));
    }
    // A null row records a fatal failure but returns only from this helper; the calling test
    // carries on.
    void click(const Row* row) {
        ASSERT_NE(row, nullptr);
        // The argument types must match the Event signature: int id, string event, variant data,
        // unsigned timestamp. Hence the QDBusVariant wrapper and the 0u.
        host->call(menuPath, menuInterface, QStringLiteral("Event"),
                   {row->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
        // Lets work queued by the click run before the caller checks the app's state.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    FakeStatusHost* host = nullptr;
};

TEST_F(TrayMenu, IdleLayoutWithRadioAndCheckmarkItemsShortcutsAndSubmenus) {
    // Differs from the 25 minutes other tests start with, so the labels and the radio mark below
    // must come from the setting.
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
    // Rows 0 and 6, the title and today's totals, only inform and can't be clicked.
    EXPECT_FALSE(menu.children[0].enabled());
    EXPECT_FALSE(menu.children[6].enabled());
    EXPECT_TRUE(menu.children[2].enabled());
    EXPECT_EQ(menu.children[2].shortcut(), (QList<QStringList>{{"Control", "S"}}));
    EXPECT_TRUE(menu.children[3].shortcut().isEmpty());
    EXPECT_EQ(menu.children[12].shortcut(), (QList<QStringList>{{"Control", "Q"}}));

    const Row* settings = menu.find(QStringLiteral("Cài đặt"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->props.value(QStringLiteral("children-display")).toString(),
              QStringLiteral("submenu"));
    EXPECT_EQ(settings->labels(),
              (QStringList{QStringLiteral("Thời gian tập trung: 20 phút"),
                           QStringLiteral("Nghỉ ngắn: 5 phút"), QStringLiteral("Nghỉ dài: 15 phút"),
                           QStringLiteral("-"), QStringLiteral("Tự bắt đầu giờ nghỉ"),
                           QStringLiteral("Âm thanh khi hết giờ"), QStringLiteral("Mở cùng máy"),
                           QStringLiteral("-"), QStringLiteral("Ngôn ngữ")}));
    EXPECT_EQ(settings->find(QStringLiteral("Tự bắt đầu giờ nghỉ"))->toggle(),
              QStringLiteral("checkmark:1"));
    EXPECT_EQ(settings->find(QStringLiteral("Mở cùng máy"))->toggle(),
              QStringLiteral("checkmark:0"));

    const Row* focus = settings->find(QStringLiteral("Thời gian tập trung: 20 phút"));
    ASSERT_NE(focus, nullptr);
    QStringList toggles;
    for (const Row& r : focus->children)
        toggles << r.label + u'=' + r.toggle();
    // Exactly one length is marked, the 20 minutes set at the top of the test.
    EXPECT_EQ(toggles, (QStringList{"15 phút=radio:0", "20 phút=radio:1", "25 phút=radio:0",
                                    "30 phút=radio:0", "45 phút=radio:0", "50 phút=radio:0",
                                    "60 phút=radio:0"}));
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
    // The cases share one app and run in order, so the break starts while the focus session of the
    // first case is still running.
    const struct {
        const char* state;
        std::function<void()> enter;
        QStringList head;
    } cases[] = {
        {"focus",
         [this] { app->start(Phase::focus); },
         {QStringLiteral("Đang tập trung"), QStringLiteral("-"), QStringLiteral("Tạm dừng"),
          QStringLiteral("Kết thúc phiên sớm (vẫn tính giờ)"), QStringLiteral("Huỷ")}},
        {"short break paused",
         [this] {
             app->start(Phase::shortBreak);
             app->togglePause();
         },
         {QStringLiteral("Nghỉ ngắn (tạm dừng)"), QStringLiteral("-"), QStringLiteral("Tiếp tục"),
          QStringLiteral("Bỏ qua giờ nghỉ, tập trung luôn"), QStringLiteral("Huỷ")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        c.enter();
        const Row menu = open();
        // Compares only the five rows that depend on the state.
        EXPECT_EQ(menu.labels().mid(0, 5), c.head);
        // Row 2 is pause in one case and resume in the other, and both keep Ctrl+P.
        EXPECT_EQ(menu.children[2].shortcut(), (QList<QStringList>{{"Control", "P"}}));
        EXPECT_FALSE(menu.children[0].enabled());
    }
}

TEST_F(TrayMenu, ClickingARowRunsItsCommand) {
    // The temporary menu lives until the end of the full statement, so the row pointer stays valid
    // during the click.
    click(open().find(QStringLiteral("Bắt đầu tập trung (25 phút)")));
    EXPECT_EQ(app->phase(), Phase::focus);
    click(open().find(QStringLiteral("Tạm dừng")));
    EXPECT_TRUE(app->isPaused());

    // Kept in a variable because the pointers taken from it are used in later statements.
    const Row menu = open();
    const Row* length =
        menu.find(QStringLiteral("Cài đặt"))->find(QStringLiteral("Nghỉ ngắn: 5 phút"));
    ASSERT_NE(length, nullptr);
    click(length->find(QStringLiteral("10 phút")));
    EXPECT_EQ(FocusSettings::shortMinutes(), 10);
}

TEST_F(TrayMenu, AboutToShowGivesTheFreshMenuWithIdsNeverGivenBefore) {
    bool needUpdate = false;
    const Row idle = open(&needUpdate);
    EXPECT_TRUE(needUpdate);
    QList<int> seen;
    collectIds(idle, seen);

    app->start(Phase::focus);
    const Row running = open(&needUpdate);
    EXPECT_TRUE(needUpdate);
    EXPECT_EQ(running.children[2].label, QStringLiteral("Tạm dừng"));

    // A stale id from an earlier opening does nothing.
    click(idle.find(QStringLiteral("Nghỉ ngắn (5 phút)")));
    // Had the old id still worked, the phase would now be a short break.
    EXPECT_EQ(app->phase(), Phase::focus);

    for (int opening = 0; opening < 50; ++opening) {
        QList<int> ids;
        // The first round reuses the layout already fetched above. Ids join the seen list only
        // after the check, so each layout is compared with all earlier ones and not with itself.
        collectIds(opening == 0 ? running : open(), ids);
        for (int id : ids)
            ASSERT_FALSE(seen.contains(id)) << "id " << id << " given twice";
        seen << ids;
    }
    // Submenus are built with the main menu: asking for one changes nothing.
    const Row menu = layout();
    const QDBusMessage sub = host->call(menuPath, menuInterface, QStringLiteral("AboutToShow"),
                                        {menu.find(QStringLiteral("Cài đặt"))->id});
    EXPECT_FALSE(sub.arguments().value(0).toBool());
}

TEST_F(TrayMenu, ActivatingTheItemOpensTheSameMenuFreshlyBuilt) {
    // Some panels call Activate on a left click although the item is a menu: the click must
    // still open the menu, rebuilt for that moment, not do nothing.
    QMenu* menu = app->statusItem()->menu();
    // Emptied first, so any action found later must come from a rebuild triggered by Activate.
    menu->clear();
    host->call(QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
               QStringLiteral("Activate"), {10, 10});
    QCoreApplication::processEvents();
    ASSERT_TRUE(menu->isVisible());
    const QList<QAction*> actions = menu->actions();
    ASSERT_FALSE(actions.isEmpty());
    EXPECT_EQ(actions.first()->text(), QStringLiteral("Pomari"));
    menu->hide();
}

// Qt marks a mnemonic with "&", the menu protocol with "_", so a literal underscore must be
// doubled. In "a&&&b" the first two characters give one literal "&" and the third, a mnemonic
// mark, is dropped, leaving "a&b". A trailing "&" has no letter to mark and stays.
TEST(DBusMenuExporter, LabelsWithoutMnemonicsAndWithUnderscoresDoubled) {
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
