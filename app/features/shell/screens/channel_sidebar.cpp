/*
 * The channel column of the signed-in window: a header with the current server's name and a sync
 * dot, a loading bar, a scrolling list of text and voice channels with the people in each voice
 * channel, then the voice control bar and the user panel. Changes from the server, user and voice
 * providers only request a refresh through _refresh. refresh() builds a key from the server id,
 * the create right and the channel ids, and rebuilds the rows only when that key changes.
 * Otherwise it applies selection, unread counts, mutes and participants to the rows that already
 * exist. Tiles are reused by position, participant lines by person, and a click on the header
 * opens the server menu.
 */
#include "features/shell/screens/channel_sidebar.h"
#include "features/shell/screens/shell_paint.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <utility>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/ids.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_bottom_sheet.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_plain_text.h"
#include "core/widgets/non_blocking_loading_bar.h"
#include "core/widgets/shell_drawers.h"
#include "core/widgets/start_end_margins.h"
#include "core/widgets/syncing_indicator_dot.h"
#include "features/server/screens/channel_context_menu.h"
#include "features/server/screens/create_channel_dialog.h"
#include "features/server/screens/invite_member_dialog.h"
#include "features/server/screens/server_settings_dialog.h"
#include "features/server/state/server_provider.h"
#include "features/shell/screens/shell_icons.h"
#include "features/user/screens/user_control_panel.h"
#include "features/user/state/user_provider.h"
#include "features/voice/screens/participant_action_dialog.h"
#include "features/voice/screens/voice_control_bar.h"
#include "features/voice/state/voice_provider.h"

namespace {
// Any one of owner, the invite right or the manage right is enough to show the invite entry.
bool canInvite(const ServerPermissionsDto& p) {
    return p.isOwner || p.canInviteMembers || p.canManageServer;
}

}  // namespace

// --- ChannelSidebar -----------------------------------------------------------------------

ChannelSidebar::ChannelSidebar(AppScope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("channel_sidebar"));
    // The column's width is fixed; the header and list below only fill it, they never widen it.
    setFixedWidth(sidebarWidth);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#channel_sidebar { background: %1; }")
                      .arg(DunapStyleSheet::css(DunapColors::surface())));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _header = new QWidget(this);
    _header->setObjectName(QStringLiteral("channel_sidebar_header"));
    _header->setFixedHeight(52);
    _header->setCursor(Qt::PointingHandCursor);
    _header->setAttribute(Qt::WA_StyledBackground);
    _header->setStyleSheet(
        QStringLiteral("#channel_sidebar_header { border-bottom: 1px solid %1; }")
            .arg(DunapStyleSheet::css(DunapColors::hairline())));
    auto* headerRow = new QHBoxLayout(_header);
    setStartEndMargins(_header, headerRow, 16, 0, 12, 0);
    headerRow->setSpacing(0);
    _serverName = new DunapElidedLabel(_header);
    _serverName->setObjectName(QStringLiteral("channel_sidebar_server_name"));
    _serverName->setFont(DunapFonts::text(15, QFont::Bold));
    _serverName->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textPrimary())));
    // An ignored horizontal policy lets the name take the width the row leaves it rather than the
    // width of its text, so a long name cannot push the dot and chevron out.
    _serverName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headerRow->addWidget(_serverName, 1);
    _syncDot = new SyncingIndicatorDot(_header);
    headerRow->addWidget(_syncDot);
    auto* chevron = new DunapLabel(DunapFonts::glyph(ShellIcons::expandMore), _header);
    chevron->setObjectName(QStringLiteral("channel_sidebar_chevron"));
    chevron->setFont(DunapFonts::icons(20));
    chevron->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textSecondary())));
    headerRow->addWidget(chevron);
    // Clicks on the header are caught by eventFilter below, which opens the server menu; the
    // header itself is a plain widget with no click signal.
    _header->installEventFilter(this);
    column->addWidget(_header);

    _loadingBar = new NonBlockingLoadingBar(this);
    column->addWidget(_loadingBar);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("channel_sidebar_scroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // The list takes all spare height, so the voice bar and user panel always sit at the foot.
    column->addWidget(_scroll, 1);

    column->addWidget(new VoiceControlBar(_scope, this));
    column->addWidget(new UserControlPanel(_scope, this));

    // Provider changes can come in bursts; each only requests a refresh rather than rebuilding on
    // the spot.
    auto schedule = [this] {
        _refresh.request();
    };
    connect(&_scope.serverProvider(), &ServerProvider::changed, this, schedule);
    connect(&_scope.userProvider(), &UserProvider::changed, this, schedule);
    connect(&_scope.voiceProvider(), &VoiceProvider::changed, this, schedule);
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this, [this] {
        _structureKey.clear();  // headings read their texts again
        _refresh.request();
    });
    // The first fill happens at once instead of waiting for a request.
    refresh();
}

