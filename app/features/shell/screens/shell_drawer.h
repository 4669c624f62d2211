#pragma once

#include <QWidget>

class DunapModalBarrier;
class QHBoxLayout;
class QVariantAnimation;

// A drawer of the narrow layout: a panel that slides in from the start or the end edge over a
// dimming barrier; a press on the barrier or Escape closes it. It lives over its parent and
// takes no input while closed.
class ShellDrawer : public QWidget {
    Q_OBJECT
  public:
    enum class Edge { start, end };

    ShellDrawer(Edge edge, QWidget* parent);

    QWidget* panel() const { return _panel; }
    QHBoxLayout* panelLayout() const { return _panelLayout; }
    void setPanelWidth(int width);
    int panelWidth() const { return _panelWidth; }
    bool isOpen() const { return _open; }
    void open();
    void close();

  signals:
    void openChanged(bool open);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void _place();

    Edge _edge;
    DunapModalBarrier* _barrier;
    QWidget* _panel;
    QHBoxLayout* _panelLayout;
    QVariantAnimation* _slide;
    int _panelWidth = 280;
    qreal _shown = 0;
    bool _open = false;
};
