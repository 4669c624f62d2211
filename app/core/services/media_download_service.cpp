#include "core/services/media_download_service.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include "core/network/file_url_service.h"
#include "core/network/qt_http_transport.h"
#include "core/services/qt_save_file_picker.h"
#include "core/utils/clock.h"
#include "core/utils/errors.h"

namespace {

std::unique_ptr<MediaDownloadService>& mediaDownloadServiceSlot() {
    static std::unique_ptr<MediaDownloadService> instance;
    return instance;
}

// A failure to write a file; it reads as its message.
class FileWriteError : public DunapError {
  public:
    using DunapError::DunapError;
    QString text() const override { return message(); }
};

const QString fallbackName = QStringLiteral("download");

QString existingDir(QStandardPaths::StandardLocation location) {
    const QString path = QStandardPaths::writableLocation(location);
    return !path.isEmpty() && QFileInfo(path).isDir() ? path : QString();
}

bool occupied(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Creates `path` as a new, empty file, open for writing; false when something is already
// there.
bool createNew(QFile& file, const QString& path) {
    file.setFileName(path);
    // NewOnly is O_CREAT|O_EXCL: it never replaces a file and never follows a link.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return true;
    if (occupied(path)) return false;
    throw FileWriteError(file.errorString());
}

// Creates `path` as a new file and writes `bytes`; false when something is already there.
bool writeNew(const QString& path, const QByteArray& bytes) {
    QFile file;
    if (!createNew(file, path)) return false;
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw FileWriteError(file.errorString());
    file.close();
    return true;
}

// Takes the free path for `name` in `folder` ("name", "base_1.ext", "base_2.ext", ...) by
// creating it, so two downloads of one name end up under different names; `file` is left
// open on it.
QString createInFolder(const QString& folder, const QString& name, QFile& file) {
    const QString first = folder + QLatin1Char('/') + name;
    if (createNew(file, first)) return first;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    for (qint64 n = 1;; ++n) {
        const QString candidate =
            folder + QLatin1Char('/') + base + QLatin1Char('_') + QString::number(n) + extension;
        if (createNew(file, candidate)) return candidate;
    }
}

// A download written to its file as it arrives.
struct StreamTarget {
    QFile file;
    QString path;
    QString writeError;
    bool write(const QByteArray& piece) {
        if (file.write(piece) == piece.size()) return true;
        writeError = file.errorString();
        return false;
    }
    // What a failed download leaves: nothing.
    void discard() {
        file.close();
        QFile::remove(path);
    }
};

// After the save dialog: the dialog normally wrote the file; when nothing (or an empty file)
// is there, write it ourselves, never through a link.
void completeChosenFile(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    if (info.isSymLink()) throw FileWriteError(QStringLiteral("The chosen file is a link"));
    if (!info.exists()) {
        if (!writeNew(path, bytes))
            throw FileWriteError(QStringLiteral("The chosen file is taken"));
        return;
    }
    if (info.size() > 0) return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::ExistingOnly) ||
        file.write(bytes) != bytes.size() || !file.flush())
        throw FileWriteError(file.errorString());
}

}  // namespace

MediaDownloadService::MediaDownloadService()
    : _transport(std::make_shared<QtHttpTransport>()),
      _picker(std::make_shared<QtSaveFilePicker>()) {}

MediaDownloadService& MediaDownloadService::instance() {
    if (!mediaDownloadServiceSlot()) mediaDownloadServiceSlot().reset(new MediaDownloadService());
    return *mediaDownloadServiceSlot();
}

void MediaDownloadService::resetForTesting() {
    mediaDownloadServiceSlot().reset();
}

void MediaDownloadService::setSavePicker(std::shared_ptr<SaveFilePicker> picker) {
    _picker = picker ? std::move(picker) : std::make_shared<QtSaveFilePicker>();
}

void MediaDownloadService::setTransport(std::shared_ptr<HttpTransport> transport) {
    _transport = transport ? std::move(transport) : std::make_shared<QtHttpTransport>();
}

void MediaDownloadService::setFolderProvider(std::function<Folders()> provider) {
    _folders = std::move(provider);
}

QString MediaDownloadService::sanitizeFileName(const QString& name) {
    QString last = name;
    const qsizetype cut =
        std::max(last.lastIndexOf(QLatin1Char('/')), last.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0) last = last.mid(cut + 1);
    QString clean;
    for (const QChar c : last)
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format) clean += c;
    clean = clean.trimmed();
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return fallbackName;
    // Device names that Windows reserves, with or without an extension.
    static const QRegularExpression reserved(
        QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    if (reserved.match(clean).hasMatch()) return fallbackName;
    return clean;
}

