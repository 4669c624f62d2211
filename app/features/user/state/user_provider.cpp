/*
 * Holds the signed-in user's profile and last error, and re-emits changed for every hub presence
 * event and for sign-out, so readers rebuild. Each async call keeps a QPointer and the current
 * _generation before it awaits the API. On resume, _stillCurrent drops the reply when the holder
 * was destroyed or disposed, or when a sign-out advanced the generation. A loaded profile is also
 * pushed to AuthProvider as the session user. The destructor runs dispose, so an explicit earlier
 * call is optional.
 */
#include "features/user/state/user_provider.h"

#include <QPointer>

#include "core/network/signalr_service.h"
#include "core/utils/attempt.h"
#include "features/auth/data/auth_user_dto.h"
#include "features/auth/state/auth_provider.h"

UserProvider::UserProvider(UserApi& api, SignalRService& signalR, AuthProvider& auth,
                           QObject* parent)
    : QObject(parent), _api(api), _signalR(signalR), _auth(auth) {
    // Kept apart from the presence list so dispose can cut it on its own; the hub's general
    // changed signal also re-notifies here.
    _hubListener = connect(&_signalR, &SignalRService::changed, this, &UserProvider::_notify);
    // The payloads are not read: presence lives in the hub client.
    _subscriptions
        << connect(&_signalR, &SignalRService::userOnline, this, &UserProvider::_notify)
        << connect(&_signalR, &SignalRService::userOffline, this, &UserProvider::_notify)
        << connect(&_signalR, &SignalRService::userStatusChanged, this, &UserProvider::_notify)
        << connect(&_signalR, &SignalRService::presenceSync, this, &UserProvider::_notify)
        << connect(&_signalR, &SignalRService::presenceStatusesSync, this, &UserProvider::_notify);
    // The next user must not see, or save into his account, the previous user's profile.
    _signedOutListener =
        connect(&_auth, &AuthProvider::signedOut, this, &UserProvider::_onSignedOut);
}

UserProvider::~UserProvider() {
    dispose();
}

// Idempotent: the flag turns a second call, such as the destructor's after an explicit dispose,
// into a no-op. Because _notify checks the same flag, signals delivered afterwards emit nothing.
void UserProvider::dispose() {
    if (_disposed) return;
    for (const auto& subscription : std::as_const(_subscriptions)) disconnect(subscription);
    _subscriptions.clear();
    disconnect(_hubListener);
    disconnect(_signedOutListener);
    _disposed = true;
}

void UserProvider::_notify() {
    if (!_disposed) emit changed();
}

void UserProvider::_onSignedOut() {
    // Advancing the generation first means every load, update or password call still awaiting sees
    // a different value on resume and discards its reply.
    ++_generation;
    _profile.reset();
    _error.reset();
    _notify();
}

bool UserProvider::_stillCurrent(const QPointer<UserProvider>& self, quint64 generation) {
    return self && !self->_disposed && self->_generation == generation;
}

QCoro::Task<void> UserProvider::loadProfile() {
    QPointer<UserProvider> self(this);
    const quint64 generation = _generation;
    // Notifies before the request without clearing _error, and loadProfile never clears it itself,
    // so an earlier error stays until another call or a sign-out resets it.
    _notify();
    const auto loaded = co_await attempt(_api.getCurrentUser());
    // A stale or orphaned reply is dropped whole: neither the profile, the error nor the session
    // user changes.
    if (!_stillCurrent(self, generation)) co_return;
    if (!loaded) {
        _error = loaded.error();
        _notify();
        co_return;
    }
    // On success the local profile and the session user are replaced together; the session copy is
    // built with std::nullopt for its fourth field.
    _profile = *loaded;
    _auth.setUser(AuthUserDto(loaded->id, loaded->username, loaded->tag, std::nullopt,
                              loaded->email, loaded->avatarFileId));
    _notify();
}

QCoro::Task<bool> UserProvider::updateProfile(UserApi::ProfileUpdate update) {
    QPointer<UserProvider> self(this);
    const quint64 generation = _generation;
    _error.reset();
    _notify();
    auto updated = co_await attempt(_api.updateProfile(std::move(update)));
    // A stale reply still reports its outcome to the caller, but neither _profile nor _error is
    // touched and no signal is sent.
    if (!_stillCurrent(self, generation)) co_return bool(updated);
    if (!updated) {
        _error = updated.error();
        _notify();
        co_return false;
    }
    _profile = std::move(updated).value();
    _notify();
    co_return true;
}

QCoro::Task<bool> UserProvider::changePassword(QString currentPassword, QString newPassword) {
    QPointer<UserProvider> self(this);
    const quint64 generation = _generation;
    _error.reset();
    _notify();
    const auto changed =
        co_await attempt(_api.changePassword(std::move(currentPassword), std::move(newPassword)));
    if (!_stillCurrent(self, generation)) co_return bool(changed);
    // The password reply carries no data: only a failure changes state, and listeners are notified
    // either way.
    if (!changed) _error = changed.error();
    _notify();
    co_return bool(changed);
}

QCoro::Task<void> UserProvider::setStatus(QString status) {
    QPointer<UserProvider> self(this);
    auto call = _signalR.setMyStatus(status);
    co_await std::move(call);
    // Only the QPointer guards this resume, so the holder notifies whenever it still exists, with
    // no generation check.
    if (self) self->_notify();
}

QString UserProvider::currentStatus() const {
    return _signalR.myStatus();
}

QString UserProvider::getUserStatus(const QString& userId) const {
    return _signalR.getUserStatus(userId);
}

bool UserProvider::isUserOnline(const QString& userId) const {
    return _signalR.isUserOnline(userId);
}
