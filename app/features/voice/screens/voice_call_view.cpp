/*
 * Implements the voice call pane and its top bar. The top bar's set() stores the call state and
 * texts and then runs _applyWidth, which decides item by item what fits the current width and
 * gives the title whatever room is left; the bar runs it again on every resize. The view stacks
 * the top bar, a stretching body and a bottom strip, and connects refresh to the changed signals
 * of the voice, server, auth and localization holders. Each refresh derives the participant list,
 * the body kind and the focused participant, then updates the bar, the body, the dock or join bar,
 * and any new notice. _setBody rebuilds the body widget only when its kind changes, or when its
 * language changes for a text body.
 */
#include "features/voice/screens/voice_call_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/ids.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_floating_note.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_plain_text.h"
#include "core/widgets/dunap_spinner.h"
#include "features/auth/state/auth_provider.h"
#include "features/server/state/server_provider.h"
#include "features/voice/screens/voice_control_dock.h"
#include "features/voice/screens/voice_focus_stage.h"
#include "features/voice/screens/voice_participant_grid.h"
#include "features/voice/screens/voice_ui.h"
#include "features/voice/state/voice_provider.h"

namespace {
// A round dot of one colour.
class Dot : public QWidget {
  public:
    // The fixed 7x7 size makes the painted circle 7 pixels across.
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }
    void setColor(const QColor& color) {
        // An unchanged colour skips the repaint.
        if (color == _color) return;
        _color = color;
        update();
    }

  protected:
    // Fills the whole widget rectangle as an antialiased ellipse with no outline.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        p.drawEllipse(rect());
    }

  private:
    QColor _color;
};
}  // namespace

// --- top bar ---

VoiceCallTopBar::VoiceCallTopBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("voice_call_top_bar"));
    setFixedHeight(50);
    auto* row = new QHBoxLayout(this);
    // The 1-pixel bottom margin keeps the children off the last row, where paintEvent draws the
    // hairline.
    row->setContentsMargins(16, 0, 16, 1);
    row->setSpacing(8);
    auto* menu = new VoiceRoundButton(VoiceUi::Icon::menu, 34, 22, this);
    menu->setObjectName(QStringLiteral("voice_call_menu_button"));
    // A fully transparent background, so only the icon shows.
    menu->setColors(QColor(0, 0, 0, 0), DunapColors::textSecondary());
    connect(menu, &VoiceRoundButton::clicked, this, &VoiceCallTopBar::menuPressed);
    _menu = menu;
    row->addWidget(_menu);
    row->addWidget(VoiceUi::iconLabel(VoiceUi::Icon::volumeUp, 20, DunapColors::textMuted(), this));
    _title = VoiceUi::textLabel(QString(), 15, QFont::DemiBold, DunapColors::textPrimary(), this);
    _title->setObjectName(QStringLiteral("voice_call_title"));
    _title->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    row->addWidget(_title, 0);
    auto* dot = new Dot(this);
    dot->setObjectName(QStringLiteral("voice_call_status_dot"));
    _dot = dot;
    row->addSpacing(2);
    row->addWidget(_dot);
    _status = VoiceUi::textLabel(QString(), 12, QFont::Normal, DunapColors::textMuted(), this);
    _status->setObjectName(QStringLiteral("voice_call_status_text"));
    row->addWidget(_status);
    row->addStretch(1);
    _latency = VoiceUi::chip(this, QColor(255, 255, 255, 10), VoiceUi::green(), QString(),
                             VoiceUi::Icon::signal, 11.5, QFont::DemiBold);
    _latency->setObjectName(QStringLiteral("voice_call_latency"));
    // The first QLabel found in the chip; QList::value gives nullptr when the chip has none.
    _latencyIcon = _latency->findChildren<QLabel*>().value(0);
    row->addWidget(_latency);
    _live = VoiceUi::chip(this, VoiceUi::red(), Qt::white, QString(), 0, 11, QFont::Bold);
    _live->setObjectName(QStringLiteral("voice_call_live"));
    row->addWidget(_live);
    _count = VoiceUi::chip(this, QColor(255, 255, 255, 10), DunapColors::textSecondary(), QString(),
                           VoiceUi::Icon::people, 11.5, QFont::DemiBold);
    _count->setObjectName(QStringLiteral("voice_call_count"));
    row->addWidget(_count);
    auto* members = new VoiceRoundButton(VoiceUi::Icon::people, 34, 20, this);
    members->setObjectName(QStringLiteral("voice_call_members_button"));
    members->setColors(QColor(0, 0, 0, 0), DunapColors::textSecondary());
    connect(members, &VoiceRoundButton::clicked, this, &VoiceCallTopBar::membersPressed);
    _members = members;
    row->addWidget(_members);
}

