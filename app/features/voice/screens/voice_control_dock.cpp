/*
 * Lays out and paints a floating, rounded row of call controls: seven round DockButtons, a thin
 * divider and an EndCallPill. The constructor creates the buttons in a fixed order and binds their
 * taps to voice-holder actions or dialogs. refresh() runs on each change from the voice holder or
 * localizations and pushes glyphs, tooltips and active states into the buttons by index. It ends
 * with _layout(), which resizes also calls. _layout() picks a compact or roomy spacing, scales the
 * whole row down when the dock is too narrow and places each child by hand. paintEvent draws only
 * the shadowed frame behind them.
 */
#include "features/voice/screens/voice_control_dock.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_fonts.h"
#include "core/utils/async.h"
#include "features/server/state/server_provider.h"
#include "features/voice/screens/audio_device_selector_dialog.h"
#include "features/voice/screens/screen_share_preset_dialog.h"
#include "features/voice/screens/voice_layout_selector_dialog.h"
#include "features/voice/screens/voice_ui.h"
#include "features/voice/state/voice_provider.h"

namespace {
const QColor neutralActive(0x1C, 0x26, 0x38);
const QColor restingFill(0x22, 0x2B, 0x3A);
const QColor restingFillHover(0x2C, 0x37, 0x49);
const QColor restingIcon(0xC4, 0xCD, 0xD9);
const QColor restingIconHover(0xE6, 0xEB, 0xF1);
constexpr int buttonSide = 42;
// The dock's fixed height: 8 + 42 + 8 + 20 = 78 px, which is the frame's padding around one button
// plus 20 px of space below the frame.
constexpr int dockHeight = 8 + buttonSide + 8 + 20;
}  // namespace

// The red pill that ends the call: an icon, and its text when the dock is wide.
class EndCallPill : public QWidget {
  public:
    explicit EndCallPill(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("voice_dock_end_call_button"));
        setCursor(Qt::PointingHandCursor);
    }
    // The dock calls this at every layout pass; equal input returns early, so resizing does not
    // repaint the pill needlessly.
    void set(const QString& text, bool showText) {
        if (text == _text && showText == _showText) return;
        _text = text;
        _showText = showText;
        setToolTip(text);
        update();
    }
    bool showsText() const { return _showText; }
    // The natural width at scale 1.
    int naturalWidth() const {
        const int pad = _showText ? 16 : 12;
        int width = pad * 2 + 19;
        if (_showText)
            width +=
                7 + QFontMetrics(DunapFonts::text(13, QFont::DemiBold)).horizontalAdvance(_text);
        return width;
    }
    void setScale(qreal scale) { _scale = scale; }
    std::function<void()> onTap;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(VoiceUi::red());
        // Every length is multiplied by the dock's scale, so the pill shrinks in step with the
        // geometry _layout gave it.
        const qreal radius = 20 * _scale;
        p.drawRoundedRect(QRectF(rect()), radius, radius);
        p.setPen(Qt::white);
        const qreal pad = (_showText ? 16 : 12) * _scale;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // The icon sits at the start edge: pad from the left, or pad plus its width from the right
        // in right-to-left.
        QRectF icon(rtl ? width() - pad - 19 * _scale : pad, 0, 19 * _scale, height());
        p.setFont(DunapFonts::icons(19 * _scale));
        p.drawText(icon, Qt::AlignCenter, DunapFonts::glyph(VoiceUi::Icon::callEnd));
        if (_showText) {
            p.setFont(DunapFonts::text(13 * _scale, QFont::DemiBold));
            // The text starts after the padding, the icon and the 7 px gap. In right-to-left the
            // rect begins at 0 and is right-aligned, so the text ends where the icon's gap begins.
            const qreal start = pad + (19 + 7) * _scale;
            const QRectF text(rtl ? 0 : start, 0, width() - start, height());
            // Absolute: the painter mirrors a plain left/right itself in right-to-left.
            p.drawText(
                text, Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                _text);
        }
    }
    // Accepting the press makes Qt deliver the matching release to this widget and keeps the press
    // from reaching the dock.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    // onTap is optional; the tap fires only for a left release inside the pill.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            onTap)
            onTap();
    }

  private:
    QString _text;
    bool _showText = true;
    qreal _scale = 1;
};

