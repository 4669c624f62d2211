/*
 * Fills one shared row context from the application scope. It takes pointers to the scope's
 * localizations, auth, chat and server holders, the default attachment factory, the system URL
 * launcher and a new floating notice, and binds an emoji picker to the scope's localizations.
 */
#include "features/chat/screens/message_item_context.h"

#include "app_scope.h"
#include "core/services/url_launcher.h"
#include "core/widgets/floating_note_notice.h"
#include "features/auth/state/auth_provider.h"
#include "features/chat/screens/emoji_picker_sheet.h"
#include "features/chat/screens/message_attachment_factory.h"
#include "features/chat/state/chat_provider.h"
#include "features/server/state/server_provider.h"

std::shared_ptr<MessageItemContext> MessageItemContext::fromScope(AppScope& scope) {
    auto context = std::make_shared<MessageItemContext>();
    context->localizations = &scope.appLocalizations();
    context->auth = &scope.authProvider();
    context->chat = &scope.chatProvider();
    context->servers = &scope.serverProvider();
    context->attachments = MessageAttachmentFactory::createDefault(scope);
    context->urlLauncher = UrlLauncher::system();
    context->notice = std::make_shared<FloatingNoteNotice>();
    // The picker captures the localizations as a raw pointer, so the scope's localizations must
    // outlive every row that holds this context.
    AppLocalizations* l10n = context->localizations;
    context->openEmojiPicker = [l10n](QWidget* anchor, std::function<void(const QString&)> picked) {
        EmojiPickerSheet::open(anchor, *l10n, std::move(picked));
    };
    return context;
}
