#pragma once

#include <QCoroTask>

class SettingsStore;

// Offline copies of lists and latest messages, kept in the settings store under "dunap.cache.".
class LocalCacheService {
public:
    explicit LocalCacheService(SettingsStore& store);

    // Removes every key that begins with "dunap.cache.".
    QCoro::Task<void> clearAll();

private:
    SettingsStore& _store;
};
