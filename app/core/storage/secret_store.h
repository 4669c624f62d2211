#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

// Where the session's secrets (access and refresh tokens) live: the OS keychain in the
// program, an in-memory store in tests. Every call finishes within a short time limit.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // none when absent; throws AppException when the store does not answer.
    virtual QCoro::Task<std::optional<QString>> read(const QString& key) = 0;
    virtual QCoro::Task<void> write(const QString& key, const QString& value) = 0;
    virtual QCoro::Task<void> remove(const QString& key) = 0;
};
