#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <optional>

// ISO-8601 date-times as the back-end and the local cache exchange them.
namespace IsoDateTime {

// Reads "yyyy-MM-dd", optionally followed by "T" or a blank and "HH:mm[:ss[.fraction]]" and a
// zone ("Z" or an offset such as "+03:30", "+0330", "+03"); dashes and colons may be left out.
// With a zone the result is a UTC time, without one a local time. Fractions finer than a
// millisecond are cut. Anything else, a date or time that does not exist, or an instant outside
// the years 1-9999 in UTC gives none.
std::optional<QDateTime> parse(QStringView text);

// "yyyy-MM-ddTHH:mm:ss.zzz", followed by "Z" for UTC (and offset) times; local times carry no
// zone suffix. `parse` reads it back to the same instant.
QString format(const QDateTime& time);

}  // namespace IsoDateTime
