#pragma once

#include <QPoint>
#include <QWidget>
#include <optional>

class QLabel;

// The signed-out frame: the whole of it drags the window (a double click toggles
// maximized), the page centred in a scrolling form area at most 380 wide, and the
// hero panel 340 wide.
class DesktopAuthShell : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kFormMaxWidth = 380;
    static constexpr int kHeroWidth = 340;

    explicit DesktopAuthShell(QWidget* parent = nullptr);

    // The shell takes ownership; the previous page is only hidden (the caller owns it).
    void setPage(QWidget* page);
    // Where setPage puts a page: one built here from the start is never moved, which would
    // restyle its whole tree.
    QWidget* pageParent() const { return _pageParent; }
    void setHeroTexts(const QString& title, const QString& subtitle);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    class HeroArtworkPanel;
    QWidget* _formHost = nullptr;
    QWidget* _pageParent = nullptr;
    class QVBoxLayout* _formLayout = nullptr;
    HeroArtworkPanel* _hero = nullptr;
    std::optional<QPoint> _pressPos;
};
