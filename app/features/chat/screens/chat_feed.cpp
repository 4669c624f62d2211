/*
 * Builds the feed's three pages and rebuilds them from the chat holder each time it, the language,
 * the title or the subtitle changes. `_refresh` picks the page from whether messages exist and
 * whether the holder is loading. On the list page it first records an anchor: the lowest visible
 * message, how far the view is into it, and its nearest neighbours. It then swaps in the new
 * message list and derives the offset again from the new row bottoms. Grouping and dividers read
 * local days cached by message id. Those caches and the measured heights are pruned once they
 * outgrow the listed messages.
 */
#include "features/chat/screens/chat_feed.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSet>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/services/user_notice.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/date_formatter.h"
#include "core/utils/ids.h"
#include "core/utils/outside_text.h"
#include "core/widgets/chat_feed_skeleton.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_spinner.h"
#include "features/auth/state/auth_provider.h"
#include "features/chat/screens/chat_feed_items.h"
#include "features/chat/screens/message_icons.h"
#include "features/chat/screens/message_item.h"
#include "features/chat/screens/message_item_context.h"
#include "features/chat/state/chat_provider.h"

// ---- The feed -------------------------------------------------------------------------------

ChatFeed::ChatFeed(std::shared_ptr<const MessageItemContext> context, QString title,
                   std::optional<QString> subtitle, QWidget* parent)
    : QWidget(parent),
      _context(std::move(context)),
      _chat(_context->chat),
      _title(std::move(title)),
      _subtitle(std::move(subtitle)) {
    // Runs last in the constructor because `_build` ends in `_refresh`, which reads `_chat`,
    // `_context`, `_title` and `_subtitle`.
    _build();
}

ChatFeed::ChatFeed(AppScope& scope, QString title, std::optional<QString> subtitle, QWidget* parent)
    : ChatFeed(MessageItemContext::fromScope(scope), std::move(title), std::move(subtitle),
               parent) {}

ChatFeed::~ChatFeed() = default;

void ChatFeed::_build() {
    setObjectName(QStringLiteral("chat_feed"));
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);

    _skeleton = new ChatFeedSkeleton(this);
    _stack->addWidget(_skeleton);

    _empty = new QWidget(this);
    _empty->setObjectName(QStringLiteral("chat_empty_state"));
    auto* emptyColumn = new QVBoxLayout(_empty);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(new ChatFeedItems::TagSquare(80, _empty), 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(16);
    // Both labels are made in one loop and told apart only by their object names; `_refresh` later
    // finds them by those names with `findChild` to set the welcome and subtitle text.
    for (const char* name : {"chat_empty_title", "chat_empty_subtitle"}) {
        const bool isTitle = QLatin1String(name) == QLatin1String("chat_empty_title");
        QLabel* label = ChatFeedItems::textLabel(
            isTitle ? 22 : 14, isTitle ? QFont::Bold : QFont::Normal,
            isTitle ? DunapColors::textPrimary() : DunapColors::textMuted(), _empty);
        label->setObjectName(QLatin1String(name));
        label->setAlignment(Qt::AlignCenter);
        emptyColumn->addWidget(label);
    }
    emptyColumn->addStretch(1);
    _stack->addWidget(_empty);

    _listPage = new QWidget(this);
    _listPage->setObjectName(QStringLiteral("chat_feed_list"));
    _viewport = new QWidget(_listPage);
    _viewport->setObjectName(QStringLiteral("chat_feed_viewport"));
    // Opaque, so scrolling moves the pixels already drawn and paints only the strip that
    // comes into view (the feed stands on the pane's own background colour).
    QPalette background = _viewport->palette();
    background.setColor(QPalette::Window, DunapColors::scaffold());
    _viewport->setPalette(background);
    _viewport->setAutoFillBackground(true);
    // The scroll bar and the jump button stand inside the viewport: a sibling over it would
    // keep its scrolling from moving pixels.
    _scrollBar = new QScrollBar(Qt::Vertical, _viewport);
    _scrollBar->setObjectName(QStringLiteral("chat_feed_scroll_bar"));
    _topItem = new TopItem(_viewport);
    _jump = new JumpButton(_viewport);
    _jump->setToolTip(ChatFeedItems::tr_(*_context, QStringLiteral("chat.jumpToLatest")));
    connect(_jump, &QAbstractButton::clicked, this, &ChatFeed::_scrollToBottom);
    // The bar's value counts from the oldest end while `_offset` counts from the newest, so value
    // v becomes max − v: with a maximum of 1000, value 1000 gives offset 0, the newest message.
    // `_updatingScrollBar` keeps the feed's own moves of the bar from coming back as scrolling.
    connect(_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!_updatingScrollBar) setScrollOffset(maxScrollOffset() - value);
    });
    _listPage->installEventFilter(this);
    _stack->addWidget(_listPage);

    _scrollAnimation = new QVariantAnimation(this);
    _scrollAnimation->setDuration(300);
    _scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step goes through `setScrollOffset`, so animated scrolling runs the same
    // scroll checks as the user's scrolling.
    connect(_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setScrollOffset(v.toReal()); });

    if (_chat) connect(_chat.data(), &ChatProvider::changed, this, &ChatFeed::_refresh);
    if (_context->localizations)
        connect(_context->localizations, &AppLocalizations::changed, this, [this] {
            // Heights measured under the old language no longer fit the new text, so every row is
            // measured again.
            _measured.clear();
            _jump->setToolTip(ChatFeedItems::tr_(*_context, QStringLiteral("chat.jumpToLatest")));
            _refresh();
        });
    _refresh();
}

