/*
 * Checks the behaviour of the shared widgets. It covers elided labels keeping to the start edge
 * and cutting to their width, and the toggle switch. It covers floating notes expiring, being
 * replaced and being reached through the UserNotice interface. It covers confirmation dialogs that
 * say yes only through their red button, rounded windows shaped when no compositor is present,
 * repaints that stay local, and shadow placement. It also covers menu row alignment, bottom sheet
 * closing, and chips and icon buttons. makeShadowedWindow builds the dialog or menu shared by the
 * shadow and repaint tests, and PaintRecorder collects the paint rectangles a widget receives.
 * Tests that change process-wide state, the compositor override and the application direction,
 * restore it with scope guards so later tests start clean.
 */
#include <QApplication>
#include <QCheckBox>
#include <QGraphicsEffect>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>
#include <functional>
#include <memory>

#include "core/theme/dunap_theme.h"
#include "core/widgets/dunap_bottom_sheet.h"
#include "core/widgets/dunap_chip.h"
#include "core/widgets/dunap_confirm_dialog.h"
#include "core/widgets/dunap_dialog.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_floating_note.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_modal_barrier.h"
#include "core/widgets/dunap_popup_menu.h"
#include "core/widgets/dunap_toggle_switch.h"
#include "core/widgets/dunap_window_shape.h"
#include "core/widgets/floating_note_notice.h"
#include "support/animations.h"
#include "support/async_test.h"
#include "support/event_loop.h"
#include "support/test_environment.h"

using namespace std::chrono_literals;
using Answer = std::function<void(DunapConfirmDialog*)>;
// Registering the std::function type lets it serve as a QTest data column, so each row can carry
// the action that answers the dialog.
Q_DECLARE_METATYPE(Answer)

// A dialog (with a check box in it) or a pop-up menu over `parent`, the card its shadow falls
// from, and a child of the card that repaints alone.
struct ShadowedWindow {
    // Sole owner of the top-level. card and child point into it and are valid only while it lives.
    std::unique_ptr<QWidget> window;
    QWidget* card = nullptr;
    QWidget* child = nullptr;
};

// Any kind other than "dialog" builds the menu. card can come back null if no frame with the
// expected object name exists, so callers check it.
ShadowedWindow makeShadowedWindow(const QString& kind, QWidget* parent) {
    ShadowedWindow made;
    if (kind == "dialog") {
        auto* dialog = new DunapDialog(parent);
        dialog->setTitle("Shadow");
        // Created without a parent; addWidget reparents it into the dialog, which then owns it.
        auto* box = new QCheckBox("Remember");
        dialog->contentLayout()->addWidget(box);
        dialog->resize(360, 220);
        made.window.reset(dialog);
        made.card = dialog->frame();
        made.child = box;
    } else {
        auto* menu = new DunapPopupMenu(parent);
        menu->setEntries({{"a", "First", 0, Qt::white, {}}, {"b", "Second", 0, Qt::white, {}}});
        // Delete-on-close is turned off so that closing cannot delete the menu behind the
        // unique_ptr, which would otherwise delete it a second time.
        menu->setAttribute(Qt::WA_DeleteOnClose, false);
        made.window.reset(menu);
        made.card = menu->findChild<QFrame*>("popup_menu_box");
        made.child = menu->row("b");
    }
    return made;
}

// Records the rectangles of the paint events a widget receives.
class PaintRecorder : public QObject {
  public:
    // The recorder is a child of the watched widget and is destroyed with it.
    explicit PaintRecorder(QWidget* watched) : QObject(watched) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        // Returning false lets every event, paints included, still reach the widget; the filter
        // only records.
        if (event->type() == QEvent::Paint) rects << static_cast<QPaintEvent*>(event)->rect();
        return false;
    }
    QList<QRect> rects;
};

