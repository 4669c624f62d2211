/*
 * Lets the user pick the microphone and the speaker, set the master output volume and switch echo
 * cancellation and automatic gain control, reading every value from VoiceProvider and writing
 * every choice back to it. The constructor builds the body once through refresh and _build; after
 * that each VoiceProvider or AppLocalizations notification calls refresh, which rebuilds only when
 * the language differs and otherwise updates the existing widgets through _updateDevices,
 * _updateVolume and _updateProcessing. Each device list lives in a DeviceSection whose rows are
 * reused by position, and a tap selects whatever device currently sits at that row's index. A
 * device rescan runs as a coroutine guarded by _isRefreshing and a QPointer, because the dialog
 * can close while it waits.
 */
#include "features/voice/screens/audio_device_selector_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/widgets/dunap_plain_text.h"
#include "core/widgets/dunap_spinner.h"
#include "core/widgets/dunap_toggle_switch.h"
#include "core/widgets/start_end_margins.h"
#include "features/voice/screens/voice_ui.h"
#include "features/voice/state/voice_provider.h"

namespace {
// Fill shared by unselected device rows, the empty and gone notes, the volume box and the
// processing tiles.
const QColor darkFill(0x14, 0x1D, 0x2C);

// Scopes the rule with an object-name selector so only the tile itself matches and its child
// labels keep their own styles; for the name "speaker_section_device_1" it yields
// "#speaker_section_device_1 { background: …; border: 1px solid …; border-radius: 10px; }".
QString tileStyle(const QString& name, const QColor& fill, const QColor& border) {
    return QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
        .arg(name, DunapStyleSheet::css(fill), DunapStyleSheet::css(border));
}

// A style sheet set again re-polishes the whole tile: only when it says something new.
void restyle(QWidget* widget, const QString& style) {
    if (widget->styleSheet() != style) widget->setStyleSheet(style);
}

// Reflects provider state without emitting the switch's signals; otherwise the tile callbacks,
// which call toggleEchoCancellation or toggleAutoGainControl whatever the new value is, would flip
// the setting again on every redraw.
void setQuietly(DunapToggleSwitch* toggle, bool on) {
    const QSignalBlocker quiet(toggle);
    toggle->setChecked(on);
}

// The title's horizontal size policy is Ignored so a long translated title shrinks inside the
// fixed 440 px frame instead of pushing the row wider.
QHBoxLayout* sectionHeader(QWidget* parent, char32_t glyph, const QString& title) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(VoiceUi::iconLabel(glyph, 16, DunapColors::textSecondary(), parent));
    auto* label =
        VoiceUi::textLabel(title, 13, QFont::DemiBold, DunapColors::textPrimary(), parent);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(label, 1);
    return row;
}
}  // namespace

// The section names prefix every object name built for that section, and inputs decides whether a
// section reads the provider's input or output lists; _speakers keeps the default false. The
// signals are connected before the first refresh so no notification is missed, and the closing
// _refresh asks the provider to enumerate devices once when the dialog opens.
AudioDeviceSelectorDialog::AudioDeviceSelectorDialog(VoiceProvider& voiceProvider,
                                                     AppLocalizations& localizations,
                                                     QWidget* parent)
    : DunapDialog(parent), _voice(voiceProvider), _l10n(localizations) {
    setObjectName(QStringLiteral("audio_device_dialog"));
    frame()->setFixedWidth(440);
    _microphones.name = QStringLiteral("microphone_section");
    _microphones.inputs = true;
    _speakers.name = QStringLiteral("speaker_section");
    connect(&_voice, &VoiceProvider::changed, this, &AudioDeviceSelectorDialog::refresh);
    connect(&_l10n, &AppLocalizations::changed, this, &AudioDeviceSelectorDialog::refresh);
    refresh();
    startDetached(_refresh());
}

// Parents the dialog to the context's top-level window, or to nothing when context is null, and
// finishes when the task from VoiceUi::openAndWait finishes.
QCoro::Task<void> AudioDeviceSelectorDialog::show(QWidget* context, VoiceProvider& voiceProvider,
                                                  AppLocalizations& localizations) {
    QWidget* window = context ? context->window() : nullptr;
    auto waiting =
        VoiceUi::openAndWait(new AudioDeviceSelectorDialog(voiceProvider, localizations, window));
    co_await std::move(waiting);
}

