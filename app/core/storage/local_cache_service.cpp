#include "core/storage/local_cache_service.h"

#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"

LocalCacheService::LocalCacheService(SettingsStore& store) : _store(store) {}

QCoro::Task<void> LocalCacheService::clearAll() {
    QList<std::pair<QString, std::optional<QVariant>>> removals;
    for (const QString& key : _store.keys()) {
        if (key.startsWith(StorageKeys::cachePrefix)) removals.append({key, std::nullopt});
    }
    if (!removals.isEmpty()) _store.write(removals);
    co_return;
}
