#pragma once

#include <QObject>

class QMenu;

// Checks the signed update feed at launch and every six hours.
class UpdateChecker final : public QObject {
    Q_OBJECT
public:
    static UpdateChecker& shared();
    // Begins the periodic checks; a second call does nothing.
    void start();

private:
    UpdateChecker() = default;
};

// The update items of the status menu.
namespace UpdateMenu {
// Appends the announcement (only when an update is known) and "Kiểm tra cập nhật…".
void addItems(QMenu* menu);
} // namespace UpdateMenu
