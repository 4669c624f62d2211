#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <chrono>
#include <memory>

#include "features/chat/screens/attachment_services.h"

class AudioPlaybackProvider;
class DunapHoverIconButton;
class QLabel;
class QSlider;

// One audio attachment as a small player. It plays nothing itself: it drives the
// application's one audio player and shows its state while that player holds this file, so
// it and the shell's player bar always show the same playback.
class AudioPlayerWidget : public QWidget {
    Q_OBJECT
  public:
    AudioPlayerWidget(QString fileId, QString fileName, qint64 size,
                      std::shared_ptr<AttachmentServices> services, QWidget* parent = nullptr);

    bool isCurrent() const;
    bool isPlaying() const;
    QAbstractButton* playButton() const;
    QSlider* slider() const { return _slider; }
    QString positionText() const;
    QString lengthText() const;

    // "mm:ss", with the hours in front from one hour on ("h:mm:ss").
    static QString _formatDuration(std::chrono::milliseconds duration);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _refresh();
    void _fitTimes();
    QCoro::Task<void> _togglePlay(bool current, bool playing);
    void _seek(int milliseconds);

    QString _fileId;
    QString _fileName;
    qint64 _size;
    std::shared_ptr<AttachmentServices> _services;
    DunapHoverIconButton* _play;
    QSlider* _slider;
    QLabel* _position;
    QLabel* _length;
    QWidget* _timeline = nullptr;
    bool _refreshing = false;
};
