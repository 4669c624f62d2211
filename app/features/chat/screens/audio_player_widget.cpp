/*
 * Plays one audio attachment through the shared AudioPlaybackProvider, with a play/pause button, a
 * seek slider, position and length labels, and a download button. The widget keeps no playback
 * state of its own. Each change from the provider calls _refresh, which checks whether this file
 * is the current track and redraws the button, slider and times from that. A play click pauses or
 * resumes the current track, or resolves the file's address and starts it. The slider seeks only
 * the current track, and moves made by _refresh are not treated as seeks.
 */
#include "features/chat/screens/audio_player_widget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/file_helper.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_label.h"
#include "features/chat/screens/attachment_icons.h"
#include "features/chat/state/audio_playback_provider.h"

namespace {
// A small muted label for the position and length times.
QLabel* timeLabel(QWidget* parent) {
    auto* label = new DunapLabel(parent);
    label->setFont(DunapFonts::text(10));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                             .arg(DunapStyleSheet::css(DunapColors::textMuted())));
    return label;
}
}  // namespace

AudioPlayerWidget::AudioPlayerWidget(QString fileId, QString fileName, qint64 size,
                                     std::shared_ptr<AttachmentServices> services, QWidget* parent)
    : QWidget(parent),
      _fileId(std::move(fileId)),
      _fileName(std::move(fileName)),
      _size(size),
      _services(std::move(services)) {
    setObjectName(QStringLiteral("message_attachment"));
    // At most 340; narrower where the message has less room (its timeline gives way).
    setMaximumWidth(340);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("audio_box"));
    box->setStyleSheet(QStringLiteral("QFrame#audio_box { background: %1; border: 1px solid %2;"
                                      " border-radius: 12px; }")
                           .arg(DunapStyleSheet::css(DunapColors::card()),
                                DunapStyleSheet::css(DunapColors::hairline())));
    outer->addWidget(box);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(6);

    _play =
        new DunapHoverIconButton(AttachmentIcons::playCircle, QStringLiteral("Play"), box, 36, 32);
    _play->setObjectName(QStringLiteral("audio_play"));
    _play->setColors(DunapColors::accent(), DunapColors::accent().lighter(115));
    connect(_play, &QAbstractButton::clicked, this, [this] {
        // The flags of the build that drew the button.
        _togglePlay(isCurrent(), isPlaying());
    });
    row->addWidget(_play);

    // A timeline runs left to right in both writing directions; a style-sheet slider would
    // also draw its played part on the wrong side when mirrored.
    auto* timeline = new QWidget(box);
    timeline->setLayoutDirection(Qt::LeftToRight);
    auto* column = new QVBoxLayout(timeline);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    _slider = new QSlider(Qt::Horizontal, timeline);
    _slider->setObjectName(QStringLiteral("audio_slider"));
    _slider->setStyleSheet(
        QStringLiteral(
            "QSlider::groove:horizontal { height: 3px; background: %1; border-radius: 1px; }"
            "QSlider::sub-page:horizontal { background: %2; border-radius: 1px; }"
            "QSlider::handle:horizontal { background: white; width: 12px; height: 12px;"
            " margin: -5px 0; border-radius: 6px; }")
            .arg(DunapStyleSheet::css(DunapColors::raised()),
                 DunapStyleSheet::css(DunapColors::accent())));
    connect(_slider, &QSlider::valueChanged, this, [this](int value) {
        // _refreshing is set while _refresh moves the slider, so only the user's moves become
        // seeks.
        if (!_refreshing) _seek(value);
    });
    column->addWidget(_slider);
    auto* times = new QHBoxLayout;
    _position = timeLabel(timeline);
    _position->setObjectName(QStringLiteral("audio_position"));
    _length = timeLabel(timeline);
    _length->setObjectName(QStringLiteral("audio_length"));
    times->addWidget(_position);
    times->addStretch(1);
    times->addWidget(_length);
    column->addLayout(times);
    row->addWidget(timeline, 1);
    // In a narrow message the timeline gives way: the length goes before anything is cut.
    timeline->setMinimumWidth(1);
    _timeline = timeline;
    // Through the filter, a resize or show of the timeline rechecks whether the length still fits.
    timeline->installEventFilter(this);

    auto* download = new DunapHoverIconButton(AttachmentIcons::download,
                                              QStringLiteral("Download audio"), box, 32, 20);
    download->setObjectName(QStringLiteral("audio_download"));
    connect(download, &QAbstractButton::clicked, this, [this] {
        if (_services->download) _services->download(this, _fileId, _fileName, true);
    });
    row->addWidget(download);

    // Without a provider the widget is drawn only once, here, and play does nothing.
    if (_services->audio)
        connect(_services->audio, &AudioPlaybackProvider::changed, this,
                &AudioPlayerWidget::_refresh);
    _refresh();
}

