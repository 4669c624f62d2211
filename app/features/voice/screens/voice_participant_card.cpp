/*
 * Renders one participant of the call grid as a rounded tile. It shows their camera or screen
 * share when a track is available, and their avatar otherwise. Around that sit a live chip, a
 * "cannot be shown" chip, an options button, and a name chip with status badges. The border is
 * styled by speaking, sharing and hover state. setParticipant and setLarge feed refresh(), which
 * reads the VoiceProvider for tracks, watch state, codec support and local mute, then updates
 * every part. Re-placement is skipped unless _placementKey() has changed, and the tile repaints
 * only when the backdrop flips between video and avatar. The options button and a secondary tap
 * both open the participant action dialog.
 */
#include "features/voice/screens/voice_participant_card.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_plain_text.h"
#include "core/widgets/start_end_margins.h"
#include "features/voice/screens/participant_action_dialog.h"
#include "features/voice/state/voice_provider.h"
#include "livekit/video_view.h"

namespace {
// Shared by the painted background, the video mask and the border widget, so all three round their
// corners alike.
constexpr qreal cardCornerRadius = 14;
const QColor tileBackground(0x12, 0x19, 0x26);
// A near-black backdrop sits behind video, so the letterbox bars of a contained share read as
// black. tileBackground shows behind the avatar.
const QColor videoBackdrop(0x05, 0x07, 0x0B);
const QColor localMuteAmber(0xFF, 0xC1, 0x07);
}  // namespace

