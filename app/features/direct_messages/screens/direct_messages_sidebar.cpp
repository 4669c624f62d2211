/*
 * Lists the direct conversations as a column of tiles and keeps that column matched to the
 * direct-message provider. Each _ConversationTile paints an animated rounded tint for selection
 * and hover and calls its tap callback on a left click. On every provider, user, SignalR or
 * language change, _refresh shows the spinner, the empty note or the scrolled list. It then reuses
 * tiles by conversation id, creates tiles for new ids, deletes those of vanished ids and
 * re-inserts tiles into the layout only when their order changed.
 */
#include "features/direct_messages/screens/direct_messages_sidebar.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/network/signalr_service.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_spinner.h"
#include "core/widgets/non_blocking_loading_bar.h"
#include "core/widgets/start_end_margins.h"
#include "features/direct_messages/screens/dm_presence.h"
#include "features/direct_messages/screens/new_direct_message_dialog.h"
#include "features/direct_messages/state/direct_message_provider.h"
#include "features/user/state/user_provider.h"

namespace {
constexpr char32_t newConversationGlyph = 0xE0C9;  // add comment
const QColor selectedTint(0x66, 0xE3, 0xCD, 0x1F);
const QColor hoverTint(0xFF, 0xFF, 0xFF, 0x10);
const QColor unreadRed(0xEF, 0x44, 0x44);

}  // namespace

// The tint starts transparent, so nothing is painted until setConversation or a hover picks a
// tint.
_ConversationTile::_ConversationTile(std::function<void()> onTap, QWidget* parent)
    : QWidget(parent),
      _onTap(std::move(onTap)),
      _tint(Qt::transparent),
      _tintAnimation(new QVariantAnimation(this)),
      _avatar(new DunapAvatar(this)),
      _name(new DunapElidedLabel(this)),
      _lastMessage(new DunapElidedLabel(this)),
      _unread(new DunapLabel(this)) {
    setObjectName(QStringLiteral("dm_conversation_tile"));
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(minHeight);
    setAttribute(Qt::WA_Hover);
    _tintAnimation->setDuration(tintMs);
    // Each animation step stores the interpolated color and repaints; QVariantAnimation
    // interpolates QColor values between the start and end values.
    connect(_tintAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _tint = v.value<QColor>();
        update();
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(10);
    _avatar->setRadius(16);
    _avatar->setSpeaking(false);
    row->addWidget(_avatar);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    _name->setObjectName(QStringLiteral("dm_tile_name"));
    _name->setTextFormat(Qt::PlainText);
    _lastMessage->setObjectName(QStringLiteral("dm_tile_last_message"));
    // The other person's words and name read in their own direction, at the tile's start side.
    _lastMessage->setOwnTextDirection(true);
    _name->setOwnTextDirection(true);
    _lastMessage->setTextFormat(Qt::PlainText);
    _lastMessage->setFont(DunapFonts::text(12));
    _lastMessage->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textMuted())));
    column->addWidget(_name);
    column->addWidget(_lastMessage);
    row->addLayout(column, 1);
    _unread->setObjectName(QStringLiteral("dm_tile_unread"));
    _unread->setAlignment(Qt::AlignCenter);
    _unread->setMinimumWidth(20);
    _unread->setFixedHeight(18);
    _unread->setFont(DunapFonts::text(11, QFont::Bold));
    _unread->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 9px; "
                                          "padding: 1px 6px;")
                               .arg(DunapStyleSheet::css(unreadRed)));
    row->addWidget(_unread, 0, Qt::AlignVCenter);  // a pill, not a bar the row's height
}

// Selection wins over hover, so a selected tile keeps selectedTint under the cursor. With neither,
// a fully transparent white is returned, which paintEvent skips.
QColor _ConversationTile::tintFor(bool selected, bool hovered) {
    if (selected) return selectedTint;
    if (hovered) return hoverTint;
    return QColor(0xFF, 0xFF, 0xFF, 0);
}

void _ConversationTile::setConversation(const DirectConversationSummaryDto& conversation,
                                        bool selected, UserPresenceStatus status, int unread) {
    _conversation = conversation;
    _status = status;
    const DirectUserDto& partner = conversation.partner;
    _avatar->setAvatarFileId(partner.avatarFileId);
    _avatar->setUsername(partner.username);
    _avatar->setStatus(status);
    _name->setOutsideText(partner.username);
    const std::optional<QString> text =
        conversation.lastMessage ? conversation.lastMessage->text : std::nullopt;
    const bool hasText = text && !text->isEmpty();
    _lastMessage->setFullText(hasText ? *text : QString());
    _lastMessage->setVisible(hasText);
    // The count is written even while hidden; any count of zero or less hides the badge.
    _unread->setVisible(unread > 0);
    _unread->setText(QString::number(unread));
    // The font, color and tint are reset only when the selection changes or on the first call,
    // when the name still has no style sheet, so repeated refreshes with the same selection leave
    // a running hover fade alone.
    if (selected != _selected || _name->styleSheet().isEmpty()) {
        _selected = selected;
        _name->setFont(DunapFonts::text(14, selected ? QFont::DemiBold : QFont::Medium));
        _name->setStyleSheet(QStringLiteral("color: %1;")
                                 .arg(DunapStyleSheet::css(
                                     selected ? QColor(Qt::white) : DunapColors::textSecondary())));
        _updateTint();
    }
}

