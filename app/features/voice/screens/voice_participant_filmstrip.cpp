// The filmstrip under the focus stage: a tile per participant, scrolled sideways.
#include "features/voice/screens/voice_focus_stage.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/ids.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_spinner.h"
#include "core/widgets/start_end_margins.h"
#include "features/auth/state/auth_provider.h"
#include "features/voice/screens/participant_action_dialog.h"
#include "features/voice/screens/voice_stage_parts.h"
#include "features/voice/state/voice_provider.h"
#include "livekit/video_view.h"

// --- filmstrip ---

FilmstripTile::FilmstripTile(AppScope& scope, QWidget* parent)
    : VoiceTapTile(scope.voiceProvider().clock(), parent),
      _scope(scope),
      _video(new livekit::VideoView(this)),
      _avatar(new DunapAvatar(this)),
      _undecodable(new DunapLabel(this)),
      _live(VoiceUi::chip(this, VoiceUi::red(), Qt::white, QStringLiteral("LIVE"), 0, 9,
                          QFont::Bold)),
      _bottom(new QFrame(this)),
      _micOff(VoiceUi::iconLabel(VoiceUi::Icon::micOff, 13, VoiceUi::red(), _bottom)),
      _camera(VoiceUi::iconLabel(VoiceUi::Icon::videocam, 13, VoiceUi::teal(), _bottom)),
      _name(new DunapLabel(_bottom)),
      _border(new VoiceTileBorder(10, scope.voiceProvider().clock(), std::chrono::milliseconds(160),
                                  QEasingCurve::Linear, this)) {
    // Every child below is transparent for mouse events, so presses land on this tile and its tap
    // gesture handling.
    setObjectName(QStringLiteral("voice_filmstrip_tile"));
    setCursor(Qt::PointingHandCursor);
    _video->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Cover fills the whole tile, cropping rather than letterboxing.
    _video->setFit(livekit::VideoView::Fit::Cover);
    _avatar->setRadius(20);
    _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    _undecodable->setObjectName(QStringLiteral("voice_filmstrip_video_unsupported"));
    _undecodable->setAttribute(Qt::WA_TransparentForMouseEvents);
    _undecodable->setFont(DunapFonts::text(9.5, QFont::DemiBold));
    _undecodable->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    _undecodable->setAlignment(Qt::AlignCenter);
    _undecodable->setWordWrap(true);
    // Shown only when set finds a camera that cannot be decoded.
    _undecodable->hide();
    _live->setObjectName(QStringLiteral("voice_filmstrip_live"));
    _bottom->setObjectName(QStringLiteral("voice_filmstrip_bottom"));
    _bottom->setAttribute(Qt::WA_StyledBackground);
    _bottom->setAttribute(Qt::WA_TransparentForMouseEvents);
    _bottom->setStyleSheet(QStringLiteral(
        "#voice_filmstrip_bottom { background: rgba(0,0,0,140); border-radius: 6px; }"));
    auto* row = new QHBoxLayout(_bottom);
    setStartEndMargins(_bottom, row, 5, 2, 6, 2);
    row->setSpacing(3);
    row->addWidget(_micOff);
    row->addWidget(_camera);
    _name->setFont(DunapFonts::text(11, QFont::DemiBold));
    row->addWidget(_name, 1);
    // Reads _participant when the tap happens, so the dialog is for whoever the tile shows at that
    // moment.
    onSecondaryTap = [this] {
        startDetached(ParticipantActionDialog::show(this, _scope, _participant));
    };
}

