/*
 * Shows a note frame parented straight to a top-level window, placed bottom centre, faded in by an
 * opacity animation and faded out when its single-shot timer fires, when it is clicked or when
 * dismiss() is called. show() drops every note already on the window before making the new one,
 * and current() returns the first direct child note not yet leaving. The _leaving flag tells the
 * two fades apart: the fade's finished handler hides, emits dismissed and deletes only after a
 * fade-out. The note filters its window's resize events to stay in place.
 */
#include "core/widgets/dunap_floating_note.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/widgets/dunap_label.h"

namespace {
constexpr int maxWidth = 560;
constexpr int margin = 24;

// The accent colour of the small mark; info, and any other value, falls through to the general
// accent.
QColor accentOf(DunapFloatingNote::Kind kind) {
    switch (kind) {
        case DunapFloatingNote::Kind::success:
            return DunapColors::success();
        case DunapFloatingNote::Kind::error:
            return DunapColors::error();
        case DunapFloatingNote::Kind::info:
            break;
    }
    return DunapColors::accent();
}
}  // namespace

DunapFloatingNote* DunapFloatingNote::current(QWidget* anchor) {
    if (!anchor) return nullptr;
    const auto notes =
        anchor->window()->findChildren<DunapFloatingNote*>(QString(), Qt::FindDirectChildrenOnly);
    for (auto* note : notes)
        if (!note->_leaving) return note;
    return nullptr;
}

DunapFloatingNote* DunapFloatingNote::show(QWidget* anchor, const QString& text,
                                           std::chrono::milliseconds duration, Kind kind) {
    if (!anchor) return nullptr;
    QWidget* window = anchor->window();
    // The replaced note goes at once, without a fade, so two never overlap.
    const auto old =
        window->findChildren<DunapFloatingNote*>(QString(), Qt::FindDirectChildrenOnly);
    for (auto* note : old) {
        // Marked leaving so current() skips it before the deferred deletion runs; a replaced note
        // is hidden at once and never emits dismissed.
        note->_leaving = true;
        note->hide();
        note->deleteLater();
    }
    auto* note = new DunapFloatingNote(window, text, duration, kind);
    // Sized and placed before it is shown, so the first frame is already at the right spot.
    note->place();
    // Qualified because the static show() here hides the inherited one.
    note->QFrame::show();
    note->raise();
    // The fade runs from the 0 set in the constructor to 1, and the timer starts with it, so the
    // duration counts from the start of the fade-in.
    note->_fade->setStartValue(0.0);
    note->_fade->setEndValue(1.0);
    note->_fade->start();
    note->_timer->start();
    return note;
}

DunapFloatingNote::DunapFloatingNote(QWidget* window, const QString& text,
                                     std::chrono::milliseconds duration, Kind kind)
    : QFrame(window),
      _kind(kind),
      _duration(duration),
      _label(new DunapLabel(text, this)),
      _opacity(new QGraphicsOpacityEffect(this)),
      _fade(new QPropertyAnimation(_opacity, "opacity", this)),
      _timer(new QTimer(this)) {
    setObjectName(QStringLiteral("floating_note"));
    setAttribute(Qt::WA_StyledBackground);
    // Error notes stand out on the red accent; the others carry a small accent mark.
    const bool isError = kind == Kind::error;
    // An error note has a red background with white text and no mark; the others use the raised
    // background.
    setStyleSheet(
        QStringLiteral("#floating_note { background: %1; border: 1px solid %2; "
                       "border-radius: 10px; }"
                       " #floating_note QLabel { color: %3; background: transparent; }")
            .arg(DunapStyleSheet::css(isError ? DunapColors::error() : DunapColors::raised()),
                 DunapStyleSheet::css(DunapColors::hairline()),
                 DunapStyleSheet::css(isError ? QColor(Qt::white) : DunapColors::textPrimary())));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(10);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("floating_note_kind"));
    bar->setFixedSize(4, 18);
    bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;")
                           .arg(DunapStyleSheet::css(accentOf(kind))));
    layout->addWidget(bar, 0, Qt::AlignVCenter);
    bar->setVisible(!isError);
    _label->setObjectName(QStringLiteral("floating_note_text"));
    _label->setWordWrap(true);
    _label->setFont(DunapFonts::text(14, QFont::Medium));
    _label->setTextFormat(Qt::PlainText);
    layout->addWidget(_label, 1);
    setGraphicsEffect(_opacity);
    // Fully transparent until show() starts the fade-in, so nothing flashes before it.
    _opacity->setOpacity(0);
    _fade->setDuration(int(fadeDuration.count()));
    _timer->setSingleShot(true);
    _timer->setInterval(duration);
    connect(_timer, &QTimer::timeout, this, &DunapFloatingNote::dismiss);
    connect(_fade, &QPropertyAnimation::finished, this, [this] {
        // The end of the fade-in needs nothing; only the end of a fade-out removes the note.
        if (!_leaving) return;
        hide();
        emit dismissed();
        deleteLater();
    });
    // Watching the window lets place() rerun when it resizes.
    window->installEventFilter(this);
}

QString DunapFloatingNote::text() const {
    return _label->text();
}

void DunapFloatingNote::dismiss() {
    // Repeated calls while fading out are ignored, so the fade is not restarted.
    if (_leaving) return;
    _leaving = true;
    _timer->stop();
    _fade->stop();
    // Starting from the present opacity makes a dismissal during the fade-in reverse smoothly
    // instead of jumping.
    _fade->setStartValue(_opacity->opacity());
    _fade->setEndValue(0.0);
    _fade->start();
}

void DunapFloatingNote::mousePressEvent(QMouseEvent*) {
    dismiss();
}

bool DunapFloatingNote::eventFilter(QObject* watched, QEvent* event) {
    // Only the parent window's resizes move the note.
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QFrame::eventFilter(watched, event);
}

void DunapFloatingNote::place() {
    QWidget* window = parentWidget();
    if (!window) return;
    // A 400 px window gives min(560, 352) = 352 and a label capped at 306; the 46 is the 32 of
    // side margins, the 4 px mark and the 10 px spacing.
    const int width = qMin(maxWidth, window->width() - 2 * margin);
    _label->setMaximumWidth(width - 46);
    // At least 120 px wide even when the window is narrower than the margins allow.
    setFixedWidth(qMax(120, width));
    // With the width fixed, adjustSize finds the height the wrapped label needs.
    adjustSize();
    // Centred across, and margin px above the window's bottom.
    move((window->width() - this->width()) / 2, window->height() - height() - margin);
}