// True only once the session is connected to this channel; an id match while still connecting does
// not count here, which refresh handles separately for the participant merge.
bool ChannelSidebar::_isConnectedTo(const ServerChannelDto& channel) const {
    const VoiceProvider& voice = _scope.voiceProvider();
    return voice.isConnected() && voice.currentChannelId() &&
           ids::equalsIgnoreCase(*voice.currentChannelId(), channel.id);
}

// Merges by lowercase user id. The server's states for this channel come first, in their order;
// when connected, each session entry replaces the entry at its slot or is appended. Example: the
// server lists A and B, the session lists b and C, giving [A, b, C], with b the session's state.
QList<VoiceStateDto> ChannelSidebar::voiceParticipants(
    const ServerDetailDto& server, const ServerChannelDto& channel, bool connected,
    const QList<VoiceStateDto>& sessionParticipants) {
    QList<VoiceStateDto> ordered;
    QHash<QString, qsizetype> slot;
    auto put = [&](const VoiceStateDto& state) {
        const QString key = state.userId.toLower();
        const auto it = slot.constFind(key);
        if (it != slot.constEnd()) {
            ordered[*it] = state;
        } else {
            slot.insert(key, ordered.size());
            ordered << state;
        }
    };
    for (const VoiceStateDto& state : server.voiceStates)
        if (ids::equalsIgnoreCase(state.channelId, channel.id)) put(state);
    if (connected)
        for (const VoiceStateDto& state : sessionParticipants) put(state);
    return ordered;
}

int ChannelSidebar::shownParticipants(int total) {
    // Up to the limit everyone gets a line; above it one line gives way to the "+N" chip, so lines
    // plus chip fill the limit. With a limit of 6 and 9 people: 5 lines and a chip reading +4.
    return total <= maxParticipantsShown ? total : maxParticipantsShown - 1;
}

