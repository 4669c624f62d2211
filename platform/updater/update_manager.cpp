/*
 * Drives self-update in three steps: fetch the feed and choose a newer full release, download it
 * into the packages folder while checking its size and hash, then check it again and install it on
 * a worker thread before relaunching. getLatestUpdateInfo fills _latest and
 * checkAndDownloadUpdates reads it, and checkAndDownloadUpdates fills _downloaded, which
 * applyUpdatesAndRestart requires. setFeedUrl clears _latest, so a result from an older feed is
 * never used. Network replies are held in ReplyPtr, which releases them through deleteLater.
 */
#include "dunap/updater/update_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCoroThread>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSaveFile>
#include <QThread>

#include "dunap/updater/release_feed.h"
#include "dunap/updater/updater_library.h"
#include "dunap_build_config.h"

namespace dunap::updater {

namespace {

// Passed to QNetworkRequest::setTransferTimeout, so a transfer is ended after 30 seconds with no
// data moving, whatever the total length.
constexpr int transferTimeoutMs = 30000;
// A feed lists a few assets per release; nothing near this size is one.
constexpr qint64 maxFeedBytes = 8 * 1024 * 1024;

// Uses deleteLater so a reply still inside its own signal handling is not destroyed under it.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (reply) reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Adds a trailing slash so that resolving a file name appends to the folder. For example, path
// "/releases" becomes "/releases/", so "a.nupkg" resolves to "/releases/a.nupkg" rather than
// replacing "releases".
QUrl feedFolder(const QString& feedUrl) {
    QUrl url(feedUrl);
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/'))) url.setPath(path + QLatin1Char('/'));
    return url;
}

// Only names from the feed reach this point, and isSafeFileName has already kept out any slash, so
// each resolves inside the feed folder.
QUrl fileInFeed(const QString& feedUrl, const QString& fileName) {
    QUrl relative;
    relative.setPath(fileName);  // one plain segment, percent-encoded by QUrl
    return feedFolder(feedUrl).resolved(relative);
}

QNetworkRequest requestFor(const QUrl& url) {
    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeoutMs);
    return request;
}

// An open file descriptor, closed with its owner.
struct Descriptor {
    // -1 means no descriptor is owned, and the destructor then closes nothing.
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Re-reads a stored package through `fd`; the result of the check, or an empty text when it
// passes. The package is then unpacked from the same descriptor, so what was checked is what
// is installed, whatever happens to its path meanwhile.
QString verifyOpenFile(int fd, const ReleaseAsset& asset) {
    // S_ISREG rejects directories, devices and pipes that may have taken the place of the package.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return QStringLiteral("The downloaded update is missing");
    if (info.st_size != asset.size)
        return QStringLiteral("The downloaded update has the wrong size");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    // Reads at explicit offsets with pread, which leaves the descriptor's file position where it
    // was for the install that follows.
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), size_t(buffer.size()), at);
        if (n < 0) {
            // A read interrupted by a signal is retried at the same offset and is not reported as
            // an error.
            if (errno == EINTR) continue;
            return QStringLiteral("The downloaded update could not be read");
        }
        if (n == 0) break;
        hash.addData(QByteArrayView(buffer.constData(), n));
        at += n;
    }
    // Compares lowercase hex with the lowercased hash from the feed.
    if (QString::fromLatin1(hash.result().toHex()) != asset.sha256)
        return QStringLiteral("The downloaded update failed its SHA-256 check");
    return {};
}

}  // namespace

// Fills each option the caller left unset with a default: the built-in version, the installation
// around the running program, a detached launcher and a library exit.
UpdateManager::UpdateManager(UpdateManagerOptions options)
    : _options(std::move(options)), _network(std::make_unique<QNetworkAccessManager>()) {
    if (_options.currentVersion.isEmpty())
        _options.currentVersion = QStringLiteral(DUNAP_VERSION_STRING);
    // locate may find nothing. In that case methods that need an installation throw through
    // _requireInstallation.
    if (!_options.installation && QCoreApplication::instance())
        _options.installation = Installation::locate(QCoreApplication::applicationFilePath());
    if (!_options.launch)
        _options.launch = [](const QString& program) {
            return QProcess::startDetached(program, {}, QFileInfo(program).absolutePath());
        };
    if (!_options.exit)
        _options.exit = [] {
            UpdaterLibrary::exitForRestart();
        };
}