void VoiceCallTopBar::set(const QString& title, bool shareFlag, bool connected, bool connecting,
                          bool reconnecting, qint64 latencyMs, int count,
                          const AppLocalizations& l10n, bool hasDrawer) {
    _fullTitle = title;
    _connected = connected;
    // Reconnecting counts only while connected. With connected false and reconnecting true, the
    // bar shows the connecting or not-connected state.
    _reconnecting = connected && reconnecting;
    _shareFlag = shareFlag;
    _hasDrawer = hasDrawer;
    _menu->setToolTip(l10n.t(QStringLiteral("shell.menu")));
    _members->setToolTip(l10n.t(QStringLiteral("shell.members")));
    // Order of precedence: reconnecting gives amber, connected gives green, connecting gives
    // amber, and anything else gives grey. For example, connected and reconnecting together give
    // amber and the "voice.reconnecting" text.
    _dotColor = _reconnecting ? VoiceUi::amber()
                : connected   ? VoiceUi::green()
                : connecting  ? VoiceUi::amber()
                              : VoiceUi::grey();
    static_cast<Dot*>(_dot)->setColor(_dotColor);
    _status->setText(l10n.t(_reconnecting ? QStringLiteral("voice.reconnecting")
                            : connected   ? QStringLiteral("voice.webrtcConnectedHd")
                            : connecting  ? QStringLiteral("voice.connecting")
                                          : QStringLiteral("voice.notConnected")));
    _latencyText = VoiceUi::latencyChipText(latencyMs);
    _latencyColor = VoiceUi::latencyColor(latencyMs);
    // Every QLabel in the latency chip, icon and text alike, is restyled in the latency colour.
    const QString ink = DunapStyleSheet::css(_latencyColor);
    for (QLabel* label : _latency->findChildren<QLabel*>())
        VoiceUi::restyle(label, QStringLiteral("color: %1; background: transparent;").arg(ink));
    VoiceUi::setChipText(_latency, _latencyText);
    VoiceUi::setChipText(_live, l10n.t(QStringLiteral("voice.live")));
    VoiceUi::setChipText(_count, l10n.t(QStringLiteral("voice.participantsInRoom"),
                                        {{QStringLiteral("count"), QString::number(count)}}));
    // The chip texts may have changed width, so the layout is worked out again.
    _applyWidth();
}

