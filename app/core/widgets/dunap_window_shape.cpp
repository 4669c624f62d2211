/*
 * Keeps rounded windows looking right with or without a compositor. hasCompositor() answers from
 * the test override first. On X11 it asks whether the compositor selection for the DISPLAY screen
 * has an owner, and otherwise it answers true. A CardShape, owned by the window, checks again on
 * every show, resize or move of the window or card, then either clears the mask or masks the
 * window to the card's rounded rectangle. StyledPopupRounding is an application-wide filter that
 * catches menus and tooltips at polish time, makes them see-through and gives each one a
 * CardShape.
 */
#include "core/widgets/dunap_window_shape.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <cstdlib>

#if defined(DUNAP_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#define DUNAP_ASK_X11 1
#endif

namespace {

// Test override kept in a function-local static; an empty value means the display is asked.
std::optional<bool>& forced() {
    static std::optional<bool> value;
    return value;
}

#ifdef DUNAP_ASK_X11
// The X11 rule: a compositing manager owns the selection "_NET_WM_CM_S<screen>".
bool x11HasCompositor(xcb_connection_t* c) {
    int screen = 0;
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.lastIndexOf('.');
    // The screen number is whatever follows the last dot after the colon: ":0.1" gives 1, while
    // ":0" or an unset variable keeps screen 0.
    if (colon >= 0 && dot > colon) screen = display.mid(dot + 1).toInt();
    const QByteArray name = QByteArrayLiteral("_NET_WM_CM_S") + QByteArray::number(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.constData()), nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    // xcb replies are allocated with malloc and must be freed by the caller.
    std::free(atom);
    if (selection == XCB_ATOM_NONE) return false;  // no compositor ever ran on this display
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}
#endif

class CardShape : public QObject {
  public:
    // Being a child of the window, the shape is destroyed along with it.
    CardShape(QWidget* window, QWidget* card, int radius)
        : QObject(window), _window(window), _card(card), _radius(radius) {
        window->installEventFilter(this);
        // The card is watched too, since it can move or resize while the window stays the same.
        if (card != window) card->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Resize:
            case QEvent::Move:
                _apply();
                break;
            default:
                break;
        }
        // Returns false so the widgets still handle every event themselves.
        return false;
    }

  private:
    void _apply() {
        // _card is a QPointer, so once the card is deleted, the mask set last stays as it is.
        if (!_card) return;
        if (DunapWindowShape::hasCompositor()) {
            // With a compositor, any mask left from an earlier check is removed so the see-through
            // corners blend.
            if (!_window->mask().isEmpty()) _window->clearMask();
            return;
        }
        const QRect box = _card == _window ? _window->rect()
                                           : QRect(_card->mapTo(_window, QPoint()), _card->size());
        QPainterPath path;
        path.addRoundedRect(QRectF(box), _radius, _radius);
        // The rounded path is flattened into a polygon, because a QRegion mask covers whole
        // pixels.
        _window->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }

    QWidget* _window;
    QPointer<QWidget> _card;
    int _radius;
};

// Sees every widget polished: a menu or tooltip window is polished before its native window
// is made, which is when it can still become see-through.
class StyledPopupRounding : public QObject {
  public:
    StyledPopupRounding(QApplication& app, int menuRadius, int toolTipRadius)
        : QObject(&app), _menuRadius(menuRadius), _toolTipRadius(toolTipRadius) {
        app.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only top-level windows are handled, and only those without a native window yet, since
        // WA_WState_Created is set once one exists. A window that is see-through already is left
        // alone.
        if (event->type() != QEvent::Polish || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!widget->isWindow() || widget->testAttribute(Qt::WA_TranslucentBackground) ||
            widget->testAttribute(Qt::WA_WState_Created))
            return false;
        int radius = 0;
        if (qobject_cast<QMenu*>(widget))
            radius = _menuRadius;
        else if (widget->inherits("QTipLabel"))
            radius = _toolTipRadius;
        else
            return false;
        widget->setAttribute(Qt::WA_TranslucentBackground);
        DunapWindowShape::followCard(widget, widget, radius);
        return false;
    }

  private:
    int _menuRadius;
    int _toolTipRadius;
};

}  // namespace

namespace DunapWindowShape {

void roundStyledPopups(QApplication& app, int menuRadius, int toolTipRadius) {
    // Once an application: the theme may be applied again.
    static constexpr char installed[] = "dunapStyledPopupsRounded";
    // A property on the application records the installation, so a repeated theme application adds
    // no second filter.
    if (app.property(installed).toBool()) return;
    app.setProperty(installed, true);
    new StyledPopupRounding(app, menuRadius, toolTipRadius);
}

bool hasCompositor() {
    if (forced()) return *forced();
#ifdef DUNAP_ASK_X11
    // Only a running X11 session with a connection is asked; everything else falls through to
    // true.
    if (auto* x11 =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        if (xcb_connection_t* c = x11->connection()) return x11HasCompositor(c);
#endif
    return true;
}

void followCard(QWidget* window, QWidget* card, int radius) {
    new CardShape(window, card, radius);
}

void setCompositorForTesting(std::optional<bool> present) {
    forced() = present;
}

}  // namespace DunapWindowShape
