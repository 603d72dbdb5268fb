/*
 * Turns day records into CSV or JSON bytes in memory, one entry per day in the order given; it
 * neither sorts nor filters them, and writing a file is left to the caller.
 */
#include "stats/HistoryExport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
QString dateText(const QDate& date) {
    return date.toString(u"yyyy-MM-dd");
}
} // namespace

QByteArray HistoryExport::csvField(const QString& text) {
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') &&
        !bytes.contains('\r'))
        return bytes;
    // Inner quotes are doubled before the outer pair is added, or that pair would be doubled too:
    // a"b becomes "a""b".
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

QByteArray HistoryExport::csv(const QList<FocusStats::DayRecord>& days) {
    QByteArray out = "date,minutes,periods\r\n";
    // A row with clamped figures and a four-digit year takes at most 23 bytes (10 + 1 + 4 + 1 + 5
    // + 2), so appending rows need not reallocate.
    out.reserve(out.size() + days.size() * 24);
    for (const FocusStats::DayRecord& day : days) {
        out += csvField(dateText(day.date));
        out += ',';
        out += QByteArray::number(day.minutes);
        out += ',';
        out += QByteArray::number(day.sessions);
        out += "\r\n";
    }
    return out;
}

QByteArray HistoryExport::json(const QList<FocusStats::DayRecord>& days) {
    // Qt would break an empty array over two lines.
    if (days.isEmpty())
        return "[]\n";
    QJsonArray array;
    for (const FocusStats::DayRecord& day : days)
        array.append(QJsonObject{{QStringLiteral("date"), dateText(day.date)},
                                 {QStringLiteral("minutes"), day.minutes},
                                 {QStringLiteral("periods"), day.sessions}});
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}
