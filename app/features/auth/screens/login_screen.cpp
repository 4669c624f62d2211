/*
 * Builds the sign-in screen inside a DesktopAuthShell: a login page with password and code tabs,
 * which the sign-up and password-reset pages replace while they are open. The code tab's widgets
 * are made by _buildCodeParts the first time that tab is chosen, so refresh checks _otpSection
 * before touching them. refresh derives every text, tab style and visible part from _isOtpMode,
 * _otpSent and the provider's state, and it runs on each provider or language change. Requests run
 * as detached coroutines. The captcha loader is shared by both tabs and is renewed after a failed
 * password login, after each code request and when the code step is left.
 */
#include "features/auth/screens/login_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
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
#include "features/auth/screens/desktop_auth_shell.h"
#include "features/auth/screens/forgot_password_screen.h"
#include "features/auth/screens/signup_screen.h"
#include "features/auth/state/auth_provider.h"

namespace {
constexpr char32_t kPerson = 0xE7FD;
constexpr char32_t kLoginLock = 0xE897;
constexpr char32_t kLoginPhone = 0xE0CD;

// Style for a tab of the mode switch: the selected one is filled with the accent colour and the
// other is transparent.
QString modeStyle(bool selected) {
    return selected
               ? QStringLiteral(
                     "QPushButton { background: %1; color: %2; border: none; border-radius: 8px; font-weight: 700; padding: 6px; }")
                     .arg(DunapStyleSheet::css(DunapColors::accent()),
                          DunapStyleSheet::css(DunapColors::onAccent()))
               : QStringLiteral(
                     "QPushButton { background: transparent; color: %1; border: none; border-radius: 8px; padding: 6px; }")
                     .arg(DunapStyleSheet::css(DunapColors::textSecondary()));
}

// Showing a widget that shows with its parent anyway (never hidden, its page not on screen
// yet) would polish it and lay its page out once more before the window's own first layout.
void setLoginPartShown(QWidget* part, bool shown) {
    // Hiding always goes through; showing is skipped for a part that is not explicitly hidden.
    // Example: at start _passwordSection was never hidden, so showing it does nothing.
    if (shown && !part->isHidden()) return;
    part->setVisible(shown);
}

// Setting a sheet again, even the same one, restyles the widget.
void setLoginSheet(QWidget* widget, const QString& sheet) {
    if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

}  // namespace

LoginScreen::LoginScreen(AppLocalizations& localizations, AuthProvider& auth, AuthApi& authApi,
                         QWidget* parent)
    : QWidget(parent), _l10n(localizations), _auth(auth), _authApi(authApi) {
    setObjectName(QStringLiteral("LoginScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _shell = new DesktopAuthShell(this);
    layout->addWidget(_shell);
    _buildLoginPage();
    _shell->setPage(_loginPage);
    // Texts and visibility are set only in refresh, driven by provider and language changes.
    connect(&_auth, &AuthProvider::changed, this, &LoginScreen::refresh);
    connect(&_l10n, &AppLocalizations::changed, this, &LoginScreen::refresh);
    refresh();
    _captchaLoader->load();
}

void LoginScreen::_buildLoginPage() {
    // Made under pageParent, so setPage adds it without moving it to another parent.
    _loginPage = new QWidget(_shell->pageParent());
    _loginPage->setObjectName(QStringLiteral("login_page"));
    auto* column = new QVBoxLayout(_loginPage);
    column->setContentsMargins(0, 0, 0, 0);
    // Tight enough that an error box still leaves the sign-up line in the signed-out window.
    column->setSpacing(6);

    _title = new DunapLabel(_loginPage);
    _title->setObjectName(QStringLiteral("login_title"));
    _title->setFont(DunapFonts::text(24, QFont::Bold));
    _subtitle = new DunapLabel(_loginPage);
    _subtitle->setFont(DunapFonts::text(13));
    _subtitle->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textMuted())));
    column->addWidget(_title);
    column->addWidget(_subtitle);

