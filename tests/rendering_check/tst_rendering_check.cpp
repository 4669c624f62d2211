/*
 * Table-driven tests for RenderingCheck::faults. Each row builds a small widget tree under a
 * stack-allocated root, shows it and waits until it is exposed, then checks the joined fault
 * report. faults() covers layout problems: cut or wrapped text, a narrow button, two widgets in
 * one grid cell and a child wider than its parent. readingOrder() covers names drawn out of their
 * reading order by a QLabel, a DunapLabel or a row that paints its own text. An empty expected
 * fault means the report must be empty; otherwise the report only has to contain the expected
 * phrase, so other faults may appear alongside it.
 */
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

#include "core/widgets/dunap_label.h"
#include "support/outside_names.h"
#include "support/rendering_check.h"
#include "support/test_environment.h"

namespace {
// Set on labels fixed at 40 pixels wide and, as three joined copies, in a 60×20 wrapped label.
const QString kLong = QStringLiteral("A label whose text is far longer than its room");

// A row that paints its text itself, in the widget's direction, as list rows do.
class PaintedRow : public QWidget {
  public:
    PaintedRow(QString text, QWidget* parent) : QWidget(parent), _text(std::move(text)) {
        // A plain QWidget supplies no size hint, so the minimum size is what reserves the row's
        // room in the layout.
        setMinimumSize(200, 24);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // AlignLeading resolves to left or right from the painter's layout direction, which
        // QPainter takes from this widget, so the row follows the direction a readingOrder row
        // sets.
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeading, _text);
    }

  private:
    QString _text;
};

// Wraps the text in Unicode's first-strong isolate (U+2068) and pop directional isolate (U+2069),
// so it is laid out in its own direction inside the surrounding text.
QString isolated(const QString& text) {
    return QChar(0x2068) + text + QChar(0x2069);
}
}  // namespace

