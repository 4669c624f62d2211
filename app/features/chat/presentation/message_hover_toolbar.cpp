/*
 * Builds the floating row of icon buttons shown over a message, with the buttons chosen by the
 * flags and callbacks in Actions. Each click runs its callback. The toolbar signals when the
 * pointer enters or leaves it, so a caller can keep it visible while it is hovered. buttonTooltips
 * and button let callers find buttons by their tooltip text. It paints its own rounded, bordered
 * background under a drop shadow.
 */
#include "features/chat/presentation/message_hover_toolbar.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>

#include "core/theme/dunap_colors.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "features/chat/presentation/message_icons.h"

MessageHoverToolbar::MessageHoverToolbar(Actions actions, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("message_hover_toolbar"));
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    // Captures by reference, so it is only valid during construction. Each button's object name
    // comes from its tooltip, lowercased with spaces removed, e.g. "toolbar_addreaction". A given
    // colour is used for both of the button's colours.
    const auto add = [&](char32_t glyph, const QString& tooltip, const Action& action,
                         std::optional<QColor> color = std::nullopt) {
        auto* button = new DunapHoverIconButton(glyph, tooltip, this, 28, 16);
        button->setObjectName(QStringLiteral("toolbar_") + tooltip.toLower().remove(' '));
        if (color) button->setColors(*color, *color);
        // The action is copied into the lambda; an empty function makes the click do nothing.
        connect(button, &QAbstractButton::clicked, this, [action] {
            if (action) action();
        });
        row->addWidget(button);
        _buttons << button;
    };
    add(MessageIcons::addReaction, QStringLiteral("Add Reaction"), actions.onAddReaction);
    add(MessageIcons::reply, QStringLiteral("Reply"), actions.onReply);
    // Copy, Edit and Delete appear only when their flag holds and their callback is set. Add
    // Reaction, Reply and More are always added, even with an empty callback.
    if (actions.hasText && actions.onCopy)
        add(MessageIcons::copy, QStringLiteral("Copy"), actions.onCopy);
    if (actions.isOwnMessage && actions.onEdit)
        add(MessageIcons::edit, QStringLiteral("Edit"), actions.onEdit);
    if (actions.isOwnMessage && actions.onDelete)
        add(MessageIcons::bin, QStringLiteral("Delete"), actions.onDelete, DunapColors::error());
    add(MessageIcons::more, QStringLiteral("More"), actions.onMore);
    // The width follows the buttons actually added. The height of 32 leaves 2 px around the 28 px
    // buttons.
    setFixedSize(row->sizeHint().width(), 32);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 110));
    setGraphicsEffect(shadow);
}

QStringList MessageHoverToolbar::buttonTooltips() const {
    QStringList out;
    for (const auto* b : _buttons) out << b->toolTip();
    return out;
}

// Returns the first button whose tooltip matches exactly, or nullptr.
DunapHoverIconButton* MessageHoverToolbar::button(const QString& tooltip) const {
    for (auto* b : _buttons)
        if (b->toolTip() == tooltip) return b;
    return nullptr;
}

void MessageHoverToolbar::enterEvent(QEnterEvent* event) {
    emit pointerEntered();
    QFrame::enterEvent(event);
}

void MessageHoverToolbar::leaveEvent(QEvent* event) {
    emit pointerLeft();
    QFrame::leaveEvent(event);
}

void MessageHoverToolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(DunapColors::hairline(), 1));
    p.setBrush(DunapColors::raised());
    // The half-pixel inset puts the 1 px border on whole pixels inside the widget, so its edge
    // does not cut it off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}
