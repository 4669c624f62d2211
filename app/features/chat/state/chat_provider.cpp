/*
 * Keeps the message list of the one open chat, either a server channel or a direct conversation,
 * newest first, with `_heldIds` indexing the ids it holds. It pages the latest and older messages
 * through the chat and direct-message APIs. It caches up to a page per chat in memory (keyed by
 * normalized id) and in storage, and applies hub events as they arrive. While a page request is
 * out, arrivals and changes are stamped with the counter `_now`, so that a late reply cannot undo
 * them. Counters such as `_session`, `_loadGeneration` and `_historyGeneration` let coroutines
 * drop results that arrive after sign-out or a chat switch. Failed sends and unsent drafts are
 * kept per chat key.
 */
#include "features/chat/state/chat_provider.h"

#include <QPointer>
#include <QSet>
#include <algorithm>

#include "core/network/signalr_service.h"
#include "core/storage/local_cache_service.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/utils/attempt.h"
#include "core/utils/guarded_scope.h"
#include "core/utils/ids.h"
#include "core/utils/json_fields.h"
#include "core/utils/json_text.h"
#include "features/chat/data/chat_api.h"
#include "features/direct_messages/data/direct_messages_api.h"

namespace {

// The first copy of every id, in list order: the holder never lists an id twice. Messages
// without an id cannot be told apart, so each of them stays.
QList<ChatMessagePtr> uniqueById(const QList<ChatMessagePtr>& list) {
    // Whether an id is new is told by comparing the set's size before and after the insert. For
    // example, ids [a, b, a] give [a, b].
    QSet<QString> seen;
    seen.reserve(list.size());
    QList<ChatMessagePtr> out;
    out.reserve(list.size());
    for (const ChatMessagePtr& m : list) {
        if (m->id.isEmpty()) {
            out.append(m);
            continue;
        }
        const qsizetype before = seen.size();
        seen.insert(m->id);
        if (seen.size() != before) out.append(m);
    }
    return out;
}

// A strict comparison lets std::stable_sort keep messages with equal creation times in their
// existing order.
bool newerFirst(const ChatMessagePtr& a, const ChatMessagePtr& b) {
    return a->createdAt > b->createdAt;
}

// The prefix keeps a direct conversation and a channel that share an id apart: "d:42" versus
// "c:42".
QString failedSendKey(bool direct, const QString& chatId) {
    return (direct ? QStringLiteral("d:") : QStringLiteral("c:")) + chatId;
}

}  // namespace

ChatProvider::ChatProvider(ChatApi& chatApi, DirectMessagesApi& dmApi, SignalRService& signalR,
                           StorageService& storage, QObject* parent)
    : QObject(parent), _chatApi(chatApi), _dmApi(dmApi), _signalR(signalR), _storage(storage) {
    _bindSignalR();
}

ChatProvider::~ChatProvider() {
    dispose();
}

void ChatProvider::dispose() {
    // Dropping the timer keeps a pending highlight from firing into a provider that is being torn
    // down.
    _highlightTimer.reset();
    for (const auto& subscription : std::as_const(_subscriptions)) disconnect(subscription);
    _subscriptions.clear();
}

void ChatProvider::onSignedOut() {
    // Sends, edits and deletes still awaiting compare against `_session` and drop their results
    // after this.
    ++_session;
    // A newer generation also turns away latest-page replies that are still out.
    ++_loadGeneration;
    ++_historyGeneration;
    _forgetChanges();
    _isDirectMessage = false;
    _serverId.reset();
    _channelId.reset();
    _dmPartnerUserId.reset();
    // Replacing the list through `_setMessages` also empties `_heldIds`.
    _setMessages({});
    _messageCache.clear();
    _pendingAttachments.clear();
    _failedSends.clear();
    _unsentTexts.clear();
    _lastSendFailure.reset();
    _replyingTo.reset();
    _highlightTimer.reset();
    _highlightedMessageId.reset();
    _isLoading = false;
    _isRefreshing = false;
    _isLoadingMore = false;
    _hasMore = true;
    emit changed();
}

void ChatProvider::keepUnsentTextsOf(const QString& userId) {
    // Without an account to give them back to, nobody gets them.
    _keptTexts = userId.isEmpty() ? QHash<QString, QString>() : std::exchange(_unsentTexts, {});
    _keptTextsOf = userId;
}

void ChatProvider::onSignedIn(const QString& userId) {
    // Never shown to another account, even on the same computer.
    if (!ids::equalsIgnoreCase(userId, _keptTextsOf)) _keptTexts.clear();
    _keptTextsOf.clear();
}

void ChatProvider::noteUnsentText(bool direct, const QString& chatId, const QString& text) {
    const QString key = failedSendKey(direct, chatId);
    // A draft that is only whitespace removes the chat's entry instead of storing it.
    if (text.trimmed().isEmpty())
        _unsentTexts.remove(key);
    else
        _unsentTexts.insert(key, text);
}

std::optional<QString> ChatProvider::takeKeptText(bool direct, const QString& chatId) {
    // Kept texts wait for their account's sign-in; before it nobody takes them.
    if (!_keptTextsOf.isEmpty()) return std::nullopt;
    const auto it = _keptTexts.find(failedSendKey(direct, chatId));
    if (it == _keptTexts.end()) return std::nullopt;
    const QString text = *it;
    _keptTexts.erase(it);
    return text;
}

