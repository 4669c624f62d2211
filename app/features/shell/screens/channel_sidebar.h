#pragma once

#include <QHash>
#include <QList>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "features/server/data/server_channel_dto.h"
#include "features/server/data/server_detail_dto.h"
#include "features/server/data/voice_state_dto.h"
#include "features/shell/screens/shell_paint.h"

class AppScope;
class DunapAvatar;
class DunapElidedLabel;
class NonBlockingLoadingBar;
class QLabel;
class QPushButton;
class QScrollArea;
class DunapPressGesture;
class QTimer;
class QVBoxLayout;
class QVariantAnimation;
class SyncingIndicatorDot;

// The column beside the rail: the selected server's header and menu, its text and voice
// channels with unread counts, muted marks and the people in each voice channel, and the
// voice bar and the user bar at its foot.
//
// Holders notify often (every speaking change): the column refreshes at most once per
// event-loop turn, and rebuilds its rows only when the list itself changed; otherwise the
// rows that exist take their new state.
class ChannelSidebar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int sidebarWidth = 260;
    static constexpr int maxParticipantsShown = 5;

    explicit ChannelSidebar(AppScope& scope, QWidget* parent = nullptr);

    // The people shown under voice channel `channel`: the server's voice states in that
    // channel, then, while the user is connected to it, the voice session's participants,
    // each user once (keyed by the lower-cased id) in the place of its first state.
    static QList<VoiceStateDto> voiceParticipants(const ServerDetailDto& server,
                                                  const ServerChannelDto& channel, bool connected,
                                                  const QList<VoiceStateDto>& sessionParticipants);
    // How many participant lines show for `total` people (the rest go into the chip).
    static int shownParticipants(int total);

    // How many times the rows were built from scratch (the benchmark and the tests watch it).
    int rebuildCount() const { return _rebuildCount; }

  public slots:
    void refresh();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _rebuild(const ServerDetailPtr& server, const QList<ServerChannelDto>& text,
                  const QList<ServerChannelDto>& voice);
    void _applyState(const ServerDetailPtr& server, const QList<ServerChannelDto>& text,
                     const QList<ServerChannelDto>& voice,
                     const QList<QList<VoiceStateDto>>& participants);
    void _clearRows();
    // The people under one voice channel: their lines and the chip for the rest.
    struct ParticipantBlock {
        QWidget* host = nullptr;
        QVBoxLayout* layout = nullptr;
        QList<class VoiceParticipantLine*> lines;
        QPushButton* chip = nullptr;
    };
    void _applyParticipants(ParticipantBlock& block, const ServerChannelDto& channel,
                            const QList<VoiceStateDto>& participants);
    // The tile of row `index` (made when the column has none yet) added to the list.
    class ChannelTile* _tileAt(qsizetype index, const QString& channelId);
    QWidget* _buildCategoryHeader(const QString& key, bool canCreate, QWidget* parent);
    void _showServerMenu();
    bool _isConnectedTo(const ServerChannelDto& channel) const;
    void _closeStartDrawer();

    AppScope& _scope;
    QWidget* _header;
    DunapElidedLabel* _serverName;  // cut with an ellipsis when too long
    SyncingIndicatorDot* _syncDot;
    NonBlockingLoadingBar* _loadingBar;
    QScrollArea* _scroll;
    QWidget* _list = nullptr;
    QVBoxLayout* _listLayout = nullptr;
    QList<class ChannelTile*> _tiles;  // text channels, then voice channels
    QList<std::shared_ptr<ParticipantBlock>> _participantBlocks;  // per voice channel
    QString _structureKey;
    CoalescedRefresh _refresh{this, [this] {
                                  refresh();
                              }};
    int _rebuildCount = 0;
};

// One channel row: symbol, name, muted mark and unread badge. Painted.
class ChannelTile : public QWidget {
    Q_OBJECT
  public:
    struct Spec {
        ServerChannelDto channel;
        ServerDetailPtr server;
        char32_t icon = 0;
        QString name;
        bool isSelected = false;
        bool isConnected = false;
        int unreadCount = 0;
        bool isMuted = false;
        std::function<void()> onTap;
    };

    ChannelTile(AppScope& scope, QWidget* parent = nullptr);
    void setSpec(Spec spec);
    const Spec& spec() const { return _spec; }
    bool isHovering() const { return _hovering; }
    QSize sizeHint() const override { return QSize(240, 44); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void _openContextMenu(QPoint position);

    AppScope& _scope;
    Spec _spec;
    bool _hovering = false;
    qreal _hover = 0;
    QVariantAnimation* _hoverAnimation;
    DunapPressGesture* _gesture;
};

// A person in a voice channel: avatar with the speaking ring, name, muted and deafened marks.
class VoiceParticipantLine : public QWidget {
    Q_OBJECT
  public:
    // The start margin of a line; the channel chips under a voice channel share it.
    static constexpr int indent = 28;

    VoiceParticipantLine(AppScope& scope, QWidget* parent = nullptr);
    void setState(const VoiceStateDto& state, const QString& status);
    const VoiceStateDto& state() const { return _state; }
    // 0 silent .. 1 speaking, eased over 220 ms.
    qreal speakingLevel() const { return _speaking; }

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    VoiceStateDto _state;
    DunapAvatar* _avatar;
    DunapElidedLabel* _name;
    QLabel* _micOff;
    QLabel* _headsetOff;
    qreal _speaking = 0;
    QVariantAnimation* _speakingAnimation;
};
