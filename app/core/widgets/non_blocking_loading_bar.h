#pragma once

#include <QWidget>

class QTimer;
class QVariantAnimation;

// A thin bar across the top of a pane while it loads. It always takes the full width and a
// height of 2, so the content below never moves; loading, it shows an indeterminate bar in
// the accent colour that fades in; when loading ends the bar goes at once.
class NonBlockingLoadingBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int barHeight = 2;
    static constexpr int fadeMs = 180;

    explicit NonBlockingLoadingBar(QWidget* parent = nullptr);

    void setLoading(bool isLoading);
    bool isLoading() const { return _isLoading; }
    // The fade's current value; the bar is drawn only while loading.
    qreal opacity() const { return _opacity; }

    QSize sizeHint() const override { return QSize(100, barHeight); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void updateTicking();

    bool _isLoading = false;
    qreal _opacity = 0;
    QVariantAnimation* _fade;
    QTimer* _ticker;
    qint64 _startedAt = 0;
};
