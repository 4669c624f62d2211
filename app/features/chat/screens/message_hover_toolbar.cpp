/*
 * Draws the floating bar of message actions and its soft drop shadow. The constructor turns the
 * given Actions into a row of icon buttons and fixes the bar's size from that row. A ToolbarShadow
 * effect paints a blurred rounded-rectangle image under the bar and then lets the frame paint
 * itself. That image comes from a per-size cache filled through blurAlpha. Enter and leave events
 * are passed on as signals, so the owner can keep the bar shown while the pointer is over it.
 */
#include "features/chat/screens/message_hover_toolbar.h"

#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <vector>

#include "core/theme/dunap_colors.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "features/chat/screens/message_icons.h"

namespace {
constexpr int shadowBlur = 14;
constexpr int shadowDrop = 3;
constexpr qreal cornerRadius = 8;

// Three box blurs of the alpha channel, about a Gaussian.
void blurAlpha(QImage& image, int radius) {
    const int w = image.width();
    const int h = image.height();
    std::vector<int> line(size_t(qMax(w, h)));
    const auto pass = [&](bool horizontal) {
        const int length = horizontal ? w : h;
        const int count = horizontal ? h : w;
        for (int k = 0; k < count; ++k) {
            const auto at = [&](int i) -> QRgb& {
                return reinterpret_cast<QRgb*>(
                    image.scanLine(horizontal ? k : i))[horizontal ? i : k];
            };
            // The alphas of the row or column are copied out first, because the loop below
            // overwrites pixels it still has to read.
            for (int i = 0; i < length; ++i) line[size_t(i)] = qAlpha(at(i));
            int sum = 0;
            // The running sum is seeded with positions before 0 clamped to pixel 0. With radius 4
            // the window is 9 pixels, and at i = 0 it counts pixel 0 five times (positions -4 to
            // 0) plus pixels 1 to 4.
            for (int i = -radius; i <= radius; ++i) sum += line[size_t(qBound(0, i, length - 1))];
            for (int i = 0; i < length; ++i) {
                at(i) = qRgba(0, 0, 0, sum / (2 * radius + 1));
                // Stepping from i to i+1 adds the pixel at i+radius+1 and drops the one at
                // i-radius, both clamped to the ends, so each output costs two reads whatever the
                // radius. Colour is discarded: every pixel becomes black with the averaged alpha.
                sum += line[size_t(qMin(i + radius + 1, length - 1))] -
                       line[size_t(qMax(i - radius, 0))];
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(true);
        pass(false);
    }
}

// The bar's soft shadow below it. A blur drawn on every paint costs more than the whole bar
// (the feed repaints it on every scrolled frame), so each size is blurred once and kept.
class ToolbarShadow : public QGraphicsEffect {
  public:
    using QGraphicsEffect::QGraphicsEffect;

    QRectF boundingRectFor(const QRectF& rect) const override {
        // The effect's area is the bar plus the rect moved down by shadowDrop and widened by
        // shadowBlur on each side, so the view repaints all of the shadow.
        return rect.united(rect.translated(0, shadowDrop)
                               .adjusted(-shadowBlur, -shadowBlur, shadowBlur, shadowBlur));
    }

  protected:
    void draw(QPainter* painter) override {
        const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
        const QImage& shadow = shadowFor(source.size().toSize());
        // The cached image is the bar's size plus 14 px on every side. Drawing it 14 px left of
        // the bar and 14 - 3 = 11 px above it puts the filled shape exactly 3 px below the bar.
        painter->drawImage(source.topLeft() + QPointF(-shadowBlur, shadowDrop - shadowBlur),
                           shadow);
        drawSource(painter);
    }

  private:
    static const QImage& shadowFor(const QSize& size) {
        // The cache is keyed by size and shared by every toolbar; entries are never removed.
        static QHash<QSize, QImage> shadows;  // one or two sizes: the bar's button sets
        auto it = shadows.find(size);
        if (it != shadows.end()) return *it;
        QImage image(size + QSize(2 * shadowBlur, 2 * shadowBlur), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(QPointF(shadowBlur, shadowBlur), QSizeF(size)),
                                 cornerRadius, cornerRadius);
            p.fillPath(shape, QColor(0, 0, 0, 110));
        }
        // shadowBlur / 3 is 4 in integer division, so each of the six passes averages 9 pixels.
        blurAlpha(image, shadowBlur / 3);
        // The image is kept in premultiplied form, so each paint draws the stored image as it is.
        return *shadows.insert(size, image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
};
}  // namespace

MessageHoverToolbar::MessageHoverToolbar(Actions actions, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("message_hover_toolbar"));
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    const auto add = [&](char32_t glyph, const QString& tooltip, const Action& action,
                         std::optional<QColor> color = std::nullopt) {
        auto* button = new DunapHoverIconButton(glyph, tooltip, this, 28, 16);
        // Object names come from the tooltip, lowercased and with spaces removed, e.g. "Add
        // Reaction" becomes toolbar_addreaction.
        button->setObjectName(QStringLiteral("toolbar_") + tooltip.toLower().remove(' '));
        // A given colour is used for both of the button's colours; the others keep the button's
        // own.
        if (color) button->setColors(*color, *color);
        connect(button, &QAbstractButton::clicked, this, [action] {
            // Add Reaction, Reply and More are always added, so an empty Action leaves a button
            // that does nothing when clicked.
            if (action) action();
        });
        row->addWidget(button);
        _buttons << button;
    };
    add(MessageIcons::addReaction, QStringLiteral("Add Reaction"), actions.onAddReaction);
    add(MessageIcons::reply, QStringLiteral("Reply"), actions.onReply);
    // Copy needs text and a callback; Edit and Delete need the user's own message and their
    // callback. Otherwise there is no button.
    if (actions.hasText && actions.onCopy)
        add(MessageIcons::copy, QStringLiteral("Copy"), actions.onCopy);
    if (actions.isOwnMessage && actions.onEdit)
        add(MessageIcons::edit, QStringLiteral("Edit"), actions.onEdit);
    if (actions.isOwnMessage && actions.onDelete)
        add(MessageIcons::bin, QStringLiteral("Delete"), actions.onDelete, DunapColors::error());
    add(MessageIcons::more, QStringLiteral("More"), actions.onMore);
    // The width comes from the row's size hint, so the bar narrows when buttons are left out; the
    // height is always 32.
    setFixedSize(row->sizeHint().width(), 32);
    // The frame takes ownership of the effect through setGraphicsEffect.
    setGraphicsEffect(new ToolbarShadow(this));
}

QStringList MessageHoverToolbar::buttonTooltips() const {
    QStringList out;
    for (const auto* b : _buttons) out << b->toolTip();
    return out;
}

DunapHoverIconButton* MessageHoverToolbar::button(const QString& tooltip) const {
    // Buttons are looked up by their tooltip; the first match wins, and null means no such button
    // was added.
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
    // The rect is inset by half a pixel so the 1 px hairline lies on whole pixels and is not
    // clipped at the edges.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}