void VoiceCallTopBar::_applyWidth() {
    // Subtracts the 16-pixel left and right margins.
    const int w = width() - 32;
    // In a frame with drawers (every width below the desktop layout) both drawers stay in reach,
    // whatever room the bar has; the desktop layout has no drawers and shows the members button
    // from 720 on.
    _menu->setVisible(_hasDrawer);
    // Width thresholds: the status text and live chip need 460, the latency and count chips need
    // 600, and the members button needs 720 without a drawer. For example, a 632-pixel bar gives w
    // = 600 and shows all of them except the members button, unless there is a drawer.
    _status->setVisible(w >= 460);
    // The last round trip says nothing while the connection is being restored.
    _latency->setVisible(_connected && !_reconnecting && w >= 600);
    _live->setVisible(_shareFlag && w >= 460);
    _count->setVisible(w >= 600);
    _members->setVisible(_hasDrawer || w >= 720);
    // The title takes what the other items leave, cut with an ellipsis.
    int taken = 0;
    // isVisibleTo reads the flags just set relative to the bar, so this works before the bar is
    // shown. Each visible item adds its size hint plus the 8-pixel spacing.
    for (QWidget* item : {_menu, static_cast<QWidget*>(_status), _latency, _live, _count, _members})
        if (item->isVisibleTo(this)) taken += item->sizeHint().width() + 8;
    // Takes fixed allowances of 20 + 7 + 24 + 16 = 67 off the remaining width and never goes below
    // 20. For example, w = 600 and taken = 300 give 233, while taken = 560 gives 20.
    const int room = std::max(20, w - taken - 20 - 7 - 24 - 16);
    VoiceUi::showName(_title, _fullTitle, room);
    // The tooltip keeps the full title when the label is cut.
    DunapPlainText::setToolTip(_title, _fullTitle);
    _title->setMaximumWidth(room);
}

void VoiceCallTopBar::resizeEvent(QResizeEvent* event) {
    // A width change can show or hide items, so they are laid out again.
    QWidget::resizeEvent(event);
    _applyWidth();
}

void VoiceCallTopBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A faint white line with alpha 0x12 along the bottom edge.
    p.setPen(QColor(255, 255, 255, 0x12));
    p.drawLine(0, height() - 1, width(), height() - 1);
}

// --- view ---

VoiceCallView::VoiceCallView(AppScope& scope, std::function<void()> onToggleMembers,
                             QWidget* parent)
    : QWidget(parent),
      onToggleMembers(std::move(onToggleMembers)),
      _scope(scope),
      _topBar(new VoiceCallTopBar(this)),
      _bodyHost(new QWidget(this)),
      _bottomHost(new QWidget(this)) {
    setObjectName(QStringLiteral("voice_call_view"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_topBar);
    // The body takes all spare height (stretch 1); the bar and the bottom strip keep their natural
    // sizes.
    column->addWidget(_bodyHost, 1);
    column->addWidget(_bottomHost);
    auto* bodyLayout = new QVBoxLayout(_bodyHost);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto* bottomLayout = new QVBoxLayout(_bottomHost);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->setSpacing(0);

    // The dock and the join bar share the bottom strip, and refresh shows at most one of them.
    _dock = new VoiceControlDock(_scope, _bottomHost);
    bottomLayout->addWidget(_dock);
    _joinBar = new QWidget(_bottomHost);
    auto* joinRow = new QHBoxLayout(_joinBar);
    joinRow->setContentsMargins(0, 8, 0, 24);
    joinRow->addStretch(1);
    // Given its own object name, distinct from the join button in the empty state.
    joinRow->addWidget(_buildJoinButton(_joinBar, QStringLiteral("join_voice_channel_button")));
    joinRow->addStretch(1);
    bottomLayout->addWidget(_joinBar);

    connect(_topBar, &VoiceCallTopBar::membersPressed, this, [this] {
        // onToggleMembers defaults to empty, so it is checked before each call.
        if (this->onToggleMembers) this->onToggleMembers();
    });
    connect(_topBar, &VoiceCallTopBar::menuPressed, this, [this] {
        // onOpenDrawer is assigned after construction, so it is read at click time.
        if (onOpenDrawer) onOpenDrawer();
    });
    // Only what goes wrong from now on is told: an old notice belongs to an earlier view.
    if (const auto& notice = _scope.voiceProvider().notice()) _shownNotice = notice->serial;
    connect(&_scope.voiceProvider(), &VoiceProvider::changed, this, &VoiceCallView::refresh);
    connect(&_scope.serverProvider(), &ServerProvider::changed, this, &VoiceCallView::refresh);
    connect(&_scope.authProvider(), &AuthProvider::changed, this, &VoiceCallView::refresh);
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this, &VoiceCallView::refresh);
    // Builds the first body and sets the first bar state before any signal arrives.
    refresh();
}

