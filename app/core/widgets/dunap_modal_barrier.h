#pragma once

#include <QWidget>

// The dimming layer behind a dialog or sheet: covers its parent, follows its size, swallows
// pointer input and reports a press on itself.
class DunapModalBarrier : public QWidget {
    Q_OBJECT
  public:
    explicit DunapModalBarrier(QWidget* parent);

  signals:
    void pressed();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
