#pragma once

#include <QWidget>

#include <optional>
#include "features/chat/screens/message_input_bar.h"

class AppScope;
class ChatFeed;
class MessageInputBar;
class DunapAvatar;
class NonBlockingLoadingBar;
class QAbstractButton;
class QLabel;
class QStackedWidget;
class SyncingIndicatorDot;

// The main pane of the direct-messages view: a welcome panel while no conversation is
// selected, else the partner's header with presence and the syncing dot, the loading bar,
// the message feed and the composer. A newly selected conversation is handed to the chat
// holder after the current frame, once per change of selection.
class DirectMessagesChatView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int narrowBelow = 768;
    static constexpr int headerHeight = 52;

    explicit DirectMessagesChatView(AppScope& scope, QWidget* parent = nullptr);
    ~DirectMessagesChatView() override;

    // The window is narrower than the side-by-side layout needs.
    bool isNarrow() const;
    bool showsConversation() const;
    // The conversation last handed to the chat holder.
    const std::optional<QString>& handedConversationId() const { return _handedId; }
    ChatFeed* feed() const { return _feed; }
    QWidget* composer() const { return _composer; }

  signals:
    // The narrow layout's menu button: the shell opens its drawer.
    void menuRequested();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _refresh();
    void _retranslate();

    AppScope& _scope;
    std::optional<QString> _handedId;
    QWidget* _header;
    QAbstractButton* _menuButton;
    QLabel* _welcomeHeaderTitle;
    DunapAvatar* _avatar;
    QLabel* _name;
    QLabel* _presence;
    SyncingIndicatorDot* _syncing;
    QStackedWidget* _stack;
    QWidget* _welcome;
    QLabel* _welcomeTitle;
    QLabel* _welcomeSubtitle;
    QWidget* _conversation;
    NonBlockingLoadingBar* _loadingBar;
    ChatFeed* _feed;
    MessageInputBar* _composer;
};
