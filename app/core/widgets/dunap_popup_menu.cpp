/*
 * A frameless translucent popup whose outer frame leaves room for a painted shadow around a styled
 * box. setEntries fills the box's column with Row buttons and separator lines; popup sizes the
 * menu, keeps it on screen and focuses the first row; choose closes it and emits chosen at most
 * once, guarded by _done. Rows paint their own highlight, glyph and elided label, mirrored right
 * to left, and keyPressEvent moves focus among rows and chooses on Enter.
 */
#include "core/widgets/dunap_popup_menu.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/widgets/dunap_card_shadow.h"
#include "core/widgets/dunap_window_shape.h"

namespace {
constexpr int rowHeight = 38;
constexpr int menuGlyphSize = 16;
constexpr int menuGap = 10;
constexpr int sidePadding = 12;
constexpr int menuShadowRoom = 10;
const DunapCardShadow boxShadow{20, QPointF(0, 4), QColor(0, 0, 0, 150), 10};
}  // namespace

DunapPopupMenu::Row::Row(Entry entry, QWidget* parent)
    : QAbstractButton(parent), _entry(std::move(entry)) {
    setObjectName(QStringLiteral("menu_item_") + _entry.value);
    setText(_entry.text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize DunapPopupMenu::Row::sizeHint() const {
    const QFontMetrics metrics(DunapFonts::text(13, QFont::Medium));
    // Label width is capped at 260, so the hint is 58 plus it: a 300-pixel text gives 318.
    const int label = qMin(metrics.horizontalAdvance(text()), 260);
    return QSize(sidePadding * 2 + menuGlyphSize + menuGap + label + 8, rowHeight);
}

void DunapPopupMenu::Row::enterEvent(QEnterEvent* event) {
    _hovered = true;
    // Hovering also takes focus, so arrow keys continue from the hovered row.
    setFocus();
    update();
    QAbstractButton::enterEvent(event);
}

void DunapPopupMenu::Row::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void DunapPopupMenu::Row::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_hovered || hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF, 0xFF, 0xFF, 0x14));
        // Inset 4 pixels at the sides and 1 at top and bottom, with 6-pixel corners.
        p.drawRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 6, 6);
    }
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRect icon =
        rtl ? QRect(width() - sidePadding - menuGlyphSize, 0, menuGlyphSize, height())
            : QRect(sidePadding, 0, menuGlyphSize, height());
    p.setFont(DunapFonts::icons(menuGlyphSize));
    p.setPen(_entry.iconColor);
    p.drawText(icon, Qt::AlignCenter, DunapFonts::glyph(_entry.glyph));
    const int textStart = sidePadding + menuGlyphSize + menuGap;
    // Both directions give the label the same width: a 200-pixel row leaves 200 minus 40 minus 12,
    // so 148.
    const QRect label = rtl ? QRect(sidePadding, 0, width() - textStart - sidePadding, height())
                            : QRect(textStart, 0, width() - textStart - sidePadding, height());
    const QFont font = DunapFonts::text(13, QFont::Medium);
    p.setFont(font);
    p.setPen(_entry.textColor.value_or(QColor(0xF1, 0xF5, 0xF9)));
    const QString shown = QFontMetrics(font).elidedText(text(), Qt::ElideRight, label.width());
    // Absolute: the painter mirrors a plain side again in right-to-left.
    p.drawText(label, Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft),
               shown);
}

DunapPopupMenu::DunapPopupMenu(QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
    setObjectName(QStringLiteral("DunapPopupMenu"));
    // Translucent so the margins around the box show only the shadow.
    setAttribute(Qt::WA_TranslucentBackground);
    // Deleted once closed, so each menu opens once.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* outer = new QVBoxLayout(this);
    // These margins hold the shadow painted in paintEvent.
    outer->setContentsMargins(menuShadowRoom, menuShadowRoom, menuShadowRoom, menuShadowRoom);
    _box = new QFrame(this);
    auto* box = _box;
    box->setObjectName(QStringLiteral("popup_menu_box"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#popup_menu_box { background: %1; border: 1px solid %2; "
                                      "border-radius: 10px; }")
                           .arg(DunapStyleSheet::css(DunapColors::raised()),
                                DunapStyleSheet::css(QColor(0xFF, 0xFF, 0xFF, 0x1F))));
    outer->addWidget(box);
    DunapWindowShape::followCard(this, box, 10);
    _column = new QVBoxLayout(box);
    _column->setContentsMargins(0, 6, 0, 6);
    _column->setSpacing(0);
}

