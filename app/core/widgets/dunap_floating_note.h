#pragma once

#include <QFrame>
#include <QPointer>
#include <chrono>

class QLabel;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QTimer;

// The floating note (snack bar): a short message at the bottom of the window that goes away
// by itself after its duration. A window shows one note at a time; a new one replaces it.
class DunapFloatingNote : public QFrame {
    Q_OBJECT
  public:
    enum class Kind { info, success, error };

    static constexpr std::chrono::milliseconds fadeDuration{150};

    // Shows `text` over the window of `anchor` for `duration`. Returns the note, which deletes
    // itself once it has faded out.
    static DunapFloatingNote* show(QWidget* anchor, const QString& text,
                                   std::chrono::milliseconds duration, Kind kind = Kind::info);
    // The note the window of `anchor` shows now, if any.
    static DunapFloatingNote* current(QWidget* anchor);

    QString text() const;
    Kind kind() const { return _kind; }
    std::chrono::milliseconds duration() const { return _duration; }

    // Starts fading out at once.
    void dismiss();

  signals:
    void dismissed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    DunapFloatingNote(QWidget* window, const QString& text, std::chrono::milliseconds duration,
                      Kind kind);
    void place();

    Kind _kind;
    std::chrono::milliseconds _duration;
    QLabel* _label;
    QGraphicsOpacityEffect* _opacity;
    QPropertyAnimation* _fade;
    QTimer* _timer;
    bool _leaving = false;
};
