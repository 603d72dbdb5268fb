#include "app/TrayNotice.h"

#include "lang/Translate.h"
#include "platform/Bundle.h"
#include "system/Notify.h"
#include "system/ShellExtension.h"
#include "tray/StatusItem.h"

#include <QDBusConnection>
#include <QJsonObject>
#include <QString>

TrayNotice::TrayNotice(StatusItem& item, QObject* parent) : QObject(parent), m_item(item) {
    connect(&item, &StatusItem::offered, this, [this] {
        if (!m_item.isShown() && onGnome())
            askShell();
    });
    connect(&item, &StatusItem::trayMissing, this, &TrayNotice::announce);
}

TrayNotice::~TrayNotice() = default;

bool TrayNotice::onGnome() {
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP")
        .split(u':')
        .contains(QStringLiteral("GNOME"), Qt::CaseInsensitive);
}

void TrayNotice::askShell() {
    const QString uuid = Bundle::main().info().value(QStringLiteral("PomShellExtension")).toString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (uuid.isEmpty() || !bus.isConnected())
        return;
    m_shell = Shell::asked;
    m_extension = std::make_unique<ShellExtension>(uuid, bus);
    m_extension->turnOn([this](ShellExtension::Outcome outcome) {
        using Outcome = ShellExtension::Outcome;
        switch (outcome) {
        case Outcome::on:
        case Outcome::turnedOn:
            // The indicator takes the item's place as soon as it is up; if it never comes, the
            // usual wait for a tray ends in the notice.
            m_shell = Shell::willShow;
            return;
        case Outcome::afterLogin:
            m_shell = Shell::afterLogin;
            break;
        case Outcome::failed:
        case Outcome::notInstalled:
            m_shell = Shell::wontShow;
            break;
        case Outcome::noShell:
            m_shell = Shell::none;
            return;
        }
        // Nothing will show the item in this session: no reason to wait for a tray.
        if (!m_item.isShown())
            announce();
    });
}

void TrayNotice::announce() {
    if (m_announced || m_item.isShown())
        return;
    m_announced = true;
    QString body;
    if (m_shell == Shell::afterLogin)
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