// ---- Target --------------------------------------------------------------------------------

bool ChatProvider::_hasUsableTarget() const {
    // A channel needs its server id, and a direct conversation needs only its id.
    return _channelId && (_isDirectMessage || _serverId);
}

ChatProvider::Target ChatProvider::_target() const {
    return Target{_channelId.value_or(QString()), _isDirectMessage, _serverId.value_or(QString()),
                  _dmPartnerUserId.value_or(QString())};
}

bool ChatProvider::_isOpen(const Target& target) const {
    // Compares the id exactly and the chat kind, and ignores the server and partner ids.
    return _channelId && *_channelId == target.id && _isDirectMessage == target.direct;
}

bool ChatProvider::isOpenChat(bool direct, const QString& chatId) const {
    // The server and partner ids are left empty because `_isOpen` does not read them.
    return _hasUsableTarget() && _isOpen(Target{chatId, direct, {}, {}});
}

QCoro::Task<void> ChatProvider::setChannel(QString serverId, QString channelId) {
    // Reopening the same channel does nothing. A direct conversation with the same id still
    // switches, because the kind differs.
    if (!_isDirectMessage && _serverId == serverId && _channelId == channelId) co_return;
    // This must run before the pending files are cleared. If the chat being left has a failed
    // send, its pending files move into it instead of being lost.
    _keepFilesOfFailedSend();
    _isDirectMessage = false;
    _serverId = serverId;
    _channelId = channelId;
    _dmPartnerUserId.reset();
    _pendingAttachments.clear();
    _replyingTo.reset();
    _highlightedMessageId.reset();
    // The cached list is put in place before `changed()`, so the first paint of the new chat shows
    // it while the latest page loads.
    _hydrateCachedMessages(channelId);
    emit changed();
    co_await loadMessages();
}

QCoro::Task<void> ChatProvider::setDmConversation(QString conversationId, QString partnerUserId) {
    if (_isDirectMessage && _channelId == conversationId) co_return;
    _keepFilesOfFailedSend();
    _isDirectMessage = true;
    _serverId.reset();
    _channelId = conversationId;
    _dmPartnerUserId = partnerUserId;
    _pendingAttachments.clear();
    _replyingTo.reset();
    _highlightedMessageId.reset();
    _hydrateCachedMessages(conversationId);
    emit changed();
    co_await loadMessages();
}

void ChatProvider::_hydrateCachedMessages(const QString& targetId) {
    // The memory cache is keyed by the normalized id, while storage is asked with the id as given.
    const QString key = ids::normalize(targetId);
    std::optional<QList<ChatMessagePtr>> found;
    if (const auto it = _messageCache.constFind(key); it != _messageCache.constEnd()) {
        found = *it;
    } else {
        found = _storedMessages(targetId);
    }
    if (!found) {
        _setMessages({});
        _hasMore = true;
        _isLoading = true;
    } else {
        // A list stored by an earlier version may repeat an id.
        const QList<ChatMessagePtr> unique = uniqueById(*found);
        _messageCache.insert(key, unique);
        _setMessages(unique);
        // More is assumed when the stored list filled a page. The count is taken before duplicates
        // were dropped.
        _hasMore = found->size() >= pageSize;
        _isLoading = false;
    }
    _isRefreshing = true;
    // Paging and the latest page start afresh for the chat now open.
    ++_historyGeneration;
    _isLoadingMore = false;
    // Stamps and changes noted for the previous chat's pages are dropped along with those pages.
    _forgetChanges();
}

// ---- Pages ---------------------------------------------------------------------------------

QCoro::Task<QList<ChatMessagePtr>> ChatProvider::_fetchPage(Target target,
                                                            std::optional<QString> before) {
    // A direct conversation is fetched by its id alone, and a channel by its server id and channel
    // id. A null `before` asks for the latest page.
    if (target.direct) {
        auto call = _dmApi.getMessages(target.id, before);
        co_return co_await std::move(call);
    }
    auto call = _chatApi.getChannelMessages(target.serverId, target.id, before);
    co_return co_await std::move(call);
}

bool ChatProvider::_isCurrentLoad(qint64 generation, const Target& target) const {
    // Drops a reply overtaken by a newer `loadMessages` or a sign-out, and a reply for a chat that
    // is no longer open.
    return _loadGeneration == generation && _isOpen(target);
}

QCoro::Task<void> ChatProvider::loadMessages() {
    if (!_hasUsableTarget()) co_return;
    const Target target = _target();
    const qint64 generation = ++_loadGeneration;
    // A latest page still out for an earlier generation is dropped when it comes: this one
    // alone needs what happens from now on.
    const quint64 askedAt = _now;
    // Holding the stamp keeps `_forgetSettledChanges` from dropping notes newer than this request
    // until its reply is merged.
    _latestAskedAt = askedAt;
    _isRefreshing = true;
    // The loading state shows only when nothing is listed. Otherwise the list stays up, marked
    // only as refreshing.
    if (_messages.isEmpty()) _isLoading = true;
    emit changed();

    QPointer<ChatProvider> alive(this);
    // `fetched` is empty when the fetch failed, and the flags below are reset either way.
    const auto fetched = co_await attempt(_fetchPage(target, std::nullopt));
    if (!alive || !_isCurrentLoad(generation, target)) co_return;
    // A failure keeps the list shown; no error text is kept.
    if (fetched) {
        const QList<ChatMessagePtr>& reply = *fetched;
        // The reply is reversed into the list's newest-first order before duplicates are dropped.
        const QList<ChatMessagePtr> page = uniqueById({reply.crbegin(), reply.crend()});
        // A reply shorter than a page is taken as the chat's whole latest history, so held
        // messages missing from it are dropped.
        _mergeLatestPage(page, reply.size() < pageSize, askedAt);
        // What arrived or changed meanwhile is part of the latest messages, in memory and on
        // disk.
        _cacheLatestPage(target.id, _messages);
        _hasMore = reply.size() >= pageSize;
    }
    _latestAskedAt.reset();
    // Notes older than every request still out can no longer affect a reply, so they are dropped
    // here.
    _forgetSettledChanges();
    _isLoading = false;
    _isRefreshing = false;
    emit changed();
}