// Border priority is speaking, then focused, then idle: a focused person who speaks gets green 2
// px, not teal.
void FilmstripTile::set(const VoiceStateDto& q, bool focused, int height) {
    _participant = q;
    // Width 152 must match the stride VoiceParticipantFilmstrip::_place uses; height follows the
    // band.
    setFixedSize(152, height);
    if (q.isSpeaking) {
        _borderColor = VoiceUi::green();
        _borderWidth = 2;
    } else if (focused) {
        _borderColor = VoiceUi::teal();
        _borderWidth = 2;
    } else {
        _borderColor = VoiceStageParts::faintWhite;
        _borderWidth = 1;
    }
    // The border animates towards the new colour and width instead of jumping.
    static_cast<VoiceTileBorder*>(_border)->setBorder(_borderColor, _borderWidth);
    std::shared_ptr<livekit::VideoTrack> track;
    if (q.isCameraEnabled) {
        // A failed lookup counts as no track, so the tile falls back to the avatar or the note.
        try {
            track = _scope.voiceProvider().getCameraTrack(q.userId);
        } catch (...) {
            track.reset();
        }
    }
    _video->setTrack(track);
    _video->setVisible(track != nullptr);
    // A camera in a codec nothing here decodes: said in the avatar's place, as the grid does.
    const bool undecodable =
        !track && q.isCameraEnabled &&
        _scope.voiceProvider().isVideoUndecodable(q.userId, livekit::TrackSource::Camera);
    // The text is set on every call, so a language change shows at the next update.
    _undecodable->setText(_scope.appLocalizations().t(QStringLiteral("voice.videoCannotBeShown")));
    _undecodable->setVisible(undecodable);
    // Exactly one of video, note and avatar is shown for any participant.
    _avatar->setVisible(track == nullptr && !undecodable);
    _avatar->setAvatarFileId(q.avatarFileId);
    _avatar->setUsername(q.username);
    _avatar->setSpeaking(q.isSpeaking);
    _live->setVisible(q.isScreenSharing);
    // Either the person's own mute or a server mute shows the mic-off icon.
    _micOff->setVisible(q.isMuted || q.isServerMuted);
    _camera->setVisible(q.isCameraEnabled);
    VoiceUi::restyle(_name, QStringLiteral("color: %1; background: transparent;")
                                .arg(focused ? DunapStyleSheet::css(VoiceUi::teal())
                                             : QStringLiteral("#FFFFFF")));
    // Names are elided to 110 px so the icons and margins still fit in 152.
    VoiceUi::showName(_name, VoiceUi::displayName(q), 110);
    // Set again at every notification: only what moved is placed again.
    if (_placementKey() != _placeKey) _place();
}

// Holds every input _place reads: size, live chip visibility and width, name row width, and
// direction. If none changed, set skips the whole placement.
QString FilmstripTile::_placementKey() const {
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(width())
        .arg(height())
        .arg(_live->isVisibleTo(this))
        .arg(_live->sizeHint().width())
        .arg(_bottom->sizeHint().width())
        .arg(int(layoutDirection()));
}

// A track left on a hidden video view is not reported.
std::shared_ptr<livekit::VideoTrack> FilmstripTile::videoTrack() const {
    return _video->isVisibleTo(this) ? _video->track() : nullptr;
}

bool FilmstripTile::showsLive() const {
    return _live->isVisibleTo(this);
}

bool FilmstripTile::showsVideoCannotBeShown() const {
    return _undecodable->isVisibleTo(this);
}

void FilmstripTile::_place() {
    // The key is taken before any child moves and is compared by set on its next call.
    _placeKey = _placementKey();
    _video->setGeometry(rect());
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 10, 10);
    // The mask rounds the video's corners to the same 10 px radius as the background and the
    // border.
    _video->setMask(QRegion(clip.toFillPolygon().toPolygon()));
    // Avatar centred in the area above the 22 px name row, nudged 2 px down.
    _avatar->move(width() / 2 - _avatar->width() / 2,
                  (height() - 22) / 2 - _avatar->height() / 2 + 2);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    _live->adjustSize();
    // 6 px from the leading corner in either direction.
    _live->move(rtl ? width() - 6 - _live->width() : 6, 6);
    _bottom->adjustSize();
    // The name row is never wider than the tile less 6 px on each side.
    const int bottomWidth = std::min(_bottom->sizeHint().width(), width() - 12);
    _bottom->setGeometry(rtl ? width() - 6 - bottomWidth : 6,
                         height() - 5 - _bottom->sizeHint().height(), bottomWidth,
                         _bottom->sizeHint().height());
    // The note takes the room between the live chip (when shown) and the name row.
    const int noteTop = _live->isVisibleTo(this) ? _live->geometry().bottom() + 3 : 4;
    _undecodable->setGeometry(6, noteTop, width() - 12,
                              std::max(0, _bottom->geometry().top() - 3 - noteTop));
    _border->setGeometry(rect());
    // Raised last so the border paints over the video, avatar and chips.
    _border->raise();
}

void FilmstripTile::resizeEvent(QResizeEvent* event) {
    VoiceTapTile::resizeEvent(event);
    _place();
}

void FilmstripTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x12, 0x19, 0x26));
    // The rounded background shows behind the avatar and behind the corners masked off the video.
    p.drawRoundedRect(QRectF(rect()), 10, 10);
}

VoiceParticipantFilmstrip::VoiceParticipantFilmstrip(AppScope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _scroll(new QScrollArea(this)), _row(new QWidget) {
    setObjectName(QStringLiteral("voice_filmstrip"));
    _scroll->setFrameShape(QFrame::NoFrame);
    // Horizontal scrolling only; the row is not stretched to the viewport, so it keeps the size
    // _place gives it.
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _scroll->setWidgetResizable(false);
    // A thin bar over the tiles' lower edge, so the band keeps its height.
    _scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }"
        "QScrollBar:horizontal { height: 4px; background: transparent; margin: 0; }"
        "QScrollBar::handle:horizontal { background: rgba(255, 255, 255, 70); border-radius: 2px; min-width: 30px; }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"));
    _scroll->viewport()->setAutoFillBackground(false);
    _row->setAutoFillBackground(false);
    _scroll->setWidget(_row);
}

void VoiceParticipantFilmstrip::set(const QList<VoiceStateDto>& participants,
                                    const QString& focusedUserId, int bandHeight) {
    _bandHeight = bandHeight;
    // Tiles are kept by person, as the grid's cards: a camera keeps its picture when someone
    // before it leaves.
    QHash<QString, QList<FilmstripTile*>> byId;
    // Old tiles grouped by normalised user id; takeFirst below gives each one out at most once, so
    // a duplicate entry gets its own tile.
    for (FilmstripTile* tile : std::as_const(_tiles))
        byId[ids::normalize(tile->participant().userId)] << tile;
    QList<FilmstripTile*> tiles;
    tiles.reserve(participants.size());
    for (const VoiceStateDto& p : participants) {
        auto it = byId.find(ids::normalize(p.userId));
        if (it != byId.end() && !it->isEmpty()) {
            tiles << it->takeFirst();
            continue;
        }
        auto* tile = new FilmstripTile(_scope, _row);
        tile->show();
        tiles << tile;
    }
    // Tiles left over matched nobody and are removed.
    for (const QList<FilmstripTile*>& gone : std::as_const(byId))
        for (FilmstripTile* widget : gone) VoiceUi::discard(widget);
    _tiles = tiles;
    for (int i = 0; i < participants.size(); ++i) {
        const QString id = participants[i].userId;
        // Focus is compared with ids::exact, while matching tiles above uses ids::normalize.
        _tiles[i]->set(participants[i], ids::exact(id, focusedUserId), bandHeight);
        // The id is captured by value, so the callback survives the next participant list.
        _tiles[i]->onTap = [this, id] {
            if (onSelectParticipant) onSelectParticipant(id);
        };
    }
    _place();
}

void VoiceParticipantFilmstrip::setBandHeight(int bandHeight) {
    // An unchanged height does no work, so a repeated call costs nothing.
    if (bandHeight == _bandHeight) return;
    _bandHeight = bandHeight;
    // Only the size changes; each tile's state and border stay as set.
    for (FilmstripTile* tile : _tiles) tile->setFixedSize(152, bandHeight);
    _place();
}

void VoiceParticipantFilmstrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _place();
}

void VoiceParticipantFilmstrip::_place() {
    const int n = _tiles.size();
    // Example: 3 tiles give 3*152 + 2*10 = 476 px.
    const int rowWidth = n * 152 + std::max(0, n - 1) * 10;
    _row->resize(rowWidth, _bandHeight);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    for (int i = 0; i < n; ++i) {
        // Stride 162 is the 152 px tile plus the 10 px gap.
        const int x = i * 162;
        // Right to left, the first tile sits at the row's right end.
        _tiles[i]->move(rtl ? rowWidth - x - 152 : x, 0);
    }
    // Only as wide as its items, centred; scrolls sideways when they do not fit.
    const bool fits = rowWidth <= width();
    const int shown = fits ? rowWidth : width();
    // Example: width 800 and row 476 put the scroll area at x=162, 476 wide; a row of 1000 gives
    // x=0, width 800, and a scroll bar.
    _scroll->setGeometry((width() - shown) / 2, 0, shown, height());
}
