/*
 * Builds a dialog where the user picks a desktop screen or window, a quality preset and whether to
 * capture audio, then starts a screen share through the voice provider. The constructor creates
 * every widget once through _build, and _rebuild then brings them up to date in place from the
 * state fields: tab, selected source, preset, audio flag, the unavailable flag and the two source
 * lists. Each public setter changes one field and calls _rebuild. The source listing runs
 * asynchronously after construction, and thumbnails arrive later through the capturer's
 * thumbnailChanged signal; both paths end in _rebuild. startSharing stores the chosen source id on
 * the provider, closes the dialog and starts the share as a detached task.
 */
#include "features/voice/screens/screen_share_preset_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/widgets/dunap_toggle_switch.h"
#include "core/widgets/start_end_margins.h"
#include "features/voice/screens/voice_ui.h"
#include "features/voice/state/voice_provider.h"
#include "livekit/desktop_capturer.h"

namespace {
// One row of the preset table. key becomes the card widget's object name, so _updatePresetCard can
// find the card again with findChild. title, badge and subtitle are shown as they are and never go
// through _text.
struct PresetCard {
    ScreenSharePreset preset;
    const char* key;
    const char* title;
    const char* badge;
    QColor badgeColor;
    const char* subtitle;
};

// Built once on first call and shared by _build (card order), _buildPresetCard (lookup by preset)
// and _rebuild (per-card updates). The order here is the order the cards appear on screen.
const QList<PresetCard>& presetCards() {
    static const QList<PresetCard> cards = {
        {ScreenSharePreset::preset1080p60, "preset_1080p60", "1080p @ 60fps", "RECOMMENDED",
         QColor(0x66, 0xE3, 0xCD), "Full HD · Ultra-smooth 60fps"},
        {ScreenSharePreset::preset1080p30, "preset_1080p30", "1080p @ 30fps", "CRISP",
         QColor(0x66, 0xE3, 0xCD), "Full HD · Crisp detail 30fps"},
        {ScreenSharePreset::preset720p30, "preset_720p30", "720p @ 30fps", "DATA SAVER",
         QColor(0xF5, 0x9E, 0x0B), "Standard HD · Smoother on slower networks"},
        {ScreenSharePreset::preset480p30, "preset_480p30", "480p @ 30fps", "SMOOTH",
         QColor(0x22, 0xC5, 0x5E), "Standard Definition · Lowest data ~1 Mbps"},
        {ScreenSharePreset::source, "preset_source", "Source Quality", "ORIGINAL",
         QColor(0xA7, 0xCB, 0xF8), "Native resolution & frame rate up to 4K"},
    };
    return cards;
}

// A source's thumbnail scaled to cover the tile, or the tab's icon on a dark ground.
class Thumbnail : public QWidget {
  public:
    // Transparent for mouse events, so presses on the picture go to the tile that contains it.
    explicit Thumbnail(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("source_thumbnail"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Decoded only when the picture is another one.
    void set(const QByteArray& bytes, char32_t fallback) {
        // The glyph can change while the bytes stay the same, for example when the same index
        // shows on the other tab. The repaint is requested before the early return below so the
        // new icon still gets drawn.
        if (fallback != _fallback) update();
        _fallback = fallback;
        if (bytes == _bytes) return;
        _bytes = bytes;
        // Empty bytes, and bytes QImage cannot decode, both leave a null image, and paintEvent
        // then draws the fallback glyph instead.
        _image = bytes.isEmpty() ? QImage() : QImage::fromData(bytes);
        update();
    }
    bool showsPicture() const { return !_image.isNull(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        // Both the fill and the picture are clipped to a 6px rounded rectangle, so an image larger
        // than the widget never shows past the corners.
        clip.addRoundedRect(QRectF(rect()), 6, 6);
        p.setClipPath(clip);
        p.fillRect(rect(), QColor(0x0B, 0x10, 0x1A));
        if (!_image.isNull()) {
            // Scaling by expanding covers the whole widget and crops the overflow. For example, a
            // 320x180 image in a 200x120 tile scales to 213x120 and is centred, so about 6px is
            // cut from each side.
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
    QByteArray _bytes;
    QImage _image;
    char32_t _fallback = 0;
};

// The first arg call fills %1, %2 and %3 (name, fill, border), then radius fills %4 and width
// fills %5, even though %5 appears first in the text. A call with radius 12 and width 1 gives a
// 1px solid border with a 12px radius.
QString frameStyle(const QString& name, const QColor& fill, const QColor& border, int radius,
                   int width = 1) {
    return QStringLiteral("#%1 { background: %2; border: %5px solid %3; border-radius: %4px; }")
        .arg(name, DunapStyleSheet::css(fill), DunapStyleSheet::css(border))
        .arg(radius)
        .arg(width);
}

// A style sheet set again re-polishes the widget: only when it says something new.
void restylePresetWidget(QWidget* widget, const QString& style) {
    if (widget->styleSheet() != style) widget->setStyleSheet(style);
}
}  // namespace

ScreenSharePresetDialog::ScreenSharePresetDialog(VoiceProvider& voiceProvider,
                                                 AppLocalizations* localizations, QWidget* parent)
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
    // The object names set here and below are the keys that _rebuild and the update helpers use in
    // findChild.
    setObjectName(QStringLiteral("screen_share_dialog"));
    // Without localizations the direction is left to Qt's default; with them it follows the
    // language's text direction.
    if (_l10n) setLayoutDirection(_l10n->textDirection());
    // The fixed width of 540 is also the basis of the tile width that _rebuild computes.
    frame()->setFixedWidth(540);
    if (livekit::DesktopCapturer* capturer = _voice.desktopCapturer()) {
        // The connection handle is kept so the destructor can drop it. Each thumbnail is copied
        // into every entry of both lists whose id matches. The dialog rebuilds only when something
        // matched, so thumbnails for sources not listed cost nothing.
        _thumbnailSubscription = connect(capturer, &livekit::DesktopCapturer::thumbnailChanged,
                                         this, [this](const livekit::DesktopSource& source) {
                                             bool shown = false;
                                             for (auto* list : {&_screens, &_windows}) {
                                                 for (auto& entry : *list) {
                                                     if (entry.id != source.id) continue;
                                                     entry.thumbnail = source.thumbnail;
                                                     shown = true;
                                                 }
                                             }
                                             if (shown) _rebuild();
                                         });
    }
    auto* scroll = new QScrollArea(frame());
    scroll->setObjectName(QStringLiteral("screen_share_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // _body is created without a parent. setWidget hands it to the scroll area, which takes
    // ownership of it.
    _body = new QWidget;
    _bodyLayout = new QVBoxLayout(_body);
    setStartEndMargins(_body, _bodyLayout, 0, 0, 4, 0);
    scroll->setWidget(_body);
    // The height cap follows the parent window: a 700px window gives 500, and a 400px window hits
    // the floor of 240. Without a parent there is no cap.
    if (parent) scroll->setMaximumHeight(std::max(240, parent->window()->height() - 200));
    contentLayout()->addWidget(scroll);
    // _build must come first, because _rebuild reads _picker, _noSources, the tabs and the cards
    // it creates. _startButton is still null here, so the first _rebuild skips enabling it.
    _build();
    _rebuild();

    auto* cancel = addButton(_text("common.cancel", "Cancel"), ButtonVariant::text,
                             QStringLiteral("cancel_screen_share_button"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* start = addButton(_text("voice.startSharing", "Start Sharing"), ButtonVariant::raised,
                            QStringLiteral("start_screen_share_button"));
    connect(start, &QPushButton::clicked, this, &ScreenSharePresetDialog::startSharing);
    _startButton = start;
    // The listing starts only after the start button exists, so its _rebuild calls can enable or
    // disable that button. It runs detached, so the constructor returns without waiting.
    startDetached(_loadDesktopSources());
}

// The capturer connection is dropped as soon as destruction begins, before any member of the
// dialog is destroyed.
ScreenSharePresetDialog::~ScreenSharePresetDialog() {
    disconnect(_thumbnailSubscription);
}

QCoro::Task<void> ScreenSharePresetDialog::show(QWidget* context, VoiceProvider& voiceProvider,
                                                AppLocalizations* localizations) {
    // The dialog is parented to the context's top-level window, or has no parent when context is
    // null.
    QWidget* window = context ? context->window() : nullptr;
    auto waiting =
        VoiceUi::openAndWait(new ScreenSharePresetDialog(voiceProvider, localizations, window));
    co_await std::move(waiting);
}

QString ScreenSharePresetDialog::_text(const char* key, const char* english) const {
    // With localizations, only the key is looked up and the English text is ignored. Without them,
    // the English literal is used, decoded as UTF-8.
    return _l10n ? _l10n->t(QLatin1String(key)) : QString::fromUtf8(english);
}

QCoro::Task<void> ScreenSharePresetDialog::_loadDesktopSources() {
    // The dialog can be closed and deleted while getSources is being awaited. The guarded pointer
    // is checked after resuming, before any member is touched.
    QPointer<ScreenSharePresetDialog> self = this;
    livekit::DesktopCapturer* capturer = _voice.desktopCapturer();
    // With no capturer, nothing is listed and no flag changes, so the picker stays hidden because
    // both lists are empty.
    if (!capturer) co_return;
    _loading = true;
    // This rebuild runs before the await.
    _rebuild();
    QList<livekit::DesktopSource> sources;
    bool ok = true;
    bool unavailable = false;
    try {
        // Screens and windows are requested in one call, each with a 320x180 thumbnail.
        auto listing = capturer->getSources(
            {livekit::SourceType::Screen, livekit::SourceType::Window}, QSize(320, 180));
        sources = co_await std::move(listing);
    } catch (const livekit::LiveKitException& e) {
        ok = false;
        // Only the unavailable cause switches the empty-state text to the Wayland message. Any
        // other failure leaves _unavailable false and the generic text.
        unavailable = e.cause() == livekit::LiveKitException::Cause::unavailable;
    } catch (...) {
        ok = false;
    }
    if (!self) co_return;
    _loading = false;
    _unavailable = unavailable;
    // On failure the lists from any earlier listing stay as they were.
    if (ok) {
        _screens.clear();
        _windows.clear();
        // A source of type Screen goes to _screens; every other type goes to _windows.
        for (const auto& source : sources)
            (source.type == livekit::SourceType::Screen ? _screens : _windows).append(source);
        // The first screen becomes the default only when nothing is selected yet. A listing with
        // windows but no screens leaves the selection empty.
        if (!_selected && !_screens.isEmpty()) _selected = _screens.first();
    }
    _rebuild();
}

// A selection that belongs to the new tab's list is kept; otherwise the first entry of that list
// becomes selected. Switching to an empty tab keeps the old selection, so Start still shares the
// source chosen on the other tab.
void ScreenSharePresetDialog::selectTab(int tab) {
    _tab = tab;
    const auto& list = tab == 0 ? _screens : _windows;
    const bool holdsSelection =
        _selected && std::any_of(list.begin(), list.end(),
                                 [this](const auto& s) { return s.id == _selected->id; });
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

// The needed fields are copied into locals before accept, so nothing after accept reads the
// dialog's members.
void ScreenSharePresetDialog::startSharing() {
    VoiceProvider& voice = _voice;
    const bool captureAudio = _captureAudio;
    const ScreenSharePreset preset = _preset;
    // With no selection, the id already stored on the provider is left unchanged.
    if (_selected) voice.setSelectedDesktopSourceId(_selected->id);
    accept();
    // The share task is detached and does not depend on the dialog staying alive.
    startDetached(voice.startScreenShare(captureAudio, preset));
}

// Creates the fixed content once, in this order: header, source picker, quality heading, one card
// per preset, audio row and note. Each piece that changes later is reached through a member
// pointer or an object name.
void ScreenSharePresetDialog::_build() {
    _bodyLayout->setSpacing(14);
    // Header.
    auto* header = new QWidget(_body);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(VoiceUi::iconLabel(VoiceUi::Icon::screenShare, 26, VoiceUi::teal(), header), 0,
                   Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = VoiceUi::textLabel(_text("voice.shareScreen", "Share Your Screen"), 17,
                                     QFont::DemiBold, DunapColors::textPrimary(), header);
    title->setObjectName(QStringLiteral("screen_share_title"));
    titles->addWidget(title);
    titles->addWidget(VoiceUi::textLabel(
        _text("voice.shareScreenSubtitle", "Choose quality preset and streaming options"), 12,
        QFont::Normal, DunapColors::textMuted(), header));
    row->addLayout(titles, 1);
    auto* close = new VoiceRoundButton(VoiceUi::Icon::close, 32, 20, header);
    close->setObjectName(QStringLiteral("screen_share_close"));
    close->setColors(QColor(255, 255, 255, 12), DunapColors::textSecondary());
    close->setToolTip(_text("common.close", "Close"));
    // The close button rejects the dialog, exactly like Cancel.
    connect(close, &VoiceRoundButton::clicked, this, &QDialog::reject);
    row->addWidget(close, 0, Qt::AlignTop);
    _bodyLayout->addWidget(header);

    _bodyLayout->addWidget(_buildDesktopSourcePicker(_body));

    auto* heading = VoiceUi::textLabel(_text("voice.qualityPreset", "STREAM QUALITY"), 11,
                                       QFont::Bold, DunapColors::textMuted(), _body);
    _bodyLayout->addWidget(heading);
    auto* cards = new QVBoxLayout;
    cards->setSpacing(8);
    for (const PresetCard& card : presetCards())
        cards->addWidget(_buildPresetCard(_body, card.preset));
    _bodyLayout->addLayout(cards);
    _bodyLayout->addWidget(_buildAudioRow(_body));

    auto* note = new QWidget(_body);
    auto* noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(2, 0, 2, 0);
    noteRow->setSpacing(8);
    noteRow->addWidget(VoiceUi::iconLabel(VoiceUi::Icon::info, 16, DunapColors::textMuted(), note),
                       0, Qt::AlignTop);
    auto* noteText = VoiceUi::textLabel(
        _text("voice.browserScreenPickerNote",
              "Your browser will prompt you to select a screen, window, or tab."),
        11.5, QFont::Normal, DunapColors::textMuted(), note);
    noteText->setObjectName(QStringLiteral("screen_share_note"));
    noteText->setWordWrap(true);
    noteRow->addWidget(noteText, 1);
    _bodyLayout->addWidget(note);
}

void ScreenSharePresetDialog::_rebuild() {
    // Everything is there once; a tap, a listing or a new thumbnail changes it in place, so
    // neither the dialog nor the source grid scrolls back and nothing is deleted under the
    // pointer.
    _picker->setVisible(_unavailable || !_screens.isEmpty() || !_windows.isEmpty());
    // Both tabs are updated every time, because a listing changes both counts and a tab switch
    // changes which tab is active.
    for (int index = 0; index < 2; ++index) _updateSourceTab(index);
    const auto& list = _tab == 0 ? _screens : _windows;
    // On a Wayland session the share is not possible here, and the dialog says so.
    _noSources->setText(
        _unavailable ? _text("voice.shareUnavailableWayland",
                             "Screen sharing is not available in a Wayland session. Sign in to an "
                             "X11 session to share your screen.")
                     : _text("voice.noSourcesFound", "No available sources found"));
    // Only the current tab's list decides whether the empty label or the grid shows.
    _noSources->setVisible(list.isEmpty());
    _sourceScroll->setVisible(!list.isEmpty());
    // The null check covers the first call from the constructor, made before the button exists.
    if (_startButton) _startButton->setEnabled(!_unavailable);
    while (_tiles.size() > list.size()) VoiceUi::discard(_tiles.takeLast());
    // Works out to (540 - 48 - 8 - 12) / 2 = 236px wide, and 236 / 1.45 truncates to 162px high.
    const int tileWidth = (540 - 48 - 8 - 12) / 2;
    const int tileHeight = static_cast<int>(tileWidth / 1.45);
    // Tiles are only added or removed at the end, so a tile keeps its index for its whole life.
    // Tile i goes in row i / 2, column i % 2; tile 3, for example, lands in row 1, column 1.
    while (_tiles.size() < list.size()) {
        const int i = _tiles.size();
        auto* tile = new VoicePressable(_sourceGrid);
        tile->setObjectName(QStringLiteral("source_tile_") + QString::number(i));
        tile->setCursor(Qt::PointingHandCursor);
        tile->setAttribute(Qt::WA_StyledBackground);
        tile->setFixedHeight(tileHeight);
        auto* inner = new QVBoxLayout(tile);
        inner->setContentsMargins(6, 6, 6, 6);
        inner->setSpacing(4);
        inner->addWidget(new Thumbnail(tile), 1);
        auto* name = VoiceUi::textLabel(QString(), 11.5, QFont::DemiBold,
                                        DunapColors::textSecondary(), tile);
        name->setObjectName(QStringLiteral("source_name"));
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(name);
        // The list is read at tap time, not creation time, so tile i selects whatever source now
        // sits at index i on the active tab. The bounds check skips a tile whose index is past the
        // end of the current list.
        tile->onTap = [this, i] {
            const auto& shown = _tab == 0 ? _screens : _windows;
            if (i < shown.size()) selectSource(shown[i]);
        };
        static_cast<QGridLayout*>(_sourceGrid->layout())->addWidget(tile, i / 2, i % 2);
        tile->show();
        _tiles << tile;
    }
    // Each tile's look, picture and label are brought up to date for the source now at its index.
    for (int i = 0; i < list.size(); ++i) {
        const livekit::DesktopSource& source = list[i];
        const bool selected = _selected && _selected->id == source.id;
        VoicePressable* tile = _tiles[i];
        tile->setProperty("sourceId", source.id);
        tile->setProperty("selected", selected);
        // A selected tile gets a 2px teal border; the others get a 1px faint white one.
        restylePresetWidget(tile,
                            frameStyle(tile->objectName(), QColor(0x14, 0x1D, 0x2C),
                                       selected ? VoiceUi::teal() : QColor(255, 255, 255, 0x14), 10,
                                       selected ? 2 : 1));
        // The cast relies on the one child named source_thumbnail being the Thumbnail that the
        // tile loop creates. Screens fall back to a monitor glyph and windows to a window glyph.
        static_cast<Thumbnail*>(tile->findChild<QWidget*>(QStringLiteral("source_thumbnail")))
            ->set(source.thumbnail, _tab == 0 ? VoiceUi::Icon::monitor : VoiceUi::Icon::window);
        // A window's title comes from outside: laid out in its own direction, never markup.
        VoiceUi::showName(tile->findChild<QLabel*>(QStringLiteral("source_name")), source.name,
                          tileWidth - 16);
    }
    // Each card is found again through its table key.
    for (const PresetCard& card : presetCards()) _updatePresetCard(card.preset, card.key);
    _updateAudioRow();
}

// The picker is a tab row, then an empty-state label, then a scrolling two-column grid. _rebuild
// switches between the label and the grid.
QWidget* ScreenSharePresetDialog::_buildDesktopSourcePicker(QWidget* parent) {
    _picker = new QWidget(parent);
    _picker->setObjectName(QStringLiteral("screen_share_source_picker"));
    auto* column = new QVBoxLayout(_picker);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(8);
    tabs->addWidget(
        _buildSourceTab(_picker, 0, VoiceUi::Icon::monitor, _text("voice.screens", "Screens")));
    tabs->addWidget(_buildSourceTab(_picker, 1, VoiceUi::Icon::window,
                                    _text("voice.applications", "Applications")));
    column->addLayout(tabs);
    _noSources = VoiceUi::textLabel(_text("voice.noSourcesFound", "No available sources found"),
                                    12.5, QFont::Normal, DunapColors::textMuted(), _picker);
    _noSources->setObjectName(QStringLiteral("screen_share_no_sources"));
    _noSources->setAlignment(Qt::AlignCenter);
    _noSources->setMinimumHeight(60);
    column->addWidget(_noSources);
    _sourceScroll = new QScrollArea(_picker);
    _sourceScroll->setObjectName(QStringLiteral("screen_share_source_scroll"));
    _sourceScroll->setWidgetResizable(true);
    _sourceScroll->setFrameShape(QFrame::NoFrame);
    _sourceScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With 162px tiles and 8px spacing, two rows need 332px, so the 220px cap makes the second row
    // reachable only by scrolling.
    _sourceScroll->setMaximumHeight(220);
    _sourceGrid = new QWidget;
    _sourceGrid->setObjectName(QStringLiteral("screen_share_source_grid"));
    // _rebuild static-casts the grid's layout to QGridLayout, which holds only because of this
    // line.
    auto* cells = new QGridLayout(_sourceGrid);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(8);
    _sourceScroll->setWidget(_sourceGrid);
    _sourceScroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    column->addWidget(_sourceScroll);
    return _picker;
}

// The index is used directly as a subscript into _tabs; only 0 and 1 are passed. The child labels
// are named so that _updateSourceTab can find them.
QWidget* ScreenSharePresetDialog::_buildSourceTab(QWidget* parent, int index, char32_t glyph,
                                                  const QString& label) {
    auto* tab = new VoicePressable(parent);
    tab->setObjectName(index == 0 ? QStringLiteral("screen_share_tab_screens")
                                  : QStringLiteral("screen_share_tab_applications"));
    tab->setCursor(Qt::PointingHandCursor);
    tab->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    QLabel* icon = VoiceUi::iconLabel(glyph, 18, DunapColors::textSecondary(), tab);
    icon->setObjectName(QStringLiteral("tab_icon"));
    row->addWidget(icon);
    QLabel* text =
        VoiceUi::textLabel(label, 13, QFont::DemiBold, DunapColors::textSecondary(), tab);
    text->setObjectName(QStringLiteral("tab_label"));
    row->addWidget(text);
    // The badge starts empty; _updateSourceTab fills it in with the source count.
    auto* badge = VoiceUi::textLabel(QString(), 11, QFont::Bold, DunapColors::onAccent(), tab);
    badge->setObjectName(QStringLiteral("tab_badge"));
    row->addWidget(badge);
    row->addStretch(1);
    tab->onTap = [this, index] {
        selectTab(index);
    };
    _tabs[index] = tab;
    return tab;
}

void ScreenSharePresetDialog::_updateSourceTab(int index) {
    VoicePressable* tab = _tabs[index];
    const bool active = _tab == index;
    const int count = (index == 0 ? _screens : _windows).size();
    // Active tabs get teal at 14% alpha for the fill and 60% for the border. Inactive tabs use the
    // shared dark fill and a faint border.
    tab->setProperty("active", active);
    restylePresetWidget(
        tab,
        frameStyle(tab->objectName(),
                   active ? VoiceUi::withAlpha(VoiceUi::teal(), 0.14) : QColor(0x14, 0x1D, 0x2C),
                   active ? VoiceUi::withAlpha(VoiceUi::teal(), 0.6) : QColor(255, 255, 255, 0x14),
                   10));
    const QString ink =
        DunapStyleSheet::css(active ? VoiceUi::teal() : DunapColors::textSecondary());
    restylePresetWidget(tab->findChild<QLabel*>(QStringLiteral("tab_icon")),
                        QStringLiteral("color: %1; background: transparent;").arg(ink));
    restylePresetWidget(
        tab->findChild<QLabel*>(QStringLiteral("tab_label")),
        QStringLiteral("color: %1; background: transparent; border: none;").arg(ink));
    auto* badge = tab->findChild<QLabel*>(QStringLiteral("tab_badge"));
    // The badge shows the number of sources on that tab and is hidden at zero.
    badge->setText(QString::number(count));
    badge->setVisible(count > 0);
    restylePresetWidget(
        badge, QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 0 6px;")
                   .arg(DunapStyleSheet::css(DunapColors::onAccent()),
                        DunapStyleSheet::css(active ? VoiceUi::teal() : DunapColors::textMuted())));
}

QWidget* ScreenSharePresetDialog::_buildPresetCard(QWidget* parent, ScreenSharePreset preset) {
    // A linear search where the last match wins. The preset must be in presetCards.
    const PresetCard* found = nullptr;
    for (const PresetCard& card : presetCards())
        if (card.preset == preset) found = &card;
    const PresetCard& card = *found;
    auto* tile = new VoicePressable(parent);
    tile->setObjectName(QLatin1String(card.key));
    tile->setCursor(Qt::PointingHandCursor);
    tile->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    QLabel* radio = VoiceUi::iconLabel(VoiceUi::Icon::radioOff, 20, DunapColors::textMuted(), tile);
    radio->setObjectName(QStringLiteral("preset_radio"));
    row->addWidget(radio, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* title = VoiceUi::textLabel(QString::fromUtf8(card.title), 13.5, QFont::DemiBold,
                                     DunapColors::textPrimary(), tile);
    // Forced left to right so a title like "1080p @ 60fps" keeps its order inside a right-to-left
    // layout.
    title->setLayoutDirection(Qt::LeftToRight);
    line->addWidget(title);
    line->addWidget(VoiceUi::chip(tile, VoiceUi::withAlpha(card.badgeColor, 0.16), card.badgeColor,
                                  QLatin1String(card.badge), 0, 9.5, QFont::Bold));
    line->addStretch(1);
    texts->addLayout(line);
    auto* subtitle = VoiceUi::textLabel(QString::fromUtf8(card.subtitle), 11.5, QFont::Normal,
                                        DunapColors::textMuted(), tile);
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    tile->onTap = [this, preset] {
        choosePreset(preset);
    };
    return tile;
}

void ScreenSharePresetDialog::_updatePresetCard(ScreenSharePreset preset, const char* key) {
    const bool chosen = _preset == preset;
    // Looked up by key under _body, so each key must name a single widget there.
    auto* tile = _body->findChild<QWidget*>(QLatin1String(key));
    tile->setProperty("chosen", chosen);
    restylePresetWidget(
        tile,
        frameStyle(tile->objectName(),
                   chosen ? VoiceUi::withAlpha(VoiceUi::teal(), 0.08) : QColor(0x14, 0x1D, 0x2C),
                   chosen ? VoiceUi::withAlpha(VoiceUi::teal(), 0.75) : QColor(255, 255, 255, 0x14),
                   12));
    auto* radio = tile->findChild<QLabel*>(QStringLiteral("preset_radio"));
    // The radio glyph and its colour follow whether this card holds the current preset.
    radio->setText(DunapFonts::glyph(chosen ? VoiceUi::Icon::radioOn : VoiceUi::Icon::radioOff));
    restylePresetWidget(
        radio, QStringLiteral("color: %1; background: transparent;")
                   .arg(DunapStyleSheet::css(chosen ? VoiceUi::teal() : DunapColors::textMuted())));
}

QWidget* ScreenSharePresetDialog::_buildAudioRow(QWidget* parent) {
    auto* tile = new QFrame(parent);
    tile->setObjectName(QStringLiteral("screen_share_audio_row"));
    tile->setAttribute(Qt::WA_StyledBackground);
    // The frame's style is set only here; later updates restyle just the icon and the subtitle.
    tile->setStyleSheet(
        frameStyle(tile->objectName(), QColor(0x14, 0x1D, 0x2C), QColor(255, 255, 255, 0x14), 12));
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    _audioIcon = VoiceUi::iconLabel(VoiceUi::Icon::volumeOff, 20, DunapColors::textMuted(), tile);
    row->addWidget(_audioIcon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(VoiceUi::textLabel(_text("voice.shareAudio", "Share System / Tab Audio"), 13,
                                        QFont::DemiBold, DunapColors::textPrimary(), tile));
    _audioSubtitle =
        VoiceUi::textLabel(QString(), 11.5, QFont::Normal, DunapColors::textMuted(), tile);
    _audioSubtitle->setObjectName(QStringLiteral("screen_share_audio_subtitle"));
    _audioSubtitle->setWordWrap(true);
    texts->addWidget(_audioSubtitle);
    row->addLayout(texts, 1);
    _audioSwitch = new DunapToggleSwitch(tile);
    _audioSwitch->setObjectName(QStringLiteral("screen_share_audio_switch"));
    _audioSwitch->setCheckable(true);
    _audioSwitch->setChecked(_captureAudio);
    // A toggle calls setCaptureAudio, which rebuilds and then sets the switch back to the same
    // value with its signals blocked.
    connect(_audioSwitch, &QAbstractButton::toggled, this,
            &ScreenSharePresetDialog::setCaptureAudio);
    row->addWidget(_audioSwitch);
    return tile;
}

void ScreenSharePresetDialog::_updateAudioRow() {
    _audioIcon->setText(
        DunapFonts::glyph(_captureAudio ? VoiceUi::Icon::volumeUp : VoiceUi::Icon::volumeOff));
    restylePresetWidget(
        _audioIcon,
        QStringLiteral("color: %1; background: transparent;")
            .arg(DunapStyleSheet::css(_captureAudio ? VoiceUi::teal() : DunapColors::textMuted())));
    // Where the media layer cannot leave the call's own sound out of the capture, the switch
    // says so instead of the plain subtitle.
    const bool warns = _captureAudio && !(_voice.desktopCapturer() &&
                                          _voice.desktopCapturer()->excludesCallAudioFromCapture());
    _audioSubtitle->setText(
        warns ? _text("voice.shareAudioIncludesCall", "Others will also hear this call's own sound")
              : _text("voice.shareAudioSubtitle", "Include audio output from your screen or tab"));
    restylePresetWidget(
        _audioSubtitle,
        QStringLiteral("color: %1; background: transparent; border: none;")
            .arg(DunapStyleSheet::css(warns ? VoiceUi::amber() : DunapColors::textMuted())));
    // Blocking signals keeps setChecked from emitting toggled, which would call setCaptureAudio
    // and run _rebuild again.
    const QSignalBlocker quiet(_audioSwitch);
    _audioSwitch->setChecked(_captureAudio);
}