void ChatProvider::_mergeLatestPage(const QList<ChatMessagePtr>& page, bool whole,
                                    quint64 askedAt) {
    QSet<QString> pageIds;
    pageIds.reserve(page.size());
    QList<ChatMessagePtr> merged;
    merged.reserve(page.size());
    for (const ChatMessagePtr& m : page) {
        pageIds.insert(m->id);
        // A page message changed after the request gets its newer copy, or its deletion mark, from
        // `_since`. A message removed after the request is left out.
        if (ChatMessagePtr now = _since(askedAt, m)) merged.append(std::move(now));
    }
    // Held messages older than the page continue it only when the page reaches into them
    // (a full page whose oldest message is not newer than the newest held one). Otherwise
    // messages between the two are missing, and paging from the held tail would never fetch
    // them: the tail goes, and paging goes on from the page.
    const ChatMessagePtr* newestHeld = nullptr;
    // Finds the newest held message that was already there before the request. Messages that
    // arrived during the request do not count as continuing the history.
    for (const ChatMessagePtr& m : std::as_const(_messages)) {
        if (!_arrivedSince(askedAt, m->id)) {
            newestHeld = &m;
            break;
        }
    }
    const bool reaches = !whole && !page.isEmpty() && newestHeld &&
                         page.last()->createdAt <= (*newestHeld)->createdAt;
    // A gap between the page and the held list cancels any older-page request still out, by
    // bumping the history generation. Paging then continues from the page's oldest message.
    if (!whole && !page.isEmpty() && newestHeld && !reaches) {
        ++_historyGeneration;
        _isLoadingMore = false;
        _olderAskedAt.reset();
    }
    // The held messages older than the page stay where they are: only the ones it covers are
    // replaced, so the work grows with the page, not with the history held. The held list is
    // newest first; the covered part ends at the first message older than the page.
    qsizetype covered = _messages.size();
    // For example, with held messages at times [10, 9, 8] and a full page [12, 11, 9] whose oldest
    // is at 9, the page reaches them. The covered part is the first two held messages, 10 and 9,
    // which are at or after 9.
    if (reaches) {
        covered = 0;
        while (covered < _messages.size() &&
               _messages.at(covered)->createdAt >= page.last()->createdAt)
            ++covered;
    }
    qsizetype found = 0;
    // Within the covered part, a held message also on the page is replaced by the page copy. One
    // that arrived during the request stays. Any other one is gone from the server and is dropped:
    // in the example, the message at 10 is dropped.
    for (qsizetype i = 0; i < covered; ++i) {
        const ChatMessagePtr& m = _messages.at(i);
        if (pageIds.contains(m->id)) {
            ++found;
            continue;
        }
        if (_arrivedSince(askedAt, m->id) || (reaches && m->createdAt < page.last()->createdAt))
            merged.append(m);
    }
    std::stable_sort(merged.begin(), merged.end(), newerFirst);
    // A page message held further down (a list out of order): the whole list is merged anew.
    qsizetype held = 0;
    for (const QString& id : std::as_const(pageIds)) held += _heldIds.contains(id) ? 1 : 0;
    // The quick path needs every held page message to lie inside the covered part. Otherwise, or
    // when nothing reaches, the whole list is rebuilt through `_setMessages`. In the gap case this
    // keeps only the page and the arrivals.
    if (covered == _messages.size() || held != found) {
        for (qsizetype i = covered; i < _messages.size(); ++i) {
            const ChatMessagePtr& m = _messages.at(i);
            if (pageIds.contains(m->id)) continue;
            if (_arrivedSince(askedAt, m->id) || (reaches && m->createdAt < page.last()->createdAt))
                merged.append(m);
        }
        std::stable_sort(merged.begin(), merged.end(), newerFirst);
        _setMessages(std::move(merged));
        return;
    }
    // Quick path: only the covered prefix is swapped out. In the example, the list becomes [12,
    // 11, 9 (page copy), 8]. `_heldIds` is updated by hand to match.
    for (qsizetype i = 0; i < covered; ++i) _heldIds.remove(_messages.at(i)->id);
    _messages.remove(0, covered);
    // Prepending in reverse keeps the merged part newest first at the front.
    for (auto it = merged.crbegin(); it != merged.crend(); ++it) {
        if (!(*it)->id.isEmpty()) _heldIds.insert((*it)->id);
        _messages.prepend(*it);
    }
}