void _ConversationTile::_updateTint() {
    const QColor target = tintFor(_selected, _hovered);
    // Stopping first lets the new target take over from a fade in progress.
    _tintAnimation->stop();
    // A hidden tile jumps straight to its target color, so it appears with the right tint instead
    // of fading in.
    if (!isVisible()) {
        _tint = target;
        update();
        return;
    }
    // Starting from the current _tint rather than the old target keeps an interrupted fade from
    // jumping.
    _tintAnimation->setStartValue(_tint);
    _tintAnimation->setEndValue(target);
    _tintAnimation->start();
}

void _ConversationTile::paintEvent(QPaintEvent*) {
    // A transparent tint, the tile's normal state, leaves nothing to paint.
    if (_tint.alpha() == 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The rounded shape is inset 6 px at the sides and 1 px at top and bottom, with 8 px corners:
    // a 280 by 52 tile is filled from (6, 1) to (274, 51).
    path.addRoundedRect(QRectF(rect()).adjusted(6, 1, -6, -1), 8, 8);
    painter.fillPath(path, _tint);
}

void _ConversationTile::enterEvent(QEnterEvent* event) {
    _hovered = true;
    _updateTint();
    QWidget::enterEvent(event);
}

void _ConversationTile::leaveEvent(QEvent* event) {
    _hovered = false;
    _updateTint();
    QWidget::leaveEvent(event);
}

void _ConversationTile::mouseReleaseEvent(QMouseEvent* event) {
    // A tap needs the left button released inside the tile, so pressing and then dragging off it
    // does not pick the conversation.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
        _onTap();
    QWidget::mouseReleaseEvent(event);
}

DirectMessagesSidebar::DirectMessagesSidebar(AppScope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("DirectMessagesSidebar"));
    setFixedWidth(sidebarWidth);
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 1, 0);  // room for the line along the inner edge
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("dm_sidebar_header"));
    header->setFixedHeight(headerHeight);
    auto* headerRow = new QHBoxLayout(header);
    setStartEndMargins(header, headerRow, 16, 0, 10, 0);
    _title = new DunapElidedLabel(header);
    _title->setObjectName(QStringLiteral("dm_sidebar_title"));
    _title->setProperty("role", QStringLiteral("appBarTitle"));
    headerRow->addWidget(_title, 1);
    auto* newButton = new DunapHoverIconButton(newConversationGlyph, QString(), header, 32, 20);
    newButton->setObjectName(QStringLiteral("dm_new_conversation"));
    // Each click creates a new NewDirectMessageDialog parented to the window and opens it.
    connect(newButton, &QAbstractButton::clicked, this, [this] {
        auto* dialog = new NewDirectMessageDialog(_scope, window());
        dialog->open();
    });
    _newButton = newButton;
    headerRow->addWidget(newButton);
    column->addWidget(header);

    _loadingBar = new NonBlockingLoadingBar(this);
    column->addWidget(_loadingBar);

    // The spinner, the empty note and the list share the space below the header; _refresh shows
    // exactly one of them.
    _spinner = new DunapSpinner(28, 3, this);
    _spinner->setObjectName(QStringLiteral("dm_sidebar_spinner"));
    _spinner->setColor(DunapColors::accent());
    column->addWidget(_spinner, 1, Qt::AlignCenter);
    _empty = new DunapLabel(this);
    _empty->setObjectName(QStringLiteral("dm_no_conversations"));
    _empty->setProperty("role", QStringLiteral("muted"));
    _empty->setFont(DunapFonts::text(12));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    column->addWidget(_empty, 1);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("dm_conversation_list"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* listHost = new QWidget(_scroll);
    listHost->setAutoFillBackground(false);
    _list = new QVBoxLayout(listHost);
    _list->setContentsMargins(0, 6, 0, 6);
    _list->setSpacing(2);
    // The trailing stretch keeps the tiles packed at the top; _refresh inserts tiles at indices
    // ahead of it.
    _list->addStretch(1);
    _scroll->setWidget(listHost);
    // With the host and the viewport left unfilled, the drawer color that paintEvent paints shows
    // through the list.
    _scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(_scroll, 1);

    // The user bar from screenLinks sits below the list.
    column->addWidget(_scope.screenLinks().makeUserBar(this));

    DirectMessageProvider& dms = _scope.directMessageProvider();
    connect(&dms, &DirectMessageProvider::changed, this, &DirectMessagesSidebar::_refresh);
    connect(&_scope.userProvider(), &UserProvider::changed, this, &DirectMessagesSidebar::_refresh);
    connect(&_scope.signalRService(), &SignalRService::changed, this,
            &DirectMessagesSidebar::_refresh);
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this,
            &DirectMessagesSidebar::_retranslate);
    // _retranslate ends in _refresh, so the first tiles are built here too.
    _retranslate();
}

