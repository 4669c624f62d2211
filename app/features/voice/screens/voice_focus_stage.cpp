/*
 * Builds the spotlight view of one voice participant: a large FocusedStageCard above an optional
 * filmstrip of everyone in the call. The card's refresh() decides what to show: a video track, an
 * avatar, a loading or cannot-be-shown placeholder, or a preview that offers to watch a remote
 * share. It rebuilds the content widget and the top overlay row only when a string key of what
 * they show changes. Otherwise it updates speaking rings, names and the track in place. _place()
 * then stacks content, overlay and border to fill the card, and VoiceFocusStage splits its own
 * area between the card and the filmstrip.
 */
#include "features/voice/screens/voice_focus_stage.h"

#include <QHBoxLayout>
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

// --- stage card ---

QString FocusedStageCard::presetLabel(int preset) {
    // The preset arrives as an int and is cast back. The named presets get their own labels;
    // source, and any value outside the enum, reach the fallback below.
    switch (static_cast<ScreenSharePreset>(preset)) {
        case ScreenSharePreset::preset480p30:
            return QStringLiteral("480p 30fps SD");
        case ScreenSharePreset::preset720p30:
            return QStringLiteral("720p 30fps HD");
        case ScreenSharePreset::preset1080p30:
            return QStringLiteral("1080p 30fps FHD");
        case ScreenSharePreset::preset1080p60:
            return QStringLiteral("1080p 60fps HD");
        case ScreenSharePreset::source:
            break;
    }
    return QStringLiteral("Source HD");
}

