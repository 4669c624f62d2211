#pragma once

#include <chrono>

#include "core/storage/secret_store.h"

// The OS keychain (Secret Service, Windows Credential Manager) through QtKeychain. Each call
// gives up after `timeout`, so a missing or locked keychain cannot stall start-up.
class KeychainSecretStore : public SecretStore {
  public:
    explicit KeychainSecretStore(
        QString serviceName, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    QCoro::Task<std::optional<QString>> read(const QString& key) override;
    QCoro::Task<void> write(const QString& key, const QString& value) override;
    QCoro::Task<void> remove(const QString& key) override;

  private:
    QString _service;
    std::chrono::milliseconds _timeout;
};
