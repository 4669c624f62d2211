/*
 * Holds shared helpers for the voice screens: latency, volume and name formatting, factories for
 * labels, chips, boxes, switch tiles and pill buttons, widget disposal and awaiting a dialog. It
 * also holds the animation pieces. VoiceTransition advances an eased progress from 0 to 1 on clock
 * timers. VoiceAnimatedLook blends a colour and a number along that progress, and VoiceTileBorder
 * paints the blend as a rounded outline, repainting only its band. VoiceTapTile turns press
 * gestures into onTap and onSecondaryTap. VoiceRoundButton and VoicePressable fire only on a left
 * release inside their rect.
 */
#include "features/voice/screens/voice_ui.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async_event.h"
#include "core/utils/outside_text.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_press_gesture.h"
#include "core/widgets/dunap_toggle_switch.h"
#include "core/widgets/start_end_margins.h"

namespace VoiceUi {

// A latency of zero or less counts as 20 ms and so shows green. Example: 150 ms is orange, 250 ms
// is red.
QColor latencyColor(qint64 latencyMs) {
    const qint64 value = latencyMs <= 0 ? 20 : latencyMs;
    if (value < 100) return green();
    if (value < 200) return orange();
    return red();
}

// Zero or less reads "< 25 ms"; otherwise the number itself, for example "87 ms".
QString latencyChipText(qint64 latencyMs) {
    return latencyMs <= 0 ? QStringLiteral("< 25 ms")
                          : QString::number(latencyMs) + QStringLiteral(" ms");
}

QString latencyBarText(qint64 latencyMs) {
    return latencyMs <= 0 ? QStringLiteral("<25ms")
                          : QString::number(latencyMs) + QStringLiteral("ms");
}

// A set nickname wins over the username, even when it is empty.
QString displayName(const VoiceStateDto& participant) {
    return participant.nickname ? *participant.nickname : participant.username;
}

// Example: 0.456 rounds to "46%", and 1.5 gives "150%".
QString percentText(double volume) {
    return QString::number(static_cast<qint64>(std::round(volume * 100))) + QLatin1Char('%');
}

// Near zero (0.001 or less) counts as muted; below 0.6 is the lower icon.
char32_t volumeGlyph(double volume) {
    if (volume <= 0.001) return Icon::volumeOff;
    if (volume < 0.6) return Icon::volumeDown;
    return Icon::volumeUp;
}

QLabel* textLabel(const QString& text, qreal size, int weight, const QColor& color,
                  QWidget* parent) {
    auto* label = new DunapLabel(text, parent);
    label->setFont(DunapFonts::text(size, weight));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                             .arg(DunapStyleSheet::css(color)));
    return label;
}

void showName(QLabel* label, const QString& name, int width) {
    const QString shown = OutsideText::shown(name);
    // A width of zero or less disables eliding.
    const QString cut =
        width > 0 ? label->fontMetrics().elidedText(shown, Qt::ElideRight, width) : shown;
    if (auto* own = dynamic_cast<DunapLabel*>(label))
        own->setOutsideText(cut);
    else {
        // The analyser reads a failed cast as a null label; callers always pass one.
        // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage)
        label->setTextFormat(Qt::PlainText);  // a name from outside is never markup
        label->setText(cut);
    }
}

QLabel* iconLabel(char32_t glyph, qreal size, const QColor& color, QWidget* parent) {
    // Transparent for mouse events, so icons never take presses from the chip or tile under them.
    auto* label = new DunapLabel(DunapFonts::glyph(glyph), parent);
    label->setFont(DunapFonts::icons(size));
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(DunapStyleSheet::css(color)));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QWidget* chip(QWidget* parent, const QColor& fill, const QColor& ink, const QString& text,
              char32_t glyph, qreal fontSize, int weight) {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("voice_chip"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setStyleSheet(QStringLiteral("#voice_chip { background: %1; border-radius: 8px; }")
                           .arg(DunapStyleSheet::css(fill)));
    auto* row = new QHBoxLayout(box);
    setStartEndMargins(box, row, 7, 3, 8, 3);
    row->setSpacing(4);
    // A zero glyph means a chip with text only; the icon is 3 pt larger than the text.
    if (glyph) row->addWidget(iconLabel(glyph, fontSize + 3, ink, box));
    auto* label = new DunapLabel(text, box);
    label->setObjectName(QStringLiteral("voice_chip_text"));
    label->setFont(DunapFonts::text(fontSize, weight));
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(DunapStyleSheet::css(ink)));
    // A chip with empty text shows only its icon.
    label->setVisible(!text.isEmpty());
    row->addWidget(label);
    box->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return box;
}

