/*
 * Builds the widgets the sign-in pages share. Free functions create and style plain Qt fields,
 * labels and link buttons. Three small classes cover the error box, the development-code box and
 * the busy-aware action button. The error box and the code box hide themselves whenever their text
 * is empty. The action button swaps its label for a timer-driven spinner while busy.
 */
#include "features/auth/screens/auth_form_widgets.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionButton>
#include <QTimer>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/text_folding.h"
#include "core/widgets/dunap_label.h"

namespace AuthForm {

namespace {

// Code points in the icon font, passed to DunapFonts. The two eye glyphs swap each time the reveal
// action fires.
constexpr char32_t kVisibility = 0xE8F4;
constexpr char32_t kVisibilityOff = 0xE8F5;
constexpr char32_t kErrorIcon = 0xE000;
// Applied as a field's entire stylesheet, so hidePassword appends to it rather than replacing it.
constexpr QLatin1StringView authFieldPadding(
    "QLineEdit { padding-top: 9px; padding-bottom: 9px; }");
}  // namespace

// Creates a bold 12-point label in the secondary text colour.
QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* label = new DunapLabel(text, parent);
    label->setFont(DunapFonts::text(12, QFont::Bold));
    label->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textSecondary())));
    return label;
}

QLineEdit* textField(const QString& objectName, char32_t icon, const QString& hint,
                     QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(hint);
    field->setMinimumHeight(40);
    // Less padding than the theme's fields, so the signed-out window holds the whole page.
    field->setStyleSheet(authFieldPadding);
    // An icon of 0 adds no leading action, so the field holds only its hint.
    if (icon)
        field->addAction(DunapFonts::glyphIcon(icon, DunapColors::textMuted(), 20),
                         QLineEdit::LeadingPosition);
    return field;
}

// The field stays left-to-right even in a right-to-left interface, so a typed code keeps its digit
// order. The 6-pixel absolute letter spacing spreads the digits apart.
QLineEdit* codeField(const QString& objectName, const QString& hint, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(hint);
    field->setAlignment(Qt::AlignCenter);
    field->setLayoutDirection(Qt::LeftToRight);
    field->setMinimumHeight(44);
    QFont font = DunapFonts::text(20, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    field->setFont(font);
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    // Digit folding is attached here, so callers of codeField must not call asNumberField again.
    asNumberField(field);
    return field;
}

void asNumberField(QLineEdit* field) {
    TextFolding::asciiDigitsAsTyped(field);
}

// Appends to the existing sheet so that rules already there, such as the padding from textField,
// survive.
void hidePassword(QLineEdit* field) {
    field->setEchoMode(QLineEdit::Password);
    // The style's own mask character differs between styles.
    field->setStyleSheet(field->styleSheet() +
                         QStringLiteral(" QLineEdit { lineedit-password-character: 8226; }"));
}

// Hides the field first, so the crossed-eye icon it starts with matches its state. The action is
// named after the field, so "password" gives "password_reveal".
void addRevealButton(QLineEdit* passwordField) {
    hidePassword(passwordField);
    auto* reveal = passwordField->addAction(
        DunapFonts::glyphIcon(kVisibilityOff, DunapColors::textMuted(), 20),
        QLineEdit::TrailingPosition);
    reveal->setObjectName(passwordField->objectName() + QStringLiteral("_reveal"));
    // The field is the connection's context, so the slot is disconnected once the field is
    // destroyed.
    QObject::connect(reveal, &QAction::triggered, passwordField, [passwordField, reveal] {
        // The state is read from the echo mode itself rather than kept in a flag, so echo-mode
        // changes made elsewhere stay in step.
        const bool hidden = passwordField->echoMode() == QLineEdit::Password;
        passwordField->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
        // Crossed eye while hidden, open eye while shown.
        reveal->setIcon(DunapFonts::glyphIcon(hidden ? kVisibility : kVisibilityOff,
                                              DunapColors::textMuted(), 20));
    });
}

// WA_StyledBackground makes a plain QWidget paint its stylesheet background. The selector by
// object name keeps the border off the child labels. The fill is the error colour at 12% opacity.
ErrorBox::ErrorBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("auth_error_box"));
    setAttribute(Qt::WA_StyledBackground);
    QColor tint = DunapColors::error();
    tint.setAlphaF(0.12);
    setStyleSheet(
        QStringLiteral(
            "#auth_error_box { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(DunapStyleSheet::css(tint), DunapStyleSheet::css(DunapColors::error())));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    auto* icon = new DunapLabel(DunapFonts::glyph(kErrorIcon), this);
    icon->setFont(DunapFonts::icons(18));
    icon->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::error())));
    _text = new DunapLabel(this);
    _text->setObjectName(QStringLiteral("auth_error_text"));
    _text->setWordWrap(true);
    // Top alignment keeps the icon beside the first line when the message wraps.
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(_text, 1);
    hide();
}

