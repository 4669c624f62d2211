#include "core/services/media_download_service.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTextBoundaryFinder>
#include <cerrno>
#include <cstring>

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

constexpr QLatin1StringView fallbackName("download");
// Left free by an automatic download, for everything else on the disk.
constexpr qint64 spareDiskBytes = 256LL * 1024 * 1024;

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

// Moves `from` to `to` unless something is already there; false when it is.
bool renameWithoutReplacing(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#ifdef Q_OS_LINUX
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS)
        throw FileWriteError(QString::fromLocal8Bit(strerror(errno)));
#endif
    // A file system without the flag: a hard link is made only where nothing is.
    if (::link(source.constData(), target.constData()) != 0) {
        if (errno == EEXIST) return false;
        throw FileWriteError(QString::fromLocal8Bit(strerror(errno)));
    }
    ::unlink(source.constData());
    return true;
}

// The longest file name the usual file systems take (ext4 and tmpfs count its UTF-8 bytes).
constexpr qsizetype kMaxNameBytes = 255;

// base + suffix + extension within kMaxNameBytes: the base is shortened by whole characters
// (a letter keeps its marks), the extension kept unless it alone leaves no room.
QString fittedName(QString base, const QString& suffix, QString extension) {
    const auto bytes = [](const QString& text) {
        return text.toUtf8().size();
    };
    if (bytes(base) + bytes(suffix) + bytes(extension) <= kMaxNameBytes)
        return base + suffix + extension;
    if (bytes(suffix) + bytes(extension) >= kMaxNameBytes) {
        base += std::exchange(extension, QString());
    }
    const qsizetype room = kMaxNameBytes - bytes(suffix) - bytes(extension);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, base);
    qsizetype keep = 0;
    for (qsizetype at = characters.toNextBoundary(); at > 0; at = characters.toNextBoundary()) {
        if (bytes(base.left(at)) > room) break;
        keep = at;
    }
    return base.left(keep) + suffix + extension;
}

// Gives the finished file at `partial` the free name for `name` in `folder` ("name",
// "base_1.ext", "base_2.ext", ...), replacing nothing; a name too long for the file system
// is shortened first, so a whole download is never lost to it.
QString commitInFolder(const QString& partial, const QString& folder, const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    const QString first = folder + QLatin1Char('/') + fittedName(base, QString(), extension);
    if (renameWithoutReplacing(partial, first)) return first;
    for (qint64 n = 1;; ++n) {
        const QString candidate =
            folder + QLatin1Char('/') +
            fittedName(base, QLatin1Char('_') + QString::number(n), extension);
        if (renameWithoutReplacing(partial, candidate)) return candidate;
    }
}

constexpr QLatin1StringView partialPrefix(".dunap-");
constexpr QLatin1StringView partialSuffix(".part");

// A download in progress has a hidden name of its own, so a cut one never sits under the
// real name (nor takes it from the next download).
QString createPartial(const QString& folder, QFile& file) {
    for (;;) {
        const QString path = folder + QLatin1Char('/') + partialPrefix +
                             QString::number(QRandomGenerator::global()->generate64(), 16) +
                             partialSuffix;
        if (createNew(file, path)) return path;
    }
}

// What downloads cut by a crash or a quit left: a running download writes more often than
// its silence limit, so an older partial file is nobody's.
void sweepStalePartials(const QString& folder, std::chrono::milliseconds quiet) {
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-quiet.count());
    const QFileInfoList found =
        QDir(folder).entryInfoList({partialPrefix + QLatin1Char('*') + partialSuffix},
                                   QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& info : found)
        if (info.lastModified().toUTC() < before) QFile::remove(info.filePath());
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
    for (const QChar c : std::as_const(last))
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
    QString url, std::function<bool(const QByteArray&)> sink, qint64 maxFileBytes) {
    auto transport = _transport;
    HttpRequest request;
    request.method = "GET";
    request.url = QUrl(url, QUrl::TolerantMode);
    // Silence ends a download, not its length: a large file on a slow link still arrives.
    request.transferTimeout = downloadLimit;
    request.cancel = std::make_shared<HttpCancel>();
    // Streamed to disk, a file of any size; held in memory (for the save dialog), a bounded
    // one. An error page is never handed to the disk: it is held, and bounded.
    request.maxBodyBytes = sink               ? maxErrorBodyBytes
                           : maxFileBytes > 0 ? qMin(maxFileBytes, maxBytes)
                                              : maxBytes;
    request.onData = std::move(sink);
    request.maxStreamedBytes = maxFileBytes;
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
                                                        bool showFeedback, qint64 maxFileBytes) {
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

        // An automatic download never fills the disk: the folder must have room for the
        // largest file it may bring.
        if (maxFileBytes > 0 && !folder.isEmpty()) {
            const QStorageInfo disk(folder);
            if (disk.isValid() && disk.bytesAvailable() < maxFileBytes + spareDiskBytes)
                co_return false;
        }
        QString savedPath;
        if (!folder.isEmpty()) {
            // Written as it comes under a partial name, given the free real name only when
            // whole; a download that fails leaves no file behind.
            sweepStalePartials(folder, 2 * downloadLimit);
            auto target = std::make_shared<StreamTarget>();
            target->path = createPartial(folder, target->file);
            HttpResponse response;
            // Named before the co_await: g++ 12 destroys a temporary argument there twice.
            std::function<bool(const QByteArray&)> sink = [target](const QByteArray& piece) {
                return target->write(piece);
            };
            try {
                auto downloading = _download(*url, std::move(sink), maxFileBytes);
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
            try {
                savedPath = commitInFolder(target->path, folder, safeName);
            } catch (...) {
                QFile::remove(target->path);
                throw;
            }
        } else {
            auto downloading = _download(*url, nullptr, maxFileBytes);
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