void DunapPopupMenu::setEntries(const QList<Entry>& entries) {
    _entries = entries;
    for (const Entry& entry : entries) {
        // An entry with an empty value becomes a separator.
        if (entry.isSeparator()) {
            auto* line = new QWidget;
            line->setObjectName(QStringLiteral("menu_separator"));
            line->setFixedHeight(1);
            line->setAttribute(Qt::WA_StyledBackground);
            line->setStyleSheet(QStringLiteral("background: %1; margin: 0 8px;")
                                    .arg(DunapStyleSheet::css(DunapColors::hairline())));
            // A separator takes 9 pixels: its 1-pixel line with 4 pixels above and below.
            _column->addSpacing(4);
            _column->addWidget(line);
            _column->addSpacing(4);
            continue;
        }
        auto* row = new Row(entry, this);
        _column->addWidget(row);
        _rows << row;
        // The value is captured by copy, so the lambda does not depend on the entry list.
        connect(row, &QAbstractButton::clicked, this,
                [this, value = entry.value] { choose(value); });
    }
}

DunapPopupMenu::Row* DunapPopupMenu::row(const QString& value) const {
    for (Row* r : _rows)
        if (r->entry().value == value) return r;
    return nullptr;
}

void DunapPopupMenu::popup(const QPoint& globalPos) {
    // Sizes the menu first so width() and height() are final before placement.
    adjustSize();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The box's corner, not the shadow's, sits at the pointer; right to left it opens leftwards.
    QPoint corner =
        globalPos - QPoint(rtl ? width() - menuShadowRoom : menuShadowRoom, menuShadowRoom);
    if (QScreen* screen = QGuiApplication::screenAt(globalPos)) {
        const QRect area = screen->availableGeometry();
        // qMax keeps the bound valid when the menu is wider than the area, pinning it to the left
        // edge.
        corner.setX(qBound(area.left(), corner.x(), qMax(area.left(), area.right() - width())));
        corner.setY(qBound(area.top(), corner.y(), qMax(area.top(), area.bottom() - height())));
    }
    move(corner);
    show();
    // The first row is focused so arrow keys and Enter work at once.
    if (!_rows.isEmpty()) _rows.first()->setFocus();
}

void DunapPopupMenu::choose(const QString& value) {
    // Unknown values and any choice after the first are ignored; chosen is emitted after closing.
    if (_done || !row(value)) return;
    _done = true;
    close();
    emit chosen(value);
}

void DunapPopupMenu::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setClipRegion(event->region());
        // The painter is scoped so it ends before QFrame paints the box over the shadow.
        boxShadow.paint(p, QRectF(_box->geometry()), devicePixelRatioF());
    }
    QFrame::paintEvent(event);
}

void DunapPopupMenu::keyPressEvent(QKeyEvent* event) {
    // -1 when focus is not on a row, since the cast gives null and indexOf finds nothing.
    const int at = static_cast<int>(_rows.indexOf(dynamic_cast<Row*>(focusWidget())));
    switch (event->key()) {
        case Qt::Key_Down:
        case Qt::Key_Up: {
            if (_rows.isEmpty()) break;
            const int step = event->key() == Qt::Key_Down ? 1 : -1;
            const int count = static_cast<int>(_rows.size());
            // Wraps around: Up from row 0 of 3 gives (0 - 1 + 3) % 3 = 2; with no row focused
            // either key picks row 0.
            const int next = at < 0 ? 0 : (at + step + count) % count;
            _rows[next]->setFocus();
            update();
            return;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter with no row focused is still consumed.
            if (at >= 0) choose(_rows[at]->entry().value);
            return;
        default:
            break;
    }
    // Other keys, such as Escape, get the frame's default handling.
    QFrame::keyPressEvent(event);
}
