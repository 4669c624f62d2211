/*
 * Tests three loading indicators: a thin loading bar, a syncing dot that holds a spinner, and a
 * chat feed skeleton. Widget tests put the widget in a zero-margin layout, show it, and check its
 * geometry, visibility and animation state. QTRY checks wait for the animations to run. The
 * skeleton's row layout and shade are static functions, so they are checked directly without a
 * widget. The barHasInk helper reads the loading bar's pixels to see whether anything is drawn.
 */
#include <QApplication>
#include <QSet>
#include <QVBoxLayout>
#include <QtTest>

#include "core/widgets/chat_feed_skeleton.h"
#include "core/widgets/dunap_spinner.h"
#include "core/widgets/non_blocking_loading_bar.h"
#include "core/widgets/syncing_indicator_dot.h"
#include "support/animations.h"
#include "support/event_loop.h"
#include "support/test_environment.h"

class TestLoadingIndicators : public QObject {
    Q_OBJECT
  private slots:
    void loadingBarKeepsItsHeightFadesInAndVanishesAtOnce() {
        QWidget pane;
        auto* layout = new QVBoxLayout(&pane);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* bar = new NonBlockingLoadingBar(&pane);
        auto* content = new QWidget(&pane);
        layout->addWidget(bar);
        layout->addWidget(content, 1);
        pane.resize(300, 200);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        // Recorded before any toggling, so later checks can prove the bar never pushes the content
        // down.
        const int contentTop = content->y();
        QCOMPARE(bar->height(), 2);
        QCOMPARE(bar->width(), 300);

        bar->setLoading(true);
        // Checked before the event loop runs, so the bar must start its fade below full opacity.
        QVERIFY(bar->opacity() < 1.0);
        QTRY_COMPARE(bar->opacity(), 1.0);
        QCOMPARE(content->y(), contentTop);
        // Something accent-coloured is drawn somewhere along the bar.
        QTRY_VERIFY(barHasInk(bar));

        bar->setLoading(false);
        // Checked at once rather than with QTRY, so the ink must vanish with no fade out.
        QVERIFY(!barHasInk(bar));
        QCOMPARE(bar->height(), 2);
        QCOMPARE(content->y(), contentTop);
    }

    void dotTakesNoRoomWhileIdle() {
        QWidget header;
        auto* layout = new QHBoxLayout(&header);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* dot = new SyncingIndicatorDot(&header);
        layout->addWidget(dot);
        layout->addStretch(1);
        header.show();
        // While idle, the dot takes no room in the header.
        QCOMPARE(dot->size(), QSize(0, 0));
        QCOMPARE(dot->stateKey(), QStringLiteral("idle"));

        dot->setSyncing(true);
        QCOMPARE(dot->stateKey(), QStringLiteral("syncing"));
        // While syncing, the dot is 25 by 13 and holds a 13 by 13 spinner.
        QCOMPARE(dot->size(), QSize(25, 13));
        QCOMPARE(dot->spinner()->size(), QSize(13, 13));
        QCOMPARE(dot->spinner()->strokeWidth(), 1.8);
        QTRY_VERIFY(dot->spinner()->isAnimating());

        dot->setSyncing(false);
        QCOMPARE(dot->stateKey(), QStringLiteral("idle"));
        // The outgoing spinner fades out first, then the room closes.
        QTRY_COMPARE(dot->size(), QSize(0, 0));
        QVERIFY(!dot->spinner()->isVisible());

        // Flipping back during the fade keeps the room.
        dot->setSyncing(true);
        dot->setSyncing(false);
        dot->setSyncing(true);
        // This forces the running animations to their end values. A count above zero proves a fade
        // was still running.
        QVERIFY(finishAnimations(dot) > 0);  // the fade in, run to its end
        // This handles whatever the finished animation posted before the size is read.
        drainEvents();
        QCOMPARE(dot->size(), QSize(25, 13));
    }

