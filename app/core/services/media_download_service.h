#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "core/network/http_transport.h"
#include "core/services/save_file_picker.h"
#include "core/services/user_notice.h"

// Downloads a stored file and saves it into Downloads, else Documents, else where the user
// says in the save dialog, with a short note about the outcome. One process-wide instance.
class MediaDownloadService {
  public:
    struct Folders {
        QString downloads;  // empty: none
        QString documents;
    };

    static MediaDownloadService& instance();
    static void resetForTesting();

    // True when the file was saved. Never throws. `context` is the asking view: notes are
    // shown only while it exists; without feedback none at all. `maxFileBytes` above zero (an
    // automatic download): a file larger than that is not saved, nor one the folder's free
    // space cannot take at that size.
    QCoro::Task<bool> downloadAndSave(QPointer<QWidget> context, QString fileIdOrUrl,
                                      QString fileName, bool showFeedback = true,
                                      qint64 maxFileBytes = 0);

    void setNotice(UserNotice* notice) { _notice = notice; }  // not owned; null: no notes
    void setSavePicker(std::shared_ptr<SaveFilePicker> picker);
    void setTransport(std::shared_ptr<HttpTransport> transport);  // null: the real network
    void setFolderProvider(std::function<Folders()> provider);    // null: the standard folders

    // A name from another user made safe as one file name in a folder.
    static QString sanitizeFileName(const QString& name);

    // The longest silence a download may have (not a limit on its length).
    static constexpr std::chrono::milliseconds downloadLimit{30000};
    static constexpr std::chrono::milliseconds noticeDuration{3000};
    // Into a folder a file is written as it arrives; only for the save dialog, which takes
    // the bytes, is it held in memory, up to this size.
    static constexpr qint64 maxBytes = 512LL * 1024 * 1024;
    // The largest file an automatic download fetches; a larger one waits for the user's click.
    static constexpr qint64 maxAutomaticBytes = 64LL * 1024 * 1024;
    // The body of a reply that is not the file (an error page) while a file streams to disk.
    static constexpr qint64 maxErrorBodyBytes = 1024 * 1024;

  private:
    MediaDownloadService();  // _internal

    // `sink` set: a 2xx body goes there as it arrives; else it is held in the response.
    QCoro::Task<HttpResponse> _download(QString url, std::function<bool(const QByteArray&)> sink,
                                        qint64 maxFileBytes);
    void _showFeedback(const QPointer<QWidget>& context, bool showFeedback, const QString& text,
                       bool isError) const;

    std::shared_ptr<HttpTransport> _transport;
    std::shared_ptr<SaveFilePicker> _picker;
    std::function<Folders()> _folders;
    UserNotice* _notice = nullptr;
};
