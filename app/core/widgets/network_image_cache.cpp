#include "core/widgets/network_image_cache.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <deque>

#include "core/network/file_url_service.h"
#include "core/network/qt_http_transport.h"
#include "core/utils/async_event.h"
#include "core/widgets/picture_decoder.h"

// Who may download now: at most maxDownloadsAtOnce, the others in the order they came.
struct DownloadTurns {
    struct Waiter {
        AsyncEvent turn;
        bool dropped = false;  // woken without a turn: the cache was cleared
    };
    int running = 0;
    bool closed = false;  // the cache went: waiters end without touching it
    std::deque<std::shared_ptr<Waiter>> waiting;
    // The running downloads, to end them at a sign-out.
    std::vector<std::shared_ptr<HttpCancel>> active;

    void release() {
        if (!waiting.empty()) {
            // The turn passes straight to the next waiter.
            waiting.front()->turn.set();
            waiting.pop_front();
            return;
        }
        --running;
    }
    // A sign-out: the previous user's downloads end, waiting or running, so the next user's
    // first picture waits behind none of them.
    void dropAll() {
        for (const auto& waiter : std::exchange(waiting, {})) {
            waiter->dropped = true;
            waiter->turn.set();
        }
        for (const auto& cancel : std::vector(active)) cancel->cancel();
    }
};

// One download that several callers wait for.
class ImageFetchJob {
  public:
    std::optional<QImage> result;
    AsyncEvent done;
};

namespace {

class FileUrlServiceResolver : public FileUrlResolver {
  public:
    QCoro::Task<std::optional<QString>> resolveUrl(QString fileIdOrUrl) override {
        return FileUrlService::instance().resolveUrl(std::move(fileIdOrUrl));
    }
    std::optional<QString> extractFileId(const QString& text) override {
        return FileUrlService::extractFileId(text);
    }
    void invalidate(const QString& fileIdOrUrl) override {
        FileUrlService::instance().invalidate(fileIdOrUrl);
    }
};

QThreadPool& decodePool() {
    return PictureDecoder::pool();
}

// The disk's work, one thing at a time and in the order asked: a sign-out's removal is done
// before any write that came after it.
QThreadPool& diskPool() {
    static QThreadPool pool;
    static const bool one = [] {
        pool.setMaxThreadCount(1);
        return true;
    }();
    Q_UNUSED(one);
    return pool;
}

// The picture stored on disk at `path`, or none. A picture read is marked as just used.
std::optional<QImage> readStored(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > NetworkImageCache::maxBytes)
        return std::nullopt;
    std::optional<QImage> image = NetworkImageCache::decode(file.readAll());
    if (image) file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    return image;
}

// Pictures other users sent are nobody else's business on a shared machine.
bool makeOwnerOnlyFolder(const QString& folder) {
    if (!QDir().mkpath(folder)) return false;
    return QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Writes a downloaded picture, then removes the least recently used ones until the folder is
// within `budget`.
void storeAndTrim(QString folder, QString path, QByteArray bytes, qint64 budget) {
    if (!makeOwnerOnlyFolder(folder)) return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(bytes);
    if (!file.commit()) return;
    QFileInfoList stored = QDir(folder).entryInfoList(QDir::Files, QDir::Time | QDir::Reversed);
    qint64 total = 0;
    for (const QFileInfo& info : stored) total += info.size();
    for (const QFileInfo& info : stored) {
        if (total <= budget) break;
        if (info.filePath() == path) continue;
        if (QFile::remove(info.filePath())) total -= info.size();
    }
}

}  // namespace

std::optional<QImage> NetworkImageCache::decode(const QByteArray& bytes) {
    return PictureDecoder::decode(bytes, maxShownSide);
}

ImageServices ImageServices::defaults() {
    static FileUrlServiceResolver resolver;
    return ImageServices{&resolver, &NetworkImageCache::shared()};
}

bool ImageRules::isDirectStorageAddress(const QString& source) {
    const QString s = source.trimmed();
    if (!s.startsWith(QLatin1String("http://")) && !s.startsWith(QLatin1String("https://")))
        return false;
    return (s.contains(QLatin1String("minio")) || s.contains(QLatin1String("storage")) ||
            s.contains(QLatin1String("X-Amz-"))) &&
           FileUrlService::instance().isTrustedAddress(s);
}

NetworkImageCache::NetworkImageCache(QString folder, std::shared_ptr<HttpTransport> transport,
                                     qint64 memoryBudget)
    : _folder(std::move(folder)),
      _transport(std::move(transport)),
      _memory(memoryBudget),
      _turns(std::make_shared<DownloadTurns>()) {
    if (_folder.isEmpty()) {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (!base.isEmpty()) _folder = base + QStringLiteral("/images");
    }
    if (!_transport) _transport = std::make_shared<QtHttpTransport>();
}

