/*
 * Fills an AttachmentServices from the application scope and resolves file ids to addresses. The
 * holders and ChatApi are kept as pointers into the scope, so the scope must outlive the services.
 */
#include "features/chat/screens/attachment_services.h"

#include "app_scope.h"
#include "core/services/media_download_service.h"
#include "core/services/url_launcher.h"
#include "features/chat/data/chat_api.h"
#include "features/chat/state/audio_playback_provider.h"
#include "features/settings/state/settings_provider.h"

QCoro::Task<std::optional<QString>> AttachmentServices::resolveUrl(QString fileId) const {
    // Without a resolver no address can be found, so the result is empty.
    if (!images.resolver) co_return std::nullopt;
    co_return co_await images.resolver->resolveUrl(std::move(fileId));
}

std::shared_ptr<AttachmentServices> AttachmentServices::fromScope(AppScope& scope) {
    auto services = std::make_shared<AttachmentServices>();
    services->localizations = &scope.appLocalizations();
    services->settings = &scope.settingsProvider();
    services->audio = &scope.audioPlaybackProvider();
    services->images = ImageServices::defaults();
    services->download = [](QPointer<QWidget> context, QString fileId, QString fileName,
                            bool showFeedback) {
        // A download without notes is an automatic one: bounded, a larger file waits for a click.
        return MediaDownloadService::instance().downloadAndSave(
            std::move(context), std::move(fileId), std::move(fileName), showFeedback,
            showFeedback ? 0 : MediaDownloadService::maxAutomaticBytes);
    };
    ChatApi* chatApi = &scope.chatApi();
    // The raw ChatApi pointer is captured, so the api must outlive every use of the lookup.
    services->lookupPreview = [chatApi](QString url) {
        return chatApi->getLinkPreview(url);
    };
    services->urlLauncher = UrlLauncher::system();
    return services;
}
