#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "core/utils/clock.h"
#include "features/chat/data/chat_message_dto.h"
#include "features/chat/data/pending_attachment.h"

class ChatApi;
class DirectMessagesApi;
class SignalRService;
class StorageService;

// The messages of the chat open on screen: a server's text channel or a direct conversation.
// Shows what it holds at once (memory, else the local cache), merges the latest page, pages
// older messages on demand, sends, edits and deletes, and applies the hub's message events.
// Every change ends with changed().
class ChatProvider : public QObject {
    Q_OBJECT
  public:
    static constexpr int pageSize = 50;
    static constexpr int quoteLength = 70;
    static constexpr Clock::Duration highlightDuration{2000};

    ChatProvider(ChatApi& chatApi, DirectMessagesApi& dmApi, SignalRService& signalR,
                 StorageService& storage, QObject* parent = nullptr);
    ~ChatProvider() override;

    bool isDirectMessage() const { return _isDirectMessage; }
    const std::optional<QString>& serverId() const { return _serverId; }
    // The open channel's id, or the open conversation's id.
    const std::optional<QString>& channelId() const { return _channelId; }
    const std::optional<QString>& dmPartnerUserId() const { return _dmPartnerUserId; }
    // Newest first.
    const QList<ChatMessagePtr>& messages() const { return _messages; }
    // Nothing can be shown yet for the open chat.
    bool isLoading() const { return _isLoading; }
    // A latest-page request for the open chat is out.
    bool isRefreshing() const { return _isRefreshing; }
    bool isLoadingMore() const { return _isLoadingMore; }
    bool hasMore() const { return _hasMore; }
    qint64 loadGeneration() const { return _loadGeneration; }
    const QList<PendingAttachment>& pendingAttachments() const { return _pendingAttachments; }
    // The message being answered; null when none.
    const ChatMessagePtr& replyingTo() const { return _replyingTo; }
    const std::optional<QString>& highlightedMessageId() const { return _highlightedMessageId; }

    // Opening a chat shows its held messages, notifies, then loads the latest page. Opening the
    // chat that is already open does nothing. Never fails outward.
    QCoro::Task<void> setChannel(QString serverId, QString channelId);
    QCoro::Task<void> setDmConversation(QString conversationId, QString partnerUserId);
    QCoro::Task<void> loadMessages();
    // The page before the oldest message shown; one at a time.
    QCoro::Task<void> loadMoreMessages();

    // Uploads the pending files in order, quotes the reply target and posts. True when sent;
    // otherwise the text is kept for the chat it was meant for (see takeFailedSend).
    QCoro::Task<bool> sendMessage(QString text);
    // The text of the chat's sends that failed, handed once to a composer of that chat while
    // it is the open chat; its files go back to the pending files then. Kept meanwhile, also
    // while another chat is open.
    std::optional<QString> takeFailedSend(bool direct, const QString& chatId);
    bool hasFailedSend(bool direct, const QString& chatId) const;

    // The composers' unsent texts by chat, noted as typed. When the back-end ends a session
    // (keepUnsentTextsOf), they are kept for the same account's next sign-in in this run and
    // come back once each through takeKeptText; a user's own sign-out drops them.
    void noteUnsentText(bool direct, const QString& chatId, const QString& text);
    std::optional<QString> takeKeptText(bool direct, const QString& chatId);
    // The latest send that failed, wherever the user is now; `serial` grows with each one.
    struct SendFailure {
        bool direct = false;
        QString chatId;
        QString serverId;
        quint64 serial = 0;
    };
    const std::optional<SendFailure>& lastSendFailure() const { return _lastSendFailure; }
    // True when that chat is the one open now.
    bool isOpenChat(bool direct, const QString& chatId) const;
    // True once the back-end took the new text; a failure changes nothing held.
    QCoro::Task<bool> editMessage(QString messageId, QString text);
    // `forEveryone` applies to channel messages only.
    QCoro::Task<void> deleteMessage(QString messageId, bool forEveryone);
    void setReplyingTo(ChatMessagePtr message);
    void clearReplyingTo();
    // The composer adds one picked file at a time.
    void addPendingAttachment(PendingAttachment attachment);
    void removePendingAttachment(const QString& id);
    // Highlights the message for two seconds; a new highlight restarts the period.
    void highlightMessage(const QString& messageId);

    // The quote put in front of a reply: "> @name: snippet\n\n".
    static QString quotePrefix(const ChatMessageDto& quoted);

    void dispose();

  public slots:
    // Drops every message, target and draft state of the signed-out user; replies still out
    // for that session are ignored when they arrive.
    void onSignedOut();
    // The back-end ended this account's session: its unsent texts are kept (in memory only).
    void keepUnsentTextsOf(const QString& userId);
    // Texts kept for this account come back to its composers; anyone else's are dropped.
    void onSignedIn(const QString& userId);

  signals:
    void changed();

  private:
    struct Target {
        QString id;
        bool direct = false;
        QString serverId;
        QString partnerId;
    };