FocusedStageCard::FocusedStageCard(AppScope& scope, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _border(new VoiceTileBorder(14, scope.voiceProvider().clock(), std::chrono::milliseconds(180),
                                  VoiceUi::easeOut(), this)) {
    setObjectName(QStringLiteral("voice_stage_card"));
}

// The card keeps its own copy of the participant; refresh() and the options dialog both read from
// that copy.
void FocusedStageCard::setParticipant(const VoiceStateDto& participant) {
    _participant = participant;
    refresh();
}

void FocusedStageCard::refresh() {
    VoiceProvider& voice = _scope.voiceProvider();
    const VoiceStateDto& p = _participant;
    const QString name = VoiceUi::displayName(p);
    const bool sharing = p.isScreenSharing;
    const auto& user = _scope.authProvider().user();
    // A share counts as remote when its user id differs, case-insensitively, from the signed-in
    // user's id.
    const bool remoteShare =
        sharing && !ids::equalsIgnoreCase(p.userId, user ? user->id() : QString());
    // If the watched check throws, the share is treated as watched, so the card tries to show the
    // video rather than the watch prompt.
    bool watched = true;
    try {
        watched = voice.isWatchingScreenShare(p.userId);
    } catch (...) {
        watched = true;
    }
    // The watched check comes first: looking a share up subscribes to it.
    std::shared_ptr<livekit::VideoTrack> track;
    if (sharing && watched) {
        try {
            track = voice.getScreenShareTrack(p.userId);
            // When no track is found under the user's id, the holder's active share track is used
            // in its place.
            if (!track) track = voice.activeScreenShareTrack();
        } catch (...) {
            track.reset();
        }
    } else if (!sharing && p.isCameraEnabled) {
        try {
            track = voice.getCameraTrack(p.userId);
        } catch (...) {
            track.reset();
        }
    }
    // A camera or share in a codec nothing here decodes is said, as the grid's card does,
    // instead of an avatar or a spinner that waits for good.
    const bool undecodable =
        !track &&
        (sharing ? watched && voice.isVideoUndecodable(p.userId, livekit::TrackSource::ScreenShare)
                 : p.isCameraEnabled &&
                       voice.isVideoUndecodable(p.userId, livekit::TrackSource::Camera));
    // The order matters. An unwatched share always shows the preview, even when undecodable. Next
    // comes the cannot-be-shown note, then video when a track exists, else loading for shares or
    // the avatar for cameras.
    if (sharing && !watched)
        _content = Content::streamPreview;
    else if (undecodable)
        _content = Content::cannotBeShown;
    else if (sharing)
        _content = track ? Content::shareVideo : Content::loading;
    else
        _content = track ? Content::cameraVideo : Content::avatar;
    // The track is kept even when no video view exists, for example while the preview is shown.
    _track = track;
    // The own preset names only the own share; a remote share says what its track reports.
    _qualityLabel.clear();
    // The label is the local preset for one's own share. For a remote share it is the track's
    // reported height, such as 1080p, and stays empty until a height is known.
    if (sharing && !remoteShare) {
        _qualityLabel = presetLabel(static_cast<int>(voice.screenSharePreset()));
    } else if (sharing && track && track->dimensions().height > 0) {
        _qualityLabel = QString::number(track->dimensions().height) + QLatin1Char('p');
    }

    // What needs new widgets: another kind of content, another person, another language, or
    // the preview's quality chip coming or going. Speaking, names, the track and the frame
    // size are updated in place: a new video view would show its placeholder until the next
    // frame.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(static_cast<int>(_content))
                            .arg(p.userId, _scope.appLocalizations().languageCode())
                            .arg(_content == Content::streamPreview && !_qualityLabel.isEmpty())
                            .arg(sharing);
    if (key != _contentKey) {
        _contentKey = key;
        // The old widget is handed to the shared discard helper before the new one is built, so
        // only one content widget is kept.
        VoiceUi::discard(_contentWidget);
        switch (_content) {
            case Content::streamPreview:
                _contentWidget = _buildStreamPreviewPlaceholder(p);
                break;
            case Content::loading:
                _contentWidget = _buildLoadingPlaceholder(name);
                break;
            case Content::avatar:
                _contentWidget = _buildAvatarStage(p, name);
                break;
            case Content::cannotBeShown:
                _contentWidget = sharing ? _buildLoadingPlaceholder(name, true)
                                         : _buildAvatarStage(p, name, true);
                break;
            case Content::shareVideo:
            case Content::cameraVideo: {
                auto* view = new livekit::VideoView(this);
                view->setObjectName(QStringLiteral("voice_stage_video"));
                view->setFit(livekit::VideoView::Fit::Contain);
                // The view shows this placeholder until its first frame arrives: the loading look
                // for a share, the avatar for a camera.
                view->setPlaceholder(_content == Content::shareVideo
                                         ? _buildLoadingPlaceholder(name)
                                         : _buildAvatarStage(p, name));
                _contentWidget = view;
                break;
            }
        }
        // The content is created after the card may already be visible, so it is shown explicitly.
        _contentWidget->show();
    }
    // The track is set at every refresh, rebuilt or not, so a new track reaches the existing view
    // without rebuilding it.
    if (auto* view = qobject_cast<livekit::VideoView*>(_contentWidget)) view->setTrack(track);
    _updateContent(p, name);
    // Speaking is shown as a 2 px green border; silence as a 1 px faint white one.
    _borderColor = p.isSpeaking ? VoiceUi::green() : VoiceStageParts::faintWhite;
    _borderWidth = p.isSpeaking ? 2 : 1;
    static_cast<VoiceTileBorder*>(_border)->setBorder(_borderColor, _borderWidth);
    // The overlay keeps its own key, so this call is cheap when nothing it shows has changed.
    _buildOverlay(sharing, remoteShare, watched);
    // Refreshed at every notification: placed again only when a part or the size changed.
    if (_placementKey() != _placeKey) _place();
}

// The key joins the size, the identities of the content and overlay widgets, and the overlay's
// preferred height. A rebuilt widget has a new address, so it is always placed again.
QString FocusedStageCard::_placementKey() const {
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(width())
        .arg(height())
        .arg(quintptr(_contentWidget))
        .arg(quintptr(_overlay))
        .arg(_overlay ? _overlay->sizeHint().height() : 0);
}

void FocusedStageCard::_updateContent(const VoiceStateDto& p, const QString& name) {
    // The video's placeholder is inside the view, so one search covers both.
    for (auto* avatar : _contentWidget->findChildren<DunapAvatar*>()) {
        avatar->setAvatarFileId(p.avatarFileId);
        avatar->setUsername(p.username);
        avatar->setSpeaking(p.isSpeaking);
    }
    if (auto* wave =
            _contentWidget->findChild<QLabel*>(QStringLiteral("voice_stage_speaking_icon")))
        wave->setVisible(p.isSpeaking);
    // Each builder names its name label differently; whichever one this content holds gets the
    // current name.
    for (const char* label :
         {"voice_stage_name", "voice_stage_loading_name", "voice_stage_preview_name"})
        if (auto* text = _contentWidget->findChild<QLabel*>(QLatin1String(label)))
            VoiceUi::showName(text, name);
    // Only the stream preview has this chip, so for other content the lookup finds nothing.
    if (auto* quality =
            _contentWidget->findChild<QWidget*>(QStringLiteral("voice_stage_preview_quality")))
        VoiceUi::setChipText(quality, _qualityLabel);
}

// The note is parented to the caller's container, so it goes wherever that builder's column is.
QWidget* FocusedStageCard::_cannotBeShownNote(QWidget* parent) {
    QWidget* note =
        VoiceUi::chip(parent, QColor(0, 0, 0, 0x8C), Qt::white,
                      _scope.appLocalizations().t(QStringLiteral("voice.videoCannotBeShown")));
    note->setObjectName(QStringLiteral("voice_stage_video_unsupported"));
    return note;
}

QWidget* FocusedStageCard::_buildAvatarStage(const VoiceStateDto& p, const QString& name,
                                             bool cannotBeShown) {
    // The content has no parent yet; the centred host built below holds it.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* avatar = new DunapAvatar(content);
    avatar->setObjectName(QStringLiteral("voice_stage_avatar"));
    avatar->setRadius(54);
    avatar->setAvatarFileId(p.avatarFileId);
    avatar->setUsername(p.username);
    avatar->setSpeaking(p.isSpeaking);
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    QLabel* wave = VoiceUi::iconLabel(VoiceUi::Icon::graphicEq, 18, VoiceUi::green(), content);
    wave->setObjectName(QStringLiteral("voice_stage_speaking_icon"));
    // The wave starts hidden or shown to match speaking; _updateContent toggles it later without a
    // rebuild.
    wave->setVisible(p.isSpeaking);
    line->addWidget(wave);
    auto* label =
        VoiceUi::textLabel(name, 16, QFont::DemiBold, DunapColors::textPrimary(), content);
    label->setObjectName(QStringLiteral("voice_stage_name"));
    line->addWidget(label);
    column->addLayout(line);
    column->setAlignment(line, Qt::AlignHCenter);
    // With cannotBeShown, the avatar stage also carries the note that the video cannot be shown.
    if (cannotBeShown) column->addWidget(_cannotBeShownNote(content), 0, Qt::AlignHCenter);
    auto* host = VoiceStageParts::centred(this, content);
    host->setObjectName(QStringLiteral("voice_stage_avatar_stage"));
    return host;
}

QWidget* FocusedStageCard::_buildLoadingPlaceholder(const QString& name, bool cannotBeShown) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* badge = new DunapLabel(DunapFonts::glyph(VoiceUi::Icon::monitor), content);
    // A teal monitor badge marks the screen-share placeholder.
    badge->setFont(DunapFonts::icons(30));
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(64, 64);
    badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 32px;")
                             .arg(DunapStyleSheet::css(VoiceUi::teal()),
                                  DunapStyleSheet::css(VoiceUi::withAlpha(VoiceUi::teal(), 0.14))));
    column->addWidget(badge, 0, Qt::AlignHCenter);
    QLabel* title = VoiceUi::textLabel(name, 15, QFont::Bold, DunapColors::textPrimary(), content);
    title->setObjectName(QStringLiteral("voice_stage_loading_name"));
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addWidget(
        VoiceUi::textLabel(_scope.appLocalizations().t(QStringLiteral("voice.screenShare")), 12,
                           QFont::Normal, DunapColors::textMuted(), content),
        0, Qt::AlignHCenter);
    // The cannot-be-shown version swaps the spinner for the note, so it never looks as if it were
    // still loading.
    if (cannotBeShown) {
        column->addWidget(_cannotBeShownNote(content), 0, Qt::AlignHCenter);
    } else {
        auto* spinner = new DunapSpinner(20, 2, content);
        spinner->setColor(VoiceUi::teal());
        column->addWidget(spinner, 0, Qt::AlignHCenter);
    }
    auto* host = VoiceStageParts::centred(this, content);
    host->setObjectName(QStringLiteral("voice_stage_loading"));
    return host;
}