UpdateManager::~UpdateManager() = default;

QCoro::Task<void> UpdateManager::initialize(QString feedUrl) {
    // Throws if the library is already initialized, including when VelopackApp::run has already
    // called ensureInitialized.
    if (UpdaterLibrary::isInitialized()) throw AlreadyInitializedError();
    UpdaterLibrary::ensureInitialized();
    co_await setFeedUrl(std::move(feedUrl));
}

QCoro::Task<void> UpdateManager::setFeedUrl(QString feedUrl) {
    _feedUrl = std::move(feedUrl);
    // Clears the cached update, since it came from the previous feed.
    _latest.reset();
    co_return;
}

QString UpdateManager::currentVersion() {
    return _options.currentVersion;
}

const Installation& UpdateManager::_requireInstallation() const {
    if (!_options.installation)
        throw UpdaterError(
            QStringLiteral("This copy of Dunap is not installed, so it cannot update itself"));
    return *_options.installation;
}

QCoro::Task<std::optional<UpdateInfo>> UpdateManager::getLatestUpdateInfo() {
    if (_feedUrl.isEmpty()) throw UpdaterError(QStringLiteral("No release feed is set"));
    // Kept as a copy so a setFeedUrl made during the await can be detected afterwards.
    const QString feedUrl = _feedUrl;
    ReplyPtr reply(_network->get(
        requestFor(fileInFeed(feedUrl, QString::fromLatin1(ReleaseFeed::feedFileName)))));
    // Ended while it streams in, so an endless feed never fills memory.
    bool tooLarge = false;
    // total is -1 while the length is unknown, so then only the bytes received can trip the limit.
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [raw = reply.get(), &tooLarge](qint64 received, qint64 total) {
                         if (tooLarge || (received <= maxFeedBytes && total <= maxFeedBytes))
                             return;
                         tooLarge = true;
                         raw->abort();
                     });
    co_await reply.get();
    // Checked before the error code, because the abort leaves the reply in an error state and
    // would otherwise yield a less precise message.
    if (tooLarge)
        throw UpdaterError(
            QStringLiteral("The release feed could not be loaded: it is larger than %1 bytes")
                .arg(maxFeedBytes));
    if (reply->error() != QNetworkReply::NoError)
        throw UpdaterError(QStringLiteral("The release feed could not be loaded: ") +
                           reply->errorString());
    // parse throws on an unreadable feed, and that exception reaches the caller.
    const auto assets = ReleaseFeed::parse(reply->readAll());
    const auto latest =
        ReleaseFeed::latestAbove(assets, _options.packageId, _options.currentVersion);
    // The result is dropped, and _latest is left alone, so an answer from the old feed cannot
    // overwrite state for the new one.
    if (feedUrl != _feedUrl) co_return std::nullopt;  // the feed changed meanwhile
    if (!latest) {
        _latest.reset();
        co_return std::nullopt;
    }
    _latest = UpdateInfo{*latest};
    // QCoro's co_return moves from what it is given; hand it a copy, not the member.
    std::optional<UpdateInfo> result = _latest;
    co_return result;
}

