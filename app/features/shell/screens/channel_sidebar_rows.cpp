// The channel sidebar's rows: the painted channel tile and the voice participant line.
#include "features/shell/screens/channel_sidebar.h"
#include "features/shell/screens/shell_paint.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <utility>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/ids.h"
#include "core/utils/outside_text.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_bottom_sheet.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_plain_text.h"
#include "core/widgets/dunap_press_gesture.h"
#include "core/widgets/non_blocking_loading_bar.h"
#include "core/widgets/outside_name_line.h"
#include "core/widgets/shell_drawers.h"
#include "core/widgets/syncing_indicator_dot.h"
#include "features/server/screens/channel_context_menu.h"
#include "features/server/screens/create_channel_dialog.h"
#include "features/server/screens/invite_member_dialog.h"
#include "features/server/screens/server_settings_dialog.h"
#include "features/server/state/server_provider.h"
#include "features/shell/screens/shell_icons.h"
#include "features/user/screens/user_control_panel.h"
#include "features/user/state/user_provider.h"
#include "features/voice/screens/participant_action_dialog.h"
#include "features/voice/screens/voice_control_bar.h"
#include "features/voice/state/voice_provider.h"

namespace {
// Fill of a selected tile; its alpha of 0x1F lets the column's own background show through.
const QColor kSelectedBackground(0x66, 0xE3, 0xCD, 0x1F);
// Ink for the name and symbol of a muted, unselected tile, for the muted bell, and for the badge
// of any muted channel, selected or not.
const QColor kMutedInk(0x8E, 0x9A, 0xA8);

using ShellPaint::blend;
}  // namespace

// --- ChannelTile ---------------------------------------------------------------------------

ChannelTile::ChannelTile(AppScope& scope, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _hoverAnimation(new QVariantAnimation(this)),
      _gesture(new DunapPressGesture(this)) {
    setCursor(Qt::PointingHandCursor);
    // Matches the 44 px height of sizeHint; the fixed vertical policy keeps every row that tall
    // while the width follows the column.
    setMinimumHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Hover eases over 140 ms; each step writes _hover, which paintEvent uses to blend the
    // background and inks between rest and hover.
    _hoverAnimation->setDuration(140);
    connect(_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _hover = v.toReal();
        update();
    });
    _gesture->onTap = [this] {
        // Spec's onTap starts empty, so a tile with no spec set yet ignores taps.
        if (_spec.onTap) _spec.onTap();
    };
    // Secondary tap and long press open the same context menu at the press position.
    _gesture->onSecondaryTap = [this](QPoint position) {
        _openContextMenu(position);
    };
    _gesture->onLongPress = [this](QPoint position) {
        _openContextMenu(position);
    };
}

void ChannelTile::setSpec(Spec spec) {
    // A reused tile that now shows another channel: a press begun on the old one ends nowhere.
    if (!ids::exact(spec.channel.id, _spec.channel.id)) _gesture->cancel();
    // The spec is moved in whole; the accessible name follows the shown name so screen readers
    // read the new channel.
    _spec = std::move(spec);
    setAccessibleName(_spec.name);
    update();
}

void ChannelTile::_openContextMenu(QPoint position) {
    // The menu acts on the channel and server of the spec in place at the moment of the press.
    ChannelContextMenu::show(_scope, this, _spec.channel, position, _spec.server);
}

void ChannelTile::enterEvent(QEnterEvent* event) {
    _hovering = true;
    // Restarting from the current _hover instead of 0 or 1 avoids a jump when the pointer leaves
    // mid-fade: leaving at 0.4 animates 0.4 to 1 on entry or 0.4 to 0 here.
    _hoverAnimation->stop();
    _hoverAnimation->setStartValue(_hover);
    _hoverAnimation->setEndValue(1.0);
    _hoverAnimation->start();
    QWidget::enterEvent(event);
}

void ChannelTile::leaveEvent(QEvent* event) {
    _hovering = false;
    _hoverAnimation->stop();
    _hoverAnimation->setStartValue(_hover);
    _hoverAnimation->setEndValue(0.0);
    _hoverAnimation->start();
    QWidget::leaveEvent(event);
}

void ChannelTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // A muted channel looks muted only while unselected; a selected muted tile keeps the selected
    // inks, though its badge and bell stay muted.
    const bool mutedLook = _spec.isMuted && !_spec.isSelected;
    QColor background = Qt::transparent;
    QColor nameInk;
    QColor iconInk;
    if (_spec.isSelected) {
        background = kSelectedBackground;
        nameInk = Qt::white;
        iconInk = _spec.isConnected ? DunapColors::success() : QColor(Qt::white);
    } else {
        // The hover wash grows with _hover: alpha 0x0F at full hover, 7 at 0.5, nothing at rest.
        background = QColor(255, 255, 255, int(0x0F * _hover));
        nameInk = blend(DunapColors::textSecondary(), DunapColors::textPrimary(), _hover);
        iconInk = blend(DunapColors::textMuted(), DunapColors::textSecondary(), _hover);
    }
    // The muted inks override the hover blend, so a muted row's text does not brighten on hover,
    // though its background still does.
    if (mutedLook) {
        nameInk = kMutedInk;
        iconInk = kMutedInk;
        iconInk.setAlphaF(0.6);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(QRectF(rect()), 6, 6);

    // The name gets what is left of `area` once take claims space from the start edge and takeEnd
    // from the end edge; both mirror in right to left.
    QRect area = rect().adjusted(10, 0, -10, 0);
    auto take = [&](int w) {
        // In left to right, take(22) on an area starting at x 10 returns x 10 to 31 and moves the
        // area's start to 32.
        QRect r = rtl ? QRect(area.right() - w + 1, area.top(), w, area.height())
                      : QRect(area.left(), area.top(), w, area.height());
        if (rtl)
            area.setRight(area.right() - w);
        else
            area.setLeft(area.left() + w);
        return r;
    };
    auto takeEnd = [&](int w) {
        QRect r = rtl ? QRect(area.left(), area.top(), w, area.height())
                      : QRect(area.right() - w + 1, area.top(), w, area.height());
        if (rtl)
            area.setLeft(area.left() + w);
        else
            area.setRight(area.right() - w);
        return r;
    };
    p.setPen(iconInk);
    p.setFont(DunapFonts::icons(18));
    p.drawText(take(22), Qt::AlignCenter, DunapFonts::glyph(_spec.icon));
    // An 8 px gap between the symbol and the name.
    take(8);

    if (_spec.unreadCount > 0) {
        const QString text = QString::number(_spec.unreadCount);
        const QFont font = DunapFonts::text(10, QFont::Bold);
        // The pill is at least 18 px wide so a single digit shows as a circle; longer counts take
        // their text width plus 10 px of padding.
        const int w = std::max(18, QFontMetrics(font).horizontalAdvance(text) + 10);
        const QRect slot = takeEnd(w);
        // Centred on the row's middle with a 1 px downward nudge; an 18 px height with 9 px
        // corners makes the pill round-ended.
        const QRectF badge(slot.left(), slot.center().y() - 9 + 1, w, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(_spec.isMuted ? kMutedInk : DunapColors::error());
        p.drawRoundedRect(badge, 9, 9);
        p.setPen(Qt::white);
        p.setFont(font);
        p.drawText(badge, Qt::AlignCenter, text);
        // 6 px between the badge and whatever sits next, the bell or the name.
        takeEnd(6);
    }
    // Taken after the badge, so from the end edge the order is badge, then bell, then the name.
    if (_spec.isMuted) {
        p.setPen(kMutedInk);
        p.setFont(DunapFonts::icons(15));
        p.drawText(takeEnd(18), Qt::AlignCenter, DunapFonts::glyph(ShellIcons::notificationsOff));
        takeEnd(4);
    }
    const QFont nameFont =
        DunapFonts::text(13.5, _spec.isSelected ? QFont::DemiBold : QFont::Normal);
    OutsideNameLine::paint(&p, area, _spec.name, nameFont, nameInk, layoutDirection());
}

// --- VoiceParticipantLine -------------------------------------------------------------------

VoiceParticipantLine::VoiceParticipantLine(AppScope&, QWidget* parent)
    : QWidget(parent),
      _avatar(new DunapAvatar(this)),
      _name(new DunapElidedLabel(this)),
      _micOff(new DunapLabel(DunapFonts::glyph(ShellIcons::micOff), this)),
      _headsetOff(new DunapLabel(DunapFonts::glyph(ShellIcons::headsetOff), this)),
      _speakingAnimation(new QVariantAnimation(this)) {
    setCursor(Qt::PointingHandCursor);
    // The fixed 28 px height and the start margin of `indent` keep lines aligned with the chips
    // under the same voice channel.
    setFixedHeight(28);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(indent, 0, 4, 0);
    row->setSpacing(8);
    _avatar->setRadius(9.5);
    _avatar->setFixedSize(24, 24);
    // The avatar lets clicks through so the whole line, avatar included, reaches
    // mouseReleaseEvent.
    _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(_avatar);
    _name->setObjectName(QStringLiteral("voice_participant_name"));
    _name->setFont(DunapFonts::text(12));
    row->addWidget(_name, 1);
    // Both marks share the error colour and stay hidden until setState shows the ones the state
    // calls for.
    for (QLabel* mark : {_micOff, _headsetOff}) {
        mark->setFont(DunapFonts::icons(14));
        mark->setStyleSheet(
            QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::error())));
        mark->hide();
        row->addWidget(mark);
    }
    _micOff->setObjectName(QStringLiteral("voice_participant_muted"));
    _headsetOff->setObjectName(QStringLiteral("voice_participant_deafened"));
    // Each step of the 220 ms speaking fade recolours the name from secondary towards success and
    // repaints the ring at the same level.
    _speakingAnimation->setDuration(220);
    connect(_speakingAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _speaking = v.toReal();
        _name->setStyleSheet(
            QStringLiteral("color: %1;")
                .arg(DunapStyleSheet::css(
                    blend(DunapColors::textSecondary(), DunapColors::success(), _speaking))));
        update();
    });
    // The starting colour matches a speaking level of 0.
    _name->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textSecondary())));
}