QWidget* FocusedStageCard::_buildStreamPreviewPlaceholder(const VoiceStateDto& p) {
    AppLocalizations& l10n = _scope.appLocalizations();
    auto* content = new QWidget;
    // Translucent, so the card's rounded backdrop shows behind the preview.
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* avatar = new DunapAvatar(content);
    avatar->setObjectName(QStringLiteral("voice_stage_preview_avatar"));
    avatar->setRadius(46);
    avatar->setAvatarFileId(p.avatarFileId);
    avatar->setUsername(p.username);
    avatar->setSpeaking(p.isSpeaking);
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    QLabel* previewName = VoiceUi::textLabel(VoiceUi::displayName(p), 16, QFont::Bold,
                                             DunapColors::textPrimary(), content);
    previewName->setObjectName(QStringLiteral("voice_stage_preview_name"));
    column->addWidget(previewName, 0, Qt::AlignHCenter);
    column->addWidget(VoiceUi::textLabel(l10n.t(QStringLiteral("voice.isSharingScreen")), 12.5,
                                         QFont::Normal, DunapColors::textSecondary(), content),
                      0, Qt::AlignHCenter);
    // The quality chip exists only when a label is known. Its presence is part of the content key,
    // so it appearing or vanishing rebuilds the preview.
    if (!_qualityLabel.isEmpty()) {
        QWidget* quality =
            VoiceUi::chip(content, VoiceUi::withAlpha(VoiceUi::green(), 0.14), VoiceUi::green(),
                          _qualityLabel, VoiceUi::Icon::hd, 11, QFont::DemiBold);
        quality->setObjectName(QStringLiteral("voice_stage_preview_quality"));
        column->addWidget(quality, 0, Qt::AlignHCenter);
    }
    QPushButton* watch = VoiceUi::pillButton(
        content, QStringLiteral("voice_watch_stream_button"), VoiceUi::Icon::play,
        l10n.t(QStringLiteral("voice.watchStream")), VoiceUi::teal(), DunapColors::onAccent());
    const QString id = p.userId;
    VoiceProvider* voice = &_scope.voiceProvider();
    // The lambda holds the holder and a copy of this preview's user id rather than the card, so a
    // tap asks to watch the user the preview was built for.
    connect(watch, &QPushButton::clicked, this,
            [voice, id] { startDetached(voice->startWatchingScreenShare(id)); });
    column->addSpacing(4);
    column->addWidget(watch, 0, Qt::AlignHCenter);
    auto* note = VoiceUi::textLabel(l10n.t(QStringLiteral("voice.streamBandwidthNote")), 11,
                                    QFont::Normal, DunapColors::textMuted(), content);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    note->setMaximumWidth(320);
    column->addWidget(note, 0, Qt::AlignHCenter);
    // A scroll area, so a card shorter than the preview's column can still reach the watch button;
    // horizontal scrolling is off and the content follows the width.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("voice_stage_stream_preview"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both the scroll area and its inner viewport widget are made transparent, so the backdrop
    // stays visible.
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->setWidget(VoiceStageParts::centred(nullptr, content));
    return scroll;
}

