/*
 * Shows one chat's messages, newest at the bottom, with a stacked layout that switches between a
 * loading skeleton, an empty-state page and a scrolled list. The list is virtual: ChatFeed keeps
 * one height per message plus a final entry for the top item (spinner or welcome header) and sums
 * them into running bottoms. Row widgets exist only for items inside the visible window plus a
 * margin, and the rest go back to a free pool. The scroll offset counts pixels up from the newest
 * message, so 0 is the bottom. ChatProvider's changed signal drives _refresh, and refresh,
 * resizing, the wheel and the scroll bar all end in _layoutRows and _layoutPass.
 */
#include "features/chat/presentation/chat_feed.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/date_formatter.h"
#include "core/utils/ids.h"
#include "core/widgets/chat_feed_skeleton.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_spinner.h"
#include "features/chat/presentation/chat_provider.h"
#include "features/chat/presentation/message_icons.h"
#include "features/chat/presentation/message_item.h"
#include "features/chat/presentation/message_item_context.h"

namespace {
// Height assumed for a message not yet measured; the pass that first lays its row out replaces it.
constexpr int estimatedRowHeight = 64;
constexpr int scrollBarWidth = 8;
// Pixels per wheel notch (an angleDelta of 120), also used as the scroll bar's single step.
constexpr int wheelStep = 60;

// Falls back to "en" when the context carries no localizations.
QString languageOf(const MessageItemContext& context) {
    return context.localizations ? context.localizations->languageCode() : QStringLiteral("en");
}

// Returns the key itself when there are no localizations, so a label still shows some text.
QString tr_(const MessageItemContext& context, const QString& key, const TextParams& params = {}) {
    return context.localizations ? context.localizations->t(key, params) : key;
}

// The label wraps words and has a transparent background, so it sits on whatever it is placed
// over.
QLabel* textLabel(qreal size, int weight, const QColor& color, QWidget* parent) {
    auto* label = new DunapLabel(parent);
    label->setFont(DunapFonts::text(size, weight));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                             .arg(DunapStyleSheet::css(color)));
    return label;
}

// A rounded square with the channel "#".
class TagSquare : public QWidget {
  public:
    TagSquare(int side, QWidget* parent) : QWidget(parent), _side(side) {
        setFixedSize(side, side);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(DunapColors::hairline(), 1));
        p.setBrush(DunapColors::raised());
        // Inset by half a pixel so the 1 px pen falls on whole pixels; the corner radius is a
        // quarter of the side, and the "#" is drawn at half the side in points.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _side / 4.0, _side / 4.0);
        p.setPen(DunapColors::accent());
        p.setFont(DunapFonts::text(_side * 0.5, QFont::Bold));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("#"));
    }

  private:
    int _side;
};

// The day's pill between two thin rules.
class DateDivider : public QWidget {
  public:
    explicit DateDivider(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("chat_date_divider"));
    }
    void setText(const QString& text) {
        // Skips the repaint when nothing changed, since Row::set calls this on every layout pass.
        if (text == _text) return;
        _text = text;
        update();
    }
    const QString& text() const { return _text; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont font = DunapFonts::text(11, QFont::DemiBold);
        const qreal textWidth = QFontMetricsF(font).horizontalAdvance(_text);
        // The pill is 22 px tall, 12 px wider than the text on each side, and centred; text 76 px
        // wide in a 400 px widget gives a pill from x 150 to 250.
        const QRectF pill(width() / 2.0 - textWidth / 2 - 12, height() / 2.0 - 11, textWidth + 24, 22);
        p.setPen(QPen(DunapColors::hairline(), 1));
        const qreal mid = height() / 2.0;
        // The rules run from 16 px inside each edge to 8 px short of the pill.
        p.drawLine(QPointF(16, mid), QPointF(pill.left() - 8, mid));
        p.drawLine(QPointF(pill.right() + 8, mid), QPointF(width() - 16, mid));
        p.setBrush(DunapColors::card());
        p.drawRoundedRect(pill, 11, 11);
        p.setFont(font);
        p.setPen(DunapColors::textMuted());
        p.drawText(pill, Qt::AlignCenter, _text);
    }

  private:
    QString _text;
};
}  // namespace

