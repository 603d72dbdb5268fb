/*
 * Chooses a text by desktop and sends it as a notification at every call, keeping no record of an
 * earlier one.
 */
#include "app/TrayNotice.h"

#include "lang/Translate.h"
#include "system/Notify.h"

#include <QString>

void TrayNotice::announce() {
    // The variable holds a colon-separated list, so "ubuntu:GNOME" matches only once split. When
    // it is unset, nothing matches and the general text is used.
    const bool gnome = qEnvironmentVariable("XDG_CURRENT_DESKTOP")
                           .split(u':')
                           .contains(QStringLiteral("GNOME"), Qt::CaseInsensitive);
    const QString body =
        gnome ? L(QStringLiteral("GNOME cần tiện ích mở rộng AppIndicator để hiện biểu tượng của "
                                 "Pomari trên thanh trên cùng. Pomari vẫn chạy và sẽ hiện ngay khi "
                                 "tiện ích được bật."))
              : L(QStringLiteral("Màn hình này không có khay hệ thống (StatusNotifier hay XEmbed) "
                                 "để hiện Pomari. Pomari vẫn chạy và sẽ hiện ngay khi có khay."));
    Notify::send(L(QStringLiteral("Không có chỗ để hiện Pomari")), body, false);
}