void FocusedStageCard::_buildOverlay(bool sharing, bool remoteShare, bool watched) {
    AppLocalizations& l10n = _scope.appLocalizations();
    const VoiceStateDto& p = _participant;
    // The holder notifies often (the latency poll): rebuild only when something shown changed.
    // The name chip's speaking ring is set in place (speaking changes many times a second).
    // Of the width only the thresholds matter; the name's room follows it in place, so a
    // window being resized does not build the row at every step.
    const int rowWidth = std::max(0, width() - 20);
    // The row's width is the card's width minus 10 px on each side. Below 360 px the row is
    // narrow: tighter spacing, no quality chip and no options button.
    const bool narrow = rowWidth < 360;
    const QString full = VoiceUi::displayName(p);
    // Example: a 520 px card gives a 500 px row and 500 * 3 / 5 - 40 = 260 px for the name; any
    // row under about 134 px gets the 40 px floor.
    const int nameRoom = std::max(40, rowWidth * 3 / 5 - 40);
    // The key holds the flags that change which chips and buttons exist, the two width thresholds,
    // the labels and language, and the user and avatar ids. The name's room and speaking are left
    // out.
    const QString key = QStringLiteral("%1%2%3%4%5%6 %7 %8 %9")
                            .arg(sharing)
                            .arg(remoteShare)
                            .arg(watched)
                            .arg(p.isCameraEnabled)
                            .arg(narrow)
                            .arg(rowWidth >= 600)
                            .arg(full, _qualityLabel, l10n.languageCode()) +
                        p.userId + p.avatarFileId.value_or(QString());
    // The fast path keeps the widgets and only re-elides the name to the current room and updates
    // the avatar's speaking ring.
    if (_overlay && key == _overlayKey) {
        if (auto* avatar =
                _overlay->findChild<DunapAvatar*>(QStringLiteral("voice_stage_name_avatar")))
            avatar->setSpeaking(p.isSpeaking);
        if (auto* name = _overlay->findChild<QLabel*>(QStringLiteral("voice_stage_overlay_name")))
            name->setText(name->fontMetrics().elidedText(full, Qt::ElideRight, nameRoom));
        return;
    }
    _overlayKey = key;
    VoiceUi::discard(_overlay);
    _overlay = new QWidget(this);
    _overlay->setObjectName(QStringLiteral("voice_stage_overlay"));
    auto* row = new QHBoxLayout(_overlay);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(narrow ? 4 : 6);
    if (sharing) {
        QWidget* live =
            VoiceUi::chip(_overlay, VoiceUi::red(), Qt::white, l10n.t(QStringLiteral("voice.live")),
                          0xE061 /* fiber_manual_record */, 10.5);
        live->setObjectName(QStringLiteral("voice_stage_live"));
        row->addWidget(live);
    }
    auto* nameChip = new QFrame(_overlay);
    nameChip->setObjectName(QStringLiteral("voice_stage_name_chip"));
    nameChip->setAttribute(Qt::WA_StyledBackground);
    nameChip->setStyleSheet(QStringLiteral(
        "#voice_stage_name_chip { background: rgba(0,0,0,153); border-radius: 10px; }"));
    auto* nameRow = new QHBoxLayout(nameChip);
    setStartEndMargins(nameChip, nameRow, 4, 3, 10, 3);
    nameRow->setSpacing(6);
    auto* avatar = new DunapAvatar(nameChip);
    avatar->setObjectName(QStringLiteral("voice_stage_name_avatar"));
    avatar->setRadius(9.5);
    avatar->setAvatarFileId(p.avatarFileId);
    avatar->setUsername(p.username);
    avatar->setSpeaking(p.isSpeaking);
    nameRow->addWidget(avatar);
    auto* name = VoiceUi::textLabel(QString(), 12.5, QFont::DemiBold, Qt::white, nameChip);
    name->setObjectName(QStringLiteral("voice_stage_overlay_name"));
    // Up to three shares of the row's free width.
    VoiceUi::showName(name, full, nameRoom);
    nameRow->addWidget(name);
    // Maximum horizontal policy keeps the chip no wider than its content, and the stretch added
    // below takes the rest of the row.
    nameChip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    row->addWidget(nameChip);
    // The camera chip appears only when the camera is on and no share is shown.
    if (!sharing && p.isCameraEnabled) {
        QWidget* camera = VoiceUi::chip(_overlay, VoiceStageParts::overlayFill, VoiceUi::teal(),
                                        QString(), VoiceUi::Icon::videocam);
        camera->setObjectName(QStringLiteral("voice_stage_camera_chip"));
        row->addWidget(camera);
    }
    if (sharing && !narrow && !_qualityLabel.isEmpty()) {
        QWidget* quality = VoiceUi::chip(_overlay, VoiceStageParts::overlayFill, VoiceUi::green(),
                                         _qualityLabel, 0, 11, QFont::DemiBold);
        quality->setObjectName(QStringLiteral("voice_stage_quality"));
        row->addWidget(quality);
    }
    row->addStretch(1);
    // Stop-watching appears only for a remote share being watched. Its text is shown at 600 px or
    // more, while the tooltip keeps the action readable when only the icon is shown.
    if (remoteShare && watched) {
        QPushButton* stop = VoiceUi::pillButton(
            _overlay, QStringLiteral("voice_stop_watching_button"), VoiceUi::Icon::pause,
            rowWidth >= 600 ? l10n.t(QStringLiteral("voice.stopWatching")) : QString(),
            VoiceStageParts::overlayFill, Qt::white, 12);
        stop->setToolTip(l10n.t(QStringLiteral("voice.stopWatching")));
        const QString id = p.userId;
        VoiceProvider* voice = &_scope.voiceProvider();
        connect(stop, &QPushButton::clicked, this,
                [voice, id] { startDetached(voice->stopWatchingScreenShare(id)); });
        row->addWidget(stop);
    }
    auto* exit = new VoiceRoundButton(VoiceUi::Icon::gridView, 32, 18, _overlay);
    exit->setObjectName(QStringLiteral("voice_exit_spotlight_button"));
    exit->setCornerRadius(9);
    exit->setColors(VoiceStageParts::overlayFill, Qt::white);
    exit->setToolTip(l10n.t(QStringLiteral("voice.layout.grid")));
    // onExitFocus is optional; without it the button does nothing.
    connect(exit, &VoiceRoundButton::clicked, this, [this] {
        if (onExitFocus) onExitFocus();
    });
    row->addWidget(exit);
    if (!narrow) {
        auto* options = new VoiceRoundButton(VoiceUi::Icon::moreHoriz, 32, 18, _overlay);
        options->setObjectName(QStringLiteral("voice_stage_options"));
        options->setCornerRadius(9);
        options->setColors(VoiceStageParts::overlayFill, Qt::white);
        options->setToolTip(l10n.t(QStringLiteral("voice.peerOptions")));
        connect(options, &VoiceRoundButton::clicked, this, [this] {
            // The dialog gets the card's stored participant at the time of the tap.
            startDetached(ParticipantActionDialog::show(this, _scope, _participant));
        });
        row->addWidget(options);
    }
    _overlay->show();
}

