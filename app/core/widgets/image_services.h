#pragma once

#include <QCoroTask>
#include <QImage>
#include <QString>
#include <optional>

// What the avatar and image components need to turn a stored file into pixels: the file
// address resolution and the network image download with its disk cache. The program uses
// FileUrlService and NetworkImageCache; tests hand in fakes.
class FileUrlResolver {
  public:
    virtual ~FileUrlResolver() = default;
    virtual QCoro::Task<std::optional<QString>> resolveUrl(QString fileIdOrUrl) = 0;
    virtual std::optional<QString> extractFileId(const QString& text) = 0;
    virtual void invalidate(const QString& fileIdOrUrl) = 0;
};

class ImageFetcher {
  public:
    virtual ~ImageFetcher() = default;
    // The picture at `url`, found again under `cacheKey` (the address itself when absent);
    // none when it cannot be downloaded or decoded. Never throws.
    virtual QCoro::Task<std::optional<QImage>> fetch(QString url,
                                                     std::optional<QString> cacheKey) = 0;
};

struct ImageServices {
    FileUrlResolver* resolver = nullptr;
    ImageFetcher* fetcher = nullptr;

    // FileUrlService and the shared network image cache.
    static ImageServices defaults();
};

namespace ImageRules {
// A direct storage address: begins with "http://" or "https://", contains "minio",
// "storage" or "X-Amz-", and is trusted by FileUrlService; it is fetched as it stands,
// without a lookup. Any other source goes through the lookup.
bool isDirectStorageAddress(const QString& source);
}  // namespace ImageRules
