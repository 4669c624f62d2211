/*
 * A frameless, translucent, modal QDialog that holds a styled card frame inset by shadowRoom on
 * every side and paints the card's shadow into that margin. The frame stacks a title label, hidden
 * until setTitle gives it text, a content layout that takes the spare height, and an actions row
 * whose leading stretch puts buttons at the end edge. showEvent creates a barrier over the
 * parent's window and centres the dialog; hideEvent schedules the barrier's deletion, and the
 * destructor deletes one still alive. A press on the barrier rejects the dialog while
 * _barrierDismissible is set.
 */
#include "core/widgets/dunap_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/widgets/dunap_card_shadow.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_modal_barrier.h"
#include "core/widgets/dunap_window_shape.h"

namespace {
// The transparent room around the card into which paintEvent draws the shadow.
constexpr int shadowRoom = 24;
// Blur 32, shifted 8 px down, black at alpha 140, corner radius 16 to match the frame's
// border-radius.
const DunapCardShadow cardShadow{32, QPointF(0, 8), QColor(0, 0, 0, 140), 16};
}  // namespace

DunapDialog::DunapDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      _frame(new QFrame(this)),
      _title(new DunapLabel(_frame)),
      _content(new QVBoxLayout),
      _actions(new QHBoxLayout) {
    setObjectName(QStringLiteral("dunap_dialog"));
    // The translucent background lets the margin around the card show what lies beneath, with only
    // the shadow on it.
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(shadowRoom, shadowRoom, shadowRoom, shadowRoom);
    outer->addWidget(_frame);

    _frame->setObjectName(QStringLiteral("dialog_frame"));
    _frame->setAttribute(Qt::WA_StyledBackground);
    _frame->setStyleSheet(QStringLiteral("#dialog_frame { background: %1; border: 1px solid %2; "
                                         "border-radius: 16px; }")
                              .arg(DunapStyleSheet::css(DunapColors::raised()),
                                   DunapStyleSheet::css(DunapColors::hairline())));
    DunapWindowShape::followCard(this, _frame, 16);

    auto* column = new QVBoxLayout(_frame);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(16);
    _title->setObjectName(QStringLiteral("dialog_title"));
    _title->setProperty("role", QStringLiteral("dialogTitle"));
    _title->setWordWrap(true);
    _title->hide();
    column->addWidget(_title);
    _content->setSpacing(12);
    // Stretch 1 gives the content layout any height beyond what the title and actions need.
    column->addLayout(_content, 1);
    _actions->setSpacing(8);
    // The stretch before any button pushes added buttons to the end edge.
    _actions->addStretch(1);
    column->addLayout(_actions);
}

DunapDialog::~DunapDialog() {
    // The barrier belongs to the parent's window, not to the dialog, so it would outlive the
    // dialog unless deleted here; the QPointer is null if it is already gone.
    if (_barrier) delete _barrier.data();
}

void DunapDialog::setTitle(const QString& title, char32_t glyph, const QColor& glyphColor) {
    if (glyph && !title.isEmpty()) {
        _title->ensurePolished();  // the title's font and colour come from the style sheet
        const QFont font = _title->font();
        _title->setRuns(
            {{DunapFonts::glyph(glyph),
              DunapFonts::icons(font.pixelSize() > 0 ? font.pixelSize() : 18), glyphColor},
             {QStringLiteral("\u00A0 ") + title, font,
              _title->palette().color(QPalette::WindowText)}});
    } else {
        _title->setText(title);
    }
    _title->setVisible(!title.isEmpty());
    setWindowTitle(title);
}

QString DunapDialog::title() const {
    return _title->text();
}

QPushButton* DunapDialog::addButton(const QString& text, ButtonVariant variant,
                                    const QString& objectName) {
    auto* button = new QPushButton(text, _frame);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    if (variant == ButtonVariant::text) button->setProperty("variant", QStringLiteral("text"));
    if (variant == ButtonVariant::danger) button->setProperty("variant", QStringLiteral("danger"));
    _actions->addWidget(button);
    return button;
}

void DunapDialog::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    // Limiting to the damaged region keeps the shadow's drawing to the part being repainted.
    p.setClipRegion(event->region());
    cardShadow.paint(p, QRectF(_frame->geometry()), devicePixelRatioF());
}

void DunapDialog::showEvent(QShowEvent* event) {
    // The guard keeps a second show event from stacking another barrier; the barrier covers the
    // parent's whole window.
    if (parentWidget() && !_barrier) {
        _barrier = new DunapModalBarrier(parentWidget()->window());
        connect(_barrier, &DunapModalBarrier::pressed, this, [this] {
            if (_barrierDismissible) reject();
        });
        _barrier->show();
        // Raised so it lies over the window's other children.
        _barrier->raise();
    }
    QDialog::showEvent(event);
    centreOnParent();
}

void DunapDialog::hideEvent(QHideEvent* event) {
    // deleteLater, since a barrier press leads through reject() to this hide while the barrier is
    // still emitting pressed.
    if (_barrier) _barrier->deleteLater();
    _barrier = nullptr;
    QDialog::hideEvent(event);
}

void DunapDialog::centreOnParent() {
    adjustSize();
    QRect area;
    if (parentWidget()) {
        QWidget* window = parentWidget()->window();
        // The window's area in global coordinates, as the dialog is a top-level window.
        area = QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    } else if (screen()) {
        area = screen()->availableGeometry();
    }
    // With neither parent nor screen the area stays invalid and the dialog keeps its position.
    if (area.isValid()) move(area.center() - rect().center());
}