void ChatFeed::setTitle(const QString& title) {
    _title = title;
    _refresh();
}

void ChatFeed::setSubtitle(const std::optional<QString>& subtitle) {
    _subtitle = subtitle;
    _refresh();
}

bool ChatFeed::_isSameDay(const QDateTime& a, const QDateTime& b) {
    const QDate x = a.toLocalTime().date();
    const QDate y = b.toLocalTime().date();
    // Compares calendar days in local time, so two messages an hour apart across local midnight
    // fall on different days.
    return x.year() == y.year() && x.month() == y.month() && x.day() == y.day();
}

bool ChatFeed::isGroupedWith(const ChatMessageDto& message, const ChatMessageDto* older) {
    // A message with no older neighbour, the oldest one listed, is never grouped.
    return older && _continues(message, *older, _isSameDay(message.createdAt, older->createdAt));
}

bool ChatFeed::_continues(const ChatMessageDto& message, const ChatMessageDto& older,
                          bool sameDay) {
    if (!sameDay || !ids::exact(older.userId, message.userId)) return false;
    // Whole minutes, truncated, of the absolute gap, so the order of the two arguments does not
    // matter: 4 min 59 s gives 4 and groups, 5 min 0 s gives 5 and does not.
    const qint64 minutes = qAbs(older.createdAt.msecsTo(message.createdAt)) / 60000;
    return minutes < 5;
}

QDate ChatFeed::_localDateAt(qsizetype index) const {
    const ChatMessageDto& m = *_messages.at(index);
    const qint64 created = m.createdAt.toMSecsSinceEpoch();
    auto it = _localDates.find(m.id);
    // An entry is reused only while the stored creation time still matches, so a message whose
    // timestamp changed gets its day computed again; the hash is mutable so this const method can
    // fill it.
    if (it == _localDates.end() || it->first != created)
        it = _localDates.insert(m.id, {created, m.createdAt.toLocalTime().date()});
    return it->second;
}

bool ChatFeed::_groupedAt(qsizetype index) const {
    // `_messages` runs newest first, so index + 1 is the older neighbour; the oldest listed
    // message has none and is never grouped.
    if (index + 1 >= _messages.size()) return false;
    return _continues(*_messages.at(index), *_messages.at(index + 1),
                      _localDateAt(index) == _localDateAt(index + 1));
}

bool ChatFeed::_dividerAt(qsizetype index) const {
    // The oldest listed message always gets a divider; any other gets one only where its day
    // differs from the message just older than it.
    if (index + 1 >= _messages.size()) return true;
    return _localDateAt(index) != _localDateAt(index + 1);
}

bool ChatFeed::showsTopSpinner() const {
    // The spinner stays while older pages can still be fetched or one is being fetched; otherwise
    // the top item shows the welcome header.
    return _chat && (_chat->hasMore() || _chat->isLoadingMore());
}

