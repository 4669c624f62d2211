#include "features/auth/state/auth_provider.h"

#include <QDebug>
#include <QPointer>

#include "core/network/signalr_service.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/utils/attempt.h"
#include "core/utils/errors.h"
#include "features/auth/data/auth_api.h"

AuthProvider::AuthProvider(AuthApi& authApi, StorageService& storage, SignalRService* signalR,
                           QObject* parent)
    : QObject(parent), _authApi(authApi), _storage(storage), _signalR(signalR) {}

void AuthProvider::initialize() {
    const auto token = _storage.getAccessToken();
    if (!token || token->isEmpty()) return;
    _isAuthenticated = true;
    if (const auto id = _storage.getUserId())
        _user = AuthUserDto(*id, _storage.getUsername().value_or(QString()), std::nullopt,
                            std::nullopt, std::nullopt, _storage.getAvatarFileId());
    emit changed();
}

void AuthProvider::_setLoading(bool value) {
    _isLoading = value;
    emit changed();
}

// AuthApi has already refused a reply without both tokens.
QCoro::Task<void> AuthProvider::_applyTokens(AuthTokensResponse reply) {
    co_await _storage.storeSession(reply.accessToken, reply.refreshToken, reply.user.id(),
                                   reply.user.username(), reply.user.avatarFileId());
    _user = reply.user;
    _isAuthenticated = true;
    if (_signalR) _signalR->restoreMyStatus();
    emit signedIn();
    emit changed();
}

QCoro::Task<bool> AuthProvider::_signIn(QCoro::Task<AuthTokensResponse> call) {
    QPointer<AuthProvider> self(this);
    const quint64 errorEpoch = _errorEpoch;
    // Cleared first, so the loading notification shows no stale error.
    _error.reset();
    _setLoading(true);
    std::optional<QString> failure;
    try {
        const AuthTokensResponse reply = co_await std::move(call);
        if (!self) co_return false;
        co_await _applyTokens(reply);
    } catch (...) {
        failure = currentExceptionText();
    }
    if (!self) co_return false;
    if (failure && errorEpoch == _errorEpoch) _error = failure;
    _setLoading(false);
    co_return !failure;
}

QCoro::Task<bool> AuthProvider::login(QString identity, QString password,
                                      std::optional<QString> captchaId, QString captchaAnswer) {
    co_return co_await _signIn(_authApi.login(identity, password, captchaId, captchaAnswer));
}

QCoro::Task<bool> AuthProvider::loginWithOtp(QString phoneNumber, QString code) {
    co_return co_await _signIn(_authApi.loginWithOtp(phoneNumber, code));
}

QCoro::Task<bool> AuthProvider::register_(QString phoneNumber, QString code, QString username,
                                          QString email, QString password) {
    co_return co_await _signIn(_authApi.register_(phoneNumber, code, username, email, password));
}

QCoro::Task<bool> AuthProvider::resetPassword(QString phoneNumber, QString code,
                                              QString newPassword) {
    co_return co_await _signIn(_authApi.resetPassword(phoneNumber, code, newPassword));
}

template <typename Reply>
QCoro::Task<bool> AuthProvider::_requestCode(QCoro::Task<Reply> call) {
    QPointer<AuthProvider> self(this);
    const quint64 errorEpoch = _errorEpoch;
    _error.reset();
    _devCode.reset();
    _setLoading(true);
    const auto reply = co_await attempt(std::move(call));
    if (!self) co_return false;
    _codeRequestSucceeded = bool(reply);
    if (reply)
        _devCode = reply->devCode;
    else if (errorEpoch == _errorEpoch)
        _error = reply.error();
    _setLoading(false);
    co_return bool(reply);
}

QCoro::Task<std::optional<QString>> AuthProvider::sendOtp(QString phoneNumber, QString purpose,
                                                          std::optional<QString> captchaId,
                                                          QString captchaAnswer) {
    const bool sent =
        co_await _requestCode(_authApi.sendOtp(phoneNumber, purpose, captchaId, captchaAnswer));
    // Sent means this holder is still alive: nothing was awaited since.
    if (!sent) co_return std::nullopt;
    co_return std::optional<QString>(_devCode);
}

QCoro::Task<bool> AuthProvider::requestPasswordReset(QString phoneNumber,
                                                     std::optional<QString> captchaId,
                                                     QString captchaAnswer) {
    co_return co_await _requestCode(
        _authApi.requestPasswordReset(phoneNumber, captchaId, captchaAnswer));
}

QCoro::Task<void> AuthProvider::logout() {
    // Signed out here first, revoked afterwards: a silent network must neither hold the window
    // in the shell nor, should the user quit meanwhile, leave the account signed in at the next
    // start. The tokens are taken before the store forgets them.
    const auto refresh = _storage.getRefreshToken();
    const QString access = _storage.getAccessToken().value_or(QString());
    // Both start at once: the hub stops reconnecting and the store marks the sign-out and drops
    // the tokens before either waits on anything.
    auto left = _leaveHub(_signalR);
    auto cleared = _storage.clearAuth();
    _signOutLocally();
    if (refresh) startDetached(_authApi.logout(*refresh, access));
    co_await std::move(left);
    try {
        co_await std::move(cleared);
    } catch (...) {
        // Signed out all the same: the mark keeps the next start signed out.
        qDebug().noquote() << QStringLiteral("AuthProvider: sign-out could not clear the store: ") +
                                  currentExceptionText();
    }
}

QCoro::Task<void> AuthProvider::_leaveHub(SignalRService* signalR) {
    if (!signalR) co_return;
    try {
        co_await signalR->disconnect();
    } catch (...) {
        // The hub is left either way; sign-out must not stop at it.
    }
}

void AuthProvider::onSessionCleared() {
    if (!_isAuthenticated) return;
    if (_signalR) startDetached(_signalR->disconnect());
    emit sessionRefused(_user ? _user->id() : QString());
    // Said on the sign-in page, so the user knows why they are there.
    _signOutLocally(sessionEndedError);
}

void AuthProvider::_signOutLocally(std::optional<QString> notice) {
    // The revocation can meet a refused refresh, which has signed out already.
    const bool wasSignedIn = _isAuthenticated;
    // The next person at the login screen must not see this user's code or error.
    _devCode.reset();
    _error = std::move(notice);
    _user.reset();
    _isAuthenticated = false;
    if (wasSignedIn) emit signedOut();
    emit changed();
}

void AuthProvider::setUser(const AuthUserDto& user) {
    _user = user;
    emit changed();
}

void AuthProvider::clearError() {
    // A request still out fails for a page the user has left: its error is not shown.
    ++_errorEpoch;
    _error.reset();
    emit changed();
}
