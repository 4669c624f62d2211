#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QStringList>
#include <memory>

#include "core/network/file_url_service.h"
#include "core/utils/async_event.h"
#include "core/widgets/image_services.h"

// A scripted file-address resolver: answers "https://cdn.test/<source>" unless told
// otherwise, records every call, and can hold answers until the test releases them.
class FakeFileUrlResolver : public FileUrlResolver {
  public:
    struct Held {
        QString source;
        AsyncEvent released;
    };

    QCoro::Task<std::optional<QString>> resolveUrl(QString source) override {
        resolveCalls << source;
        if (holdAnswers) {
            auto held = std::make_shared<Held>();
            held->source = source;
            pending.append(held);
            co_await held->released;
        }
        co_return answerFor(source);
    }
    std::optional<QString> extractFileId(const QString& text) override {
        return FileUrlService::extractFileId(text);
    }
    void invalidate(const QString& source) override { invalidateCalls << source; }

    std::optional<QString> answerFor(const QString& source) const {
        if (answers.contains(source)) return answers.value(source);
        return QStringLiteral("https://cdn.test/") + source;
    }
    // Lets the held lookup for `source` answer (in a later step of the event loop).
    void release(const QString& source) {
        for (int i = 0; i < pending.size(); ++i) {
            if (pending[i]->source != source) continue;
            pending.takeAt(i)->released.set();
            return;
        }
    }

    QHash<QString, std::optional<QString>> answers;
    bool holdAnswers = false;
    QStringList resolveCalls;
    QStringList invalidateCalls;
    QList<std::shared_ptr<Held>> pending;
};

// A scripted picture fetcher: a small picture for every address except the failing ones.
class FakeImageFetcher : public ImageFetcher {
  public:
    QCoro::Task<std::optional<QImage>> fetch(QString url,
                                             std::optional<QString> cacheKey) override {
        fetches.append({url, cacheKey});
        if (failing.contains(url) || failAll) co_return std::nullopt;
        QImage image(size, QImage::Format_ARGB32);
        image.fill(colour);
        co_return image;
    }

    struct Fetch {
        QString url;
        std::optional<QString> cacheKey;
    };
    QList<Fetch> fetches;
    QSet<QString> failing;
    bool failAll = false;
    QColor colour = QColor(0x33, 0x99, 0xFF);
    QSize size = QSize(8, 8);
};
