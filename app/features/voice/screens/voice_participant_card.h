#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <functional>

#include "features/server/data/voice_state_dto.h"
#include "features/voice/screens/voice_ui.h"

class AppScope;
class DunapAvatar;
class QGraphicsOpacityEffect;
class QLabel;
namespace livekit {
class VideoView;
class VideoTrack;
}  // namespace livekit

// One participant's tile in the call grid: the share or camera video, else the avatar; a
// border that lights up while they speak; a live chip while they share; the options button;
// the name chip with state badges. A tap runs the grid's action; the options button, a
// secondary tap and a long press open the participant dialog.
class VoiceParticipantCard : public VoiceTapTile {
    Q_OBJECT
  public:
    explicit VoiceParticipantCard(AppScope& scope, QWidget* parent = nullptr);

    void setParticipant(const VoiceStateDto& participant);
    const VoiceStateDto& participant() const { return _participant; }
    void setLarge(bool isLarge);
    bool isLarge() const { return _isLarge; }

    // Reads the holder again (speaking, local mute, tracks).
    void refresh();

    // What is shown, for the tests: the border and the options button's opacity the card is
    // heading for, and what a transition paints on the way.
    QColor borderColor() const { return _borderColor; }
    qreal borderWidth() const { return _borderWidth; }
    QColor shownBorderColor() const;
    qreal shownBorderWidth() const;
    qreal shownOptionsOpacity() const;
    std::shared_ptr<livekit::VideoTrack> videoTrack() const;
    bool showsAvatar() const;
    QList<char32_t> badges() const { return _badges; }
    bool showsLiveChip() const;
    qreal optionsOpacity() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hoverChanged() override;

  private:
    void _openDialog();
    void _updateNameChip();
    void _place();
    QString _placementKey() const;

    AppScope& _scope;
    VoiceStateDto _participant;
    bool _isLarge = false;
    QColor _borderColor;
    qreal _borderWidth = 1;
    QList<char32_t> _badges;
    livekit::VideoView* _video;
    DunapAvatar* _avatar;
    QWidget* _liveChip;
    QWidget* _undecodableChip;
    VoiceRoundButton* _options;
    QGraphicsOpacityEffect* _optionsOpacity;
    VoiceAnimatedLook* _optionsLook;
    QWidget* _nameChip;
    QLabel* _name = nullptr;
    QHash<char32_t, QLabel*> _badgeLabels;
    QString _shownName;
    QString _placeKey;
    QWidget* _border;
};
