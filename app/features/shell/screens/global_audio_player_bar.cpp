/*
 * Builds the audio bar from a note glyph, a title and time block, a play/pause button, a seek
 * slider and a dismiss button, and keeps it in step with an AudioPlaybackProvider. User actions go
 * to the provider as detached tasks (pause, resume, seek, dismiss). The provider's changed signal
 * calls refresh, which hides the bar when no track is loaded and otherwise rewrites the texts, the
 * glyph and the slider. The _applying flag marks slider updates that come from refresh, so they
 * are not sent back to the provider as seeks.
 */
#include "features/shell/screens/global_audio_player_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_plain_text.h"
#include "core/widgets/start_end_margins.h"
#include "features/chat/state/audio_playback_provider.h"
#include "features/shell/screens/shell_icons.h"

using std::chrono::milliseconds;

namespace {
// A seek bar whose groove takes the thumb to the pointer (a plain slider moves by a page step),
// from where the press drags on.
class SeekSlider : public QSlider {
  public:
    using QSlider::QSlider;

  protected:
    // Only a left press on a range wider than zero jumps; other buttons and an empty range go
    // straight to QSlider.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && maximum() > minimum()) {
            QStyleOptionSlider option;
            initStyleOption(&option);
            const QRect handle =
                style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
            const QPoint at = event->position().toPoint();
            // A press on the handle itself is left to QSlider, so it begins an ordinary drag.
            if (!handle.contains(at)) {
                const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option,
                                                             QStyle::SC_SliderGroove, this);
                // The value is mapped over the groove minus one handle width, with the handle
                // centred on the pointer. Example: a groove 200 px wide at x 0 with a 20 px
                // handle, pressed at x 110, gives offset 100 of span 180, about 55% of the range.
                const int span = groove.width() - handle.width();
                const int offset = at.x() - groove.x() - handle.width() / 2;
                setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), offset, span,
                                                         option.upsideDown));
            }
        }
        // This runs after setValue, so QSlider sees the press with the handle already under the
        // pointer.
        QSlider::mousePressEvent(event);
    }
};
}  // namespace

GlobalAudioPlayerBar::GlobalAudioPlayerBar(AudioPlaybackProvider& player, QWidget* parent)
    : QWidget(parent), _player(player) {
    setObjectName(QStringLiteral("global_audio_player_bar"));
    setFixedHeight(barHeight);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#global_audio_player_bar { background: %1; border-top: 1px solid %2; }")
            .arg(DunapStyleSheet::css(DunapColors::card()),
                 DunapStyleSheet::css(DunapColors::hairline())));
    auto* row = new QHBoxLayout(this);
    setStartEndMargins(this, row, 16, 0, 12, 0);
    row->setSpacing(12);

    auto* note = new DunapLabel(DunapFonts::glyph(ShellIcons::musicNote), this);
    note->setObjectName(QStringLiteral("audio_bar_note"));
    note->setFont(DunapFonts::icons(22));
    note->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::accent())));
    row->addWidget(note);

    auto* text = new QWidget(this);
    text->setMaximumWidth(150);
    text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* lines = new QVBoxLayout(text);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    _title = new DunapElidedLabel(text);
    _title->setObjectName(QStringLiteral("audio_bar_title"));
    _title->setFont(DunapFonts::text(13, QFont::DemiBold));
    _title->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textPrimary())));
    // As wide as the title, up to the block's width, then cut with an ellipsis.
    _title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    lines->addWidget(_title);
    _time = new DunapLabel(text);
    _time->setObjectName(QStringLiteral("audio_bar_time"));
    _time->setFont(DunapFonts::text(11));
    _time->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textMuted())));
    lines->addWidget(_time);
    row->addWidget(text);

    _playPause = new DunapHoverIconButton(ShellIcons::play, QStringLiteral("Play"), this, 36, 24);
    _playPause->setObjectName(QStringLiteral("audio_bar_play_pause"));
    // The action follows the provider's state at the moment of the click, not the glyph on the
    // button.
    connect(_playPause, &QAbstractButton::clicked, this, [this] {
        if (_player.isPlaying())
            startDetached(_player.pause());
        else
            startDetached(_player.resume());
    });
    row->addWidget(_playPause);

    _slider = new SeekSlider(Qt::Horizontal, this);
    _slider->setObjectName(QStringLiteral("audio_bar_seek"));
    // A placeholder range until refresh sets one from the track's duration.
    _slider->setRange(0, 1);
    // Every change the user makes seeks, while dragging too; the player's own reports
    // only move the thumb.
    connect(_slider, &QSlider::valueChanged, this, [this](int value) {
        if (_applying) return;
        startDetached(_player.seek(milliseconds(value)));
    });
    row->addWidget(_slider, 1);

    _dismiss =
        new DunapHoverIconButton(ShellIcons::close, QStringLiteral("Close audio player"), this);
    _dismiss->setObjectName(QStringLiteral("dismiss_audio_bar_button"));
    connect(_dismiss, &QAbstractButton::clicked, this,
            [this] { startDetached(_player.dismiss()); });
    row->addWidget(_dismiss);

    connect(&_player, &AudioPlaybackProvider::changed, this, &GlobalAudioPlayerBar::refresh);
    refresh();
}

