#pragma once

#include <QCoroTask>
#include <QFrame>
#include <functional>

#include "features/chat/data/pending_attachment.h"

class DunapHoverIconButton;
class QHBoxLayout;

// One picked file above the composer's input box: a thumbnail (the picture itself for images,
// else a tinted tile with the file kind's icon), the name over the size, and a close button.
// A picture's thumbnail is made once, off the UI thread, at the chip's size; the tile shows
// until it is there.
class AttachmentChip : public QFrame {
    Q_OBJECT
  public:
    static constexpr int nameWidth = 140;

    AttachmentChip(const PendingAttachment& attachment, const QString& closeToolTip,
                   std::function<void(const QString&)> onRemove, QWidget* parent = nullptr);

    const QString& attachmentId() const { return _id; }
    // True when the thumbnail is the decoded picture, false for the file tile.
    bool showsPicture() const { return _picture; }
    // A picture's thumbnail is still being made.
    bool thumbnailPending() const { return _pending; }
    void setCloseToolTip(const QString& toolTip);

  signals:
    void thumbnailFinished();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QCoro::Task<void> _makeThumbnail(QByteArray bytes);

    QString _id;
    bool _picture = false;
    bool _pending = false;
    QHBoxLayout* _row;
    QWidget* _thumb;
    DunapHoverIconButton* _close;
};
