/*
 * Checks that OrderedJson writes compact JSON with keys in the order they were given. It also
 * checks that scalars, strings, optionals and nested values come out as exact bytes, and that
 * values read back through Qt's own JSON types. The last tests check the ids helpers that
 * normalise and compare identifiers. Each _data function fills rows that the matching test
 * function fetches by column name.
 */
#include <QJsonDocument>
#include <QJsonObject>

#include "core/utils/ids.h"
#include "core/utils/ordered_json.h"
#include "support/test_environment.h"

class TestOrderedJson : public QObject {
    Q_OBJECT
  private slots:
    void keepsInsertionOrder() {
        // The keys are not alphabetical, so a writer that sorts keys, as QJsonObject does, would
        // fail this byte comparison; nullptr is written as null.
        const auto body = OrderedJson::object({{"zeta", 1}, {"alpha", "a"}, {"mid", nullptr}});
        QCOMPARE(body.toJson(), QByteArray(R"({"zeta":1,"alpha":"a","mid":null})"));
    }

    void setReplacesInPlace() {
        auto body = OrderedJson::object({{"a", 1}, {"b", 2}});
        // Setting an existing key changes its value where it stands instead of moving the key to
        // the end.
        body.set("a", 3);
        QCOMPARE(body.toJson(), QByteArray(R"({"a":3,"b":2})"));
    }

    void values_data() {
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("actual");
        // A double with no fraction, 5.0, must print as 5 and not as 5.0.
        QTest::newRow("integral double prints no fraction")
            << QByteArray("5") << OrderedJson::fromJsonValue(5.0).toJson();
        QTest::newRow("fraction") << QByteArray("0.1") << OrderedJson(0.1).toJson();
        QTest::newRow("escapes") << QByteArray("\"a\\\"b\\\\c\\n\\u0001\"")
                                 << OrderedJson(QString("a\"b\\c\n\x01")).toJson();
        QTest::newRow("unicode stays utf-8")
            << QString("\"سلام\"").toUtf8() << OrderedJson(QString("سلام")).toJson();
        QTest::newRow("absent optional is null")
            << QByteArray("null") << OrderedJson(std::optional<QString>()).toJson();
        QTest::newRow("nested array")
            << QByteArray(R"([1,[true,false],{}])")
            << OrderedJson::array({1, OrderedJson::array({true, false}), OrderedJson::object()})
                   .toJson();
    }

    void values() {
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, actual);
        QCOMPARE(actual, expected);
    }

    void roundTripsThroughQt() {
        const auto body = OrderedJson::object({{"b", OrderedJson::array({1, 2})}, {"a", 2.5}});
        // Qt reorders keys when it reads, so the round trip compares objects, not bytes.
        const QJsonObject read = QJsonDocument::fromJson(body.toJson()).object();
        QCOMPARE(OrderedJson::fromJsonValue(read).toJsonValue().toObject(), read);
    }

    void idRules_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<QString>("presence");
        // The rows expect normalising to trim and lowercase, and the presence key to also drop the
        // hyphen, so " AB-CD " gives "ab-cd" and "abcd".
        QTest::newRow("upper with blanks") << " AB-CD "
                                           << "ab-cd"
                                           << "abcd";
        QTest::newRow("plain") << "x"
                               << "x"
                               << "x";
    }

    void idRules() {
        QFETCH(QString, id);
        QFETCH(QString, normalized);
        QFETCH(QString, presence);
        QCOMPARE(ids::normalize(id), normalized);
        QCOMPARE(ids::presenceKey(id), presence);
        QVERIFY(ids::equalsIgnoreCase(id.trimmed(), normalized));
        // exact is plain string equality here, so the padded upper-case row expects false and "x"
        // expects true.
        QCOMPARE(ids::exact(id, normalized), id == normalized);
    }
};

DUNAP_TEST_MAIN(TestOrderedJson)
#include "tst_ordered_json.moc"
