#pragma once

#include "stats/FocusStats.h"

#include <QByteArray>
#include <QList>

// Recorded days as files other programs read: one row or object per day, dates as the store
// keeps them ("yyyy-MM-dd", local calendar dates).
namespace HistoryExport {

// RFC 4180: a header "date,minutes,periods", then one line per day, CRLF line ends.
QByteArray csv(const QList<FocusStats::DayRecord>& days);
// An array of {"date", "minutes", "periods"} objects, oldest first, ending in a line break.
QByteArray json(const QList<FocusStats::DayRecord>& days);
// A field as CSV writes it: quoted, with quotes doubled, when it holds a comma, a quote or a
// line break.
QByteArray csvField(const QString& text);

} // namespace HistoryExport