void setChipText(QWidget* chip, const QString& text) {
    // Does nothing on a widget not built by chip, since it finds no voice_chip_text label.
    if (auto* label = chip->findChild<QLabel*>(QStringLiteral("voice_chip_text"))) {
        label->setText(text);
        label->setVisible(!text.isEmpty());
        chip->adjustSize();
    }
}

QFrame* switchTile(QWidget* parent, const QString& objectName, char32_t glyph, const QString& title,
                   const QString& subtitle, bool value, const QColor& onColor,
                   std::function<void(bool)> onChanged) {
    // The border takes a tint of the on colour while the switch is on and a faint white while it
    // is off.
    QFrame* tile = box(parent, objectName, QColor(0x14, 0x1D, 0x2C),
                       value ? withAlpha(onColor, 0.45) : QColor(255, 255, 255, 0x14), 10);
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    if (glyph) row->addWidget(iconLabel(glyph, 20, value ? onColor : grey(), tile));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(textLabel(title, 13, QFont::DemiBold, QColor(0xF8, 0xFA, 0xFC), tile));
    QLabel* sub = textLabel(subtitle, 11.5, QFont::Normal, grey(), tile);
    sub->setWordWrap(true);
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    auto* toggle = new DunapToggleSwitch(tile);
    toggle->setObjectName(objectName + QStringLiteral("_switch"));
    toggle->setCheckable(true);
    // setChecked runs before the connect, so the initial value never reaches onChanged.
    toggle->setChecked(value);
    // Queued: onChanged runs after the toggle's own signal handling returns, on the next event
    // loop turn.
    QObject::connect(
        toggle, &QAbstractButton::toggled, tile, [onChanged](bool on) { onChanged(on); },
        Qt::QueuedConnection);
    row->addWidget(toggle);
    return tile;
}

void discard(QWidget* widget) {
    if (!widget) return;
    // Hidden and unparented at once, so it drops out of its parent's children and paint straight
    // away. The deletion waits for the event loop, so code still running from this widget can
    // finish.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// Completes when the dialog finishes or is destroyed, whichever comes first.
QCoro::Task<void> openAndWait(QDialog* opened) {
    QPointer<QDialog> dialog = opened;
    // The waking comes from an event in this frame: awaiting the dialog's own signal would
    // hang if the dialog were deleted first.
    AsyncEvent closed;
    // Context for both connections: when the coroutine frame ends, scope is destroyed and the
    // lambdas that point at closed go with it.
    QObject scope;
    QObject::connect(dialog.data(), &QDialog::finished, &scope, [&closed] { closed.set(); });
    QObject::connect(dialog.data(), &QObject::destroyed, &scope, [&closed] { closed.set(); });
    dialog->open();
    co_await closed;
    // A dialog already destroyed leaves the pointer null, so only a dialog that finished is
    // deleted here.
    if (dialog) dialog->deleteLater();
}

namespace {

// A style sheet's sub-page is the groove's left part whatever the direction, while a mirrored
// slider puts its minimum on the right: right to left, the filled part is the add-page.
class VolumeSlider final : public QSlider {
  public:
    explicit VolumeSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
        // 41 positions in steps of one; sliderVolume maps them to 0 to 2.0.
        setRange(0, 40);
        setPageStep(1);
        _restyle();
    }

  protected:
    void changeEvent(QEvent* event) override {
        // Restyled on a direction change so the filled side follows the mirrored minimum.
        if (event->type() == QEvent::LayoutDirectionChange) _restyle();
        QSlider::changeEvent(event);
    }

  private:
    void _restyle() {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QString accent = DunapStyleSheet::css(teal());
        const QString rest = QStringLiteral("rgba(255,255,255,40)");
        const QString sheet =
            QStringLiteral(
                "QSlider::groove:horizontal { height: 4px; background: %2; border-radius: 2px; }"
                "QSlider::sub-page:horizontal { background: %3; border-radius: 2px; }"
                "QSlider::add-page:horizontal { background: %4; border-radius: 2px; }"
                "QSlider::handle:horizontal { background: %1; width: 14px; height: 14px; "
                "margin: -5px 0; border-radius: 7px; }")
                .arg(accent, rest, rtl ? rest : accent, rtl ? accent : rest);
        // Set only when the sheet differs, so a repeated call does not re-polish the slider.
        if (styleSheet() != sheet) setStyleSheet(sheet);
    }
};

}  // namespace

