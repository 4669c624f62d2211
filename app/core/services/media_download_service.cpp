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

std::unique_ptr<MediaDownloadService>& slot() {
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

// Creates `path` as a new file and writes `bytes`; false when something is already there.
bool writeNew(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // NewOnly is O_CREAT|O_EXCL: it never replaces a file and never follows a link.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (occupied(path)) return false;
        throw FileWriteError(file.errorString());
    }
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw FileWriteError(file.errorString());
    file.close();
    return true;
}

// Writes into the free path for `name` in `folder` ("name", "base_1.ext", "base_2.ext", ...)
// in one step, so two downloads of one name end up under different names.
QString saveInFolder(const QString& folder, const QString& name, const QByteArray& bytes) {
    const QString first = folder + QLatin1Char('/') + name;
    if (writeNew(first, bytes)) return first;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    for (qint64 n = 1;; ++n) {
        const QString candidate =
            folder + QLatin1Char('/') + base + QLatin1Char('_') + QString::number(n) + extension;
        if (writeNew(candidate, bytes)) return candidate;
    }
}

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
    if (!slot()) slot().reset(new MediaDownloadService());
    return *slot();
}

void MediaDownloadService::resetForTesting() {
    slot().reset();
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

QCoro::Task<HttpResponse> MediaDownloadService::_download(QString url) {
    auto transport = _transport;
    HttpRequest request{"GET", QUrl(url, QUrl::TolerantMode), {},
                        {},    std::chrono::milliseconds(0),  std::make_shared<HttpCancel>(),
                        maxBytes};
    auto cancel = request.cancel;
    auto limit = Clock::system().singleShot(downloadLimit, [cancel] { cancel->cancel(); });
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
        const HttpResponse response = co_await _download(*url);
        if (response.status != 200) {
            _showFeedback(context, showFeedback,
                          QStringLiteral("Download failed with status: %1").arg(response.status),
                          true);
            co_return false;
        }
        const QString safeName = sanitizeFileName(fileName);
        const Folders folders = _folders ? _folders()
                                         : Folders{existingDir(QStandardPaths::DownloadLocation),
                                                   existingDir(QStandardPaths::DocumentsLocation)};
        const QString folder = !folders.downloads.isEmpty() ? folders.downloads : folders.documents;

        QString savedPath;
        if (!folder.isEmpty()) {
            savedPath = saveInFolder(folder, safeName, response.body);
        } else {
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
