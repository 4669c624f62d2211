/*
 * Lets the user pick a screen or window, a quality preset and whether to capture audio before a
 * share starts. All choices live in dialog members: each setter stores its value and calls
 * _rebuild, which discards the scrolled body and rebuilds the header, source picker, preset cards,
 * audio row and note. Desktop sources are listed asynchronously from the provider's capturer, and
 * thumbnails update through its signal. Cancel and Start sit outside the body and are created
 * once. startSharing hands the selected source id to the provider, accepts, then starts the share
 * with the chosen preset and audio flag.
 */
#include "features/voice/presentation/screen_share_preset_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/widgets/dunap_toggle_switch.h"
#include "features/voice/presentation/voice_provider.h"
#include "features/voice/presentation/voice_ui.h"
#include "livekit/desktop_capturer.h"

namespace {
// One row of the static preset table: the enum value, the tile's object name, and the title,
// badge, badge colour and subtitle, which are shown as written.
struct PresetCard {
    ScreenSharePreset preset;
    const char* key;
    const char* title;
    const char* badge;
    QColor badgeColor;
    const char* subtitle;
};

const QList<PresetCard>& presetCards() {
    // Built once on the first call and kept for the program's life, in display order: 1080p60
    // first and source last, unlike the enum's order.
    static const QList<PresetCard> cards = {
        {ScreenSharePreset::preset1080p60, "preset_1080p60", "1080p @ 60fps", "RECOMMENDED", QColor(0x66, 0xE3, 0xCD),
         "Full HD · Ultra-smooth 60fps"},
        {ScreenSharePreset::preset1080p30, "preset_1080p30", "1080p @ 30fps", "CRISP", QColor(0x66, 0xE3, 0xCD),
         "Full HD · Crisp detail 30fps"},
        {ScreenSharePreset::preset720p30, "preset_720p30", "720p @ 30fps", "DATA SAVER", QColor(0xF5, 0x9E, 0x0B),
         "Standard HD · Smoother on slower networks"},
        {ScreenSharePreset::preset480p30, "preset_480p30", "480p @ 30fps", "SMOOTH", QColor(0x22, 0xC5, 0x5E),
         "Standard Definition · Lowest data ~1 Mbps"},
        {ScreenSharePreset::source, "preset_source", "Source Quality", "ORIGINAL", QColor(0xA7, 0xCB, 0xF8),
         "Native resolution & frame rate up to 4K"},
    };
    return cards;
}

// A source's thumbnail scaled to cover the tile, or the tab's icon on a dark ground.
class Thumbnail : public QWidget {
  public:
    // An empty or undecodable byte array leaves the image null, so the fallback glyph is painted
    // instead.
    Thumbnail(const QByteArray& bytes, char32_t fallback, QWidget* parent) : QWidget(parent), _fallback(fallback) {
        if (!bytes.isEmpty()) _image.loadFromData(bytes);
        // Clicks pass through to the tile underneath, which handles the selection tap.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    bool showsPicture() const { return !_image.isNull(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 6, 6);
        // Everything drawn after this is clipped to the rounded rectangle with 6-pixel corners.
        p.setClipPath(clip);
        p.fillRect(rect(), QColor(0x0B, 0x10, 0x1A));
        if (!_image.isNull()) {
            // Scaled to cover the whole widget and centred, with the overflow cut by the clip: a
            // 320x180 image in a 224x140 widget becomes 248x140, with 12 pixels cut from each
            // side.
            const QSize scaled = _image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
            QRect target(QPoint(0, 0), scaled);
            target.moveCenter(rect().center());
            p.drawImage(target, _image);
        } else {
            p.setPen(DunapColors::textMuted());
            p.setFont(DunapFonts::icons(28));
            p.drawText(rect(), Qt::AlignCenter, DunapFonts::glyph(_fallback));
        }
    }

  private:
    QImage _image;
    char32_t _fallback;
};

// The first arg call fills %1 to %3, then the radius goes into %4 and the width into %5, so the
// width sits last in the template although the text places it before the radius.
QString frameStyle(const QString& name, const QColor& fill, const QColor& border, int radius, int width = 1) {
    return QStringLiteral("#%1 { background: %2; border: %5px solid %3; border-radius: %4px; }")
        .arg(name, DunapStyleSheet::css(fill), DunapStyleSheet::css(border))
        .arg(radius)
        .arg(width);
}
}  // namespace

