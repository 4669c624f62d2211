/*
 * Checks that UpperCaseTextFormatter upper-cases an edit while keeping its selection, both as a
 * pure function on TextEditingValue and when attached to a real QLineEdit that receives typed
 * keys.
 */
#include <QLineEdit>
#include <QtTest>

#include "core/utils/upper_case_text_formatter.h"
#include "support/test_environment.h"

// Registers TextEditingValue with Qt's meta-type system so QTest columns can hold it.
Q_DECLARE_METATYPE(TextEditingValue)

class TestUpperCaseTextFormatter : public QObject {
    Q_OBJECT
  private slots:
    void formatEditUpdate_data() {
        QTest::addColumn<TextEditingValue>("newValue");
        QTest::addColumn<QString>("text");
        QTest::newRow("abc") << TextEditingValue{"abc", 3, 3} << "ABC";
        QTest::newRow("mixed with digits") << TextEditingValue{"a1B2c", 1, 4} << "A1B2C";
        QTest::newRow("already capitals") << TextEditingValue{"XYZ", 0, 0} << "XYZ";
        // Persian letters have no case, so only the Latin x changes, and the selection 2..2 is
        // kept as given.
        QTest::newRow("persian is unchanged")
            << TextEditingValue{QString::fromUtf8("سلام x"), 2, 2} << QString::fromUtf8("سلام X");
        QTest::newRow("empty") << TextEditingValue{"", 0, 0} << "";
    }

    void formatEditUpdate() {
        QFETCH(TextEditingValue, newValue);
        QFETCH(QString, text);
        // The old value differs from every row, which shows the result depends on the new value
        // only.
        const TextEditingValue old{"ignored", 1, 1};
        const TextEditingValue out = UpperCaseTextFormatter::formatEditUpdate(old, newValue);
        QCOMPARE(out.text, text);
        QCOMPARE(out.selectionBase, newValue.selectionBase);
        QCOMPARE(out.selectionExtent, newValue.selectionExtent);
    }

    void typingIntoAField() {
        QLineEdit field;
        UpperCaseTextFormatter::attach(&field);
        field.show();
        // Key clicks need a shown, exposed window.
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        QTest::keyClicks(&field, QStringLiteral("abc"));
        QCOMPARE(field.text(), QStringLiteral("ABC"));
        QCOMPARE(field.cursorPosition(), 3);
        field.setCursorPosition(1);
        // Typing in mid-text must leave the cursor just after the new letter, at 2, not at the
        // end.
        QTest::keyClicks(&field, QStringLiteral("x"));
        QCOMPARE(field.text(), QStringLiteral("AXBC"));
        QCOMPARE(field.cursorPosition(), 2);
    }
};

DUNAP_TEST_MAIN(TestUpperCaseTextFormatter)
#include "tst_upper_case_text_formatter.moc"
