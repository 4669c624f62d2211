#include "features/server/data/server_api.h"

#include <QCoroFuture>
#include <QtConcurrent>
#include <exception>

#include "core/constants/api_constants.h"
#include "core/network/api_client.h"
#include "core/network/api_replies.h"

namespace {

const char* const invalidServer = "Invalid server response";
const char* const invalidChannel = "Invalid channel response";

ServerDetailPtr detailOf(const QJsonValue& reply) {
    return std::make_shared<ServerDetailDto>(
        ServerDetailDto::fromJson(ApiReplies::object(reply, invalidServer)));
}

// From this many members on, the detail's records are made on a worker (some microseconds a
// member: a server of thousands would hold the UI thread for many frames).
constexpr qsizetype workerMembers = 2000;

struct DetailRead {
    ServerDetailPtr detail;
    std::exception_ptr error;  // thrown again on the caller's thread, as it was thrown
};

// The held list in place of an equal one read, so its holders find it shared.
void shareKnownMembers(ServerDetailDto& detail, const QList<ServerMemberDto>& known) {
    if (!known.isEmpty() && detail.members == known) detail.members = known;
}

DetailRead readDetail(const QJsonValue& reply, const QList<ServerMemberDto>& known) {
    try {
        ServerDetailPtr detail = detailOf(reply);
        shareKnownMembers(*detail, known);
        return {std::move(detail), nullptr};
    } catch (...) {
        return {nullptr, std::current_exception()};
    }
}

void setIfGiven(OrderedJson& body, const char* key, const std::optional<QString>& value) {
    if (value) body.set(QLatin1String(key), *value);
}

OrderedJson serverTextArray(const QStringList& values) {
    OrderedJson list = OrderedJson::array();
    for (const QString& v : values) list.append(v);
    return list;
}

}  // namespace

QCoro::Task<QList<ServerSummaryDto>> ServerApi::getMine() {
    const QJsonValue reply = co_await _api.get(QStringLiteral("/api/servers"));
    // Only a bare list counts here; a {"data": [...]} wrapper is no server list.
    co_return ApiReplies::records(reply.toArray(), ServerSummaryDto::fromJson);
}

QCoro::Task<ServerDetailPtr> ServerApi::getById(QString serverId,
                                                QList<ServerMemberDto> knownMembers) {
    QJsonValue reply = co_await _api.get(ApiConstants::serverById(serverId));
    if (reply.toObject().value(QLatin1String("members")).toArray().size() < workerMembers) {
        ServerDetailPtr detail = detailOf(reply);
        shareKnownMembers(*detail, knownMembers);
        co_return detail;
    }
    // Handed over whole, so the reply is also freed on the worker; the held list is this
    // coroutine's own copy, which the holder's later edits detach from.
    QFuture<DetailRead> reading =
        QtConcurrent::run(readDetail, std::move(reply), std::move(knownMembers));
    DetailRead read = co_await reading;
    if (read.error) std::rethrow_exception(read.error);
    co_return read.detail;
}

QCoro::Task<ServerDetailPtr> ServerApi::create(QString name, std::optional<QString> description) {
    OrderedJson body = OrderedJson::object({{"name", name}});
    setIfGiven(body, "description", description);
    co_return detailOf(co_await _api.post(QStringLiteral("/api/servers"), body));
}

QCoro::Task<ServerDetailPtr> ServerApi::update(QString serverId, QString name,
                                               std::optional<QString> description,
                                               std::optional<QString> iconUrl) {
    OrderedJson body = OrderedJson::object({{"name", name}});
    setIfGiven(body, "description", description);
    setIfGiven(body, "iconUrl", iconUrl);
    co_return detailOf(co_await _api.put(ApiConstants::serverById(serverId), body));
}

QCoro::Task<void> ServerApi::delete_(QString serverId) {
    co_await _api.delete_(ApiConstants::serverById(serverId));
}

QCoro::Task<void> ServerApi::removeMember(QString serverId, QString userId) {
    co_await _api.delete_(ApiConstants::serverMemberById(serverId, userId));
}