ScreenSharePresetDialog::ScreenSharePresetDialog(VoiceProvider& voiceProvider, AppLocalizations* localizations,
                                                 QWidget* parent)
    : DunapDialog(parent),
      _voice(voiceProvider),
      _l10n(localizations),
      // Capturing the whole sound output on Linux would send everyone the call back, so audio
      // starts off there.
#ifdef Q_OS_LINUX
      _captureAudio(false)
#else
      _captureAudio(true)
#endif
{
    setObjectName(QStringLiteral("screen_share_dialog"));
    // The direction is set once here; without localizations the default direction stays and every
    // text falls back to English.
    if (_l10n) setLayoutDirection(_l10n->textDirection());
    frame()->setFixedWidth(540);
    // Without a capturer no thumbnail updates arrive and no sources are ever listed, so the picker
    // never appears.
    if (livekit::DesktopCapturer* capturer = _voice.desktopCapturer()) {
        _thumbnailSubscription = connect(capturer, &livekit::DesktopCapturer::thumbnailChanged, this,
                                         [this](const livekit::DesktopSource& source) {
                                             // Matches by id in both lists and copies only the
                                             // thumbnail bytes; every update rebuilds the body,
                                             // even when no entry matched.
                                             for (auto* list : {&_screens, &_windows}) {
                                                 for (auto& entry : *list)
                                                     if (entry.id == source.id) entry.thumbnail = source.thumbnail;
                                             }
                                             _rebuild();
                                         });
    }
    auto* scroll = new QScrollArea(frame());
    scroll->setObjectName(QStringLiteral("screen_share_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    _body = new QWidget;
    _bodyLayout = new QVBoxLayout(_body);
    _bodyLayout->setContentsMargins(0, 0, 4, 0);
    scroll->setWidget(_body);
    // Caps the scroll at the window height less 200, never below 240: an 800-pixel window gives
    // 600 and a 350-pixel one gives 240. Without a parent there is no cap.
    if (parent) scroll->setMaximumHeight(std::max(240, parent->window()->height() - 200));
    contentLayout()->addWidget(scroll);
    // The body is built before any sources arrive, so the first view has no picker.
    _rebuild();

    auto* cancel = addButton(_text("common.cancel", "Cancel"), ButtonVariant::text, QStringLiteral("cancel_screen_share_button"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* start = addButton(_text("voice.startSharing", "Start Sharing"), ButtonVariant::raised,
                            QStringLiteral("start_screen_share_button"));
    connect(start, &QPushButton::clicked, this, &ScreenSharePresetDialog::startSharing);
    // Listing starts only after the first build; _loadDesktopSources rebuilds again when it starts
    // and when it ends.
    startDetached(_loadDesktopSources());
}

ScreenSharePresetDialog::~ScreenSharePresetDialog() {
    // Cut first in destruction, before the source lists that the handler edits are destroyed.
    disconnect(_thumbnailSubscription);
}

QCoro::Task<void> ScreenSharePresetDialog::show(QWidget* context, VoiceProvider& voiceProvider,
                                                AppLocalizations* localizations) {
    QWidget* window = context ? context->window() : nullptr;
    auto waiting = VoiceUi::openAndWait(new ScreenSharePresetDialog(voiceProvider, localizations, window));
    co_await std::move(waiting);
}

// Without localizations the built-in English text is returned and the key is not used.
QString ScreenSharePresetDialog::_text(const char* key, const char* english) const {
    return _l10n ? _l10n->t(QLatin1String(key)) : QString::fromUtf8(english);
}

QCoro::Task<void> ScreenSharePresetDialog::_loadDesktopSources() {
    QPointer<ScreenSharePresetDialog> self = this;
    livekit::DesktopCapturer* capturer = _voice.desktopCapturer();
    // With no capturer the lists stay empty and _loading is never set.
    if (!capturer) co_return;
    _loading = true;
    _rebuild();
    QList<livekit::DesktopSource> sources;
    bool ok = true;
    // A throw from the listing call or from its await marks the attempt failed; the previous lists
    // and selection are kept.
    try {
        // Screens and windows are requested together, with 320x180 thumbnails.
        auto listing = capturer->getSources({livekit::SourceType::Screen, livekit::SourceType::Window}, QSize(320, 180));
        sources = co_await std::move(listing);
    } catch (...) {
        ok = false;
    }
    // The dialog may have closed during the listing; then none of its members are touched.
    if (!self) co_return;
    _loading = false;
    if (ok) {
        _screens.clear();
        _windows.clear();
        for (const auto& source : sources)
            (source.type == livekit::SourceType::Screen ? _screens : _windows).append(source);
        // A selection made before the listing ended is kept; otherwise the first screen is
        // preselected, and with no screens nothing is selected.
        if (!_selected && !_screens.isEmpty()) _selected = _screens.first();
    }
    _rebuild();
}

void ScreenSharePresetDialog::selectTab(int tab) {
    _tab = tab;
    const auto& list = tab == 0 ? _screens : _windows;
    // True only when a selection exists and its id appears in the new tab's list.
    const bool holdsSelection =
        _selected && std::any_of(list.begin(), list.end(), [this](const auto& s) { return s.id == _selected->id; });
    // Switching to a tab without the selection moves it to that tab's first entry; an empty tab
    // keeps the old selection. Example: screen S is selected and the windows tab holds W1 and W2,
    // so W1 becomes selected.
    if (!list.isEmpty() && !holdsSelection) _selected = list.first();
    _rebuild();
}

void ScreenSharePresetDialog::selectSource(const livekit::DesktopSource& source) {
    _selected = source;
    _rebuild();
}

void ScreenSharePresetDialog::choosePreset(ScreenSharePreset preset) {
    _preset = preset;
    _rebuild();
}

void ScreenSharePresetDialog::setCaptureAudio(bool on) {
    _captureAudio = on;
    _rebuild();
}

void ScreenSharePresetDialog::startSharing() {
    VoiceProvider& voice = _voice;
    // The settings are read into locals and the provider through a local reference before
    // accept(), so nothing after accept reads the dialog's members.
    const bool captureAudio = _captureAudio;
    const ScreenSharePreset preset = _preset;
    // With no selection, no source id is passed to the provider.
    if (_selected) voice.setSelectedDesktopSourceId(_selected->id);
    accept();
    // The share starts only after the dialog is accepted, as a detached task whose result is not
    // awaited here.
    startDetached(voice.startScreenShare(captureAudio, preset));
}

void ScreenSharePresetDialog::_rebuild() {
    // Empties the body layout: each widget is discarded, each nested layout such as the preset
    // cards has its child widgets discarded, and every layout item is deleted.
    while (QLayoutItem* item = _bodyLayout->takeAt(0)) {
        // Out of the tree at once (a tap may be running in it), deleted once it returns.
        if (QWidget* old = item->widget()) {
            VoiceUi::discard(old);
        } else if (QLayout* inner = item->layout()) {
            while (QLayoutItem* child = inner->takeAt(0)) {
                VoiceUi::discard(child->widget());
                delete child;
            }
        }
        delete item;
    }
    _bodyLayout->setSpacing(14);
    // Header.
    auto* header = new QWidget(_body);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(VoiceUi::iconLabel(VoiceUi::Icon::screenShare, 26, VoiceUi::teal(), header), 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = VoiceUi::textLabel(_text("voice.shareScreen", "Share Your Screen"), 17, QFont::DemiBold,
                            DunapColors::textPrimary(), header);
    title->setObjectName(QStringLiteral("screen_share_title"));
    titles->addWidget(title);
    titles->addWidget(VoiceUi::textLabel(_text("voice.shareScreenSubtitle", "Choose quality preset and streaming options"),
                                12, QFont::Normal, DunapColors::textMuted(), header));
    row->addLayout(titles, 1);
    auto* close = new VoiceRoundButton(VoiceUi::Icon::close, 32, 20, header);
    close->setObjectName(QStringLiteral("screen_share_close"));
    close->setColors(QColor(255, 255, 255, 12), DunapColors::textSecondary());
    close->setToolTip(_text("common.close", "Close"));
    connect(close, &VoiceRoundButton::clicked, this, &QDialog::reject);
    row->addWidget(close, 0, Qt::AlignTop);
    _bodyLayout->addWidget(header);

    // The picker appears only after a listing produced at least one screen or window.
    if (!_screens.isEmpty() || !_windows.isEmpty()) _bodyLayout->addWidget(_buildDesktopSourcePicker(_body));

    auto* heading = VoiceUi::textLabel(_text("voice.qualityPreset", "STREAM QUALITY"), 11, QFont::Bold,
                              DunapColors::textMuted(), _body);
    _bodyLayout->addWidget(heading);
    auto* cards = new QVBoxLayout;
    cards->setSpacing(8);
    // One card per table row, in table order.
    for (const PresetCard& card : presetCards()) cards->addWidget(_buildPresetCard(_body, card.preset));
    _bodyLayout->addLayout(cards);
    _bodyLayout->addWidget(_buildAudioRow(_body));

    auto* note = new QWidget(_body);
    auto* noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(2, 0, 2, 0);
    noteRow->setSpacing(8);
    noteRow->addWidget(VoiceUi::iconLabel(VoiceUi::Icon::info, 16, DunapColors::textMuted(), note), 0, Qt::AlignTop);
    auto* noteText = VoiceUi::textLabel(_text("voice.browserScreenPickerNote",
                                     "Your browser will prompt you to select a screen, window, or tab."),
                               11.5, QFont::Normal, DunapColors::textMuted(), note);
    noteText->setObjectName(QStringLiteral("screen_share_note"));
    noteText->setWordWrap(true);
    noteRow->addWidget(noteText, 1);
    _bodyLayout->addWidget(note);
}

QWidget* ScreenSharePresetDialog::_buildDesktopSourcePicker(QWidget* parent) {
    auto* picker = new QWidget(parent);
    picker->setObjectName(QStringLiteral("screen_share_source_picker"));
    auto* column = new QVBoxLayout(picker);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(8);
    tabs->addWidget(_buildSourceTab(picker, 0, VoiceUi::Icon::monitor, _text("voice.screens", "Screens"),
                                    _screens.size()));
    tabs->addWidget(_buildSourceTab(picker, 1, VoiceUi::Icon::window, _text("voice.applications", "Applications"),
                                    _windows.size()));
    column->addLayout(tabs);
    const auto& list = _tab == 0 ? _screens : _windows;
    // The active tab's list is shown; an empty one gets a centred note instead of the grid.
    if (list.isEmpty()) {
        auto* empty = VoiceUi::textLabel(_text("voice.noSourcesFound", "No available sources found"), 12.5, QFont::Normal,
                                DunapColors::textMuted(), picker);
        empty->setObjectName(QStringLiteral("screen_share_no_sources"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(60);
        column->addWidget(empty);
        return picker;
    }
    auto* scroll = new QScrollArea(picker);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(220);
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("screen_share_source_grid"));
    auto* cells = new QGridLayout(grid);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(8);
    // Tiles sit two to a row: (540 - 48 - 8 - 12) / 2 gives 236 pixels from the 540-pixel frame,
    // and a height of 236 / 1.45 truncates to 162.
    const int tileWidth = (540 - 48 - 8 - 12) / 2;
    const int tileHeight = static_cast<int>(tileWidth / 1.45);
    for (int i = 0; i < list.size(); ++i) {
        const livekit::DesktopSource source = list[i];
        // Selection is compared by id, so a source replaced by a newer listing still shows as
        // selected.
        const bool selected = _selected && _selected->id == source.id;
        auto* tile = new VoicePressable(grid);
        tile->setObjectName(QStringLiteral("source_tile_") + QString::number(i));
        tile->setProperty("sourceId", source.id);
        tile->setProperty("selected", selected);
        tile->setCursor(Qt::PointingHandCursor);
        tile->setAttribute(Qt::WA_StyledBackground);
        tile->setStyleSheet(frameStyle(tile->objectName(), QColor(0x14, 0x1D, 0x2C),
                                       selected ? VoiceUi::teal() : QColor(255, 255, 255, 0x14), 10,
                                       selected ? 2 : 1));
        tile->setFixedHeight(tileHeight);
        auto* inner = new QVBoxLayout(tile);
        inner->setContentsMargins(6, 6, 6, 6);
        inner->setSpacing(4);
        // The fallback glyph follows the active tab: a monitor for screens, a window for
        // applications.
        inner->addWidget(new Thumbnail(source.thumbnail, _tab == 0 ? VoiceUi::Icon::monitor : VoiceUi::Icon::window,
                                       tile),
                         1);
        auto* name = VoiceUi::textLabel(QString(), 11.5, QFont::DemiBold, DunapColors::textSecondary(), tile);
        // Names are cut with an ellipsis at the tile width less 16 pixels.
        name->setText(name->fontMetrics().elidedText(source.name, Qt::ElideRight, tileWidth - 16));
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(name);
        // The tap holds its own copy of the source, so selecting does not read the list, which
        // each rebuild replaces.
        tile->onTap = [this, source] { selectSource(source); };
        // Index i fills row i / 2 and column i % 2, so index 3 goes to row 1, column 1.
        cells->addWidget(tile, i / 2, i % 2);
    }
    scroll->setWidget(grid);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    column->addWidget(scroll);
    return picker;
}

QWidget* ScreenSharePresetDialog::_buildSourceTab(QWidget* parent, int index, char32_t glyph, const QString& label,
                                                  int count) {
    const bool active = _tab == index;
    auto* tab = new VoicePressable(parent);
    tab->setObjectName(index == 0 ? QStringLiteral("screen_share_tab_screens")
                                  : QStringLiteral("screen_share_tab_applications"));
    tab->setProperty("active", active);
    tab->setCursor(Qt::PointingHandCursor);
    tab->setAttribute(Qt::WA_StyledBackground);
    tab->setStyleSheet(frameStyle(tab->objectName(),
                                  active ? VoiceUi::withAlpha(VoiceUi::teal(), 0.14) : QColor(0x14, 0x1D, 0x2C),
                                  active ? VoiceUi::withAlpha(VoiceUi::teal(), 0.6) : QColor(255, 255, 255, 0x14), 10));
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    const QColor ink = active ? VoiceUi::teal() : DunapColors::textSecondary();
    row->addWidget(VoiceUi::iconLabel(glyph, 18, ink, tab));
    row->addWidget(VoiceUi::textLabel(label, 13, QFont::DemiBold, ink, tab));
    // The count badge is left out for an empty list, so 0 is never shown.
    if (count > 0) {
        auto* badge = VoiceUi::textLabel(QString::number(count), 11, QFont::Bold, DunapColors::onAccent(), tab);
        badge->setObjectName(QStringLiteral("tab_badge"));
        badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 0 6px;")
                                 .arg(DunapStyleSheet::css(DunapColors::onAccent()),
                                      DunapStyleSheet::css(active ? VoiceUi::teal() : DunapColors::textMuted())));
        row->addWidget(badge);
    }
    row->addStretch(1);
    // Tapping a tab, even the active one, runs selectTab and a full rebuild.
    tab->onTap = [this, index] { selectTab(index); };
    return tab;
}

QWidget* ScreenSharePresetDialog::_buildPresetCard(QWidget* parent, ScreenSharePreset preset) {
    const PresetCard* found = nullptr;
    // Looks the preset up in the static table; when several rows carry it, the last one wins.
    for (const PresetCard& card : presetCards())
        if (card.preset == preset) found = &card;
    const PresetCard& card = *found;
    const bool chosen = _preset == preset;
    auto* tile = new VoicePressable(parent);
    tile->setObjectName(QLatin1String(card.key));
    tile->setProperty("chosen", chosen);
    tile->setCursor(Qt::PointingHandCursor);
    tile->setAttribute(Qt::WA_StyledBackground);
    tile->setStyleSheet(frameStyle(tile->objectName(),
                                   chosen ? VoiceUi::withAlpha(VoiceUi::teal(), 0.08) : QColor(0x14, 0x1D, 0x2C),
                                   chosen ? VoiceUi::withAlpha(VoiceUi::teal(), 0.75) : QColor(255, 255, 255, 0x14),
                                   12));
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    row->addWidget(VoiceUi::iconLabel(chosen ? VoiceUi::Icon::radioOn : VoiceUi::Icon::radioOff, 20,
                                      chosen ? VoiceUi::teal() : DunapColors::textMuted(), tile),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* title = VoiceUi::textLabel(QString::fromUtf8(card.title), 13.5, QFont::DemiBold, DunapColors::textPrimary(), tile);
    // Keeps the title left-to-right when the dialog runs right-to-left, so "1080p @ 60fps" is not
    // reordered.
    title->setLayoutDirection(Qt::LeftToRight);
    line->addWidget(title);
    line->addWidget(VoiceUi::chip(tile, VoiceUi::withAlpha(card.badgeColor, 0.16), card.badgeColor,
                                  QLatin1String(card.badge), 0, 9.5, QFont::Bold));
    line->addStretch(1);
    texts->addLayout(line);
    auto* subtitle = VoiceUi::textLabel(QString::fromUtf8(card.subtitle), 11.5, QFont::Normal, DunapColors::textMuted(), tile);
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    // Tapping any card, even the chosen one, stores the preset and rebuilds.
    tile->onTap = [this, preset] { choosePreset(preset); };
    return tile;
}

QWidget* ScreenSharePresetDialog::_buildAudioRow(QWidget* parent) {
    auto* tile = new QFrame(parent);
    tile->setObjectName(QStringLiteral("screen_share_audio_row"));
    tile->setAttribute(Qt::WA_StyledBackground);
    tile->setStyleSheet(frameStyle(tile->objectName(), QColor(0x14, 0x1D, 0x2C), QColor(255, 255, 255, 0x14), 12));
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    // The icon and its colour follow _captureAudio, so they change after the queued toggle
    // rebuilds the row.
    row->addWidget(VoiceUi::iconLabel(_captureAudio ? VoiceUi::Icon::volumeUp : VoiceUi::Icon::volumeOff, 20,
                                      _captureAudio ? VoiceUi::teal() : DunapColors::textMuted(), tile));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(VoiceUi::textLabel(_text("voice.shareAudio", "Share System / Tab Audio"), 13, QFont::DemiBold,
                               DunapColors::textPrimary(), tile));
    // Where the media layer cannot leave the call's own sound out of the capture, the switch
    // says so instead of the plain subtitle.
    const bool warns = _captureAudio && !(_voice.desktopCapturer() &&
                                          _voice.desktopCapturer()->excludesCallAudioFromCapture());
    // The amber warning shows only while capture is on and the capturer is missing or does not
    // exclude the call's audio. With capture off, the plain subtitle shows whatever the capturer
    // supports.
    auto* subtitle = VoiceUi::textLabel(warns ? _text("voice.shareAudioIncludesCall",
                                             "Others will also hear this call's own sound")
                                     : _text("voice.shareAudioSubtitle", "Include audio output from your screen or tab"),
                               11.5, QFont::Normal, warns ? VoiceUi::amber() : DunapColors::textMuted(), tile);
    subtitle->setObjectName(QStringLiteral("screen_share_audio_subtitle"));
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    auto* toggle = new DunapToggleSwitch(tile);
    toggle->setObjectName(QStringLiteral("screen_share_audio_switch"));
    toggle->setCheckable(true);
    // Set before the toggled connection exists, so the initial state starts no rebuild.
    toggle->setChecked(_captureAudio);
    // The rebuild would delete the switch inside its own signal: let it return first.
    connect(toggle, &QAbstractButton::toggled, this, [this](bool on) {
        // The queued call runs from the event loop after the switch's handler returns, then stores
        // the flag and rebuilds the body with the new icon and subtitle.
        QMetaObject::invokeMethod(this, [this, on] { setCaptureAudio(on); }, Qt::QueuedConnection);
    });
    row->addWidget(toggle);
    return tile;
}
