#include "features/direct_messages/state/direct_message_provider.h"

#include <QPointer>
#include <algorithm>

#include "core/network/signalr_service.h"
#include "core/storage/local_cache_service.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/utils/attempt.h"
#include "core/utils/ids.h"
#include "core/utils/json_fields.h"
#include "features/direct_messages/data/direct_messages_api.h"

DirectMessageProvider::DirectMessageProvider(DirectMessagesApi& api, StorageService& storage,
                                             SignalRService& signalR, QObject* parent)
    : QObject(parent), _api(api), _storage(storage), _signalR(signalR) {
    _unreadCounts = _storage.getDmUnreads();
    _bindSignalR();
}

DirectMessageProvider::~DirectMessageProvider() {
    for (const auto& subscription : std::as_const(_subscriptions)) disconnect(subscription);
}

void DirectMessageProvider::dispose() {
    if (_selectedConversation) startDetached(_signalR.leaveConversation(_selectedConversation->id));
    for (const auto& subscription : std::as_const(_subscriptions)) disconnect(subscription);
    _subscriptions.clear();
}

void DirectMessageProvider::onSignedOut() {
    ++_session;
    ++_loadGeneration;
    _conversations.clear();
    _selectedConversation.reset();
    _unreadCounts.clear();
    _isLoading = false;
    _listSeen = false;
    _knownLast.clear();
    _openedSinceList.clear();
    emit changed();
}

void DirectMessageProvider::onSignedIn() {
    // Only this user's stored counts come back; anybody else's read as empty.
    _unreadCounts = _storage.getDmUnreads();
    emit changed();
}

QCoro::Task<void> DirectMessageProvider::loadConversations() {
    if (_conversations.isEmpty()) {
        QList<DirectConversationSummaryDto> cached =
            CachedRecords::listFromJson<DirectConversationSummaryDto>(
                _storage.cache().getDmConversations())
                .value_or(QList<DirectConversationSummaryDto>());
        if (!cached.isEmpty()) {
            _conversations = std::move(cached);
            _knowLastMessages(_conversations);
            emit changed();
        }
    }
    const qint64 generation = ++_loadGeneration;
    _isLoading = true;
    emit changed();

    QPointer<DirectMessageProvider> alive(this);
    const auto fetched = co_await attempt(_api.getConversations());
    // A reply overtaken by a newer request would put an older list back.
    if (!alive || generation != _loadGeneration) co_return;
    // A failure leaves the list as it was.
    if (fetched) {
        const QList<DirectConversationSummaryDto>& reply = *fetched;
        _countMissedMessages(reply);
        _conversations = reply;
        _knowLastMessages(reply);
        startDetached(_storage.cache().saveDmConversations(CachedRecords::toJson(reply)));
    }
    _isLoading = false;
    emit changed();
}

void DirectMessageProvider::selectConversation(const DirectConversationSummaryDto& conversation) {
    if (_selectedConversation && ids::exact(_selectedConversation->id, conversation.id)) return;
    if (_selectedConversation) startDetached(_signalR.leaveConversation(_selectedConversation->id));
    _selectedConversation = conversation;
    // Open, its latest messages are on screen, also those the list does not know of yet.
    _openedSinceList.insert(ids::normalize(conversation.id), _loadGeneration);
    markRead(conversation.id);
    startDetached(_signalR.joinConversation(conversation.id));
    emit changed();
}

QCoro::Task<DirectConversationSummaryDto> DirectMessageProvider::openConversationWithUser(
    QString userId) {
    const quint64 session = _session;
    QPointer<DirectMessageProvider> alive(this);
    auto call = _api.getConversationWithUser(userId);
    DirectConversationSummaryDto conversation = co_await std::move(call);
    if (!alive || session != _session) co_return conversation;
    const auto it = std::find_if(
        _conversations.begin(), _conversations.end(),
        [&](const DirectConversationSummaryDto& c) { return ids::exact(c.id, conversation.id); });
    if (it != _conversations.end()) {
        *it = conversation;
    } else {
        _conversations.prepend(conversation);
    }
    const bool alreadySelected =
        _selectedConversation && ids::exact(_selectedConversation->id, conversation.id);
    selectConversation(conversation);
    // Selecting the selected conversation tells nobody; the list still changed.
    if (alreadySelected) emit changed();
    co_return conversation;
}

