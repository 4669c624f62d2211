/*
 * Builds the two-step sign-up form and keeps it in sync with AuthProvider. Step 1 sends the phone
 * number and captcha answer through sendOtp with purpose "Registration". Step 2 submits the code,
 * username, email and password through register_. refresh() rewrites every translated text and
 * shows the step held in _step, and it runs on each provider or localization change, so the error,
 * development code and busy state follow the provider. A captcha answer is used only once: the
 * loader is renewed after every code request and on returning to step 1.
 */
#include "features/auth/screens/signup_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/widgets/dunap_label.h"
#include "features/auth/screens/auth_form_widgets.h"
#include "features/auth/screens/captcha_input_field.h"
#include "features/auth/screens/captcha_loader.h"
#include "features/auth/state/auth_provider.h"

namespace {
// Icon-font code points, turned into text by DunapFonts::glyph for the badge and the field icons.
constexpr char32_t kSignupPerson = 0xE7FD;
constexpr char32_t kPersonAdd = 0xE7FE;
constexpr char32_t kSignupLock = 0xE897;
constexpr char32_t kSignupPhone = 0xE0CD;
constexpr char32_t kEmail = 0xE0BE;

// Paints a 56×56 tile with corners of radius 16, filled with a diagonal gradient from the accent
// colour to a darker shade of it, and draws the icon centred at size 28 in the on-accent colour.
// The label is parented to parent, and its pointer is not kept.
QLabel* badge(char32_t icon, QWidget* parent) {
    QPixmap pixmap(56, 56);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 56, 56);
    g.setColorAt(0, DunapColors::accent());
    g.setColorAt(1, DunapColors::accent().darker(150));
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, 56, 56), 16, 16);
    p.fillPath(path, g);
    p.setFont(DunapFonts::icons(28));
    p.setPen(DunapColors::onAccent());
    p.drawText(pixmap.rect(), Qt::AlignCenter, DunapFonts::glyph(icon));
    auto* label = new DunapLabel(parent);
    label->setPixmap(pixmap);
    label->setFixedSize(56, 56);
    return label;
}
}  // namespace

// authApi is not stored; it is only handed to the CaptchaLoader, which is parented to this screen.
SignupScreen::SignupScreen(AppLocalizations& localizations, AuthProvider& auth, AuthApi& authApi,
                           std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), _l10n(localizations), _auth(auth), _onBack(std::move(onBack)) {
    setObjectName(QStringLiteral("SignupScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(badge(kPersonAdd, this), 0, Qt::AlignHCenter);
    _title = new DunapLabel(this);
    _title->setObjectName(QStringLiteral("signup_title"));
    _title->setFont(DunapFonts::text(22, QFont::Bold));
    _title->setAlignment(Qt::AlignCenter);
    column->addWidget(_title);
    _errorBox = new AuthForm::ErrorBox(this);
    _devCodeBox = new AuthForm::DevCodeBox(this);
    column->addWidget(_errorBox);
    column->addWidget(_devCodeBox);

    _step1 = new QWidget(this);
    auto* s1 = new QVBoxLayout(_step1);
    s1->setContentsMargins(0, 0, 0, 0);
    s1->setSpacing(6);
    _phoneLabel = AuthForm::fieldLabel(QString(), _step1);
    _phoneField = AuthForm::textField(QStringLiteral("signup_phone_field"), kSignupPhone,
                                      QStringLiteral("09123456789"), _step1);
    // Forced left-to-right so the digits keep their order whatever the interface direction.
    _phoneField->setLayoutDirection(Qt::LeftToRight);
    _captchaLabel = AuthForm::fieldLabel(QString(), _step1);
    _captchaField = new CaptchaInputField(_step1);
    _captchaLoader = new CaptchaLoader(authApi, _captchaField, this);
    _sendButton = new AuthForm::ActionButton(QStringLiteral("signup_send_code_button"), _step1);
    // The handler is a coroutine that checks, after its await, whether the screen still exists.
    connect(_sendButton, &QPushButton::clicked, this, [this] { startDetached(_handleSendOtp()); });
    s1->addWidget(_phoneLabel);
    s1->addWidget(_phoneField);
    s1->addSpacing(4);
    s1->addWidget(_captchaLabel);
    s1->addWidget(_captchaField);
    s1->addSpacing(6);
    s1->addWidget(_sendButton);
    column->addWidget(_step1);

    _step2 = new QWidget(this);
    auto* s2 = new QVBoxLayout(_step2);
    s2->setContentsMargins(0, 0, 0, 0);
    s2->setSpacing(6);
    _codeLabel = AuthForm::fieldLabel(QString(), _step2);
    _codeField =
        AuthForm::codeField(QStringLiteral("signup_code_field"), QStringLiteral("123456"), _step2);
    _usernameLabel = AuthForm::fieldLabel(QString(), _step2);
    _usernameField = AuthForm::textField(QStringLiteral("signup_username_field"), kSignupPerson,
                                         QStringLiteral("dunap_user"), _step2);
    _emailLabel = AuthForm::fieldLabel(QString(), _step2);
    _emailField = AuthForm::textField(QStringLiteral("signup_email_field"), kEmail,
                                      QStringLiteral("name@example.com"), _step2);
    _emailField->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    _emailField->setLayoutDirection(Qt::LeftToRight);
    _passwordLabel = AuthForm::fieldLabel(QString(), _step2);
    _passwordField = AuthForm::textField(QStringLiteral("signup_password_field"), kSignupLock,
                                         QString(8, QChar(0x2022)), _step2);
    AuthForm::addRevealButton(_passwordField);
    _registerButton = new AuthForm::ActionButton(QStringLiteral("signup_register_button"), _step2);
    connect(_registerButton, &QPushButton::clicked, this,
            [this] { startDetached(_handleRegister()); });
    _backToPhoneButton =
        AuthForm::linkButton(QStringLiteral("signup_back_to_phone_button"), _step2);
    // Going back keeps the phone number already typed; only the step and the captcha change.
    connect(_backToPhoneButton, &QPushButton::clicked, this, [this] {
        _step = 1;
        _captchaLoader->renew();  // the one shown was spent on the code request
        refresh();
    });
    // The casts give the initializer list a single element type, since it otherwise mixes QLabel
    // and QLineEdit pointers.
    for (QWidget* w :
         {static_cast<QWidget*>(_codeLabel), static_cast<QWidget*>(_codeField),
          static_cast<QWidget*>(_usernameLabel), static_cast<QWidget*>(_usernameField),
          static_cast<QWidget*>(_emailLabel), static_cast<QWidget*>(_emailField),
          static_cast<QWidget*>(_passwordLabel), static_cast<QWidget*>(_passwordField)})
        s2->addWidget(w);
    s2->addSpacing(6);
    s2->addWidget(_registerButton);
    s2->addWidget(_backToPhoneButton, 0, Qt::AlignCenter);
    column->addWidget(_step2);

    auto* loginRow = new QHBoxLayout;
    loginRow->addStretch(1);
    _haveAccount = new DunapLabel(this);
    _haveAccount->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textMuted())));
    _loginButton = AuthForm::linkButton(QStringLiteral("signup_login_button"), this);
    connect(_loginButton, &QPushButton::clicked, this, [this] { _onBack(); });
    loginRow->addWidget(_haveAccount);
    loginRow->addWidget(_loginButton);
    loginRow->addStretch(1);
    column->addLayout(loginRow);

    // With these connections, every provider or language change redraws the texts, the error, the
    // development code and the busy buttons.
    connect(&_auth, &AuthProvider::changed, this, &SignupScreen::refresh);
    connect(&_l10n, &AppLocalizations::changed, this, &SignupScreen::refresh);
    // Texts are set before the first captcha is requested, so the form is never shown without
    // labels.
    refresh();
    _captchaLoader->load();
}

