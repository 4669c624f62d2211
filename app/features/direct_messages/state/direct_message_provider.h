#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <optional>

#include "features/direct_messages/data/direct_conversation_summary_dto.h"

class DirectMessagesApi;
class SignalRService;
class StorageService;

// The direct conversations: the list (the cached copy at once, then the back-end's), the
// selected conversation, whose hub group the client is in, and the unread count of each
// conversation, kept across restarts. Every change ends with changed().
class DirectMessageProvider : public QObject {
    Q_OBJECT
  public:
    DirectMessageProvider(DirectMessagesApi& api, StorageService& storage, SignalRService& signalR,
                          QObject* parent = nullptr);
    ~DirectMessageProvider() override;

    // In the back-end's order.
    const QList<DirectConversationSummaryDto>& conversations() const { return _conversations; }
    const std::optional<DirectConversationSummaryDto>& selectedConversation() const {
        return _selectedConversation;
    }
    bool isLoading() const { return _isLoading; }
    // Keyed by the conversation id lower-cased and trimmed; a read conversation keeps 0.
    const QHash<QString, int>& unreadCounts() const { return _unreadCounts; }

    // Never fails outward; the newest request's reply wins.
    QCoro::Task<void> loadConversations();
    void selectConversation(const DirectConversationSummaryDto& conversation);
    // Finds or creates the conversation with the user, lists and selects it. Throws what the
    // request threw.
    QCoro::Task<DirectConversationSummaryDto> openConversationWithUser(QString userId);
    void markRead(const QString& conversationId);
    int getUnreadCount(const QString& conversationId) const;

    // Leaves the selected conversation's hub group and ends the subscriptions.
    void dispose();

  public slots:
    // Drops the signed-out user's list, selection and counts; replies still out are ignored.
    void onSignedOut();
    // A completed sign-in: the signed-in user's stored counts.
    void onSignedIn();

  signals:
    void changed();

  private:
    void _bindSignalR();
    void _onDirectMessage(const QJsonObject& payload);
    void _countMissedMessages(const QList<DirectConversationSummaryDto>& reply);
    void _knowLastMessages(const QList<DirectConversationSummaryDto>& list);
    void _storeUnreads();

    DirectMessagesApi& _api;
    StorageService& _storage;
    SignalRService& _signalR;
    QList<DirectConversationSummaryDto> _conversations;
    std::optional<DirectConversationSummaryDto> _selectedConversation;
    bool _isLoading = false;
    bool _listSeen = false;  // a list of this session was shown once
    // Normalised conversation id -> the last message the client knew of (listed, counted
    // or read), so a reload counts only what it never heard of.
    QHash<QString, QString> _knownLast;
    // Normalised ids of the conversations opened since the last list asked for after it, with
    // the number of the last list request at the opening.
    QHash<QString, qint64> _openedSinceList;
    QHash<QString, int> _unreadCounts;
    QList<QMetaObject::Connection> _subscriptions;
    qint64 _loadGeneration = 0;
    quint64 _session = 0;
};