// Any non-empty text shows the box, and an empty string clears and hides it.
void ErrorBox::setError(const QString& text) {
    _text->setText(text);
    setVisible(!text.isEmpty());
}

QString ErrorBox::text() const {
    return _text->text();
}

// Same pattern as ErrorBox, with the success colour at 14% opacity and centred bold text.
DevCodeBox::DevCodeBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("auth_dev_code_box"));
    setAttribute(Qt::WA_StyledBackground);
    QColor tint = DunapColors::success();
    tint.setAlphaF(0.14);
    setStyleSheet(
        QStringLiteral(
            "#auth_dev_code_box { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(DunapStyleSheet::css(tint), DunapStyleSheet::css(DunapColors::success())));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    _text = new DunapLabel(this);
    _text->setObjectName(QStringLiteral("auth_dev_code_text"));
    _text->setFont(DunapFonts::text(13, QFont::Bold));
    _text->setAlignment(Qt::AlignCenter);
    _text->setWordWrap(true);
    row->addWidget(_text);
    hide();
}

void DevCodeBox::setText(const QString& text) {
    _text->setText(text);
    setVisible(!text.isEmpty());
}

QString DevCodeBox::text() const {
    return _text->text();
}

// The disabled background is the accent darkened by darker(160), so a busy button still reads as
// the same button.
ActionButton::ActionButton(const QString& objectName, QWidget* parent) : QPushButton(parent) {
    setObjectName(objectName);
    setProperty("accent", true);
    setMinimumHeight(44);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(
        QStringLiteral(
            "QPushButton { background: %1; color: %2; border: none; border-radius: 10px; font-weight: 700; }"
            "QPushButton:disabled { background: %3; }")
            .arg(DunapStyleSheet::css(DunapColors::accent()),
                 DunapStyleSheet::css(DunapColors::onAccent()),
                 DunapStyleSheet::css(DunapColors::accent().darker(160))));
    // Each 16 ms tick adds 12 degrees: 360 / 12 = 30 ticks, about 480 ms for a full turn.
    _spin = new QTimer(this);
    _spin->setInterval(16);
    connect(_spin, &QTimer::timeout, this, [this] {
        // The modulo keeps the angle within 0 to 348, in steps of 12.
        _angle = (_angle + 12) % 360;
        update();
    });
}

// While busy, the new label is only stored; setBusy(false) puts it on the button.
void ActionButton::setLabel(const QString& text) {
    _label = text;
    if (!_busy) setText(text);
}

// Clearing the text keeps the spinner from being drawn over the label. Disabling the button stops
// further clicks while busy. The angle is not reset, so the next spin resumes where the last one
// stopped.
void ActionButton::setBusy(bool busy) {
    _busy = busy;
    setEnabled(!busy);
    setText(busy ? QString() : _label);
    if (busy) {
        _spin->start();
    } else {
        _spin->stop();
    }
}

// The spinner is drawn over the finished base button, in an 18×18 square at its centre. Qt's arc
// angles are in sixteenths of a degree, so the arc covers 270 degrees and leaves a 90-degree gap.
// The negated start angle makes a growing _angle turn the gap clockwise.
void ActionButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (!_busy) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r(0, 0, 18, 18);
    r.moveCenter(QRectF(rect()).center());
    p.setPen(QPen(DunapColors::onAccent(), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(r, -_angle * 16, 270 * 16);
}

// Flat, transparent, accent-coloured text with 4×6-pixel padding, underlined only on hover. The
// caller sets the text.
QPushButton* linkButton(const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // A short word must still make a target a pointer can hit: at least 44 wide.
    button->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: %1; border: none; background: transparent; padding: 4px 6px;"
            " min-width: 32px; }"
            "QPushButton:hover { text-decoration: underline; }")
            .arg(DunapStyleSheet::css(DunapColors::accent())));
    return button;
}

}  // namespace AuthForm