void ChannelSidebar::refresh() {
    ServerProvider& servers = _scope.serverProvider();
    // The bar and the dot show either load, the server list or the single server.
    const bool loading = servers.isLoadingServer() || servers.isLoadingServers();
    _loadingBar->setLoading(loading);
    _syncDot->setSyncing(loading);
    const ServerDetailPtr& server = servers.currentServer();
    // Without a server the column keeps its empty list area, so the user bar stays at the foot.
    _header->setVisible(bool(server));
    if (!server) {
        // Only on the first refresh without a server: the list widget goes with every tile and
        // block in it, and the cleared key makes the next server rebuild from scratch.
        if (!_structureKey.isEmpty()) {
            _structureKey.clear();
            // The scroll area gives up the list, and deleting it also deletes the tiles made as
            // its children, which is why _tiles is emptied and not deleted again.
            delete _scroll->takeWidget();
            _list = nullptr;
            _tiles.clear();
            _participantBlocks.clear();
        }
        return;
    }
    _serverName->setOutsideText(server->server.name);

    const QList<ServerChannelDto> text = servers.textChannels();
    const QList<ServerChannelDto> voice = servers.voiceChannels();
    QList<QList<VoiceStateDto>> participants;
    participants.reserve(voice.size());
    const QList<VoiceStateDto>& session = _scope.voiceProvider().participants();
    // While joining, the server's list may still hold what the hub last said of the user: the
    // session's list, which carries the own switches, goes over it from the first moment.
    const VoiceProvider& voiceSession = _scope.voiceProvider();
    for (const ServerChannelDto& c : voice) {
        // A channel being joined is treated as connected for the merge, so the session's list
        // overrides the server's from the start of the join.
        const bool joining = voiceSession.isConnecting() && voiceSession.currentChannelId() &&
                             ids::equalsIgnoreCase(*voiceSession.currentChannelId(), c.id);
        participants << voiceParticipants(*server, c, joining || _isConnectedTo(c), session);
    }

    // What decides the rows that exist; everything else is state applied to them.
    QString key =
        server->server.id + u'|' + QString::number(server->permissions.canCreateChannel) + u'|';
    for (const ServerChannelDto& c : text) key += c.id + u',';
    key += u'|';
    // Who is in a voice channel is not part of it: joins and leaves anywhere update the
    // participant lines in place, so a press held on the column survives them.
    for (const ServerChannelDto& c : voice) key += c.id + u',';
    // Only a change in the channel rows or the create right rebuilds; selection, unread counts,
    // mutes and participants go through _applyState every time.
    if (key != _structureKey) {
        _structureKey = key;
        _rebuild(server, text, voice);
    }
    _applyState(server, text, voice, participants);
}

// The heading's object name comes from the key's last dotted part: "channel.textChannels" gives
// "category_textChannels". The add button exists only with the create right and opens the dialog
// over the window.
QWidget* ChannelSidebar::_buildCategoryHeader(const QString& key, bool canCreate, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    setStartEndMargins(row, layout, 8, 12, 4, 4);
    auto* label = new DunapLabel(_scope.appLocalizations().t(key).toUpper(), row);
    label->setObjectName(QStringLiteral("category_") + key.section(u'.', -1));
    label->setFont(DunapFonts::text(11, QFont::DemiBold));
    label->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textMuted())));
    layout->addWidget(label, 1);
    if (canCreate) {
        auto* add = new DunapHoverIconButton(
            ShellIcons::add, _scope.appLocalizations().t(QStringLiteral("channel.createTitle")),
            row, 24, 18);
        add->setObjectName(QStringLiteral("create_channel_button"));
        connect(add, &QAbstractButton::clicked, this,
                [this] { CreateChannelDialog::open(_scope, window()); });
        layout->addWidget(add);
    }
    return row;
}

void ChannelSidebar::_clearRows() {
    // Channel tiles stay for the next rows; headings and participant blocks go.
    while (QLayoutItem* item = _listLayout->takeAt(0)) {
        if (QWidget* widget = item->widget(); widget && !qobject_cast<ChannelTile*>(widget))
            delete widget;
        delete item;
    }
    // The blocks' hosts are already deleted above; this drops the blocks themselves so _rebuild
    // can make new ones in the new voice order.
    _participantBlocks.clear();
}

ChannelTile* ChannelSidebar::_tileAt(qsizetype index, const QString& channelId) {
    // A tile made again for every row costs more than the rest of a server switch: the column
    // reuses its tiles in order, each taking the name of the channel it now shows.
    if (index == _tiles.size()) {
        auto* tile = new ChannelTile(_scope, _list);
        // A child added to a widget already on screen stays hidden until shown.
        tile->show();
        _tiles << tile;
    }
    ChannelTile* tile = _tiles[index];
    tile->setObjectName(QStringLiteral("channel_tile_") + channelId);
    // Adding it again puts the reused tile at its new place in the freshly emptied layout.
    _listLayout->addWidget(tile);
    return tile;
}

