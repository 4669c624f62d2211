#pragma once

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "features/user/data/user_api.h"
#include "features/user/data/user_profile_dto.h"

class AuthProvider;
class SignalRService;

// The signed-in user's profile, the profile and password changes, the user's own status, and
// a facade over the hub client's presence table: every presence change re-notifies here, so
// the screens that read presence through this holder rebuild.
class UserProvider : public QObject {
    Q_OBJECT
  public:
    UserProvider(UserApi& api, SignalRService& signalR, AuthProvider& auth,
                 QObject* parent = nullptr);
    ~UserProvider() override;

    const std::optional<UserProfileDto>& profile() const { return _profile; }
    const std::optional<QString>& error() const { return _error; }

    // Reads the profile and hands it to the session; a failure keeps the previous one.
    QCoro::Task<void> loadProfile();
    QCoro::Task<bool> updateProfile(UserApi::ProfileUpdate update);
    QCoro::Task<bool> changePassword(QString currentPassword, QString newPassword);
    // Never fails: the hub client swallows a refused invocation.
    QCoro::Task<void> setStatus(QString status);

    QString currentStatus() const;
    QString getUserStatus(const QString& userId) const;
    bool isUserOnline(const QString& userId) const;

    // Cancels the subscriptions; nothing notifies afterwards.
    void dispose();

  signals:
    void changed();

  private:
    void _notify();
    void _onSignedOut();
    // False once the holder is gone, disposed or the session it asked for has ended.
    static bool _stillCurrent(const QPointer<UserProvider>& self, quint64 generation);

    UserApi& _api;
    SignalRService& _signalR;
    AuthProvider& _auth;
    std::optional<UserProfileDto> _profile;
    std::optional<QString> _error;
    QList<QMetaObject::Connection> _subscriptions;
    QMetaObject::Connection _hubListener;
    QMetaObject::Connection _signedOutListener;
    // Advances on sign-out, so a reply for the previous user is dropped.
    quint64 _generation = 0;
    bool _disposed = false;
};
