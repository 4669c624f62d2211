#pragma once

#include <optional>

class QApplication;
class QWidget;

// Rounded pop-ups and dialogs are see-through windows around a rounded card. Where no
// compositing manager runs (a bare X server), the see-through part shows black: there the
// window is shaped (masked) to its card instead, and the corners are cut away.
namespace DunapWindowShape {

// Whether the screen blends see-through windows. True wherever it cannot be told (Windows,
// Wayland, a screen without X11): those always compose.
bool hasCompositor();

// Keeps `window` masked to the rounded rectangle of `card` (one of its children, or the window
// itself) while no compositor runs; with one, the window is left unmasked. Checked again
// whenever the window is shown or the card changes size or place.
void followCard(QWidget* window, QWidget* card, int radius);

// The toolkit's own menus and tooltips, which the style sheet gives rounded corners: each is
// made see-through around its rounded panel and follows the compositor as followCard() does,
// so its corners show what is behind it instead of its own colour. Installed once on `app`;
// a pop-up that is see-through already is left to whoever made it so.
void roundStyledPopups(QApplication& app, int menuRadius, int toolTipRadius);

// For tests: what hasCompositor() answers from now on; none for the real question.
void setCompositorForTesting(std::optional<bool> present);

}  // namespace DunapWindowShape
