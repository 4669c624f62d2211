/*
 * Typed save and read helpers for the local cache. Each pair converts records to or from the
 * cache's JSON forms through CachedRecords, covering server summaries, one server's detail, a
 * chat's messages and direct conversations. Saves return the cache's task for the caller to await.
 */
#pragma once

#include "core/storage/cached_records.h"
#include "core/storage/local_cache_service.h"
#include "features/chat/data/chat_message_dto.h"
#include "features/direct_messages/data/direct_conversation_summary_dto.h"
#include "features/server/data/server_detail_dto.h"
#include "features/server/data/server_summary_dto.h"

// The local cache's records as the holders write and read them (the cache itself keeps their
// JSON forms).
namespace CachedRecordsOf {

inline QCoro::Task<void> saveServers(LocalCacheService& cache,
                                     const QList<ServerSummaryDto>& servers) {
    return cache.saveServers(CachedRecords::toJson(servers));
}
inline QList<ServerSummaryDto> servers(const LocalCacheService& cache) {
    // An unparsable or absent list reads as an empty list.
    return CachedRecords::listFromJson<ServerSummaryDto>(cache.getServers())
        .value_or(QList<ServerSummaryDto>());
}

inline QCoro::Task<void> saveDetail(LocalCacheService& cache, ServerDetailDto detail) {
    // The id is copied first because function arguments are evaluated in an unspecified order, so
    // reading detail.server.id inside the call could see an object already moved into deferred().
    const QString id = detail.server.id;
    return cache.saveServerDetail(id, CachedRecords::deferred(std::move(detail)));
}
inline ServerDetailPtr detail(const LocalCacheService& cache, const QString& serverId) {
    // A missing or unparsable detail reads as nullptr.
    return CachedRecords::fromJson<ServerDetailPtr>(cache.getServerDetail(serverId))
        .value_or(nullptr);
}

inline QCoro::Task<void> saveMessages(LocalCacheService& cache, const QString& chatId,
                                      const QList<ChatMessagePtr>& messages) {
    return cache.saveChannelMessages(chatId, CachedRecords::toJson(messages));
}
inline std::optional<QList<ChatMessagePtr>> messages(const LocalCacheService& cache,
                                                     const QString& chatId) {
    // The optional is passed on as it is, so a caller can tell a chat with no cached messages from
    // one with an empty list.
    return CachedRecords::listFromJson<ChatMessagePtr>(cache.getChannelMessages(chatId));
}

inline QCoro::Task<void> saveConversations(
    LocalCacheService& cache, const QList<DirectConversationSummaryDto>& conversations) {
    return cache.saveDmConversations(CachedRecords::toJson(conversations));
}
inline QList<DirectConversationSummaryDto> conversations(const LocalCacheService& cache) {
    return CachedRecords::listFromJson<DirectConversationSummaryDto>(cache.getDmConversations())
        .value_or(QList<DirectConversationSummaryDto>());
}

}  // namespace CachedRecordsOf
