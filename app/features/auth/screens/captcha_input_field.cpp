/*
 * Lays out the captcha answer field next to either the captcha picture or a lone refresh button.
 * It uses a row at kRowWidth or wider and a column below that. Both refresh controls forward their
 * clicks as refreshRequested. setCaptchaImage decides which of the two is visible, and resizeEvent
 * rebuilds the layout only when the width crosses the threshold.
 */
#include "features/auth/screens/captcha_input_field.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QResizeEvent>
#include <QToolButton>

#include "core/theme/dunap_fonts.h"
#include "core/utils/upper_case_text_formatter.h"
#include "features/auth/screens/captcha_widget.h"

// The picture starts hidden, so the lone refresh button is the visible control until the first
// image arrives.
CaptchaInputField::CaptchaInputField(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CaptchaInputField"));
    _answer = new QLineEdit(this);
    _answer->setObjectName(QStringLiteral("captcha_answer_field"));
    // The answer is Latin whatever the interface language.
    _answer->setLayoutDirection(Qt::LeftToRight);
    _answer->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    UpperCaseTextFormatter::attach(_answer);
    _captcha = new CaptchaWidget(this);
    _captcha->hide();
    connect(_captcha, &CaptchaWidget::refreshRequested, this, &CaptchaInputField::refreshRequested);
    _refreshOnly = new QToolButton(this);
    _refreshOnly->setObjectName(QStringLiteral("captcha_load_button"));
    _refreshOnly->setAutoRaise(true);
    _refreshOnly->setFont(DunapFonts::icons(20));
    _refreshOnly->setText(DunapFonts::glyph(0xE5D5));
    connect(_refreshOnly, &QToolButton::clicked, this, &CaptchaInputField::refreshRequested);

    _layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(10);
    // _row already starts true, but the layout is still empty, so the early return in _applyLayout
    // is skipped and the row is built.
    _applyLayout(kRowWidth);
}

QString CaptchaInputField::answer() const {
    return _answer->text();
}

void CaptchaInputField::setHintText(const QString& hint) {
    _answer->setPlaceholderText(hint);
}

void CaptchaInputField::setRefreshTooltip(const QString& tooltip) {
    _refreshOnly->setToolTip(tooltip);
    _captcha->refreshButton()->setToolTip(tooltip);
}

// Exactly one of the picture and the lone refresh button is shown. nullopt hides the picture but
// leaves its last image in the widget.
void CaptchaInputField::setCaptchaImage(const std::optional<QString>& captchaImage) {
    if (captchaImage) _captcha->setCaptchaImage(*captchaImage);
    _captcha->setVisible(captchaImage.has_value());
    _refreshOnly->setVisible(!captchaImage.has_value());
}

void CaptchaInputField::setLoading(bool loading) {
    _captcha->setLoading(loading);
}

void CaptchaInputField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _applyLayout(event->size().width());
}

// The layout is rebuilt only when the width crosses kRowWidth: 379 gives a column and 380 a row.
// takeAt removes layout items only, so the widgets themselves are kept. A row puts the answer
// first, with stretch 1; a column puts the picture or button above the answer.
void CaptchaInputField::_applyLayout(int width) {
    const bool row = width >= kRowWidth;
    if (row == _row && _layout->count() > 0) return;
    _row = row;
    while (_layout->count() > 0) delete _layout->takeAt(0);
    QWidget* picture = _captcha->isVisibleTo(this) ? static_cast<QWidget*>(_captcha) : _refreshOnly;
    Q_UNUSED(picture);
    if (row) {
        _layout->setDirection(QBoxLayout::LeftToRight);
        _layout->addWidget(_answer, 1);
        _layout->addWidget(_captcha, 0);
        _layout->addWidget(_refreshOnly, 0);
    } else {
        _layout->setDirection(QBoxLayout::TopToBottom);
        _layout->addWidget(_captcha, 0, Qt::AlignLeading);
        _layout->addWidget(_refreshOnly, 0, Qt::AlignLeading);
        _layout->addWidget(_answer, 0);
    }
    if (!_captcha->isVisibleTo(this)) _refreshOnly->show();
}
