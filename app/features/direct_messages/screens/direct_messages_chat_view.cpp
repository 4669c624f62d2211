/*
 * Builds the conversation pane and keeps it in step with the direct-message, chat, user, SignalR
 * and localization state. The constructor lays out a header row above a stacked widget that holds
 * a welcome page and a conversation page. Every provider change, resize and language change ends
 * in _refresh, which picks the page and fills the header, feed and composer from the selected
 * conversation. A selection whose id differs from _handedId goes to the composer at once and to
 * the chat provider's setDmConversation on a zero-delay timer.
 */
#include "features/direct_messages/screens/direct_messages_chat_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/network/signalr_service.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/outside_text.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/non_blocking_loading_bar.h"
#include "core/widgets/start_end_margins.h"
#include "core/widgets/syncing_indicator_dot.h"
#include "features/chat/screens/chat_feed.h"
#include "features/chat/screens/message_input_bar.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/screens/dm_presence.h"
#include "features/direct_messages/state/direct_message_provider.h"
#include "features/user/state/user_provider.h"

namespace {
constexpr char32_t menuGlyph = 0xE5D2;
constexpr char32_t chatGlyph = 0xE0B7;
const QColor onlineGreen(0x22, 0xC5, 0x5E);
const QColor offlineGrey(0x64, 0x74, 0x8B);

// Builds the one-property style sheet the labels use for their text color.
QString colorCss(const QColor& color) {
    return QStringLiteral("color: %1;").arg(DunapStyleSheet::css(color));
}

}  // namespace

