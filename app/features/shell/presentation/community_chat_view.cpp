/*
 * Shows the main pane for the active server channel. With no channel it shows an empty prompt, for
 * a voice channel a call view, and for a text channel a header, loading bar, feed and, when
 * writable, a composer. Provider and language changes only schedule refresh(), which builds a key
 * from everything baked into the current pane. It rebuilds the pane only when that key changes.
 * Otherwise it updates just the title and header state, through raw pointers that are reset on
 * every rebuild so they never outlive their pane.
 */
#include "features/shell/presentation/shell_paint.h"
#include "features/shell/presentation/community_chat_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/ids.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_plain_text.h"
#include "core/widgets/non_blocking_loading_bar.h"
#include "core/widgets/syncing_indicator_dot.h"
#include "features/chat/presentation/chat_feed.h"
#include "features/chat/presentation/chat_provider.h"
#include "features/chat/presentation/message_input_bar.h"
#include "features/server/presentation/server_provider.h"
#include "features/shell/presentation/shell_drawers.h"
#include "features/shell/presentation/shell_icons.h"
#include "features/voice/presentation/voice_call_view.h"

namespace {
// Gives a style-sheet fragment that sets only the text colour, for labels that need a single
// colour.
QString colour(const QColor& c) {
    return QStringLiteral("color: %1;").arg(DunapStyleSheet::css(c));
}
}  // namespace