void ChannelSidebar::_rebuild(const ServerDetailPtr& server, const QList<ServerChannelDto>& text,
                              const QList<ServerChannelDto>& voice) {
    // Counts rebuilds only; state-only refreshes leave it unchanged.
    ++_rebuildCount;
    // The first rebuild makes the list widget and hands it to the scroll area; later ones only
    // empty its layout.
    if (!_list) {
        _list = new QWidget;
        _list->setObjectName(QStringLiteral("channel_list"));
        _list->setAttribute(Qt::WA_StyledBackground);
        _list->setStyleSheet(QStringLiteral("#channel_list { background: transparent; }"));
        _listLayout = new QVBoxLayout(_list);
        _listLayout->setContentsMargins(8, 4, 8, 8);
        _listLayout->setSpacing(2);
        _scroll->setWidget(_list);
    } else {
        _clearRows();
    }
    const bool canCreate = server->permissions.canCreateChannel;
    const auto addRow = [this](QWidget* row) {
        _listLayout->addWidget(row);
        row->show();
    };

    // One index runs over text then voice channels, the same order _applyState walks, so
    // _tiles[index] always matches its channel. Each voice tile is followed by its own hidden
    // participant block, kept in _participantBlocks in voice order.
    qsizetype index = 0;
    addRow(_buildCategoryHeader(QStringLiteral("channel.textChannels"), canCreate, _list));
    for (const ServerChannelDto& c : text) _tileAt(index++, c.id);
    _listLayout->addSpacing(18);
    addRow(_buildCategoryHeader(QStringLiteral("channel.voiceChannels"), canCreate, _list));
    for (const ServerChannelDto& c : voice) {
        _tileAt(index++, c.id);
        auto* block = new ParticipantBlock;
        block->host = new QWidget(_list);
        block->host->setObjectName(QStringLiteral("voice_participants_") + c.id);
        block->layout = new QVBoxLayout(block->host);
        block->layout->setContentsMargins(0, 0, 0, 0);
        block->layout->setSpacing(2);
        block->host->hide();
        _listLayout->addWidget(block->host);
        _participantBlocks << std::shared_ptr<ParticipantBlock>(block);
    }
    // Tiles of channels no longer listed.
    while (_tiles.size() > index) delete _tiles.takeLast();
    // The stretch keeps the rows packed at the top when they are fewer than the visible height.
    _listLayout->addStretch(1);
}

// Expects the same text and voice lists that the last rebuild used, which refresh ensures through
// the key; otherwise tile and block indices would no longer line up.
void ChannelSidebar::_applyState(const ServerDetailPtr& server, const QList<ServerChannelDto>& text,
                                 const QList<ServerChannelDto>& voice,
                                 const QList<QList<VoiceStateDto>>& participants) {
    ServerProvider& servers = _scope.serverProvider();
    const std::optional<QString>& active = servers.activeChannelId();
    qsizetype index = 0;
    for (const ServerChannelDto& c : text) {
        ChannelTile::Spec spec;
        spec.channel = c;
        spec.server = server;
        spec.icon = ShellIcons::tag;
        spec.name = c.name;
        // Text channels are matched exactly, while voice channels below are matched ignoring case.
        spec.isSelected = active && ids::exact(*active, c.id);
        spec.unreadCount = servers.getUnreadCount(c.id);
        spec.isMuted = servers.isChannelMuted(c.id);
        const QString id = c.id;
        // The id is copied into the handler, so the tap does not depend on the list it was built
        // from.
        spec.onTap = [this, id] {
            _scope.serverProvider().selectChannel(id);
            _closeStartDrawer();
        };
        _tiles[index++]->setSpec(std::move(spec));
    }
    for (qsizetype i = 0; i < voice.size(); ++i) {
        const ServerChannelDto& c = voice[i];
        const bool connected = _isConnectedTo(c);
        ChannelTile::Spec spec;
        spec.channel = c;
        spec.server = server;
        spec.icon = ShellIcons::volumeUp;
        spec.name = c.name;
        // A voice channel is lit when it is the active channel or when the user is connected to
        // it.
        spec.isSelected = (active && ids::equalsIgnoreCase(*active, c.id)) || connected;
        spec.isConnected = connected;
        spec.isMuted = servers.isChannelMuted(c.id);
        const QString serverId = server->server.id;
        spec.onTap = [this, c, serverId] {
            _scope.serverProvider().selectChannel(c.id);
            // A tap on the channel already joined only selects it. Otherwise the join starts with
            // the server's current list for that channel as its first participants, and
            // startDetached runs it without waiting.
            if (!_isConnectedTo(c)) {
                const ServerDetailPtr& d = _scope.serverProvider().currentServer();
                QList<VoiceStateDto> list;
                if (d) list = voiceParticipants(*d, c, false, {});
                startDetached(_scope.voiceProvider().joinVoice(c.id, c.name, list, serverId));
            }
            _closeStartDrawer();
        };
        _tiles[index++]->setSpec(std::move(spec));
        _applyParticipants(*_participantBlocks[i], c, participants[i]);
    }
}