DirectMessagesChatView::DirectMessagesChatView(AppScope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("DirectMessagesChatView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _header = new QWidget(this);
    _header->setObjectName(QStringLiteral("dm_chat_header"));
    _header->setFixedHeight(headerHeight);
    // A plain QWidget draws style-sheet backgrounds and borders only with WA_StyledBackground, so
    // the hairline under the header needs it.
    _header->setAttribute(Qt::WA_StyledBackground);
    _header->setStyleSheet(QStringLiteral("#dm_chat_header { border-bottom: 1px solid %1; }")
                               .arg(DunapStyleSheet::css(DunapColors::hairline())));
    auto* headerRow = new QHBoxLayout(_header);
    setStartEndMargins(_header, headerRow, 10, 0, 14, 0);
    headerRow->setSpacing(10);
    auto* menu = new DunapHoverIconButton(menuGlyph, QString(), _header, 36, 22);
    menu->setObjectName(QStringLiteral("dm_menu_button"));
    // The button only forwards its click as menuRequested; _refresh shows it only in the narrow
    // layout.
    connect(menu, &QAbstractButton::clicked, this, &DirectMessagesChatView::menuRequested);
    _menuButton = menu;
    headerRow->addWidget(menu);
    // Shown in place of the partner's avatar, name and presence while no conversation is selected.
    _welcomeHeaderTitle = new DunapLabel(_header);
    _welcomeHeaderTitle->setObjectName(QStringLiteral("dm_header_title"));
    _welcomeHeaderTitle->setProperty("role", QStringLiteral("appBarTitle"));
    headerRow->addWidget(_welcomeHeaderTitle);
    _avatar = new DunapAvatar(_header);
    _avatar->setObjectName(QStringLiteral("dm_partner_avatar"));
    _avatar->setRadius(15);
    _avatar->setSpeaking(false);
    headerRow->addWidget(_avatar);
    _name = new DunapLabel(_header);
    _name->setObjectName(QStringLiteral("dm_partner_name"));
    // Plain text, so a username is never read as rich-text markup.
    _name->setTextFormat(Qt::PlainText);
    _name->setFont(DunapFonts::text(15, QFont::Bold));
    _name->setStyleSheet(colorCss(DunapColors::textPrimary()));
    headerRow->addWidget(_name);
    _presence = new DunapLabel(_header);
    _presence->setObjectName(QStringLiteral("dm_partner_presence"));
    _presence->setFont(DunapFonts::text(12));
    headerRow->addWidget(_presence);
    // The stretch pushes the syncing dot to the row's end side.
    headerRow->addStretch(1);
    _syncing = new SyncingIndicatorDot(_header);
    _syncing->setObjectName(QStringLiteral("dm_syncing_dot"));
    headerRow->addWidget(_syncing);
    column->addWidget(_header);

    // Pages are switched only in _refresh, through setCurrentWidget with _welcome or
    // _conversation.
    _stack = new QStackedWidget(this);
    column->addWidget(_stack, 1);

    _welcome = new QWidget(_stack);
    _welcome->setObjectName(QStringLiteral("dm_welcome"));
    auto* welcomeColumn = new QVBoxLayout(_welcome);
    welcomeColumn->setSpacing(10);
    // The stretches above and below keep the badge, title and subtitle centered vertically.
    welcomeColumn->addStretch(1);
    auto* badge = new DunapLabel(DunapFonts::glyph(chatGlyph), _welcome);
    badge->setObjectName(QStringLiteral("dm_welcome_badge"));
    badge->setFixedSize(72, 72);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFont(DunapFonts::icons(34));
    // A 72 by 72 label with a 36 px radius, half its side, renders as a circle.
    badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 36px;")
                             .arg(DunapStyleSheet::css(QColor(0x66, 0xE3, 0xCD, 0x24)),
                                  DunapStyleSheet::css(DunapColors::accent())));
    welcomeColumn->addWidget(badge, 0, Qt::AlignHCenter);
    _welcomeTitle = new DunapLabel(_welcome);
    _welcomeTitle->setObjectName(QStringLiteral("dm_welcome_title"));
    _welcomeTitle->setFont(DunapFonts::text(20, QFont::Bold));
    _welcomeTitle->setStyleSheet(colorCss(DunapColors::textPrimary()));
    _welcomeTitle->setAlignment(Qt::AlignCenter);
    _welcomeTitle->setWordWrap(true);
    welcomeColumn->addWidget(_welcomeTitle);
    _welcomeSubtitle = new DunapLabel(_welcome);
    _welcomeSubtitle->setObjectName(QStringLiteral("dm_welcome_subtitle"));
    _welcomeSubtitle->setProperty("role", QStringLiteral("muted"));
    _welcomeSubtitle->setAlignment(Qt::AlignCenter);
    _welcomeSubtitle->setWordWrap(true);
    welcomeColumn->addWidget(_welcomeSubtitle);
    welcomeColumn->addStretch(1);
    _stack->addWidget(_welcome);

    _conversation = new QWidget(_stack);
    _conversation->setObjectName(QStringLiteral("dm_conversation"));
    auto* pane = new QVBoxLayout(_conversation);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);
    _loadingBar = new NonBlockingLoadingBar(_conversation);
    pane->addWidget(_loadingBar);
    // The feed starts without a conversation; _refresh gives it its title and subtitle once one is
    // selected.
    _feed = new ChatFeed(_scope, QString(), std::nullopt, _conversation);
    pane->addWidget(_feed, 1);
    // Told its conversation by the selection, before the holder opens it.
    _composer = new MessageInputBar(_scope.chatProvider(), _scope.appLocalizations(), QString(),
                                    std::nullopt, _conversation);
    pane->addWidget(_composer);
    _stack->addWidget(_conversation);

    // Each of the four state holders triggers the same _refresh, which rebuilds the whole pane
    // from the current state instead of applying only the change.
    connect(&_scope.directMessageProvider(), &DirectMessageProvider::changed, this,
            &DirectMessagesChatView::_refresh);
    connect(&_scope.chatProvider(), &ChatProvider::changed, this,
            &DirectMessagesChatView::_refresh);
    connect(&_scope.userProvider(), &UserProvider::changed, this,
            &DirectMessagesChatView::_refresh);
    connect(&_scope.signalRService(), &SignalRService::changed, this,
            &DirectMessagesChatView::_refresh);
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this,
            &DirectMessagesChatView::_retranslate);
    // Sets the texts and, through _refresh, picks the first page before the view is ever shown.
    _retranslate();
}

DirectMessagesChatView::~DirectMessagesChatView() = default;

bool DirectMessagesChatView::isNarrow() const {
    // Measures the top-level window, not this pane: at a window width of 700 the view is narrow,
    // at 768 it is not.
    return window()->width() < narrowBelow;
}

