/*
 * Draws a placeholder chat feed: rows of an avatar circle, a name bar and a text bar, stacked
 * upward from the bottom. layoutRows is static and depends only on size and direction, so
 * paintEvent lays the rows out again on every paint. Their shade's alpha follows `_pulse`, which
 * the animation created in showEvent updates. hideEvent pauses that animation and showEvent
 * resumes it.
 */
#include "core/widgets/chat_feed_skeleton.h"

#include <QPainter>
#include <QVariantAnimation>

#include "core/theme/dunap_colors.h"

namespace {
constexpr qreal inset = 16;
constexpr qreal avatarSide = 38;
constexpr qreal gap = 12;
constexpr qreal nameWidth = 110;
constexpr qreal nameHeight = 12;
constexpr qreal lineGap = 8;
constexpr qreal textHeight = 14;
constexpr qreal rowSpace = 18;
// Each row's text-bar width as a fraction of the space beside the avatar, indexed by row counted
// from the bottom.
constexpr qreal fractions[ChatFeedSkeleton::rowCount] = {0.62, 0.45, 0.78, 0.52,
                                                         0.70, 0.38, 0.65, 0.48};
}  // namespace

ChatFeedSkeleton::ChatFeedSkeleton(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat_feed_skeleton"));
    // Clicks pass through to whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

qreal ChatFeedSkeleton::rowFraction(int index) {
    // An out-of-range index gives 0 instead of reading past the table.
    return index >= 0 && index < rowCount ? fractions[index] : 0;
}

QList<ChatFeedSkeleton::Row> ChatFeedSkeleton::layoutRows(const QSize& size,
                                                          Qt::LayoutDirection direction) {
    QList<Row> rows;
    const qreal left = inset;
    const qreal right = size.width() - inset;
    const qreal top = inset;
    // The avatar (38) is taller than name, gap and text together (12 + 8 + 14 = 34), so rows are
    // 38 high.
    const qreal rowHeight = qMax(avatarSide, nameHeight + lineGap + textHeight);
    // Clamped so that a narrow widget gets zero-width bars rather than negative ones.
    const qreal beside = qMax(0.0, right - left - avatarSide - gap);
    // Row 0 sits at the bottom: its space below comes first.
    qreal bottom = size.height() - inset - rowSpace;
    for (int i = 0; i < rowCount; ++i) {
        const qreal rowTop = bottom - rowHeight;
        // Rows stop before crossing the top inset. At height 100, row 0 spans 28 to 66; the next
        // row's top would be -28, so only one row is shown.
        if (rowTop < top) break;
        Row row;
        row.index = i;
        row.avatar = QRectF(left, rowTop + (rowHeight - avatarSide) / 2, avatarSide, avatarSide);
        // The 34-high column is centred in the 38-high row, so it starts 2 below the row's top.
        const qreal columnTop = rowTop + (rowHeight - (nameHeight + lineGap + textHeight)) / 2;
        const qreal columnLeft = left + avatarSide + gap;
        row.name = QRectF(columnLeft, columnTop, qMin(nameWidth, beside), nameHeight);
        row.text =
            QRectF(columnLeft, columnTop + nameHeight + lineGap, beside * fractions[i], textHeight);
        if (direction == Qt::RightToLeft) {
            auto mirror = [&](QRectF& r) {
                // Mirrors about the widget's width while keeping each rectangle's size: an avatar
                // at 16..54 moves to width-54..width-16.
                r.moveLeft(size.width() - r.right());
            };
            mirror(row.avatar);
            mirror(row.name);
            mirror(row.text);
        }
        rows.append(row);
        // The next row goes one gap above this one.
        bottom = rowTop - rowSpace;
    }
    return rows;
}

bool ChatFeedSkeleton::isPulsing() const {
    return _controller && _controller->state() == QAbstractAnimation::Running;
}

void ChatFeedSkeleton::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!_controller) {
        // Made on first use; 0 to 1 and back, for as long as the skeleton is shown.
        _controller = new QVariantAnimation(this);
        _controller->setDuration(pulseMs);
        _controller->setStartValue(0.0);
        _controller->setEndValue(1.0);
        connect(_controller, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _pulse = v.toReal();
            update();
        });
        // Each finish flips the direction and restarts, so the value runs 0, 1, 0 without end,
        // each leg lasting pulseMs.
        connect(_controller, &QAbstractAnimation::finished, this, [this] {
            _controller->setDirection(_controller->direction() == QAbstractAnimation::Forward
                                          ? QAbstractAnimation::Backward
                                          : QAbstractAnimation::Forward);
            _controller->start();
        });
    }
    // Showing the widget again resumes a paused pulse where it stopped rather than restarting it.
    if (_controller->state() == QAbstractAnimation::Paused)
        _controller->resume();
    else if (_controller->state() == QAbstractAnimation::Stopped)
        _controller->start();
}

void ChatFeedSkeleton::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Paused while hidden, so an unseen skeleton does not keep repainting.
    if (_controller && _controller->state() == QAbstractAnimation::Running) _controller->pause();
}

void ChatFeedSkeleton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor shade = DunapColors::card();
    // The card colour takes its alpha from the current pulse value.
    shade.setAlphaF(shadeOpacity(_pulse));
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    // Laid out on every paint, so a resize or a change of direction needs no extra step.
    for (const Row& row : layoutRows(size(), layoutDirection())) {
        p.drawEllipse(row.avatar);
        p.drawRoundedRect(row.name, 6, 6);
        p.drawRoundedRect(row.text, 7, 7);
    }
}