// Falls back in order: the voice provider's channel name, then the server's active channel name,
// then a generic localized label.
QString VoiceCallView::title() const {
    if (const auto& name = _scope.voiceProvider().currentChannelName()) return *name;
    if (const auto channel = _scope.serverProvider().activeChannel()) return channel->name;
    return _scope.appLocalizations().t(QStringLiteral("voice.voiceChannel"));
}

QList<VoiceStateDto> VoiceCallView::participantList() const {
    const VoiceProvider& voice = _scope.voiceProvider();
    // While connected, the provider's list is used. If that list is empty, a single entry for the
    // local user is built, so a connected call never shows the empty state.
    if (voice.isConnected()) {
        QList<VoiceStateDto> list = voice.participants();
        if (list.isEmpty()) {
            const auto& user = _scope.authProvider().user();
            VoiceStateDto own;
            // With no signed-in user, the placeholder id "me" and the localized "connected" text
            // stand in.
            own.userId = user ? user->id() : QStringLiteral("me");
            own.username = user ? user->username()
                                : _scope.appLocalizations().t(QStringLiteral("voice.connected"));
            own.avatarFileId = user ? user->avatarFileId() : std::nullopt;
            own.serverId = voice.currentServerId().value_or(QString());
            own.channelId = voice.currentChannelId().value_or(QString());
            own.isMuted = voice.isMuted();
            own.isDeafened = voice.isDeafened();
            own.isSpeaking = voice.isSpeaking();
            own.isScreenSharing = voice.isScreenSharing();
            own.joinedAt = QDateTime::currentDateTimeUtc();
            list << own;
        }
        return list;
    }
    // While connecting, the list is empty; refresh picks the connecting body before it checks for
    // emptiness.
    if (voice.isConnecting()) return {};
    const ServerProvider& servers = _scope.serverProvider();
    const std::optional<QString> channelId =
        servers.activeChannelId() ? servers.activeChannelId() : voice.currentChannelId();
    const auto& server = servers.currentServer();
    QList<VoiceStateDto> list;
    // Without a server or a channel id, the list is empty and the empty state follows.
    if (!server || !channelId) return list;
    for (const VoiceStateDto& state : server->voiceStates)
        if (ids::equalsIgnoreCase(state.channelId, *channelId)) list << state;
    return list;
}

bool VoiceCallView::shareFlag() const {
    // An exception from the provider is treated as no active share.
    try {
        return _scope.voiceProvider().hasActiveScreenShare();
    } catch (...) {
        return false;
    }
}

// In spotlight mode, the screen sharer comes first, then the spotlight user matched by exact id.
// In the other modes, the pinned participant comes first. In every mode, the first speaker is
// tried next and the first entry last. A spotlight user who is absent from the list falls through
// to the speaker rule.
std::optional<VoiceStateDto> VoiceCallView::focusedParticipant() const {
    const QList<VoiceStateDto> list = participantList();
    if (list.isEmpty()) return std::nullopt;
    const VoiceProvider& voice = _scope.voiceProvider();
    auto firstSpeaking = [&list]() -> std::optional<VoiceStateDto> {
        for (const VoiceStateDto& entry : list)
            if (entry.isSpeaking) return entry;
        return std::nullopt;
    };
    try {
        if (voice.layoutMode() == VoiceLayoutMode::spotlight) {
            if (auto sharer = voice.activeScreenShareParticipant()) return sharer;
            if (const auto& spotlight = voice.spotlightUserId()) {
                for (const VoiceStateDto& entry : list)
                    if (ids::exact(entry.userId, *spotlight)) return entry;
            }
        } else if (auto pinned = voice.activeSpotlightParticipant()) {
            return pinned;
        }
        if (auto speaking = firstSpeaking()) return speaking;
    } catch (...) {
        // A roster that cannot be read for focus falls back to the first tile.
    }
    return list.first();
}

