// The feed's layout: row heights, which rows exist and where, scrolling and the overlays.
#include "features/chat/screens/chat_feed.h"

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
#include "features/chat/screens/chat_feed_items.h"
#include "features/chat/screens/message_icons.h"
#include "features/chat/screens/message_item.h"
#include "features/chat/screens/message_item_context.h"
#include "features/chat/state/chat_provider.h"

int ChatFeed::_itemHeight(qsizetype index) const {
    if (index == _messages.size()) return _topItem->heightFor(qMax(1, _viewport->width()));
    const auto it = _measured.constFind(_messages.at(index)->id);
    return it == _measured.constEnd() ? ChatFeedItems::estimatedRowHeight : it->height;
}

void ChatFeed::_rebuildHeights() {
    const qsizetype n = _messages.size();
    _heights.assign(n + 1, 0);
    for (qsizetype i = 0; i <= n; ++i) _heights[i] = _itemHeight(i);
    _bottomsDirty = true;
}

void ChatFeed::_recomputeBottoms() {
    if (!_bottomsDirty && _bottoms.size() == _heights.size() + 1) return;
    _bottoms.resize(_heights.size() + 1);
    _bottoms[0] = 0;
    for (size_t i = 0; i < _heights.size(); ++i) _bottoms[i + 1] = _bottoms[i] + _heights[i];
    _bottomsDirty = false;
}

qreal ChatFeed::maxScrollOffset() const {
    if (_bottoms.empty()) return 0;
    return qMax<qreal>(0, _bottoms.back() - _viewport->height());
}

ChatFeed::Row* ChatFeed::_takeRow() {
    if (!_free.isEmpty()) return _free.takeLast();
    return new Row(_context, this, _viewport);
}

void ChatFeed::_releaseRow(Row* row) {
    row->hide();
    _free.append(row);
}

