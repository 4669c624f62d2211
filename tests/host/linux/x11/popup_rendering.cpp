/*
 * Reads a pop-up window's pixels from the screen, with a border of outside pixels around the
 * window, and lists what looks wrong. faults takes one screenshot through X11TestClient and reads
 * window coordinates from it with a shifted lookup. It checks the card's middle, its four corners
 * and the room above the card, adding one line for each fault. If the screen cannot be read, the
 * result is that single line instead.
 */
#include "popup_rendering.h"

#include <QColor>
#include <QImage>
#include <QWidget>
#include <cstdlib>

#include "x11_test_client.h"

namespace {
constexpr int outside = 3;  // how far outside the window "behind it" is read

// Two colours count as the same when red, green and blue each differ by at most 12. For example,
// (100,100,100) matches (112,90,100), but (113,100,100) does not.
bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
           std::abs(a.blue() - b.blue()) <= 12;
}

bool isBlack(QColor c) {
    return c.red() < 4 && c.green() < 4 && c.blue() < 4;
}

QString describe(QColor c) {
    return c.name();
}
}  // namespace

QStringList PopupRendering::faults(X11TestClient& screen, QWidget* window, const QRect& card,
                                   int radius) {
    const QString name = window->objectName().isEmpty()
                             ? QString::fromLatin1(window->metaObject()->className())
                             : window->objectName();
    // The window's global rectangle. area widens it by outside on every side, so pixel (0,0) of
    // the shot is window point (-outside,-outside).
    const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QRect area = frame.adjusted(-outside, -outside, outside, outside);
    const QImage shot = screen.screenPixels(area);
    if (shot.isNull()) return {name + QStringLiteral(": the screen could not be read")};
    // Window coordinates to the picture's.
    const auto at = [&](QPoint p) {
        return shot.pixelColor(p + QPoint(outside, outside));
    };
    QStringList found;
    const QColor middle = at(card.center());
    // Read left of the window at the card's middle height. If the middle matches this point,
    // nothing was painted there.
    const QColor behindMiddle = at(QPoint(-outside, card.center().y()));
    if (isBlack(middle) || near(middle, behindMiddle))
        found << QStringLiteral("%1: its card is not drawn (its middle shows %2)")
                     .arg(name, describe(middle));
    struct Corner {
        const char* name;
        QPoint inside;  // on the card, past the corner's arc when it is rounded
        QPoint behind;  // just outside the window, across from that corner
    };
    const int in = 1;
    const Corner corners[] = {
        {"top left", card.topLeft() + QPoint(in, in), QPoint(-outside, -outside)},
        {"top right", card.topRight() + QPoint(-in, in),
         QPoint(frame.width() - 1 + outside, -outside)},
        {"bottom left", card.bottomLeft() + QPoint(in, -in),
         QPoint(-outside, frame.height() - 1 + outside)},
        {"bottom right", card.bottomRight() + QPoint(-in, -in),
         QPoint(frame.width() - 1 + outside, frame.height() - 1 + outside)},
    };
    for (const Corner& corner : corners) {
        const QColor shown = at(corner.inside);
        const QColor behind = at(corner.behind);
        // A square window's corners are its own paint, so a corner counts as wrong only when it is
        // black and the middle is not.
        if (radius == 0) {
            if (isBlack(shown) && !isBlack(middle))
                found << QStringLiteral("%1: its %2 corner shows black").arg(name, corner.name);
            continue;
        }
        // A corner that matches what is behind it passes. Otherwise it is reported as black, as
        // the pop-up's own colour (square), or as some other colour.
        if (near(shown, behind)) continue;
        if (isBlack(shown))
            found << QStringLiteral("%1: its %2 corner shows black, not what is behind it (%3)")
                         .arg(name, corner.name, describe(behind));
        else if (near(shown, middle))
            found << QStringLiteral(
                         "%1: its %2 corner is square: it shows the pop-up's own %3, "
                         "not what is behind it (%4)")
                         .arg(name, corner.name, describe(shown), describe(behind));
        else
            found << QStringLiteral("%1: its %2 corner shows %3, not what is behind it (%4)")
                         .arg(name, corner.name, describe(shown), describe(behind));
    }
    // The room around the card, above it: what is behind, nothing drawn over it.
    if (card.top() > 1) {
        // Halfway between the window's top and the card's top; a card top of 8 reads row 4. It is
        // compared with the point straight above the window.
        const QPoint room(card.center().x(), card.top() / 2);
        const QColor shown = at(room);
        const QColor behind = at(QPoint(room.x(), -outside));
        if (!near(shown, behind))
            found << QStringLiteral(
                         "%1: the room above its card shows %2, not what is behind it "
                         "(%3)")
                         .arg(name, describe(shown), describe(behind));
    }
    return found;
}
