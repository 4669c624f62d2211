#pragma once

#include <QString>
#include <memory>

#include "features/chat/data/chat_attachment_dto.h"

class AppScope;
class QWidget;
struct AttachmentServices;

// Makes the widgets a message row places for its attachments and for the link previews of its
// text. The row only arranges what it gets; which widget stands for which kind is decided here.
class MessageAttachmentFactory {
  public:
    virtual ~MessageAttachmentFactory() = default;

    // The widget of one attachment (audio player, picture, file card by kind).
    virtual QWidget* createAttachment(const ChatAttachmentDto& attachment, QWidget* parent) = 0;
    // The preview card of one address found in the text; null shows nothing.
    virtual QWidget* createLinkPreview(const QString& url, QWidget* parent) = 0;

    // The factory the application's rows use.
    static std::shared_ptr<MessageAttachmentFactory> createDefault(AppScope& scope);
};

// Audio to AudioPlayerWidget, pictures to ChatImageAttachment, videos and other files to
// ChatFileAttachmentCard, links to LinkPreviewEmbed.
class ChatAttachmentFactory : public MessageAttachmentFactory {
  public:
    explicit ChatAttachmentFactory(std::shared_ptr<AttachmentServices> services);

    QWidget* createAttachment(const ChatAttachmentDto& attachment, QWidget* parent) override;
    QWidget* createLinkPreview(const QString& url, QWidget* parent) override;

    const std::shared_ptr<AttachmentServices>& services() const { return _services; }

  private:
    std::shared_ptr<AttachmentServices> _services;
};
