#include "platform/StatusItem.h"

#include "platform/Symbols.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {
bool hasDisplay() {
    const QString platform = QGuiApplication::platformName();
    return platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}
} // namespace

StatusItem::StatusItem(QObject* parent) : QObject(parent) {
    if (!hasDisplay())
        return;
    m_tray = std::make_unique<QSystemTrayIcon>();
    // A plain click opens the menu too, as it does for most status items.
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && m_menu)
                    m_menu->popup(QCursor::pos());
            });
}

StatusItem::~StatusItem() {
    // The tray icon refers to the menu; let it go first.
    m_tray.reset();
}

void StatusItem::setImage(const QString& symbolName) {
    if (symbolName == m_image)
        return;
    m_image = symbolName;
    if (m_tray) {
        m_tray->setIcon(Symbols::image(symbolName));
        if (!m_tray->isVisible())
            m_tray->show();
    }
}

void StatusItem::setTitle(const QString& title) {
    if (title == m_title)
        return;
    m_title = title;
    updateToolTip();
}

void StatusItem::setAccessibilityLabel(const QString& label) {
    if (label == m_label)
        return;
    m_label = label;
    updateToolTip();
}

void StatusItem::setMenu(std::unique_ptr<QMenu> menu) {
    if (m_tray)
        m_tray->setContextMenu(menu.get());
    m_menu = std::move(menu);
}

QString StatusItem::toolTip() const {
    const QString title = m_title.trimmed();
    if (title.isEmpty())
        return m_label;
    return title + u'\n' + m_label;
}

void StatusItem::updateToolTip() {
    // The title and the label change together, every second while a phase runs. Each tooltip
    // the tray is given goes out to the panel as a D-Bus signal, which a panel may answer by
    // reading all of the item's properties again, icon pixmaps included; so the tray hears of
    // the tooltip once per turn of the run loop, with both parts as they stand by then.
    if (!m_tray || m_toolTipPending)
        return;
    m_toolTipPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_toolTipPending = false;
            if (m_tray)
                m_tray->setToolTip(toolTip());
        },
        Qt::QueuedConnection);
}