    auto* modeSwitch = new QWidget(_loginPage);
    modeSwitch->setObjectName(QStringLiteral("login_mode_switch"));
    // A plain QWidget paints its style-sheet background only with this attribute.
    modeSwitch->setAttribute(Qt::WA_StyledBackground);
    modeSwitch->setStyleSheet(
        QStringLiteral("#login_mode_switch { background: %1; border-radius: 10px; }")
            .arg(DunapStyleSheet::css(DunapColors::raised())));
    auto* modeRow = new QHBoxLayout(modeSwitch);
    modeRow->setContentsMargins(3, 3, 3, 3);
    modeRow->setSpacing(4);
    _passwordModeButton = new QPushButton(modeSwitch);
    _passwordModeButton->setObjectName(QStringLiteral("login_password_mode"));
    _otpModeButton = new QPushButton(modeSwitch);
    _otpModeButton->setObjectName(QStringLiteral("login_otp_mode"));
    // Equal stretch gives both tabs the same width.
    modeRow->addWidget(_passwordModeButton, 1);
    modeRow->addWidget(_otpModeButton, 1);
    connect(_passwordModeButton, &QPushButton::clicked, this, [this] { _setOtpMode(false); });
    connect(_otpModeButton, &QPushButton::clicked, this, [this] { _setOtpMode(true); });
    column->addWidget(modeSwitch);

    _errorBox = new AuthForm::ErrorBox(_loginPage);
    _devCodeBox = new AuthForm::DevCodeBox(_loginPage);
    column->addWidget(_errorBox);
    column->addWidget(_devCodeBox);

    _passwordSection = new QWidget(_loginPage);
    auto* pw = new QVBoxLayout(_passwordSection);
    pw->setContentsMargins(0, 0, 0, 0);
    pw->setSpacing(4);
    // Label and placeholder texts are set in refresh, so a language change renews them.
    _identityLabel = AuthForm::fieldLabel(QString(), _passwordSection);
    _identityField = AuthForm::textField(QStringLiteral("login_identity_field"), kPerson, QString(),
                                         _passwordSection);
    _passwordLabel = AuthForm::fieldLabel(QString(), _passwordSection);
    _passwordField = AuthForm::textField(QStringLiteral("login_password_field"), kLoginLock,
                                         QString(8, QChar(0x2022)), _passwordSection);
    AuthForm::addRevealButton(_passwordField);
    pw->addWidget(_identityLabel);
    pw->addWidget(_identityField);
    pw->addWidget(_passwordLabel);
    pw->addWidget(_passwordField);
    column->addWidget(_passwordSection);

    _captchaRow = new QWidget(_loginPage);
    auto* captcha = new QVBoxLayout(_captchaRow);
    captcha->setContentsMargins(0, 0, 0, 0);
    captcha->setSpacing(4);
    _captchaLabel = AuthForm::fieldLabel(QString(), _captchaRow);
    _captchaField = new CaptchaInputField(_captchaRow);
    captcha->addWidget(_captchaLabel);
    captcha->addWidget(_captchaField);
    column->addWidget(_captchaRow);
    // One loader serves both tabs: the password login and the code request each send its id and
    // the field's answer.
    _captchaLoader = new CaptchaLoader(_authApi, _captchaField, this);

    _forgotButton =
        AuthForm::linkButton(QStringLiteral("login_forgot_password_button"), _loginPage);
    connect(_forgotButton, &QPushButton::clicked, this,
            [this] { _showPage(Page::forgotPassword); });
    // On the right in both directions, as the design puts it.
    column->addWidget(_forgotButton, 0, Qt::AlignRight | Qt::AlignAbsolute);

    _loginButton = new AuthForm::ActionButton(QStringLiteral("login_button"), _loginPage);
    // One button serves both tabs, and _handleLogin picks the request by the current mode.
    connect(_loginButton, &QPushButton::clicked, this, &LoginScreen::_handleLogin);
    column->addWidget(_loginButton);

    // Stretches on both sides centre the prompt and its link.
    auto* registerRow = new QHBoxLayout;
    registerRow->addStretch(1);
    _needAccount = new DunapLabel(_loginPage);
    _needAccount->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textMuted())));
    _registerButton = AuthForm::linkButton(QStringLiteral("login_register_button"), _loginPage);
    connect(_registerButton, &QPushButton::clicked, this, [this] { _showPage(Page::signup); });
    registerRow->addWidget(_needAccount);
    registerRow->addWidget(_registerButton);
    registerRow->addStretch(1);
    column->addLayout(registerRow);
}

