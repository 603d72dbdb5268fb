#include "app/TrayNotice.h"

#include "lang/Translate.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "system/Notify.h"
#include "system/ShellExtension.h"
#include "tray/StatusItem.h"

#include <QDBusConnection>
#include <QJsonObject>
#include <QString>

TrayNotice::TrayNotice(StatusItem& item, QObject* parent) : QObject(parent), m_item(item) {
    connect(&item, &StatusItem::offered, this, [this] {
        if (!onGnome() || m_item.isInTopBar())
            return;
        // Without a watcher nothing else can show the item. Beside the AppIndicator extension
        // the indicator does better (every level of the menu, the time counted in the shell),
        // so it is turned on there once, and left as the person then has it.
        if (!m_item.hasWatcher())
            askShell(false);
        else if (!Defaults::standard().object(turnedOnKey).toBool())
            askShell(true);
    });
    connect(&item, &StatusItem::trayMissing, this, &TrayNotice::announce);
}

TrayNotice::~TrayNotice() = default;

bool TrayNotice::onGnome() {
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP")
        .split(u':')
        .contains(QStringLiteral("GNOME"), Qt::CaseInsensitive);
}

void TrayNotice::askShell(bool remember) {
    const QString uuid =
        Bundle::main().info().value(QStringLiteral("PomShellExtension")).toString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (uuid.isEmpty() || !bus.isConnected())
        return;
    m_extension = std::make_unique<ShellExtension>(uuid, bus);
    m_extension->turnOn([this, remember](ShellExtension::Outcome outcome) {
        using Outcome = ShellExtension::Outcome;
        if (remember && (outcome == Outcome::on || outcome == Outcome::turnedOn ||
                         outcome == Outcome::afterLogin))
            Defaults::standard().setBool(turnedOnKey, true);
        m_afterLogin = outcome == Outcome::afterLogin;
        // The indicator takes the item's place as soon as it is up; if it never comes, the
        // usual wait for a tray ends in the notice. Without a shell that answers, so does it.
        if (outcome == Outcome::on || outcome == Outcome::turnedOn || outcome == Outcome::noShell)
            return;
        // Nothing will show the item in this session: no reason to wait for a tray. (Where a
        // watcher is, its panel is about to take the item.)
        if (!m_item.isShown() && !m_item.hasWatcher())
            announce();
    });
}

void TrayNotice::announce() {
    if (m_announced || m_item.isShown())
        return;
    m_announced = true;
    QString body;
    if (m_afterLogin)
        body = L(QStringLiteral("Pomari sẽ hiện trên thanh trên cùng sau khi bạn đăng xuất rồi "
                                "đăng nhập lại. Trong lúc chờ, hãy dùng cửa sổ nhỏ của Pomari."));
    else if (onGnome())
        body = L(QStringLiteral("Chạy lệnh sudo apt install gnome-shell-extension-appindicator "
                                "rồi đăng xuất và đăng nhập lại. Trong lúc chờ, hãy dùng cửa sổ "
                                "nhỏ của Pomari."));
    else
        body = L(QStringLiteral("Màn hình này không có khay hệ thống (StatusNotifier hay XEmbed) "
                                "để hiện Pomari. Trong lúc chờ, hãy dùng cửa sổ nhỏ của Pomari; "
                                "Pomari sẽ hiện trên khay ngay khi có."));
    Notify::send(L(QStringLiteral("Không có chỗ để hiện Pomari")), body, false);
    Q_EMIT windowWanted();
}