QSlider* volumeSlider(QWidget* parent) {
    return new VolumeSlider(parent);
}

double sliderVolume(int position) {
    // Example: position 20 gives 1.0 and position 40 gives 2.0.
    return position * 0.05;
}

int sliderPosition(double volume) {
    // Clamped to 0 to 2 first, so the result stays within the slider's 0 to 40. Example: 1.03 /
    // 0.05 = 20.6, which rounds to 21.
    return static_cast<int>(std::round(std::clamp(volume, 0.0, 2.0) / 0.05));
}

QFrame* box(QWidget* parent, const QString& objectName, const QColor& fill, const QColor& border,
            int radius) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(objectName);
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(
        QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
            .arg(objectName, DunapStyleSheet::css(fill), DunapStyleSheet::css(border))
            .arg(radius));
    return frame;
}

QIcon glyphIcon(char32_t glyph, int size, const QColor& color) {
    // Drawn at twice the size with a device pixel ratio of 2, so the logical size is size×size and
    // it stays sharp on high-density screens.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(color);
    p.setFont(DunapFonts::icons(size));
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, DunapFonts::glyph(glyph));
    p.end();
    return QIcon(pixmap);
}

QPushButton* pillButton(QWidget* parent, const QString& objectName, char32_t glyph,
                        const QString& text, const QColor& fill, const QColor& ink,
                        qreal fontSize) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    if (glyph) {
        // The icon is 5 pt larger than the text, truncated to whole pixels.
        button->setIcon(glyphIcon(glyph, static_cast<int>(fontSize + 5), ink));
        button->setIconSize(QSize(static_cast<int>(fontSize + 5), static_cast<int>(fontSize + 5)));
    }
    button->setFont(DunapFonts::text(fontSize, QFont::DemiBold));
    QColor hover = fill;
    hover.setAlphaF(std::min(1.0, fill.alphaF() + 0.1));
    // The hover background is the fill lightened by 12 percent.
    button->setStyleSheet(
        QStringLiteral(
            "QPushButton#%1 { background: %2; color: %3; border: none; border-radius: 10px; "
            "padding: 8px 16px; } QPushButton#%1:hover { background: %4; }")
            .arg(objectName, DunapStyleSheet::css(fill), DunapStyleSheet::css(ink),
                 DunapStyleSheet::css(fill.lighter(112))));
    return button;
}

}  // namespace VoiceUi