void FocusedStageCard::_place() {
    // The key is saved first, so the next refresh skips placing until something in it changes.
    _placeKey = _placementKey();
    if (_contentWidget) {
        _contentWidget->setGeometry(rect());
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 14, 14);
        // The mask cuts the content to the same 14 px rounded corners the backdrop is painted
        // with, so square video corners do not show past it.
        _contentWidget->setMask(QRegion(clip.toFillPolygon().toPolygon()));
    }
    if (_overlay) {
        // The overlay spans the card, inset 10 px, and is at least 32 px tall, the size of its
        // round buttons. Raising it keeps it above the content.
        _overlay->setGeometry(10, 10, std::max(0, width() - 20),
                              std::max(32, _overlay->sizeHint().height()));
        _overlay->raise();
    }
    // The border is raised last, so it draws above both content and overlay.
    _border->setGeometry(rect());
    _border->raise();
}

// A resize runs a full refresh rather than only a placement, because the overlay's thresholds and
// the name's room depend on the width.
void FocusedStageCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The overlay's items and the name's room depend on the width.
    refresh();
}

void FocusedStageCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(VoiceStageParts::backdrop);
    // The rounded backdrop shows wherever the content is translucent or not yet built.
    p.drawRoundedRect(QRectF(rect()), 14, 14);
}