void ChatProvider::_cacheLatestPage(const QString& targetId, const QList<ChatMessagePtr>& page) {
    // The cache holds at most one page of the newest messages, while the list in memory may hold
    // more.
    const QList<ChatMessagePtr> latest = page.mid(0, pageSize);
    _messageCache.insert(ids::normalize(targetId), latest);
    // The storage write runs detached and is not awaited, so a failed save does not reach the
    // caller.
    startDetached(_storage.cache().saveChannelMessages(targetId, CachedRecords::toJson(latest)));
}

QCoro::Task<void> ChatProvider::loadMoreMessages() {
    // Paging waits for the first load and for any earlier page. It stops once a short reply has
    // shown there is nothing older, and it needs a held message to page from.
    if (!_channelId || _isLoading || _isLoadingMore || !_hasMore || _messages.isEmpty() ||
        !_hasUsableTarget())
        co_return;
    _isLoadingMore = true;
    emit changed();
    const Target target = _target();
    // The history generation changes on a chat switch, on sign-out, or when a latest page leaves a
    // gap. Any of these discards this reply.
    const quint64 history = _historyGeneration;
    const quint64 askedAt = _now;
    _olderAskedAt = askedAt;
    // The creation text as received: finer than milliseconds, so nothing at the edge is lost.
    const QString cursor = _messages.last()->beforeCursor();

    QPointer<ChatProvider> alive(this);
    const auto fetched = co_await attempt(_fetchPage(target, cursor));
    // Another chat opened meanwhile (perhaps this one again), or the history started afresh.
    if (!alive || history != _historyGeneration) co_return;
    // A failed fetch, or a chat closed meanwhile, appends nothing, but the flags are still reset
    // below.
    if (fetched && _isOpen(target)) {
        const QList<ChatMessagePtr>& reply = *fetched;
        if (reply.isEmpty()) {
            _hasMore = false;
        } else {
            // The reply is walked from its newest end so messages are appended oldest last. Ones
            // already held at the cursor edge and ones removed during the request are skipped.
            for (auto it = reply.crbegin(); it != reply.crend(); ++it) {
                const QString& id = (*it)->id;
                if (!id.isEmpty() && _heldIds.contains(id)) continue;
                ChatMessagePtr now = _since(askedAt, *it);
                if (!now) continue;
                if (!id.isEmpty()) _heldIds.insert(id);
                _messages.append(std::move(now));
            }
            // A short reply means the start of the chat has been reached.
            _hasMore = reply.size() >= pageSize;
        }
    }
    _olderAskedAt.reset();
    // The older-page stamp was just cleared, so notes that only this request needed can now be
    // dropped.
    _forgetSettledChanges();
    _isLoadingMore = false;
    emit changed();
}

// ---- Caches --------------------------------------------------------------------------------

void ChatProvider::_upsertCachedMessage(const QString& targetId, const ChatMessagePtr& message) {
    // The memory list is updated only if this chat already has one, while storage is always told.
    const auto it = _messageCache.find(ids::normalize(targetId));
    if (it != _messageCache.end()) {
        QList<ChatMessagePtr> list = *it;
        const auto found = std::find_if(list.begin(), list.end(), [&](const ChatMessagePtr& m) {
            return ids::exact(m->id, message->id);
        });
        if (found != list.end()) {
            *found = message;
        } else {
            // A message not yet cached goes in as the newest. The list is then cut back to one
            // page.
            list.prepend(message);
        }
        *it = list.mid(0, pageSize);
    }
    startDetached(_storage.cache().upsertMessage(targetId, message->id, message->toJson()));
}

void ChatProvider::_updateCachedMessage(const QString& targetId, const ChatMessagePtr& message) {
    const auto it = _messageCache.find(ids::normalize(targetId));
    if (it != _messageCache.end()) {
        for (ChatMessagePtr& m : *it) {
            // An update replaces matching entries in place and never adds one, so an edit cannot
            // move a message into the newest place.
            if (ids::exact(m->id, message->id)) m = message;
        }
    }
    startDetached(_storage.cache().updateMessage(targetId, message->id, message->toJson()));
}

void ChatProvider::_deleteCachedMessage(const QString& targetId, const QString& messageId,
                                        const ChatMessagePtr& softDeleted) {
    const auto it = _messageCache.find(ids::normalize(targetId));
    if (it != _messageCache.end()) {
        QList<ChatMessagePtr>& list = *it;
        // With a soft-deleted copy, the entry is replaced and stays listed. Otherwise every entry
        // with that id is erased.
        for (auto m = list.begin(); m != list.end();) {
            if (!ids::exact((*m)->id, messageId)) {
                ++m;
            } else if (softDeleted) {
                *m = softDeleted;
                ++m;
            } else {
                m = list.erase(m);
            }
        }
    }
    std::optional<OrderedJson> replacement;
    if (softDeleted) replacement = softDeleted->toJson();
    startDetached(_storage.cache().deleteMessage(targetId, messageId, std::move(replacement)));
}

std::optional<QList<ChatMessagePtr>> ChatProvider::_storedMessages(const QString& targetId) const {
    return CachedRecords::listFromJson<ChatMessagePtr>(
        _storage.cache().getChannelMessages(targetId));
}

qsizetype ChatProvider::_indexOf(const QString& messageId) const {
    // `_heldIds` answers a miss without a scan. An empty id is never indexed, so it always scans
    // the list.
    if (!messageId.isEmpty() && !_heldIds.contains(messageId)) return -1;
    for (qsizetype i = 0; i < _messages.size(); ++i) {
        if (ids::exact(_messages.at(i)->id, messageId)) return i;
    }
    return -1;
}

