#pragma once

#include <QRect>
#include <QStringList>

class QWidget;
class X11TestClient;

// What a person would see wrong in a pop-up window (a menu, a dialog, a tooltip) as the X
// server shows it, read from the screen itself:
// - a corner of its rounded card showing black, or the pop-up's own colour (a square corner),
//   instead of what is behind the window;
// - the room around the card (a shadow's, where nothing blends it) drawn in black;
// - a card not drawn at all: its middle black, or showing what is behind it.
// `card` is in the window's coordinates; a radius of 0 is a square window, whose corners are
// its own. Each fault is one line naming the window.
namespace PopupRendering {

QStringList faults(X11TestClient& screen, QWidget* window, const QRect& card, int radius);

}  // namespace PopupRendering
