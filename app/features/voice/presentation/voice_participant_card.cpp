/*
 * Shows one call participant as a rounded tile. It displays a screen-share or camera video when a
 * track is available, and the avatar otherwise, with a live chip, a name chip with status badges,
 * an options button and an animated border on top. setParticipant, setLarge and hoverChanged all
 * go through refresh. refresh works out the border, picks the track, switches between video and
 * avatar, collects badges, rebuilds the name chip when its content changed, and places the
 * children. The options button and a secondary tap both open the participant action dialog. The
 * accessor methods report what is currently shown rather than the participant data.
 */
#include "features/voice/presentation/voice_participant_card.h"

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
#include "features/voice/presentation/participant_action_dialog.h"
#include "features/voice/presentation/voice_provider.h"
#include "livekit/video_view.h"

namespace {
// The painted background, the video mask and the border all share this radius, so their corners
// line up.
constexpr qreal cardCornerRadius = 14;
const QColor tileBackground(0x12, 0x19, 0x26);
const QColor videoBackdrop(0x05, 0x07, 0x0B);
// Used only for the badge marking a participant the user muted locally.
const QColor localMuteAmber(0xFF, 0xC1, 0x07);
}  // namespace

// The options fade and the border animate on the voice provider's clock. _nameChip starts null and
// is first built by refresh.
VoiceParticipantCard::VoiceParticipantCard(AppScope& scope, QWidget* parent)
    : VoiceTapTile(scope.voiceProvider().clock(), parent),
      _scope(scope),
      _video(new livekit::VideoView(this)),
      _avatar(new DunapAvatar(this)),
      _liveChip(VoiceUi::chip(this, VoiceUi::red(), Qt::white, QString(), VoiceUi::Icon::screenShare)),
      _options(new VoiceRoundButton(VoiceUi::Icon::moreHoriz, 28, 18, this)),
      _optionsOpacity(new QGraphicsOpacityEffect(_options)),
      _optionsLook(new VoiceAnimatedLook(scope.voiceProvider().clock(), std::chrono::milliseconds(140),
                                         QEasingCurve::Linear, this)),
      _nameChip(nullptr),
      _border(new VoiceTileBorder(cardCornerRadius, scope.voiceProvider().clock(), std::chrono::milliseconds(160),
                                  VoiceUi::easeOut(), this)) {
    setObjectName(QStringLiteral("voice_participant_card"));
    setCursor(Qt::PointingHandCursor);
    _video->setObjectName(QStringLiteral("voice_card_video"));
    _video->hide();
    _avatar->setObjectName(QStringLiteral("voice_card_avatar"));
    _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    _liveChip->setObjectName(QStringLiteral("voice_card_live"));
    _options->setObjectName(QStringLiteral("voice_card_options"));
    _options->setCornerRadius(8);
    _options->setColors(QColor(0, 0, 0, 0x8C), Qt::white);
    _options->setGraphicsEffect(_optionsOpacity);
    // 45 % at rest, full while hovered.
    _optionsLook->setTarget(Qt::transparent, 0.45);
    // The opacity is also set directly, so the button starts at 45% without waiting for the
    // animation's first change.
    _optionsOpacity->setOpacity(0.45);
    connect(_optionsLook, &VoiceAnimatedLook::changed, this, [this] { _optionsOpacity->setOpacity(_optionsLook->value()); });
    connect(_options, &VoiceRoundButton::clicked, this, &VoiceParticipantCard::_openDialog);
    // A secondary tap opens the same dialog as the options button.
    onSecondaryTap = [this] { _openDialog(); };
    // The video view takes no input: taps reach the tile.
    _video->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VoiceParticipantCard::setParticipant(const VoiceStateDto& participant) {
    _participant = participant;
    refresh();
}

void VoiceParticipantCard::setLarge(bool isLarge) {
    // Setting the same size again skips the full refresh.
    if (_isLarge == isLarge) return;
    _isLarge = isLarge;
    refresh();
}

std::shared_ptr<livekit::VideoTrack> VoiceParticipantCard::videoTrack() const {
    // Reports a track only while the video view is shown; while the avatar is shown this returns
    // null.
    return _video->isVisibleTo(this) ? _video->track() : nullptr;
}

bool VoiceParticipantCard::showsAvatar() const {
    return _avatar->isVisibleTo(this);
}

bool VoiceParticipantCard::showsLiveChip() const {
    return _liveChip->isVisibleTo(this);
}

qreal VoiceParticipantCard::optionsOpacity() const {
    // This is the value the fade is heading to. shownOptionsOpacity gives the value currently
    // applied.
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

    // The border is chosen in order of priority: speaking, then sharing, then hovered, then idle.
    // For example, a speaking participant who also shares gets the green 2.5 px border, not the
    // teal one.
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
    // Any exception from a lookup leaves no track, so the tile falls back to the avatar.
    try {
        if (sharing) {
            // A sharer whose share is not being watched shows the avatar even if their camera is
            // on, because the camera branch is skipped while sharing.
            if (voice.isWatchingScreenShare(p.userId)) track = voice.getScreenShareTrack(p.userId);
        } else if (p.isCameraEnabled) {
            track = voice.getCameraTrack(p.userId);
        }
    } catch (...) {
        track.reset();
    }
    _video->setTrack(track);
    // Contain keeps a whole shared screen visible. Cover fills the tile with camera video and
    // crops the overflow.
    _video->setFit(sharing ? livekit::VideoView::Fit::Contain : livekit::VideoView::Fit::Cover);
    // Exactly one of the video view and the avatar is visible at a time.
    _video->setVisible(track != nullptr);
    _avatar->setVisible(track == nullptr);
    _avatar->setAvatarFileId(p.avatarFileId);
    _avatar->setUsername(p.username);
    // The avatar radius is 52 on a large card and 38 otherwise.
    _avatar->setRadius(_isLarge ? 52 : 38);
    _avatar->setSpeaking(speaking);

    _liveChip->setVisible(sharing);
    VoiceUi::setChipText(_liveChip, _scope.appLocalizations().t(QStringLiteral("voice.live")));

    // Badges are rebuilt from scratch in a fixed order (speaking, locally muted, mic off,
    // deafened), and the name chip shows them in that order before the name.
    _badges.clear();
    if (speaking) _badges << VoiceUi::Icon::graphicEq;
    if (voice.isParticipantLocallyMuted(p.userId)) _badges << VoiceUi::Icon::volumeOff;
    // A self mute and a server mute show the same mic-off badge.
    if (p.isMuted || p.isServerMuted) _badges << VoiceUi::Icon::micOff;
    if (p.isDeafened) _badges << VoiceUi::Icon::headsetOff;
    _rebuildNameChip();
    _place();
    // The repaint is needed because the background colour depends on whether the video is visible.
    update();
}

void VoiceParticipantCard::_rebuildNameChip() {
    // The holder notifies often (the latency poll): rebuild only what changed.
    QString key = VoiceUi::displayName(_participant);
    // The key is the display name followed by "|" and the code of each badge. Any change in the
    // name or in the badges, or in their order, gives a new key.
    for (char32_t badge : _badges) key += QLatin1Char('|') + QString::number(badge);
    if (_nameChip && key == _nameChipKey) return;
    _nameChipKey = key;
    VoiceUi::discard(_nameChip);
    _nameChip = new QFrame(this);
    _nameChip->setObjectName(QStringLiteral("voice_card_name_chip"));
    _nameChip->setAttribute(Qt::WA_StyledBackground);
    // The chip ignores the mouse so taps on it reach the tile.
    _nameChip->setAttribute(Qt::WA_TransparentForMouseEvents);
    _nameChip->setStyleSheet(
        QStringLiteral("#voice_card_name_chip { background: rgba(0, 0, 0, 140); border-radius: 8px; }"));
    auto* row = new QHBoxLayout(_nameChip);
    row->setContentsMargins(8, 4, 9, 4);
    row->setSpacing(5);
    for (char32_t badge : _badges) {
        QColor ink = VoiceUi::red();
        if (badge == VoiceUi::Icon::graphicEq) ink = VoiceUi::green();
        if (badge == VoiceUi::Icon::volumeOff) ink = localMuteAmber;
        row->addWidget(VoiceUi::iconLabel(badge, 15, ink, _nameChip));
    }
    auto* name = new DunapLabel(_nameChip);
    name->setObjectName(QStringLiteral("voice_card_name"));
    name->setFont(DunapFonts::text(12.5, QFont::DemiBold));
    name->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    const QString full = VoiceUi::displayName(_participant);
    // A name wider than 160 px is cut off at the end, and the full name stays available in the
    // tooltip.
    name->setText(name->fontMetrics().elidedText(full, Qt::ElideRight, 160));
    DunapPlainText::setToolTip(name, full);
    row->addWidget(name);
    // A child created after its parent is already shown stays hidden until show() is called on it.
    _nameChip->show();
}

void VoiceParticipantCard::_place() {
    const QRect area = rect();
    _video->setGeometry(area);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(area), cardCornerRadius, cardCornerRadius);
    // The mask clips the video to the card's rounded corners, using a polygon approximation of the
    // rounded rectangle.
    _video->setMask(QRegion(clip.toFillPolygon().toPolygon()));
    _avatar->move(area.center() - QPoint(_avatar->width() / 2, _avatar->height() / 2));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // atStart and atEnd mirror for right-to-left layouts. For example, on a 300 px card a 60 px
    // chip with a 10 px inset goes to x 10 in left-to-right and x 230 in right-to-left.
    auto atStart = [&](QWidget* w, int inset, int y) {
        w->adjustSize();
        const int x = rtl ? area.width() - inset - w->width() : inset;
        w->move(x, y);
    };
    auto atEnd = [&](QWidget* w, int inset, int y) {
        w->adjustSize();
        const int x = rtl ? inset : area.width() - inset - w->width();
        w->move(x, y);
    };
    atStart(_liveChip, 10, 10);
    atEnd(_options, 8, 8);
    if (_nameChip) {
        _nameChip->adjustSize();
        // The name chip sits at the bottom-start corner, 10 px from both edges.
        atStart(_nameChip, 10, area.height() - 10 - _nameChip->height());
    }
    // The border is raised above the video and the chips. The options button is raised last so it
    // stays above the border and can still be clicked.
    _border->setGeometry(area);
    _border->raise();
    _options->raise();
}

void VoiceParticipantCard::resizeEvent(QResizeEvent* event) {
    VoiceTapTile::resizeEvent(event);
    // Resizing only places the children again; the content is left as it is.
    _place();
}

void VoiceParticipantCard::hoverChanged() {
    // Hover fades the options button between 45% and full opacity, and refresh picks the hover
    // border when the participant is neither speaking nor sharing.
    _optionsLook->setTarget(Qt::transparent, isHovered() ? 1.0 : 0.45);
    refresh();
}

void VoiceParticipantCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A near-black backdrop shows around contained video; the regular tile colour shows behind the
    // avatar.
    p.setBrush(_video->isVisibleTo(this) ? videoBackdrop : tileBackground);
    p.drawRoundedRect(QRectF(rect()), cardCornerRadius, cardCornerRadius);
}

void VoiceParticipantCard::_openDialog() {
    // The dialog task runs detached, so this returns at once without waiting for the dialog to
    // close.
    startDetached(ParticipantActionDialog::show(this, _scope, _participant));
}
