#pragma once

#include <QWidget>

class DunapModalBarrier;
class QFrame;
class QVBoxLayout;
class QVariantAnimation;

// A sheet that rises from the bottom edge of the window over a modal barrier: rounded top
// corners, square bottom corners, a hairline border. A press on the barrier or Escape closes
// it; `closed` is emitted once, after which it deletes itself.
class DunapBottomSheet : public QWidget {
    Q_OBJECT
  public:
    explicit DunapBottomSheet(QWidget* anchor);

    QVBoxLayout* contentLayout() const { return _content; }
    QFrame* sheet() const { return _sheet; }

    // Slides the sheet in (200 ms).
    void open();
    // Slides it out and closes it.
    void dismiss();

  signals:
    void closed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void place(qreal shown);

    DunapModalBarrier* _barrier;
    QFrame* _sheet;
    QVBoxLayout* _content;
    QVariantAnimation* _slide;
    qreal _shown = 0;
    bool _closing = false;
};