bool DirectMessagesChatView::showsConversation() const {
    return _stack->currentWidget() == _conversation;
}

void DirectMessagesChatView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize can cross narrowBelow, so the menu button and header visibility are worked out
    // again.
    _refresh();
}

void DirectMessagesChatView::_retranslate() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    _menuButton->setToolTip(l10n.t(QStringLiteral("shell.menu")));
    _welcomeHeaderTitle->setText(l10n.t(QStringLiteral("dm.directMessages")));
    _welcomeTitle->setText(l10n.t(QStringLiteral("dm.welcomeTitle")));
    _welcomeSubtitle->setText(l10n.t(QStringLiteral("dm.welcomeSubtitle")));
    // A language change also alters the presence label and the feed and composer texts that
    // _refresh builds.
    _refresh();
}

void DirectMessagesChatView::_refresh() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    const bool narrow = isNarrow();
    // A reference into the provider's own state; the fields needed later are copied into id and
    // partner below.
    const std::optional<DirectConversationSummaryDto>& selected =
        _scope.directMessageProvider().selectedConversation();
    _menuButton->setVisible(narrow);
    if (!selected) {
        // Without a selection the header is shown only in the narrow layout, where it carries the
        // menu button and the title.
        _header->setVisible(narrow);
        _welcomeHeaderTitle->show();
        _avatar->hide();
        _name->hide();
        _presence->hide();
        _syncing->hide();
        _stack->setCurrentWidget(_welcome);
        return;
    }

    const QString id = selected->id;
    const DirectUserDto partner = selected->partner;
    // Comparing against the optional makes the first selection always count as new. _handedId is
    // not reset when the selection goes away, so coming back to the same conversation after the
    // welcome page does not hand it over again.
    if (id != _handedId) {
        _handedId = id;
        _composer->setChat(true, id);
        _composer->focusWhenShown();
        // After the current frame: the holder's notification must not re-enter this build.
        QPointer<DirectMessagesChatView> self(this);
        QTimer::singleShot(0, this, [self, id, partnerId = partner.userId] {
            if (self) startDetached(self->_scope.chatProvider().setDmConversation(id, partnerId));
        });
    }

    const DmPresence presence =
        DmPresence::of(_scope.userProvider(), _scope.signalRService(), partner.userId);
    _header->show();
    _welcomeHeaderTitle->hide();
    _avatar->show();
    _avatar->setAvatarFileId(partner.avatarFileId);
    _avatar->setUsername(partner.username);
    // The avatar shows the presence status only while the partner is online; otherwise it is set
    // to offline.
    _avatar->setStatus(presence.online ? presence.status : QStringLiteral("offline"));
    _name->show();
    static_cast<DunapLabel*>(_name)->setOutsideText(partner.username);
    _presence->show();
    // Text and color both follow presence.online: online picks status.online and onlineGreen,
    // offline picks status.offline and offlineGrey.
    _presence->setText(l10n.t(presence.online ? QStringLiteral("status.online")
                                              : QStringLiteral("status.offline")));
    _presence->setStyleSheet(colorCss(presence.online ? onlineGreen : offlineGrey));
    // The dot's syncing state and the loading bar both mirror the chat provider's refresh state,
    // while the dot stays visible in every conversation.
    const bool refreshing = _scope.chatProvider().isRefreshing();
    _syncing->show();
    _syncing->setSyncing(refreshing);
    _loadingBar->setLoading(refreshing);
    _feed->setTitle(partner.username);
    // The name is isolated so its own writing direction does not reorder the translated sentence
    // around it.
    _feed->setSubtitle(l10n.t(QStringLiteral("dm.privateChatWith"),
                              {{QStringLiteral("name"), OutsideText::isolated(partner.username)}}));
    // The at sign stands inside the isolate, so it keeps to the name's own start.
    _composer->setHintText(l10n.t(
        QStringLiteral("chat.messagePlaceholder"),
        {{QStringLiteral("name"), OutsideText::isolated(QStringLiteral("@") + partner.username)}}));
    // The conversation page is shown last, once the header, feed and composer hold the partner's
    // data.
    _stack->setCurrentWidget(_conversation);
}