void ChannelSidebar::_applyParticipants(ParticipantBlock& block, const ServerChannelDto& channel,
                                        const QList<VoiceStateDto>& participants) {
    UserProvider& users = _scope.userProvider();
    const int total = int(participants.size());
    // Only the first `shown` participants get lines; the rest are counted in the chip.
    const int shown = shownParticipants(total);
    // Lines are kept by person: one who stays keeps their line (and a press held on it), one
    // who left loses theirs, one who came gets a new one, in the list's order.
    QHash<QString, VoiceParticipantLine*> byId;
    for (VoiceParticipantLine* line : std::as_const(block.lines))
        byId.insert(line->state().userId.toLower(), line);
    QList<VoiceParticipantLine*> lines;
    for (int j = 0; j < shown; ++j) {
        const QString key = participants[j].userId.toLower();
        // take removes each kept line, so what remains in byId afterwards are the people who left.
        VoiceParticipantLine* line = byId.take(key);
        if (!line) {
            line = new VoiceParticipantLine(_scope, block.host);
            line->setObjectName(QStringLiteral("voice_participant_") + key);
            const QString channelId = channel.id;
            // The click selects the voice channel and opens the action dialog with the line's
            // state at the time of the click, not at the time of the connection.
            connect(line, &VoiceParticipantLine::clicked, this, [this, line, channelId] {
                _scope.serverProvider().selectChannel(channelId);
                startDetached(ParticipantActionDialog::show(this, _scope, line->state()));
            });
        }
        line->setState(participants[j], users.getUserStatus(participants[j].userId));
        lines << line;
    }
    for (VoiceParticipantLine* gone : std::as_const(byId)) {
        // Out of the column at once; deleted once the event loop is back (its own click may
        // still be running).
        block.layout->removeWidget(gone);
        gone->hide();
        // Taking it off its parent stops it from being deleted with the host before deleteLater
        // runs.
        gone->setParent(nullptr);
        gone->deleteLater();
    }
    // Lines are moved only when the order or membership changed. A new line is not in the layout
    // yet (index -1), so it is inserted at its place like a moved one. The chip's row, added last,
    // stays below them.
    if (lines != block.lines) {
        for (int j = 0; j < lines.size(); ++j) {
            if (block.layout->indexOf(lines[j]) != j) {
                block.layout->removeWidget(lines[j]);
                block.layout->insertWidget(j, lines[j]);
            }
            lines[j]->show();
        }
        block.lines = lines;
    }

    if (shown < total) {
        // The chip and its row are made once per block, indented like the lines, and are only
        // hidden when everyone fits again.
        if (!block.chip) {
            block.chip = new QPushButton(block.host);
            block.chip->setObjectName(QStringLiteral("voice_more_participants_") + channel.id);
            block.chip->setCursor(Qt::PointingHandCursor);
            block.chip->setFlat(true);
            block.chip->setStyleSheet(
                QStringLiteral(
                    "QPushButton { color: %1; background: rgba(255,255,255,0.06); border-radius: 10px;"
                    " padding: 2px 10px; font-size: 11px; min-width: 0px; }"
                    "QPushButton:hover { background: rgba(255,255,255,0.12); }")
                    .arg(DunapStyleSheet::css(DunapColors::textSecondary())));
            const QString channelId = channel.id;
            connect(block.chip, &QPushButton::clicked, this,
                    [this, channelId] { _scope.serverProvider().selectChannel(channelId); });
            auto* row = new QHBoxLayout;
            row->setContentsMargins(VoiceParticipantLine::indent, 2, 0, 2);
            row->addWidget(block.chip);
            row->addStretch(1);
            block.layout->addLayout(row);
        }
        const QString chipText =
            QStringLiteral("+%1 ").arg(total - shown) +
            _scope.appLocalizations().t(QStringLiteral("voice.moreParticipants"));
        // The text is set only when it changed, avoiding a relayout on every refresh.
        if (block.chip->text() != chipText) block.chip->setText(chipText);
        block.chip->show();
    } else if (block.chip) {
        block.chip->hide();
    }
    // A voice channel with nobody in it shows no block at all.
    block.host->setVisible(total > 0);
}

