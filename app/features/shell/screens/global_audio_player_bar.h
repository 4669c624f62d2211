#pragma once

#include <QWidget>
#include <chrono>

class AudioPlaybackProvider;
class DunapHoverIconButton;
class DunapElidedLabel;
class QLabel;
class QSlider;

// The strip at the foot of the signed-in window that controls the app-wide audio player while
// a track is loaded; it takes no room otherwise.
class GlobalAudioPlayerBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int barHeight = 56;

    explicit GlobalAudioPlayerBar(AudioPlaybackProvider& player, QWidget* parent = nullptr);

    // "mm:ss", and "h:mm:ss" from one hour on.
    static QString formatTime(std::chrono::milliseconds time);
    // The seek bar's range and value for the player's times.
    static int sliderMaximum(std::chrono::milliseconds duration);
    static int sliderValue(std::chrono::milliseconds position, std::chrono::milliseconds duration);

  public slots:
    void refresh();

  private:
    AudioPlaybackProvider& _player;
    DunapElidedLabel* _title;
    QLabel* _time;
    DunapHoverIconButton* _playPause;
    QSlider* _slider;
    DunapHoverIconButton* _dismiss;
    bool _applying = false;  // the slider is being set from the player, not by the user
};
