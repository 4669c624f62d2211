/*
 * Fills the shell's main area for the active channel with one of three panes: a placeholder when
 * no channel is active, the voice call view for a voice channel, or a text channel's header, feed
 * and composer. Server, chat and localization changes request a refresh, which derives a key from
 * the pane kind and channel id; only a new key deletes the pane and builds another, and every
 * refresh then updates the current pane in place through _applyContent and _applyHeader. A text
 * channel is handed to the chat provider, or to _handOver when set, on the next event-loop turn.
 * Whether the view sits in a frame with drawers decides the menu buttons, the topic and the
 * header's edges.
 */
#include "features/shell/screens/community_chat_view.h"
#include "features/shell/screens/shell_paint.h"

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
#include "core/utils/outside_text.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_plain_text.h"
#include "core/widgets/non_blocking_loading_bar.h"
#include "core/widgets/shell_drawers.h"
#include "core/widgets/start_end_margins.h"
#include "core/widgets/syncing_indicator_dot.h"
#include "features/chat/screens/chat_feed.h"
#include "features/chat/screens/message_input_bar.h"
#include "features/chat/state/chat_provider.h"
#include "features/server/state/server_provider.h"
#include "features/shell/screens/shell_icons.h"
#include "features/voice/screens/voice_call_view.h"

namespace {
// Style sheet fragment that sets only the text colour, shared by the labels built here.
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
    setObjectName(QStringLiteral("community_chat_view"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#community_chat_view { background: %1; }")
                      .arg(DunapStyleSheet::css(DunapColors::scaffold())));
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // Signals only request a refresh through _refresh rather than running it from inside the
    // provider's or localization's signal.
    auto schedule = [this] {
        _refresh.request();
    };
    connect(&_scope.serverProvider(), &ServerProvider::changed, this, schedule);
    connect(&_scope.chatProvider(), &ChatProvider::changed, this, schedule);
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this, schedule);
    // The first refresh runs at once so the view has a pane before it is shown.
    refresh();
}

void CommunityChatView::setShowMemberList(bool shown) {
    // Only the header follows the member list's visibility; the pane is not rebuilt.
    if (_showMemberList == shown) return;
    _showMemberList = shown;
    _applyHeader();
}

bool CommunityChatView::isCompact() const {
    // Compact means sitting inside a ShellDrawers frame that has drawers; without any frame the
    // view counts as wide.
    const ShellDrawers* drawers = ShellDrawers::of(this);
    return drawers && drawers->hasDrawers();
}

void CommunityChatView::_membersAction() {
    // Compact toggles the end drawer; wide hands the toggle to the owner's callback, and with no
    // callback the button does nothing.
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
    // Without a drawer frame the menu does nothing.
    if (ShellDrawers* drawers = ShellDrawers::of(this)) drawers->openStartDrawer();
}

void CommunityChatView::refresh() {
    ServerProvider& servers = _scope.serverProvider();
    const std::optional<ServerChannelDto> channel = servers.activeChannel();
    const ServerDetailPtr& server = servers.currentServer();

    // The key is "empty", or the kind and channel id such as "text|" plus the id, so a rename or
    // topic change keeps the same key.
    Mode mode = Mode::empty;
    // Only another channel or kind of pane builds the content anew: a rename, a topic, the
    // language or the layout are applied in place, so the composer keeps its draft.
    QString key = QStringLiteral("empty");
    if (channel && channel->type == ServerChannelType::voice) {
        mode = Mode::voice;
        key = QStringLiteral("voice|") + channel->id;
    } else if (channel) {
        mode = Mode::text;
        key = QStringLiteral("text|") + channel->id;
        // The same channel is handed over once per view state, however often this runs.
        if (server && !ids::exact(_lastChannelId.value_or(QString()), channel->id)) {
            _lastChannelId = channel->id;
            const QString channelId = channel->id;
            QPointer<CommunityChatView> self(this);
            // Deferred to the next turn and guarded by the QPointer in case the view is gone; the
            // current server is read again then, and with none loaded the hand-over is dropped.
            QTimer::singleShot(0, this, [self, channelId] {
                if (!self) return;
                const ServerDetailPtr& now = self->_scope.serverProvider().currentServer();
                if (!now) return;
                // An installed _handOver takes the place of the chat provider; otherwise
                // setChannel's task is started without being awaited.
                if (self->_handOver)
                    self->_handOver(now->server.id, channelId);
                else
                    startDetached(
                        self->_scope.chatProvider().setChannel(now->server.id, channelId));
            });
        }
    }

    if (key != _contentKey) {
        _contentKey = key;
        _mode = mode;
        // Deleting the pane deletes its children too, so every pointer into the old pane is
        // cleared next, including the composer inside _text.
        delete _content;
        _text = {};
        _empty = {};
        // In voice mode the call view is the pane itself, so deleting _content already removed it.
        _voice = nullptr;
        _syncDot = nullptr;
        _loadingBar = nullptr;
        _membersButton = nullptr;
        if (mode == Mode::empty) {
            _content = _buildEmpty();
        } else if (mode == Mode::voice) {
            QPointer<CommunityChatView> self(this);
            // The call view's members callback reaches back through a QPointer so it stays
            // harmless if this view is deleted first.
            _voice = new VoiceCallView(
                _scope,
                [self] {
                    if (self) self->_membersAction();
                },
                this);
            _content = _voice;
        } else {
            _content = _buildText(*channel);
        }
        _column->addWidget(_content);
    }
    // Runs after a rebuild as well, which is what fills a new pane's texts, tooltips and composer.
    _applyContent(channel, server);
    _applyHeader();
}