// The code sign-in's parts, made when that tab is first chosen: most sign-ins never show them.
void LoginScreen::_buildCodeParts() {
    // Built only once; every later switch to the code tab returns here.
    if (_otpSection) return;
    // The page's layout is the QVBoxLayout made in _buildLoginPage.
    auto* column = static_cast<QVBoxLayout*>(_loginPage->layout());
    // Made after the rest, they would come last in the focus chain: each goes after what
    // precedes it on the page.
    QWidget* beforeSendCode = _forgotButton->previousInFocusChain();
    while (beforeSendCode->focusPolicy() == Qt::NoFocus)
        beforeSendCode = beforeSendCode->previousInFocusChain();

    _otpSection = new QWidget(_loginPage);
    auto* otp = new QVBoxLayout(_otpSection);
    otp->setContentsMargins(0, 0, 0, 0);
    otp->setSpacing(4);
    _phoneLabel = AuthForm::fieldLabel(QString(), _otpSection);
    _phoneField = AuthForm::textField(QStringLiteral("login_phone_field"), kLoginPhone,
                                      QStringLiteral("09123456789"), _otpSection);
    _phoneField->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    _phoneField->setLayoutDirection(Qt::LeftToRight);
    otp->addWidget(_phoneLabel);
    otp->addWidget(_phoneField);
    // Placed before the captcha row, so the page reads: password section, phone section, captcha,
    // then the buttons.
    column->insertWidget(column->indexOf(_captchaRow), _otpSection);

    _sendCodeButton =
        new AuthForm::ActionButton(QStringLiteral("login_send_code_button"), _loginPage);
    connect(_sendCodeButton, &QPushButton::clicked, this, &LoginScreen::_handleSendCode);
    // Both this and the code step are inserted at the forgot link's index, so the send button and
    // then the code step sit just above the link.
    column->insertWidget(column->indexOf(_forgotButton), _sendCodeButton);

    _codeStep = new QWidget(_loginPage);
    auto* code = new QVBoxLayout(_codeStep);
    code->setContentsMargins(0, 0, 0, 0);
    code->setSpacing(4);
    _codeLabel = AuthForm::fieldLabel(QString(), _codeStep);
    _codeField = AuthForm::codeField(QStringLiteral("login_code_field"), QStringLiteral("123456"),
                                     _codeStep);
    _changePhoneButton =
        AuthForm::linkButton(QStringLiteral("login_change_phone_button"), _codeStep);
    connect(_changePhoneButton, &QPushButton::clicked, this, [this] {
        // Back to the send step: refresh shows the send button and captcha row again and hides the
        // code step.
        _otpSent = false;
        // The captcha comes back with the send button; it may have expired meanwhile.
        _captchaLoader->renew();
        refresh();
    });
    code->addWidget(_codeLabel);
    code->addWidget(_codeField);
    code->addWidget(_changePhoneButton, 0, Qt::AlignCenter);
    column->insertWidget(column->indexOf(_forgotButton), _codeStep);

    // Resulting chain: password field, phone field, then the send button, code field and
    // change-phone link.
    setTabOrder(_passwordField, _phoneField);
    setTabOrder(beforeSendCode, _sendCodeButton);
    setTabOrder(_sendCodeButton, _codeField);
    setTabOrder(_codeField, _changePhoneButton);
}

void LoginScreen::refresh() {
    const auto& t = _l10n;
    _shell->setHeroTexts(t.t("auth.welcomeBack"), t.t("auth.weAreExcited"));
    _title->setText(t.t("auth.welcomeBack"));
    _subtitle->setText(t.t("auth.weAreExcited"));
    _passwordModeButton->setText(t.t("auth.loginWithPassword"));
    _otpModeButton->setText(t.t("auth.loginWithOtp"));
    // setLoginSheet skips the sheet that did not change, so only the tab whose state changed is
    // restyled.
    setLoginSheet(_passwordModeButton, modeStyle(!_isOtpMode));
    setLoginSheet(_otpModeButton, modeStyle(_isOtpMode));
    _errorBox->setError(_auth.error() ? t.translateError(*_auth.error()) : QString());
    // A code is of no use on the password tab.
    _devCodeBox->setText(_auth.devCode() && _isOtpMode
                             ? t.t("auth.devCodeHint", {{"code", *_auth.devCode()}})
                             : QString());
    _identityLabel->setText(t.t("auth.identityLabel"));
    _identityField->setPlaceholderText(t.t("auth.identityPlaceholder"));
    _passwordLabel->setText(t.t("auth.password"));
    _captchaLabel->setText(t.t("auth.securityCode"));
    _captchaField->setHintText(t.t("auth.enterCode"));
    _captchaField->setRefreshTooltip(t.t("auth.refreshCaptcha"));
    _forgotButton->setText(t.t("auth.forgotPasswordPrompt"));
    _loginButton->setLabel(t.t("auth.login"));
    _needAccount->setText(t.t("auth.needAnAccount"));
    _registerButton->setText(t.t("auth.register"));

    // Until the code tab is first chosen, only the password parts are managed.
    if (_otpSection) {
        _phoneLabel->setText(t.t("auth.phoneNumber"));
        _sendCodeButton->setLabel(t.t("auth.sendCode"));
        _codeLabel->setText(t.t("auth.verificationCode"));
        _changePhoneButton->setText(t.t("auth.changePhone"));
        // Example: on the code tab after a code was sent, the phone section, code step and login
        // button show, while the send button, captcha row, password section and forgot link are
        // hidden.
        setLoginPartShown(_otpSection, _isOtpMode);
        setLoginPartShown(_sendCodeButton, _isOtpMode && !_otpSent);
        setLoginPartShown(_codeStep, _isOtpMode && _otpSent);
        _sendCodeButton->setBusy(_auth.isLoading());
    }
    setLoginPartShown(_passwordSection, !_isOtpMode);
    // The captcha is needed for the password login and for requesting a code, but not for the code
    // login.
    setLoginPartShown(_captchaRow, !_isOtpMode || !_otpSent);
    setLoginPartShown(_forgotButton, !_isOtpMode);
    setLoginPartShown(_loginButton, !_isOtpMode || _otpSent);
    _loginButton->setBusy(_auth.isLoading());
}

