#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "features/server/data/voice_state_dto.h"
#include "features/voice/data/voice_layout_mode.h"

class AppScope;
class QLabel;
class QPushButton;
class VoiceCallTopBar;
class VoiceControlDock;
class VoiceFocusStage;
class VoiceParticipantGrid;

// The main pane of a voice channel: the top bar (title, connection, latency, live marker,
// count, members), a body (connecting card, empty state, grid of cards or focus stage) and
// at the bottom the call dock while connected, else the join button. It keeps no state of
// its own and follows the voice, server, auth and language holders.
class VoiceCallView : public QWidget {
    Q_OBJECT
  public:
    enum class Body { connecting, empty, grid, focus };

    // `onToggleMembers` is what the top bar's members button calls (the community view's
    // member-list toggle).
    explicit VoiceCallView(AppScope& scope, std::function<void()> onToggleMembers = {},
                           QWidget* parent = nullptr);

    std::function<void()> onToggleMembers;
    // Set by a screen frame with a navigation drawer: the narrow top bar offers a menu button.
    std::function<void()> onOpenDrawer;

    // What the view derives at each build.
    QString title() const;
    QList<VoiceStateDto> participantList() const;
    bool shareFlag() const;
    Body body() const { return _body; }
    // The focused participant in the speaker and spotlight layouts; none when the list is empty.
    std::optional<VoiceStateDto> focusedParticipant() const;

    VoiceParticipantGrid* grid() const { return _grid; }
    VoiceFocusStage* stage() const { return _stage; }
    VoiceControlDock* dock() const { return _dock; }
    VoiceCallTopBar* topBar() const { return _topBar; }

  public slots:
    void refresh();

  private:
    void _showNotice();
    QWidget* _buildConnectingState();
    QWidget* _buildEmptyState();
    QPushButton* _buildJoinButton(QWidget* parent, const QString& objectName);
    void _join();
    void _cancel();
    void _setBody(Body body);

    AppScope& _scope;
    VoiceCallTopBar* _topBar;
    QWidget* _bodyHost;
    QWidget* _bottomHost;
    QPointer<QWidget> _bodyWidget;
    Body _body = Body::empty;
    bool _hasBody = false;
    QString _bodyLanguage;
    quint64 _shownNotice = 0;  // the holder's last notice this view has shown
    VoiceParticipantGrid* _grid = nullptr;
    VoiceFocusStage* _stage = nullptr;
    VoiceControlDock* _dock = nullptr;
    QWidget* _joinBar = nullptr;
};

// The call view's 50-pixel top bar; items come and go with its width.
class VoiceCallTopBar : public QWidget {
    Q_OBJECT
  public:
    explicit VoiceCallTopBar(QWidget* parent);
    // `reconnecting`: connected, while the media room restores its connection.
    void set(const QString& title, bool shareFlag, bool connected, bool connecting,
             bool reconnecting, qint64 latencyMs, int count, const class AppLocalizations& l10n,
             bool hasDrawer);

    QWidget* menuButton() const { return _menu; }
    QLabel* titleLabel() const { return _title; }
    QWidget* statusDot() const { return _dot; }
    QLabel* statusText() const { return _status; }
    QWidget* latencyChip() const { return _latency; }
    QWidget* liveChip() const { return _live; }
    QWidget* countChip() const { return _count; }
    QWidget* membersButton() const { return _members; }
    QColor statusColor() const { return _dotColor; }
    QColor latencyColor() const { return _latencyColor; }
    QString latencyText() const { return _latencyText; }

  signals:
    void menuPressed();
    void membersPressed();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void _applyWidth();

    QWidget* _menu;
    QLabel* _title;
    QWidget* _dot;
    QLabel* _status;
    QWidget* _latency;
    QLabel* _latencyIcon;
    QWidget* _live;
    QWidget* _count;
    QWidget* _members;
    QColor _dotColor;
    QColor _latencyColor;
    QString _latencyText;
    QString _fullTitle;
    bool _connected = false;
    bool _reconnecting = false;
    bool _shareFlag = false;
    bool _hasDrawer = false;
};
