#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "features/server/data/server_channel_dto.h"
#include "features/server/data/server_detail_dto.h"
#include "features/shell/screens/shell_paint.h"

class AppScope;
class ChatFeed;
class DunapHoverIconButton;
class MessageInputBar;
class QHBoxLayout;
class QSpacerItem;
class VoiceCallView;
class DunapElidedLabel;
class NonBlockingLoadingBar;
class QLabel;
class QVBoxLayout;
class SyncingIndicatorDot;

// The main pane of the community view: the active text channel (header, feed, composer) or
// the voice channel's call view, or a hint to pick a channel. It hands the shown text channel
// to the message holder once per view state.
class CommunityChatView : public QWidget {
    Q_OBJECT
  public:
    CommunityChatView(AppScope& scope, std::function<void()> onToggleMemberList,
                      bool showMemberList, QWidget* parent = nullptr);

    // Whether the member list is on screen; the members button is lit by it.
    void setShowMemberList(bool shown);
    bool showMemberList() const { return _showMemberList; }
    // Narrow layout: the pane has menu buttons and works the shell's drawers itself.
    bool isCompact() const;
    const std::optional<QString>& lastChannelId() const { return _lastChannelId; }
    // Where a text channel is handed over (server id, channel id); the message holder's
    // setChannel unless replaced.
    using HandOver = std::function<void(const QString&, const QString&)>;
    void setHandOver(HandOver handOver) { _handOver = std::move(handOver); }

  public slots:
    void refresh();

  private:
    enum class Mode { empty, text, voice };
    void _membersAction();
    void _openStartDrawer();
    DunapHoverIconButton* _menuButton(QWidget* parent);
    QWidget* _buildEmpty();
    QWidget* _buildText(const ServerChannelDto& channel);
    // What changes without a rebuild: texts, the narrow layout's parts, the composer's
    // presence with the right to write.
    void _applyContent(const std::optional<ServerChannelDto>& channel,
                       const ServerDetailPtr& server);
    void _applyHeader();

    AppScope& _scope;
    std::function<void()> _onToggleMemberList;
    bool _showMemberList;
    std::optional<QString> _lastChannelId;
    HandOver _handOver;

    QVBoxLayout* _column;
    QWidget* _content = nullptr;
    Mode _mode = Mode::empty;
    QString _contentKey;  // what the content was built for
    CoalescedRefresh _refresh{this, [this] {
                                  refresh();
                              }};

    // Parts of the empty pane, while it is shown.
    struct EmptyParts {
        QWidget* header = nullptr;
        DunapHoverIconButton* menu = nullptr;
        QLabel* title = nullptr;
        QLabel* hint = nullptr;
    } _empty;
    // Parts of the text pane, while it is shown.
    struct TextParts {
        QVBoxLayout* column = nullptr;
        QHBoxLayout* headerRow = nullptr;
        QSpacerItem* startEdge = nullptr;
        DunapHoverIconButton* menu = nullptr;
        QWidget* menuGap = nullptr;
        QLabel* name = nullptr;
        QWidget* topicBlock = nullptr;
        DunapElidedLabel* topic = nullptr;
        QWidget* gap = nullptr;
        ChatFeed* feed = nullptr;
        QPointer<MessageInputBar> input;
        QString shownName;
        std::optional<QString> shownTopic;
    } _text;
    VoiceCallView* _voice = nullptr;
    SyncingIndicatorDot* _syncDot = nullptr;
    NonBlockingLoadingBar* _loadingBar = nullptr;
    DunapHoverIconButton* _membersButton = nullptr;
};