VoiceControlDock::DockButton::DockButton(const QString& objectName, Clock& clock, QWidget* parent)
    : QWidget(parent),
      _fill(new VoiceAnimatedLook(clock, std::chrono::milliseconds(140), QEasingCurve::Linear,
                                  this)) {
    setObjectName(objectName);
    // Each animation step of the fill asks for a repaint, which paints the colour reached so far.
    connect(_fill, &VoiceAnimatedLook::changed, this, qOverload<>(&QWidget::update));
    setCursor(Qt::PointingHandCursor);
    resize(buttonSide, buttonSide);  // the dock scales it down when short of room
}

// The early return needs all five inputs to match; a change to any one of them resets the fill
// target and repaints.
void VoiceControlDock::DockButton::set(char32_t glyph, const QString& toolTip, bool isActive,
                                       std::optional<QColor> activeColor,
                                       std::optional<QColor> activeIconColor) {
    // Set again at every notification of the holder: only a change repaints.
    if (glyph == _glyph && isActive == _isActive && activeColor == _activeColor &&
        activeIconColor == _activeIconColor && toolTip == this->toolTip())
        return;
    _glyph = glyph;
    setToolTip(toolTip);
    _isActive = isActive;
    _activeColor = activeColor;
    _activeIconColor = activeIconColor;
    // The animation heads from the colour shown now toward the new target over 140 ms, so a state
    // change fades instead of jumping.
    _fill->setTarget(background());
    update();
}

QColor VoiceControlDock::DockButton::background() const {
    // An active button without its own colour falls back to the shared neutral active fill; hover
    // only matters while inactive.
    if (_isActive) return _activeColor.value_or(neutralActive);
    return _isHovered ? restingFillHover : restingFill;
}

QColor VoiceControlDock::DockButton::shownBackground() const {
    return _fill->color();
}

QColor VoiceControlDock::DockButton::iconColor() const {
    // Active icons are white unless the caller gave a colour; resting icons brighten on hover.
    if (_isActive) return _activeIconColor.value_or(QColor(Qt::white));
    return _isHovered ? restingIconHover : restingIcon;
}

void VoiceControlDock::DockButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(shownBackground());
    // Inset by half a pixel so the antialiased edge of the circle stays inside the widget's rect.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    p.setPen(iconColor());
    // The glyph scales with the button: 20 at the full 42 px side, and about 18 when the dock
    // shrinks it to 38 px.
    p.setFont(DunapFonts::icons(20.0 * width() / buttonSide));
    p.drawText(rect(), Qt::AlignCenter, DunapFonts::glyph(_glyph));
}

void VoiceControlDock::DockButton::enterEvent(QEnterEvent* event) {
    _isHovered = true;
    // Hover changes only the resting fill, but the target is set again so the animation runs
    // either way.
    _fill->setTarget(background());
    update();
    QWidget::enterEvent(event);
}

void VoiceControlDock::DockButton::leaveEvent(QEvent* event) {
    _isHovered = false;
    _fill->setTarget(background());
    update();
    QWidget::leaveEvent(event);
}

// Accepted so that the release comes back to this button; see mouseReleaseEvent.
void VoiceControlDock::DockButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

// Releasing outside the circle's rect, after a drag, does not tap.
void VoiceControlDock::DockButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
        onTap();
}

