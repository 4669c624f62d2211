#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/widgets/image_services.h"
#include "features/chat/data/link_preview_dto.h"

class AppLocalizations;
class AppScope;
class AudioPlaybackProvider;
class SettingsProvider;
class UrlLauncher;

// What the attachment widgets and preview cards of a message row use. One is shared by every
// widget the factory makes; tests hand in fakes. A missing settings holder shows pictures and
// downloads nothing by itself; a missing preview lookup shows no cards.
struct AttachmentServices {
    // Saves a file (id or address) under a name; true when it was saved. Never throws.
    using Download = std::function<QCoro::Task<bool>(QPointer<QWidget> context, QString fileId,
                                                     QString fileName, bool showFeedback)>;
    // The preview of a link; none when the lookup failed.
    using PreviewLookup = std::function<QCoro::Task<std::optional<LinkPreviewDto>>(QString url)>;

    AppLocalizations* localizations = nullptr;  // required
    QPointer<SettingsProvider> settings;
    QPointer<AudioPlaybackProvider> audio;
    ImageServices images;
    Download download;
    PreviewLookup lookupPreview;
    std::shared_ptr<UrlLauncher> urlLauncher;

    QCoro::Task<std::optional<QString>> resolveUrl(QString fileId) const;

    // The application's holders, FileUrlService, MediaDownloadService, the picture cache,
    // ChatApi and the system's URL launcher.
    static std::shared_ptr<AttachmentServices> fromScope(AppScope& scope);
};
