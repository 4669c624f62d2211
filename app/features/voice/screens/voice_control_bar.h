#pragma once

#include <QWidget>

class AppScope;
class DunapElidedLabel;
class QLabel;
class VoiceRoundButton;

// The sidebar strip shown while the user is in, or joining, a voice channel: connection
// state, latency, the channel's name, a tap that opens the channel and a disconnect button.
// It takes no space while there is no voice session.
class VoiceControlBar : public QWidget {
    Q_OBJECT
  public:
    explicit VoiceControlBar(AppScope& scope, QWidget* parent = nullptr);

    // The state and the channel's name are cut with an ellipsis when the strip is short of room.
    DunapElidedLabel* stateLabel() const { return _state; }
    QLabel* latencyLabel() const { return _latency; }
    DunapElidedLabel* channelLabel() const { return _channel; }
    VoiceRoundButton* disconnectButton() const { return _disconnect; }
    QColor latencyColor() const { return _latencyColor; }

  public slots:
    void refresh();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    AppScope& _scope;
    DunapElidedLabel* _state;
    QLabel* _latency;
    DunapElidedLabel* _channel;
    VoiceRoundButton* _disconnect;
    QColor _latencyColor;
};
