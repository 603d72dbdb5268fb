#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QMenu;
class QSystemTrayIcon;

// The program's one item in the desktop's status area: a symbol image, a title (shown in the
// tooltip by this tray backend) and an accessibility label, and the menu it opens. It keeps
// what was last set even where no tray exists, so callers and tests can read it back.
class StatusItem final : public QObject {
    Q_OBJECT
public:
    explicit StatusItem(QObject* parent = nullptr);
    ~StatusItem() override;

    void setImage(const QString& symbolName);
    const QString& image() const { return m_image; }
    void setTitle(const QString& title);
    const QString& title() const { return m_title; }
    void setAccessibilityLabel(const QString& label);
    const QString& accessibilityLabel() const { return m_label; }
    // The item owns its menu; a click opens it.
    void setMenu(std::unique_ptr<QMenu> menu);
    QMenu* menu() const { return m_menu.get(); }

    QString toolTip() const;

private:
    void updateToolTip();

    QString m_image;
    QString m_title;
    QString m_label;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    bool m_toolTipPending = false;
};