QCoro::Task<HttpResponse> MediaDownloadService::_download(
    QString url, std::function<bool(const QByteArray&)> sink) {
    auto transport = _transport;
    HttpRequest request;
    request.method = "GET";
    request.url = QUrl(url, QUrl::TolerantMode);
    // Silence ends a download, not its length: a large file on a slow link still arrives.
    request.transferTimeout = downloadLimit;
    request.cancel = std::make_shared<HttpCancel>();
    // Streamed to disk, a file of any size; held in memory (for the save dialog), a bounded one.
    request.maxBodyBytes = sink ? 0 : maxBytes;
    request.onData = std::move(sink);
    co_return co_await transport->send(std::move(request));
}

void MediaDownloadService::_showFeedback(const QPointer<QWidget>& context, bool showFeedback,
                                         const QString& text, bool isError) const {
    if (!showFeedback || !context || !_notice) return;
    _notice->show(context, text, isError ? UserNotice::Kind::error : UserNotice::Kind::normal,
                  noticeDuration);
}

QCoro::Task<bool> MediaDownloadService::downloadAndSave(QPointer<QWidget> context,
                                                        QString fileIdOrUrl, QString fileName,
                                                        bool showFeedback) {
    try {
        const auto url = co_await FileUrlService::instance().resolveUrl(fileIdOrUrl);
        if (!url || url->isEmpty()) {
            _showFeedback(context, showFeedback,
                          QStringLiteral("Unable to resolve file download URL"), true);
            co_return false;
        }
        const QString safeName = sanitizeFileName(fileName);
        const Folders folders = _folders ? _folders()
                                         : Folders{existingDir(QStandardPaths::DownloadLocation),
                                                   existingDir(QStandardPaths::DocumentsLocation)};
        const QString folder = !folders.downloads.isEmpty() ? folders.downloads : folders.documents;
        auto statusFailure = [&](int status) {
            _showFeedback(context, showFeedback,
                          QStringLiteral("Download failed with status: %1").arg(status), true);
        };

        QString savedPath;
        if (!folder.isEmpty()) {
            // The name is taken before the first byte arrives, then the data written as it
            // comes; a download that fails leaves no file behind.
            auto target = std::make_shared<StreamTarget>();
            target->path = createInFolder(folder, safeName, target->file);
            HttpResponse response;
            // Named before the co_await: g++ 12 destroys a temporary argument there twice.
            std::function<bool(const QByteArray&)> sink = [target](const QByteArray& piece) {
                return target->write(piece);
            };
            try {
                auto downloading = _download(*url, std::move(sink));
                response = co_await std::move(downloading);
            } catch (...) {
                target->discard();
                if (!target->writeError.isEmpty()) throw FileWriteError(target->writeError);
                throw;
            }
            if (response.status != 200) {
                target->discard();
                statusFailure(response.status);
                co_return false;
            }
            if (!target->file.flush()) {
                const QString error = target->file.errorString();
                target->discard();
                throw FileWriteError(error);
            }
            target->file.close();
            savedPath = target->path;
        } else {
            auto downloading = _download(*url, nullptr);
            const HttpResponse response = co_await std::move(downloading);
            if (response.status != 200) {
                statusFailure(response.status);
                co_return false;
            }
            std::optional<QString> chosen;
            std::optional<QString> writeError;
            try {
                chosen = co_await _picker->save(context, safeName, response.body);
            } catch (const SaveWriteError& e) {
                writeError = e.text();  // a place was chosen: not a cancellation
            } catch (...) {
                qDebug().noquote() << QStringLiteral("MediaDownloadService: save dialog failed: ") +
                                          currentExceptionText();
                chosen.reset();
            }
            if (writeError) throw FileWriteError(*writeError);
            if (!chosen) {
                _showFeedback(context, showFeedback,
                              QStringLiteral("Download cancelled or destination not found"), true);
                co_return false;
            }
            completeChosenFile(*chosen, response.body);
            savedPath = *chosen;
        }
        // The saved file's own name, not the sender's (which may hold folders and bidi controls).
        _showFeedback(context, showFeedback,
                      QStringLiteral("File saved: ") + QFileInfo(savedPath).fileName(), false);
        co_return true;
    } catch (...) {
        const QString error = currentExceptionText();
        qDebug().noquote() << QStringLiteral("Error in MediaDownloadService.downloadAndSave: ") +
                                  error;
        _showFeedback(context, showFeedback, QStringLiteral("Failed to download file: ") + error,
                      true);
        co_return false;
    }
}