namespace VoiceUi {

// Converted to RGB first, so colours given in other specs blend channel by channel. Example: black
// to white at t=0.5 gives grey at 0.5 in each channel, alpha included.
QColor mix(const QColor& a, const QColor& b, qreal t) {
    const QColor from = a.toRgb();
    const QColor to = b.toRgb();
    return QColor::fromRgbF(static_cast<float>(mix(from.redF(), to.redF(), t)),
                            static_cast<float>(mix(from.greenF(), to.greenF(), t)),
                            static_cast<float>(mix(from.blueF(), to.blueF(), t)),
                            static_cast<float>(mix(from.alphaF(), to.alphaF(), t)));
}

QEasingCurve easeOut() {
    // A cubic Bézier from (0,0) to (1,1) with controls (0,0) and (0.58,1): it starts at full speed
    // and slows into the end.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

}  // namespace VoiceUi

namespace {
// Spacing between animation steps, in the clock's own duration units.
constexpr Clock::Duration frameTime{16};

// A timer of the clock that calls `then` on `context` once the event loop is back: the
// callback may replace the very timer that runs it.
std::unique_ptr<Clock::Timer> later(Clock& clock, Clock::Duration delay, QObject* context,
                                    std::function<void()> then) {
    // The QPointer means a context deleted before the timer fires gets no call.
    return clock.singleShot(delay, [context = QPointer<QObject>(context), then = std::move(then)] {
        if (context) QMetaObject::invokeMethod(context, then, Qt::QueuedConnection);
    });
}
}  // namespace

VoiceTransition::VoiceTransition(Clock& clock, Clock::Duration duration, QEasingCurve curve,
                                 QObject* parent)
    : QObject(parent), _clock(clock), _duration(duration), _curve(std::move(curve)) {}

void VoiceTransition::restart() {
    // Progress restarts at 0 even mid-transition; VoiceAnimatedLook sets its start point to what
    // was shown, so nothing jumps.
    _startedAt = _clock.now();
    _progress = 0;
    _timer = later(_clock, frameTime, this, [this] { _step(); });
    // Emitted at once, so listeners repaint at the start value before the first step.
    emit stepped();
}

void VoiceTransition::_step() {
    const auto elapsed = std::chrono::duration_cast<Clock::Duration>(_clock.now() - _startedAt);
    // A duration of zero or less ends in one step. Example: duration 160, elapsed 80 gives linear
    // 0.5, then the curve's value at 0.5.
    const qreal linear =
        _duration.count() > 0 ? std::min<qreal>(1, qreal(elapsed.count()) / _duration.count()) : 1;
    // The end is pinned to exactly 1 so readers see the exact target.
    _progress = linear >= 1 ? 1 : _curve.valueForProgress(linear);
    // The timer that called us is spent: a new one for the next frame, or none at the end.
    if (linear >= 1)
        _timer.reset();
    else
        _timer = later(_clock, frameTime, this, [this] { _step(); });
    emit stepped();
}

VoiceAnimatedLook::VoiceAnimatedLook(Clock& clock, Clock::Duration duration, QEasingCurve curve,
                                     QObject* parent)
    : QObject(parent), _transition(new VoiceTransition(clock, duration, std::move(curve), this)) {
    connect(_transition, &VoiceTransition::stepped, this, &VoiceAnimatedLook::changed);
}

void VoiceAnimatedLook::setTarget(const QColor& color, qreal value) {
    // An unchanged target is ignored, so repeated refreshes do not restart the transition.
    if (_hasTarget && color == _toColor && value == _toValue) return;
    // The first target is shown at once, with nothing to animate from.
    if (!_hasTarget) {
        _hasTarget = true;
        _fromColor = _toColor = color;
        _fromValue = _toValue = value;
        emit changed();
        return;
    }
    // A change while one runs starts from what is shown now, so nothing jumps.
    _fromColor = this->color();
    _fromValue = this->value();
    _toColor = color;
    _toValue = value;
    _transition->restart();
}

QColor VoiceAnimatedLook::color() const {
    const qreal t = _transition->progress();
    // At the end the exact target is returned rather than a blend.
    return t >= 1 ? _toColor : VoiceUi::mix(_fromColor, _toColor, t);
}

qreal VoiceAnimatedLook::value() const {
    const qreal t = _transition->progress();
    return t >= 1 ? _toValue : VoiceUi::mix(_fromValue, _toValue, t);
}

VoiceTapTile::VoiceTapTile(Clock& clock, QWidget* parent)
    : QWidget(parent), _gesture(new DunapPressGesture(this, clock)) {
    setAttribute(Qt::WA_Hover);
    // A card keeps timing a hold the pointer dragged off it.
    _gesture->leavingEndsTheHold = false;
    _gesture->onTap = [this] {
        if (onTap) onTap();
    };
    _gesture->onSecondaryTap = [this](QPoint) {
        if (onSecondaryTap) onSecondaryTap();
    };
    // A long press and a secondary tap both end in onSecondaryTap.
    _gesture->onLongPress = [this](QPoint) {
        if (onSecondaryTap) onSecondaryTap();
    };
    _gesture->onHover = [this](bool) {
        hoverChanged();
    };
}

bool VoiceTapTile::isHovered() const {
    return _gesture->isHovered();
}

VoiceRoundButton::VoiceRoundButton(char32_t glyph, int side, qreal iconSize, QWidget* parent)
    : QWidget(parent), _glyph(glyph), _iconSize(iconSize), _fill(0, 0, 0, 0), _ink(Qt::white) {
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
}

void VoiceRoundButton::setGlyph(char32_t glyph) {
    _glyph = glyph;
    update();
}

void VoiceRoundButton::setColors(const QColor& fill, const QColor& ink) {
    _fill = fill;
    _ink = ink;
    update();
}

void VoiceRoundButton::click() {
    emit clicked();
}

void VoiceRoundButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_fill);
    // Inset by half a pixel beyond _inset, so antialiased edges stay inside the widget. A negative
    // _radius draws a circle.
    const QRectF box =
        QRectF(rect()).adjusted(_inset + 0.5, _inset + 0.5, -_inset - 0.5, -_inset - 0.5);
    if (_radius < 0)
        p.drawEllipse(box);
    else
        p.drawRoundedRect(box, _radius, _radius);
    p.setPen(_ink);
    p.setFont(DunapFonts::icons(_iconSize));
    // The glyph is centred over the whole widget, not the inset box.
    p.drawText(rect(), Qt::AlignCenter, DunapFonts::glyph(_glyph));
}