// ---- Row: a message with the date divider above it when it starts a day -----------------

class ChatFeed::Row : public QWidget {
  public:
    Row(std::shared_ptr<const MessageItemContext> context, ChatFeed* feed, QWidget* viewport)
        : QWidget(viewport), _feed(feed) {
        divider = new DateDivider(this);
        item = new MessageItem(std::move(context), this);
        item->setOverlayHost(viewport);
    }
    // The divider text is formatted only when the divider is shown; lang picks the language of the
    // date.
    void set(const ChatMessagePtr& message, bool grouped, bool withDivider, const QString& lang) {
        item->setMessage(message, grouped);
        hasDivider = withDivider;
        divider->setVisible(withDivider);
        if (withDivider) divider->setText(DateFormatter::formatDateDivider(message->createdAt, lang));
    }
    // The divider's height counts only when it is shown, so the same message measures taller when
    // it starts a day.
    int heightFor(int width) const {
        return (hasDivider ? dividerHeight : 0) + item->heightForWidth(width);
    }
    // The height passed in comes from the feed's heights table, and the message item gets whatever
    // remains below the divider.
    void place(int y, int width, int height) {
        setGeometry(0, y, width, height);
        const int top = hasDivider ? dividerHeight : 0;
        divider->setGeometry(0, 0, width, dividerHeight);
        item->setGeometry(0, top, width, height - top);
    }
    // Rows that are editing or have their menu open are kept alive off screen instead of being
    // recycled, so that state survives scrolling away.
    bool pinned() const { return item->isEditing() || item->isMenuOpen(); }

    MessageItem* item;
    DateDivider* divider;
    bool hasDivider = false;

  protected:
    bool event(QEvent* event) override {
        // The message changed size (edit mode, a preview loaded): measure the rows again.
        if (event->type() == QEvent::LayoutRequest) {
            // _measureLive makes the next pass ignore cached heights for every row in the window,
            // and _requestLayout folds many such events into one layout.
            _feed->_measureLive = true;
            _feed->_requestLayout();
        }
        return QWidget::event(event);
    }

  private:
    ChatFeed* _feed;
};

// ---- The top item: a spinner while older messages exist, else the welcome header ---------

class ChatFeed::TopItem : public QWidget {
  public:
    explicit TopItem(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("chat_feed_top"));
        spinner = new DunapSpinner(22, 2.5, this);
        spinner->setObjectName(QStringLiteral("chat_feed_top_spinner"));
        spinner->setColor(DunapColors::accent());
        header = new QWidget(this);
        header->setObjectName(QStringLiteral("chat_welcome_header"));
        auto* column = new QVBoxLayout(header);
        column->setContentsMargins(24, 24, 24, 8);
        column->setSpacing(8);
        column->addWidget(new TagSquare(56, header), 0, Qt::AlignLeft);
        welcome = textLabel(24, QFont::Bold, DunapColors::textPrimary(), header);
        welcome->setObjectName(QStringLiteral("chat_welcome_title"));
        subtitle = textLabel(14, QFont::Normal, DunapColors::textMuted(), header);
        subtitle->setObjectName(QStringLiteral("chat_welcome_subtitle"));
        column->addWidget(welcome);
        column->addWidget(subtitle);
        auto* rule = new QWidget(header);
        rule->setFixedHeight(1);
        rule->setStyleSheet(QStringLiteral("background: %1;").arg(
            DunapStyleSheet::css(DunapColors::hairline())));
        column->addSpacing(8);
        column->addWidget(rule);
    }
    void showSpinner(bool on) {
        spinnerShown = on;
        spinner->setVisible(on);
        header->setVisible(!on);
    }
    int heightFor(int width) const {
        // The spinner takes a fixed 56 px; the header's height depends on how its wrapping labels
        // fit the width.
        return spinnerShown ? 56 : header->layout()->totalHeightForWidth(width);
    }
    void place(int y, int width, int height) {
        setGeometry(0, y, width, height);
        // Centres the spinner; the header fills the whole item.
        spinner->move((width - spinner->width()) / 2, (height - spinner->height()) / 2);
        header->setGeometry(0, 0, width, height);
    }

    DunapSpinner* spinner;
    QWidget* header;
    QLabel* welcome;
    QLabel* subtitle;
    // Starts true, so the item shows the spinner until _refresh decides otherwise.
    bool spinnerShown = true;
};

