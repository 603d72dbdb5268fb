#include "breakscreen/BreakText.h"

#include "lang/Lang.h"
#include "lang/Translate.h"

#include <QKeySequence>

namespace BreakText {

QString countdown(qint64 seconds) {
    seconds = std::max<qint64>(seconds, 0);
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString spokenCountdown(qint64 seconds) {
    seconds = std::max<qint64>(seconds, 0);
    const qint64 minutes = seconds / 60;
    const qint64 rest = seconds % 60;
    QString left;
    if (minutes > 0)
        left = LN(QStringLiteral("%d phút đồng hồ"), minutes);
    // Whole minutes are said without "0 seconds"; under a minute, only the seconds.
    if (rest > 0 || minutes == 0) {
        if (!left.isEmpty())
            left += u' ';
        left += LN(QStringLiteral("%d giây"), rest);
    }
    return L(QStringLiteral("Còn %@ nghỉ"), left);
}

QString timeOfDay(QTime time) {
    return Lang::shared().locale().toString(time, QLocale::ShortFormat);
}

QString emergencyKeys() {
    // The same words in every language: they name keys as the keyboard labels them.
    return QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_E)
        .toString(QKeySequence::PortableText);
}

QString strictNote() {
    return L(QStringLiteral("Nghỉ bắt buộc: chỉ %@ đóng màn hình này."), emergencyKeys());
}

} // namespace BreakText