DunapHoverIconButton* CommunityChatView::_menuButton(QWidget* parent) {
    // The menu button opens the start drawer; _applyContent shows it in the compact layout only.
    auto* menu = new DunapHoverIconButton(ShellIcons::menu, QString(), parent);
    menu->setObjectName(QStringLiteral("community_menu_button"));
    connect(menu, &QAbstractButton::clicked, this, &CommunityChatView::_openStartDrawer);
    return menu;
}

// The placeholder pane: a header shown only when compact, then a round symbol and a hint centred
// between two stretches.
QWidget* CommunityChatView::_buildEmpty() {
    auto* pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("community_empty"));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Shown in the narrow layout only.
    _empty.header = new QWidget(pane);
    _empty.header->setObjectName(QStringLiteral("community_header"));
    _empty.header->setFixedHeight(52);
    auto* row = new QHBoxLayout(_empty.header);
    setStartEndMargins(_empty.header, row, 8, 0, 12, 0);
    _empty.menu = _menuButton(_empty.header);
    row->addWidget(_empty.menu);
    _empty.title = new DunapLabel(_empty.header);
    _empty.title->setObjectName(QStringLiteral("community_title"));
    _empty.title->setTextFormat(Qt::PlainText);
    _empty.title->setFont(DunapFonts::text(15, QFont::Bold));
    _empty.title->setStyleSheet(colour(DunapColors::textPrimary()));
    // An ignored horizontal policy lets a long server name shrink instead of widening the header.
    _empty.title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(_empty.title, 1);
    column->addWidget(_empty.header);
    column->addStretch(1);
    auto* circle = new DunapLabel(DunapFonts::glyph(ShellIcons::tag), pane);
    circle->setObjectName(QStringLiteral("community_empty_symbol"));
    circle->setFixedSize(72, 72);
    circle->setAlignment(Qt::AlignCenter);
    circle->setFont(DunapFonts::icons(36));
    // A radius of half the 72 px size makes the symbol's background a circle.
    circle->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 36px;")
                              .arg(DunapStyleSheet::css(DunapColors::textMuted()),
                                   DunapStyleSheet::css(DunapColors::card())));
    column->addWidget(circle, 0, Qt::AlignHCenter);
    column->addSpacing(14);
    _empty.hint = new DunapLabel(pane);
    _empty.hint->setObjectName(QStringLiteral("community_select_channel"));
    _empty.hint->setAlignment(Qt::AlignCenter);
    _empty.hint->setStyleSheet(colour(DunapColors::textMuted()));
    column->addWidget(_empty.hint);
    column->addStretch(1);
    return pane;
}

