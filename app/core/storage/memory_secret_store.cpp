/*
 * Serves secrets from an in-memory hash. Each call first checks its failure flag and throws
 * AppException instead, leaving the hash untouched.
 */
#include "core/storage/memory_secret_store.h"

#include "core/utils/errors.h"

QCoro::Task<std::optional<QString>> MemorySecretStore::read(const QString& key) {
    if (failReads) throw AppException(QStringLiteral("secret store unavailable"));
    auto it = values.constFind(key);
    if (it == values.constEnd()) co_return std::nullopt;
    co_return QString(*it);
}

QCoro::Task<void> MemorySecretStore::write(const QString& key, const QString& value) {
    // A key listed in refusedWrites fails alone while other keys still write, and its earlier
    // value stays.
    if (failWrites || refusedWrites.contains(key))
        throw AppException(QStringLiteral("secret store unavailable"));
    values.insert(key, value);
    co_return;
}

QCoro::Task<void> MemorySecretStore::remove(const QString& key) {
    if (failRemovals) throw AppException(QStringLiteral("secret store unavailable"));
    values.remove(key);
    co_return;
}
