/*
 * Builds the widgets a message row shows for its attachments and links. One AttachmentServices,
 * made once from the application scope, is shared by every widget this factory creates. The
 * attachment's kind alone picks the widget.
 */
#include "features/chat/screens/message_attachment_factory.h"

#include "features/chat/screens/attachment_services.h"
#include "features/chat/screens/audio_player_widget.h"
#include "features/chat/screens/chat_file_attachment_card.h"
#include "features/chat/screens/chat_image_attachment.h"
#include "features/chat/screens/link_preview_embed.h"

std::shared_ptr<MessageAttachmentFactory> MessageAttachmentFactory::createDefault(AppScope& scope) {
    return std::make_shared<ChatAttachmentFactory>(AttachmentServices::fromScope(scope));
}

ChatAttachmentFactory::ChatAttachmentFactory(std::shared_ptr<AttachmentServices> services)
    : _services(std::move(services)) {}

QWidget* ChatAttachmentFactory::createAttachment(const ChatAttachmentDto& attachment,
                                                 QWidget* parent) {
    // Only the audio and image kinds get widgets of their own; every other kind, video included,
    // falls through to the file card.
    if (attachment.kind == ChatAttachmentKind::audio)
        return new AudioPlayerWidget(attachment.fileId, attachment.fileName, attachment.size,
                                     _services, parent);
    if (attachment.kind == ChatAttachmentKind::image)
        return new ChatImageAttachment(attachment, _services, parent);
    return new ChatFileAttachmentCard(attachment, _services, parent);
}

QWidget* ChatAttachmentFactory::createLinkPreview(const QString& url, QWidget* parent) {
    return new LinkPreviewEmbed(url, _services, parent);
}
