/*
 * Builds and runs the pop-up menu of one server. factsFor works out which entries apply from the
 * own user id, the summary's owner and a server detail (the one given, else a cached one). entries
 * turns those facts into the ordered entry list. show opens a DunapPopupMenu over the context
 * widget and, on a choice, starts _handleAction detached. The entry value strings ("settings",
 * "mute", "copyId" and so on) are what links each entry to its branch in _handleAction. That
 * coroutine checks its QPointer to the context after every await, since the widget can be gone by
 * the time a request finishes.
 */
#include "features/server/screens/server_context_menu.h"

#include <QClipboard>
#include <QGuiApplication>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/storage/storage_service.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/utils/async.h"
#include "core/utils/ids.h"
#include "core/widgets/dialog_parts.h"
#include "core/widgets/dunap_confirm_dialog.h"
#include "core/widgets/dunap_floating_note.h"
#include "features/server/screens/create_channel_dialog.h"
#include "features/server/screens/invite_member_dialog.h"
#include "features/server/screens/server_rights.h"
#include "features/server/screens/server_settings_dialog.h"
#include "features/server/state/server_provider.h"
#include "features/user/state/user_provider.h"

using namespace DialogParts;
using ServerMenuEntry = DunapPopupMenu::Entry;

namespace {
// Colour of the neutral entries; invite, unmute and the destructive entries use theme colours
// instead.
const QColor serverMenuGrey = QColor(0x94, 0xA3, 0xB8);
// A default-constructed entry, put between groups of entries.
const ServerMenuEntry serverMenuSeparator{};

// The stored id wins; an empty stored id falls back to the profile's id. When both are empty the
// result is nullopt, so an empty id never matches an owner id.
std::optional<QString> ownUserId(AppScope& scope) {
    std::optional<QString> id = scope.storageService().getUserId();
    if (id && !id->isEmpty()) return id;
    if (const auto& profile = scope.userProvider().profile(); profile && !profile->id.isEmpty())
        return profile->id;
    return std::nullopt;
}

// The detail at hand, else fetched; null when it cannot be had.
QCoro::Task<ServerDetailPtr> detailFor(ServerProvider& servers, QString serverId,
                                       ServerDetailPtr detail) {
    // A detail already at hand is returned without any request.
    if (detail) co_return detail;
    auto fetch = servers.fetchServerDetail(serverId);
    co_return co_await std::move(fetch);
}
}  // namespace

// Builds the list in a fixed order, and a false fact only drops its own entry. For example, all
// facts false gives five entries: mute, separator, copy id, separator, leave.
QList<ServerMenuEntry> ServerContextMenu::entries(const Facts& f, const AppLocalizations& l10n) {
    QList<ServerMenuEntry> list;
    if (f.settings)
        list << ServerMenuEntry{"settings", l10n.t("server.menu.serverSettings"), Glyph::gear,
                                serverMenuGrey, std::nullopt};
    if (f.create)
        list << ServerMenuEntry{"createChannel", l10n.t("server.menu.createChannel"),
                                Glyph::addCircle, serverMenuGrey, std::nullopt};
    // The first separator appears only when settings or create channel is above it, so the list
    // never starts with one.
    if (f.settings || f.create) list << serverMenuSeparator;
    if (f.invite)
        list << ServerMenuEntry{"invite", l10n.t("server.menu.invite"), Glyph::personAdd,
                                DunapColors::accent(), std::nullopt};
    // Both forms carry the value "mute", so _handleAction toggles whatever the current state is.
    // Only the label, glyph and colour differ.
    list << (f.muted ? ServerMenuEntry{"mute", l10n.t("server.menu.unmute"), Glyph::bellRinging,
                                       DunapColors::success(), std::nullopt}
                     : ServerMenuEntry{"mute", l10n.t("server.menu.mute"), Glyph::bellOff,
                                       serverMenuGrey, std::nullopt})
         << serverMenuSeparator
         << ServerMenuEntry{"copyId", l10n.t("server.menu.copyId"), Glyph::copy, serverMenuGrey,
                            std::nullopt}
         << serverMenuSeparator;
    // Delete and leave exclude each other; both are drawn with the error colour.
    if (f.owner)
        list << ServerMenuEntry{"delete", l10n.t("server.menu.delete"), Glyph::bin,
                                DunapColors::error(), DunapColors::error()};
    else
        list << ServerMenuEntry{"leave", l10n.t("server.menu.leave"), Glyph::exit,
                                DunapColors::error(), DunapColors::error()};
    return list;
}

// Ownership comes from the summary's owner id alone, while the other rights also read the detail's
// permissions.
ServerContextMenu::Facts ServerContextMenu::factsFor(AppScope& scope,
                                                     const ServerSummaryDto& summary,
                                                     const ServerDetailPtr& detail) {
    ServerProvider& servers = scope.serverProvider();
    const std::optional<QString> userId = ownUserId(scope);
    // A null detail falls back to the provider's cache, which may also be null.
    const ServerDetailPtr d = detail ? detail : servers.getCachedServerDetail(summary.id);
    Facts f;
    // No own user id means not owner. The case-insensitive compare treats "ABC" and "abc" as the
    // same id.
    f.owner = userId && ids::equalsIgnoreCase(*userId, summary.ownerId);
    // Without a detail, only the owner gets settings; the create right below follows the same
    // rule.
    f.settings = f.owner || (d && (d->permissions.canManageServer || d->permissions.isOwner));
    f.create = f.owner || (d && (d->permissions.canCreateChannel || d->permissions.isOwner));
    // Without a detail the right is unknown; the dialog checks it again once the detail is here.
    f.invite = f.owner || !d || ServerRights::canInvite(*d, userId);
    f.muted = servers.isServerMuted(summary.id);
    return f;
}

