#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "core/utils/user_presence_status.h"
#include "features/direct_messages/data/direct_conversation_summary_dto.h"

class AppScope;
class DunapAvatar;
class DunapElidedLabel;
class DunapSpinner;
class NonBlockingLoadingBar;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;

// One conversation of the list: the partner's avatar with presence, name, the last message's
// text and the unread pill. The whole row is the tap target.
class _ConversationTile : public QWidget {
    Q_OBJECT
  public:
    static constexpr int tintMs = 140;
    static constexpr int minHeight = 44;

    _ConversationTile(std::function<void()> onTap, QWidget* parent = nullptr);

    void setConversation(const DirectConversationSummaryDto& conversation, bool selected,
                         UserPresenceStatus status, int unread);
    const DirectConversationSummaryDto& conversation() const { return _conversation; }
    bool isSelected() const { return _selected; }
    bool isHovered() const { return _hovered; }
    UserPresenceStatus status() const { return _status; }
    // The tint painted now (it moves over tintMs after a change).
    QColor tint() const { return _tint; }
    static QColor tintFor(bool selected, bool hovered);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void _updateTint();

    std::function<void()> _onTap;
    DirectConversationSummaryDto _conversation;
    bool _selected = false;
    bool _hovered = false;
    UserPresenceStatus _status;
    QColor _tint;
    QVariantAnimation* _tintAnimation;
    DunapAvatar* _avatar;
    DunapElidedLabel* _name;
    DunapElidedLabel* _lastMessage;
    QLabel* _unread;
};

// The conversation list of the direct-messages view: header with the new-conversation
// button, loading bar, the tiles (or a spinner / an empty note) and the user bar.
class DirectMessagesSidebar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int sidebarWidth = 260;
    static constexpr int headerHeight = 52;

    explicit DirectMessagesSidebar(AppScope& scope, QWidget* parent = nullptr);
    ~DirectMessagesSidebar() override;

    // The tiles in list order.
    QList<_ConversationTile*> tiles() const;
    QWidget* newConversationButton() const { return _newButton; }

  signals:
    // A tile was tapped; the shell closes its drawer when the list is shown in one.
    void conversationPicked();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void _refresh();
    void _retranslate();

    AppScope& _scope;
    DunapElidedLabel* _title;
    QWidget* _newButton;
    NonBlockingLoadingBar* _loadingBar;
    DunapSpinner* _spinner;
    QLabel* _empty;
    QScrollArea* _scroll;
    QVBoxLayout* _list;
    QHash<QString, _ConversationTile*> _tiles;
    QList<_ConversationTile*> _order;
};