void ChatFeed::_requestLayout() {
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
    if (_inLayout) {
        _layoutAgain = true;
        return;
    }
    _inLayout = true;
    for (int round = 0; round < 4; ++round) {
        _layoutAgain = false;
        for (int pass = 0; pass < 6 && _layoutPass(); ++pass) {
        }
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
    if (width <= 0 || height <= 0 || _heights.size() != size_t(n + 1)) return false;
    _recomputeBottoms();
    _offset = qBound<qreal>(0, _offset, maxScrollOffset());
    // Everything moves by the scrolled distance at once, before any row changes (a part
    // changed on screen would make the move paint everything anew); the moves below are then
    // only those of rows whose height changed, and only the strip that came into view paints.
    const int scrollTo = qRound(_offset);
    if (_placedOffset && *_placedOffset != scrollTo && qAbs(scrollTo - *_placedOffset) < height) {
        _viewport->scroll(0, scrollTo - *_placedOffset);
        _placeOverlays();
    }
    _placedOffset = scrollTo;

    const qint64 low = qint64(_offset) - keepAliveMargin;
    const qint64 high = qint64(_offset) + height + keepAliveMargin;
    // Items whose span meets [low, high): first is the lowest, last the highest.
    const qsizetype first =
        std::upper_bound(_bottoms.begin() + 1, _bottoms.end(), low) - (_bottoms.begin() + 1);
    const qsizetype last =
        std::lower_bound(_bottoms.begin(), _bottoms.end() - 1, high) - _bottoms.begin() - 1;
    const qsizetype anchor =
        std::upper_bound(_bottoms.begin() + 1, _bottoms.end(), qint64(_offset)) -
        (_bottoms.begin() + 1);

    const QString lang = ChatFeedItems::languageOf(*_context);
    bool changed = false;
    bool madeRows = false;
    qint64 shift = 0;
    QHash<QString, Row*> keep;
    // Row keys of the items in the window. A repeated id (or several messages without one)
    // gets a key of its own per repeat, so no row is dropped from the books while still shown.
    QStringList keys;
    for (qsizetype i = first; i <= last && i <= n; ++i) {
        int measured = 0;
        if (i == n) {
            measured = _topItem->heightFor(width);
        } else {
            const ChatMessagePtr& m = _messages.at(i);
            const bool grouped = _groupedAt(i);
            const bool divider = _dividerAt(i);
            QString key = m->id;
            for (int repeat = 1; keep.contains(key); ++repeat)
                key = m->id + QChar(0) + QString::number(repeat);
            keys << key;
            Row* row = _live.take(key);
            if (!row) {
                madeRows = madeRows || _free.isEmpty();
                row = _takeRow();
            }
            row->set(m, grouped, divider, lang);
            keep.insert(key, row);
            Measured& e = _measured[m->id];
            if (_measureLive || e.record != m.get() || e.grouped != grouped ||
                e.divider != divider || e.width != width) {
                e = Measured{m.get(), grouped, divider, width, row->heightFor(width)};
            }
            measured = e.height;
        }
        if (_heights[i] != measured) {
            if (i < anchor) shift += measured - _heights[i];
            _heights[i] = measured;
            changed = true;
        }
    }
    // Rows that left the window go back to the pool, unless they edit or show their menu.
    for (auto it = _live.begin(); it != _live.end(); ++it) {
        if (it.value()->pinned()) {
            keep.insert(it.key(), it.value());
            it.value()->hide();
        } else {
            _releaseRow(it.value());
        }
    }
    _live = keep;
    if (changed) {
        _bottomsDirty = true;
        _offset += shift;
        _recomputeBottoms();
        _offset = qBound<qreal>(0, _offset, maxScrollOffset());
    }

    const int placedAt = qRound(_offset);
    _placedOffset = placedAt;
    for (qsizetype i = first; i <= last && i <= n; ++i) {
        const int top = height - int(_bottoms[i + 1] - qint64(placedAt));
        if (i == n) {
            _topItem->place(top, width, _heights[i]);
            _topItem->show();
            continue;
        }
        Row* row = _live.value(keys.value(i - first));
        if (!row) continue;
        row->place(top, width, _heights[i]);
        row->show();
        row->item->placeToolbar();
    }
    if (last < n) _topItem->hide();
    if (madeRows) _placeOverlays();
    // Heights that changed move the rows above them: the caller runs another pass.
    return changed;
}

void ChatFeed::_updateScrollBar() {
    _updatingScrollBar = true;
    const int max = qRound(maxScrollOffset());
    _scrollBar->setRange(0, max);
    _scrollBar->setPageStep(qMax(1, _viewport->height()));
    _scrollBar->setSingleStep(ChatFeedItems::wheelStep);
    _scrollBar->setValue(max - qRound(_offset));
    _scrollBar->setVisible(max > 0);
    _updatingScrollBar = false;
}

void ChatFeed::setScrollOffset(qreal offset) {
    if (_mode != Mode::list) return;
    _recomputeBottoms();
    const qreal bounded = qBound<qreal>(0, offset, maxScrollOffset());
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
    if (checkNearTop && _chat && _offset >= maxScrollOffset() - loadMoreDistance &&
        !_chat->isLoading() && !_chat->isLoadingMore() && _chat->hasMore()) {
        startDetached(_chat->loadMoreMessages());
    }
    const bool show = _offset > jumpButtonThreshold;
    if (show != _showJumpButton) {
        _showJumpButton = show;
        _jump->setShown(show);
    }
}

void ChatFeed::_scrollToBottom() {
    if (_mode != Mode::list) return;
    _scrollAnimation->stop();
    _scrollAnimation->setStartValue(_offset);
    _scrollAnimation->setEndValue(0.0);
    _scrollAnimation->start();
}

int ChatFeed::rowWidgetCount() const {
    return int(_live.size() + _free.size());
}

MessageItem* ChatFeed::messageRow(const QString& messageId) const {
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
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    _scrollBar->setGeometry(rtl ? 0 : area.width() - ChatFeedItems::scrollBarWidth, 0,
                            ChatFeedItems::scrollBarWidth, area.height());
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
    const qreal delta = !event->pixelDelta().isNull()
                            ? event->pixelDelta().y()
                            : event->angleDelta().y() / 120.0 * ChatFeedItems::wheelStep;
    // Wheel up goes to older messages, which lie at larger offsets.
    setScrollOffset(_offset + delta);
    event->accept();
}
