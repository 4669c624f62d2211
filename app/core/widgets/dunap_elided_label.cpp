/*
 * Keeps the whole text in _full and shows a copy cut with an ellipsis to the contents width,
 * recomputed whenever the text, size or font changes. Alignment is pinned to the interface's start
 * side with AlignAbsolute and reapplied when the layout direction changes. sizeHint reports the
 * full text's width while the minimum width is 0, so layouts may shrink it to nothing.
 */
#include "core/widgets/dunap_elided_label.h"

#include <QEvent>

#include "core/utils/outside_text.h"
#include "core/widgets/dunap_plain_text.h"

DunapElidedLabel::DunapElidedLabel(QWidget* parent) : DunapLabel(parent) {
    setTextFormat(Qt::PlainText);
    // Ignored horizontally so the shown, already cut text never drives the layout's width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _align();
}

DunapElidedLabel::DunapElidedLabel(const QString& text, QWidget* parent)
    : DunapElidedLabel(parent) {
    setFullText(text);
}

void DunapElidedLabel::setFullText(const QString& text) {
    _full = text;
    _elide();
}

void DunapElidedLabel::setOutsideText(const QString& text) {
    setOwnTextDirection(true);
    setFullText(OutsideText::shown(text));
    DunapPlainText::setToolTip(this, _full);
}

QSize DunapElidedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    // qMax clamps indent(), which is -1 when unset; the extra pixel is spare room past the text's
    // advance.
    const int width = fontMetrics().horizontalAdvance(_full) + m.left() + m.right() + 2 * margin() +
                      qMax(0, indent()) + 1;
    return QSize(width, DunapLabel::sizeHint().height());
}

QSize DunapElidedLabel::minimumSizeHint() const {
    return QSize(0, DunapLabel::minimumSizeHint().height());
}

void DunapElidedLabel::resizeEvent(QResizeEvent* event) {
    DunapLabel::resizeEvent(event);
    _elide();
}

void DunapElidedLabel::changeEvent(QEvent* event) {
    DunapLabel::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) _align();
    if (event->type() == QEvent::FontChange) _elide();
}

void DunapElidedLabel::_elide() {
    // The room can go negative on a very narrow label; it is clamped to 0, which cuts the text
    // down to nothing.
    const int room = contentsRect().width() - 2 * margin() - indent();
    setText(fontMetrics().elidedText(_full, Qt::ElideRight, qMax(0, room)));
}

void DunapElidedLabel::_align() {
    const Qt::Alignment side =
        layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    // AlignAbsolute makes left and right mean physical sides, so the text's own direction cannot
    // flip which side it sits on.
    setAlignment(Qt::AlignAbsolute | side | Qt::AlignVCenter);
}