void VoiceRoundButton::mousePressEvent(QMouseEvent* event) {
    event->accept();  // not a press on the tile below
}

void VoiceRoundButton::mouseReleaseEvent(QMouseEvent* event) {
    // A press dragged off and released outside sends no click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    event->accept();
}

VoiceTileBorder::VoiceTileBorder(qreal radius, Clock& clock, Clock::Duration duration,
                                 QEasingCurve curve, QWidget* parent)
    : QWidget(parent),
      _radius(radius),
      _look(new VoiceAnimatedLook(clock, duration, std::move(curve), this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The border lies over the whole tile: a change repaints only the band it is drawn in, not
    // the video, avatar and chips under the middle.
    connect(_look, &VoiceAnimatedLook::changed, this, [this] {
        // Covers both the old and the new stroke, plus 2 px. Example: going from 1 to 2 gives band
        // 4, a stroke 8 wide centred on the edge, so 4 px inside are repainted.
        const qreal band = std::max<qreal>(_look->value(), _paintedWidth) + 2;
        _paintedWidth = _look->value();
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), _radius, _radius);
        QPainterPathStroker stroker;
        stroker.setWidth(band * 2);
        // Clipped to the widget, since half the stroke lies outside it.
        update(QRegion(stroker.createStroke(outline).toFillPolygon().toPolygon()) & rect());
    });
}

void VoiceTileBorder::setBorder(const QColor& color, qreal width) {
    _look->setTarget(color, width);
}

void VoiceTileBorder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal width = _look->value();
    QPen pen(_look->color(), width);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Inset by half the pen width so the stroke's outer edge lies on the widget's edge.
    const qreal half = width / 2;
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), _radius, _radius);
}

void VoicePressable::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void VoicePressable::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left release inside the rect with a callback set counts as a tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
        onTap();
}
