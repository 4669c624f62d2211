#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

// An indeterminate circular spinner: a turning arc that grows and shrinks. It animates only
// while it is shown.
class DunapSpinner : public QWidget {
    Q_OBJECT
  public:
    explicit DunapSpinner(int diameter = 20, qreal strokeWidth = 2, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QColor color() const { return _color; }
    qreal strokeWidth() const { return _strokeWidth; }
    bool isAnimating() const;

    QSize sizeHint() const override { return QSize(_diameter, _diameter); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    int _diameter;
    qreal _strokeWidth;
    QColor _color;
    QTimer* _timer;
    qint64 _startedAt = 0;
};
