#pragma once

#include <QColor>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/utils/clock.h"

class AppScope;
class VoiceAnimatedLook;
class EndCallPill;

// The row of round call controls under the call body: microphone, deafen, camera, screen
// share, layout, noise suppression, audio devices and the red end-call pill. It mirrors the
// voice holder at every change and keeps no state of its own.
class VoiceControlDock : public QWidget {
    Q_OBJECT
  public:
    explicit VoiceControlDock(AppScope& scope, QWidget* parent = nullptr);

    // One round control.
    class DockButton : public QWidget {
      public:
        // Fill changes take 140 ms on `clock`.
        DockButton(const QString& objectName, Clock& clock, QWidget* parent);
        void set(char32_t glyph, const QString& toolTip, bool isActive,
                 std::optional<QColor> activeColor = {},
                 std::optional<QColor> activeIconColor = {});
        std::function<void()> onTap;

        char32_t glyph() const { return _glyph; }
        bool isActive() const { return _isActive; }
        bool isHovered() const { return _isHovered; }
        // The fill the button is heading for, and the one painted now.
        QColor background() const;
        QColor shownBackground() const;
        QColor iconColor() const;

      protected:
        void paintEvent(QPaintEvent* event) override;
        void enterEvent(QEnterEvent* event) override;
        void leaveEvent(QEvent* event) override;
        void mousePressEvent(QMouseEvent* event) override;
        void mouseReleaseEvent(QMouseEvent* event) override;

      private:
        VoiceAnimatedLook* _fill;
        char32_t _glyph = 0;
        bool _isActive = false;
        bool _isHovered = false;
        std::optional<QColor> _activeColor, _activeIconColor;
    };

    bool isCompact() const { return _compact; }
    QWidget* endCallButton() const;
    bool endCallShowsText() const;
    DockButton* button(int index) const { return _buttons.value(index); }
    // How much the row is scaled down to fit (1: not at all).
    qreal scale() const { return _scale; }

  public slots:
    void refresh();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void _layout();
    void _endCall_();

    AppScope& _scope;
    QList<DockButton*> _buttons;
    QWidget* _divider;
    EndCallPill* _endCall;
    QRectF _frameRect;
    QRectF _paintedFrame;
    bool _compact = false;
    qreal _scale = 1;
    bool _sharingAtBuild = false;
};