class TestRenderingCheck : public QObject {
    Q_OBJECT
  private slots:
    void faults_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("fault");  // empty: none
        QTest::newRow("fits") << "fits"
                              << "";
        QTest::newRow("label cut") << "label cut"
                                   << "cut without an ellipsis";
        // The text is shortened with an ellipsis to the same 40 pixels the label is fixed at, so
        // it fits and no fault is expected.
        QTest::newRow("label shortened with an ellipsis") << "elided"
                                                          << "";
        QTest::newRow("wrapped label too short") << "wrap cut"
                                                 << "wrapped text";
        QTest::newRow("button narrower than its text") << "button cut"
                                                       << "button text";
        QTest::newRow("neighbours overlap") << "overlap"
                                            << "overlaps";
        QTest::newRow("widget outside its parent") << "outside"
                                                   << "reaches outside";
        // The same overlong text at 40 pixels as "label cut", but the label is hidden before the
        // root is shown.
        QTest::newRow("hidden widgets do not count") << "hidden"
                                                     << "";
    }
    void faults() {
        QFETCH(QString, screen);
        QFETCH(QString, fault);
        // Every widget and layout below is a child of this root, so the root's destruction at the
        // end of each row deletes them all.
        QWidget root;
        root.resize(400, 200);
        auto* row = new QHBoxLayout(&root);
        auto* first = new QLabel(QStringLiteral("One"), &root);
        auto* second = new QLabel(QStringLiteral("Two"), &root);
        row->addWidget(first);
        row->addWidget(second);
        if (screen == "label cut" || screen == "elided" || screen == "hidden") {
            // "label cut" and "hidden" get the full text; "elided" gets it shortened in the
            // label's own font.
            first->setText(screen == "elided"
                               ? first->fontMetrics().elidedText(kLong, Qt::ElideRight, 40)
                               : kLong);
            first->setFixedWidth(40);
            if (screen == "hidden") first->hide();
        } else if (screen == "wrap cut") {
            first->setWordWrap(true);
            first->setText(kLong + " " + kLong + " " + kLong);
            // A fixed 60×20 box is far smaller than three wrapped copies of kLong need.
            first->setFixedSize(60, 20);
        } else if (screen == "button cut") {
            auto* button = new QPushButton(QStringLiteral("Send the verification code"), &root);
            button->setFixedWidth(30);
            row->addWidget(button);
        } else if (screen == "overlap") {
            // Two widgets given one cell.
            auto* grid = new QGridLayout;
            grid->addWidget(new QLabel(QStringLiteral("Three"), &root), 0, 0);
            grid->addWidget(new QLabel(QStringLiteral("Four"), &root), 0, 0);
            // addLayout makes the row the parent of the unparented grid, so the grid is deleted
            // along with the root's layout.
            row->addLayout(grid);
        } else if (screen == "outside") {
            auto* inner = new QWidget(&root);
            auto* innerRow = new QHBoxLayout(inner);
            auto* wide = new QLabel(QStringLiteral("x"), inner);
            wide->setMinimumWidth(300);
            innerRow->addWidget(wide);
            row->addWidget(inner);
            // The inner widget is held at 100 pixels while its layout must give the label at least
            // 300.
            inner->setFixedWidth(100);
        }
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        const QStringList found = RenderingCheck::faults(&root);
        if (fault.isEmpty()) {
            // The report is the failure message, so a failing row shows every fault that was
            // found.
            QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
        } else {
            QVERIFY2(found.join('\n').contains(fault), qPrintable(found.join('\n')));
        }
    }

    // A name drawn with its characters together but not in its own reading order is a fault,
    // whatever draws it; the same name isolated in its own direction is not.
    void readingOrder_data() {
        QTest::addColumn<QString>("draws");  // "label", "kit label", "outside text" or "painted"
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rightToLeft");
        QTest::addColumn<QString>("fault");  // the name reported, empty: none
        // Persian-script text reads right to left. The table expects it in order in a
        // right-to-left painted row and out of order in a left-to-right one.
        const QString persian = OutsideNames::persian();
        // A right-to-left sentence with a slot for the name; the rows below fill it either with
        // the bare name or with the isolated name.
        const QString sentence = QStringLiteral("پیام به %1");
        // A plain label lays a lone name out in the name's own direction.
        QTest::newRow("plain label") << "label" << OutsideNames::bang() << true << "";
        // The table expects setText to show this name out of order in a right-to-left label, while
        // setOutsideText and a left-to-right label show it in order.
        QTest::newRow("emoji name in a right-to-left kit label")
            << "kit label" << OutsideNames::emoji() << true << OutsideNames::emoji();
        QTest::newRow("emoji name as outside text")
            << "outside text" << OutsideNames::emoji() << true << "";
        QTest::newRow("emoji name in a left-to-right kit label")
            << "kit label" << OutsideNames::emoji() << false << "";
        QTest::newRow("slash in a painted right-to-left row")
            << "painted" << OutsideNames::slash() << true << OutsideNames::slash();
        QTest::newRow("trailing mark in a painted row")
            << "painted" << OutsideNames::bang() << true << OutsideNames::bang();
        QTest::newRow("painted row isolated")
            << "painted" << isolated(OutsideNames::emoji()) << true << "";
        QTest::newRow("Persian name in a painted left-to-right row")
            << "painted" << persian << false << persian;
        QTest::newRow("Persian name in a painted right-to-left row")
            << "painted" << persian << true << "";
        QTest::newRow("hash glued in a sentence")
            << "label" << sentence.arg(OutsideNames::hash()) << true << OutsideNames::hash();
        QTest::newRow("hash isolated in a sentence")
            << "label" << sentence.arg(isolated(OutsideNames::hash())) << true << "";
        QTest::newRow("an override turns a word round")
            << "label" << OutsideNames::override_() << false << OutsideNames::override_();
        QTest::newRow("the override dropped")
            << "outside text" << OutsideNames::override_() << false << "";
    }
    void readingOrder() {
        QFETCH(QString, draws);
        QFETCH(QString, text);
        QFETCH(bool, rightToLeft);
        QFETCH(QString, fault);
        // As the language sets it: painters take their direction from the application.
        const Qt::LayoutDirection direction = rightToLeft ? Qt::RightToLeft : Qt::LeftToRight;
        QGuiApplication::setLayoutDirection(direction);
        // The guard resets the application to left-to-right when the row ends, even when a QVERIFY
        // returns early, so later rows and tests start from the default.
        const auto restore =
            qScopeGuard([] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
        QWidget root;
        // The root is given the same direction explicitly, so its layout and children match the
        // application.
        root.setLayoutDirection(direction);
        root.resize(400, 60);
        auto* row = new QHBoxLayout(&root);
        if (draws == "label") {
            auto* label = new QLabel(&root);
            // Plain text keeps QLabel from ever reading the name as markup.
            label->setTextFormat(Qt::PlainText);
            label->setText(text);
            row->addWidget(label);
        } else if (draws == "kit label" || draws == "outside text") {
            auto* label = new DunapLabel(&root);
            if (draws == "kit label")
                label->setText(text);
            else
                label->setOutsideText(text);
            row->addWidget(label);
        } else {
            row->addWidget(new PaintedRow(text, &root));
        }
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        const QString found = RenderingCheck::faults(&root).join('\n');
        if (fault.isEmpty()) {
            QVERIFY2(found.isEmpty(), qPrintable(found));
        } else {
            // Matches the opening of the message DrawnText::misordered builds, with the name in
            // quotes, so it must be this name that is reported.
            QVERIFY2(found.contains("\"" + fault + "\" stands as"), qPrintable(found));
        }
    }
};

DUNAP_TEST_MAIN(TestRenderingCheck)
#include "tst_rendering_check.moc"
