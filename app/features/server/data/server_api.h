#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "features/server/data/server_channel_dto.h"
#include "features/server/data/server_detail_dto.h"
#include "features/server/data/server_invitation_dto.h"
#include "features/server/data/server_invite_link_dto.h"
#include "features/server/data/server_summary_dto.h"

class ApiClient;

// The REST client of servers, channels, members, channel permissions, invitations, invite links
// and the media-server token. Keeps no state; values are sent as the caller passes them.
// Single-record replies that are not objects, and records their readers reject, fail with an
// AppException; list replies of another shape give empty lists.
class ServerApi {
  public:
    explicit ServerApi(ApiClient& api) : _api(api) {}

    QCoro::Task<QList<ServerSummaryDto>> getMine();
    // `knownMembers`: the member list already held for the server. A reply with the same
    // members shares it instead of a list of its own, so holders see it unchanged.
    QCoro::Task<ServerDetailPtr> getById(QString serverId,
                                         QList<ServerMemberDto> knownMembers = {});
    QCoro::Task<ServerDetailPtr> create(QString name, std::optional<QString> description);
    QCoro::Task<ServerDetailPtr> update(QString serverId, QString name,
                                        std::optional<QString> description,
                                        std::optional<QString> iconUrl);
    QCoro::Task<void> delete_(QString serverId);
    // Kicks a member, or leaves the server when given the signed-in user's own id.
    QCoro::Task<void> removeMember(QString serverId, QString userId);

    QCoro::Task<ServerChannelDto> createChannel(QString serverId, QString name,
                                                ServerChannelType type,
                                                std::optional<QString> topic);
    QCoro::Task<ServerChannelDto> updateChannel(QString serverId, QString channelId, QString name,
                                                std::optional<QString> topic);
    QCoro::Task<void> deleteChannel(QString serverId, QString channelId);
    QCoro::Task<void> setChannelPermissions(QString serverId, QString channelId, bool isPublic,
                                            QStringList readerRoleIds, QStringList writerRoleIds);

    // `identifier` names the invitee (user name, tag, e-mail...), sent as given.
    QCoro::Task<ServerInvitationDto> sendInvitation(QString serverId, QString identifier);
    QCoro::Task<QList<ServerInvitationDto>> getMyServerInvitations();
    QCoro::Task<void> acceptServerInvitation(QString invitationId);
    QCoro::Task<void> declineServerInvitation(QString invitationId);

    QCoro::Task<QList<ServerInviteLinkDto>> getInviteLinks(QString serverId);
    QCoro::Task<ServerInviteLinkDto> createInviteLink(QString serverId, bool isPermanent,
                                                      std::optional<int> durationMinutes);
    QCoro::Task<void> deleteInviteLink(QString serverId, QString linkId);

    // The reply object unchanged; the voice holder reads "url"/"Url" and "token"/"Token".
    QCoro::Task<QJsonObject> getLiveKitToken(QString channelId);

  private:
    ApiClient& _api;
};
