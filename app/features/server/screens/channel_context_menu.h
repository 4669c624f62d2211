#pragma once

#include <QCoroTask>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>

#include "core/widgets/dunap_popup_menu.h"
#include "features/server/data/server_channel_dto.h"
#include "features/server/data/server_detail_dto.h"

class AppLocalizations;
class AppScope;
class QWidget;

// The pop-up menu of a channel row: mark read, mute, join or leave voice, invite, edit,
// permissions, copy link or id, delete. Entries needing a right the user lacks are left out.
class ChannelContextMenu {
  public:
    // What decides the entries.
    struct Facts {
        bool unread = false;
        bool muted = false;
        bool voice = false;
        bool connected = false;  // to this channel
        bool manage = false;
        bool invite = false;
    };

    static QList<DunapPopupMenu::Entry> entries(const Facts& facts, const AppLocalizations& l10n);
    static Facts factsFor(AppScope& scope, const ServerChannelDto& channel,
                          const ServerDetailDto& detail);

    // Opens the menu at `globalPos` over `context`; none when there is nothing to open it on.
    static DunapPopupMenu* show(AppScope& scope, QWidget* context, const ServerChannelDto& channel,
                                const QPoint& globalPos, ServerDetailPtr detail);
    // Runs a chosen entry; every step after a wait checks `context` is still there.
    static QCoro::Task<void> _handleAction(AppScope& scope, QPointer<QWidget> context,
                                           QString value, ServerChannelDto channel,
                                           ServerDetailPtr detail);
};