// ---- Jump to the newest message -----------------------------------------------------------

class ChatFeed::JumpButton : public QAbstractButton {
  public:
    explicit JumpButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("chat_jump_to_latest"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(40, 40);
        // Opacity fades over 150 ms; the scale runs over 200 ms with OutBack, so it overshoots
        // slightly before settling.
        _opacity = new QVariantAnimation(this);
        _opacity->setDuration(150);
        _scale = new QVariantAnimation(this);
        _scale->setDuration(200);
        _scale->setEasingCurve(QEasingCurve::OutBack);
        for (auto* a : {_opacity, _scale})
            connect(a, &QVariantAnimation::valueChanged, this, [this] { update(); });
        // Starts hidden: both animations have no value yet, which paints as nothing, and clicks
        // pass through to the rows.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setShown(bool shown) {
        // Hidden means transparent and scaled to nothing, taking no clicks.
        setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
        for (auto* a : {_opacity, _scale}) {
            // Each animation restarts from its current value, so turning back mid-fade continues
            // smoothly instead of jumping; an animation that never ran has an invalid value, taken
            // as 0.
            const qreal now = a->currentValue().isValid() ? a->currentValue().toReal() : 0.0;
            a->stop();
            a->setStartValue(now);
            a->setEndValue(shown ? 1.0 : 0.0);
            a->start();
        }
    }
    qreal opacity() const {
        return _opacity->currentValue().isValid() ? _opacity->currentValue().toReal() : 0.0;
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const qreal scale = _scale->currentValue().isValid() ? _scale->currentValue().toReal() : 0;
        // Nothing is painted while the button is nearly invisible or scaled to nothing.
        if (scale <= 0.01 || opacity() <= 0.01) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(qBound(0.0, opacity(), 1.0));
        // Scaling happens about the centre; the 39 px circle sits half a pixel inside the 40 px
        // button so its hairline stays sharp.
        p.translate(width() / 2.0, height() / 2.0);
        p.scale(scale, scale);
        const QRectF circle(-19.5, -19.5, 39, 39);
        p.setPen(QPen(DunapColors::hairline(), 1));
        p.setBrush(underMouse() ? DunapColors::card() : DunapColors::raised());
        p.drawEllipse(circle);
        p.setPen(DunapColors::textPrimary());
        p.setFont(DunapFonts::icons(22));
        p.drawText(circle, Qt::AlignCenter, DunapFonts::glyph(MessageIcons::arrowDown));
    }

  private:
    QVariantAnimation* _opacity;
    QVariantAnimation* _scale;
};

// ---- The feed -------------------------------------------------------------------------------

ChatFeed::ChatFeed(std::shared_ptr<const MessageItemContext> context, QString title,
                   std::optional<QString> subtitle, QWidget* parent)
    : QWidget(parent),
      _context(std::move(context)),
      _chat(_context->chat),
      _title(std::move(title)),
      _subtitle(std::move(subtitle)) {
    _build();
}

// Delegates, taking the item context from the app scope.
ChatFeed::ChatFeed(AppScope& scope, QString title, std::optional<QString> subtitle,
                   QWidget* parent)
    : ChatFeed(MessageItemContext::fromScope(scope), std::move(title), std::move(subtitle),
               parent) {}

ChatFeed::~ChatFeed() = default;