QCoro::Task<void> UpdateManager::checkAndDownloadUpdates(ProgressListener onProgress) {
    // Uses the cached _latest if there is one; otherwise it fetches the feed and throws when
    // nothing newer exists.
    if (!_latest && !(co_await getLatestUpdateInfo()))
        throw UpdaterError(QStringLiteral("No update is available"));
    const Installation installation = _requireInstallation();
    // Copied so that a setFeedUrl during the download, which resets _latest, does not change the
    // asset being fetched.
    const ReleaseAsset asset = _latest->targetFullRelease;
    const QString feedUrl = _feedUrl;

    if (!QDir().mkpath(installation.packagesDir()))
        throw UpdaterError(QStringLiteral("The update could not be saved: no packages folder"));
    const QString path = installation.packagesDir() + QLatin1Char('/') + asset.fileName;
    // QSaveFile writes to a temporary file and replaces path only on commit, so a partial download
    // never appears at path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw UpdaterError(QStringLiteral("The update could not be saved: ") + file.errorString());

    // A listener that returns false at 0% cancels before any request is sent, and the cancel
    // throws no error.
    bool stopped = !onProgress(0);
    if (stopped) {
        file.cancelWriting();
        co_return;
    }

    ReplyPtr reply(_network->get(requestFor(fileInFeed(feedUrl, asset.fileName))));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 received = 0;
    int lastPercent = 0;
    QString failure;
    // Drains the bytes that are ready, writes and hashes them, and reports progress only when the
    // whole percent changes. For example, with a size of 2000, 999 bytes received gives 49.
    auto consume = [&] {
        if (stopped || !failure.isEmpty()) return;
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty()) return;
        received += chunk.size();
        // Aborts before writing the chunk that passes the announced size, so the file never grows
        // beyond what the feed promised.
        if (received > asset.size) {
            failure = QStringLiteral("The downloaded update is larger than the release feed says");
        } else if (file.write(chunk) != chunk.size()) {
            failure = QStringLiteral("The update could not be saved: ") + file.errorString();
        }
        if (!failure.isEmpty()) {
            reply->abort();
            return;
        }
        hash.addData(chunk);
        const int percent = static_cast<int>(received * 100 / asset.size);
        if (percent == lastPercent) return;
        lastPercent = percent;
        if (!onProgress(percent)) {
            stopped = true;
            reply->abort();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), consume);
    // Waits only if the reply has not finished yet, because a finished signal already sent would
    // never arrive.
    if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
    // Reads any bytes that arrived with the finish but were not delivered through readyRead.
    if (!stopped && failure.isEmpty() && reply->error() == QNetworkReply::NoError) consume();

    // A stop asked for by the listener discards the file and returns without an error.
    if (stopped) {
        file.cancelWriting();
        co_return;
    }
    // Each check runs only while failure is empty, so the first problem found is the one reported.
    if (failure.isEmpty() && reply->error() != QNetworkReply::NoError)
        failure = QStringLiteral("The update could not be downloaded: ") + reply->errorString();
    if (failure.isEmpty() && received != asset.size)
        failure =
            QStringLiteral(
                "The downloaded update has the wrong size (%1 bytes, the release feed says %2)")
                .arg(received)
                .arg(asset.size);
    if (failure.isEmpty() && QString::fromLatin1(hash.result().toHex()) != asset.sha256)
        failure = QStringLiteral("The downloaded update failed its SHA-256 check");
    // The file is committed only after the size and hash checks pass.
    if (failure.isEmpty() && !file.commit())
        failure = QStringLiteral("The update could not be saved: ") + file.errorString();
    if (!failure.isEmpty()) {
        file.cancelWriting();
        throw UpdaterError(failure);
    }
    // Records what was saved and where; applyUpdatesAndRestart needs this record.
    _downloaded = Downloaded{asset, path};
}

QCoro::Task<void> UpdateManager::applyUpdatesAndRestart() {
    if (!_downloaded) throw UpdaterError(QStringLiteral("No update has been downloaded"));
    const Installation installation = _requireInstallation();
    const Downloaded downloaded = *_downloaded;

    // Hashing and unpacking a whole release would freeze the window; a worker does both.
    auto error = std::make_shared<QString>();
    std::unique_ptr<QThread> worker(QThread::create([installation, downloaded, error] {
        try {
            // O_NOFOLLOW refuses a symbolic link at the final path component. This one descriptor
            // is verified and then handed to install.
            Descriptor package;
            package.fd = ::open(QFile::encodeName(downloaded.path).constData(),
                                O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            *error = package.fd < 0 ? QStringLiteral("The downloaded update is missing")
                                    : verifyOpenFile(package.fd, downloaded.asset);
            // Installs only when verifyOpenFile returned an empty text.
            if (error->isEmpty()) installation.install(package.fd, downloaded.asset.version);
        } catch (const std::exception& e) {
            *error = QString::fromUtf8(e.what());
        } catch (...) {
            *error = QStringLiteral("The update could not be installed");
        }
    }));
    worker->start();
    // Waits for the worker without blocking the event loop.
    co_await qCoro(worker.get()).waitForFinished();
    if (!error->isEmpty()) throw UpdaterError(*error);
    // If launching the new program fails, exit is never called, so the running copy stays open.
    if (!_options.launch(installation.programPath()))
        throw UpdaterError(
            QStringLiteral("The update is installed, but Dunap could not be restarted; the new "
                           "version starts next time"));
    _options.exit();
}

}  // namespace dunap::updater