QWidget* CommunityChatView::_buildText(const ServerChannelDto& c) {
    auto* pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("community_text_channel"));
    _text.column = new QVBoxLayout(pane);
    _text.column->setContentsMargins(0, 0, 0, 0);
    _text.column->setSpacing(0);

    auto* header = new QWidget(pane);
    header->setObjectName(QStringLiteral("community_header"));
    header->setFixedHeight(52);
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#community_header { border-bottom: 1px solid %1; }")
                              .arg(DunapStyleSheet::css(DunapColors::hairline())));
    _text.headerRow = new QHBoxLayout(header);
    _text.headerRow->setSpacing(0);
    // Edges as spacers, not margins: a layout's margins stay where they are in right to left.
    _text.headerRow->setContentsMargins(0, 0, 0, 0);
    // Starts at 16 px; _applyContent narrows it to 8 in the compact layout.
    _text.startEdge = new QSpacerItem(16, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    _text.headerRow->addItem(_text.startEdge);
    // Shown in the narrow layout only, with its gap.
    _text.menu = _menuButton(header);
    _text.headerRow->addWidget(_text.menu);
    _text.menuGap = new QWidget(header);
    _text.menuGap->setFixedWidth(4);
    _text.headerRow->addWidget(_text.menuGap);
    auto* tag = new DunapLabel(DunapFonts::glyph(ShellIcons::tag), header);
    tag->setFont(DunapFonts::icons(20));
    tag->setStyleSheet(colour(DunapColors::textMuted()));
    _text.headerRow->addWidget(tag);
    _text.headerRow->addSpacing(8);
    _text.name = new DunapLabel(header);
    _text.name->setObjectName(QStringLiteral("community_channel_name"));
    _text.name->setTextFormat(Qt::PlainText);
    _text.name->setFont(DunapFonts::text(15, QFont::Bold));
    _text.name->setStyleSheet(colour(DunapColors::textPrimary()));
    _text.headerRow->addWidget(_text.name);
    // Shown with a topic on the wide layout; the gap stands in for it otherwise.
    _text.topicBlock = new QWidget(header);
    _text.topicBlock->setObjectName(QStringLiteral("community_topic_block"));
    auto* topicRow = new QHBoxLayout(_text.topicBlock);
    topicRow->setContentsMargins(0, 0, 0, 0);
    topicRow->setSpacing(12);
    // Together with the row's 12 px spacing this leaves 12 px on each side of the divider.
    topicRow->addSpacing(12);
    auto* divider = new QFrame(_text.topicBlock);
    divider->setObjectName(QStringLiteral("community_topic_divider"));
    divider->setFixedSize(1, 16);
    divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.16);"));
    topicRow->addWidget(divider);
    _text.topic = new DunapElidedLabel(_text.topicBlock);
    _text.topic->setObjectName(QStringLiteral("community_topic"));
    _text.topic->setFont(DunapFonts::text(12));
    _text.topic->setStyleSheet(colour(DunapColors::textMuted()));
    topicRow->addWidget(_text.topic, 1);
    // The topic block and the gap both stretch, and _applyContent shows exactly one, so the sync
    // dot and members button stay at the end edge.
    _text.headerRow->addWidget(_text.topicBlock, 1);
    _text.gap = new QWidget(header);
    _text.gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _text.headerRow->addWidget(_text.gap, 1);
    // These view-level pointers exist only while a text pane does; they are cleared on every
    // rebuild, which is why _applyHeader checks them.
    _syncDot = new SyncingIndicatorDot(header);
    _text.headerRow->addWidget(_syncDot);
    _membersButton = new DunapHoverIconButton(ShellIcons::people, QString(), header, 32, 20);
    _membersButton->setObjectName(QStringLiteral("community_members_button"));
    connect(_membersButton, &QAbstractButton::clicked, this, &CommunityChatView::_membersAction);
    _text.headerRow->addWidget(_membersButton);
    _text.headerRow->addSpacing(12);
    _text.column->addWidget(header);

    _loadingBar = new NonBlockingLoadingBar(pane);
    _text.column->addWidget(_loadingBar);
    // What the feed was built with, so _applyContent passes a new title or subtitle only when the
    // channel's actually changed.
    _text.shownName = c.name;
    _text.shownTopic = c.topic;
    _text.feed = new ChatFeed(_scope, c.name, c.topic, pane);
    // The feed takes the spare height; a composer, when allowed, is appended below it later.
    _text.column->addWidget(_text.feed, 1);
    return pane;
}