QAbstractButton* AudioPlayerWidget::playButton() const {
    return _play;
}

bool AudioPlayerWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _timeline && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        _fitTimes();
    return QWidget::eventFilter(watched, event);
}

void AudioPlayerWidget::_fitTimes() {
    // Both labels need their widths plus 4 px. With two 30 px labels the sum is 64, so a 60 px
    // timeline hides the length but keeps the position.
    const int both = _position->sizeHint().width() + 4 + _length->sizeHint().width();
    _length->setVisible(_timeline->width() >= both);
}

bool AudioPlayerWidget::isCurrent() const {
    // Matching is by file id, so two widgets for the same file both show as current.
    return _services->audio && _services->audio->currentTrackId() == _fileId;
}

bool AudioPlayerWidget::isPlaying() const {
    return isCurrent() && _services->audio->isPlaying();
}

QString AudioPlayerWidget::positionText() const {
    return _position->text();
}
QString AudioPlayerWidget::lengthText() const {
    return _length->text();
}

QString AudioPlayerWidget::_formatDuration(std::chrono::milliseconds duration) {
    // Negative durations show as zero, and milliseconds are cut to whole seconds, so 59 999 ms
    // shows as 00:59.
    const qint64 total = std::max<qint64>(0, duration.count() / 1000);
    const qint64 hours = total / 3600;
    const QString minutesSeconds = QStringLiteral("%1:%2")
                                       .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
                                       .arg(total % 60, 2, 10, QLatin1Char('0'));
    // From one hour on the hours are shown, as in the player bar.
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(minutesSeconds) : minutesSeconds;
}

void AudioPlayerWidget::_refresh() {
    const bool current = isCurrent();
    const bool playing = isPlaying();
    // A file that is not current shows a position and length of zero.
    const std::chrono::milliseconds position =
        current
            ? std::chrono::duration_cast<std::chrono::milliseconds>(_services->audio->position())
            : std::chrono::milliseconds(0);
    const std::chrono::milliseconds length =
        current
            ? std::chrono::duration_cast<std::chrono::milliseconds>(_services->audio->duration())
            : std::chrono::milliseconds(0);
    _play->setGlyph(playing ? AttachmentIcons::pauseCircle : AttachmentIcons::playCircle);
    _play->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    // The range is the length in milliseconds, capped at INT_MAX. With no known length it is 0 to
    // 1, so the range is never empty, and the value is held at 0.
    const int maximum = length.count() > 0 ? int(std::min<qint64>(length.count(), INT_MAX)) : 1;
    _refreshing = true;
    _slider->setRange(0, maximum);
    _slider->setValue(
        int(std::clamp<qint64>(position.count(), 0, length.count() > 0 ? maximum : 0)));
    _refreshing = false;
    _position->setText(_formatDuration(position));
    if (length.count() > 0)
        _length->setText(_formatDuration(length));
    else
        _length->setText(_size > 0 ? FileHelper::formatBytes(_size) : QStringLiteral("00:00"));
    if (_timeline) _fitTimes();
}

void AudioPlayerWidget::_seek(int milliseconds) {
    if (!isCurrent()) {
        _refresh();  // the slider of a file that is not loaded stays at its start
        return;
    }
    // The slider value is a position in milliseconds, because its range is the track length in
    // milliseconds.
    _services->audio->seek(std::chrono::milliseconds(milliseconds));
}

QCoro::Task<void> AudioPlayerWidget::_togglePlay(bool current, bool playing) {
    // The guarded pointer shows whether the provider was deleted during an await.
    QPointer<AudioPlaybackProvider> audio = _services->audio;
    if (!audio) co_return;
    if (current) {
        if (playing)
            co_await audio->pause();
        else
            co_await audio->resume();
        co_return;
    }
    // The services, id and name are copied before the first await, so the coroutine never reads
    // the widget's members after it suspends.
    auto services = _services;
    const QString fileId = _fileId;
    const QString fileName = _fileName;
    const std::optional<QString> url = co_await services->resolveUrl(fileId);
    // Nothing plays when the address is missing or empty, or when the provider went away while the
    // address was being resolved.
    if (!url || url->isEmpty() || !audio) co_return;
    co_await audio->play(fileId, fileName, *url);
}