// A call made while a scan is pending returns at once, so repeated refresh clicks never stack
// scans. The refresh before the await swaps the refresh button for the spinner. After the await
// the QPointer is checked first, because the dialog may have been destroyed while waiting and none
// of its members may then be touched.
QCoro::Task<void> AudioDeviceSelectorDialog::_refresh() {
    if (_isRefreshing) co_return;
    QPointer<AudioDeviceSelectorDialog> self = this;
    _isRefreshing = true;
    refresh();
    VoiceProvider& voice = _voice;
    co_await voice.refreshAudioDevices();
    if (!self) co_return;
    _isRefreshing = false;
    refresh();
}

void AudioDeviceSelectorDialog::refresh() {
    // Only a language change builds the body again (every text changes); the holder's
    // notifications update what is there.
    if (!_body || _builtLanguage != _l10n.languageCode()) _build();
    // The spinner and the refresh button share one slot: exactly one of them is visible, depending
    // on _isRefreshing.
    _refreshButton->setVisible(!_isRefreshing);
    _spinner->setVisible(_isRefreshing);
    // Counted after any rebuild, so right after _build the count is 0. If the number of rows
    // changes in either list, the scroll height is fitted again and the dialog re-centred. For
    // example, 2 microphones and 2 speakers make 4; plugging in a headset that adds one of each
    // makes 6, which triggers the refit.
    const int rows = _microphones.rows.size() + _speakers.rows.size();
    _updateDevices(_microphones);
    _updateDevices(_speakers);
    _updateVolume();
    _updateProcessing();
    if (rows != _microphones.rows.size() + _speakers.rows.size()) {
        _fitScroll();
        if (isVisible()) centreOnParent();
    }
}

