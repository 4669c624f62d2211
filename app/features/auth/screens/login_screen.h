/*
 * Declares the screen shown while signed out, which switches between a login page and the sign-up
 * and password-reset screens according to Page. The login page has two modes, password and phone
 * code, tracked by _isOtpMode and _otpSent. Its sign-in and code requests run as QCoro coroutines.
 * The sign-up and reset screens are held through QPointer, so a destroyed screen reads as null
 * instead of dangling.
 */
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class AppLocalizations;
class AuthApi;
class AuthProvider;
class CaptchaInputField;
class CaptchaLoader;
class DesktopAuthShell;
class ForgotPasswordScreen;
class QLabel;
class QLineEdit;
class QPushButton;
class SignupScreen;
namespace AuthForm {
class ActionButton;
class DevCodeBox;
class ErrorBox;
}  // namespace AuthForm

// What the window shows while nobody is signed in: the login page, or the sign-up and
// password-reset pages, in the signed-out frame.
class LoginScreen : public QWidget {
    Q_OBJECT
  public:
    // The page currently shown, as reported by page(); the screen starts on login.
    enum class Page { login, signup, forgotPassword };

    LoginScreen(AppLocalizations& localizations, AuthProvider& auth, AuthApi& authApi,
                QWidget* parent = nullptr);

    Page page() const { return _page; }
    bool isOtpMode() const { return _isOtpMode; }
    bool otpSent() const { return _otpSent; }
    CaptchaLoader* captchaLoader() const { return _captchaLoader; }

  public slots:
    void refresh();

  private:
    void _buildLoginPage();
    void _buildCodeParts();
    void _showPage(Page page);
    void _setOtpMode(bool otp);
    void _handleLogin();
    void _handleSendCode();
    QCoro::Task<void> _passwordLogin();
    QCoro::Task<void> _requestCode();
    QCoro::Task<void> _codeLogin();

    // These are held by reference, so the localizations, provider and API must outlive this
    // screen.
    AppLocalizations& _l10n;
    AuthProvider& _auth;
    AuthApi& _authApi;
    Page _page = Page::login;
    bool _isOtpMode = false;
    bool _otpSent = false;

    DesktopAuthShell* _shell = nullptr;
    QWidget* _loginPage = nullptr;
    // Held as QPointer rather than raw pointers: if either screen is deleted, these become null.
    QPointer<SignupScreen> _signup;
    QPointer<ForgotPasswordScreen> _forgot;

    QLabel* _title = nullptr;
    QLabel* _subtitle = nullptr;
    QPushButton* _passwordModeButton = nullptr;
    QPushButton* _otpModeButton = nullptr;
    AuthForm::ErrorBox* _errorBox = nullptr;
    AuthForm::DevCodeBox* _devCodeBox = nullptr;
    QWidget* _passwordSection = nullptr;
    QLabel* _identityLabel = nullptr;
    QLineEdit* _identityField = nullptr;
    QLabel* _passwordLabel = nullptr;
    QLineEdit* _passwordField = nullptr;
    QWidget* _otpSection = nullptr;
    QLabel* _phoneLabel = nullptr;
    QLineEdit* _phoneField = nullptr;
    QWidget* _captchaRow = nullptr;
    QLabel* _captchaLabel = nullptr;
    CaptchaInputField* _captchaField = nullptr;
    // Starts null; captchaLoader() returns whatever is stored here, so callers must be ready for
    // null.
    CaptchaLoader* _captchaLoader = nullptr;
    AuthForm::ActionButton* _sendCodeButton = nullptr;
    QWidget* _codeStep = nullptr;
    QLabel* _codeLabel = nullptr;
    QLineEdit* _codeField = nullptr;
    QPushButton* _changePhoneButton = nullptr;
    QPushButton* _forgotButton = nullptr;
    AuthForm::ActionButton* _loginButton = nullptr;
    QLabel* _needAccount = nullptr;
    QPushButton* _registerButton = nullptr;
};