NetworkImageCache::~NetworkImageCache() {
    _turns->closed = true;
    for (const auto& waiter : _turns->waiting) waiter->turn.set();
    _turns->waiting.clear();
}

int NetworkImageCache::downloadsRunning() const {
    return _turns->running;
}

NetworkImageCache& NetworkImageCache::shared() {
    static NetworkImageCache cache;
    return cache;
}

QString NetworkImageCache::filePathFor(const QString& key) const {
    if (_folder.isEmpty()) return QString();
    // The key (a file id or an address) never becomes a path itself.
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
    return _folder + QLatin1Char('/') + QString::fromLatin1(hash.toHex());
}

void NetworkImageCache::clear() {
    ++_generation;
    _inFlight.clear();
    _memory.clear();
    _turns->dropAll();
    if (!_folder.isEmpty())
        diskPool().start([folder = _folder] { QDir(folder).removeRecursively(); });
}

void NetworkImageCache::_remember(const QString& key, const QImage& image) {
    // A picture larger than the whole budget is not kept (QCache refuses it).
    _memory.insert(key, new QImage(image), image.sizeInBytes());
}

QCoro::Task<std::optional<QImage>> NetworkImageCache::fetch(QString url,
                                                            std::optional<QString> cacheKey) {
    const QString key = cacheKey && !cacheKey->isEmpty() ? *cacheKey : url;
    if (key.isEmpty()) co_return std::nullopt;
    if (const QImage* hit = _memory.object(key)) {
        // A copy: g++ 12 moves from the operand of co_return, which would empty the cached
        // picture for every later view.
        const std::optional<QImage> picture = *hit;
        co_return picture;
    }
    if (auto running = _inFlight.value(key)) {
        co_await running->done;
        co_return std::optional<QImage>(running->result);
    }
    auto job = std::make_shared<ImageFetchJob>();
    _inFlight.insert(key, job);
    job->result = co_await _load(url, key);
    if (_inFlight.value(key) == job) _inFlight.remove(key);
    job->done.set();
    co_return std::optional<QImage>(job->result);
}

QCoro::Task<std::optional<QImage>> NetworkImageCache::_load(QString url, QString key) {
    const quint64 generation = _generation;
    const QString path = filePathFor(key);
    if (!path.isEmpty()) {
        std::optional<QImage> stored = co_await QtConcurrent::run(&decodePool(), readStored, path);
        if (stored) {
            if (generation == _generation) _remember(key, *stored);
            co_return stored;
        }
    }
    co_return co_await _download(url, key, generation);
}

QCoro::Task<std::optional<QImage>> NetworkImageCache::_download(QString url, QString key,
                                                                quint64 generation) {
    const QUrl address(url);
    if (!FileUrlService::instance().hasSafeTransport(address)) co_return std::nullopt;
    // Signed out while the disk was read: the previous user's picture is not fetched.
    if (generation != _generation) co_return std::nullopt;
    std::shared_ptr<DownloadTurns> turns = _turns;
    if (turns->running >= maxDownloadsAtOnce) {
        auto waiter = std::make_shared<DownloadTurns::Waiter>();
        turns->waiting.push_back(waiter);
        co_await waiter->turn;
        if (turns->closed || waiter->dropped) co_return std::nullopt;
    } else {
        ++turns->running;
    }
    const auto cancel = std::make_shared<HttpCancel>();
    turns->active.push_back(cancel);
    auto endTurn = qScopeGuard([turns, cancel] {
        std::erase(turns->active, cancel);
        if (!turns->closed) turns->release();
    });
    HttpRequest request;
    request.method = "GET";
    request.url = address;
    request.transferTimeout = downloadLimit;
    request.cancel = cancel;
    // Read as it arrives, so the reply holds no second copy of the body.
    auto body = std::make_shared<QByteArray>();
    request.onData = [body](const QByteArray& piece) {
        body->append(piece);
        return true;
    };
    request.maxStreamedBytes = maxBytes;
    request.maxBodyBytes = maxErrorBodyBytes;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, request.cancel.get(), &HttpCancel::cancel);
    limit.start(downloadLimit);
    HttpResponse response;
    bool failed = false;
    try {
        response = co_await _transport->send(std::move(request));
    } catch (...) {
        failed = true;
    }
    limit.stop();
    if (failed || response.status < 200 || response.status >= 300) co_return std::nullopt;
    const QByteArray bytes = body->isEmpty() ? response.body : *body;
    body.reset();
    response.body.clear();
    std::optional<QImage> image =
        co_await QtConcurrent::run(&decodePool(), &NetworkImageCache::decode, bytes);
    if (!image) co_return std::nullopt;
    if (generation != _generation) co_return image;  // signed out meanwhile: keep nothing
    _remember(key, *image);
    const QString path = filePathFor(key);
    if (!path.isEmpty())
        co_await QtConcurrent::run(&diskPool(), storeAndTrim, _folder, path, bytes, _diskBudget);
    co_return image;
}