QCoro::Task<ServerChannelDto> ServerApi::createChannel(QString serverId, QString name,
                                                       ServerChannelType type,
                                                       std::optional<QString> topic) {
    OrderedJson body = OrderedJson::object({{"name", name}, {"type", type.value}});
    setIfGiven(body, "topic", topic);
    body.set(QStringLiteral("isPublic"), true);
    const QJsonValue reply = co_await _api.post(ApiConstants::serverChannels(serverId), body);
    co_return ServerChannelDto::fromJson(ApiReplies::object(reply, invalidChannel));
}

QCoro::Task<ServerChannelDto> ServerApi::updateChannel(QString serverId, QString channelId,
                                                       QString name, std::optional<QString> topic) {
    OrderedJson body = OrderedJson::object({{"name", name}});
    setIfGiven(body, "topic", topic);
    const QJsonValue reply =
        co_await _api.put(ApiConstants::serverChannelById(serverId, channelId), body);
    co_return ServerChannelDto::fromJson(ApiReplies::object(reply, invalidChannel));
}

QCoro::Task<void> ServerApi::deleteChannel(QString serverId, QString channelId) {
    co_await _api.delete_(ApiConstants::serverChannelById(serverId, channelId));
}

QCoro::Task<void> ServerApi::setChannelPermissions(QString serverId, QString channelId,
                                                   bool isPublic, QStringList readerRoleIds,
                                                   QStringList writerRoleIds) {
    const OrderedJson body = OrderedJson::object({
        {"isPublic", isPublic},
        {"readerRoleIds", serverTextArray(readerRoleIds)},
        {"writerRoleIds", serverTextArray(writerRoleIds)},
    });
    co_await _api.put(ApiConstants::serverChannelPermissions(serverId, channelId), body);
}

QCoro::Task<ServerInvitationDto> ServerApi::sendInvitation(QString serverId, QString identifier) {
    // Bodies are built before co_await: g++ 12 miscompiles braced lists inside its operand.
    const OrderedJson body = OrderedJson::object({{"identifier", identifier}});
    const QJsonValue reply = co_await _api.post(ApiConstants::serverInvite(serverId), body);
    co_return ServerInvitationDto::fromJson(
        ApiReplies::object(ApiReplies::unwrapObject(reply), "Invalid invitation response"));
}

QCoro::Task<QList<ServerInvitationDto>> ServerApi::getMyServerInvitations() {
    const QJsonValue reply = co_await _api.get(QStringLiteral("/api/users/me/server-invites"));
    co_return ApiReplies::records(ApiReplies::unwrapList(reply), ServerInvitationDto::fromJson);
}

QCoro::Task<void> ServerApi::acceptServerInvitation(QString invitationId) {
    co_await _api.post(ApiConstants::acceptServerInvitation(invitationId));
}

QCoro::Task<void> ServerApi::declineServerInvitation(QString invitationId) {
    co_await _api.post(ApiConstants::declineServerInvitation(invitationId));
}

QCoro::Task<QList<ServerInviteLinkDto>> ServerApi::getInviteLinks(QString serverId) {
    const QJsonValue reply = co_await _api.get(ApiConstants::serverInviteLinks(serverId));
    co_return ApiReplies::records(ApiReplies::unwrapList(reply), ServerInviteLinkDto::fromJson);
}

QCoro::Task<ServerInviteLinkDto> ServerApi::createInviteLink(QString serverId, bool isPermanent,
                                                             std::optional<int> durationMinutes) {
    OrderedJson body = OrderedJson::object({{"isPermanent", isPermanent}});
    if (durationMinutes) body.set(QStringLiteral("durationMinutes"), *durationMinutes);
    const QJsonValue reply = co_await _api.post(ApiConstants::serverInviteLinks(serverId), body);
    co_return ServerInviteLinkDto::fromJson(
        ApiReplies::object(ApiReplies::unwrapObject(reply), "Invalid invite link response"));
}

QCoro::Task<void> ServerApi::deleteInviteLink(QString serverId, QString linkId) {
    co_await _api.delete_(ApiConstants::serverInviteLinkById(serverId, linkId));
}

QCoro::Task<QJsonObject> ServerApi::getLiveKitToken(QString channelId) {
    const OrderedJson body = OrderedJson::object({{"channelId", channelId}});
    const QJsonValue reply = co_await _api.post(QStringLiteral("/api/livekit/token"), body);
    co_return ApiReplies::object(reply, "Invalid LiveKit token response");
}
