#pragma once

#include <optional>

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

// For tests: what hasCompositor() answers from now on; none for the real question.
void setCompositorForTesting(std::optional<bool> present);

}  // namespace DunapWindowShape