void VoiceParticipantLine::setState(const VoiceStateDto& state, const QString& status) {
    const bool wasSpeaking = _state.isSpeaking;
    // An empty userId means no state has been set yet; the first state always animates, so someone
    // already speaking fades in from 0.
    const bool first = _state.userId.isEmpty();
    _state = state;
    _avatar->setAvatarFileId(state.avatarFileId);
    _avatar->setUsername(state.username);
    _avatar->setStatus(status);
    const QString name = state.nickname.value_or(state.username);
    // The name is replaced only when its shown form changes, so frequent speaking updates do not
    // reset the label's text.
    if (_name->fullText() != OutsideText::shown(name)) _name->setOutsideText(name);
    _micOff->setVisible(state.isMuted);
    _headsetOff->setVisible(state.isDeafened);
    // Only a change of speaking restarts the fade, from the current level, so other updates leave
    // a running fade alone.
    if (first || wasSpeaking != state.isSpeaking) {
        _speakingAnimation->stop();
        _speakingAnimation->setStartValue(_speaking);
        _speakingAnimation->setEndValue(state.isSpeaking ? 1.0 : 0.0);
        _speakingAnimation->start();
    }
}

void VoiceParticipantLine::paintEvent(QPaintEvent*) {
    // Nothing is painted while silent; the avatar, a child widget, draws over whatever is painted
    // here.
    if (_speaking <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(_avatar->geometry()).center();
    QColor glow = DunapColors::success();
    // Five halo discs, faintest outermost: at level 1, i = 5 gives radius 16 and alpha about
    // 0.043, and i = 1 gives radius 12.8 and alpha about 0.217.
    for (int i = 5; i >= 1; --i) {
        glow.setAlphaF(0.65 * _speaking * (6 - i) / 15.0);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(centre, 11 + 1 + i * 0.8, 11 + 1 + i * 0.8);
    }
    QColor ring = DunapColors::success();
    // The ring fades in and out with the speaking level; its surface-coloured disc of radius 11
    // lies behind the avatar's centre.
    ring.setAlphaF(_speaking);
    p.setPen(QPen(ring, 1.5));
    p.setBrush(DunapColors::surface());
    p.drawEllipse(centre, 11, 11);
}

void VoiceParticipantLine::mouseReleaseEvent(QMouseEvent* event) {
    // A left-button release counts only inside the line, so dragging off it before release emits
    // nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}