void ChannelSidebar::_closeStartDrawer() {
    // Acts only where ShellDrawers::of finds drawers and the start drawer is open, so in the wide
    // layout a tap just selects.
    ShellDrawers* drawers = ShellDrawers::of(this);
    if (drawers && drawers->isStartDrawerOpen()) drawers->closeStartDrawer();
}

void ChannelSidebar::_showServerMenu() {
    // Taken by value, so the entries' actions hold their own copy of the pointer rather than a
    // reference into the provider.
    const ServerDetailPtr server = _scope.serverProvider().currentServer();
    if (!server) return;
    const bool canManage = server->permissions.canManageServer || server->permissions.isOwner;
    // Nothing to offer: no empty sheet.
    if (!canInvite(server->permissions) && !canManage) return;
    auto* sheet = new DunapBottomSheet(window());
    sheet->setObjectName(QStringLiteral("server_menu_sheet"));
    AppLocalizations& l10n = _scope.appLocalizations();
    auto addEntry = [&](const QString& key, const char* objectName, std::function<void()> action) {
        auto* entry = new QPushButton(l10n.t(key), sheet->sheet());
        entry->setObjectName(QLatin1String(objectName));
        entry->setFlat(true);
        entry->setCursor(Qt::PointingHandCursor);
        // A button mirrors its style sheet's "left" in a right-to-left layout: "left" is the
        // start, the reading side, in both directions.
        entry->setStyleSheet(
            QStringLiteral(
                "QPushButton { text-align: left; padding: 12px 16px; color: %1; font-size: 14px;"
                " background: transparent; border: none; border-radius: 8px; }"
                "QPushButton:hover { background: rgba(255,255,255,0.06); }")
                .arg(DunapStyleSheet::css(DunapColors::textPrimary())));
        QPointer<DunapBottomSheet> guard(sheet);
        // The sheet is dismissed before the action runs, and only if it still exists, so a dialog
        // opened by the action does not share the screen with the sheet.
        connect(entry, &QPushButton::clicked, sheet, [guard, action = std::move(action)] {
            if (guard) guard->dismiss();
            action();
        });
        sheet->contentLayout()->addWidget(entry);
    };
    // Inviting takes the invite right; a member without it would only meet a refusal.
    if (canInvite(server->permissions))
        addEntry(QStringLiteral("member.invite.title"), "server_menu_invite",
                 [this, server] { InviteMemberDialog::open(_scope, server, window()); });
    if (canManage)
        addEntry(QStringLiteral("server.settings.title"), "server_menu_settings",
                 [this, server] { ServerSettingsDialog::open(_scope, server, window()); });
    // The sheet is opened only after at least one entry was added.
    sheet->open();
}

// Every mouse release on the header is consumed. Only a left release that ends inside the header
// opens the menu, so a press dragged off it does nothing.
bool ChannelSidebar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _header && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            _header->rect().contains(mouse->position().toPoint()))
            _showServerMenu();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