bool ChatProvider::_insertFirstUnlisted(const ChatMessagePtr& message) {
    // The hub's copy and the send reply can both bring a message; it is listed once.
    if (_indexOf(message->id) >= 0) return false;
    _messages.prepend(message);
    if (!message->id.isEmpty()) _heldIds.insert(message->id);
    _noteArrived(message);
    return true;
}

// Every replacement of the whole list goes through here, so `_heldIds` always matches `_messages`.
void ChatProvider::_setMessages(QList<ChatMessagePtr> messages) {
    _messages = std::move(messages);
    _heldIds.clear();
    _heldIds.reserve(_messages.size());
    for (const ChatMessagePtr& m : std::as_const(_messages))
        if (!m->id.isEmpty()) _heldIds.insert(m->id);
}

void ChatProvider::_removeMessageAt(qsizetype index) {
    // Keeps the index in step with a removal by position.
    _heldIds.remove(_messages.at(index)->id);
    _messages.removeAt(index);
}

void ChatProvider::_removeMessage(const QString& messageId) {
    // Removes every listed copy with that id, then drops the id from the index.
    if (!_heldIds.contains(messageId)) return;
    _messages.removeIf([&](const ChatMessagePtr& m) { return ids::exact(m->id, messageId); });
    _heldIds.remove(messageId);
}

// ---- Changes while a page is out -----------------------------------------------------------

void ChatProvider::_noteArrived(const ChatMessagePtr& message) {
    // Nothing is recorded unless `_noting()` holds. Each note takes a new stamp from `++_now`, so
    // it is later than every request stamp taken before it.
    if (!_noting() || message->id.isEmpty()) return;
    _arrived.insert(message->id, ++_now);
}

void ChatProvider::_noteChanged(const ChatMessagePtr& message) {
    if (!_noting() || message->id.isEmpty()) return;
    // `insert` replaces any earlier note for the id, so the latest change wins.
    _changes.insert(message->id, Change{++_now, false, message, std::nullopt});
}

void ChatProvider::_noteRemoved(const QString& messageId) {
    if (!_noting() || messageId.isEmpty()) return;
    _changes.insert(messageId, Change{++_now, true, nullptr, std::nullopt});
}

void ChatProvider::_noteDeletedForEveryone(const QString& messageId, const QDateTime& at) {
    if (!_noting() || messageId.isEmpty()) return;
    _changes.insert(messageId, Change{++_now, false, nullptr, at});
}

// A change stamped at or before the request is already in the reply, so the page copy stands. A
// later removal drops the message, and a later copy replaces it. A later deletion mark strips the
// text and attachments. For example, a request at 5 and an update stamped 6 give the update.
ChatMessagePtr ChatProvider::_since(quint64 askedAt, const ChatMessagePtr& fromPage) const {
    const auto it = _changes.constFind(fromPage->id);
    if (it == _changes.constEnd() || it->at <= askedAt) return fromPage;
    if (it->removed) return nullptr;
    if (it->copy) return it->copy;
    ChatMessageDto marked = *fromPage;
    marked.text.reset();
    marked.attachments.clear();
    marked.deletedForEveryoneAt = it->deletedAt;
    return std::make_shared<const ChatMessageDto>(std::move(marked));
}

bool ChatProvider::_arrivedSince(quint64 askedAt, const QString& messageId) const {
    const auto it = _arrived.constFind(messageId);
    return it != _arrived.constEnd() && *it > askedAt;
}

void ChatProvider::_forgetSettledChanges() {
    if (!_noting()) {
        _forgetChanges();
        return;
    }
    // Any note stamped at or before the oldest request still out is settled. For example, a latest
    // request at 3 and an older request at 7 drop every entry stamped 3 or earlier.
    const quint64 oldest = std::min(_latestAskedAt.value_or(_now), _olderAskedAt.value_or(_now));
    _arrived.removeIf([&](const auto& entry) { return entry.value() <= oldest; });
    _changes.removeIf([&](const auto& entry) { return entry.value().at <= oldest; });
}

void ChatProvider::_forgetChanges() {
    _arrived.clear();
    _changes.clear();
    _latestAskedAt.reset();
    _olderAskedAt.reset();
}

// ---- Sending, editing, deleting ------------------------------------------------------------

QString ChatProvider::quotePrefix(const ChatMessageDto& quoted) {
    // A message without text (an attachment alone) is quoted by what it carries.
    QString snippet =
        quoted.text && !quoted.text->isEmpty() ? *quoted.text : QStringLiteral("Attachment");
    // Newlines become spaces so the quote stays on its one prefixed line.
    snippet.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (snippet.size() > quoteLength) {
        qsizetype cut = quoteLength;
        // Never leave half of a surrogate pair behind.
        if (snippet.at(cut - 1).isHighSurrogate() && snippet.at(cut).isLowSurrogate()) --cut;
        snippet = snippet.left(cut) + QStringLiteral("...");
    }
    // The result reads "> @name: snippet" followed by a blank line, and the reply text follows
    // after it.
    return QStringLiteral("> @") + quoted.username + QStringLiteral(": ") + snippet +
           QStringLiteral("\n\n");
}