DunapPopupMenu* ServerContextMenu::show(AppScope& scope, QWidget* context, const QPoint& globalPos,
                                        std::function<void()> switchToCommunity,
                                        ServerSummaryDto summary, ServerDetailPtr detail) {
    // No menu, and nullptr, when the context is missing or hidden.
    if (!context || !context->isVisible()) return nullptr;
    if (!detail) detail = scope.serverProvider().getCachedServerDetail(summary.id);
    // Parented to the context's window, not to the context itself.
    auto* menu = new DunapPopupMenu(context->window());
    menu->setLayoutDirection(scope.appLocalizations().textDirection());
    menu->setEntries(entries(factsFor(scope, summary, detail), scope.appLocalizations()));
    // The context is also the connection's receiver, so the connection ends with it. The guard is
    // still checked, and it is handed on so the coroutine can see the widget go during its awaits.
    QPointer<QWidget> guard(context);
    QObject::connect(menu, &DunapPopupMenu::chosen, context,
                     [&scope, guard, switchToCommunity, summary, detail](const QString& value) {
                         if (guard)
                             startDetached(_handleAction(scope, guard, value, switchToCommunity,
                                                         summary, detail));
                     });
    menu->popup(globalPos);
    return menu;
}

// Dispatches on the chosen entry value; an unknown value does nothing.
QCoro::Task<void> ServerContextMenu::_handleAction(AppScope& scope, QPointer<QWidget> context,
                                                   QString value,
                                                   std::function<void()> switchToCommunity,
                                                   ServerSummaryDto summary,
                                                   ServerDetailPtr detail) {
    ServerProvider& servers = scope.serverProvider();
    const AppLocalizations& l10n = scope.appLocalizations();
    if (!context) co_return;
    if (value == QLatin1String("settings") || value == QLatin1String("invite")) {
        // Both dialogs need a detail. When none is at hand one is fetched, and a failed fetch ends
        // the action silently.
        auto find = detailFor(servers, summary.id, detail);
        const ServerDetailPtr d = co_await std::move(find);
        if (!d || !context) co_return;
        if (value == QLatin1String("settings"))
            ServerSettingsDialog::open(scope, d, context);
        else
            InviteMemberDialog::open(scope, d, context);
    } else if (value == QLatin1String("createChannel")) {
        // The community view is switched to first, then the server is selected and awaited.
        if (switchToCommunity) switchToCommunity();
        auto select = servers.selectServer(summary.id);
        co_await std::move(select);
        if (!context) co_return;
        // The dialog creates in the selected server: only once that is this menu's server.
        const ServerDetailPtr& current = servers.currentServer();
        // The dialog opens only when the selected server is exactly this one and the provider
        // reports no error.
        if (current && ids::exact(current->server.id, summary.id) && !servers.error()) {
            CreateChannelDialog::open(scope, context);
        } else if (const auto& error = servers.error(); error && !error->isEmpty()) {
            DunapFloatingNote::show(context, l10n.translateError(*error), std::chrono::seconds(2),
                                    DunapFloatingNote::Kind::error);
        }
    } else if (value == QLatin1String("mute")) {
        auto toggle = servers.toggleServerMute(summary.id);
        co_await std::move(toggle);
        // The state is read back from the provider after the toggle, so the note matches what the
        // provider holds.
        const bool muted = servers.isServerMuted(summary.id);
        if (context)
            DunapFloatingNote::show(
                context, l10n.t(muted ? "server.menu.serverMuted" : "server.menu.serverUnmuted"),
                std::chrono::seconds(1));
    } else if (value == QLatin1String("copyId")) {
        // Needs no await, so the context checked at the start is still the one the note goes on.
        QGuiApplication::clipboard()->setText(summary.id);
        DunapFloatingNote::show(context, l10n.t("server.menu.serverIdCopied"),
                                std::chrono::seconds(1));
    } else if (value == QLatin1String("leave") || value == QLatin1String("delete")) {
        // Leave and delete share the confirm, run and report steps; this flag picks the texts and
        // the provider call.
        const bool leave = value == QLatin1String("leave");
        auto ask = leave
                       ? DunapConfirmDialog::ask(
                             context, l10n.t("server.leave.title"),
                             l10n.t("server.leave.confirm", {{QStringLiteral("0"), summary.name}}),
                             l10n.t("server.leave.action"), l10n.t("common.cancel"), Glyph::exit)
                       : DunapConfirmDialog::ask(context, l10n.t("server.deleteServer"),
                                                 l10n.t("server.deleteServerConfirm"),
                                                 l10n.t("common.delete"), l10n.t("common.cancel"),
                                                 Glyph::bin);
        // A declined confirm, or a context gone while it was open, ends the action with no
        // request.
        const bool yes = co_await std::move(ask);
        if (!yes || !context) co_return;
        auto run = leave ? servers.leaveServer(summary.id) : servers.deleteServer(summary.id);
        const bool ok = co_await std::move(run);
        if (!context) co_return;
        const auto& error = servers.error();
        // Success gives the success text. A failure shows the provider's error when it has one,
        // else the generic failure text for leave or delete.
        const QString text =
            ok ? l10n.t(leave ? "server.menu.leftSuccess" : "server.menu.deletedSuccess")
            : error && !error->isEmpty()
                ? l10n.translateError(*error)
                : l10n.t(leave ? "server.leave.failed" : "server.delete.failed");
        DunapFloatingNote::show(
            context, text, std::chrono::seconds(2),
            ok ? DunapFloatingNote::Kind::success : DunapFloatingNote::Kind::error);
    }
}