CommunityChatView::CommunityChatView(AppScope& scope, std::function<void()> onToggleMemberList,
                                     bool showMemberList, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _onToggleMemberList(std::move(onToggleMemberList)),
      _showMemberList(showMemberList),
      _column(new QVBoxLayout(this)) {
    // The id selector keeps the background on this widget rather than cascading to children. A
    // plain QWidget paints a style-sheet background only with WA_StyledBackground.
    setObjectName(QStringLiteral("community_chat_view"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#community_chat_view { background: %1; }")
                      .arg(DunapStyleSheet::css(DunapColors::scaffold())));
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // Provider signals can fire many times in a row, so they only request a refresh and never
    // rebuild directly.
    auto schedule = [this] { _refresh.request(); };
    connect(&_scope.serverProvider(), &ServerProvider::changed, this, schedule);
    connect(&_scope.chatProvider(), &ChatProvider::changed, this, schedule);
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this, [this] {
        // Clearing the key forces the next refresh to rebuild, so texts translated at build time
        // (menu tooltip, hint, placeholder) are recreated in the new language.
        _contentKey.clear();
        _refresh.request();
    });
    refresh();
}

// Only the members button colours depend on this flag, so no rebuild is needed.
void CommunityChatView::setShowMemberList(bool shown) {
    if (_showMemberList == shown) return;
    _showMemberList = shown;
    _applyHeader();
}

// Compact means this widget sits under a ShellDrawers that currently has drawers. The header then
// gets a menu button, and the member list lives in a drawer.
bool CommunityChatView::isCompact() const {
    const ShellDrawers* drawers = ShellDrawers::of(this);
    return drawers && drawers->hasDrawers();
}

void CommunityChatView::_membersAction() {
    // In compact layout the button toggles the end drawer itself. Otherwise it hands off to the
    // shell's callback, and does nothing when there is none. The drawers pointer cannot be null
    // here because isCompact() just found it.
    if (isCompact()) {
        ShellDrawers* drawers = ShellDrawers::of(this);
        if (drawers->isEndDrawerOpen())
            drawers->closeEndDrawer();
        else
            drawers->openEndDrawer();
    } else if (_onToggleMemberList) {
        _onToggleMemberList();
    }
}

void CommunityChatView::_openStartDrawer() {
    if (ShellDrawers* drawers = ShellDrawers::of(this)) drawers->openStartDrawer();
}

// The key holds exactly what the built pane depends on. The empty key includes compactness because
// only the compact empty pane has a header. The voice key holds only the id, so a rename or a
// layout change keeps the same call view. The text key also holds the name, topic and canWrite
// flag, so editing the topic of the open channel yields a new key and a fresh header.
void CommunityChatView::refresh() {
    ServerProvider& servers = _scope.serverProvider();
    const std::optional<ServerChannelDto> channel = servers.activeChannel();
    const ServerDetailPtr& server = servers.currentServer();
    const bool compact = isCompact();

    Mode mode = Mode::empty;
    QString key;
    if (!channel) {
        key = QStringLiteral("empty|%1").arg(compact);
    } else if (channel->type == ServerChannelType::voice) {
        mode = Mode::voice;
        key = QStringLiteral("voice|") + channel->id;
    } else {
        mode = Mode::text;
        key = QStringLiteral("text|%1|%2|%3|%4|%5")
                  .arg(compact)
                  .arg(channel->id, channel->name, channel->topic.value_or(QString()))
                  .arg(channel->canWrite);
        // The same channel is handed over once per view state, however often this runs.
        if (server && !ids::exact(_lastChannelId.value_or(QString()), channel->id)) {
            // The id is recorded before the deferred call runs, so several refreshes in one turn
            // queue a single hand-over. Without a loaded server nothing is recorded, so a later
            // refresh tries again.
            _lastChannelId = channel->id;
            const QString channelId = channel->id;
            QPointer<CommunityChatView> self(this);
            // Deferred so the provider is not changed while this refresh is still running. The
            // view may have been deleted by then, and the current server is read again because it
            // may have changed or gone.
            QTimer::singleShot(0, this, [self, channelId] {
                if (!self) return;
                const ServerDetailPtr& now = self->_scope.serverProvider().currentServer();
                if (!now) return;
                if (self->_handOver)
                    self->_handOver(now->server.id, channelId);
                else
                    startDetached(self->_scope.chatProvider().setChannel(now->server.id, channelId));
            });
        }
    }

    if (key != _contentKey) {
        _contentKey = key;
        _mode = mode;
        // Deleting the old pane also deletes the header widgets it owns. Every cached pointer is
        // therefore cleared before the builders set the ones their pane actually has.
        delete _content;
        _emptyTitle = nullptr;
        _channelName = nullptr;
        _topicBlock = nullptr;
        _topic = nullptr;
        _syncDot = nullptr;
        _loadingBar = nullptr;
        _membersButton = nullptr;
        if (mode == Mode::empty) {
            _content = _buildEmpty();
        } else if (mode == Mode::voice) {
            QPointer<CommunityChatView> self(this);
            // The call view keeps this callback, so it reaches the view through a guarded pointer
            // rather than a raw this.
            _content = new VoiceCallView(_scope, [self] {
                if (self) self->_membersAction();
            }, this);
        } else {
            _content = _buildText();
        }
        _column->addWidget(_content);
    }
    // The server name is not part of the key, so it is reapplied on every refresh. A fixed name is
    // used while no server is selected.
    if (_emptyTitle)
        _emptyTitle->setText(server ? server->server.name : QStringLiteral("Dunap"));
    // Sync state is not part of the key either, so the header is updated on every refresh.
    _applyHeader();
}

QWidget* CommunityChatView::_buildEmpty() {
    auto* pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("community_empty"));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Only the compact empty pane gets a header, holding the drawer menu button and the server
    // title. On the desktop the channel sidebar already shows the server.
    if (isCompact()) {
        auto* header = new QWidget(pane);
        header->setObjectName(QStringLiteral("community_header"));
        header->setFixedHeight(52);
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(8, 0, 12, 0);
        auto* menu = new DunapHoverIconButton(
            ShellIcons::menu, _scope.appLocalizations().t(QStringLiteral("shell.menu")), header);
        menu->setObjectName(QStringLiteral("community_menu_button"));
        connect(menu, &QAbstractButton::clicked, this, &CommunityChatView::_openStartDrawer);
        row->addWidget(menu);
        _emptyTitle = new DunapLabel(header);
        _emptyTitle->setObjectName(QStringLiteral("community_title"));
        _emptyTitle->setFont(DunapFonts::text(15, QFont::Bold));
        _emptyTitle->setStyleSheet(colour(DunapColors::textPrimary()));
        _emptyTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(_emptyTitle, 1);
        column->addWidget(header);
    }
    column->addStretch(1);
    auto* circle = new DunapLabel(DunapFonts::glyph(ShellIcons::tag), pane);
    circle->setObjectName(QStringLiteral("community_empty_symbol"));
    // A 72×72 label with a 36 px radius draws as a circle behind the glyph.
    circle->setFixedSize(72, 72);
    circle->setAlignment(Qt::AlignCenter);
    circle->setFont(DunapFonts::icons(36));
    circle->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 36px;")
                              .arg(DunapStyleSheet::css(DunapColors::textMuted()),
                                   DunapStyleSheet::css(DunapColors::card())));
    column->addWidget(circle, 0, Qt::AlignHCenter);
    column->addSpacing(14);
    auto* hint =
        new DunapLabel(_scope.appLocalizations().t(QStringLiteral("channel.selectChannel")), pane);
    hint->setObjectName(QStringLiteral("community_select_channel"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(colour(DunapColors::textMuted()));
    column->addWidget(hint);
    // Equal stretches above and below keep the symbol and hint centred vertically.
    column->addStretch(1);
    return pane;
}

QWidget* CommunityChatView::_buildText() {
    // Dereferencing is sound only because refresh() builds this pane in text mode, which requires
    // an active channel. A copy is taken so later provider changes cannot alter it mid-build.
    const ServerChannelDto c = *_scope.serverProvider().activeChannel();
    const bool compact = isCompact();
    AppLocalizations& l10n = _scope.appLocalizations();
    auto* pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("community_text_channel"));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(pane);
    header->setObjectName(QStringLiteral("community_header"));
    header->setFixedHeight(52);
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#community_header { border-bottom: 1px solid %1; }")
                              .arg(DunapStyleSheet::css(DunapColors::hairline())));
    auto* row = new QHBoxLayout(header);
    // The smaller left margin in compact mode leaves room for the menu button at the edge.
    row->setContentsMargins(compact ? 8 : 16, 0, 12, 0);
    row->setSpacing(0);
    if (compact) {
        auto* menu = new DunapHoverIconButton(ShellIcons::menu, l10n.t(QStringLiteral("shell.menu")), header);
        menu->setObjectName(QStringLiteral("community_menu_button"));
        connect(menu, &QAbstractButton::clicked, this, &CommunityChatView::_openStartDrawer);
        row->addWidget(menu);
        row->addSpacing(4);
    }
    auto* tag = new DunapLabel(DunapFonts::glyph(ShellIcons::tag), header);
    tag->setFont(DunapFonts::icons(20));
    tag->setStyleSheet(colour(DunapColors::textMuted()));
    row->addWidget(tag);
    row->addSpacing(8);
    _channelName = new DunapLabel(c.name, header);
    _channelName->setObjectName(QStringLiteral("community_channel_name"));
    _channelName->setFont(DunapFonts::text(15, QFont::Bold));
    _channelName->setStyleSheet(colour(DunapColors::textPrimary()));
    row->addWidget(_channelName);
    // The topic block is shown only for a non-empty topic on the desktop. Its elided label takes
    // the stretch, so a long topic shrinks instead of pushing the buttons out. Without it, a plain
    // stretch pushes the sync dot and members button to the right edge.
    if (c.topic && !c.topic->isEmpty() && !compact) {
        _topicBlock = new QWidget(header);
        _topicBlock->setObjectName(QStringLiteral("community_topic_block"));
        auto* topicRow = new QHBoxLayout(_topicBlock);
        topicRow->setContentsMargins(12, 0, 0, 0);
        topicRow->setSpacing(12);
        auto* divider = new QFrame(_topicBlock);
        divider->setObjectName(QStringLiteral("community_topic_divider"));
        divider->setFixedSize(1, 16);
        divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.16);"));
        topicRow->addWidget(divider);
        _topic = new DunapElidedLabel(_topicBlock);
        _topic->setObjectName(QStringLiteral("community_topic"));
        _topic->setFont(DunapFonts::text(12));
        _topic->setStyleSheet(colour(DunapColors::textMuted()));
        _topic->setFullText(*c.topic);
        // The label may be cut short, so the tooltip carries the whole topic.
        DunapPlainText::setToolTip(_topic, *c.topic);
        topicRow->addWidget(_topic, 1);
        row->addWidget(_topicBlock, 1);
    } else {
        row->addStretch(1);
    }
    _syncDot = new SyncingIndicatorDot(header);
    row->addWidget(_syncDot);
    _membersButton = new DunapHoverIconButton(ShellIcons::people, l10n.t(QStringLiteral("shell.members")),
                                              header, 32, 20);
    _membersButton->setObjectName(QStringLiteral("community_members_button"));
    connect(_membersButton, &QAbstractButton::clicked, this, &CommunityChatView::_membersAction);
    row->addWidget(_membersButton);
    column->addWidget(header);

    _loadingBar = new NonBlockingLoadingBar(pane);
    column->addWidget(_loadingBar);
    column->addWidget(new ChatFeed(_scope, c.name, c.topic, pane), 1);
    // Read-only channels get no composer. The placeholder names the channel with a leading '#'.
    if (c.canWrite) {
        auto* composer = new MessageInputBar(
            _scope.chatProvider(), l10n,
            l10n.t(QStringLiteral("chat.messagePlaceholder"), {{QStringLiteral("name"), u'#' + c.name}}),
            pane);
        composer->setChat(false, c.id);
        column->addWidget(composer);
    }
    return pane;
}

void CommunityChatView::_applyHeader() {
    // Only the text pane has a sync dot, loading bar and members button.
    if (_mode != Mode::text) return;
    // Either a chat refresh or a server load counts as syncing, and both indicators show it.
    const bool syncing = _scope.chatProvider().isRefreshing() || _scope.serverProvider().isLoadingServer();
    if (_syncDot) _syncDot->setSyncing(syncing);
    if (_loadingBar) _loadingBar->setLoading(syncing);
    if (_membersButton) {
        // In compact mode the list is in a drawer, so the button is never lit there. The state is
        // also set as a dynamic property next to the explicit colours.
        const bool lit = !isCompact() && _showMemberList;
        _membersButton->setProperty("lit", lit);
        _membersButton->setColors(lit ? QColor(Qt::white) : DunapColors::textMuted(),
                                  lit ? QColor(Qt::white) : DunapColors::textPrimary());
    }
}