VoiceControlDock::VoiceControlDock(AppScope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _divider(new QWidget(this)), _endCall(new EndCallPill(this)) {
    setObjectName(QStringLiteral("voice_control_dock"));
    setFixedHeight(dockHeight);
    // A zero minimum width lets the dock shrink freely; _layout scales the row down instead of the
    // layout clipping it.
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const char* names[] = {"voice_dock_mic_button",
                           "voice_dock_deafen_button",
                           "voice_dock_camera_button",
                           "voice_dock_screen_share_button",
                           "voice_dock_layout_switcher_button",
                           "voice_dock_noise_suppression_button",
                           "voice_dock_audio_devices_button"};
    // The button order fixes every index used below and in refresh(): 0 mic, 1 deafen, 2 camera, 3
    // screen share, 4 layout, 5 noise suppression, 6 audio devices.
    for (const char* name : names)
        _buttons << new DockButton(QLatin1String(name), _scope.voiceProvider().clock(), this);
    _divider->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 30);"));

    // Nothing here waits for the holder: the dock follows its state.
    VoiceProvider* voice = &_scope.voiceProvider();
    // The lambdas capture the holder's pointer rather than the dock, because these taps need only
    // the holder.
    _buttons[0]->onTap = [voice] {
        startDetached(voice->toggleMute());
    };
    _buttons[1]->onTap = [voice] {
        startDetached(voice->toggleDeafen());
    };
    _buttons[2]->onTap = [voice] {
        startDetached(voice->toggleCamera());
    };
    _buttons[3]->onTap = [this, voice] {
        try {
            // The branch follows the state the button was last built with, so a tap does what the
            // shown icon and tooltip offer, even if the holder has changed since.
            if (_sharingAtBuild)
                startDetached(voice->stopScreenShare());
            else
                startDetached(ScreenSharePresetDialog::show(this, _scope.voiceProvider(),
                                                            &_scope.appLocalizations()));
        } catch (...) {
            // Nothing leaves a tap handler; the started tasks report their own failures.
        }
    };
    _buttons[4]->onTap = [this] {
        startDetached(VoiceLayoutSelectorDialog::show(this, _scope.voiceProvider(),
                                                      &_scope.appLocalizations()));
    };
    _buttons[5]->onTap = [voice] {
        startDetached(voice->toggleNoiseSuppression());
    };
    _buttons[6]->onTap = [this] {
        startDetached(AudioDeviceSelectorDialog::show(this, _scope.voiceProvider(),
                                                      _scope.appLocalizations()));
    };
    // The pill's tap runs the dock's own end-call step, which tells the server holder before
    // leaving.
    _endCall->onTap = [this] {
        _endCall_();
    };

    // Both connections run before the first refresh(), so no change between construction and
    // connection is missed.
    connect(voice, &VoiceProvider::changed, this, &VoiceControlDock::refresh);
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this,
            &VoiceControlDock::refresh);
    refresh();
}

QWidget* VoiceControlDock::endCallButton() const {
    return _endCall;
}

bool VoiceControlDock::endCallShowsText() const {
    return _endCall->showsText();
}

void VoiceControlDock::refresh() {
    const VoiceProvider& voice = _scope.voiceProvider();
    const AppLocalizations& l10n = _scope.appLocalizations();
    auto t = [&l10n](const char* key) {
        return l10n.t(QLatin1String(key));
    };
    // Mute is shown as active, in red, while muted; the tooltip names the action a tap would take.
    _buttons[0]->set(voice.isMuted() ? VoiceUi::Icon::micOff : VoiceUi::Icon::mic,
                     voice.isMuted() ? t("voice.unmuteMic") : t("voice.muteMic"), voice.isMuted(),
                     VoiceUi::red());
    _buttons[1]->set(voice.isDeafened() ? VoiceUi::Icon::headsetOff : VoiceUi::Icon::headset,
                     voice.isDeafened() ? t("voice.undeafenAudio") : t("voice.deafenAudio"),
                     voice.isDeafened(), VoiceUi::red());
    // The camera uses an inverted look when on: a white fill with a dark icon.
    _buttons[2]->set(voice.isCameraEnabled() ? VoiceUi::Icon::videocam : VoiceUi::Icon::videocamOff,
                     t("voice.video"), voice.isCameraEnabled(), QColor(Qt::white),
                     QColor(0x10, 0x17, 0x24));
    // Stored for the screen-share tap handler, which must act on what this refresh put on the
    // button.
    _sharingAtBuild = voice.isScreenSharing();
    _buttons[3]->set(_sharingAtBuild ? VoiceUi::Icon::stopScreenShare : VoiceUi::Icon::screenShare,
                     _sharingAtBuild ? t("voice.stopShare") : t("voice.shareScreenTooltip"),
                     _sharingAtBuild, VoiceUi::green(), QColor(Qt::white));
    const VoiceLayoutMode mode = voice.layoutMode();
    // Grid shows the grid glyph, speaker the speaker-focus glyph, and any other mode the
    // present-to-all glyph.
    const char32_t layoutGlyph = mode == VoiceLayoutMode::grid      ? VoiceUi::Icon::gridView
                                 : mode == VoiceLayoutMode::speaker ? VoiceUi::Icon::speakerFocus
                                                                    : VoiceUi::Icon::presentToAll;
    // Any mode other than grid is active; with no fill given, it takes the neutral active fill and
    // a teal icon.
    _buttons[4]->set(layoutGlyph, t("voice.layout.title"), mode != VoiceLayoutMode::grid,
                     std::nullopt, VoiceUi::teal());
    _buttons[5]->set(VoiceUi::Icon::graphicEq, t("voice.smartNoiseSuppression"),
                     voice.noiseSuppressionEnabled(), std::nullopt, VoiceUi::teal());
    // The audio-devices button opens a dialog and is never shown as active.
    _buttons[6]->set(VoiceUi::Icon::tune, t("voice.audioDevices.title"), false);
    // Layout runs after every refresh, because the pill's text, and so its width, can change with
    // the language.
    _layout();
}

