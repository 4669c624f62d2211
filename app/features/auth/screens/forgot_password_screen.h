/*
 * Declares the two-step password reset screen. It uses AuthProvider for both requests and a
 * CaptchaLoader for the step 1 captcha, and it returns to its owner through the onBack callback.
 */
#pragma once

#include <QCoroTask>
#include <QWidget>
#include <functional>

class AppLocalizations;
class AuthApi;
class AuthProvider;
class CaptchaInputField;
class CaptchaLoader;
class QLabel;
class QLineEdit;
class QPushButton;
namespace AuthForm {
class ActionButton;
class ErrorBox;
}  // namespace AuthForm

// Setting a new password in two steps: phone and captcha, then the code and the new password.
class ForgotPasswordScreen : public QWidget {
    Q_OBJECT
  public:
    ForgotPasswordScreen(AppLocalizations& localizations, AuthProvider& auth, AuthApi& authApi,
                         std::function<void()> onBack, QWidget* parent = nullptr);

    // 1 while asking for the phone, 2 once a reset code was requested; it never goes back to 1.
    int step() const { return _step; }
    CaptchaLoader* captchaLoader() const { return _captchaLoader; }

  public slots:
    void refresh();

  private:
    QCoro::Task<void> _handleSendCode();
    QCoro::Task<void> _handleResetPassword();

    AppLocalizations& _l10n;
    AuthProvider& _auth;
    // Called by the back link and after a successful reset.
    std::function<void()> _onBack;
    int _step = 1;

    QPushButton* _backButton = nullptr;
    QLabel* _title = nullptr;
    AuthForm::ErrorBox* _errorBox = nullptr;
    QWidget* _step1 = nullptr;
    QWidget* _step2 = nullptr;
    QLineEdit* _phoneField = nullptr;
    CaptchaInputField* _captchaField = nullptr;
    CaptchaLoader* _captchaLoader = nullptr;
    AuthForm::ActionButton* _sendButton = nullptr;
    QLineEdit* _codeField = nullptr;
    QLineEdit* _newPasswordField = nullptr;
    AuthForm::ActionButton* _resetButton = nullptr;
};
