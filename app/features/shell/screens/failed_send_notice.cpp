/*
 * Watches the chat provider's last send failure and shows one floating error note on the anchor
 * widget for each new failure, naming the chat when it can. The constructor records the serial of
 * any failure that already exists, so a failure from before the notice was made is never shown.
 * _check runs on every provider change, moves _told up to the new serial and defers _tell with a
 * zero-delay timer. _tell then reads the failure again and decides whether a note is still needed.
 */
#include "features/shell/screens/failed_send_notice.h"

#include <QTimer>
#include <chrono>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/utils/ids.h"
#include "core/utils/outside_text.h"
#include "core/widgets/dunap_floating_note.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/state/direct_message_provider.h"
#include "features/server/state/server_provider.h"

FailedSendNotice::FailedSendNotice(AppScope& scope, QWidget* anchor)
    : QObject(anchor), _scope(scope), _anchor(anchor) {
    if (const auto& failure = _scope.chatProvider().lastSendFailure()) _told = failure->serial;
    connect(&_scope.chatProvider(), &ChatProvider::changed, this, &FailedSendNotice::_check);
}

void FailedSendNotice::_check() {
    const auto& failure = _scope.chatProvider().lastSendFailure();
    // Serials at or below _told were handled already, so one failure gives one note however often
    // changed fires.
    if (!failure || failure->serial <= _told) return;
    _told = failure->serial;
    // After the composers have seen the same change.
    QTimer::singleShot(0, this, &FailedSendNotice::_tell);
}

void FailedSendNotice::_tell() {
    ChatProvider& chat = _scope.chatProvider();
    const auto& failure = chat.lastSendFailure();
    // The anchor is a QPointer: once the widget is destroyed, nothing is shown.
    if (!failure || !_anchor) return;
    // The note is skipped only when the failing chat is open and holds no failed send any more.
    // Any other chat, or an open one still holding the failure, gets the note.
    if (chat.isOpenChat(failure->direct, failure->chatId) &&
        !chat.hasFailedSend(failure->direct, failure->chatId))
        return;
    const QString name = _chatName(failure->direct, failure->chatId, failure->serverId);
    const AppLocalizations& l10n = _scope.appLocalizations();
    // An empty name means the chat was not found in the lists consulted, and the text then names
    // no chat.
    const QString text = name.isEmpty() ? l10n.t(QStringLiteral("chat.sendFailedElsewhere"))
                                        : l10n.t(QStringLiteral("chat.sendFailedTo"),
                                                 {{QStringLiteral("name"), name}});
    DunapFloatingNote::show(_anchor, text, std::chrono::seconds(5), DunapFloatingNote::Kind::error);
}

QString FailedSendNotice::_chatName(bool direct, const QString& chatId,
                                    const QString& serverId) const {
    if (direct) {
        for (const DirectConversationSummaryDto& c : _scope.directMessageProvider().conversations())
            if (ids::exact(c.id, chatId))
                return OutsideText::isolated(QStringLiteral("@") + c.partner.username);
        return {};
    }
    // The chat may be of another server than the one shown now.
    const ServerDetailPtr server = _scope.serverProvider().getCachedServerDetail(serverId);
    // A server detail that is not cached gives an empty name, so the unnamed text is used.
    if (!server) return {};
    for (const ServerChannelDto& c : server->channels)
        if (ids::exact(c.id, chatId)) return OutsideText::isolatedChannel(c.name);
    return {};
}