class TestComponents : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        // The dark theme is applied once for every test in this class.
        DunapTheme::darkTheme().applyTo(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    }

    // The text sits at the interface's start edge whatever its own direction, also when the
    // direction changes after the label was made.
    void elidedLabelKeepsToTheStartEdge_data() {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("setLater");
        QTest::addColumn<bool>("onTheRight");
        const QString english = QStringLiteral("Say hello");
        const QString persian = QStringLiteral("سلام دوستان");
        QTest::newRow("en ui, english") << Qt::LeftToRight << english << false << false;
        QTest::newRow("fa ui, english") << Qt::RightToLeft << english << false << true;
        QTest::newRow("en ui, persian") << Qt::LeftToRight << persian << false << false;
        QTest::newRow("fa ui, persian") << Qt::RightToLeft << persian << false << true;
        QTest::newRow("switched to fa") << Qt::RightToLeft << english << true << true;
        QTest::newRow("switched to en") << Qt::LeftToRight << persian << true << false;
    }
    void elidedLabelKeepsToTheStartEdge() {
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(QString, text);
        QFETCH(bool, setLater);
        QFETCH(bool, onTheRight);
        QWidget parent;
        // When setLater is true, the parent starts in the opposite direction and switches to the
        // tested one only after the label exists and has its geometry.
        parent.setLayoutDirection(
            setLater ? (direction == Qt::RightToLeft ? Qt::LeftToRight : Qt::RightToLeft)
                     : direction);
        auto* label = new DunapElidedLabel(text, &parent);
        // White text on black lets any pixel with a grey value above 100 count as ink.
        label->setStyleSheet(QStringLiteral("color: white; background: black;"));
        label->setGeometry(0, 0, 400, 24);
        if (setLater) parent.setLayoutDirection(direction);
        const QImage image = label->grab().toImage();
        // first starts past the right edge and last before the left, so if no ink is found, last >
        // first fails.
        int first = image.width(), last = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) > 100) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        QVERIFY(last > first);
        // With the 400 px label the middle is 200: text on the right needs its first ink past 200,
        // text on the left needs its last ink before 200.
        const int middle = image.width() / 2;
        QCOMPARE(first > middle, onTheRight);
        QCOMPARE(last < middle, !onTheRight);
    }

    void elidedLabelCutsToItsWidth() {
        QWidget parent;
        const QString text = QStringLiteral("Mock-ups, reviews and colours of the new icons");
        auto* label = new DunapElidedLabel(text, &parent);
        // Only 80 px wide and shown, so the label must elide. Its text ends in an ellipsis and
        // fits, fullText keeps the whole string, and widening to 1000 px restores it.
        label->setGeometry(0, 0, 80, 24);
        parent.show();
        QVERIFY(label->text().endsWith(QChar(0x2026)));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= 80);
        QCOMPARE(label->fullText(), text);
        label->resize(1000, 24);
        QCOMPARE(label->text(), text);
    }

    void switchToggles() {
        QWidget window;
        auto* toggle = new DunapToggleSwitch(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Expects three toggles: click on, click off, Space on. The second emission carries false.
        QSignalSpy toggled(toggle, &QAbstractButton::toggled);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(toggle->isChecked());
        // Polls until the knob animation reaches its end.
        QTRY_COMPARE(toggle->knobPosition(), 1.0);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!toggle->isChecked());
        toggle->setFocus();
        QTest::keyClick(toggle, Qt::Key_Space);
        QVERIFY(toggle->isChecked());
        QCOMPARE(toggled.count(), 3);
        QCOMPARE(toggled.at(1).at(0).toBool(), false);
        // A switch set while hidden jumps to its place.
        DunapToggleSwitch hidden;
        hidden.setChecked(true);
        QCOMPARE(hidden.knobPosition(), 1.0);
    }

    void noteDisappearsAfterItsDuration() {
        QWidget window;
        window.resize(600, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The QPointer becomes null when the note is deleted after its 80 ms.
        QPointer<DunapFloatingNote> note = DunapFloatingNote::show(&window, "Copied", 80ms);
        QSignalSpy dismissed(note.data(), &DunapFloatingNote::dismissed);
        QCOMPARE(DunapFloatingNote::current(&window), note.data());
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("Copied"));
        // Centred at the bottom of the window.
        QCOMPARE(note->x(), window.width() - (note->x() + note->width()));
        QVERIFY(note->geometry().bottom() < window.height());
        // Allows up to 20 s for the note to fade out and be deleted.
        QTRY_VERIFY_WITH_TIMEOUT(note.isNull(), 20000);
        QCOMPARE(dismissed.count(), 1);
        QCOMPARE(DunapFloatingNote::current(&window), nullptr);
    }

    void noteStaysForItsDurationAndIsReplaced() {
        QWidget window;
        window.resize(600, 400);
        window.show();
        QPointer<DunapFloatingNote> first = DunapFloatingNote::show(&window, "One", 5s);
        QVERIFY(first);
        finishAnimations(first);  // the fade in
        drainEvents();
        QVERIFY(first && first->isVisible());
        // It stays until its own timer, 5 s, says otherwise.
        auto* timer = first->findChild<QTimer*>();
        QVERIFY(timer && timer->isActive());
        QCOMPARE(timer->interval(), 5000);
        QPointer<DunapFloatingNote> second =
            DunapFloatingNote::show(&window, "Two", 5s, DunapFloatingNote::Kind::error);
        QCOMPARE(DunapFloatingNote::current(&window), second.data());
        // The replaced note is gone or hidden at once, then deleted shortly after.
        QVERIFY(!first || !first->isVisible());
        QTRY_VERIFY(first.isNull());
        QVERIFY(second);
        second->dismiss();
        QTRY_VERIFY(second.isNull());
    }

    void servicesShowNotesThroughTheNoticeInterface() {
        QWidget window;
        window.resize(600, 400);
        auto* view = new QWidget(&window);
        window.show();
        FloatingNoteNotice notice;
        // Called through the base UserNotice reference. The note is shown on a child view but
        // found on its window.
        UserNotice& sink = notice;
        sink.show(view, "Download failed", UserNotice::Kind::error, 3s);
        auto* note = DunapFloatingNote::current(&window);
        QVERIFY(note);
        QCOMPARE(note->text(), QStringLiteral("Download failed"));
        // Kind::error maps to the note's error kind, the 3 s duration to 3000 ms, and normal to
        // info.
        QCOMPARE(note->kind(), DunapFloatingNote::Kind::error);
        QCOMPARE(note->duration(), 3000ms);
        sink.show(view, "File saved", UserNotice::Kind::normal, 3s);
        QCOMPARE(DunapFloatingNote::current(&window)->kind(), DunapFloatingNote::Kind::info);
        // No view, no note (and no crash).
        sink.show(nullptr, "Lost", UserNotice::Kind::normal, 3s);
        QCOMPARE(DunapFloatingNote::current(&window)->text(), QStringLiteral("File saved"));
    }

    void confirmationAnswersYesOnlyThroughRedButton_data() {
        // Each row carries the action that answers the open dialog and the result ask is expected
        // to give.
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("expected");
        QTest::newRow("red button") << Answer([](DunapConfirmDialog* d) {
            QTest::mouseClick(d->confirmButton(), Qt::LeftButton);
        }) << true;
        QTest::newRow("red button by space") << Answer([](DunapConfirmDialog* d) {
            d->confirmButton()->setFocus();
            QTest::keyClick(d->confirmButton(), Qt::Key_Space);
        }) << true;
        QTest::newRow("cancel button") << Answer([](DunapConfirmDialog* d) {
            QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
        }) << false;
        QTest::newRow("escape") << Answer([](DunapConfirmDialog* d) {
            QTest::keyClick(d, Qt::Key_Escape);
        }) << false;
        QTest::newRow("enter") << Answer([](DunapConfirmDialog* d) {
            // Return does not confirm because the red button is neither default nor auto-default,
            // as checked below.
            QTest::keyClick(d, Qt::Key_Return);
            // Enter answers nothing; the dialog is still open, so close it.
            QVERIFY(d->isVisible());
            d->close();
        }) << false;
        QTest::newRow("accept from elsewhere")
            << Answer([](DunapConfirmDialog* d) { d->accept(); }) << false;
        QTest::newRow("barrier press") << Answer([](DunapConfirmDialog* d) {
            QVERIFY(d->barrier());
            QTest::mouseClick(d->barrier(), Qt::LeftButton);
        }) << false;
        QTest::newRow("window closed")
            << Answer([](DunapConfirmDialog* d) { d->close(); }) << false;
        // Deleting the dialog outright must also end the question with false.
        QTest::newRow("dialog deleted") << Answer([](DunapConfirmDialog* d) { delete d; }) << false;
    }
    void confirmationAnswersYesOnlyThroughRedButton() {
        QFETCH(Answer, answer);
        QFETCH(bool, expected);
        QWidget window;
        window.resize(700, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Queued with zero delay, so it runs inside the event loop that waits on ask, once the
        // dialog is open; findChild finds it under window.
        QTimer::singleShot(0, &window, [&] {
            auto* dialog = window.findChild<DunapConfirmDialog*>();
            QVERIFY(dialog && dialog->isVisible());
            QCOMPARE(dialog->confirmButton()->property("variant").toString(),
                     QStringLiteral("danger"));
            QVERIFY(!dialog->confirmButton()->isDefault() &&
                    !dialog->confirmButton()->autoDefault());
            answer(dialog);
        });
        const bool result =
            runTask(DunapConfirmDialog::ask(&window, "Delete channel?", "This cannot be undone.",
                                            "Delete", "Cancel"),
                    3000);
        QCOMPARE(result, expected);
        // The barrier goes with the dialog.
        QTRY_VERIFY(!window.findChild<DunapModalBarrier*>());
    }

    // Without a compositor the see-through corners of a rounded window would show black: the
    // window is shaped to its card, the corners and the shadow's room cut away. With one, it
    // is left whole.
    void roundedWindowsAreShapedWithoutACompositor_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("compositor");
        for (const char* window : {"dialog", "menu"}) {
            QTest::addRow("%s, no compositor", window) << window << false;
            QTest::addRow("%s, compositor", window) << window << true;
        }
    }
    void roundedWindowsAreShapedWithoutACompositor() {
        QFETCH(QString, window);
        QFETCH(bool, compositor);
        DunapWindowShape::setCompositorForTesting(compositor);
        // The guard clears the override even when a failed check returns early.
        const auto reset =
            qScopeGuard([] { DunapWindowShape::setCompositorForTesting(std::nullopt); });
        QWidget parent;
        parent.resize(600, 400);
        parent.show();
        std::unique_ptr<QWidget> shown;
        QWidget* card = nullptr;
        if (window == "dialog") {
            auto* dialog = new DunapDialog(&parent);
            dialog->setTitle("Rounded");
            dialog->resize(360, 220);
            shown.reset(dialog);
            card = dialog->frame();
        } else {
            auto* menu = new DunapPopupMenu(&parent);
            menu->setEntries({{"a", "First", 0, Qt::white, {}}, {"b", "Second", 0, Qt::white, {}}});
            menu->setAttribute(Qt::WA_DeleteOnClose, false);
            shown.reset(menu);
            card = menu->findChild<QFrame*>("popup_menu_box");
        }
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
        QVERIFY(card);
        // The card's rectangle in the shown window's own coordinates.
        const QRect box(card->mapTo(shown.get(), QPoint()), card->size());
        const QRegion mask = shown->mask();
        // With a compositor, no mask is set, so the mask is empty and the window stays whole.
        if (compositor) {
            QVERIFY(mask.isEmpty());
            return;
        }
        // The card's centre and the point just under its top edge lie inside the mask. The card's
        // corners, cut round, and the window's origin, in the shadow margin, lie outside.
        QVERIFY(mask.contains(box.center()));
        QVERIFY(mask.contains(QPoint(box.center().x(), box.top() + 1)));
        QVERIFY(!mask.contains(box.topLeft()));
        QVERIFY(!mask.contains(box.bottomRight()));
        QVERIFY(!mask.contains(QPoint(0, 0)));
        // A new size keeps the shape on the card.
        shown->resize(shown->width() + 40, shown->height() + 30);
        QTRY_VERIFY(shown->mask().contains(
            QRect(card->mapTo(shown.get(), QPoint()), card->size()).center()));
        QVERIFY(!shown->mask().contains(card->mapTo(shown.get(), QPoint())));
    }

    // A repaint inside a dialog or a menu (a check box toggled, a row hovered) repaints only that
    // part of the card: the card has no graphics effect that renders all of it again offscreen.
    void childRepaintLeavesTheRestOfTheCardAlone_data() {
        QTest::addColumn<QString>("window");
        QTest::newRow("dialog") << "dialog";
        QTest::newRow("menu") << "menu";
    }
    void childRepaintLeavesTheRestOfTheCardAlone() {
        QFETCH(QString, window);
        QWidget parent;
        parent.resize(600, 400);
        parent.show();
        ShadowedWindow shown = makeShadowedWindow(window, &parent);
        shown.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown.window.get()));
        QVERIFY(shown.card && shown.child);
        // A graphics effect on the card would re-render all of it for any child change.
        QCOMPARE(shown.card->graphicsEffect(), nullptr);
        // Flushes the first paints so the recorders installed next see only the repaint caused
        // below.
        QCoreApplication::processEvents();
        auto* card = new PaintRecorder(shown.card);
        auto* child = new PaintRecorder(shown.child);
        // The check box is clicked; a menu row is hovered by a synthetic enter event instead.
        if (auto* box = qobject_cast<QCheckBox*>(shown.child)) {
            QTest::mouseClick(box, Qt::LeftButton);
            QVERIFY(box->isChecked());
        } else {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(shown.child, &enter);
        }
        QTRY_VERIFY(!child->rects.isEmpty());
        QCoreApplication::processEvents();
        // The card must repaint the area under the child, but no recorded rectangle may cover the
        // whole card.
        QVERIFY(!card->rects.isEmpty());  // the card's background under the child
        for (const QRect& painted : card->rects) {
            QVERIFY2(!painted.contains(shown.card->rect()),
                     qPrintable(QStringLiteral("the whole card was painted again for a child")));
        }
    }

    // The shadow falls around the card, further below it than above (it is cast downwards), and
    // the same on both sides whichever way the interface reads.
    void shadowFallsAroundTheCard_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        for (const char* window : {"dialog", "menu"}) {
            QTest::addRow("%s, left to right", window) << window << Qt::LeftToRight;
            QTest::addRow("%s, right to left", window) << window << Qt::RightToLeft;
        }
    }
    void shadowFallsAroundTheCard() {
        QFETCH(QString, window);
        QFETCH(Qt::LayoutDirection, direction);
        QWidget parent;
        parent.setLayoutDirection(direction);
        parent.resize(600, 400);
        parent.show();
        ShadowedWindow shown = makeShadowedWindow(window, &parent);
        shown.window->setLayoutDirection(direction);
        shown.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown.window.get()));
        // Mid-grey backdrop (128). The grab is drawn over it, so a translucent shadow shows as
        // darker grey.
        const QColor backdrop(0x80, 0x80, 0x80);
        QImage seen(shown.window->size(), QImage::Format_ARGB32_Premultiplied);
        seen.fill(backdrop);
        {
            QPainter p(&seen);
            // Scaled to the window's logical size so that grab pixels line up with widget
            // coordinates.
            p.drawImage(0, 0, shown.window->grab().toImage().scaled(seen.size()));
        }
        const QRect box(shown.card->mapTo(shown.window.get(), QPoint()), shown.card->size());
        const auto grey = [&](int x, int y) {
            return qGray(seen.pixel(x, y));
        };
        const int midX = box.center().x();
        const int midY = box.center().y();
        // Samples 3 px outside each edge at the card's middle. Below must be over 20 levels darker
        // than the backdrop and darker than above. Left must be darker than the backdrop, and left
        // and right must differ by at most 2.
        const int below = grey(midX, box.bottom() + 3);
        const int above = grey(midX, box.top() - 3);
        const int left = grey(box.left() - 3, midY);
        const int right = grey(box.right() + 3, midY);
        QVERIFY2(below < backdrop.red() - 20, qPrintable(QString::number(below)));
        QVERIFY2(below < above, qPrintable(QStringLiteral("%1 %2").arg(below).arg(above)));
        QVERIFY2(left < backdrop.red(), qPrintable(QString::number(left)));
        QVERIFY2(qAbs(left - right) <= 2, qPrintable(QStringLiteral("%1 %2").arg(left).arg(right)));
        // Inside, the card covers its own shadow.
        QCOMPARE(seen.pixelColor(box.center()).rgb(),
                 shown.card->grab().toImage().pixelColor(shown.card->rect().center()).rgb());
    }

    // A menu row's label starts beside its symbol, at the start edge of the interface.
    void menuRowLabelKeepsToTheStartEdge_data() {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("left to right") << Qt::LeftToRight;
        QTest::newRow("right to left") << Qt::RightToLeft;
    }
    void menuRowLabelKeepsToTheStartEdge() {
        QFETCH(Qt::LayoutDirection, direction);
        // As the interface's language sets it: painters take the application's direction.
        QGuiApplication::setLayoutDirection(direction);
        const auto reset =
            qScopeGuard([] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
        QWidget parent;
        parent.setLayoutDirection(direction);
        parent.resize(600, 400);
        parent.show();
        DunapPopupMenu menu(&parent);
        menu.setLayoutDirection(direction);
        menu.setAttribute(Qt::WA_DeleteOnClose, false);
        // The long first label widens the menu, so the short "Hi" row makes the start-edge
        // position easy to see.
        menu.setEntries({{"a", "A much longer label than the other", 0, Qt::white, {}},
                         {"b", "Hi", 0, Qt::white, {}}});
        menu.show();
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QWidget* row = menu.row("b");
        // Only the row's rectangle is grabbed; bright pixels (grey above 150) mark what is drawn
        // in it.
        const QImage seen = menu.grab(QRect(row->mapTo(&menu, QPoint()), row->size())).toImage();
        int first = seen.width();
        int last = -1;
        for (int y = 0; y < seen.height(); ++y)
            for (int x = 0; x < seen.width(); ++x)
                if (qGray(seen.pixel(x, y)) > 150) {
                    first = qMin(first, x);
                    last = qMax(last, x);
                }
        QVERIFY(last >= 0);
        const int middle = seen.width() / 2;
        if (direction == Qt::LeftToRight)
            QVERIFY2(last < middle, qPrintable(QStringLiteral("%1..%2").arg(first).arg(last)));
        else
            QVERIFY2(first > middle, qPrintable(QStringLiteral("%1..%2").arg(first).arg(last)));
    }

    void bottomSheetClosesOnBarrierAndEscape() {
        QWidget window;
        window.resize(700, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Each round uses a new sheet: round 0 closes it with a click on the barrier at (10, 10),
        // round 1 with Escape.
        for (int round = 0; round < 2; ++round) {
            QPointer<DunapBottomSheet> sheet = new DunapBottomSheet(&window);
            sheet->contentLayout()->addWidget(new QLabel("Item"));
            QSignalSpy closed(sheet.data(), &DunapBottomSheet::closed);
            sheet->open();
            // Slides up until its bottom edge meets the window's.
            QTRY_COMPARE(sheet->sheet()->geometry().bottom(), window.height() - 1);
            if (round == 0) {
                QTest::mouseClick(sheet->findChild<DunapModalBarrier*>(), Qt::LeftButton, {},
                                  QPoint(10, 10));
            } else {
                QTest::keyClick(sheet, Qt::Key_Escape);
            }
            // Closing must delete the sheet and emit closed exactly once.
            QTRY_VERIFY(sheet.isNull());
            QCOMPARE(closed.count(), 1);
        }
    }

    void chipAndIconButtonReact() {
        QWidget window;
        auto* chip = new DunapChip("Voice", &window);
        auto* button = new DunapHoverIconButton(0xE8B8, "Settings", &window);
        // Moved down 40 px so it does not sit under the chip at the origin.
        button->move(0, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(chip, Qt::LeftButton);
        QVERIFY(chip->isChecked());
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(button->toolTip(), QStringLiteral("Settings"));
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        // A synthetic enter event must be enough to mark the button hovered.
        QApplication::sendEvent(button, &enter);
        QVERIFY(button->isHovered());
    }
};

DUNAP_TEST_MAIN(TestComponents)
#include "tst_components.moc"
