/*
 * Builds and runs the pop-up menu for one channel row. factsFor reads unread, mute, voice
 * connection and rights into a Facts value, and entries turns those facts into an ordered list of
 * entries, each keyed by a string value. show parents the menu to the window and connects its
 * chosen signal to a lambda that starts _handleAction detached. _handleAction then dispatches on
 * that value string, so the keys written in entries must match the ones compared there.
 */
#include "features/server/screens/channel_context_menu.h"

#include <QClipboard>
#include <QGuiApplication>

#include "app_scope.h"
#include "core/constants/api_constants.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/utils/async.h"
#include "core/utils/ids.h"
#include "core/widgets/dialog_parts.h"
#include "core/widgets/dunap_floating_note.h"
#include "core/widgets/shell_drawers.h"
#include "features/server/screens/delete_channel_confirm_dialog.h"
#include "features/server/screens/edit_channel_dialog.h"
#include "features/server/screens/invite_member_dialog.h"
#include "features/server/screens/server_rights.h"
#include "features/server/state/server_provider.h"
#include "features/voice/state/voice_provider.h"

using namespace DialogParts;
using Entry = DunapPopupMenu::Entry;

namespace {
// Neutral colour for entries that are not tied to a state or a warning.
const QColor grey = QColor(0x94, 0xA3, 0xB8);
// A default-constructed entry, placed between groups as a divider.
const Entry separator{};

void note(QWidget* context, const QString& text, std::chrono::milliseconds duration) {
    DunapFloatingNote::show(context, text, duration);
}
}  // namespace

// Order is fixed: read, mute, voice, invite, then manage, then copy, then delete. For example, an
// unread text channel with no rights gives markAsRead, separator, mute, separator, copyLink,
// copyId.
QList<Entry> ChannelContextMenu::entries(const Facts& f, const AppLocalizations& l10n) {
    QList<Entry> list;
    if (f.unread) {
        list << Entry{"markAsRead", l10n.t("channel.menu.markAsRead"), Glyph::readMark,
                      DunapColors::accent(), std::nullopt}
             << separator;
    }
    // Both states share the value "mute"; only the label, glyph and colour flip, and the handler
    // toggles either way.
    list << (f.muted ? Entry{"mute", l10n.t("channel.menu.unmuteChannel"), Glyph::bellRinging,
                             DunapColors::success(), std::nullopt}
                     : Entry{"mute", l10n.t("channel.menu.muteChannel"), Glyph::bellOff, grey,
                             std::nullopt});
    // The join and leave entries exclude each other, and a non-voice channel gets neither.
    if (f.voice && f.connected)
        list << Entry{"leaveVoice", l10n.t("channel.menu.leaveVoice"), Glyph::hangUp,
                      DunapColors::error(), DunapColors::error()};
    if (f.voice && !f.connected)
        list << Entry{"joinVoice", l10n.t("channel.menu.joinVoice"), Glyph::speaker,
                      DunapColors::success(), std::nullopt};
    if (f.invite)
        list << Entry{"invite", l10n.t("channel.menu.invite"), Glyph::personAdd,
                      DunapColors::accent(), std::nullopt};
    // Added every time, so the copy entries always sit apart from the entries above them.
    list << separator;
    if (f.manage) {
        list << Entry{"edit", l10n.t("channel.menu.edit"), Glyph::gear, grey, std::nullopt}
             << Entry{"permissions", l10n.t("channel.menu.permissions"), Glyph::shield, grey,
                      std::nullopt}
             << separator;
    }
    list << Entry{"copyLink", l10n.t("channel.menu.copyLink"), Glyph::link, grey, std::nullopt}
         << Entry{"copyId", l10n.t("channel.menu.copyId"), Glyph::copy, grey, std::nullopt};
    if (f.manage) {
        list << separator
             << Entry{"delete", l10n.t("channel.menu.delete"), Glyph::bin, DunapColors::error(),
                      DunapColors::error()};
    }
    return list;
}

ChannelContextMenu::Facts ChannelContextMenu::factsFor(AppScope& scope,
                                                       const ServerChannelDto& channel,
                                                       const ServerDetailDto& detail) {
    ServerProvider& servers = scope.serverProvider();
    VoiceProvider& voice = scope.voiceProvider();
    Facts f;
    f.unread = servers.getUnreadCount(channel.id) > 0;
    f.muted = servers.isChannelMuted(channel.id);
    f.voice = channel.type == ServerChannelType::voice;
    // The current channel id is checked before it is dereferenced, and ids are compared ignoring
    // case.
    f.connected = voice.isConnected() && voice.currentChannelId() &&
                  ids::equalsIgnoreCase(*voice.currentChannelId(), channel.id);
    f.manage = ServerRights::canManageChannels(detail);
    f.invite = ServerRights::canInvite(detail);
    return f;
}