// A double click anywhere on the card leaves focus, the same as the grid button in the overlay.
void FocusedStageCard::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (onExitFocus) onExitFocus();
}

// --- stage ---

VoiceFocusStage::VoiceFocusStage(AppScope& scope, QWidget* parent)
    : QWidget(parent),
      _card(new FocusedStageCard(scope, this)),
      _filmstrip(new VoiceParticipantFilmstrip(scope, this)) {
    setObjectName(QStringLiteral("voice_focus_stage"));
    // Both callbacks are forwarded through the stage, so whoever owns it can set onExitFocus and
    // onSelectParticipant after construction.
    _card->onExitFocus = [this] {
        if (onExitFocus) onExitFocus();
    };
    _filmstrip->onSelectParticipant = [this](const QString& userId) {
        if (onSelectParticipant) onSelectParticipant(userId);
    };
}

void VoiceFocusStage::set(const VoiceStateDto& focused, const QList<VoiceStateDto>& participants) {
    _participantCount = participants.size();
    _card->setParticipant(focused);
    // The band height given to the filmstrip, 68 or 96, matches the one _place() uses.
    _filmstrip->set(participants, focused.userId, isCompact() ? 68 : 96);
    // Placing comes after the card and filmstrip are updated, so the geometry reflects this call.
    _place();
}

void VoiceFocusStage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _place();
}

void VoiceFocusStage::_place() {
    const bool compact = isCompact();
    const int top = compact ? 8 : 14;
    const int bottom = compact ? 8 : 12;
    const int band = compact ? 68 : 96;
    const int gap = compact ? 8 : 12;
    const QRect inner = rect().adjusted(16, top, -16, -bottom);
    _filmstrip->setVisible(showsFilmstrip());
    if (showsFilmstrip()) {
        // The card gives up gap plus band at the bottom. Example, not compact, at 600 px tall:
        // inner runs from 14 to 587, the filmstrip covers 492 to 587 and the card ends at 479,
        // which leaves the 12 px gap.
        _card->setGeometry(inner.adjusted(0, 0, 0, -(gap + band)));
        // A QRect's bottom() is the last row inside it, so the + 1 makes the filmstrip end exactly
        // on the inner area's bottom edge.
        _filmstrip->setGeometry(inner.left(), inner.bottom() + 1 - band, inner.width(), band);
        _filmstrip->setBandHeight(band);
    } else {
        _card->setGeometry(inner);
    }
}
