/*
 * Draws the one-line header shown above a reply: a reply glyph, a tinted chip holding "@name", and
 * the quoted snippet in muted italics. `_layOutLines` measures and elides the name and snippet for
 * the current width and layout direction and keeps the results. `paintEvent` then places the three
 * pieces from the start edge, using the same gaps that the layout used. A left press is accepted
 * so that its release comes back here, and a release inside the widget runs the tap callback.
 * Entering and leaving the widget toggle a faint rounded hover background.
 */
#include "features/chat/screens/quoted_reply_message_header.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "features/chat/screens/chat_ui_helpers.h"
#include "features/chat/screens/message_icons.h"

namespace {
// The header is one 22-pixel line with 2 pixels above and 4 below, so `sizeHint` gives a fixed
// height of 28.
constexpr int lineHeight = 22;
constexpr int above = 2;
constexpr int below = 4;
}  // namespace

QuotedReplyMessageHeader::QuotedReplyMessageHeader(QString username, QString snippet,
                                                   QColor accentColor, std::function<void()> onTap,
                                                   QWidget* parent)
    : QWidget(parent),
      _username(std::move(username)),
      _snippet(std::move(snippet)),
      _accentColor(accentColor),
      _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("quoted_reply_header"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _layOutLines();
}

QSize QuotedReplyMessageHeader::sizeHint() const {
    // The 200-pixel width is only a hint, because the size policy expands horizontally. The height
    // stays 28 because the vertical policy is Fixed.
    return QSize(200, above + lineHeight + below);
}

void QuotedReplyMessageHeader::_layOutLines() {
    // Laid out once per width and direction: a row is resized several times as it is placed.
    if (width() == _linesWidth && layoutDirection() == _linesDirection) return;
    _linesWidth = width();
    _linesDirection = layoutDirection();
    const QFont chipFont = DunapFonts::text(11.5, QFont::DemiBold);
    const QString chipText = QStringLiteral("@") + _username;
    // The chip is the text's advance plus 12 pixels of padding, capped at half the width. With a
    // 300-pixel header, a name 180 pixels wide gives a chip of 150.
    _chipWidth =
        qMin<qreal>(QFontMetricsF(chipFont).horizontalAdvance(chipText) + 12, width() / 2.0);
    // "@" stays in front of the name in either interface direction.
    const Qt::LayoutDirection nameDirection =
        ChatUiHelpers::isRtlText(_username) ? Qt::RightToLeft : Qt::LeftToRight;
    // The name is elided to the chip width minus 8, which leaves 4 pixels on each side inside the
    // chip. A chip narrower than 8 pixels elides to nothing.
    _nameLine = EmojiTextLine(QFontMetricsF(chipFont).elidedText(chipText, Qt::ElideRight,
                                                                 qMax<qreal>(0, _chipWidth - 8)),
                              chipFont, _accentColor, nameDirection);
    QFont snippetFont = DunapFonts::text(12);
    snippetFont.setItalic(true);
    // This repeats paintEvent's horizontal steps: a 4-pixel start margin, an 18-pixel glyph, a
    // 6-pixel gap, the chip and an 8-pixel gap, plus 4 pixels at the end. For example, width 300
    // with chip 80 leaves 300 - 116 - 4 = 180 pixels for the snippet.
    const qreal rest = qMax<qreal>(0, width() - (4 + 18 + 6 + _chipWidth + 8) - 4);
    // The quoted words read in their own direction (a trailing "/" or emoji stays at their end);
    // they still start at the header's start side.
    _snippetLine = EmojiTextLine(
        QFontMetricsF(snippetFont).elidedText(_snippet, Qt::ElideRight, rest), snippetFont,
        DunapColors::textMuted(), ChatUiHelpers::detectDirection(_snippet));
}

void QuotedReplyMessageHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _layOutLines();
}

void QuotedReplyMessageHeader::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) _layOutLines();
}

void QuotedReplyMessageHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF line(0, above, width(), lineHeight);
    if (_hovered) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 10));
        p.drawRoundedRect(line, 6, 6);
    }
    // Lays the three pieces out from the start edge.
    qreal x = 4;
    // Returns a box of width w at the running offset x, measured from the start edge, and mirrors
    // it from the right edge in right-to-left layouts. It then advances x, so the calls must come
    // in reading order.
    const auto place = [&](qreal w) {
        const QRectF box = rtl ? QRectF(width() - x - w, line.top(), w, line.height())
                               : QRectF(x, line.top(), w, line.height());
        x += w;
        return box;
    };
    p.setPen(DunapColors::textMuted());
    p.setFont(DunapFonts::icons(16));
    p.drawText(place(18), Qt::AlignCenter, DunapFonts::glyph(MessageIcons::reply));
    x += 6;

    // The chip is inset 2 pixels at the top and bottom, which makes it 18 pixels tall inside the
    // 22-pixel line.
    QRectF chip = place(_chipWidth).adjusted(0, 2, 0, -2);
    QColor tint = _accentColor;
    tint.setAlphaF(0.12);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(chip, 4, 4);
    _nameLine.draw(&p, chip, Qt::AlignCenter);
    x += 8;

    // This matches the width that `_layOutLines` elided the snippet to, so the text fits its box
    // without being cut again.
    const qreal rest = qMax<qreal>(0, width() - x - 4);
    // AlignAbsolute stops Qt from mirroring AlignLeft or AlignRight. The start side is picked here
    // from the widget's direction, while the text itself keeps the direction it was laid out with.
    _snippetLine.draw(
        &p, place(rest),
        Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute);
}

void QuotedReplyMessageHeader::mousePressEvent(QMouseEvent* event) {
    // Taking the press makes the release come here; other buttons reach the row.
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        event->ignore();
}

void QuotedReplyMessageHeader::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the widget runs nothing, so dragging away after a press cancels the tap.
    // The release is accepted either way.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
        _onTap();
    event->accept();
}

void QuotedReplyMessageHeader::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void QuotedReplyMessageHeader::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QWidget::leaveEvent(event);
}
