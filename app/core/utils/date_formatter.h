#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// Message times as the chat shows them, in local time with English (US) date symbols.
class DateFormatter {
  public:
    // "Today at HH:mm", "Yesterday at HH:mm" (Persian for "fa"), else "yyyy/MM/dd HH:mm".
    static QString formatMessageTime(const QDateTime& time, const QString& languageCode);
    // "Today", "Yesterday" (Persian for "fa"), else "yyyy/MM/dd" for "fa", "MMMM d, yyyy" else.
    static QString formatDateDivider(const QDateTime& time, const QString& languageCode);
    static QString formatExactDateTime(const QDateTime& time);  // yyyy/MM/dd HH:mm:ss
    static QString formatShortTime(const QDateTime& time);      // HH:mm

    // Tests fix the current time; none goes back to the clock.
    static void setNowForTesting(std::optional<QDateTime> now);
};
