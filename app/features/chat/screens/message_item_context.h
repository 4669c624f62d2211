#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class AppLocalizations;
class AppScope;
class AuthProvider;
class ChatProvider;
class MessageAttachmentFactory;
class ServerProvider;
class UrlLauncher;
class UserNotice;
class QWidget;

// What a message row reads from the application: the holders it watches and the services its
// actions use. One is shared by every row of a feed. The chat and server holders may be
// missing; the row then shows no highlight or role colours and its reply, save and quote
// clicks do nothing.
struct MessageItemContext {
    // Opens an emoji picker over `anchor` and calls `picked` with the chosen emoji.
    using EmojiPicker =
        std::function<void(QWidget* anchor, std::function<void(const QString& emoji)> picked)>;

    AppLocalizations* localizations = nullptr;  // required
    AuthProvider* auth = nullptr;
    QPointer<ChatProvider> chat;
    QPointer<ServerProvider> servers;
    std::shared_ptr<MessageAttachmentFactory> attachments;
    std::shared_ptr<UrlLauncher> urlLauncher;
    std::shared_ptr<UserNotice> notice;
    // Empty: Add Reaction opens nothing.
    EmojiPicker openEmojiPicker;

    static std::shared_ptr<MessageItemContext> fromScope(AppScope& scope);
};