    void skeletonRows_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("rows");
        // Cases sit on the thresholds: a height of 480 fits exactly 8 rows and 479 fits 7. A
        // height of 88 fits one row and 87 fits none. Taller panes still show at most 8.
        QTest::newRow("tall pane shows 8") << QSize(400, 1000) << 8;
        QTest::newRow("exactly 8 fit") << QSize(400, 480) << 8;
        QTest::newRow("one pixel short of 8") << QSize(400, 479) << 7;
        QTest::newRow("one row fits") << QSize(400, 88) << 1;
        QTest::newRow("nothing fits") << QSize(400, 87) << 0;
    }
    void skeletonRows() {
        QFETCH(QSize, size);
        QFETCH(int, rows);
        const auto laid = ChatFeedSkeleton::layoutRows(size, Qt::LeftToRight);
        QCOMPARE(laid.size(), rows);
        for (const auto& row : laid) {
            QVERIFY(row.avatar.top() >= 16);
            // Rows keep 16 pixels clear at the top, and 16 plus 18 clear at the bottom.
            QVERIFY(row.avatar.bottom() <= size.height() - 16 - 18);
        }
    }

    // Each row is an avatar circle beside a name bar above a text bar: inside the pane, the bars
    // beside the avatar and within its row, the text under the name, rows stacked upwards from
    // the bottom without touching, text lines of different lengths.
    void skeletonRowGeometry() {
        const QSize size(400, 1000);
        const QRectF pane(QPointF(0, 0), QSizeF(size));
        const auto rows = ChatFeedSkeleton::layoutRows(size, Qt::LeftToRight);
        QVERIFY(rows.size() > 1);
        QSet<qreal> widths;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const auto& row = rows[i];
            // Row 0 is the bottom row, and each later row sits above the one before it.
            QCOMPARE(row.index, int(i));
            QCOMPARE(row.avatar.width(), row.avatar.height());
            QVERIFY(row.avatar.width() > 0);
            for (const QRectF& part : {row.avatar, row.name, row.text}) {
                QVERIFY(part.isValid());
                // Inset from the pane's edges, never touching them.
                QVERIFY(pane.adjusted(1, 1, -1, -1).contains(part));
            }
            QVERIFY(row.name.left() > row.avatar.right());
            QCOMPARE(row.text.left(), row.name.left());
            QVERIFY(row.text.top() > row.name.bottom());
            QVERIFY(row.name.top() >= row.avatar.top() && row.text.bottom() <= row.avatar.bottom());
            QVERIFY(row.name.height() > 0 && row.text.height() > 0);
            // Collects the text widths, so the check at the end can require at least two different
            // lengths.
            widths.insert(row.text.width());
            if (i > 0) QVERIFY(rows[i].avatar.bottom() < rows[i - 1].avatar.top());
        }
        QVERIFY(widths.size() > 1);
        // From the bottom: the bottom row is nearer the bottom edge than the next row's pitch.
        const qreal pitch = rows[0].avatar.top() - rows[1].avatar.top();
        // If the bottom gap is less than the pitch, the stack starts from the bottom edge rather
        // than the top.
        QVERIFY(size.height() - rows[0].avatar.bottom() < pitch);

        // Right to left is the mirror image.
        const auto mirror = [&](const QRectF& r) {
            // Reflects x across the pane's width and keeps y and the size. Right-to-left rows must
            // match this reflection exactly.
            return QRectF(size.width() - r.right(), r.top(), r.width(), r.height());
        };
        const auto mirrored = ChatFeedSkeleton::layoutRows(size, Qt::RightToLeft);
        QCOMPARE(mirrored.size(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QCOMPARE(mirrored[i].avatar, mirror(rows[i].avatar));
            QCOMPARE(mirrored[i].name, mirror(rows[i].name));
            QCOMPARE(mirrored[i].text, mirror(rows[i].text));
        }
    }

    // The shade brightens with the pulse, stays visible at its faintest, and the picture
    // changes as it pulses.
    void skeletonPulses() {
        // shadeOpacity maps a pulse value to an opacity. Here 0 is the faintest and 1 the
        // brightest.
        const qreal faint = ChatFeedSkeleton::shadeOpacity(0),
                    bright = ChatFeedSkeleton::shadeOpacity(1);
        QVERIFY(faint > 0.25 && faint < bright && bright <= 1);
        QVERIFY(ChatFeedSkeleton::shadeOpacity(0.5) > faint &&
                ChatFeedSkeleton::shadeOpacity(0.5) < bright);
        ChatFeedSkeleton skeleton;
        // The skeleton pulses only while it is shown, both before the first show and after it is
        // hidden.
        QVERIFY(!skeleton.isPulsing());
        skeleton.resize(400, 300);
        skeleton.show();
        QVERIFY(skeleton.isPulsing());
        const qreal first = skeleton.pulseValue();
        const QImage before = skeleton.grab().toImage();
        // Waits for the pulse to move by more than 0.2, so the grabbed picture has had time to
        // change.
        QTRY_VERIFY(qAbs(skeleton.pulseValue() - first) > 0.2);
        QVERIFY(skeleton.grab().toImage() != before);
        skeleton.hide();
        QVERIFY(!skeleton.isPulsing());
    }

  private:
    // Grabs the bar and scans only its top row of pixels. It returns true at the first pixel whose
    // red is below 0x80, green above 0xC0 and blue above 0xB0. An empty grab returns false.
    static bool barHasInk(QWidget* bar) {
        const QImage image = bar->grab().toImage();
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, 0));
            if (c.red() < 0x80 && c.green() > 0xC0 && c.blue() > 0xB0) return true;
        }
        return false;
    }
};

DUNAP_TEST_MAIN(TestLoadingIndicators)
#include "tst_loading_indicators.moc"