DirectMessagesSidebar::~DirectMessagesSidebar() = default;

QList<_ConversationTile*> DirectMessagesSidebar::tiles() const {
    // The tiles in their on-screen order, as _refresh last laid them out.
    return _order;
}

void DirectMessagesSidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), DunapColors::drawer());
    // The thin line along the edge that faces the chat.
    const int x = layoutDirection() == Qt::RightToLeft ? 0 : width() - 1;
    // In a left-to-right layout 280 px wide the line is the column x = 279; right-to-left puts it
    // at x = 0.
    painter.fillRect(QRect(x, 0, 1, height()), DunapColors::hairline());
}

void DirectMessagesSidebar::_retranslate() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    _title->setFullText(l10n.t(QStringLiteral("dm.directMessages")));
    _newButton->setToolTip(l10n.t(QStringLiteral("dm.newConversation")));
    _empty->setText(l10n.t(QStringLiteral("dm.noConversations")));
    _refresh();
}

void DirectMessagesSidebar::_refresh() {
    DirectMessageProvider& dms = _scope.directMessageProvider();
    const QList<DirectConversationSummaryDto>& conversations = dms.conversations();
    _loadingBar->setLoading(dms.isLoading());
    // Loading with cached conversations shows the list and the bar but no spinner; loading with
    // none shows the spinner; finished with none shows the empty note.
    _spinner->setVisible(dms.isLoading() && conversations.isEmpty());
    _empty->setVisible(!dms.isLoading() && conversations.isEmpty());
    _scroll->setVisible(!conversations.isEmpty());

    const std::optional<DirectConversationSummaryDto>& selected = dms.selectedConversation();
    // kept becomes the new id-to-tile map, and order records the tiles in list order.
    QHash<QString, _ConversationTile*> kept;
    QList<_ConversationTile*> order;
    for (const DirectConversationSummaryDto& conversation : conversations) {
        // A repeated id is listed once: a second tile under the same key would be lost track
        // of and stay on screen.
        if (kept.contains(conversation.id)) continue;
        // take removes a reused tile from _tiles, so after the loop _tiles holds only tiles of
        // conversations that are no longer listed.
        _ConversationTile* tile = _tiles.take(conversation.id);
        if (!tile) {
            const QString id = conversation.id;
            tile = new _ConversationTile(
                [this, id] {
                    DirectMessageProvider& holder = _scope.directMessageProvider();
                    for (const DirectConversationSummaryDto& c : holder.conversations())
                        if (c.id == id) {
                            holder.selectConversation(c);
                            break;
                        }
                    emit conversationPicked();
                },
                _scroll->widget());
        }
        const DmPresence presence = DmPresence::of(_scope.userProvider(), _scope.signalRService(),
                                                   conversation.partner.userId);
        // A tile is selected only when its id matches the provider's selection; the presence
        // string is turned into a UserPresenceStatus for the avatar.
        tile->setConversation(conversation, selected && selected->id == conversation.id,
                              UserPresenceStatus::fromString(presence.status),
                              dms.getUnreadCount(conversation.id));
        kept.insert(conversation.id, tile);
        order << tile;
    }
    qDeleteAll(_tiles);  // conversations no longer listed
    _tiles = kept;
    // Any new, removed or moved tile changes the list of pointers, so a new tile always triggers
    // this step. The tiles are first taken out of the layout, then inserted at indices 0 to n−1,
    // ahead of the trailing stretch.
    if (order != _order) {
        for (_ConversationTile* tile : order) _list->removeWidget(tile);
        for (int i = 0; i < order.size(); ++i) _list->insertWidget(i, order.at(i));
        _order = order;
    }
    // Widgets added to a parent that is already visible stay hidden until shown, so each tile is
    // shown explicitly; for tiles already visible this changes nothing.
    for (_ConversationTile* tile : _order) tile->show();
}
