#pragma once

#include <QCoroTask>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>

#include "core/widgets/dunap_popup_menu.h"
#include "features/server/data/server_detail_dto.h"
#include "features/server/data/server_summary_dto.h"

class AppLocalizations;
class AppScope;
class QWidget;

// The pop-up menu of a server in the side rail: settings, create channel, invite, mute, copy id,
// and delete (the owner) or leave (everyone else). Entries needing a right are left out.
class ServerContextMenu {
  public:
    struct Facts {
        bool owner = false;
        bool settings = false;
        bool create = false;
        bool invite = false;
        bool muted = false;
    };

    static QList<DunapPopupMenu::Entry> entries(const Facts& facts, const AppLocalizations& l10n);
    // `detail` may be null: only what the summary and the stored user id say is known then.
    static Facts factsFor(AppScope& scope, const ServerSummaryDto& summary,
                          const ServerDetailPtr& detail);

    // Opens the menu at `globalPos`; none when there is no `context` to open it over.
    // `detail` is the selected server's when it is this one; else a cached one is used.
    static DunapPopupMenu* show(AppScope& scope, QWidget* context, const QPoint& globalPos,
                                std::function<void()> switchToCommunity, ServerSummaryDto summary,
                                ServerDetailPtr detail);
    static QCoro::Task<void> _handleAction(AppScope& scope, QPointer<QWidget> context,
                                           QString value, std::function<void()> switchToCommunity,
                                           ServerSummaryDto summary, ServerDetailPtr detail);
};
