#pragma once

#include <QCoroSignal>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "core/network/file_url_service.h"
#include "core/widgets/image_services.h"

// A scripted file-address resolver: answers "https://cdn.test/<source>" unless told
// otherwise, records every call, and can hold answers until the test releases them.
class FakeFileUrlResolver : public FileUrlResolver {
  public:
    struct Held {
        QString source;
        QTimer wake;
    };

    QCoro::Task<std::optional<QString>> resolveUrl(QString source) override {
        resolveCalls << source;
        if (holdAnswers) {
            auto held = std::make_shared<Held>();
            held->source = source;
            held->wake.setSingleShot(true);
            held->wake.setInterval(0);
            pending.append(held);
            co_await qCoro(&held->wake, &QTimer::timeout);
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
            pending[i]->wake.start();
            releasing.append(pending.takeAt(i));
            return;
        }
    }

    QHash<QString, std::optional<QString>> answers;
    bool holdAnswers = false;
    QStringList resolveCalls;
    QStringList invalidateCalls;
    QList<std::shared_ptr<Held>> pending;
    QList<std::shared_ptr<Held>> releasing;  // kept until the end: the waiting frames use them
};

// A scripted picture fetcher: a small picture for every address except the failing ones.
class FakeImageFetcher : public ImageFetcher {
  public:
    QCoro::Task<std::optional<QImage>> fetch(QString url,
                                             std::optional<QString> cacheKey) override {
        fetches.append({url, cacheKey});
        if (failing.contains(url) || failAll) co_return std::nullopt;
        QImage image(8, 8, QImage::Format_ARGB32);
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
};