void ChatProvider::_keepFailedSend(const Target& target, const QString& text,
                                   const QList<PendingAttachment>& sent) {
    // A send carrying neither text nor files leaves nothing to keep.
    if (text.trimmed().isEmpty() && sent.isEmpty()) return;
    // While the chat is open its pending files are still there; after a switch dropped them
    // they wait with the text. A send of files alone is kept too, so its failure is told.
    const QList<PendingAttachment> files = _isOpen(target) ? QList<PendingAttachment>() : sent;
    // `operator[]` creates the chat's entry on the first failure.
    FailedSend& kept = _failedSends[failedSendKey(target.direct, target.id)];
    if (!text.trimmed().isEmpty())
        kept.text = kept.text.isEmpty() ? text : kept.text + QLatin1Char('\n') + text;
    for (const PendingAttachment& file : files) {
        const bool listed =
            std::any_of(kept.files.cbegin(), kept.files.cend(),
                        [&](const PendingAttachment& f) { return f.id == file.id; });
        // Files are matched by id, so a file that fails twice is kept once.
        if (!listed) kept.files.append(file);
    }
    // Each failure takes a new sequence number, so two failures in the same chat can be told
    // apart.
    _lastSendFailure = SendFailure{target.direct, target.id, target.serverId, ++_sendFailures};
}

void ChatProvider::_keepFilesOfFailedSend() {
    // Runs before a chat switch clears the pending files. Only a chat that already has a failed
    // send keeps them; otherwise they are dropped.
    if (!_channelId || _pendingAttachments.isEmpty()) return;
    const auto it = _failedSends.find(failedSendKey(_isDirectMessage, *_channelId));
    if (it == _failedSends.end()) return;
    for (const PendingAttachment& file : std::as_const(_pendingAttachments)) {
        const bool listed =
            std::any_of(it->files.cbegin(), it->files.cend(),
                        [&](const PendingAttachment& f) { return f.id == file.id; });
        if (!listed) it->files.append(file);
    }
}

std::optional<QString> ChatProvider::takeFailedSend(bool direct, const QString& chatId) {
    // Files go back only into the pending files of their own chat.
    if (!isOpenChat(direct, chatId)) return std::nullopt;
    const auto it = _failedSends.find(failedSendKey(direct, chatId));
    if (it == _failedSends.end()) return std::nullopt;
    FailedSend kept = std::move(*it);
    _failedSends.erase(it);
    for (PendingAttachment& file : kept.files) {
        const bool listed =
            std::any_of(_pendingAttachments.cbegin(), _pendingAttachments.cend(),
                        [&](const PendingAttachment& f) { return f.id == file.id; });
        // Files are added only if no pending file has the same id.
        if (!listed) _pendingAttachments.append(std::move(file));
    }
    // The text is empty when only files failed.
    return kept.text;
}

bool ChatProvider::hasFailedSend(bool direct, const QString& chatId) const {
    return _failedSends.contains(failedSendKey(direct, chatId));
}

QCoro::Task<bool> ChatProvider::sendMessage(QString text) {
    if (!_hasUsableTarget()) co_return false;
    const Target target = _target();
    const QString trimmed = text.trimmed();
    // A send needs text that is not just whitespace, or at least one file.
    if (trimmed.isEmpty() && _pendingAttachments.isEmpty()) co_return false;
    // What goes out is fixed when the send starts: chips removed or added meanwhile change
    // neither this send nor its outcome.
    const QList<PendingAttachment> sending = _pendingAttachments;
    // Captured so a sign-out during any await turns the rest of the send away.
    const quint64 session = _session;
    QPointer<ChatProvider> alive(this);

    bool posting = false;
    ChatMessagePtr quoted;
    ChatMessagePtr sent;
    try {
        QStringList fileIds;
        // Files go up one at a time, and their ids are collected in order for the post.
        for (const PendingAttachment& file : sending) {
            auto upload = _chatApi.uploadChatFile(file.bytes, file.name);
            fileIds << co_await std::move(upload);
            // The next file would go up under the next user's token.
            if (!alive || session != _session) co_return false;
        }
        // The reply target as it is now: one cancelled during the uploads is not quoted.
        if (_isOpen(target)) quoted = _replyingTo;
        QString body = trimmed;
        if (quoted) {
            body = quotePrefix(*quoted) + trimmed;
            // The reply target is cleared only if it is still the quoted message. A new target
            // picked during the send stays.
            if (_replyingTo == quoted) _replyingTo.reset();
        }
        // From here on a failure comes from the post itself, not an upload. Only then is the quote
        // restored for a retry.
        posting = true;
        if (target.direct) {
            auto post = _dmApi.sendMessage(target.id, fileIds, target.partnerId, body);
            sent = co_await std::move(post);
        } else {
            auto post = _chatApi.sendMessage(target.serverId, target.id, fileIds, body);
            sent = co_await std::move(post);
        }
    } catch (const std::exception&) {
        if (!alive || session != _session) co_return false;
        // A retry still goes out as a reply.
        if (posting && quoted && !_replyingTo && _isOpen(target)) _replyingTo = quoted;
        // The text is kept as typed, not trimmed, together with the files of this send.
        _keepFailedSend(target, text, sending);
        emit changed();
        co_return false;
    }
    if (!alive || session != _session) co_return false;
    // The cache takes the sent message even when the user has switched chats meanwhile.
    _upsertCachedMessage(target.id, sent);
    if (_isOpen(target)) {
        QSet<QString> sentIds;
        for (const PendingAttachment& file : sending) sentIds.insert(file.id);
        // Only the files that went out are removed, so files added during the send stay pending.
        _pendingAttachments.removeIf(
            [&](const PendingAttachment& file) { return sentIds.contains(file.id); });
        // The hub may have listed it already, and then it is not added twice.
        _insertFirstUnlisted(sent);
    }
    emit changed();
    co_return true;
}

