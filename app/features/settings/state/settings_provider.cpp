/*
 * Keeps the attachment auto-download mode in memory, read from storage once at construction.
 * Setting a mode updates memory and notifies before the storage write is awaited. The kind check
 * reads only the in-memory mode.
 */
#include "features/settings/state/settings_provider.h"

#include "core/storage/storage_service.h"

SettingsProvider::SettingsProvider(StorageService& storage, QObject* parent)
    : QObject(parent), _storage(storage), _autoDownloadMode(storage.getAutoDownloadMode()) {}

QCoro::Task<bool> SettingsProvider::setAutoDownloadMode(AutoDownloadMode mode) {
    if (mode == _autoDownloadMode) co_return true;
    _autoDownloadMode = mode;
    emit changed();
    auto write = _storage.setAutoDownloadMode(mode);
    const bool stored = co_await std::move(write);
    co_return stored;
}

bool SettingsProvider::shouldAutoDownload(ChatAttachmentKind kind) const {
    switch (_autoDownloadMode) {
        case AutoDownloadMode::all:
            return true;
        case AutoDownloadMode::imagesOnly:
            return kind == ChatAttachmentKind::image;
        // The disabled mode falls through to the shared false below, as would any value the switch
        // does not name.
        case AutoDownloadMode::disabled:
            break;
    }
    return false;
}