QString GlobalAudioPlayerBar::formatTime(milliseconds time) {
    // Negative times become zero and the part below a second is dropped. Example: 3 725 000 ms is
    // 3725 s, so hours 1 and "02:05", giving "1:02:05"; 65 000 ms gives "01:05".
    const qint64 totalSeconds = std::max<qint64>(0, time.count() / 1000);
    const qint64 hours = totalSeconds / 3600;
    const QString minutesSeconds = QStringLiteral("%1:%2")
                                       .arg((totalSeconds / 60) % 60, 2, 10, QLatin1Char('0'))
                                       .arg(totalSeconds % 60, 2, 10, QLatin1Char('0'));
    // Without the hours an hour-long track would read as a few minutes.
    return hours > 0 ? QString::number(hours) + u':' + minutesSeconds : minutesSeconds;
}

int GlobalAudioPlayerBar::sliderMaximum(milliseconds duration) {
    // A duration below 1 ms still gives the range 0..1, so the slider never has an empty range.
    // Durations past INT_MAX ms are capped to fit the int slider.
    return duration.count() < 1 ? 1 : int(std::min<qint64>(duration.count(), INT_MAX));
}

int GlobalAudioPlayerBar::sliderValue(milliseconds position, milliseconds duration) {
    // The position is held within 0 and the same capped duration. Example: position 90 000 ms with
    // duration 60 000 ms gives 60 000, and a negative position gives 0.
    const qint64 upper = std::max<qint64>(0, std::min<qint64>(duration.count(), INT_MAX));
    return int(std::clamp<qint64>(position.count(), 0, upper));
}

void GlobalAudioPlayerBar::refresh() {
    // Both the provider's visible flag and a current track id are needed to show the bar.
    const bool shown = _player.isVisible() && _player.currentTrackId();
    setVisible(shown);
    if (!shown) return;
    // A track without a name shows the fixed text "Audio Track".
    const QString title = _player.currentTrackName().value_or(QStringLiteral("Audio Track"));
    _title->setOutsideText(title);
    _time->setText(formatTime(_player.position()) + QStringLiteral(" / ") +
                   formatTime(_player.duration()));
    const bool playing = _player.isPlaying();
    _playPause->setGlyph(playing ? ShellIcons::pause : ShellIcons::play);
    _playPause->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    // The flag covers setRange too, because narrowing the range can clamp the value and emit
    // valueChanged.
    _applying = true;
    _slider->setRange(0, sliderMaximum(_player.duration()));
    _slider->setValue(sliderValue(_player.position(), _player.duration()));
    _applying = false;
}
