/*
 * Turns a time into the chat's labels. dayOf places it as today, yesterday or older against
 * localNow, which reads the time fixed by tests when one is set and the system clock otherwise.
 * The public formatters then pick a Persian or English word for the first two cases and a dated
 * pattern for older days. Every pattern goes through format, which converts to local time and uses
 * US English date symbols, so month names do not follow the system locale.
 */
#include "core/utils/date_formatter.h"

#include <QLocale>

namespace {

// A function-local static, so the override exists before its first use; an empty value means the
// real clock is read.
std::optional<QDateTime>& fixedNow() {
    static std::optional<QDateTime> now;
    return now;
}

QDateTime localNow() {
    return fixedNow() ? fixedNow()->toLocalTime() : QDateTime::currentDateTime();
}

QString format(const QDateTime& time, const QString& pattern) {
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(time.toLocalTime(), pattern);
}

enum class Day { today, yesterday, other };

// Yesterday is the previous calendar day, not the day 24 hours ago: the two differ on the
// day after a daylight-saving change.
Day dayOf(const QDateTime& time) {
    const QDate date = time.toLocalTime().date();
    const QDate today = localNow().date();
    if (date == today) return Day::today;
    if (date == today.addDays(-1)) return Day::yesterday;
    return Day::other;
}

bool isFa(const QString& languageCode) {
    return languageCode == QLatin1String("fa");
}

}  // namespace

QString DateFormatter::formatMessageTime(const QDateTime& time, const QString& languageCode) {
    // The clock part is computed once and shared by all three branches.
    const QString clock = formatShortTime(time);
    switch (dayOf(time)) {
        case Day::today:
            return (isFa(languageCode) ? QStringLiteral("امروز در ")
                                       : QStringLiteral("Today at ")) +
                   clock;
        case Day::yesterday:
            return (isFa(languageCode) ? QStringLiteral("دیروز در ")
                                       : QStringLiteral("Yesterday at ")) +
                   clock;
        case Day::other:
            break;
    }
    // Older days keep the time as well: "yyyy/MM/dd", a space, then "HH:mm".
    return format(time, QStringLiteral("yyyy/MM/dd")) + QLatin1Char(' ') + clock;
}

QString DateFormatter::formatDateDivider(const QDateTime& time, const QString& languageCode) {
    switch (dayOf(time)) {
        case Day::today:
            return isFa(languageCode) ? QStringLiteral("امروز") : QStringLiteral("Today");
        case Day::yesterday:
            return isFa(languageCode) ? QStringLiteral("دیروز") : QStringLiteral("Yesterday");
        case Day::other:
            break;
    }
    // Only the divider for older days depends on the language: "fa" gets the numeric date, every
    // other code gets the spelled-out month.
    return format(
        time, isFa(languageCode) ? QStringLiteral("yyyy/MM/dd") : QStringLiteral("MMMM d, yyyy"));
}

QString DateFormatter::formatExactDateTime(const QDateTime& time) {
    return format(time, QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

QString DateFormatter::formatShortTime(const QDateTime& time) {
    return format(time, QStringLiteral("HH:mm"));
}

void DateFormatter::setNowForTesting(std::optional<QDateTime> now) {
    // Assigning none clears the override, so later calls read the real current time again.
    fixedNow() = std::move(now);
}