void SignupScreen::refresh() {
    const auto& t = _l10n;
    _title->setText(t.t("auth.createAnAccount"));
    // The provider's error key is translated here; it becomes an empty string when there is none.
    _errorBox->setError(_auth.error() ? t.translateError(*_auth.error()) : QString());
    _devCodeBox->setText(_auth.devCode() ? t.t("auth.devCodeHint", {{"code", *_auth.devCode()}})
                                         : QString());
    _phoneLabel->setText(t.t("auth.phoneNumber"));
    _captchaLabel->setText(t.t("auth.securityCode"));
    _captchaField->setHintText(t.t("auth.enterCode"));
    _captchaField->setRefreshTooltip(t.t("auth.refreshCaptcha"));
    _sendButton->setLabel(t.t("auth.sendVerificationCode"));
    _codeLabel->setText(t.t("auth.verificationCode"));
    _usernameLabel->setText(t.t("auth.username"));
    _emailLabel->setText(t.t("auth.email"));
    _passwordLabel->setText(t.t("auth.password"));
    _registerButton->setLabel(t.t("auth.completeRegistration"));
    _backToPhoneButton->setText(t.t("auth.backToPhoneStep"));
    _haveAccount->setText(t.t("auth.alreadyHaveAccount"));
    _loginButton->setText(t.t("auth.login"));
    // _step only ever holds 1 or 2, so exactly one step is visible.
    _step1->setVisible(_step == 1);
    _step2->setVisible(_step == 2);
    // Both buttons show busy while any provider request runs, which covers a code request as well
    // as a registration.
    _sendButton->setBusy(_auth.isLoading());
    _registerButton->setBusy(_auth.isLoading());
}

// Sends the registration code. An empty phone number returns at once, with no request and no new
// captcha.
QCoro::Task<void> SignupScreen::_handleSendOtp() {
    const QString phone = _phoneField->text().trimmed();
    if (phone.isEmpty()) co_return;
    // The await can outlive the screen, so the QPointer is checked before any member is touched.
    QPointer<SignupScreen> self(this);
    const auto code =
        co_await _auth.sendOtp(phone, QStringLiteral("Registration"), _captchaLoader->captchaId(),
                               _captchaField->answer().trimmed());
    if (!self) co_return;
    _captchaLoader->renew();  // spent, whether the request succeeded or not
    // sendOtp yields no value both on failure and on a success without a development code.
    // lastCodeRequestSucceeded tells those two cases apart. For example, a reply without devCode
    // still moves the form to step 2, with the code field left empty.
    if (code || _auth.lastCodeRequestSucceeded()) {
        _step = 2;
        // In development the code comes back in the reply and is filled in for the user.
        if (code) _codeField->setText(*code);
        refresh();
    }
}

// Registers the account and signs in through the provider. On success, and only if the screen
// still exists, onBack leaves this screen.
QCoro::Task<void> SignupScreen::_handleRegister() {
    QPointer<SignupScreen> self(this);
    // The password is passed untrimmed, so leading or trailing spaces stay part of it.
    const bool ok = co_await _auth.register_(
        _phoneField->text().trimmed(), _codeField->text().trimmed(),
        _usernameField->text().trimmed(), _emailField->text().trimmed(), _passwordField->text());
    if (ok && self) _onBack();
}