void VoiceCallView::refresh() {
    VoiceProvider& voice = _scope.voiceProvider();
    AppLocalizations& l10n = _scope.appLocalizations();
    setLayoutDirection(l10n.textDirection());
    const QList<VoiceStateDto> list = participantList();
    _topBar->set(title(), shareFlag(), voice.isConnected(), voice.isConnecting(),
                 voice.isReconnecting(), voice.latencyMs(), list.size(), l10n,
                 static_cast<bool>(onOpenDrawer));

    // The connecting state wins first, then an empty list. Any layout mode other than grid uses
    // the focus body when a participant is found, and grid is used otherwise.
    Body body = Body::grid;
    std::optional<VoiceStateDto> focused;
    if (voice.isConnecting()) {
        body = Body::connecting;
    } else if (list.isEmpty()) {
        body = Body::empty;
    } else if (voice.layoutMode() != VoiceLayoutMode::grid) {
        focused = focusedParticipant();
        body = focused ? Body::focus : Body::grid;
    }
    // May keep the existing widget, so _grid or _stage stays the one built earlier for the same
    // body.
    _setBody(body);
    // The channel's name can arrive while the join runs.
    if (body == Body::connecting && _bodyWidget)
        if (auto* name = _bodyWidget->findChild<QLabel*>(QStringLiteral("voice_connecting_title")))
            name->setText(title());
    // _setBody has guaranteed that _grid exists for Body::grid and that _stage exists for
    // Body::focus.
    if (body == Body::grid) _grid->setParticipants(list);
    if (body == Body::focus) _stage->set(*focused, list);

    _dock->setVisible(voice.isConnected());
    _joinBar->setVisible(!voice.isConnected() && !voice.isConnecting());
    // The strip is hidden when neither child is flagged visible, giving its height to the body.
    _bottomHost->setVisible(_dock->isVisibleTo(_bottomHost) || _joinBar->isVisibleTo(_bottomHost));
    // Runs on every refresh; the serial check inside keeps each notice to a single showing.
    _showNotice();
}

// A failed join, a device that failed or a missing one is said in the call, not only in the
// log: what to look at.
void VoiceCallView::_showNotice() {
    const auto& notice = _scope.voiceProvider().notice();
    // Only serials above the last one shown appear. For example, with _shownNotice at 3, serial 3
    // returns here and serial 4 is shown and recorded.
    if (!notice || notice->serial <= _shownNotice) return;
    _shownNotice = notice->serial;
    QString key;
    switch (notice->kind) {
        case VoiceNotice::Kind::server:
            key = QStringLiteral("voice.noticeServer");
            break;
        case VoiceNotice::Kind::soundSystem:
            key = QStringLiteral("voice.noticeSoundSystem");
            break;
        case VoiceNotice::Kind::microphone:
            key = QStringLiteral("voice.noticeMicrophone");
            break;
        case VoiceNotice::Kind::deviceMissing:
            key = QStringLiteral("voice.noticeDeviceMissing");
            break;
        case VoiceNotice::Kind::access:
            key = QStringLiteral("voice.noticeAccess");
            break;
        case VoiceNotice::Kind::noMediaServer:
            key = QStringLiteral("voice.noticeNoMediaServer");
            break;
        case VoiceNotice::Kind::mediaUnavailable:
            key = QStringLiteral("voice.noticeMediaUnavailable");
            break;
        case VoiceNotice::Kind::camera:
            key = QStringLiteral("voice.noticeCamera");
            break;
        case VoiceNotice::Kind::cameraStopped:
            key = QStringLiteral("voice.noticeCameraStopped");
            break;
    }
    // A missing device shows as information and every other kind as an error, each for six
    // seconds.
    const bool failure = notice->kind != VoiceNotice::Kind::deviceMissing;
    DunapFloatingNote::show(
        this, _scope.appLocalizations().t(key), std::chrono::seconds(6),
        failure ? DunapFloatingNote::Kind::error : DunapFloatingNote::Kind::info);
}