void VoiceControlDock::_layout() {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Below 520 px the dock is compact: tighter gaps and padding, and the end-call pill shows its
    // icon only.
    _compact = width() < 520;
    const int gap = _compact ? 6 : 8;
    const int dividerGap = _compact ? 8 : 12;
    const int pad = _compact ? 10 : 14;
    _endCall->set(_scope.appLocalizations().t(QStringLiteral("voice.endCall")), !_compact);
    // The row's unscaled width is seven 42 px buttons, six gaps, two divider gaps, the 1 px
    // divider and the pill.
    const int rowWidth = _buttons.size() * buttonSide + (_buttons.size() - 1) * gap +
                         dividerGap * 2 + 1 + _endCall->naturalWidth();
    // Room is the width minus a 12 px margin on each side and the frame's padding. It is clamped
    // to 1 so the scale stays positive on a tiny dock.
    const int room = std::max(1, width() - 24 - pad * 2);
    // The scale never goes above 1. Example at 400 px: compact, rowWidth = 294 + 36 + 16 + 1 + 43
    // = 390 and room = 400 - 24 - 20 = 356, so the scale is about 0.913.
    _scale = std::min(1.0, static_cast<qreal>(room) / rowWidth);
    const qreal s = _scale;
    // The padding is added unscaled; in the 400 px example the frame is 356 + 20 = 376 px wide and
    // 58 * 0.913, about 53 px, tall.
    const qreal frameWidth = rowWidth * s + pad * 2;
    const qreal frameHeight = (buttonSide + 16) * s;
    // The frame is centred horizontally and its bottom sits 20 px above the dock's bottom edge.
    _frameRect =
        QRectF((width() - frameWidth) / 2, height() - 20 - frameHeight, frameWidth, frameHeight);
    qreal x = 0;
    const qreal top = _frameRect.top() + 8 * s;
    // x is the distance from the row's start along the reading direction. In right-to-left each
    // item is measured back from the frame's right edge, so the order mirrors.
    auto place = [&](QWidget* w, qreal advance, qreal h, qreal y) {
        const qreal left =
            rtl ? _frameRect.right() - pad - x - advance : _frameRect.left() + pad + x;
        w->setGeometry(QRectF(left, y, advance, h).toRect());
        x += advance;
    };
    for (int i = 0; i < _buttons.size(); ++i) {
        place(_buttons[i], buttonSide * s, buttonSide * s, top);
        // No gap follows the last button; the divider gaps take over from there.
        if (i + 1 < _buttons.size()) x += gap * s;
    }
    x += dividerGap * s;
    // The divider keeps at least 1 px of width and is centred vertically against the 42 px button
    // line.
    place(_divider, std::max(1.0, s), 24 * s, top + (buttonSide - 24) * s / 2);
    x += dividerGap * s;
    // The scale is handed over before the pill is placed, so its next paint uses the same factor
    // as its geometry.
    _endCall->setScale(s);
    place(_endCall, _endCall->naturalWidth() * s, buttonSide * s, top);
    // The frame is painted here; the buttons repaint themselves.
    if (_frameRect != _paintedFrame) {
        _paintedFrame = _frameRect;
        update();
    }
}

// The base handler runs first, then a layout pass, because the compact mode, scale and frame all
// depend on the new width.
void VoiceControlDock::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _layout();
}

void VoiceControlDock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A soft shadow under the frame, then the frame itself.
    for (int i = 6; i > 0; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawRoundedRect(_frameRect.adjusted(-i, -i + 3, i, i + 3), 24 + i, 24 + i);
    }
    // The nearly opaque frame body with a faint white outline; radius 24 matches the shadow's
    // innermost layer.
    p.setBrush(QColor(0x10, 0x16, 0x22, 0xF2));
    p.setPen(QPen(QColor(255, 255, 255, 0x14), 1));
    p.drawRoundedRect(_frameRect, 24, 24);
}

void VoiceControlDock::_endCall_() {
    VoiceProvider& voice = _scope.voiceProvider();
    // The server holder is told first, with the channel id read before leaving is started.
    _scope.serverProvider().onVoiceLeft(voice.currentChannelId());
    startDetached(voice.leaveVoice());
}