    bool _hasUsableTarget() const;
    void _keepFailedSend(const Target& target, const QString& text,
                         const QList<PendingAttachment>& sent);
    // Before a switch: the pending files of a failed send that waits for its composer go
    // with its text instead of being dropped.
    void _keepFilesOfFailedSend();
    Target _target() const;
    bool _isOpen(const Target& target) const;
    void _hydrateCachedMessages(const QString& targetId);
    void _cacheLatestPage(const QString& targetId, const QList<ChatMessagePtr>& page);
    QCoro::Task<QList<ChatMessagePtr>> _fetchPage(Target target, std::optional<QString> before);
    bool _isCurrentLoad(qint64 generation, const Target& target) const;
    // `whole`: the page is shorter than a page, so it is the chat's whole history. `askedAt`:
    // when it was asked for.
    void _mergeLatestPage(const QList<ChatMessagePtr>& page, bool whole, quint64 askedAt);
    ChatMessagePtr _heldMessage(const QString& targetId, const QString& messageId) const;
    // The local cache's list for the chat; none when it is not cached or cannot be read.
    std::optional<QList<ChatMessagePtr>> _storedMessages(const QString& targetId) const;

    // Cache mirrors. Upsert inserts a message missing from the held list; update and delete
    // only replace or remove one that is there.
    void _upsertCachedMessage(const QString& targetId, const ChatMessagePtr& message);
    void _updateCachedMessage(const QString& targetId, const ChatMessagePtr& message);
    void _deleteCachedMessage(const QString& targetId, const QString& messageId,
                              const ChatMessagePtr& softDeleted = nullptr);

    void _bindSignalR();
    void _onMessageReceived(const QJsonObject& payload, bool direct);
    void _onMessageUpdated(const QJsonObject& payload);
    void _onMessageDeleted(const QJsonObject& payload);

    qsizetype _indexOf(const QString& messageId) const;
    bool _insertFirstUnlisted(const ChatMessagePtr& message);
    void _setMessages(QList<ChatMessagePtr> messages);
    void _removeMessageAt(qsizetype index);
    void _removeMessage(const QString& messageId);

    bool _noting() const { return _latestAskedAt || _olderAskedAt; }
    void _noteArrived(const ChatMessagePtr& message);
    void _noteChanged(const ChatMessagePtr& message);
    void _noteRemoved(const QString& messageId);
    void _noteDeletedForEveryone(const QString& messageId, const QDateTime& at);
    // The page's copy of a message with what happened to it since `askedAt`; null when it
    // was removed meanwhile.
    ChatMessagePtr _since(quint64 askedAt, const ChatMessagePtr& fromPage) const;
    bool _arrivedSince(quint64 askedAt, const QString& messageId) const;
    // Forgets the changes that no page still out was asked for before.
    void _forgetSettledChanges();
    void _forgetChanges();

    ChatApi& _chatApi;
    DirectMessagesApi& _dmApi;
    SignalRService& _signalR;
    StorageService& _storage;

    bool _isDirectMessage = false;
    std::optional<QString> _serverId;
    std::optional<QString> _channelId;
    std::optional<QString> _dmPartnerUserId;
    QList<ChatMessagePtr> _messages;
    bool _isLoading = false;
    bool _isRefreshing = false;
    bool _isLoadingMore = false;
    bool _hasMore = true;
    qint64 _loadGeneration = 0;
    // Moves on whenever the held history starts afresh (another chat opened, a latest page
    // that did not reach the held messages, sign-out): an older-page reply asked for before
    // changes nothing.
    quint64 _historyGeneration = 0;
    // What the hub and the user's own actions did to the open chat while a page was out, each
    // at the moment it happened: a page asked for before must not undo it, whether or not the
    // message was held when it changed.
    struct Change {
        quint64 at = 0;
        bool removed = false;
        ChatMessagePtr copy;                 // the message as it is now
        std::optional<QDateTime> deletedAt;  // deleted for everyone, known by its id only
    };
    QHash<QString, quint64> _arrived;  // message id -> when it was inserted at the top
    QHash<QString, Change> _changes;   // message id -> its last change
    quint64 _now = 0;                  // moves on with each change noted
    // When the page requests still out were asked for; none: no change needs noting.
    std::optional<quint64> _latestAskedAt;
    std::optional<quint64> _olderAskedAt;
    // The ids in _messages, kept with every change of it, so paging back costs per page.
    QSet<QString> _heldIds;
    QHash<QString, QList<ChatMessagePtr>> _messageCache;  // normalised target id -> newest 50
    QList<PendingAttachment> _pendingAttachments;
    ChatMessagePtr _replyingTo;
    struct FailedSend {
        QString text;
        QList<PendingAttachment> files;
    };
    QHash<QString, FailedSend> _failedSends;  // kind and chat id -> what did not go out
    QHash<QString, QString> _unsentTexts;     // kind and chat id -> what a composer holds
    QHash<QString, QString> _keptTexts;       // the same, of a session the back-end ended
    QString _keptTextsOf;                     // the account they belong to
    std::optional<SendFailure> _lastSendFailure;
    quint64 _sendFailures = 0;
    std::optional<QString> _highlightedMessageId;
    std::unique_ptr<Clock::Timer> _highlightTimer;
    QList<QMetaObject::Connection> _subscriptions;
    // Moves on at every sign-out, so replies of the previous session change nothing.
    quint64 _session = 0;
};