DunapPopupMenu* ChannelContextMenu::show(AppScope& scope, QWidget* context,
                                         const ServerChannelDto& channel, const QPoint& globalPos,
                                         ServerDetailPtr detail) {
    // Returns nullptr for a missing or hidden context or a null detail, so callers must check the
    // result.
    if (!context || !context->isVisible() || !detail) return nullptr;
    // Parented to the top-level window rather than the row, so the menu outlives a rebuilt row.
    auto* menu = new DunapPopupMenu(context->window());
    menu->setLayoutDirection(scope.appLocalizations().textDirection());
    menu->setEntries(entries(factsFor(scope, channel, *detail), scope.appLocalizations()));
    // The lambda copies the channel and detail but holds scope by reference, so scope must outlive
    // the menu. The guard skips the action if the row is gone by the time an entry is chosen.
    QPointer<QWidget> guard(context);
    QObject::connect(menu, &DunapPopupMenu::chosen, context,
                     [&scope, guard, channel, detail](const QString& value) {
                         if (guard)
                             startDetached(_handleAction(scope, guard, value, channel, detail));
                     });
    // Non-blocking: show returns while the menu is still open, and actions arrive later through
    // chosen.
    menu->popup(globalPos);
    return menu;
}

QCoro::Task<void> ChannelContextMenu::_handleAction(AppScope& scope, QPointer<QWidget> context,
                                                    QString value, ServerChannelDto channel,
                                                    ServerDetailPtr detail) {
    ServerProvider& servers = scope.serverProvider();
    const AppLocalizations& l10n = scope.appLocalizations();
    // The row may have been destroyed between the choice and the coroutine starting.
    if (!context) co_return;
    // Dialogs belong to the window: the row the menu was opened on goes when the channel list
    // shrinks, and would take an open dialog with it.
    if (value == QLatin1String("markAsRead")) {
        servers.markChannelRead(channel.id);
    } else if (value == QLatin1String("mute")) {
        auto toggle = servers.toggleChannelMute(channel.id);
        co_await std::move(toggle);
        // The state is read back after the toggle finishes rather than inverted locally, so the
        // note matches what the provider holds.
        const bool muted = servers.isChannelMuted(channel.id);
        if (context)
            note(context,
                 l10n.t(muted ? "channel.menu.channelMuted" : "channel.menu.channelUnmuted"),
                 std::chrono::seconds(1));
    } else if (value == QLatin1String("joinVoice")) {
        VoiceProvider& voice = scope.voiceProvider();
        // The channel is selected first, as a row click would do, even when the user is already
        // connected to it.
        servers.selectChannel(channel.id);
        // Rechecked here because the facts shown in the menu may be stale by now.
        const bool connected = voice.isConnected() && voice.currentChannelId() &&
                               ids::equalsIgnoreCase(*voice.currentChannelId(), channel.id);
        if (!connected) {
            QList<VoiceStateDto> states;
            // Only the voice states for this channel are passed to the join.
            for (const VoiceStateDto& s : detail->voiceStates)
                if (ids::equalsIgnoreCase(s.channelId, channel.id)) states << s;
            startDetached(voice.joinVoice(channel.id, channel.name, states, detail->server.id));
        }
        // As a click on the channel's row: the call shows, not the drawer over it.
        ShellDrawers* drawers = ShellDrawers::of(context);
        if (drawers && drawers->isStartDrawerOpen()) drawers->closeStartDrawer();
    } else if (value == QLatin1String("leaveVoice")) {
        startDetached(scope.voiceProvider().leaveVoice(true));
    } else if (value == QLatin1String("invite")) {
        InviteMemberDialog::open(scope, detail, context->window());
    } else if (value == QLatin1String("edit") || value == QLatin1String("permissions")) {
        // Edit and permissions open the same dialog, differing only in the starting tab.
        const int tab = value == QLatin1String("edit") ? EditChannelDialog::overviewTab
                                                       : EditChannelDialog::permissionsTab;
        startDetached(EditChannelDialog::show(scope, context->window(), channel, tab, detail));
    } else if (value == QLatin1String("copyLink")) {
        QGuiApplication::clipboard()->setText(
            ApiConstants::channelLink(detail->server.id, channel.id));
        note(context, l10n.t("channel.menu.channelLinkCopied"), std::chrono::seconds(1));
    } else if (value == QLatin1String("copyId")) {
        QGuiApplication::clipboard()->setText(channel.id);
        note(context, l10n.t("channel.menu.channelIdCopied"), std::chrono::seconds(1));
    } else if (value == QLatin1String("delete")) {
        // Awaited so the dialog's task stays alive until it closes; nothing runs after it, so no
        // context check follows.
        auto ask = DeleteChannelConfirmDialog::show(scope, context->window(), channel);
        co_await std::move(ask);
    }
}
