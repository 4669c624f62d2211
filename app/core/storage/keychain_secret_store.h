#pragma once

#include <QProcessEnvironment>
#include <chrono>
#include <functional>

#include "core/storage/secret_store.h"

namespace QKeychain {
class Job;
}

// The OS keychain (Secret Service, Windows Credential Manager) through QtKeychain. Each call
// gives up after `timeout`, so a missing or locked keychain cannot stall start-up.
class KeychainSecretStore : public SecretStore {
  public:
    // Hands a prepared job to the keychain; tests put a backend of their own in its place.
    using JobStarter = std::function<void(QKeychain::Job*)>;

    explicit KeychainSecretStore(
        QString serviceName, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000),
        JobStarter start = {});
    QCoro::Task<std::optional<QString>> read(const QString& key) override;
    QCoro::Task<void> write(const QString& key, const QString& value) override;
    QCoro::Task<void> remove(const QString& key) override;

    // Whether a session bus, where the Secret Service lives, may answer in `environment`: an
    // address is given, the user's bus socket is there, or dbus-launch can start one. Always
    // true where the keychain is not on a bus.
    static bool sessionBusMayAnswer(const QProcessEnvironment& environment);

  private:
    QString _service;
    std::chrono::milliseconds _timeout;
    JobStarter _start;
};

// The keychain where no session bus can answer: every call fails at once. Asking QtKeychain
// there would spawn a dbus-launch that is not installed, on the UI thread, at each call.
class UnreachableKeychain : public SecretStore {
  public:
    QCoro::Task<std::optional<QString>> read(const QString& key) override;
    QCoro::Task<void> write(const QString& key, const QString& value) override;
    QCoro::Task<void> remove(const QString& key) override;
};
