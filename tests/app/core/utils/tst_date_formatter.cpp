/*
 * Pins DateFormatter's message-time, date-divider, exact and short formats. Each test fixes the
 * clock with setNowForTesting before the call, and cleanup clears it, so no row sees the real
 * time. Every row runs in the Berlin zone, which initTestCase checks, so daylight-saving days and
 * UTC-to-local shifts give fixed results. The tables show the rules: the same calendar day reads
 * as today, the previous calendar day as yesterday, and anything else, a future time included, as
 * a full date. The fa rows use their own words where en uses words.
 */
#include <QTimeZone>
#include <QtTest>

#include "core/utils/date_formatter.h"
#include "support/test_environment.h"

namespace {
// Builds a wall-clock time in the system zone; the seconds default to zero.
QDateTime local(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}
const QString fa = QStringLiteral("fa");
const QString en = QStringLiteral("en");
}  // namespace

class TestDateFormatter : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        // The environment sets TZ; without it the daylight-saving rows mean nothing.
        QCOMPARE(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Berlin"));
    }

    // Clears the fixed clock after every row, so a later test never inherits it.
    void cleanup() { DateFormatter::setNowForTesting(std::nullopt); }

    void messageTime_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        // Every messageTime row except the daylight-saving and UTC rows measures from this fixed
        // 20:00.
        const QDateTime now = local(2024, 6, 15, 20, 0);
        QTest::newRow("10 minutes ago, en") << now << now.addSecs(-600) << en << "Today at 19:50";
        QTest::newRow("10 minutes ago, fa")
            << now << now.addSecs(-600) << fa << QString::fromUtf8("امروز در 19:50");
        QTest::newRow("midnight today")
            << now << local(2024, 6, 15, 0, 0) << en << "Today at 00:00";
        // 30 hours back from 20:00 is 14:00 on the previous calendar day. The calendar day, not
        // the count of hours, is what picks yesterday.
        QTest::newRow("30 hours ago, previous day, en")
            << now << now.addSecs(-30 * 3600) << en << "Yesterday at 14:00";
        QTest::newRow("30 hours ago, previous day, fa")
            << now << now.addSecs(-30 * 3600) << fa << QString::fromUtf8("دیروز در 14:00");
        // Three days back is past yesterday, so the full date and time are shown, and fa uses the
        // same numeric form as en.
        QTest::newRow("3 days ago") << now << now.addDays(-3) << en << "2024/06/12 20:00";
        QTest::newRow("3 days ago, fa") << now << now.addDays(-3) << fa << "2024/06/12 20:00";
        // Five hours past 20:00 is 01:00 on the next day, and a time ahead of now is not called
        // today.
        QTest::newRow("tomorrow gets the full date")
            << now << now.addSecs(5 * 3600) << en << "2024/06/16 01:00";
        // 2024-03-31 had 23 hours in Berlin. 24 hours before 00:30 on April 1 is March 30, but
        // the previous calendar day is March 31.
        QTest::newRow("after a 23-hour day")
            << local(2024, 4, 1, 0, 30) << local(2024, 3, 31, 12, 0) << en << "Yesterday at 12:00";
        // From 23:45 on the day before the short day to 00:30 is only 23h45m, yet that time is two
        // calendar days back, so the full date is shown.
        QTest::newRow("two days back after a 23-hour day")
            << local(2024, 4, 1, 0, 30) << local(2024, 3, 30, 23, 45) << en << "2024/03/30 23:45";
        // 10:00 UTC is 11:00 in Berlin in winter. The time is turned into local time before it is
        // compared with now and printed.
        QTest::newRow("UTC time shown in local time")
            << local(2024, 3, 5, 20, 0) << QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC) << en
            << "Today at 11:00";
    }

    void messageTime() {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, time);
        QFETCH(QString, language);
        QFETCH(QString, text);
        DateFormatter::setNowForTesting(now);
        QCOMPARE(DateFormatter::formatMessageTime(time, language), text);
    }

    void dateDivider_data() {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("today en") << local(2024, 6, 15, 8, 0) << en << "Today";
        QTest::newRow("today fa") << local(2024, 6, 15, 8, 0) << fa << QString::fromUtf8("امروز");
        QTest::newRow("yesterday en") << local(2024, 6, 14, 23, 59) << en << "Yesterday";
        QTest::newRow("yesterday fa")
            << local(2024, 6, 14, 0, 0) << fa << QString::fromUtf8("دیروز");
        // For a date before yesterday in the same year as now, en spells the month out while fa
        // gives the numeric form.
        QTest::newRow("another year en") << local(2024, 3, 5, 9, 0) << en << "March 5, 2024";
        QTest::newRow("another year fa") << local(2024, 3, 5, 9, 0) << fa << "2024/03/05";
        // A language that is neither fa nor en gets the en form.
        QTest::newRow("other language reads as en") << local(2023, 12, 25, 9, 0) << "de"
                                                    << "December 25, 2023";
    }

    void dateDivider() {
        QFETCH(QDateTime, time);
        QFETCH(QString, language);
        QFETCH(QString, text);
        // Every divider row uses the same fixed now, 20:00 on the day that the today rows fall on.
        DateFormatter::setNowForTesting(local(2024, 6, 15, 20, 0));
        QCOMPARE(DateFormatter::formatDateDivider(time, language), text);
    }

    void exactAndShort() {
        const QDateTime utc(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
        // 03:04:05 UTC is 04:04:05 in Berlin in winter, so both formats convert UTC to local time;
        // the short form drops the seconds.
        QCOMPARE(DateFormatter::formatExactDateTime(utc), QStringLiteral("2024/01/02 04:04:05"));
        QCOMPARE(DateFormatter::formatShortTime(utc), QStringLiteral("04:04"));
    }
};

DUNAP_TEST_MAIN(TestDateFormatter)
#include "tst_date_formatter.moc"
