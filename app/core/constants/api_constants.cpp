/*
 * Builds REST paths and shareable web links as strings. Every id goes through segment() before
 * insertion, and longer paths extend shorter ones: chatMessage extends channelMessages, which
 * extends serverChannelById, serverChannels and serverById. REST paths are relative; the REST
 * client's URI building joins them to the base address, while shareable links start from the web
 * app root.
 */
#include "core/constants/api_constants.h"

#include <QUrl>

namespace {
// The trailing slash lets serverById append the encoded id directly, so serverById("7") gives
// "/api/servers/7".
constexpr QLatin1StringView servers("/api/servers/");

QString webAppRoot() {
    QString root = ApiConstants::webAppBaseUrl;
    // Only one trailing slash is removed, so "/join/" and "/channels/" do not produce a doubled
    // slash.
    if (root.endsWith(QLatin1Char('/'))) root.chop(1);
    return root;
}
}  // namespace

QString ApiConstants::baseUrl(const std::optional<QString>& custom) {
    // An empty custom string counts as unset, so the built-in address is used.
    return custom && !custom->isEmpty() ? *custom : defaultBaseUrl;
}

QString ApiConstants::segment(const QString& id) {
    // "." and ".." would be read as path steps, and QUrl turns "%2E" back into "."; encoded
    // twice they reach the server as an id that names nothing instead of another address.
    if (id == QLatin1String(".") || id == QLatin1String(".."))
        return QStringLiteral("%252E").repeated(id.size());
    // Characters outside the unreserved set are encoded, so "a b" becomes "a%20b".
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QString ApiConstants::serverById(const QString& serverId) {
    return servers + segment(serverId);
}

QString ApiConstants::serverChannels(const QString& serverId) {
    return serverById(serverId) + QStringLiteral("/channels");
}

QString ApiConstants::serverChannelById(const QString& serverId, const QString& channelId) {
    // For example, serverChannelById("s", "c") gives "/api/servers/s/channels/c".
    return serverChannels(serverId) + QLatin1Char('/') + segment(channelId);
}

QString ApiConstants::serverChannelPermissions(const QString& serverId, const QString& channelId) {
    return serverChannelById(serverId, channelId) + QStringLiteral("/permissions");
}

QString ApiConstants::channelMessages(const QString& serverId, const QString& channelId) {
    return serverChannelById(serverId, channelId) + QStringLiteral("/messages");
}

QString ApiConstants::chatMessage(const QString& serverId, const QString& channelId,
                                  const QString& messageId) {
    // Each of the three ids is encoded on its own, for example
    // "/api/servers/s/channels/c/messages/m".
    return channelMessages(serverId, channelId) + QLatin1Char('/') + segment(messageId);
}

QString ApiConstants::serverMemberById(const QString& serverId, const QString& userId) {
    return serverById(serverId) + QStringLiteral("/members/") + segment(userId);
}

QString ApiConstants::serverInvite(const QString& serverId) {
    return serverById(serverId) + QStringLiteral("/invites");
}

QString ApiConstants::serverInviteLinks(const QString& serverId) {
    return serverById(serverId) + QStringLiteral("/invite-links");
}

QString ApiConstants::serverInviteLinkById(const QString& serverId, const QString& linkId) {
    return serverInviteLinks(serverId) + QLatin1Char('/') + segment(linkId);
}

QString ApiConstants::acceptServerInvitation(const QString& invitationId) {
    return QStringLiteral("/api/users/me/server-invites/") + segment(invitationId) +
           QStringLiteral("/accept");
}

QString ApiConstants::declineServerInvitation(const QString& invitationId) {
    return QStringLiteral("/api/users/me/server-invites/") + segment(invitationId) +
           QStringLiteral("/decline");
}

QString ApiConstants::dmMessages(const QString& conversationId) {
    return QStringLiteral("/api/direct-messages/conversations/") + segment(conversationId) +
           QStringLiteral("/messages");
}

QString ApiConstants::dmMessageById(const QString& messageId) {
    return QStringLiteral("/api/direct-messages/messages/") + segment(messageId);
}

QString ApiConstants::dmWithUser(const QString& userId) {
    return QStringLiteral("/api/direct-messages/users/") + segment(userId);
}

QString ApiConstants::linkPreview(const QString& targetUrl) {
    // As a URI component: only the unreserved marks stay.
    return QStringLiteral("/api/link-preview?url=") +
           QString::fromLatin1(QUrl::toPercentEncoding(targetUrl, "!*'()"));
}

QString ApiConstants::fileUrl(const QString& fileId) {
    return QStringLiteral("/api/files/") + segment(fileId) + QStringLiteral("/url");
}

QString ApiConstants::inviteUrl(const QString& code) {
    // Shareable links start from the web app address, not from the REST base URL.
    return webAppRoot() + QStringLiteral("/join/") + segment(code);
}

QString ApiConstants::channelLink(const QString& serverId, const QString& channelId) {
    // The server and channel ids are encoded separately, so a "/" inside either cannot add a path
    // level.
    return webAppRoot() + QStringLiteral("/channels/") + segment(serverId) + QLatin1Char('/') +
           segment(channelId);
}