void DirectMessageProvider::markRead(const QString& conversationId) {
    const QString key = ids::normalize(conversationId);
    const auto it = _unreadCounts.find(key);
    if (it == _unreadCounts.end()) return;
    *it = 0;
    _storeUnreads();
    emit changed();
}

int DirectMessageProvider::getUnreadCount(const QString& conversationId) const {
    return _unreadCounts.value(ids::normalize(conversationId), 0);
}

void DirectMessageProvider::_storeUnreads() {
    startDetached(_storage.setDmUnreads(_unreadCounts));
}

void DirectMessageProvider::_bindSignalR() {
    _subscriptions << connect(&_signalR, &SignalRService::dmReceived, this,
                              [this](const QJsonObject& payload) { _onDirectMessage(payload); });
    _subscriptions << connect(&_signalR, &SignalRService::conversationUpdated, this,
                              [this] { startDetached(loadConversations()); });
}

void DirectMessageProvider::_onDirectMessage(const QJsonObject& payload) {
    using namespace JsonFields;
    const QString conversationId =
        ids::normalize(string(payload, {"conversationId", "channelId", "id"}));
    const auto sender = optionalString(payload, {"senderId", "userId"});
    const auto me = _storage.getUserId();
    if (conversationId.isEmpty()) return;
    // Counted here or read in the open conversation: a reload that brings it counts it no more.
    if (payload.contains(QLatin1String("conversationId")) ||
        payload.contains(QLatin1String("channelId")))
        if (const auto messageId = optionalString(payload, {"id"}))
            _knownLast.insert(conversationId, *messageId);
    // Our own message counts for nothing, but the list's preview shows it.
    if (sender && me && sender->toLower() == me->toLower()) {
        startDetached(loadConversations());
        return;
    }
    // Counted at once, so a burst is counted in full however the reloads overlap.
    if (!_selectedConversation || ids::normalize(_selectedConversation->id) != conversationId) {
        _unreadCounts[conversationId] += 1;
        _storeUnreads();
    }
    startDetached(loadConversations());
}

void DirectMessageProvider::_countMissedMessages(const QList<DirectConversationSummaryDto>& reply) {
    // Messages that came while the hub was down or the client was closed were never counted
    // by the hub event: a conversation whose last message is none the client knew of, from
    // the other person and not open, counts at least one.
    const auto me = _storage.getUserId();
    const bool seen = _listSeen || !_knownLast.isEmpty();
    bool counted = false;
    for (const DirectConversationSummaryDto& now : reply) {
        if (!now.lastMessage || now.lastMessage->id.isEmpty()) continue;
        if (me && now.lastMessage->senderId.toLower() == me->toLower()) continue;
        if (_selectedConversation && ids::exact(_selectedConversation->id, now.id)) continue;
        const QString key = ids::normalize(now.id);
        if (_openedSinceList.contains(key)) continue;
        const auto known = _knownLast.constFind(key);
        if (known != _knownLast.constEnd() && ids::exact(*known, now.lastMessage->id)) continue;
        // A list never seen before (a first start) tells nothing of what was read.
        if (known == _knownLast.constEnd() && !seen) continue;
        int& count = _unreadCounts[key];
        if (count == 0) {
            count = 1;
            counted = true;
        }
    }
    _listSeen = true;
    // A list asked for after an opening has seen what the opening showed.
    _openedSinceList.removeIf([&](const auto& entry) { return entry.value() < _loadGeneration; });
    if (counted) _storeUnreads();
}

void DirectMessageProvider::_knowLastMessages(const QList<DirectConversationSummaryDto>& list) {
    for (const DirectConversationSummaryDto& c : list)
        if (c.lastMessage && !c.lastMessage->id.isEmpty())
            _knownLast.insert(ids::normalize(c.id), c.lastMessage->id);
}
