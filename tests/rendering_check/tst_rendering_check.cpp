#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "support/rendering_check.h"
#include "support/test_environment.h"

namespace {
const QString kLong = QStringLiteral("A label whose text is far longer than its room");
}

class TestRenderingCheck : public QObject {
    Q_OBJECT
  private slots:
    void faults_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("fault");  // empty: none
        QTest::newRow("fits") << "fits" << "";
        QTest::newRow("label cut") << "label cut" << "cut without an ellipsis";
        QTest::newRow("label shortened with an ellipsis") << "elided" << "";
        QTest::newRow("wrapped label too short") << "wrap cut" << "wrapped text";
        QTest::newRow("button narrower than its text") << "button cut" << "button text";
        QTest::newRow("neighbours overlap") << "overlap" << "overlaps";
        QTest::newRow("widget outside its parent") << "outside" << "reaches outside";
        QTest::newRow("hidden widgets do not count") << "hidden" << "";
    }
    void faults() {
        QFETCH(QString, screen);
        QFETCH(QString, fault);
        QWidget root;
        root.resize(400, 200);
        auto* row = new QHBoxLayout(&root);
        auto* first = new QLabel(QStringLiteral("One"), &root);
        auto* second = new QLabel(QStringLiteral("Two"), &root);
        row->addWidget(first);
        row->addWidget(second);
        if (screen == "label cut" || screen == "elided" || screen == "hidden") {
            first->setText(screen == "elided"
                               ? first->fontMetrics().elidedText(kLong, Qt::ElideRight, 40)
                               : kLong);
            first->setFixedWidth(40);
            if (screen == "hidden") first->hide();
        } else if (screen == "wrap cut") {
            first->setWordWrap(true);
            first->setText(kLong + " " + kLong + " " + kLong);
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
            row->addLayout(grid);
        } else if (screen == "outside") {
            auto* inner = new QWidget(&root);
            auto* innerRow = new QHBoxLayout(inner);
            auto* wide = new QLabel(QStringLiteral("x"), inner);
            wide->setMinimumWidth(300);
            innerRow->addWidget(wide);
            row->addWidget(inner);
            inner->setFixedWidth(100);
        }
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        const QStringList found = RenderingCheck::faults(&root);
        if (fault.isEmpty()) {
            QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
        } else {
            QVERIFY2(found.join('\n').contains(fault), qPrintable(found.join('\n')));
        }
    }
};

DUNAP_TEST_MAIN(TestRenderingCheck)
#include "tst_rendering_check.moc"
