/*
 * Pins the JSON helpers: IsoDateTime parse and format, the text that jsonText, optionalJsonText
 * and JsonFields::string give for a value, and the strict integer and flag readers. Each parse row
 * gives the text and the expected QDateTime, and an invalid QDateTime marks text that must be
 * refused. The parse slot also compares timeSpec, so a local result cannot stand in for the same
 * instant in UTC. formatReadsBack writes a time and reads it back to an equal time. The JsonFields
 * calls take a list of keys; in the null test, two keys that are each null or missing give
 * nullopt.
 */
#include <QJsonDocument>
#include <QJsonObject>

#include "core/utils/errors.h"
#include "core/utils/iso_date_time.h"
#include "core/utils/json_fields.h"
#include "core/utils/json_text.h"
#include "support/test_environment.h"

namespace {
// Parses the text as a JSON document and returns its top object; text that does not parse gives an
// empty object.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}
}  // namespace

class TestJsonFields : public QObject {
    Q_OBJECT
  private slots:
    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");  // invalid: unreadable
        const QDateTime utc(QDate(2024, 3, 1), QTime(10, 20, 30), Qt::UTC);
        QTest::newRow("UTC") << "2024-03-01T10:20:30Z" << utc;
        QTest::newRow("lower-case z") << "2024-03-01T10:20:30z" << utc;
        QTest::newRow("milliseconds") << "2024-03-01T10:20:30.250Z" << utc.addMSecs(250);
        // Seven fraction digits are cut, not rounded: .1239999 gives 123 ms.
        QTest::newRow("ticks cut to milliseconds")
            << "2024-03-01T10:20:30.1239999Z" << utc.addMSecs(123);
        QTest::newRow("short fraction") << "2024-03-01T10:20:30.5Z" << utc.addMSecs(500);
        // 13:50:30 at +03:30, less three and a half hours, is 10:20:30 UTC, the same instant as
        // the first row.
        QTest::newRow("offset") << "2024-03-01T13:50:30+03:30" << utc;
        QTest::newRow("offset without colon") << "2024-03-01T13:50:30+0330" << utc;
        // An offset may be hours alone: 05:20:30 at -05, plus five hours, is 10:20:30 UTC.
        QTest::newRow("negative hour offset") << "2024-03-01T05:20:30-05" << utc;
        QTest::newRow("blank separator") << "2024-03-01 10:20:30Z" << utc;
        QTest::newRow("basic form") << "20240301T102030Z" << utc;
        // The seconds may be left out and count as zero, so the instant is 30 seconds before the
        // base time.
        QTest::newRow("minutes only") << "2024-03-01T10:20Z" << utc.addSecs(-30);
        // With no zone suffix the text reads as local time, and the timeSpec check holds it to
        // local.
        QTest::newRow("local") << "2024-03-01T10:20:30"
                               << QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30), Qt::LocalTime);
        QTest::newRow("date only is local midnight")
            << "2024-03-01" << QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::LocalTime);
        QTest::newRow("empty") << "" << QDateTime();
        QTest::newRow("words") << "yesterday" << QDateTime();
        QTest::newRow("no such month") << "2024-13-01T00:00:00Z" << QDateTime();
        // Each field is checked against the calendar, so the 29th of February in a year that is
        // not a leap year is refused.
        QTest::newRow("no such day") << "2023-02-29T00:00:00Z" << QDateTime();
        QTest::newRow("hour 25") << "2024-03-01T25:00:00Z" << QDateTime();
        QTest::newRow("trailing text") << "2024-03-01T10:20:30Zx" << QDateTime();
        // A fraction point must be followed by at least one digit.
        QTest::newRow("dangling fraction point") << "2024-03-01T10:20:30.Z" << QDateTime();
        // A bare number of seconds is not read as a Unix time.
        QTest::newRow("number") << "1709288430" << QDateTime();
        // Only instants that format can write back are read.
        QTest::newRow("first instant")
            << "0001-01-01T00:00:00Z" << QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("last instant")
            << "9999-12-31T23:59:59.999Z"
            << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
        // The written time is in range, but the offset moves the UTC instant past year 9999 here
        // and before year 1 in the next row, so both are refused.
        QTest::newRow("offset past year 9999") << "9999-12-31T23:59:59-01:00" << QDateTime();
        QTest::newRow("offset before year 1") << "0001-01-01T00:59:00+01:00" << QDateTime();
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto parsed = IsoDateTime::parse(text);
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (!parsed) return;
        QCOMPARE(*parsed, expected);
        // Two QDateTimes can compare equal and still differ in spec, so the spec is compared on
        // its own.
        QCOMPARE(parsed->timeSpec(), expected.timeSpec());
    }

    void formatReadsBack_data() {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTC ends in Z")
            << QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30, 7), Qt::UTC)
            << "2024-03-01T10:20:30.007Z";
        // Years below 1000 are padded to four digits, a local time gets no suffix, and the
        // milliseconds are written as three digits even when they are zero.
        QTest::newRow("local has no suffix")
            << QDateTime(QDate(999, 1, 2), QTime(3, 4, 5), Qt::LocalTime)
            << "0999-01-02T03:04:05.000";
        // 12600 seconds is 3h30m, so 13:50 at that offset is written as 10:20 UTC, with Z.
        QTest::newRow("offset time written as UTC")
            << QDateTime(QDate(2024, 3, 1), QTime(13, 50), Qt::OffsetFromUTC, 12600)
            << "2024-03-01T10:20:00.000Z";
    }
    void formatReadsBack() {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        QCOMPARE(IsoDateTime::format(time), text);
        // Reading the text back must give a time equal to the input. For the offset row, equality
        // holds across specs because the instant is the same.
        QCOMPARE(*IsoDateTime::parse(text), time);
    }

    void textForms_data() {
        QTest::addColumn<QByteArray>("doc");
        QTest::addColumn<QString>("text");
        // A number with no fraction is written as an integer, so 42.0 comes out as "42".
        QTest::newRow("integral number without fraction") << QByteArray("{\"v\":42.0}") << "42";
        QTest::newRow("large integer") << QByteArray("{\"v\":12345678901234}") << "12345678901234";
        QTest::newRow("fraction") << QByteArray("{\"v\":1.25}") << "1.25";
        QTest::newRow("negative") << QByteArray("{\"v\":-3}") << "-3";
        QTest::newRow("flag") << QByteArray("{\"v\":true}") << "true";
        QTest::newRow("list") << QByteArray("{\"v\":[1,\"a\"]}") << "[1,\"a\"]";
        QTest::newRow("text") << QByteArray("{\"v\":\"x\"}") << "x";
        QTest::newRow("shortest fraction") << QByteArray("{\"v\":0.1}") << "0.1";
        // Numbers too small or too large for plain notation use exponent form, with a sign and at
        // least two exponent digits, as in 1e-07 and 1e+20.
        QTest::newRow("small fraction") << QByteArray("{\"v\":1e-7}") << "1e-07";
        // 9007199254740993 is 2^53 + 1, which a double cannot hold. The text must still come out
        // with every digit exact, and so must the largest qint64 in the next row.
        QTest::newRow("whole number past 2^53 stays exact")
            << QByteArray("{\"v\":9007199254740993}") << "9007199254740993";
        QTest::newRow("largest 64-bit number")
            << QByteArray("{\"v\":9223372036854775807}") << "9223372036854775807";
        QTest::newRow("past 64 bits") << QByteArray("{\"v\":1e20}") << "1e+20";
        // Negative zero prints as a plain 0, with no sign.
        QTest::newRow("negative zero") << QByteArray("{\"v\":-0.0}") << "0";
        QTest::newRow("zero") << QByteArray("{\"v\":0}") << "0";
        QTest::newRow("one") << QByteArray("{\"v\":1}") << "1";
        QTest::newRow("half") << QByteArray("{\"v\":0.5}") << "0.5";
        QTest::newRow("false") << QByteArray("{\"v\":false}") << "false";
        // A nested object prints compact with its keys sorted, so the keys given as b then a come
        // out as a then b.
        QTest::newRow("object, compact with its keys sorted")
            << QByteArray("{\"v\":{\"b\":1,\"a\":[0.5,null]}}") << "{\"a\":[0.5,null],\"b\":1}";
    }
    void textForms() {
        QFETCH(QByteArray, doc);
        QFETCH(QString, text);
        const QJsonObject object = QJsonDocument::fromJson(doc).object();
        QCOMPARE(jsonText(object.value("v")), text);
        QCOMPARE(JsonFields::string(object, {"v"}), text);
        // All three readers agree on every row; only optionalJsonText wraps the text in an
        // optional.
        QCOMPARE(optionalJsonText(object.value("v")), std::optional<QString>(text));
    }

    void nothingHasNoText() {
        const QJsonObject object = json("{\"n\":null}");
        QCOMPARE(jsonText(object.value("n")), QString());
        QCOMPARE(jsonText(object.value("absent")), QString());
        QCOMPARE(optionalJsonText(object.value("n")), std::nullopt);
        QCOMPARE(optionalJsonText(object.value("absent")), std::nullopt);
        // A null value counts as absent, so string() gives its fallback, and optionalString()
        // finds nothing among a null key and a missing one.
        QCOMPARE(JsonFields::string(object, {"n"}, "fallback"), QString("fallback"));
        QCOMPARE(JsonFields::optionalString(object, {"n", "absent"}), std::nullopt);
    }

    void integersAreStrict() {
        // A fraction is cut toward zero, so -2.9 gives -2.
        QCOMPARE(JsonFields::integer(json("{\"v\":-2.9}"), {"v"}), -2);
        QCOMPARE(JsonFields::integer(json("{\"v\":null}"), {"v"}, 7), 7);
        // integer() clamps a value past the int range to INT_MAX, while integer64() holds 10^12
        // exactly.
        QCOMPARE(JsonFields::integer(json("{\"v\":1e12}"), {"v"}), std::numeric_limits<int>::max());
        QCOMPARE(JsonFields::integer64(json("{\"v\":1e12}"), {"v"}), qint64(1000000000000));
        // A numeric string or a boolean is refused with AppException; it is not converted.
        QVERIFY_THROWS_EXCEPTION(AppException, JsonFields::integer(json("{\"v\":\"1\"}"), {"v"}));
        QVERIFY_THROWS_EXCEPTION(AppException, JsonFields::integer(json("{\"v\":false}"), {"v"}));
    }

    void flags_data() {
        QTest::addColumn<QByteArray>("doc");
        QTest::addColumn<bool>("flag");
        // flag is true only for JSON true, and flagUnlessFalse is false only for JSON false.
        // Missing, null, text and number values all fall to each reader's default.
        QTest::addColumn<bool>("unlessFalse");
        QTest::newRow("missing") << QByteArray("{}") << false << true;
        QTest::newRow("null") << QByteArray("{\"v\":null}") << false << true;
        QTest::newRow("true") << QByteArray("{\"v\":true}") << true << true;
        QTest::newRow("false") << QByteArray("{\"v\":false}") << false << false;
        QTest::newRow("text true") << QByteArray("{\"v\":\"true\"}") << false << true;
        QTest::newRow("text false") << QByteArray("{\"v\":\"false\"}") << false << true;
        QTest::newRow("one") << QByteArray("{\"v\":1}") << false << true;
        QTest::newRow("zero") << QByteArray("{\"v\":0}") << false << true;
    }
    void flags() {
        QFETCH(QByteArray, doc);
        QFETCH(bool, flag);
        QFETCH(bool, unlessFalse);
        const QJsonObject o = QJsonDocument::fromJson(doc).object();
        QCOMPARE(JsonFields::flag(o, {"v"}), flag);
        QCOMPARE(JsonFields::flagUnlessFalse(o, {"v"}), unlessFalse);
    }
};

DUNAP_TEST_MAIN(TestJsonFields)
#include "tst_json_fields.moc"