void ChatFeed::_refresh() {
    const QList<ChatMessagePtr> messages = _chat ? _chat->messages() : QList<ChatMessagePtr>();
    const bool loading = _chat && _chat->isLoading();
    const QString welcome = ChatFeedItems::tr_(*_context, QStringLiteral("chat.welcomeTo"),
                                               {{"name", OutsideText::isolatedChannel(_title)}});
    const QString subtitle =
        _subtitle.value_or(ChatFeedItems::tr_(*_context, QStringLiteral("chat.startOfChannel")));

    // The skeleton appears only when nothing can be shown yet; messages already listed keep the
    // list page even while the holder loads.
    if (loading && messages.isEmpty()) {
        _mode = Mode::skeleton;
        _stack->setCurrentWidget(_skeleton);
    } else if (messages.isEmpty()) {
        _mode = Mode::empty;
        _empty->findChild<QLabel*>(QStringLiteral("chat_empty_title"))->setText(welcome);
        _empty->findChild<QLabel*>(QStringLiteral("chat_empty_subtitle"))->setText(subtitle);
        _stack->setCurrentWidget(_empty);
    } else {
        _mode = Mode::list;
        _stack->setCurrentWidget(_listPage);
    }
    // Off the list page every row goes back to the pool and the offset is reset, so the list next
    // opens at its newest message with the jump button hidden.
    if (_mode != Mode::list) {
        for (Row* row : std::as_const(_live)) _releaseRow(row);
        _live.clear();
        _messages = messages;
        _rebuildHeights();
        _offset = 0;
        if (_showJumpButton) {
            _showJumpButton = false;
            _jump->setShown(false);
        }
        return;
    }

    // What the user looks at stays put: remember the lowest visible message and how far the
    // view is into it, and where its neighbours stand, nearest first (older, newer, ...), for
    // when the anchor itself goes.
    std::optional<QString> anchorId;
    qreal intoAnchor = 0;
    QList<std::pair<QString, qreal>> neighbours;
    // At offset 0 the view sits on the newest message and needs no anchor. Otherwise message i
    // spans [_bottoms[i], _bottoms[i+1]): with heights 50 and 80, bottoms 0, 50, 130 and offset
    // 60, the first bottom past 60 is index 2, so anchor 1 and `intoAnchor` 10.
    if (_offset > 0 && !_messages.isEmpty()) {
        _recomputeBottoms();
        const auto it = std::upper_bound(_bottoms.begin() + 1, _bottoms.end(), qint64(_offset));
        const qsizetype anchor = it - (_bottoms.begin() + 1);
        // An offset inside the top item yields anchor == size, and no message is anchored.
        if (anchor < _messages.size()) {
            anchorId = _messages.at(anchor)->id;
            intoAnchor = _offset - _bottoms[anchor];
            // Neighbours are collected nearest first, older before newer (anchor+1, anchor−1,
            // anchor+2, …), each with its own distance from the offset.
            for (qsizetype step = 1; step <= neighbourReach; ++step) {
                for (const qsizetype i : {anchor + step, anchor - step}) {
                    if (i < 0 || i >= _messages.size()) continue;
                    neighbours.append({_messages.at(i)->id, _offset - _bottoms[i]});
                }
            }
        }
    }
    const bool listChanged = messages != _messages;
    // The user's own new message brings the feed to the newest end, wherever it was.
    if (listChanged && !messages.isEmpty() && _isOwn(*messages.first()) &&
        (_messages.isEmpty() || !ids::exact(_messages.first()->id, messages.first()->id))) {
        anchorId.reset();
        _offset = 0;
    }
    // A changed history generation means the holder dropped what had been read; neighbours are
    // then not used to keep the place.
    const bool tailDropped = _chat->historyGeneration() != _shownHistory;
    _shownHistory = _chat->historyGeneration();
    // Another chat starts at its newest message.
    if (_chat->channelId() != _shownChat) {
        _shownChat = _chat->channelId();
        _localDates.clear();
        _measured.clear();
        anchorId.reset();
        _offset = 0;
    }
    _messages = messages;
    // Pruning runs after `_messages` is replaced, so the bound follows the new list size.
    _forgetUnlisted();
    _topItem->welcome->setText(welcome);
    _topItem->subtitle->setText(subtitle);
    _topItem->showSpinner(showsTopSpinner());
    _rebuildHeights();
    if (anchorId) {
        _recomputeBottoms();
        QHash<QString, qsizetype> at;
        at.reserve(_messages.size());
        for (qsizetype i = 0; i < _messages.size(); ++i) at.insert(_messages.at(i)->id, i);
        std::optional<qreal> placed;
        // Messages added at the newest end raise the anchor's bottom, so the offset grows by their
        // height and the view does not move.
        if (const auto found = at.constFind(*anchorId); found != at.constEnd()) {
            placed = _bottoms[*found] + intoAnchor;
        } else if (!tailDropped) {
            // The anchor was deleted (or edited away): a listed neighbour keeps its place.
            for (const auto& [id, into] : std::as_const(neighbours)) {
                if (const auto n = at.constFind(id); n != at.constEnd()) {
                    // Clamped at 0 so a neighbour's distance never puts the view past the newest
                    // end.
                    placed = std::max<qreal>(0, _bottoms[*n] + into);
                    break;
                }
            }
        }
        // With neither the anchor nor a neighbour found, the view returns to the newest end.
        _offset = placed.value_or(0);
        // The history read was let go for newer messages (a long outage): the reader is
        // taken to them and told, not left at some place in between.
        if (!placed && tailDropped && _context->notice)
            _context->notice->show(
                this, ChatFeedItems::tr_(*_context, QStringLiteral("chat.newerMessagesCame")),
                UserNotice::Kind::normal, std::chrono::seconds(4));
    }
    // Paging near the top is checked only when the list changed or no rows exist yet.
    _layoutRows(listChanged || _live.isEmpty());
}

void ChatFeed::_forgetUnlisted() {
    // Measures and dates of messages no longer listed go once they outnumber the listed
    // ones, so a long run in one chat holds them for what is held, not for all it saw.
    const qsizetype bound = 2 * _messages.size() + 64;
    if (_measured.size() <= bound && _localDates.size() <= bound) return;
    QSet<QString> listed;
    listed.reserve(_messages.size());
    for (const ChatMessagePtr& m : std::as_const(_messages)) listed.insert(m->id);
    _measured.removeIf([&](const auto& entry) { return !listed.contains(entry.key()); });
    _localDates.removeIf([&](const auto& entry) { return !listed.contains(entry.key()); });
}

bool ChatFeed::_isOwn(const ChatMessageDto& message) const {
    // Without auth or a signed-in user no message counts as the user's own.
    if (!_context->auth || !_context->auth->user()) return false;
    return ids::exact(_context->auth->user()->id(), message.userId);
}
