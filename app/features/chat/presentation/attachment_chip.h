#pragma once

#include <QFrame>
#include <functional>

#include "features/chat/data/pending_attachment.h"

// One picked file above the composer's input box: a thumbnail (the picture itself for images,
// else a tinted tile with the file kind's icon), the name over the size, and a close button.
class AttachmentChip : public QFrame {
    Q_OBJECT
  public:
    static constexpr int nameWidth = 140;

    AttachmentChip(const PendingAttachment& attachment, const QString& closeToolTip,
                   std::function<void(const QString&)> onRemove, QWidget* parent = nullptr);

    const QString& attachmentId() const { return _id; }
    // True when the thumbnail is the decoded picture, false for the file tile.
    bool showsPicture() const { return _picture; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString _id;
    bool _picture = false;
};