void VoiceCallView::_setBody(Body body) {
    const QString language = _scope.appLocalizations().languageCode();
    // The connecting card and the empty state hold texts: a language change builds them again.
    const bool textual = body == Body::connecting || body == Body::empty;
    // A rebuild is skipped when the kind is the same; for a text body, the language must also
    // match. Grid and focus bodies survive a language change.
    if (_hasBody && body == _body && !(textual && language != _bodyLanguage)) return;
    // The old widget is discarded and both typed pointers cleared, so neither one outlives its
    // widget.
    VoiceUi::discard(_bodyWidget);
    _grid = nullptr;
    _stage = nullptr;
    _body = body;
    _hasBody = true;
    _bodyLanguage = language;
    QWidget* widget = nullptr;
    switch (body) {
        case Body::connecting:
            widget = _buildConnectingState();
            break;
        case Body::empty:
            widget = _buildEmptyState();
            break;
        case Body::grid:
            _grid = new VoiceParticipantGrid(_scope, _bodyHost);
            // Tapping a card makes that user the spotlight presenter.
            _grid->onTap = [this](const QString& userId) {
                _scope.voiceProvider().setSpotlightPresenter(userId);
            };
            widget = _grid;
            break;
        case Body::focus:
            _stage = new VoiceFocusStage(_scope, _bodyHost);
            // Leaving focus switches the provider's layout mode to grid.
            _stage->onExitFocus = [this] {
                _scope.voiceProvider().setLayoutMode(VoiceLayoutMode::grid);
            };
            _stage->onSelectParticipant = [this](const QString& userId) {
                _scope.voiceProvider().setSpotlightPresenter(userId);
            };
            widget = _stage;
            break;
    }
    _bodyWidget = widget;
    _bodyHost->layout()->addWidget(widget);
    widget->show();
}

QWidget* VoiceCallView::_buildConnectingState() {
    AppLocalizations& l10n = _scope.appLocalizations();
    auto* host = new QWidget(_bodyHost);
    host->setObjectName(QStringLiteral("voice_connecting_state"));
    auto* outer = new QVBoxLayout(host);
    outer->addStretch(1);
    auto* card = VoiceUi::box(host, QStringLiteral("voice_connecting_card"), DunapColors::card(),
                              DunapColors::hairline(), 18);
    card->setMaximumWidth(340);
    card->setMinimumWidth(260);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 18);
    column->setSpacing(10);
    auto* ring = new QWidget(card);
    ring->setFixedSize(84, 84);
    auto* track = new QWidget(ring);
    track->setGeometry(0, 0, 84, 84);
    track->setStyleSheet(
        QStringLiteral("border: 3px solid %1; border-radius: 42px; background: transparent;")
            .arg(DunapStyleSheet::css(VoiceUi::withAlpha(VoiceUi::green(), 0.18))));
    auto* spinner = new DunapSpinner(84, 3, ring);
    spinner->setObjectName(QStringLiteral("voice_connecting_ring"));
    spinner->setColor(VoiceUi::green());
    spinner->setGeometry(0, 0, 84, 84);
    auto* avatar = new DunapAvatar(ring);
    avatar->setRadius(32);
    const auto& user = _scope.authProvider().user();
    // Without a signed-in user, the avatar uses the name "Dunap".
    avatar->setUsername(user ? user->username() : QStringLiteral("Dunap"));
    avatar->setAvatarFileId(user ? user->avatarFileId() : std::nullopt);
    // Centres the avatar in the 84-pixel ring by offsetting it from the ring's midpoint, 42.
    avatar->move(42 - avatar->width() / 2, 42 - avatar->height() / 2);
    column->addWidget(ring, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    column->addWidget(VoiceUi::textLabel(l10n.t(QStringLiteral("voice.connecting")), 15,
                                         QFont::Bold, DunapColors::textPrimary(), card),
                      0, Qt::AlignHCenter);
    auto* name = VoiceUi::textLabel(title(), 12.5, QFont::Normal, DunapColors::textMuted(), card);
    // This object name is what refresh searches for when it updates the channel name during the
    // join.
    name->setObjectName(QStringLiteral("voice_connecting_title"));
    column->addWidget(name, 0, Qt::AlignHCenter);
    QPushButton* cancel = VoiceUi::pillButton(
        card, QStringLiteral("voice_connecting_cancel"), VoiceUi::Icon::close,
        l10n.t(QStringLiteral("common.cancel")), QColor(0, 0, 0, 0), VoiceUi::red());
    connect(cancel, &QPushButton::clicked, this, &VoiceCallView::_cancel);
    column->addWidget(cancel, 0, Qt::AlignHCenter);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    return host;
}

