#pragma once

#include <QColor>
#include <QCoroTask>
#include <QEasingCurve>
#include <QFont>
#include <QFrame>
#include <QString>
#include <QWidget>
#include <cmath>
#include <functional>

#include "core/theme/dunap_colors.h"
#include "core/utils/clock.h"
#include "features/server/data/voice_state_dto.h"

class DunapPressGesture;

class QDialog;
class QLabel;

// What the voice screens share: icon glyphs, the meaning colours, the latency rule, the
// display name and a few small painted pieces (chips, round icon buttons, tiles that tell a
// tap from a secondary tap or a long press).
namespace VoiceUi {

namespace Icon {
inline constexpr char32_t mic = 0xE029;
inline constexpr char32_t micOff = 0xE02B;
inline constexpr char32_t headset = 0xE310;
inline constexpr char32_t headsetOff = 0xE311;
inline constexpr char32_t videocam = 0xE04B;
inline constexpr char32_t videocamOff = 0xE04C;
inline constexpr char32_t screenShare = 0xE0E2;
inline constexpr char32_t stopScreenShare = 0xE0E3;
inline constexpr char32_t gridView = 0xE9B0;
inline constexpr char32_t speakerFocus = 0xE91F;  // record_voice_over
inline constexpr char32_t presentToAll = 0xE0DF;
inline constexpr char32_t graphicEq = 0xE1B8;
inline constexpr char32_t tune = 0xE429;
inline constexpr char32_t callEnd = 0xE0B1;
inline constexpr char32_t moreHoriz = 0xE5D3;
inline constexpr char32_t people = 0xE7FB;
inline constexpr char32_t menu = 0xE5D2;
inline constexpr char32_t signal = 0xE202;
inline constexpr char32_t volumeUp = 0xE050;
inline constexpr char32_t volumeDown = 0xE04D;
inline constexpr char32_t volumeOff = 0xE04F;
inline constexpr char32_t close = 0xE5CD;
inline constexpr char32_t pause = 0xE034;
inline constexpr char32_t play = 0xE037;
inline constexpr char32_t monitor = 0xE30C;  // desktop_windows
inline constexpr char32_t window = 0xE069;   // web_asset
inline constexpr char32_t hd = 0xE052;
inline constexpr char32_t shield = 0xE9E0;
inline constexpr char32_t refresh = 0xE5D5;
inline constexpr char32_t radioOn = 0xE837;
inline constexpr char32_t radioOff = 0xE836;
inline constexpr char32_t checkCircle = 0xE86C;
inline constexpr char32_t circle = 0xEF4A;  // circle outline
inline constexpr char32_t layout = 0xE8F1;  // view_quilt
inline constexpr char32_t info = 0xE88E;
inline constexpr char32_t personRemove = 0xE7FE;  // person_add_disabled reads as "remove"
inline constexpr char32_t speaker = 0xE32D;
}  // namespace Icon

// Meaning colours shared by every voice screen: the palette's, and the latency orange.
inline QColor green() {
    return DunapColors::success();
}
inline QColor amber() {
    return DunapColors::warning();
}
inline QColor red() {
    return DunapColors::error();
}
inline QColor grey() {
    return DunapColors::textMuted();
}
inline QColor teal() {
    return DunapColors::accent();
}
inline QColor orange() {
    return QColor(0xFF, 0xAB, 0x40);
}
inline QColor withAlpha(QColor color, qreal opacity) {
    color.setAlphaF(opacity);
    return color;
}

// The latency colour: nothing measured counts as 20 ms.
QColor latencyColor(qint64 latencyMs);
// "< 25 ms" / "42 ms" in the call view's chip; "<25ms" / "42ms" in the voice bar.
QString latencyChipText(qint64 latencyMs);
QString latencyBarText(qint64 latencyMs);

// The nickname when the record has one (also an empty one), else the username.
QString displayName(const VoiceStateDto& participant);

// v x 100 rounded half away from zero, then "%".
QString percentText(double volume);
// Whether a volume is far enough from 100 % (more than 0.02) to offer a reset; 1.02 is not.
inline bool offersVolumeReset(double volume) {
    return std::abs(volume - 1.0) > 0.02 + 1e-9;
}
// Muted speaker up to 0.001, low volume below 0.6, full volume from there.
char32_t volumeGlyph(double volume);

// A text label in a font size, weight and colour, on no background.
QLabel* textLabel(const QString& text, qreal size, int weight, const QColor& color,
                  QWidget* parent);
// Shows a name from outside on a label of textLabel(): as it stands, in its own direction,
// cut with an ellipsis to `width` when that is positive.
void showName(QLabel* label, const QString& name, int width = 0);
// A label showing one icon glyph in a colour.
QLabel* iconLabel(char32_t glyph, qreal size, const QColor& color, QWidget* parent);
// A rounded chip: optional icon, optional text, on a fill.
QWidget* chip(QWidget* parent, const QColor& fill, const QColor& ink, const QString& text,
              char32_t glyph = 0, qreal fontSize = 11, int weight = QFont::Bold);

void setChipText(QWidget* chip, const QString& text);

// Sets a style sheet only when it differs: setting one, even the same, polishes the widget and
// its children again and repaints them.
inline void restyle(QWidget* widget, const QString& styleSheet) {
    if (widget->styleSheet() != styleSheet) widget->setStyleSheet(styleSheet);
}

// Takes a rebuilt part out of the tree at once and deletes it once the event loop is back
// (a tap inside it may still be running).
void discard(QWidget* widget);

// A rounded tile with an optional icon, a title over a subtitle and a switch at the end; its
// border takes `onColor` while on. The switch reports after its own signal has returned, so
// a rebuild it causes cannot delete it under its feet.
QFrame* switchTile(QWidget* parent, const QString& objectName, char32_t glyph, const QString& title,
                   const QString& subtitle, bool value, const QColor& onColor,
                   std::function<void(bool)> onChanged);

// Opens a dialog (modeless to the event loop, modal to the window) and waits until it
// closes or is destroyed; deletes it afterwards.
QCoro::Task<void> openAndWait(QDialog* dialog);

}  // namespace VoiceUi