QCoro::Task<bool> ChatProvider::editMessage(QString messageId, QString text) {
    if (!_hasUsableTarget()) co_return false;
    const Target target = _target();
    const quint64 session = _session;
    QPointer<ChatProvider> alive(this);
    ChatMessagePtr edited;
    try {
        if (target.direct) {
            auto call = _dmApi.editMessage(messageId, text);
            edited = co_await std::move(call);
        } else {
            auto call = _chatApi.editMessage(target.serverId, target.id, messageId, text);
            edited = co_await std::move(call);
        }
    } catch (const std::exception&) {
        // A failed edit changes nothing listed, but listeners still get `changed()`.
        if (alive && session == _session) emit changed();
        co_return false;
    }
    if (!alive || session != _session) co_return false;
    if (_isOpen(target)) {
        // An edited message that is not listed is not inserted. The note makes a page still out
        // bring the edited copy.
        if (const qsizetype i = _indexOf(messageId); i >= 0) _messages[i] = edited;
        _noteChanged(edited);
    }
    // An edit never moves an old message to the newest place.
    _updateCachedMessage(target.id, edited);
    emit changed();
    co_return true;
}

QCoro::Task<void> ChatProvider::deleteMessage(QString messageId, bool forEveryone) {
    if (!_channelId) co_return;
    const Target target = _target();
    // A channel delete needs the server id, which a direct conversation does not.
    if (!target.direct && target.serverId.isEmpty()) co_return;
    const quint64 session = _session;
    QPointer<ChatProvider> alive(this);
    // List changes happen only while the same chat is still open. The note stops a page still out
    // from bringing the message back.
    const auto removeListed = [&] {
        if (_isOpen(target)) {
            _removeMessage(messageId);
            _noteRemoved(messageId);
        }
    };
    try {
        // A direct-conversation delete always removes the message outright, whatever `forEveryone`
        // says.
        if (target.direct) {
            auto call = _dmApi.deleteMessage(messageId);
            co_await std::move(call);
            if (!alive || session != _session) co_return;
            removeListed();
            _deleteCachedMessage(target.id, messageId);
            emit changed();
        } else if (forEveryone) {
            auto call = _chatApi.deleteMessageForEveryone(target.serverId, target.id, messageId);
            const ChatMessagePtr softDeleted = co_await std::move(call);
            if (!alive || session != _session) co_return;
            if (_isOpen(target)) {
                // The server may answer with a marked copy, which stays listed, or with none, in
                // which case the message is removed.
                if (softDeleted)
                    _noteChanged(softDeleted);
                else
                    _noteRemoved(messageId);
                if (const qsizetype i = _indexOf(messageId); i >= 0) {
                    if (softDeleted) {
                        _messages[i] = softDeleted;
                    } else {
                        _removeMessageAt(i);
                    }
                    emit changed();
                }
            }
            // The cache follows the same outcome even when the chat was closed meanwhile.
            _deleteCachedMessage(target.id, messageId, softDeleted);
        } else {
            // Deleting for oneself only removes the message locally and from the cache.
            auto call = _chatApi.deleteMessageForMe(target.serverId, target.id, messageId);
            co_await std::move(call);
            if (!alive || session != _session) co_return;
            removeListed();
            _deleteCachedMessage(target.id, messageId);
            emit changed();
        }
    } catch (const std::exception&) {
        if (alive && session == _session) emit changed();
    }
}

void ChatProvider::setReplyingTo(ChatMessagePtr message) {
    _replyingTo = std::move(message);
    emit changed();
}

void ChatProvider::clearReplyingTo() {
    _replyingTo.reset();
    emit changed();
}

void ChatProvider::addPendingAttachment(PendingAttachment attachment) {
    _pendingAttachments.append(std::move(attachment));
    emit changed();
}

void ChatProvider::removePendingAttachment(const QString& id) {
    _pendingAttachments.removeIf([&](const PendingAttachment& file) { return file.id == id; });
    emit changed();
}

void ChatProvider::highlightMessage(const QString& messageId) {
    // Dropping the previous timer keeps an earlier highlight from clearing this one early.
    _highlightTimer.reset();
    _highlightedMessageId = messageId;
    emit changed();
    // The timer is held in `_highlightTimer`, which `dispose` resets, so it cannot outlive the
    // provider.
    _highlightTimer = Clock::system().singleShot(highlightDuration, [this] {
        _highlightedMessageId.reset();
        emit changed();
    });
}

// ---- Hub events ----------------------------------------------------------------------------

void ChatProvider::_bindSignalR() {
    // A payload that cannot be read fails only its own event.
    const auto guarded = [](auto handler) {
        // An exception from the handler is reported and swallowed, so it never reaches the hub's
        // signal emission.
        return [handler](const QJsonObject& payload) {
            try {
                handler(payload);
            } catch (...) {
                GuardedScope::reportCurrentException();
            }
        };
    };
    _subscriptions << connect(
        &_signalR, &SignalRService::messageReceived, this,
        guarded([this](const QJsonObject& p) { _onMessageReceived(p, false); }));
    _subscriptions << connect(
        &_signalR, &SignalRService::dmReceived, this,
        guarded([this](const QJsonObject& p) { _onMessageReceived(p, true); }));
    _subscriptions << connect(&_signalR, &SignalRService::messageUpdated, this,
                              guarded([this](const QJsonObject& p) { _onMessageUpdated(p); }));
    _subscriptions << connect(&_signalR, &SignalRService::messageDeleted, this,
                              guarded([this](const QJsonObject& p) { _onMessageDeleted(p); }));
}

