#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "features/chat/data/chat_message_dto.h"

class AppScope;
class ChatFeedSkeleton;
class ChatProvider;
class MessageItem;
class QScrollBar;
class QStackedLayout;
class QVariantAnimation;
struct MessageItemContext;

// The message list of the open chat, newest at the bottom: skeleton while nothing can be
// shown, a welcome state when the chat is empty, else the rows with date dividers and
// grouping, a spinner or welcome header at the top, paging near the top and a jump button.
//
// Virtualised: only rows near the viewport exist as widgets, recycled as the list scrolls;
// row heights are cached by message id and width. The offset counts from the newest end, so
// an older page arriving above never moves what is on screen; a new message at the bottom
// keeps the view where it is unless the list sits at the newest message.
class ChatFeed : public QWidget {
    Q_OBJECT
  public:
    enum class Mode { skeleton, empty, list };

    static constexpr qreal loadMoreDistance = 200;
    static constexpr qreal jumpButtonThreshold = 240;
    static constexpr int dividerHeight = 40;
    // Rows are kept as widgets this far beyond each edge of the viewport.
    static constexpr int keepAliveMargin = 400;
    // How many messages on each side of the lowest visible one may take its place when it goes.
    static constexpr int neighbourReach = 8;

    ChatFeed(std::shared_ptr<const MessageItemContext> context, QString title,
             std::optional<QString> subtitle = std::nullopt, QWidget* parent = nullptr);
    ChatFeed(AppScope& scope, QString title, std::optional<QString> subtitle = std::nullopt,
             QWidget* parent = nullptr);
    ~ChatFeed() override;

    void setTitle(const QString& title);
    void setSubtitle(const std::optional<QString>& subtitle);
    const QString& title() const { return _title; }

    Mode mode() const { return _mode; }
    // Pixels scrolled up from the newest message; the largest value shows the oldest end.
    qreal scrollOffset() const { return _offset; }
    qreal maxScrollOffset() const;
    // What the user's scrolling does: moves the list and runs the scroll checks.
    void setScrollOffset(qreal offset);
    bool showsJumpButton() const { return _showJumpButton; }
    bool showsTopSpinner() const;

    // Rows that exist as widgets now, and the row of a message when it exists.
    int rowWidgetCount() const;
    int liveRowCount() const { return int(_live.size()); }
    // Row heights remembered, for a test of their bound.
    int measuredCount() const { return int(_measured.size()); }
    MessageItem* messageRow(const QString& messageId) const;
    bool hasDateDivider(const QString& messageId) const;

    static bool _isSameDay(const QDateTime& a, const QDateTime& b);
    // Whether `message` continues `older` (same day, same author, under five minutes apart).
    static bool isGroupedWith(const ChatMessageDto& message, const ChatMessageDto* older);
    static bool _continues(const ChatMessageDto& message, const ChatMessageDto& older,
                           bool sameDay);
    void _scrollToBottom();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class Row;
    class TopItem;
    class JumpButton;
    struct Measured {
        const ChatMessageDto* record = nullptr;
        bool grouped = false;
        bool divider = false;
        int width = 0;
        int height = 0;
    };

    void _build();
    void _refresh();
    // The scroll checks: the jump button and, when asked, paging near the top.
    void _onScroll(bool checkNearTop = true);
    void _requestLayout();
    void _layoutRows(bool checkNearTop = true);
    bool _layoutPass();
    void _updateScrollBar();
    void _placeJumpButton();
    void _placeOverlays();
    // The local calendar day of a message, kept by id: the time zone lookup behind it costs a
    // file check per call, and the grouping asks for it for every visible row on every pass.
    QDate _localDateAt(qsizetype index) const;
    bool _groupedAt(qsizetype index) const;
    bool _dividerAt(qsizetype index) const;
    int _itemHeight(qsizetype index) const;
    void _rebuildHeights();
    void _forgetUnlisted();
    bool _isOwn(const ChatMessageDto& message) const;
    void _recomputeBottoms();
    Row* _takeRow();
    void _releaseRow(Row* row);

    std::shared_ptr<const MessageItemContext> _context;
    QPointer<ChatProvider> _chat;
    QString _title;
    std::optional<QString> _subtitle;
    Mode _mode = Mode::list;

    QStackedLayout* _stack = nullptr;
    ChatFeedSkeleton* _skeleton = nullptr;
    QWidget* _empty = nullptr;
    QWidget* _listPage = nullptr;
    QWidget* _viewport = nullptr;
    QScrollBar* _scrollBar = nullptr;
    TopItem* _topItem = nullptr;
    JumpButton* _jump = nullptr;

    QList<ChatMessagePtr> _messages;  // newest first, as the holder lists them
    std::vector<int> _heights;        // per message, then the top item
    std::vector<qint64> _bottoms;     // distance of each item's bottom edge from the newest end
    bool _bottomsDirty = true;
    QHash<QString, Measured> _measured;  // bounded by the listed messages (_forgetUnlisted)
    mutable QHash<QString, std::pair<qint64, QDate>> _localDates;  // id -> creation ms, day
    QHash<QString, Row*> _live;
    QList<Row*> _free;
    bool _measureLive = false;  // a live row asked for layout: measure them again

    std::optional<QString> _shownChat;
    quint64 _shownHistory = 0;  // the holder's history generation last shown
    qreal _offset = 0;
    std::optional<int> _placedOffset;  // the offset the rows stand at now
    bool _showJumpButton = false;
    bool _inLayout = false;
    bool _layoutAgain = false;
    bool _layoutQueued = false;
    bool _updatingScrollBar = false;
    QVariantAnimation* _scrollAnimation = nullptr;
};
