#pragma once

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QWidget>
#include <memory>

#include "features/chat/data/chat_attachment_dto.h"
#include "features/chat/screens/attachment_services.h"

class AsyncEvent;
class DunapHoverIconButton;
class DunapSpinner;

// One attachment that is neither a picture nor audio: kind icon, name, size and a download
// button. Under the "all" auto-download mode it saves the file once by itself, silently.
class QLabel;

class ChatFileAttachmentCard : public QWidget {
    Q_OBJECT
  public:
    ChatFileAttachmentCard(ChatAttachmentDto attachment,
                           std::shared_ptr<AttachmentServices> services, QWidget* parent = nullptr);

    const ChatAttachmentDto& attachment() const { return _attachment; }
    bool isDownloading() const { return _isDownloading; }
    bool isDownloaded() const { return _isDownloaded; }
    QWidget* downloadButton() const;

    // File ids saved or opened during this run, by any card.
    static QSet<QString>& autoDownloadedIds();

    // As wide as the name and size need, at most 320; narrower where the message is, the name
    // then cut with an ellipsis.
    QSize sizeHint() const override;

  signals:
    // For tests and the feed: a download of this card ended.
    void downloadFinished();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void _checkAndTriggerAutoDownload();
    QCoro::Task<void> _downloadFile(bool silent);
    QCoro::Task<void> _runDownload(bool silent);
    void _refreshButton();
    // The saves under way by file id, whichever card started them: a card made again by a
    // rebuild (or another row of the same file) waits for them instead of saving a copy.
    static QHash<QString, std::shared_ptr<AsyncEvent>>& _savesUnderWay();

    ChatAttachmentDto _attachment;
    std::shared_ptr<AttachmentServices> _services;
    bool _isDownloading = false;
    bool _isDownloaded = false;
    bool _autoCheckScheduled = false;
    DunapHoverIconButton* _button;
    DunapSpinner* _spinner;
    QLabel* _name = nullptr;
    QLabel* _sizeText = nullptr;
};
