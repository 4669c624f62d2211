#pragma once

#include <QWidget>

class AppScope;
class QLabel;
class VoiceRoundButton;

// The sidebar strip shown while the user is in, or joining, a voice channel: connection
// state, latency, the channel's name, a tap that opens the channel and a disconnect button.
// It takes no space while there is no voice session.
class VoiceControlBar : public QWidget {
    Q_OBJECT
  public:
    explicit VoiceControlBar(AppScope& scope, QWidget* parent = nullptr);

    QLabel* stateLabel() const { return _state; }
    QLabel* latencyLabel() const { return _latency; }
    QLabel* channelLabel() const { return _channel; }
    VoiceRoundButton* disconnectButton() const { return _disconnect; }
    QColor latencyColor() const { return _latencyColor; }

  public slots:
    void refresh();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    AppScope& _scope;
    QLabel* _state;
    QLabel* _latency;
    QLabel* _channel;
    VoiceRoundButton* _disconnect;
    QColor _latencyColor;
};