void CommunityChatView::_applyContent(const std::optional<ServerChannelDto>& channel,
                                      const ServerDetailPtr& server) {
    AppLocalizations& l10n = _scope.appLocalizations();
    const bool compact = isCompact();
    if (_mode == Mode::empty) {
        // The placeholder's header is shown only when compact, and its title falls back to "Dunap"
        // when no server is loaded.
        _empty.header->setVisible(compact);
        _empty.menu->setToolTip(l10n.t(QStringLiteral("shell.menu")));
        static_cast<DunapLabel*>(_empty.title)
            ->setOutsideText(server ? server->server.name : QStringLiteral("Dunap"));
        _empty.hint->setText(l10n.t(QStringLiteral("channel.selectChannel")));
    } else if (_mode == Mode::voice) {
        // Only a frame with drawers offers the call view's menu button.
        const bool hadDrawer = static_cast<bool>(_voice->onOpenDrawer);
        if (compact && !hadDrawer) {
            QPointer<CommunityChatView> self(this);
            _voice->onOpenDrawer = [self] {
                if (self) self->_openStartDrawer();
            };
        } else if (!compact && hadDrawer) {
            _voice->onOpenDrawer = nullptr;
        }
        if (compact != hadDrawer) _voice->refresh();
    } else if (channel) {
        const ServerChannelDto& c = *channel;
        // The start edge is 8 px when compact and 16 px otherwise; changeSize is called only on a
        // change, and the invalidate makes the row lay out again with the new size.
        const int startEdge = compact ? 8 : 16;
        if (_text.startEdge->sizeHint().width() != startEdge) {
            _text.startEdge->changeSize(startEdge, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
            _text.headerRow->invalidate();
        }
        _text.menu->setVisible(compact);
        _text.menuGap->setVisible(compact);
        _text.menu->setToolTip(l10n.t(QStringLiteral("shell.menu")));
        static_cast<DunapLabel*>(_text.name)->setOutsideText(c.name);
        const QString topic = c.topic.value_or(QString());
        // The topic shows only when it is non-empty and the layout is wide; otherwise the gap
        // holds its place.
        const bool showTopic = !topic.isEmpty() && !compact;
        _text.topicBlock->setVisible(showTopic);
        _text.gap->setVisible(!showTopic);
        _text.topic->setOutsideText(topic);
        _membersButton->setToolTip(l10n.t(QStringLiteral("shell.members")));
        if (_text.shownName != c.name) {
            _text.shownName = c.name;
            _text.feed->setTitle(c.name);
        }
        if (_text.shownTopic != c.topic) {
            _text.shownTopic = c.topic;
            _text.feed->setSubtitle(c.topic);
        }
        // The placeholder names the channel; isolated keeps the name's text direction from
        // spilling into the sentence.
        const QString hint = l10n.t(QStringLiteral("chat.messagePlaceholder"),
                                    {{QStringLiteral("name"), OutsideText::isolated(c.name)}});
        // The composer comes and goes with the right to write; otherwise it stays as it is.
        if (c.canWrite && !_text.input) {
            _text.input = new MessageInputBar(_scope.chatProvider(), l10n, hint,
                                              MessageInputBar::Chat(false, c.id), _content);
            _text.column->addWidget(_text.input);
            _text.input->show();
            _text.input->focusWhenShown();
        } else if (!c.canWrite && _text.input) {
            delete _text.input.data();
        } else if (_text.input && _text.input->hintText() != hint) {
            // With the composer kept, only a changed placeholder is passed on, so a typed draft
            // survives a rename or a language change.
            _text.input->setHintText(hint);
        }
    }
}

void CommunityChatView::_applyHeader() {
    // Only the text pane has a sync dot, loading bar and members button.
    if (_mode != Mode::text) return;
    // Syncing while the chat provider refreshes or the server provider loads a server; the dot and
    // the bar show the same state.
    const bool syncing =
        _scope.chatProvider().isRefreshing() || _scope.serverProvider().isLoadingServer();
    if (_syncDot) _syncDot->setSyncing(syncing);
    if (_loadingBar) _loadingBar->setLoading(syncing);
    if (_membersButton) {
        const bool lit = _showMemberList;
        // The "lit" property is set for style sheet selectors; a shown member list also paints the
        // icon white at rest and on hover.
        _membersButton->setProperty("lit", lit);
        _membersButton->setColors(lit ? QColor(Qt::white) : DunapColors::textMuted(),
                                  lit ? QColor(Qt::white) : DunapColors::textPrimary());
    }
}