void AudioDeviceSelectorDialog::_build() {
    // Recorded first so the next refresh can compare it with the current language code and decide
    // whether a rebuild is needed.
    _builtLanguage = _l10n.languageCode();
    setLayoutDirection(_l10n.textDirection());
    VoiceUi::discard(_body);
    // The old rows belonged to the discarded body, so both lists are emptied; without this,
    // _updateDevices would reuse the deleted rows by position.
    for (DeviceSection* section : {&_microphones, &_speakers}) {
        section->rows.clear();
        section->devices.clear();
    }
    _body = new QWidget(frame());
    _body->setObjectName(QStringLiteral("audio_device_body"));
    auto* column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(_header(_body));
    // With widgetResizable the sections follow the viewport's width. The horizontal bar stays off
    // because long device labels are elided instead of scrolled, and the transparent style lets
    // the dialog's fill show through the viewport.
    _scroll = new QScrollArea(_body);
    _scroll->setObjectName(QStringLiteral("audio_device_scroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    _sections = new QWidget;
    auto* list = new QVBoxLayout(_sections);
    setStartEndMargins(_sections, list, 0, 0, 4, 0);
    list->setSpacing(18);
    // The titles must be set before _deviceSection, which puts them in the section headers, and
    // _updateDevices later takes their first word to name unlabelled devices.
    _microphones.title = _l10n.t(QStringLiteral("voice.audioDevices.microphone"));
    _speakers.title = _l10n.t(QStringLiteral("voice.audioDevices.speaker"));
    list->addWidget(_deviceSection(_sections, _microphones, VoiceUi::Icon::mic));
    list->addWidget(_deviceSection(_sections, _speakers, VoiceUi::Icon::speaker));
    list->addWidget(_outputVolumeSection(_sections));
    list->addWidget(_processingSection(_sections));
    // Keeps the sections packed at the top when the scroll area is taller than its content.
    list->addStretch(1);
    _scroll->setWidget(_sections);
    column->addWidget(_scroll, 1);
    contentLayout()->addWidget(_body);
    _fitScroll();
    if (isVisible()) centreOnParent();
}

// Caps the dialog at 620 px or at the window's height minus 48, whichever is smaller, and gives
// the scroll area that cap minus 100, but never less than 200. For example, a 700 px window gives
// min(620, 652) = 620 and a scroll height of 520, a 500 px window gives 452 and 352, and a 250 px
// window gives 202 and max(200, 102) = 200. Without a parent the cap is 620, so the scroll gets
// 520. The minimum height follows the content up to that limit, so a short list leaves no empty
// band and a long one scrolls.
void AudioDeviceSelectorDialog::_fitScroll() {
    const int limit = parentWidget() ? std::min(620, parentWidget()->window()->height() - 48) : 620;
    const int most = std::max(200, limit - 100);
    _scroll->setMaximumHeight(most);
    _scroll->setMinimumHeight(std::min(_sections->sizeHint().height(), most));
}

// Builds the title row and keeps pointers to the spinner and the refresh button, which refresh
// shows and hides; the close button rejects the dialog.
QWidget* AudioDeviceSelectorDialog::_header(QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(VoiceUi::iconLabel(VoiceUi::Icon::tune, 22, VoiceUi::teal(), header));
    auto* title = VoiceUi::textLabel(_l10n.t(QStringLiteral("voice.audioDevices.title")), 17,
                                     QFont::DemiBold, DunapColors::textPrimary(), header);
    row->addWidget(title, 1);
    auto* spinner = new DunapSpinner(18, 2, header);
    spinner->setObjectName(QStringLiteral("audio_devices_refreshing"));
    spinner->setColor(VoiceUi::teal());
    row->addWidget(spinner);
    _spinner = spinner;
    auto* refresh = new VoiceRoundButton(VoiceUi::Icon::refresh, 32, 20, header);
    refresh->setObjectName(QStringLiteral("audio_devices_refresh"));
    refresh->setColors(QColor(0, 0, 0, 0), DunapColors::textSecondary());
    refresh->setToolTip(_l10n.t(QStringLiteral("voice.audioDevices.refresh")));
    // Every click starts a scan, and _refresh drops the click while one is already pending.
    connect(refresh, &VoiceRoundButton::clicked, this, [this] { startDetached(_refresh()); });
    row->addWidget(refresh);
    _refreshButton = refresh;
    auto* close = new VoiceRoundButton(VoiceUi::Icon::close, 32, 20, header);
    close->setObjectName(QStringLiteral("audio_devices_close"));
    close->setColors(QColor(255, 255, 255, 12), DunapColors::textSecondary());
    close->setToolTip(_l10n.t(QStringLiteral("common.close")));
    connect(close, &VoiceRoundButton::clicked, this, &QDialog::reject);
    row->addWidget(close);
    return header;
}

// Builds the section shell: a header, the empty note and the gone note. _updateDevices later
// inserts the device rows just before the gone note, so the order is header, empty note, rows,
// gone note. The section's column layout is kept for that insertion.
QWidget* AudioDeviceSelectorDialog::_deviceSection(QWidget* parent, DeviceSection& section,
                                                   char32_t glyph) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(section.name);
    section.column = new QVBoxLayout(widget);
    section.column->setContentsMargins(0, 0, 0, 0);
    section.column->setSpacing(6);
    section.column->addLayout(sectionHeader(widget, glyph, section.title));
    section.column->addSpacing(2);
    // Named from the section, for example "microphone_section_empty", so tileStyle-like selectors
    // and lookups can address it.
    section.empty = VoiceUi::box(widget, section.name + QStringLiteral("_empty"), darkFill,
                                 DunapColors::hairline(), 10);
    auto* emptyRow = new QHBoxLayout(section.empty);
    emptyRow->setContentsMargins(12, 14, 12, 14);
    emptyRow->addWidget(VoiceUi::textLabel(
        _l10n.t(section.inputs ? QStringLiteral("voice.audioDevices.noMicrophones")
                               : QStringLiteral("voice.audioDevices.noSpeakers")),
        13, QFont::Normal, DunapColors::textMuted(), section.empty));
    section.column->addWidget(section.empty);
    section.gone = VoiceUi::box(widget, section.name + QStringLiteral("_gone"), darkFill,
                                VoiceUi::withAlpha(VoiceUi::amber(), 0.45), 10);
    auto* goneRow = new QHBoxLayout(section.gone);
    goneRow->setContentsMargins(12, 10, 12, 10);
    goneRow->setSpacing(10);
    goneRow->addWidget(VoiceUi::iconLabel(VoiceUi::Icon::info, 18, VoiceUi::amber(), section.gone));
    auto* goneText =
        VoiceUi::textLabel(_l10n.t(QStringLiteral("voice.audioDevices.savedDeviceGone")), 12.5,
                           QFont::Normal, VoiceUi::amber(), section.gone);
    goneText->setWordWrap(true);
    goneRow->addWidget(goneText, 1);
    section.column->addWidget(section.gone);
    return widget;
}

// Reads the current list and the stored selection from the provider for this section's direction,
// then reshapes and restyles the rows in place.
void AudioDeviceSelectorDialog::_updateDevices(DeviceSection& section) {
    const QList<livekit::MediaDevice> devices =
        section.inputs ? _voice.audioInputs() : _voice.audioOutputs();
    const std::optional<QString> storedId =
        section.inputs ? _voice.selectedAudioInputId() : _voice.selectedAudioOutputId();
    // Stored before the rows are touched, because the row taps read the device from this list when
    // they run rather than capturing a device.
    section.devices = devices;
    // The rows become children of the section widget, so they go away together with the body when
    // it is rebuilt.
    QWidget* owner = section.empty->parentWidget();
    // Rows are kept by position; a longer list adds rows before the "gone" note, a shorter
    // one takes the last ones away (after a tap that may still run in them).
    while (section.rows.size() > devices.size()) VoiceUi::discard(section.rows.takeLast());
    while (section.rows.size() < devices.size()) {
        const int i = section.rows.size();
        auto* row = new VoicePressable(owner);
        // The index in the name, as in "microphone_section_device_2", is what tileStyle's selector
        // targets later.
        row->setObjectName(section.name + QStringLiteral("_device_") + QString::number(i));
        row->setCursor(Qt::PointingHandCursor);
        // Lets the row paint the background and border that the style sheet sets further down.
        row->setAttribute(Qt::WA_StyledBackground);
        auto* inner = new QHBoxLayout(row);
        inner->setContentsMargins(12, 10, 12, 10);
        inner->setSpacing(10);
        QLabel* radio =
            VoiceUi::iconLabel(VoiceUi::Icon::radioOff, 18, DunapColors::textMuted(), row);
        radio->setObjectName(QStringLiteral("device_radio"));
        inner->addWidget(radio);
        QLabel* text =
            VoiceUi::textLabel(QString(), 13.5, QFont::Normal, DunapColors::textMuted(), row);
        text->setObjectName(QStringLiteral("device_label"));
        inner->addWidget(text, 1);
        VoiceProvider* voice = &_voice;
        DeviceSection* list = &section;
        // Captures the index and the section, not the device, so a reused row always selects the
        // device now at its position; the bounds check drops a tap on a row whose index is past a
        // list that has since shrunk.
        row->onTap = [voice, list, i] {
            if (i >= list->devices.size()) return;
            const livekit::MediaDevice device = list->devices[i];
            startDetached(list->inputs ? voice->selectAudioInput(device)
                                       : voice->selectAudioOutput(device));
        };
        // Inserted before the gone note so the note always stays below the last row.
        section.column->insertWidget(section.column->indexOf(section.gone), row);
        row->show();
        section.rows << row;
    }
    section.empty->setVisible(devices.isEmpty());
    // The stored device when it is there, else the system default (the "default" entry, or
    // the first); a stored device that is gone gets a note of its own instead of a silent
    // replacement.
    int selected = -1;
    // Matches the stored id exactly against each deviceId; only the first match counts.
    if (storedId) {
        for (int i = 0; i < devices.size() && selected < 0; ++i)
            if (devices[i].deviceId == *storedId) selected = i;
    }
    // The gone note shows only when devices exist, an id is stored and none of them matches; an
    // empty list shows only the empty note.
    section.gone->setVisible(!devices.isEmpty() && storedId && selected < 0);
    // Fallback choice, for example with devices "abc", "default" and "xyz" and a stored id that is
    // not among them, row 1 is selected; without a "default" entry, row 0 is. With an empty list,
    // selected becomes 0 but no row uses it.
    if (selected < 0) {
        for (int i = 0; i < devices.size() && selected < 0; ++i)
            if (devices[i].deviceId == QLatin1String("default")) selected = i;
        if (selected < 0) selected = 0;
    }
    // For a section titled "Microphone", an unlabelled fourth device that is not "default" is
    // shown as "Microphone 4".
    const QString firstWord = section.title.section(QLatin1Char(' '), 0, 0);
    for (int i = 0; i < devices.size(); ++i) {
        const livekit::MediaDevice& device = devices[i];
        const bool isSelected = i == selected;
        QString label = device.label.trimmed();
        if (label.isEmpty())
            label = device.deviceId == QLatin1String("default")
                        ? _l10n.t(QStringLiteral("voice.audioDevices.defaultDevice"))
                        : firstWord + QLatin1Char(' ') + QString::number(i + 1);
        VoicePressable* row = section.rows[i];
        row->setProperty("selected", isSelected);
        row->setProperty("label", label);
        // The selected row gets a teal-tinted fill and a teal border, the others get the dark fill
        // and a hairline; restyle skips the re-polish when the sheet is unchanged.
        restyle(row, tileStyle(row->objectName(),
                               isSelected ? VoiceUi::withAlpha(VoiceUi::teal(), 0.12) : darkFill,
                               isSelected ? VoiceUi::teal() : DunapColors::hairline()));
        // Found by the object names given to the children when the row was created.
        auto* radio = row->findChild<QLabel*>(QStringLiteral("device_radio"));
        radio->setText(
            DunapFonts::glyph(isSelected ? VoiceUi::Icon::radioOn : VoiceUi::Icon::radioOff));
        restyle(radio, QStringLiteral("color: %1; background: transparent;")
                           .arg(DunapStyleSheet::css(isSelected ? VoiceUi::teal()
                                                                : DunapColors::textMuted())));
        auto* text = row->findChild<QLabel*>(QStringLiteral("device_label"));
        const QFont font = DunapFonts::text(13.5, isSelected ? QFont::DemiBold : QFont::Normal);
        // Compared first so an unchanged font causes no relayout on the frequent provider
        // notifications.
        if (text->font() != font) text->setFont(font);
        restyle(text, QStringLiteral("color: %1; background: transparent; border: none;")
                          .arg(DunapStyleSheet::css(isSelected ? DunapColors::textPrimary()
                                                               : DunapColors::textMuted())));
        // Elided at 330 px to fit the fixed-width dialog; the full label goes into the tooltip.
        text->setText(text->fontMetrics().elidedText(label, Qt::ElideRight, 330));
        DunapPlainText::setToolTip(text, label);
    }
}

// Builds the master volume header (icon, title, percent chip, reset) and the slider box, keeping
// pointers for _updateVolume.
QWidget* AudioDeviceSelectorDialog::_outputVolumeSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("output_volume_section"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    _volumeIcon =
        VoiceUi::iconLabel(VoiceUi::Icon::volumeUp, 16, DunapColors::textSecondary(), section);
    _volumeIcon->setObjectName(QStringLiteral("output_volume_icon"));
    row->addWidget(_volumeIcon);
    row->addWidget(VoiceUi::textLabel(_l10n.t(QStringLiteral("voice.audioDevices.outputVolume")),
                                      13, QFont::DemiBold, DunapColors::textPrimary(), section),
                   1);
    _volumePercent = VoiceUi::textLabel(QString(), 12, QFont::Bold, VoiceUi::teal(), section);
    _volumePercent->setObjectName(QStringLiteral("output_volume_percent"));
    _volumePercent->setStyleSheet(
        QStringLiteral("color: %1; background: %2; border-radius: 6px; padding: 1px 7px;")
            .arg(DunapStyleSheet::css(VoiceUi::teal()),
                 DunapStyleSheet::css(VoiceUi::withAlpha(VoiceUi::teal(), 0.14))));
    row->addWidget(_volumePercent);
    // The reset button comes and goes with the gap of 4 before it.
    _volumeReset = new QWidget(section);
    auto* resetRow = new QHBoxLayout(_volumeReset);
    setStartEndMargins(_volumeReset, resetRow, 4, 0, 0, 0);
    auto* reset = new VoiceRoundButton(VoiceUi::Icon::refresh, 24, 16, _volumeReset);
    reset->setObjectName(QStringLiteral("output_volume_reset"));
    reset->setColors(QColor(0, 0, 0, 0), DunapColors::textSecondary());
    VoiceProvider* voice = &_voice;
    // The reset sets the volume back to 1.0; its visibility is decided in _updateVolume.
    connect(reset, &VoiceRoundButton::clicked, this,
            [voice] { startDetached(voice->setMasterOutputVolume(1.0)); });
    resetRow->addWidget(reset);
    row->addWidget(_volumeReset);
    column->addLayout(row);
    auto* box = VoiceUi::box(section, QStringLiteral("output_volume_box"), darkFill,
                             DunapColors::hairline(), 10);
    auto* inner = new QHBoxLayout(box);
    inner->setContentsMargins(12, 8, 12, 8);
    _slider = VoiceUi::volumeSlider(box);
    _slider->setObjectName(QStringLiteral("output_volume_slider"));
    // Each slider step starts its own write of the converted volume; there is no batching.
    connect(_slider, &QSlider::valueChanged, this, [voice](int position) {
        startDetached(voice->setMasterOutputVolume(VoiceUi::sliderVolume(position)));
    });
    // _updateVolume leaves the slider alone while it is held down, so this refresh after release
    // brings the slider back in line with the provider's value; it is queued so it runs after the
    // release has been handled.
    connect(_slider, &QSlider::sliderReleased, this, &AudioDeviceSelectorDialog::refresh,
            Qt::QueuedConnection);
    inner->addWidget(_slider);
    column->addWidget(box);
    return section;
}

// Redraws the icon, the percent chip and the reset button from the provider's master volume. The
// slider is set under a signal blocker, because a valueChanged here would write the same volume
// back to the provider.
void AudioDeviceSelectorDialog::_updateVolume() {
    const double volume = _voice.masterOutputVolume();
    _volumeIcon->setText(DunapFonts::glyph(VoiceUi::volumeGlyph(volume)));
    _volumePercent->setText(VoiceUi::percentText(volume));
    _volumeReset->setVisible(VoiceUi::offersVolumeReset(volume));
    // A dragged slider shows where the finger is.
    if (!_slider->isSliderDown()) {
        const QSignalBlocker quiet(_slider);
        _slider->setValue(VoiceUi::sliderPosition(volume));
    }
}

// Builds the two processing tiles from the provider's current flags and keeps each tile's toggle
// switch so _updateProcessing can set it.
QWidget* AudioDeviceSelectorDialog::_processingSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addLayout(sectionHeader(section, VoiceUi::Icon::graphicEq,
                                    _l10n.t(QStringLiteral("voice.audioDevices.audioProcessing"))));
    column->addSpacing(2);
    VoiceProvider* voice = &_voice;
    // Each change flips the setting; the switch's new value itself is not passed on.
    _echoTile =
        VoiceUi::switchTile(section, QStringLiteral("echo_cancellation"), 0,
                            _l10n.t(QStringLiteral("voice.audioDevices.echoCancellation")),
                            _l10n.t(QStringLiteral("voice.audioDevices.echoCancellationSubtitle")),
                            _voice.echoCancellationEnabled(), VoiceUi::teal(),
                            [voice](bool) { startDetached(voice->toggleEchoCancellation()); });
    _agcTile =
        VoiceUi::switchTile(section, QStringLiteral("auto_gain_control"), 0,
                            _l10n.t(QStringLiteral("voice.audioDevices.autoGainControl")),
                            _l10n.t(QStringLiteral("voice.audioDevices.autoGainControlSubtitle")),
                            _voice.autoGainControlEnabled(), VoiceUi::teal(),
                            [voice](bool) { startDetached(voice->toggleAutoGainControl()); });
    // Takes the first toggle switch found in each tile.
    _echoSwitch = _echoTile->findChild<DunapToggleSwitch*>();
    _agcSwitch = _agcTile->findChild<DunapToggleSwitch*>();
    column->addWidget(_echoTile);
    column->addWidget(_agcTile);
    return section;
}

// Sets both switches quietly to the provider's flags and gives a tile a teal-tinted border while
// its feature is on and a faint white one while it is off.
void AudioDeviceSelectorDialog::_updateProcessing() {
    const std::pair<QFrame*, bool> tiles[] = {{_echoTile, _voice.echoCancellationEnabled()},
                                              {_agcTile, _voice.autoGainControlEnabled()}};
    for (const auto& [tile, on] : tiles) {
        // Picks the switch that belongs to the tile by comparing the tile pointer.
        setQuietly(tile == _echoTile ? _echoSwitch : _agcSwitch, on);
        restyle(tile, tileStyle(tile->objectName(), darkFill,
                                on ? VoiceUi::withAlpha(VoiceUi::teal(), 0.45)
                                   : QColor(255, 255, 255, 0x14)));
    }
}
