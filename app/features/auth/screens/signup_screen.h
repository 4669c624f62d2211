/*
 * Declares SignupScreen. step() reports 1 (phone and captcha) or 2 (code and account data), and
 * captchaLoader() exposes the loader the screen creates as its child. Of the three services passed
 * in, only AppLocalizations and AuthProvider are kept, by reference; AuthApi goes only to the
 * loader.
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
class DevCodeBox;
class ErrorBox;
}  // namespace AuthForm

// Creating an account in two steps: phone and captcha, then the code and the account data.
class SignupScreen : public QWidget {
    Q_OBJECT
  public:
    // onBack is called after a successful registration and when the login link is clicked.
    SignupScreen(AppLocalizations& localizations, AuthProvider& auth, AuthApi& authApi,
                 std::function<void()> onBack, QWidget* parent = nullptr);

    // Either 1 or 2; only the send-code success and the back-to-phone button change it.
    int step() const { return _step; }
    CaptchaLoader* captchaLoader() const { return _captchaLoader; }

  public slots:
    void refresh();

  private:
    // Both are coroutines awaiting AuthProvider, and each checks through a QPointer that the
    // screen still exists after the await.
    QCoro::Task<void> _handleSendOtp();
    QCoro::Task<void> _handleRegister();

    // References, so the localizations and the provider must outlive the screen.
    AppLocalizations& _l10n;
    AuthProvider& _auth;
    std::function<void()> _onBack;
    int _step = 1;

    QLabel* _title = nullptr;
    AuthForm::ErrorBox* _errorBox = nullptr;
    AuthForm::DevCodeBox* _devCodeBox = nullptr;
    QWidget* _badge = nullptr;  // only above step 1: step 2 needs its room
    QWidget* _step1 = nullptr;
    QWidget* _step2 = nullptr;
    QLabel* _phoneLabel = nullptr;
    QLineEdit* _phoneField = nullptr;
    QLabel* _captchaLabel = nullptr;
    CaptchaInputField* _captchaField = nullptr;
    CaptchaLoader* _captchaLoader = nullptr;
    AuthForm::ActionButton* _sendButton = nullptr;
    QLabel* _codeLabel = nullptr;
    QLineEdit* _codeField = nullptr;
    QLabel* _usernameLabel = nullptr;
    QLineEdit* _usernameField = nullptr;
    QLabel* _emailLabel = nullptr;
    QLineEdit* _emailField = nullptr;
    QLabel* _passwordLabel = nullptr;
    QLineEdit* _passwordField = nullptr;
    AuthForm::ActionButton* _registerButton = nullptr;
    QPushButton* _backToPhoneButton = nullptr;
    QLabel* _haveAccount = nullptr;
    QPushButton* _loginButton = nullptr;
};