QWidget* VoiceCallView::_buildEmptyState() {
    AppLocalizations& l10n = _scope.appLocalizations();
    auto* host = new QWidget(_bodyHost);
    host->setObjectName(QStringLiteral("voice_empty_state"));
    auto* column = new QVBoxLayout(host);
    column->setSpacing(8);
    column->addStretch(1);
    auto* badge = new DunapLabel(DunapFonts::glyph(VoiceUi::Icon::headset), host);
    badge->setFont(DunapFonts::icons(34));
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(76, 76);
    badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 38px;")
                             .arg(DunapStyleSheet::css(VoiceUi::teal()),
                                  DunapStyleSheet::css(VoiceUi::withAlpha(VoiceUi::teal(), 0.12))));
    column->addWidget(badge, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    column->addWidget(VoiceUi::textLabel(l10n.t(QStringLiteral("voice.noOneHere")), 16, QFont::Bold,
                                         DunapColors::textPrimary(), host),
                      0, Qt::AlignHCenter);
    column->addWidget(VoiceUi::textLabel(l10n.t(QStringLiteral("voice.noOneSpeaking")), 12.5,
                                         QFont::Normal, DunapColors::textMuted(), host),
                      0, Qt::AlignHCenter);
    // The empty state offers its own join button only when not connected.
    if (!_scope.voiceProvider().isConnected()) {
        column->addSpacing(8);
        column->addWidget(_buildJoinButton(host, QStringLiteral("voice_empty_join_button")), 0,
                          Qt::AlignHCenter);
    }
    column->addStretch(1);
    return host;
}

QPushButton* VoiceCallView::_buildJoinButton(QWidget* parent, const QString& objectName) {
    QPushButton* button =
        VoiceUi::pillButton(parent, objectName, VoiceUi::Icon::volumeUp,
                            _scope.appLocalizations().t(QStringLiteral("voice.joinVoice")),
                            VoiceUi::green(), Qt::white, 14);
    button->setMinimumHeight(44);
    // The button is the connection's context, so the text updates end when the button is
    // destroyed.
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, button, [this, button] {
        button->setText(_scope.appLocalizations().t(QStringLiteral("voice.joinVoice")));
    });
    connect(button, &QPushButton::clicked, this, &VoiceCallView::_join);
    return button;
}

// Needs both an active channel and a current server, and does nothing without either. The
// channel's known voice states, matched case-insensitively, go to joinVoice, and the coroutine
// runs detached.
void VoiceCallView::_join() {
    ServerProvider& servers = _scope.serverProvider();
    const auto channel = servers.activeChannel();
    if (!channel) return;
    const auto& server = servers.currentServer();
    if (!server) return;
    QList<VoiceStateDto> states;
    for (const VoiceStateDto& state : server->voiceStates)
        if (ids::equalsIgnoreCase(state.channelId, channel->id)) states << state;
    startDetached(
        _scope.voiceProvider().joinVoice(channel->id, channel->name, states, server->server.id));
}

void VoiceCallView::_cancel() {
    VoiceProvider& voice = _scope.voiceProvider();
    // The current channel id is read and reported as left before the detached leave begins.
    _scope.serverProvider().onVoiceLeft(voice.currentChannelId());
    startDetached(voice.leaveVoice());
}
