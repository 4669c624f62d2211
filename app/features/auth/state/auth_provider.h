#pragma once

#include <QCoroTask>
#include <QObject>
#include <optional>

#include "features/auth/data/auth_user_dto.h"

class AuthApi;
struct AuthTokensResponse;
class SignalRService;
class StorageService;

// The sign-in state: who is signed in, whether a sign-in request runs, the last failure
// and the last development code. Every change ends with changed().
class AuthProvider : public QObject {
    Q_OBJECT
  public:
    // The error after the back-end ended the session (a refused refresh), shown on the
    // sign-in page in the user's language.
    static inline const QString sessionEndedError = QStringLiteral("AUTH_SESSION_ENDED");

    AuthProvider(AuthApi& authApi, StorageService& storage, SignalRService* signalR,
                 QObject* parent = nullptr);

    bool isAuthenticated() const { return _isAuthenticated; }
    bool isLoading() const { return _isLoading; }
    const std::optional<AuthUserDto>& user() const { return _user; }
    const std::optional<QString>& error() const { return _error; }
    const std::optional<QString>& devCode() const { return _devCode; }
    // Whether the last code request (sign-in, sign-up or reset) was answered without an
    // error: after clearError its failure leaves no error to tell it by.
    bool lastCodeRequestSucceeded() const { return _codeRequestSucceeded; }

    // Restores the stored session; synchronous, so it is done before the first frame.
    void initialize();
    QCoro::Task<bool> login(QString identity, QString password, std::optional<QString> captchaId,
                            QString captchaAnswer);
    QCoro::Task<std::optional<QString>> sendOtp(QString phoneNumber, QString purpose,
                                                std::optional<QString> captchaId,
                                                QString captchaAnswer);
    QCoro::Task<bool> loginWithOtp(QString phoneNumber, QString code);
    QCoro::Task<bool> register_(QString phoneNumber, QString code, QString username, QString email,
                                QString password);
    QCoro::Task<bool> requestPasswordReset(QString phoneNumber, std::optional<QString> captchaId,
                                           QString captchaAnswer);
    QCoro::Task<bool> resetPassword(QString phoneNumber, QString code, QString newPassword);
    // Always ends the session in memory; what the store could not remove is logged.
    QCoro::Task<void> logout();
    void setUser(const AuthUserDto& user);
    void clearError();

  signals:
    void changed();
    // A completed sign-out: every holder drops the previous user's data.
    void signedOut();
    // A completed sign-in, its session stored: holders read the new user's stored state.
    void signedIn();
    // The back-end ended this account's session (not the user); signedOut follows at once.
    void sessionRefused(const QString& userId);

  public slots:
    // The REST client cleared the session after a refused token refresh.
    void onSessionCleared();

  private:
    void _setLoading(bool value);
    QCoro::Task<void> _applyTokens(AuthTokensResponse reply);
    QCoro::Task<bool> _signIn(QCoro::Task<AuthTokensResponse> call);
    // A send-code call: keeps the reply's development code, or the failure.
    template <typename Reply>
    QCoro::Task<bool> _requestCode(QCoro::Task<Reply> call);
    void _signOutLocally(std::optional<QString> notice = std::nullopt);
    static QCoro::Task<void> _leaveHub(SignalRService* signalR);

    AuthApi& _authApi;
    StorageService& _storage;
    SignalRService* _signalR;
    bool _isAuthenticated = false;
    bool _isLoading = false;
    std::optional<AuthUserDto> _user;
    std::optional<QString> _error;
    std::optional<QString> _devCode;
    quint64 _errorEpoch = 0;  // bumped by clearError()
    bool _codeRequestSucceeded = false;
};