void ChatFeed::_build() {
    setObjectName(QStringLiteral("chat_feed"));
    // Pages are added as skeleton, empty state, list; _refresh picks one by widget, not by index.
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);

    _skeleton = new ChatFeedSkeleton(this);
    _stack->addWidget(_skeleton);

    _empty = new QWidget(this);
    _empty->setObjectName(QStringLiteral("chat_empty_state"));
    auto* emptyColumn = new QVBoxLayout(_empty);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(new TagSquare(80, _empty), 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(16);
    // _refresh finds both labels again by these object names, so the names here and there must
    // match.
    for (const char* name : {"chat_empty_title", "chat_empty_subtitle"}) {
        const bool isTitle = QLatin1String(name) == QLatin1String("chat_empty_title");
        QLabel* label = textLabel(isTitle ? 22 : 14, isTitle ? QFont::Bold : QFont::Normal,
                                  isTitle ? DunapColors::textPrimary() : DunapColors::textMuted(),
                                  _empty);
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
    _jump->setToolTip(tr_(*_context, QStringLiteral("chat.jumpToLatest")));
    connect(_jump, &QAbstractButton::clicked, this, &ChatFeed::_scrollToBottom);
    // The bar's value runs opposite to the offset: value 0 is the oldest end, so with a maximum of
    // 1000, a value of 200 is offset 800. _updatingScrollBar keeps the feed's own setValue from
    // feeding back here.
    connect(_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!_updatingScrollBar) setScrollOffset(maxScrollOffset() - value);
    });
    // Resizing, direction changes and showing of the list page reach eventFilter, which fits the
    // viewport and lays the list out.
    _listPage->installEventFilter(this);
    _stack->addWidget(_listPage);

    _scrollAnimation = new QVariantAnimation(this);
    _scrollAnimation->setDuration(300);
    _scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation frame goes through setScrollOffset, so an animated scroll lays out like a
    // wheel scroll.
    connect(_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setScrollOffset(v.toReal()); });

    if (_chat) connect(_chat.data(), &ChatProvider::changed, this, &ChatFeed::_refresh);
    if (_context->localizations)
        connect(_context->localizations, &AppLocalizations::changed, this, [this] {
            // A language change alters text widths and date dividers, so every cached height is
            // dropped and rows are measured again.
            _measured.clear();
            _jump->setToolTip(tr_(*_context, QStringLiteral("chat.jumpToLatest")));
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

// Compares in local time, so "same day" follows the user's calendar.
bool ChatFeed::_isSameDay(const QDateTime& a, const QDateTime& b) {
    const QDate x = a.toLocalTime().date();
    const QDate y = b.toLocalTime().date();
    return x.year() == y.year() && x.month() == y.month() && x.day() == y.day();
}

// No older message means no grouping.
bool ChatFeed::isGroupedWith(const ChatMessageDto& message, const ChatMessageDto* older) {
    return older && _continues(message, *older, _isSameDay(message.createdAt, older->createdAt));
}

bool ChatFeed::_continues(const ChatMessageDto& message, const ChatMessageDto& older, bool sameDay) {
    if (!sameDay || !ids::exact(older.userId, message.userId)) return false;
    // Whole minutes, truncated: 4 min 59 s gives 4 and groups, 5 min 0 s gives 5 and does not.
    // qAbs makes the order of the two messages irrelevant.
    const qint64 minutes = qAbs(older.createdAt.msecsTo(message.createdAt)) / 60000;
    return minutes < 5;
}

// Caches each message's local date by id and recomputes it when the stored creation time no longer
// matches the message's, so a changed time under the same id is not served stale.
QDate ChatFeed::_localDateAt(qsizetype index) const {
    const ChatMessageDto& m = *_messages.at(index);
    const qint64 created = m.createdAt.toMSecsSinceEpoch();
    auto it = _localDates.find(m.id);
    if (it == _localDates.end() || it->first != created)
        it = _localDates.insert(m.id, {created, m.createdAt.toLocalTime().date()});
    return it->second;
}

// Index i + 1 is the next older message; the oldest message never groups.
bool ChatFeed::_groupedAt(qsizetype index) const {
    if (index + 1 >= _messages.size()) return false;
    return _continues(*_messages.at(index), *_messages.at(index + 1),
                      _localDateAt(index) == _localDateAt(index + 1));
}

// A divider goes above the oldest message and above any message whose local day differs from the
// one before it.
bool ChatFeed::_dividerAt(qsizetype index) const {
    if (index + 1 >= _messages.size()) return true;
    return _localDateAt(index) != _localDateAt(index + 1);
}

// The top item shows the spinner while the provider reports more pages or is loading one.
bool ChatFeed::showsTopSpinner() const {
    return _chat && (_chat->hasMore() || _chat->isLoadingMore());
}

void ChatFeed::_refresh() {
    const QList<ChatMessagePtr> messages = _chat ? _chat->messages() : QList<ChatMessagePtr>();
    const bool loading = _chat && _chat->isLoading();
    const QString welcome =
        tr_(*_context, QStringLiteral("chat.welcomeTo"), {{"name", QStringLiteral("#") + _title}});
    const QString subtitle = _subtitle.value_or(tr_(*_context, QStringLiteral("chat.startOfChannel")));

    // The skeleton shows only while loading with nothing to show; once any message exists, the
    // list stays up during loads.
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
    // Outside the list, every row goes back to the pool, the offset returns to the newest end and
    // the jump button hides; heights are still rebuilt for the new messages.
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
    // view is into it.
    std::optional<QString> anchorId;
    qreal intoAnchor = 0;
    // At offset 0 no anchor is kept: the view stays at the newest message, so new messages appear
    // at the bottom.
    if (_offset > 0 && !_messages.isEmpty()) {
        _recomputeBottoms();
        // Finds the item holding the offset: with heights 64, 64, 64 the bottoms are 0, 64, 128,
        // 192, and offset 100 lands in item 1, 36 px into it.
        const auto it = std::upper_bound(_bottoms.begin() + 1, _bottoms.end(), qint64(_offset));
        const qsizetype anchor = it - (_bottoms.begin() + 1);
        if (anchor < _messages.size()) {
            anchorId = _messages.at(anchor)->id;
            intoAnchor = _offset - _bottoms[anchor];
        }
    }
    // Compared before _messages is replaced, to know whether the near-top check should run.
    const bool listChanged = messages != _messages;
    // Another chat starts at its newest message.
    if (_chat->channelId() != _shownChat) {
        _shownChat = _chat->channelId();
        _localDates.clear();
        anchorId.reset();
        _offset = 0;
    }
    _messages = messages;
    _topItem->welcome->setText(welcome);
    _topItem->subtitle->setText(subtitle);
    _topItem->showSpinner(showsTopSpinner());
    _rebuildHeights();
    // After the heights are rebuilt, the offset is set so the same message sits the same distance
    // into view; if that message is gone, the old offset stays.
    if (anchorId) {
        _recomputeBottoms();
        for (qsizetype i = 0; i < _messages.size(); ++i) {
            if (ids::exact(_messages.at(i)->id, *anchorId)) {
                _offset = _bottoms[i] + intoAnchor;
                break;
            }
        }
    }
    // Only a changed list or a first layout checks whether older history should be loaded.
    _layoutRows(listChanged || _live.isEmpty());
}

// Index n is the top item, measured live; messages use their cached measured height or the
// estimate.
int ChatFeed::_itemHeight(qsizetype index) const {
    if (index == _messages.size()) return _topItem->heightFor(qMax(1, _viewport->width()));
    const auto it = _measured.constFind(_messages.at(index)->id);
    return it == _measured.constEnd() ? estimatedRowHeight : it->height;
}

void ChatFeed::_rebuildHeights() {
    const qsizetype n = _messages.size();
    // One slot per message plus the top item at index n.
    _heights.assign(n + 1, 0);
    for (qsizetype i = 0; i <= n; ++i) _heights[i] = _itemHeight(i);
    _bottomsDirty = true;
}

// _bottoms[i] is the distance from the content's bottom to item i's lower edge, so item i spans
// [_bottoms[i], _bottoms[i+1]) and _bottoms.back() is the total height.
void ChatFeed::_recomputeBottoms() {
    // A size mismatch forces a rebuild even when nothing marked the bottoms dirty.
    if (!_bottomsDirty && _bottoms.size() == _heights.size() + 1) return;
    _bottoms.resize(_heights.size() + 1);
    _bottoms[0] = 0;
    for (size_t i = 0; i < _heights.size(); ++i) _bottoms[i + 1] = _bottoms[i] + _heights[i];
    _bottomsDirty = false;
}

// Total content height less the viewport height, never below 0: 1500 px of content in a 600 px
// view gives 900.
qreal ChatFeed::maxScrollOffset() const {
    if (_bottoms.empty()) return 0;
    return qMax<qreal>(0, _bottoms.back() - _viewport->height());
}

// Reuses the most recently released row before creating a new one.
ChatFeed::Row* ChatFeed::_takeRow() {
    if (!_free.isEmpty()) return _free.takeLast();
    return new Row(_context, this, _viewport);
}

void ChatFeed::_releaseRow(Row* row) {
    // Released rows stay children of the viewport, only hidden, and rowWidgetCount still counts
    // them.
    row->hide();
    _free.append(row);
}

void ChatFeed::_requestLayout() {
    // Any number of requests in one event-loop turn give one layout; it runs without the near-top
    // check, and only if the list is still the shown page.
    if (_layoutQueued) return;
    _layoutQueued = true;
    QTimer::singleShot(0, this, [this] {
        _layoutQueued = false;
        if (_mode == Mode::list) _layoutRows(false);
    });
}

void ChatFeed::_layoutRows(bool checkNearTop) {
    // Not before the list is shown: until then the viewport has a made-up size, and rows laid
    // out at it are all measured again at the real one. Showing lays the list out.
    if (!_viewport->isVisible()) return;
    // A call made during a layout sets _layoutAgain so the loop below runs another round instead
    // of nesting.
    if (_inLayout) {
        _layoutAgain = true;
        return;
    }
    _inLayout = true;
    // Up to 4 rounds of up to 6 passes: a pass repeats while heights change, since new heights
    // shift the window and bring other rows in; the caps stop a row whose height keeps changing
    // from looping forever.
    for (int round = 0; round < 4; ++round) {
        _layoutAgain = false;
        for (int pass = 0; pass < 6 && _layoutPass(); ++pass) {
        }
        // After the passes, cached heights are trusted again until the next LayoutRequest.
        _measureLive = false;
        _updateScrollBar();
        _onScroll(checkNearTop);
        if (!_layoutAgain) break;
    }
    _inLayout = false;
}

bool ChatFeed::_layoutPass() {
    const int width = _viewport->width();
    const int height = _viewport->height();
    const qsizetype n = _messages.size();
    // Nothing is laid out at zero size or while the heights do not match the message count.
    if (width <= 0 || height <= 0 || _heights.size() != size_t(n + 1)) return false;
    _recomputeBottoms();
    _offset = qBound<qreal>(0, _offset, maxScrollOffset());
    // Everything moves by the scrolled distance at once, before any row changes (a part
    // changed on screen would make the move paint everything anew); the moves below are then
    // only those of rows whose height changed, and only the strip that came into view paints.
    const int scrollTo = qRound(_offset);
    // Scrolls the drawn pixels by at most a viewport height; larger jumps repaint everything
    // anyway. QWidget::scroll also moves the scroll bar and jump button, being viewport children,
    // so they are put back.
    if (_placedOffset && *_placedOffset != scrollTo && qAbs(scrollTo - *_placedOffset) < height) {
        _viewport->scroll(0, scrollTo - *_placedOffset);
        _placeOverlays();
    }
    _placedOffset = scrollTo;

    // Rows stay alive keepAliveMargin beyond both edges, so short scrolls reuse them instead of
    // re-creating.
    const qint64 low = qint64(_offset) - keepAliveMargin;
    const qint64 high = qint64(_offset) + height + keepAliveMargin;
    // Items whose span meets [low, high): first is the lowest, last the highest.
    const qsizetype first =
        std::upper_bound(_bottoms.begin() + 1, _bottoms.end(), low) - (_bottoms.begin() + 1);
    // With bottoms 0, 64, 128, 192, the window [70, 150) gives first 1 and last 2.
    const qsizetype last =
        std::lower_bound(_bottoms.begin(), _bottoms.end() - 1, high) - _bottoms.begin() - 1;
    // The item at the bottom edge of the view; height changes below it are added to the offset so
    // what the user sees does not move.
    const qsizetype anchor =
        std::upper_bound(_bottoms.begin() + 1, _bottoms.end(), qint64(_offset)) -
        (_bottoms.begin() + 1);

    const QString lang = languageOf(*_context);
    bool changed = false;
    bool madeRows = false;
    qint64 shift = 0;
    QHash<QString, Row*> keep;
    // Row keys of the items in the window. A repeated id (or several messages without one)
    // gets a key of its own per repeat, so no row is dropped from the books while still shown.
    QStringList keys;
    // The top item, at index n, is visited only when the window reaches it.
    for (qsizetype i = first; i <= last && i <= n; ++i) {
        int measured = 0;
        if (i == n) {
            measured = _topItem->heightFor(width);
        } else {
            const ChatMessagePtr& m = _messages.at(i);
            const bool grouped = _groupedAt(i);
            const bool divider = _dividerAt(i);
            QString key = m->id;
            // A second message with id "a" in the window gets the key "a", a NUL character and
            // "1"; a third gets "2" instead.
            for (int repeat = 1; keep.contains(key); ++repeat)
                key = m->id + QChar(0) + QString::number(repeat);
            keys << key;
            // Taking rows out of _live leaves behind only those that left the window.
            Row* row = _live.take(key);
            if (!row) {
                // Records whether a widget had to be created, since a new child stacks above the
                // scroll bar and jump button.
                madeRows = madeRows || _free.isEmpty();
                row = _takeRow();
            }
            row->set(m, grouped, divider, lang);
            keep.insert(key, row);
            // The cached height is reused only when the same record object, grouping, divider and
            // width recur; otherwise, or after a LayoutRequest, the row is measured.
            Measured& e = _measured[m->id];
            if (_measureLive || e.record != m.get() || e.grouped != grouped ||
                e.divider != divider || e.width != width) {
                e = Measured{m.get(), grouped, divider, width, row->heightFor(width)};
            }
            measured = e.height;
        }
        if (_heights[i] != measured) {
            // Only items below the anchor move the offset: a message below the view growing from
            // 64 to 100 px adds 36, keeping the anchored message still.
            if (i < anchor) shift += measured - _heights[i];
            _heights[i] = measured;
            changed = true;
        }
    }
    // Rows that left the window go back to the pool, unless they edit or show their menu.
    for (auto it = _live.begin(); it != _live.end(); ++it) {
        // Pinned rows stay in the books while out of the window, hidden, keeping their editing or
        // menu state.
        if (it.value()->pinned()) {
            keep.insert(it.key(), it.value());
            it.value()->hide();
        } else {
            _releaseRow(it.value());
        }
    }
    _live = keep;
    // Bottoms change with heights, so the offset is bounded again against the new maximum.
    if (changed) {
        _bottomsDirty = true;
        _offset += shift;
        _recomputeBottoms();
        _offset = qBound<qreal>(0, _offset, maxScrollOffset());
    }

    const int placedAt = qRound(_offset);
    _placedOffset = placedAt;
    for (qsizetype i = first; i <= last && i <= n; ++i) {
        // Screen y of the item's top: with a 600 px view at offset 0 and bottoms[1] at 64, item 0
        // starts at y 536.
        const int top = height - int(_bottoms[i + 1] - qint64(placedAt));
        if (i == n) {
            _topItem->place(top, width, _heights[i]);
            _topItem->show();
            continue;
        }
        // keys holds one entry per message from first upward, so i - first indexes it; the top
        // item, at n, is always last and has no key.
        Row* row = _live.value(keys.value(i - first));
        if (!row) continue;
        row->place(top, width, _heights[i]);
        row->show();
        row->item->placeToolbar();
    }
    // The top item is hidden whenever the window stops short of it.
    if (last < n) _topItem->hide();
    // Raising the overlays again keeps them in front of newly created rows.
    if (madeRows) _placeOverlays();
    // Heights that changed move the rows above them: the caller runs another pass.
    return changed;
}

void ChatFeed::_updateScrollBar() {
    // Stops valueChanged from calling setScrollOffset while the bar is being set.
    _updatingScrollBar = true;
    const int max = qRound(maxScrollOffset());
    _scrollBar->setRange(0, max);
    _scrollBar->setPageStep(qMax(1, _viewport->height()));
    _scrollBar->setSingleStep(wheelStep);
    // The value is inverted as in the valueChanged handler, and the bar hides when the content
    // fits the view.
    _scrollBar->setValue(max - qRound(_offset));
    _scrollBar->setVisible(max > 0);
    _updatingScrollBar = false;
}

void ChatFeed::setScrollOffset(qreal offset) {
    if (_mode != Mode::list) return;
    _recomputeBottoms();
    const qreal bounded = qBound<qreal>(0, offset, maxScrollOffset());
    // An unchanged offset, such as pushing against either end, still runs _onScroll, so the
    // load-more and jump-button checks happen.
    if (bounded == _offset) {
        _onScroll();
        return;
    }
    _offset = bounded;
    _layoutRows();
}

void ChatFeed::_onScroll(bool checkNearTop) {
    if (_mode != Mode::list) return;
    // Near the oldest end: ask for the page before it. Also after layout and after every list
    // change, so a first page that does not fill the view brings the next one; a failed page
    // changes no list, so it is not asked for again until the user scrolls.
    if (checkNearTop && _chat && _offset >= maxScrollOffset() - loadMoreDistance && !_chat->isLoading() &&
        !_chat->isLoadingMore() && _chat->hasMore()) {
        startDetached(_chat->loadMoreMessages());
    }
    // The button shows once the view is more than jumpButtonThreshold pixels above the newest
    // message; setShown runs only on a change, so scrolling does not restart the animations.
    const bool show = _offset > jumpButtonThreshold;
    if (show != _showJumpButton) {
        _showJumpButton = show;
        _jump->setShown(show);
    }
}

void ChatFeed::_scrollToBottom() {
    if (_mode != Mode::list) return;
    // Restarts from the current offset and glides to 0 over 300 ms; the wheel stops it.
    _scrollAnimation->stop();
    _scrollAnimation->setStartValue(_offset);
    _scrollAnimation->setEndValue(0.0);
    _scrollAnimation->start();
}

// Counts live rows, pinned ones off screen included, and pooled rows.
int ChatFeed::rowWidgetCount() const {
    return int(_live.size() + _free.size());
}

MessageItem* ChatFeed::messageRow(const QString& messageId) const {
    // Looks rows up by key, so a repeated id finds only its plain-keyed row, and only while that
    // row is live.
    Row* row = _live.value(messageId);
    return row ? row->item : nullptr;
}

bool ChatFeed::hasDateDivider(const QString& messageId) const {
    Row* row = _live.value(messageId);
    return row && row->hasDivider;
}

void ChatFeed::_placeJumpButton() {
    _viewport->setGeometry(_listPage->rect());
    _placeOverlays();
}

void ChatFeed::_placeOverlays() {
    const QRect area = _viewport->rect();
    // In right-to-left layouts the scroll bar moves to the left edge and the jump button to 16 px
    // from the left.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    _scrollBar->setGeometry(rtl ? 0 : area.width() - scrollBarWidth, 0, scrollBarWidth,
                            area.height());
    _scrollBar->raise();
    const int x = rtl ? 16 : area.width() - 16 - _jump->width();
    _jump->move(x, area.height() - 16 - _jump->height());
    _jump->raise();
}

void ChatFeed::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
}

bool ChatFeed::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _listPage &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutDirectionChange ||
         event->type() == QEvent::Show)) {
        _placeJumpButton();
        // Showing is what first lays the list out, since _layoutRows waits for a visible viewport;
        // a new width makes the pass measure every row again.
        if (_mode == Mode::list) {
            _rebuildHeights();
            _layoutRows();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatFeed::wheelEvent(QWheelEvent* event) {
    if (_mode != Mode::list) {
        event->ignore();
        return;
    }
    _scrollAnimation->stop();
    // Pixel deltas from touchpads are used as they are; otherwise notches count, so one notch of
    // 120 scrolls 60 px.
    const qreal delta = !event->pixelDelta().isNull() ? event->pixelDelta().y()
                                                      : event->angleDelta().y() / 120.0 * wheelStep;
    // Wheel up goes to older messages, which lie at larger offsets.
    setScrollOffset(_offset + delta);
    // Accepted, so the wheel event does not also scroll a parent.
    event->accept();
}