namespace VoiceUi {
// The point a fraction t of the way from a to b (colours channel by channel, alpha too).
QColor mix(const QColor& a, const QColor& b, qreal t);
inline qreal mix(qreal a, qreal b, qreal t) {
    return a + (b - a) * t;
}
// The ease-out curve of the voice tiles' border changes (slow at the end).
QEasingCurve easeOut();
}  // namespace VoiceUi

// Eased progress from 0 to 1 over a fixed time, stepped on the voice holder's clock: the
// border, fill and opacity changes of the voice tiles ride on it. Tests move the virtual
// clock past the duration and find the end state; nothing waits on a real timer.
class VoiceTransition : public QObject {
    Q_OBJECT
  public:
    VoiceTransition(Clock& clock, Clock::Duration duration, QEasingCurve curve, QObject* parent);

    // From 0 again; steps follow on the clock's frames.
    void restart();
    qreal progress() const { return _progress; }
    bool isRunning() const { return _timer != nullptr; }
    Clock::Duration duration() const { return _duration; }

  signals:
    void stepped();

  private:
    void _step();

    Clock& _clock;
    Clock::Duration _duration;
    QEasingCurve _curve;
    std::chrono::steady_clock::time_point _startedAt;
    std::unique_ptr<Clock::Timer> _timer;
    qreal _progress = 1;
};

// A colour and a number (a border's width, an opacity) that move to new values through a
// transition; the first values are taken at once (a new tile does not fade its border in).
class VoiceAnimatedLook : public QObject {
    Q_OBJECT
  public:
    VoiceAnimatedLook(Clock& clock, Clock::Duration duration, QEasingCurve curve, QObject* parent);
    void setTarget(const QColor& color, qreal value = 0);
    QColor color() const;
    qreal value() const;
    QColor targetColor() const { return _toColor; }
    qreal targetValue() const { return _toValue; }
    VoiceTransition* transition() const { return _transition; }

  signals:
    void changed();

  private:
    VoiceTransition* _transition;
    bool _hasTarget = false;
    QColor _fromColor, _toColor;
    qreal _fromValue = 0, _toValue = 0;
};

// A tile that tells a plain tap (left click) from a secondary tap (right click) and a long
// press; the voice cards and thumbnails open the participant dialog on the
// latter two.
class VoiceTapTile : public QWidget {
    Q_OBJECT
  public:
    // The long press is timed on `clock`.
    VoiceTapTile(Clock& clock, QWidget* parent = nullptr);

    std::function<void()> onTap;
    std::function<void()> onSecondaryTap;
    bool isHovered() const;

  protected:
    virtual void hoverChanged() {}

  private:
    DunapPressGesture* _gesture;
};

// A round (or rounded square) button with one glyph, painted on a fill.
class VoiceRoundButton : public QWidget {
    Q_OBJECT
  public:
    VoiceRoundButton(char32_t glyph, int side, qreal iconSize, QWidget* parent = nullptr);
    void setGlyph(char32_t glyph);
    void setColors(const QColor& fill, const QColor& ink);
    void setCornerRadius(qreal radius) {
        _radius = radius;
        update();
    }
    // The fill stands this far inside the tap area.
    void setInset(int inset) {
        _inset = inset;
        update();
    }
    char32_t glyph() const { return _glyph; }
    QColor fill() const { return _fill; }
    QColor ink() const { return _ink; }
    void click();

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    char32_t _glyph;
    qreal _iconSize;
    qreal _radius = -1;  // -1: a circle
    int _inset = 0;
    QColor _fill, _ink;
};

// The rounded border of a tile, drawn over its content (video included).
class VoiceTileBorder : public QWidget {
    Q_OBJECT
  public:
    // Changes of colour and width take `duration` on `clock`, along `curve`.
    VoiceTileBorder(qreal radius, Clock& clock, Clock::Duration duration, QEasingCurve curve,
                    QWidget* parent);
    void setBorder(const QColor& color, qreal width);
    // What is painted now (between two looks while a change runs).
    QColor shownColor() const { return _look->color(); }
    qreal shownWidth() const { return _look->value(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal _radius;
    VoiceAnimatedLook* _look;
    qreal _paintedWidth = 0;
};

class QSlider;
namespace VoiceUi {
// A 0..2 volume slider in steps of 0.05 (40 steps), in the accent colour.
QSlider* volumeSlider(QWidget* parent);
double sliderVolume(int position);
int sliderPosition(double volume);
// A rounded box with a faint border; `accent` tints it.
QFrame* box(QWidget* parent, const QString& objectName, const QColor& fill, const QColor& border,
            int radius);
}  // namespace VoiceUi

class QIcon;
class QPushButton;
namespace VoiceUi {
// An icon glyph drawn into an icon, so a push button can show it beside its text.
QIcon glyphIcon(char32_t glyph, int size, const QColor& color);
// A filled pill button with an icon and a text; `fill` is its background, `ink` its text.
QPushButton* pillButton(QWidget* parent, const QString& objectName, char32_t glyph,
                        const QString& text, const QColor& fill, const QColor& ink,
                        qreal fontSize = 13);
}  // namespace VoiceUi

// A frame that reports a left click on itself (option tiles, device rows, source tiles).
class VoicePressable : public QFrame {
    Q_OBJECT
  public:
    using QFrame::QFrame;
    std::function<void()> onTap;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
