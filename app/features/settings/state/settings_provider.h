#pragma once

#include <QCoroTask>
#include <QObject>

#include "core/storage/auto_download_mode.h"
#include "core/storage/chat_attachment_kind.h"

class StorageService;

// The attachment auto-download setting: which kinds of attached files load without a click.
class SettingsProvider : public QObject {
    Q_OBJECT
  public:
    explicit SettingsProvider(StorageService& storage, QObject* parent = nullptr);

    AutoDownloadMode autoDownloadMode() const { return _autoDownloadMode; }
    // The new mode is in effect and notified before it is stored; yields the store's success
    // (true when the mode was already set and nothing was written).
    QCoro::Task<bool> setAutoDownloadMode(AutoDownloadMode mode);
    bool shouldAutoDownload(ChatAttachmentKind kind) const;

  signals:
    void changed();

  private:
    StorageService& _storage;
    AutoDownloadMode _autoDownloadMode;
};
