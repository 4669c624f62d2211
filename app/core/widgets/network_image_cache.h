#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QString>
#include <chrono>
#include <memory>

#include "core/widgets/image_services.h"

class HttpTransport;
class ImageFetchJob;

// Downloads pictures and keeps them on disk under their cache key (a file id, not the signed
// address, which changes), plus a small in-memory set of decoded pictures. Concurrent fetches
// of one key share one download.
class NetworkImageCache : public ImageFetcher {
  public:
    // `folder` empty: the platform's cache folder + "/images". `transport` null: the network.
    explicit NetworkImageCache(QString folder = QString(),
                               std::shared_ptr<HttpTransport> transport = nullptr);
    ~NetworkImageCache() override;

    // The process-wide cache the components use by default.
    static NetworkImageCache& shared();

    QCoro::Task<std::optional<QImage>> fetch(QString url, std::optional<QString> cacheKey) override;
    // Forgets every picture, in memory and on disk (sign-out); downloads still running keep
    // what they bring to themselves.
    void clear();
    QString folder() const { return _folder; }
    QString filePathFor(const QString& key) const;

    static constexpr std::chrono::milliseconds downloadLimit{30000};
    static constexpr qint64 maxBytes = 32 * 1024 * 1024;

  private:
    QCoro::Task<std::optional<QImage>> _download(QString url, QString key);

    QString _folder;
    std::shared_ptr<HttpTransport> _transport;
    QCache<QString, QImage> _memory;
    QHash<QString, std::shared_ptr<ImageFetchJob>> _inFlight;
    // Bumped by clear(): a download that started before it stores nothing.
    quint64 _generation = 0;
};
