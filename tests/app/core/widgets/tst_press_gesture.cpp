/*
 * Replays rows of press, release, hover, timing and setting steps on a widget that owns a press
 * gesture, then counts the taps, secondary taps and long presses that its callbacks reported. Each
 * row says whether a long-press handler is installed, lists its steps, and gives the expected
 * tallies. theStepsEndInTheirTally turns each step into a synthesized mouse, enter or leave event,
 * a move of the virtual clock, or a change to a gesture setting. The rows put the setting steps
 * ahead of the press they affect. A second test checks hover reporting and that the owner's own
 * enter and leave handlers still run.
 */
#include <QEnterEvent>
#include <QWidget>
#include <QtTest>

#include "core/theme/dunap_durations.h"
#include "core/widgets/dunap_press_gesture.h"
#include "support/test_environment.h"
#include "support/virtual_clock.h"

namespace {

// One step a row plays on the gesture's owner.
enum class PressStep {
    press,
    release,
    releaseOutside,
    rightPress,
    rightRelease,
    // hold moves the virtual clock by exactly the long-press duration and holdShort by one
    // millisecond less, so two rows sit on either side of the threshold.
    hold,
    holdShort,
    doubleClick,
    // These three steps and dragTolerance change a setting on the gesture rather than sending an
    // event.
    keepHoldOnLeave,
    secondaryOnPress,
    dragTolerance,
    dragNear,
    dragFar,
    cancel,
    enter,
    leave
};

// One counter for each callback, compared at the end with the row's three expected columns.
struct PressTally {
    int taps = 0;
    int secondaryTaps = 0;
    int longPresses = 0;
};

}  // namespace

// The steps column holds a QList<PressStep>, so the list type must be a registered metatype before
// addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(QList<PressStep>)

class TestPressGesture : public QObject {
    Q_OBJECT
  private slots:
    void theStepsEndInTheirTally_data() {
        QTest::addColumn<bool>("longPressWanted");
        QTest::addColumn<QList<PressStep>>("steps");
        QTest::addColumn<int>("taps");
        QTest::addColumn<int>("secondaryTaps");
        QTest::addColumn<int>("longPresses");
        using S = PressStep;
        QTest::newRow("tap") << true << QList{S::press, S::release} << 1 << 0 << 0;
        QTest::newRow("release outside")
            << true << QList{S::press, S::releaseOutside} << 0 << 0 << 0;
        QTest::newRow("release with no press") << true << QList{S::release} << 0 << 0 << 0;
        QTest::newRow("secondary tap")
            << true << QList{S::rightPress, S::rightRelease} << 0 << 1 << 0;
        // After a completed hold, the left release adds no tap.
        QTest::newRow("long press swallows its release")
            << true << QList{S::press, S::hold, S::release} << 0 << 0 << 1;
        QTest::newRow("the next press after a long press taps")
            << true << QList{S::press, S::hold, S::release, S::press, S::release} << 1 << 0 << 1;
        QTest::newRow("a hold just short of the time taps")
            << true << QList{S::press, S::holdShort, S::release} << 1 << 0 << 0;
        // With longPressWanted false, onLongPress is never set, and a full hold still ends in a
        // tap.
        QTest::newRow("no long press wanted: a held press taps")
            << false << QList{S::press, S::hold, S::release} << 1 << 0 << 0;
        // Leaving before the hold time passes ends the hold, so the later release counts as a tap;
        // the next row keeps the hold across the leave.
        QTest::newRow("leaving ends the hold")
            << true << QList{S::press, S::leave, S::hold, S::release} << 1 << 0 << 0;
        QTest::newRow("a hold kept on leaving still long-presses")
            << true << QList{S::keepHoldOnLeave, S::press, S::leave, S::hold, S::release} << 0 << 0
            << 1;
        // With secondaryOnPress set, the right press alone reports the secondary tap, and the
        // following row's right release adds nothing.
        QTest::newRow("secondary tap on the press")
            << true << QList{S::secondaryOnPress, S::rightPress} << 0 << 1 << 0;
        QTest::newRow("secondary on the press: its release runs nothing more")
            << true << QList{S::secondaryOnPress, S::rightPress, S::rightRelease} << 0 << 1 << 0;
        // The tolerance is 8 px, dragFar moves 9 px and dragNear 8 px, so a move of exactly the
        // tolerance still keeps the hold.
        QTest::newRow("a drag past the tolerance ends the hold")
            << true << QList{S::dragTolerance, S::press, S::dragFar, S::hold, S::release} << 1 << 0
            << 0;
        QTest::newRow("a drag within the tolerance keeps it")
            << true << QList{S::dragTolerance, S::press, S::dragNear, S::hold, S::release} << 0 << 0
            << 1;
        // The double-click event stands in for the second press, as the platform delivers it, so
        // two releases give two taps.
        QTest::newRow("double click taps twice")
            << true << QList{S::press, S::release, S::doubleClick, S::release} << 2 << 0 << 0;
        QTest::newRow("cancel forgets the press")
            << true << QList{S::press, S::cancel, S::release} << 0 << 0 << 0;
    }

