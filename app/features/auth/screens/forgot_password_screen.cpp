/*
 * Runs a two-step password reset form. Step 1 sends the phone number with a captcha answer; on
 * success the screen moves to step 2, which sends the code and new password and calls onBack if
 * that succeeds. refresh derives every text, the visible step and the busy state of both buttons
 * from _step and the provider, and it runs on each AuthProvider or localization change. Both
 * requests run as detached coroutines. Each checks a QPointer after its await because the screen
 * can be deleted while waiting.
 */
#include "features/auth/screens/forgot_password_screen.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/localization/app_localizations.h"
#include "core/theme/dunap_fonts.h"
#include "core/utils/async.h"
#include "core/widgets/dunap_label.h"
#include "features/auth/screens/auth_form_widgets.h"
#include "features/auth/screens/captcha_input_field.h"
#include "features/auth/screens/captcha_loader.h"
#include "features/auth/state/auth_provider.h"

namespace {
constexpr char32_t kLock = 0xE897;
constexpr char32_t kPhone = 0xE0CD;
}  // namespace

ForgotPasswordScreen::ForgotPasswordScreen(AppLocalizations& localizations, AuthProvider& auth,
                                           AuthApi& authApi, std::function<void()> onBack,
                                           QWidget* parent)
    : QWidget(parent), _l10n(localizations), _auth(auth), _onBack(std::move(onBack)) {
    setObjectName(QStringLiteral("ForgotPasswordScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    _backButton = AuthForm::linkButton(QStringLiteral("forgot_back_button"), this);
    connect(_backButton, &QPushButton::clicked, this, [this] { _onBack(); });
    column->addWidget(_backButton, 0, Qt::AlignLeading);
    _title = new DunapLabel(this);
    _title->setObjectName(QStringLiteral("forgot_title"));
    _title->setFont(DunapFonts::text(18, QFont::Bold));
    _title->setAlignment(Qt::AlignCenter);
    _title->setWordWrap(true);
    column->addWidget(_title);
    _errorBox = new AuthForm::ErrorBox(this);
    column->addWidget(_errorBox);

    _step1 = new QWidget(this);
    auto* s1 = new QVBoxLayout(_step1);
    s1->setContentsMargins(0, 0, 0, 0);
    s1->setSpacing(8);
    _phoneField =
        AuthForm::textField(QStringLiteral("forgot_phone_field"), kPhone, QString(), _step1);
    // Phone digits stay left to right even in a right-to-left layout.
    _phoneField->setLayoutDirection(Qt::LeftToRight);
    AuthForm::asNumberField(_phoneField);
    _captchaField = new CaptchaInputField(_step1);
    // Owned by the screen. It works on _captchaField and supplies the captcha id sent with the
    // reset request.
    _captchaLoader = new CaptchaLoader(authApi, _captchaField, this);
    _sendButton = new AuthForm::ActionButton(QStringLiteral("forgot_send_code_button"), _step1);
    // The coroutine is started and not awaited, so the click handler returns at once.
    connect(_sendButton, &QPushButton::clicked, this, [this] { startDetached(_handleSendCode()); });
    s1->addWidget(_phoneField);
    s1->addWidget(_captchaField);
    s1->addWidget(_sendButton);
    column->addWidget(_step1);

    _step2 = new QWidget(this);
    auto* s2 = new QVBoxLayout(_step2);
    s2->setContentsMargins(0, 0, 0, 0);
    s2->setSpacing(8);
    _codeField = AuthForm::codeField(QStringLiteral("forgot_code_field"), QString(), _step2);
    _newPasswordField =
        AuthForm::textField(QStringLiteral("forgot_new_password_field"), kLock, QString(), _step2);
    AuthForm::hidePassword(_newPasswordField);
    _resetButton = new AuthForm::ActionButton(QStringLiteral("forgot_reset_button"), _step2);
    connect(_resetButton, &QPushButton::clicked, this,
            [this] { startDetached(_handleResetPassword()); });
    s2->addWidget(_codeField);
    s2->addWidget(_newPasswordField);
    s2->addWidget(_resetButton);
    column->addWidget(_step2);

    // Through refresh, the error text and busy state follow the provider and all texts follow the
    // language.
    connect(&_auth, &AuthProvider::changed, this, &ForgotPasswordScreen::refresh);
    connect(&_l10n, &AppLocalizations::changed, this, &ForgotPasswordScreen::refresh);
    refresh();
    _captchaLoader->load();
}

void ForgotPasswordScreen::refresh() {
    const auto& t = _l10n;
    const bool rtl = t.isRtl();
    // The arrow points toward the start edge: rightward in right-to-left languages, leftward
    // otherwise.
    _backButton->setText((rtl ? QStringLiteral("\u2192 ") : QStringLiteral("\u2190 ")) +
                         t.t("auth.login"));
    _title->setText(_step == 1 ? t.t("auth.enterPhoneForReset") : t.t("auth.enterNewPassword"));
    _errorBox->setError(_auth.error() ? t.translateError(*_auth.error()) : QString());
    _phoneField->setPlaceholderText(t.t("auth.phoneNumber"));
    _captchaField->setHintText(t.t("auth.securityCode"));
    _captchaField->setRefreshTooltip(t.t("auth.refreshCaptcha"));
    _sendButton->setLabel(t.t("auth.sendVerificationCode"));
    _codeField->setPlaceholderText(t.t("auth.verificationCode"));
    _newPasswordField->setPlaceholderText(t.t("auth.newPassword"));
    _resetButton->setLabel(t.t("auth.resetPassword"));
    // Exactly one step is visible, since _step is only ever 1 or 2.
    _step1->setVisible(_step == 1);
    _step2->setVisible(_step == 2);
    // Both buttons show busy while any provider request runs, whichever step is on screen.
    _sendButton->setBusy(_auth.isLoading());
    _resetButton->setBusy(_auth.isLoading());
}

QCoro::Task<void> ForgotPasswordScreen::_handleSendCode() {
    const QString phone = _phoneField->text().trimmed();
    // An empty phone number sends nothing and shows no error.
    if (phone.isEmpty()) co_return;
    QPointer<ForgotPasswordScreen> self(this);
    const bool ok = co_await _auth.requestPasswordReset(phone, _captchaLoader->captchaId(),
                                                        _captchaField->answer().trimmed());
    // The screen was deleted while waiting, so none of its members may be touched.
    if (!self) co_return;
    if (ok) {
        // Step 2 shows no captcha and there is no way back to step 1.
        _step = 2;
        // When the provider holds a devCode, it is filled into the code field.
        if (_auth.devCode()) _codeField->setText(*_auth.devCode());
        refresh();
    } else {
        // After a failed request a new captcha is loaded before the next try.
        _captchaLoader->renew();
    }
}

QCoro::Task<void> ForgotPasswordScreen::_handleResetPassword() {
    QPointer<ForgotPasswordScreen> self(this);
    // The phone comes from the step 1 field, which keeps its text because step 1 is only hidden.
    const bool ok = co_await _auth.resetPassword(
        _phoneField->text().trimmed(), _codeField->text().trimmed(), _newPasswordField->text());
    // A failure leaves the screen on step 2, and the provider's error reaches it through refresh.
    if (ok && self) _onBack();
}