void LoginScreen::_showPage(Page page) {
    // An error from the page being left is not carried to the next one.
    _auth.clearError();
    _page = page;
    const auto onBack = [this] {
        _showPage(Page::login);
    };
    // Any sign-up or reset page is deleted only after the current event, so a page that calls
    // onBack from its own click handler is not deleted while that handler runs. Each visit builds
    // a new page.
    if (_signup) _signup->deleteLater();
    if (_forgot) _forgot->deleteLater();
    switch (page) {
        case Page::login:
            _shell->setPage(_loginPage);
            break;
        case Page::signup:
            _signup = new SignupScreen(_l10n, _auth, _authApi, onBack, _shell->pageParent());
            _shell->setPage(_signup);
            break;
        case Page::forgotPassword:
            _forgot =
                new ForgotPasswordScreen(_l10n, _auth, _authApi, onBack, _shell->pageParent());
            _shell->setPage(_forgot);
            break;
    }
}

void LoginScreen::_setOtpMode(bool otp) {
    // Leaving the code step: the captcha shown next must be one the back-end still holds.
    if (otp != _isOtpMode && _otpSent) _captchaLoader->renew();
    // Built before the refreshes below, which manage these parts once _otpSection exists.
    if (otp) _buildCodeParts();
    _isOtpMode = otp;
    _auth.clearError();  // notifies, which refreshes
    refresh();
}

void LoginScreen::_handleLogin() {
    if (_isOtpMode) {
        startDetached(_codeLogin());
    } else {
        startDetached(_passwordLogin());
    }
}

void LoginScreen::_handleSendCode() {
    startDetached(_requestCode());
}

QCoro::Task<void> LoginScreen::_passwordLogin() {
    QPointer<LoginScreen> self(this);
    const bool ok =
        co_await _auth.login(_identityField->text().trimmed(), _passwordField->text(),
                             _captchaLoader->captchaId(), _captchaField->answer().trimmed());
    // A failed password login renews the captcha, unless the screen was deleted while waiting.
    if (!ok && self) _captchaLoader->renew();
}

QCoro::Task<void> LoginScreen::_requestCode() {
    QPointer<LoginScreen> self(this);
    const auto code =
        co_await _auth.sendOtp(_phoneField->text().trimmed(), QStringLiteral("Login"),
                               _captchaLoader->captchaId(), _captchaField->answer().trimmed());
    if (!self) co_return;
    _captchaLoader->renew();  // spent, whether the request succeeded or not
    // The code step opens when a code came back or the provider reports the request went through,
    // and a returned code is filled in.
    if (code || _auth.lastCodeRequestSucceeded()) {
        _otpSent = true;
        if (code) _codeField->setText(*code);
        refresh();
    }
}

QCoro::Task<void> LoginScreen::_codeLogin() {
    // No member of the screen is used after the await, so there is no QPointer check; errors
    // appear through refresh.
    co_await _auth.loginWithOtp(_phoneField->text().trimmed(), _codeField->text().trimmed());
}