    void theStepsEndInTheirTally() {
        QFETCH(bool, longPressWanted);
        QFETCH(QList<PressStep>, steps);
        QWidget owner;
        owner.resize(80, 40);
        VirtualClock clock;
        // The gesture gets the virtual clock, so hold steps take effect at once without real
        // waiting.
        auto* gesture = new DunapPressGesture(&owner, clock);
        PressTally tally;
        gesture->onTap = [&] {
            ++tally.taps;
        };
        gesture->onSecondaryTap = [&](QPoint) {
            ++tally.secondaryTaps;
        };
        if (longPressWanted)
            gesture->onLongPress = [&](QPoint) {
                ++tally.longPresses;
            };
        // For the 80x40 owner, outside lies 10 px past the right edge, at x = 90, on the same row
        // as inside.
        const QPoint inside = owner.rect().center();
        const QPoint outside(owner.width() + 10, inside.y());
        for (const PressStep step : steps) {
            switch (step) {
                case PressStep::press:
                    QTest::mousePress(&owner, Qt::LeftButton, {}, inside);
                    break;
                case PressStep::release:
                    QTest::mouseRelease(&owner, Qt::LeftButton, {}, inside);
                    break;
                case PressStep::releaseOutside:
                    QTest::mouseRelease(&owner, Qt::LeftButton, {}, outside);
                    break;
                case PressStep::rightPress:
                    QTest::mousePress(&owner, Qt::RightButton, {}, inside);
                    break;
                case PressStep::rightRelease:
                    QTest::mouseRelease(&owner, Qt::RightButton, {}, inside);
                    break;
                case PressStep::hold:
                    clock.advance(DunapDurations::longPress);
                    break;
                case PressStep::holdShort:
                    clock.advance(DunapDurations::longPress - std::chrono::milliseconds(1));
                    break;
                // Sent directly so the event carries the left button as both trigger and held
                // button.
                case PressStep::doubleClick: {
                    QMouseEvent second(QEvent::MouseButtonDblClick, inside,
                                       owner.mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                                       {});
                    QCoreApplication::sendEvent(&owner, &second);
                    break;
                }
                case PressStep::cancel:
                    gesture->cancel();
                    break;
                case PressStep::secondaryOnPress:
                    gesture->secondaryOnPress = true;
                    break;
                case PressStep::dragTolerance:
                    gesture->holdMoveTolerance = 8;
                    break;
                case PressStep::dragNear:
                case PressStep::dragFar: {
                    // Moves right from the press point: 9 px for dragFar and 8 px for dragNear.
                    const QPoint to = inside + QPoint(step == PressStep::dragFar ? 9 : 8, 0);
                    // The buttons argument reports the left button as still down, so this is a
                    // drag during the press rather than a hover move.
                    QMouseEvent move(QEvent::MouseMove, to, owner.mapToGlobal(to), Qt::NoButton,
                                     Qt::LeftButton, {});
                    QCoreApplication::sendEvent(&owner, &move);
                    break;
                }
                case PressStep::keepHoldOnLeave:
                    gesture->leavingEndsTheHold = false;
                    break;
                case PressStep::enter: {
                    QEnterEvent enter(inside, owner.mapToGlobal(inside), owner.mapToGlobal(inside));
                    QCoreApplication::sendEvent(&owner, &enter);
                    break;
                }
                case PressStep::leave: {
                    QEvent leave(QEvent::Leave);
                    QCoreApplication::sendEvent(&owner, &leave);
                    break;
                }
            }
        }
        // The expectations are fetched only after the replay, because the steps do not depend on
        // them.
        QFETCH(int, taps);
        QFETCH(int, secondaryTaps);
        QFETCH(int, longPresses);
        QCOMPARE(tally.taps, taps);
        QCOMPARE(tally.secondaryTaps, secondaryTaps);
        QCOMPARE(tally.longPresses, longPresses);
    }

    // Hovering is reported on entering and leaving, and the owner's own handlers still run.
    void hoverIsReportedAndTheOwnerStillSeesIt() {
        // Counts the enter and leave events that reach the widget's own handlers, to show the
        // gesture does not consume them.
        struct Owner : QWidget {
            int enters = 0;
            int leaves = 0;
            void enterEvent(QEnterEvent*) override { ++enters; }
            void leaveEvent(QEvent*) override { ++leaves; }
        } owner;
        owner.resize(80, 40);
        // No clock is passed here, because hover needs no timing.
        auto* gesture = new DunapPressGesture(&owner);
        QList<bool> hovers;
        gesture->onHover = [&](bool hovered) {
            hovers << hovered;
        };
        const QPoint inside = owner.rect().center();
        QEnterEvent enter(inside, owner.mapToGlobal(inside), owner.mapToGlobal(inside));
        QCoreApplication::sendEvent(&owner, &enter);
        QVERIFY(gesture->isHovered());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&owner, &leave);
        QVERIFY(!gesture->isHovered());
        // onHover is called once for each change, in order: entering, then leaving.
        QCOMPARE(hovers, (QList<bool>{true, false}));
        QCOMPARE(owner.enters, 1);
        QCOMPARE(owner.leaves, 1);
    }
};

DUNAP_TEST_MAIN(TestPressGesture)
#include "tst_press_gesture.moc"
