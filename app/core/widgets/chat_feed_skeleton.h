#pragma once

#include <QList>
#include <QRectF>
#include <QWidget>

class QVariantAnimation;

// The pulsing placeholder of a message list, shown while the first page loads: eight rows of
// an avatar circle, a name bar and a text bar, from the bottom up, never scrolled.
class ChatFeedSkeleton : public QWidget {
    Q_OBJECT
  public:
    static constexpr int rowCount = 8;
    static constexpr int pulseMs = 1100;

    struct Row {
        int index;  // 0 is the bottom row
        QRectF avatar;
        QRectF name;
        QRectF text;
    };

    explicit ChatFeedSkeleton(QWidget* parent = nullptr);

    // The rows that fit entirely in a box of `size`, bottom row first, mirrored for
    // right-to-left.
    static QList<Row> layoutRows(const QSize& size, Qt::LayoutDirection direction);
    // The width fraction of a row's text bar.
    static qreal rowFraction(int index);
    // The shade's opacity for a pulse value v in [0, 1].
    static qreal shadeOpacity(qreal v) { return 0.6 + 0.25 * v; }

    qreal pulseValue() const { return _pulse; }
    bool isPulsing() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QVariantAnimation* _controller = nullptr;
    qreal _pulse = 0;
};
