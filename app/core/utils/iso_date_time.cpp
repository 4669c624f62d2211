/*
 * Reads and writes ISO-8601 date-times by hand. Cursor walks a string view: take consumes an
 * optional separator, and number demands an exact count of digits. parse chains these steps for
 * the date, time and zone, then checks the fields with QDate and QTime and turns zoned times into
 * UTC. format writes the fixed-width form back, zero-padding each field with appendPadded.
 */
#include "core/utils/iso_date_time.h"

namespace {

class Cursor {
  public:
    explicit Cursor(QStringView text) : _text(text) {}

    bool atEnd() const { return _pos >= _text.size(); }
    // A null QChar at the end lets take compare without a separate bounds check.
    QChar peek() const { return atEnd() ? QChar() : _text[_pos]; }
    bool take(QChar c) {
        if (peek() != c) return false;
        ++_pos;
        return true;
    }
    bool isDigit() const { return !atEnd() && _text[_pos] >= u'0' && _text[_pos] <= u'9'; }
    // Exactly `count` digits.
    bool number(int count, int& out) {
        out = 0;
        for (int i = 0; i < count; ++i) {
            if (!isDigit()) return false;
            // Example: number(2, out) reads "07" as 7 but fails on "7T" when it reaches the T.
            out = out * 10 + (_text[_pos++].unicode() - u'0');
        }
        return true;
    }
    // One or more digits, keeping the first three as milliseconds.
    bool fraction(int& millis) {
        if (!isDigit()) return false;
        millis = 0;
        int used = 0;
        while (isDigit()) {
            if (used < 3) {
                millis = millis * 10 + (_text[_pos].unicode() - u'0');
                ++used;
            }
            ++_pos;
        }
        // Pads to milliseconds: ".5" gives 500 and ".12" gives 120; with ".123456" the digits past
        // the third are skipped, giving 123.
        for (; used < 3; ++used) millis *= 10;
        return true;
    }

  private:
    QStringView _text;
    qsizetype _pos = 0;
};

void appendPadded(QString& out, int value, int width) {
    QString digits = QString::number(value);
    // The width is a minimum only; a longer number is written whole.
    if (digits.size() < width) out.append(QString(width - digits.size(), QLatin1Char('0')));
    out.append(digits);
}

}  // namespace

namespace IsoDateTime {

std::optional<QDateTime> parse(QStringView text) {
    Cursor c(text);
    int year = 0, month = 0, day = 0;
    if (!c.number(4, year)) return std::nullopt;
    // Separators are optional, so eight digits in a row read as year, month and day.
    c.take(u'-');
    if (!c.number(2, month)) return std::nullopt;
    c.take(u'-');
    if (!c.number(2, day)) return std::nullopt;

    int hour = 0, minute = 0, second = 0, millis = 0;
    bool hasZone = false;
    int offsetSeconds = 0;
    if (c.take(u'T') || c.take(u' ')) {
        if (!c.number(2, hour)) return std::nullopt;
        c.take(u':');
        if (!c.number(2, minute)) return std::nullopt;
        // Seconds are read when a colon follows or when digits continue directly, as in the
        // compact "HHmmss" form.
        if (c.take(u':') || c.isDigit()) {
            if (!c.number(2, second)) return std::nullopt;
            if ((c.take(u'.') || c.take(u',')) && !c.fraction(millis)) return std::nullopt;
        }
        c.take(u' ');
        if (c.take(u'Z') || c.take(u'z')) {
            hasZone = true;
        } else if (c.peek() == u'+' || c.peek() == u'-') {
            // peek has already made sure a sign is there; the comma operator consumes a '+' and
            // yields 1.
            const int sign = c.take(u'-') ? -1 : (c.take(u'+'), 1);
            int offH = 0, offM = 0;
            if (!c.number(2, offH)) return std::nullopt;
            c.take(u':');
            if (c.isDigit() && !c.number(2, offM)) return std::nullopt;
            // Offsets up to 23:59 are accepted in either direction.
            if (offH > 23 || offM > 59) return std::nullopt;
            hasZone = true;
            // Example: "+03:30" gives 12600 seconds and "-05" gives -18000.
            offsetSeconds = sign * (offH * 3600 + offM * 60);
        }
    }
    // Any unread character rejects the whole text, such as a stray separator after the date.
    if (!c.atEnd()) return std::nullopt;

    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millis);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    if (!hasZone) {
        const QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid()) return std::nullopt;
        return local;
    }
    // Subtracting the offset turns the wall time into UTC: "10:00+03:30" becomes 06:30 UTC.
    const QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
    // An offset can carry the instant out of years 1-9999, which format cannot write back.
    if (utc.date().year() < 1 || utc.date().year() > 9999) return std::nullopt;
    return utc;
}

QString format(const QDateTime& time) {
    const bool local = time.timeSpec() == Qt::LocalTime;
    // Any time that is not local, whether UTC or carrying an offset, is converted to UTC, so the
    // "Z" written below holds.
    const QDateTime t = local ? time : time.toUTC();
    const QDate d = t.date();
    const QTime tm = t.time();
    QString out;
    // 24 characters is the full length with "Z" for a four-digit year.
    out.reserve(24);
    appendPadded(out, d.year(), 4);
    out.append(QLatin1Char('-'));
    appendPadded(out, d.month(), 2);
    out.append(QLatin1Char('-'));
    appendPadded(out, d.day(), 2);
    out.append(QLatin1Char('T'));
    appendPadded(out, tm.hour(), 2);
    out.append(QLatin1Char(':'));
    appendPadded(out, tm.minute(), 2);
    out.append(QLatin1Char(':'));
    appendPadded(out, tm.second(), 2);
    out.append(QLatin1Char('.'));
    appendPadded(out, tm.msec(), 3);
    if (!local) out.append(QLatin1Char('Z'));
    return out;
}

}  // namespace IsoDateTime