void ChatProvider::_onMessageReceived(const QJsonObject& payload, bool direct) {
    // The cache is updated for any chat, open or not, as long as the payload names one.
    const auto message = std::make_shared<const ChatMessageDto>(ChatMessageDto::fromJson(payload));
    if (!message->channelId.isEmpty()) _upsertCachedMessage(message->channelId, message);
    // The message is listed only if both its kind and its chat id match the open chat.
    if (_isDirectMessage != direct || !_channelId || !ids::exact(message->channelId, *_channelId))
        return;
    // `changed()` fires only when the message was not already listed.
    if (_insertFirstUnlisted(message)) emit changed();
}

void ChatProvider::_onMessageUpdated(const QJsonObject& payload) {
    const auto message = std::make_shared<const ChatMessageDto>(ChatMessageDto::fromJson(payload));
    if (!message->channelId.isEmpty()) _updateCachedMessage(message->channelId, message);
    // Updates match on chat id only, not on the direct flag.
    if (!_channelId || !ids::exact(message->channelId, *_channelId)) return;
    // Not listed yet: a page still out may bring it, and must bring it as it is now.
    _noteChanged(message);
    const qsizetype i = _indexOf(message->id);
    if (i < 0) return;
    _messages[i] = message;
    emit changed();
}

ChatMessagePtr ChatProvider::_heldMessage(const QString& targetId, const QString& messageId) const {
    // Looks in the open list first, then the memory cache, then storage. A memory cache entry is
    // final: a miss there does not fall through to storage.
    const auto find = [&](const QList<ChatMessagePtr>& list) -> ChatMessagePtr {
        for (const ChatMessagePtr& m : list)
            if (ids::exact(m->id, messageId)) return m;
        return nullptr;
    };
    if (_channelId && ids::exact(targetId, *_channelId))
        if (ChatMessagePtr m = find(_messages)) return m;
    if (const auto it = _messageCache.constFind(ids::normalize(targetId));
        it != _messageCache.constEnd())
        return find(*it);
    if (const auto stored = _storedMessages(targetId)) return find(*stored);
    return nullptr;
}

void ChatProvider::_onMessageDeleted(const QJsonObject& payload) {
    auto id = optionalJsonText(payload.value(QLatin1String("id")));
    if (!id) id = optionalJsonText(payload.value(QLatin1String("messageId")));
    const auto channel = optionalJsonText(payload.value(QLatin1String("channelId")));
    ChatMessagePtr softDeleted;
    // The mere presence of `isDeleted` turns the event into a mark rather than a removal. Its
    // value is not read.
    const bool marks = payload.contains(QLatin1String("isDeleted"));
    // Without its creation time the payload names the message but does not carry it.
    const bool whole = marks && payload.contains(QLatin1String("createdAt"));
    const QDateTime deletedAt = JsonFields::optionalDateTime(payload, {"deletedForEveryoneAt"})
                                    .value_or(QDateTime::currentDateTimeUtc());
    if (whole) {
        ChatMessageDto copy = ChatMessageDto::fromJson(payload);
        // A payload naming the message by "messageId" still replaces that message.
        if (copy.id.isEmpty() && id) copy.id = *id;
        // Drawn as deleted, and its words gone, also when the payload leaves out the time.
        if (!copy.deletedForEveryoneAt) copy.deletedForEveryoneAt = deletedAt;
        copy.text.reset();
        copy.attachments.clear();
        softDeleted = std::make_shared<const ChatMessageDto>(std::move(copy));
    }
    // A payload without a chat id or a message id is dropped, even if a marked copy was already
    // built above.
    if (!channel || channel->isEmpty() || !id || id->isEmpty()) return;
    const bool open = _channelId && ids::exact(*channel, *_channelId);
    // When the payload only names the message, the marked copy is built from the one held in the
    // list or a cache.
    if (marks && !whole) {
        // The message held is marked; one that is not held is not invented, but a page still
        // out that brings it brings it marked.
        const ChatMessagePtr held = _heldMessage(*channel, *id);
        if (!held) {
            // The mark waits only for a page of the open chat, which then brings the message
            // already marked.
            if (open) _noteDeletedForEveryone(*id, deletedAt);
            return;
        }
        ChatMessageDto copy = *held;
        copy.text.reset();
        copy.attachments.clear();
        copy.deletedForEveryoneAt = deletedAt;
        softDeleted = std::make_shared<const ChatMessageDto>(std::move(copy));
    }
    // Storage and the memory cache are updated whether or not the chat is open.
    _deleteCachedMessage(*channel, *id, softDeleted);
    if (!open) return;
    // The note comes before the lookup, so a message not yet listed still arrives marked or stays
    // out when its page lands.
    if (softDeleted)
        _noteChanged(softDeleted);
    else
        _noteRemoved(*id);
    const qsizetype i = _indexOf(*id);
    if (i < 0) return;
    if (softDeleted) {
        _messages[i] = softDeleted;
    } else {
        _removeMessageAt(i);
    }
    emit changed();
}
