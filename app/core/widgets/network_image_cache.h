#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QString>
#include <chrono>
#include <memory>

#include "core/widgets/image_services.h"
#include "core/widgets/picture_decoder.h"

class HttpTransport;
class ImageFetchJob;
struct DownloadTurns;

// Downloads pictures and keeps them on disk under their cache key (a file id, not the signed
// address, which changes), plus decoded pictures in memory within a budget of bytes. Pictures
// are decoded off the UI thread, at most at the largest size any view shows them; a picture
// that cannot be decoded at that size is refused. Concurrent fetches of one key share one
// download.
class NetworkImageCache : public ImageFetcher {
  public:
    // `folder` empty: the platform's cache folder + "/images". `transport` null: the network.
    explicit NetworkImageCache(QString folder = QString(),
                               std::shared_ptr<HttpTransport> transport = nullptr,
                               qint64 memoryBudget = defaultMemoryBudget);
    ~NetworkImageCache() override;

    // The process-wide cache the components use by default.
    static NetworkImageCache& shared();

    QCoro::Task<std::optional<QImage>> fetch(QString url, std::optional<QString> cacheKey) override;
    // Forgets every picture, in memory and on disk (sign-out); downloads still running keep
    // what they bring to themselves. The files go off the UI thread, before any later write.
    void clear();
    QString folder() const { return _folder; }
    QString filePathFor(const QString& key) const;
    // The most the pictures on disk may take; the least recently used go first.
    void setDiskBudget(qint64 bytes) { _diskBudget = bytes; }
    static constexpr qint64 defaultDiskBudget = 256LL * 1024 * 1024;
    // Bytes of the decoded pictures held in memory; never above the budget.
    qint64 memoryBytes() const { return _memory.totalCost(); }
    qint64 memoryBudget() const { return _memory.maxCost(); }

    // The picture in `bytes`, no side longer than maxShownSide; none when it is not a picture,
    // an SVG the sanitiser refuses, or too large to decode. Safe on any thread.
    static std::optional<QImage> decode(const QByteArray& bytes);

    static constexpr std::chrono::milliseconds downloadLimit{30000};
    static constexpr qint64 maxBytes = 32 * 1024 * 1024;
    // Downloads at once; the others wait their turn, so the bodies in flight stay within a
    // few times maxBytes however many pictures a page shows.
    static constexpr int maxDownloadsAtOnce = 4;
    // An error page instead of the picture.
    static constexpr qint64 maxErrorBodyBytes = 64 * 1024;
    int downloadsRunning() const;
    static constexpr qint64 defaultMemoryBudget = 96 * 1024 * 1024;
    // Above the lightbox on a large screen; a thumbnail is much smaller.
    static constexpr int maxShownSide = 2048;
    // See PictureDecoder.
    static constexpr qint64 maxFullDecodePixels = PictureDecoder::maxFullDecodePixels;
    static constexpr qint64 maxSourcePixels = PictureDecoder::maxSourcePixels;

  private:
    QCoro::Task<std::optional<QImage>> _load(QString url, QString key);
    // `generation`: the one the fetch began in; a fetch from before a clear() sends nothing.
    QCoro::Task<std::optional<QImage>> _download(QString url, QString key, quint64 generation);
    void _remember(const QString& key, const QImage& image);

    QString _folder;
    std::shared_ptr<HttpTransport> _transport;
    QCache<QString, QImage> _memory;
    QHash<QString, std::shared_ptr<ImageFetchJob>> _inFlight;
    std::shared_ptr<DownloadTurns> _turns;
    qint64 _diskBudget = defaultDiskBudget;
    // Bumped by clear(): a download that started before it stores nothing.
    quint64 _generation = 0;
};
