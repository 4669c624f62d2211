#pragma once

#include <QString>
#include <optional>

#include "dunap_build_config.h"

// Built-in addresses and the REST paths that several clients share. Ids are placed into paths
// through segment(), so an id always stays one path segment.
class ApiConstants {
  public:
    inline static const QString defaultBaseUrl = QStringLiteral(DUNAP_DEFAULT_BASE_URL);
    inline static const QString webAppBaseUrl = QStringLiteral(DUNAP_WEB_APP_URL);

    // The back-end address in use: the custom one when it is set and not empty, else the
    // built-in one.
    static QString baseUrl(const std::optional<QString>& custom);

    // An id percent-encoded as one path segment ("/" becomes "%2F").
    static QString segment(const QString& id);

    static QString serverById(const QString& serverId);
    static QString serverChannels(const QString& serverId);
    static QString serverChannelById(const QString& serverId, const QString& channelId);
    static QString serverChannelPermissions(const QString& serverId, const QString& channelId);
    static QString channelMessages(const QString& serverId, const QString& channelId);
    static QString chatMessage(const QString& serverId, const QString& channelId,
                               const QString& messageId);
    static QString serverMemberById(const QString& serverId, const QString& userId);
    static QString serverInvite(const QString& serverId);
    static QString serverInviteLinks(const QString& serverId);
    static QString serverInviteLinkById(const QString& serverId, const QString& linkId);
    static QString acceptServerInvitation(const QString& invitationId);
    static QString declineServerInvitation(const QString& invitationId);
    static QString dmMessages(const QString& conversationId);
    static QString dmMessageById(const QString& messageId);
    static QString dmWithUser(const QString& userId);
    static QString linkPreview(const QString& targetUrl);
    static QString fileUrl(const QString& fileId);  // "/api/files/{id}/url"

    // Shareable links (full addresses).
    static QString inviteUrl(const QString& code);
    static QString channelLink(const QString& serverId, const QString& channelId);
};