VoiceParticipantCard::VoiceParticipantCard(AppScope& scope, QWidget* parent)
    : VoiceTapTile(scope.voiceProvider().clock(), parent),
      _scope(scope),
      _video(new livekit::VideoView(this)),
      _avatar(new DunapAvatar(this)),
      _liveChip(
          VoiceUi::chip(this, VoiceUi::red(), Qt::white, QString(), VoiceUi::Icon::screenShare)),
      _undecodableChip(VoiceUi::chip(this, QColor(0, 0, 0, 0x8C), Qt::white, QString())),
      _options(new VoiceRoundButton(VoiceUi::Icon::moreHoriz, 28, 18, this)),
      _optionsOpacity(new QGraphicsOpacityEffect(_options)),
      _optionsLook(new VoiceAnimatedLook(scope.voiceProvider().clock(),
                                         std::chrono::milliseconds(140), QEasingCurve::Linear,
                                         this)),
      _nameChip(nullptr),
      _border(new VoiceTileBorder(cardCornerRadius, scope.voiceProvider().clock(),
                                  std::chrono::milliseconds(160), VoiceUi::easeOut(), this)) {
    // All three animations share the provider's clock: the tile's hover, the options fade (140 ms,
    // linear) and the border (160 ms, ease-out).
    setObjectName(QStringLiteral("voice_participant_card"));
    setCursor(Qt::PointingHandCursor);
    _video->setObjectName(QStringLiteral("voice_card_video"));
    // Hidden until refresh() finds a track.
    _video->hide();
    _avatar->setObjectName(QStringLiteral("voice_card_avatar"));
    _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    _liveChip->setObjectName(QStringLiteral("voice_card_live"));
    _undecodableChip->setObjectName(QStringLiteral("voice_card_video_unsupported"));
    _options->setObjectName(QStringLiteral("voice_card_options"));
    _options->setCornerRadius(8);
    _options->setColors(QColor(0, 0, 0, 0x8C), Qt::white);
    _options->setGraphicsEffect(_optionsOpacity);
    // 45 % at rest, full while hovered.
    _optionsLook->setTarget(Qt::transparent, 0.45);
    // Set directly to the target value, so the button starts at 45 % instead of fading in from
    // full opacity.
    _optionsOpacity->setOpacity(0.45);
    connect(_optionsLook, &VoiceAnimatedLook::changed, this,
            [this] { _optionsOpacity->setOpacity(_optionsLook->value()); });
    connect(_options, &VoiceRoundButton::clicked, this, &VoiceParticipantCard::_openDialog);
    // A secondary tap opens the same dialog as the options button.
    onSecondaryTap = [this] {
        _openDialog();
    };
    // The video view takes no input: taps reach the tile.
    _video->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VoiceParticipantCard::setParticipant(const VoiceStateDto& participant) {
    _participant = participant;
    refresh();
}

void VoiceParticipantCard::setLarge(bool isLarge) {
    // Skips refresh() when the size class is unchanged. Only the avatar radius depends on it.
    if (_isLarge == isLarge) return;
    _isLarge = isLarge;
    refresh();
}

std::shared_ptr<livekit::VideoTrack> VoiceParticipantCard::videoTrack() const {
    // Returns a track only while the video view is visible relative to the card. A track left on a
    // hidden view is reported as none.
    return _video->isVisibleTo(this) ? _video->track() : nullptr;
}

bool VoiceParticipantCard::showsAvatar() const {
    return _avatar->isVisibleTo(this);
}

bool VoiceParticipantCard::showsLiveChip() const {
    return _liveChip->isVisibleTo(this);
}

qreal VoiceParticipantCard::optionsOpacity() const {
    // The opacity the fade is heading toward. shownOptionsOpacity() gives the value applied right
    // now, which lags behind during the 140 ms fade.
    return _optionsLook->targetValue();
}

qreal VoiceParticipantCard::shownOptionsOpacity() const {
    return _optionsOpacity->opacity();
}

QColor VoiceParticipantCard::shownBorderColor() const {
    return static_cast<VoiceTileBorder*>(_border)->shownColor();
}

qreal VoiceParticipantCard::shownBorderWidth() const {
    return static_cast<VoiceTileBorder*>(_border)->shownWidth();
}

void VoiceParticipantCard::refresh() {
    VoiceProvider& voice = _scope.voiceProvider();
    const VoiceStateDto& p = _participant;
    const bool speaking = p.isSpeaking;
    const bool sharing = p.isScreenSharing;

    // The checks run in priority order: speaking, then sharing, then hover, then rest. A
    // participant who is speaking while sharing gets the green border at width 2.5, not the teal
    // one.
    if (speaking) {
        _borderColor = VoiceUi::green();
        _borderWidth = 2.5;
    } else if (sharing) {
        _borderColor = VoiceUi::withAlpha(VoiceUi::teal(), 0.7);
        _borderWidth = 1;
    } else if (isHovered()) {
        _borderColor = VoiceUi::withAlpha(Qt::white, 0.16);
        _borderWidth = 1;
    } else {
        _borderColor = QColor(0xFF, 0xFF, 0xFF, 0x0E);
        _borderWidth = 1;
    }
    static_cast<VoiceTileBorder*>(_border)->setBorder(_borderColor, _borderWidth);

    // A share the user stopped watching is never looked up: the lookup would subscribe.
    std::shared_ptr<livekit::VideoTrack> track;
    try {
        // A share takes precedence over the camera. While sharing, the camera is not looked up
        // even if it is on, so an unwatched share leaves the tile on the avatar.
        if (sharing) {
            if (voice.isWatchingScreenShare(p.userId)) track = voice.getScreenShareTrack(p.userId);
        } else if (p.isCameraEnabled) {
            track = voice.getCameraTrack(p.userId);
        }
    } catch (...) {
        track.reset();
    }
    _video->setTrack(track);
    // A share is fitted whole, with letterboxing; a camera fills the tile and is cropped.
    _video->setFit(sharing ? livekit::VideoView::Fit::Contain : livekit::VideoView::Fit::Cover);
    // Worked out before setVisible changes the view, by comparing the old visibility with the new
    // one. paintEvent picks its backdrop from that visibility, so a flip needs a repaint.
    const bool backdropChanged = _video->isVisibleTo(this) != (track != nullptr);
    _video->setVisible(track != nullptr);
    _avatar->setVisible(track == nullptr);
    _avatar->setAvatarFileId(p.avatarFileId);
    _avatar->setUsername(p.username);
    // The large size class uses a 52-pixel radius, the normal one 38.
    _avatar->setRadius(_isLarge ? 52 : 38);
    _avatar->setSpeaking(speaking);

    _liveChip->setVisible(sharing);
    VoiceUi::setChipText(_liveChip, _scope.appLocalizations().t(QStringLiteral("voice.live")));
    // A camera or share that arrives in a codec nothing here decodes: said, not a black tile.
    _undecodableChip->setVisible(
        !track && (sharing ? voice.isVideoUndecodable(p.userId, livekit::TrackSource::ScreenShare)
                           : p.isCameraEnabled &&
                                 voice.isVideoUndecodable(p.userId, livekit::TrackSource::Camera)));
    VoiceUi::setChipText(_undecodableChip,
                         _scope.appLocalizations().t(QStringLiteral("voice.videoCannotBeShown")));

    // Rebuilt on every refresh. The order here does not affect display, since the labels were
    // created in a fixed order and are only shown or hidden.
    _badges.clear();
    if (speaking) _badges << VoiceUi::Icon::graphicEq;
    if (voice.isParticipantLocallyMuted(p.userId)) _badges << VoiceUi::Icon::volumeOff;
    if (p.isMuted || p.isServerMuted) _badges << VoiceUi::Icon::micOff;
    if (p.isDeafened) _badges << VoiceUi::Icon::headsetOff;
    _updateNameChip();
    // The holder notifies many times a second (speaking, the latency poll): only what moved is
    // placed again, and the tile itself repaints only when its backdrop changes.
    if (_placementKey() != _placeKey) _place();
    if (backdropChanged) update();
}

void VoiceParticipantCard::_updateNameChip() {
    // Built lazily on first use and then reused, so later refreshes only toggle badges and update
    // the name.
    if (!_nameChip) {
        _nameChip = new QFrame(this);
        _nameChip->setObjectName(QStringLiteral("voice_card_name_chip"));
        _nameChip->setAttribute(Qt::WA_StyledBackground);
        _nameChip->setAttribute(Qt::WA_TransparentForMouseEvents);
        _nameChip->setStyleSheet(QStringLiteral(
            "#voice_card_name_chip { background: rgba(0, 0, 0, 140); border-radius: 8px; }"));
        auto* row = new QHBoxLayout(_nameChip);
        setStartEndMargins(_nameChip, row, 8, 4, 9, 4);
        row->setSpacing(5);
        // Every badge is made once, in the order they read, and shown while it applies.
        const std::pair<char32_t, QColor> kinds[] = {{VoiceUi::Icon::graphicEq, VoiceUi::green()},
                                                     {VoiceUi::Icon::volumeOff, localMuteAmber},
                                                     {VoiceUi::Icon::micOff, VoiceUi::red()},
                                                     {VoiceUi::Icon::headsetOff, VoiceUi::red()}};
        for (const auto& [glyph, ink] : kinds) {
            QLabel* badge = VoiceUi::iconLabel(glyph, 15, ink, _nameChip);
            // The object name carries the glyph's code point in hexadecimal, which gives each of
            // the four badges a distinct name.
            badge->setObjectName(QStringLiteral("voice_card_badge_%1").arg(quint32(glyph), 0, 16));
            badge->hide();
            row->addWidget(badge);
            _badgeLabels.insert(glyph, badge);
        }
        _name = new DunapLabel(_nameChip);
        _name->setObjectName(QStringLiteral("voice_card_name"));
        _name->setFont(DunapFonts::text(12.5, QFont::DemiBold));
        _name->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        row->addWidget(_name);
        _nameChip->show();
    }
    for (auto it = _badgeLabels.cbegin(); it != _badgeLabels.cend(); ++it)
        it.value()->setVisible(_badges.contains(it.key()));
    const QString full = VoiceUi::displayName(_participant);
    // The name and its tooltip are set only when the display name actually changes.
    if (full != _shownName) {
        _shownName = full;
        VoiceUi::showName(_name, full, 160);
        DunapPlainText::setToolTip(_name, full);
    }
    // Resizes the chip after badges are toggled, so its size hint, which is part of the placement
    // key, reflects the new set of badges.
    _nameChip->adjustSize();
}

// What the positions of the card's parts depend on.
QString VoiceParticipantCard::_placementKey() const {
    // Joins every input of _place() into one string. For example, a 300×200 left-to-right card
    // with a 76-pixel avatar, a 120-pixel name chip and an 80-pixel live chip gives
    // "300|200|76|120|80|0". Any change, such as a badge widening the name chip, forces a new
    // placement.
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(width())
        .arg(height())
        .arg(_avatar->width())
        .arg(_nameChip ? _nameChip->sizeHint().width() : 0)
        .arg(_liveChip->sizeHint().width())
        .arg(int(layoutDirection()));
}

void VoiceParticipantCard::_place() {
    const QRect area = rect();
    // Records the key first, so the next refresh() compares against the inputs of this placement.
    _placeKey = _placementKey();
    _video->setGeometry(area);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(area), cardCornerRadius, cardCornerRadius);
    // The mask cuts the video view to the card's rounded outline. Without it, the view's square
    // corners would cover the tile's rounded corners.
    _video->setMask(QRegion(clip.toFillPolygon().toPolygon()));
    _avatar->move(area.center() - QPoint(_avatar->width() / 2, _avatar->height() / 2));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    auto atStart = [&](QWidget* w, int inset, int y) {
        w->adjustSize();
        // Start is mirrored in right-to-left layouts. With a card 300 pixels wide, an 80-pixel
        // chip and an inset of 10, x is 210 in right-to-left and 10 in left-to-right.
        const int x = rtl ? area.width() - inset - w->width() : inset;
        w->move(x, y);
    };
    auto atEnd = [&](QWidget* w, int inset, int y) {
        w->adjustSize();
        const int x = rtl ? inset : area.width() - inset - w->width();
        w->move(x, y);
    };
    atStart(_liveChip, 10, 10);
    _undecodableChip->adjustSize();
    // Centred horizontally regardless of direction. A 120-pixel chip on a 300-pixel card sits at x
    // 90.
    _undecodableChip->move((area.width() - _undecodableChip->width()) / 2, 10);
    atEnd(_options, 8, 8);
    if (_nameChip) {
        _nameChip->adjustSize();
        atStart(_nameChip, 10, area.height() - 10 - _nameChip->height());
    }
    _border->setGeometry(area);
    // The border is raised above the video and chips, and then the options button above the
    // border, so the button is drawn on top of it.
    _border->raise();
    _options->raise();
}

void VoiceParticipantCard::resizeEvent(QResizeEvent* event) {
    VoiceTapTile::resizeEvent(event);
    // The base handler runs first, then everything is placed for the new size, without checking
    // the placement key.
    _place();
}

void VoiceParticipantCard::hoverChanged() {
    // Fades the options button to full opacity on hover and back to 45 % on leave. refresh() then
    // updates the hover border.
    _optionsLook->setTarget(Qt::transparent, isHovered() ? 1.0 : 0.45);
    refresh();
}

void VoiceParticipantCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The backdrop follows the video view's visibility, the same state refresh() uses to decide
    // when to repaint.
    p.setBrush(_video->isVisibleTo(this) ? videoBackdrop : tileBackground);
    p.drawRoundedRect(QRectF(rect()), cardCornerRadius, cardCornerRadius);
}

void VoiceParticipantCard::_openDialog() {
    // Runs the dialog's task detached, so this slot returns without waiting for the dialog to
    // close.
    startDetached(ParticipantActionDialog::show(this, _scope, _participant));
}
