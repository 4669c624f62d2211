#pragma once

#include <QHash>
#include <QStringList>

#include "core/storage/secret_store.h"

// Secrets kept for this run only: the fallback when no keychain answers, and the store tests use.
class MemorySecretStore : public SecretStore {
  public:
    QCoro::Task<std::optional<QString>> read(const QString& key) override;
    QCoro::Task<void> write(const QString& key, const QString& value) override;
    QCoro::Task<void> remove(const QString& key) override;

    // Test hooks: make the next calls fail like a locked keychain.
    bool failReads = false;
    bool failWrites = false;
    QStringList refusedWrites;  // keys whose writes fail
    bool failRemovals = false;
    QHash<QString, QString> values;
};
