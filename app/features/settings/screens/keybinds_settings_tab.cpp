/*
 * Shows the keybinds held by the provider as one card per binding, rebuilt or reused on every
 * provider or language change, and records a new shortcut for one card at a time. Clicking a
 * card's shortcut box starts recording: an application-wide event filter routes key events aimed
 * at any widget inside the tab to the tab's own event handler, which turns the first supported
 * non-modifier key press into a shortcut, or Escape into a cancel. Starting and ending a recording
 * both tell the provider, and every path that ends it (a key, Escape, another click, delete, add,
 * hiding or destroying the tab) clears the recording state and removes the filter. Changes to
 * bindings are handed to the provider without waiting; the tab redraws only when the provider
 * reports a change.
 */
#include "features/settings/screens/keybinds_settings_tab.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOption>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_toggle_switch.h"
#include "core/widgets/start_end_margins.h"
#include "features/settings/data/windows_key_mapper.h"
#include "features/settings/screens/settings_tab_widgets.h"
#include "features/settings/state/keybinds_provider.h"

namespace {
constexpr char32_t addGlyph = 0xE145;
constexpr char32_t keyboardGlyph = 0xE312;
constexpr char32_t clearGlyph = 0xE5CD;
constexpr char32_t deleteGlyph = 0xE872;
constexpr char32_t warningGlyph = 0xE002;
constexpr char32_t dropDownGlyph = 0xE5C5;

using DunapStyleSheet::css;

// Takes the colour by value, so the theme colour passed in is left untouched; the recording fill
// uses 0.14.
QColor withAlpha(QColor color, double opacity) {
    color.setAlphaF(opacity);
    return color;
}

// The box that shows a binding's shortcut and starts or stops its recording when clicked.
class ShortcutBox : public QAbstractButton {
  public:
    // No focus policy, so clicking the box leaves keyboard focus where the tab puts it during a
    // recording.
    explicit ShortcutBox(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("keybind_shortcut_box"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        // The 46-pixel height matches the action selector and the switch-and-bin strip, so the
        // card row lines up.
        setFixedHeight(46);
        setMinimumWidth(120);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(this);
        setStartEndMargins(this, row, 10, 0, 4, 0);
        row->setSpacing(8);
        _icon = new DunapLabel(this);
        _icon->setAlignment(Qt::AlignCenter);
        _icon->setFixedSize(18, 18);
        _text = new DunapLabel(this);
        _text->setObjectName(QStringLiteral("keybind_shortcut_text"));
        _clear = new DunapHoverIconButton(clearGlyph, QString(), this, 26, 16);
        _clear->setObjectName(QStringLiteral("keybind_clear_button"));
        _clear->setFocusPolicy(Qt::NoFocus);
        // Clicks on the icon or the text fall through to the box and still emit its clicked
        // signal; only the clear button takes its own clicks.
        for (QLabel* label : {_icon, _text}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(_icon);
        row->addWidget(_text, 1);
        row->addWidget(_clear);
    }

    QAbstractButton* clearButton() const { return _clear; }

    // Recording, showing a shortcut, or unassigned.
    void display(bool recording, const QString& label, bool hasShortcut, const QString& pressKeys,
                 const QString& unassigned, const QString& clearTip) {
        // Kept for paintEvent, which draws the accent border and tint from it.
        _recording = recording;
        if (recording) {
            _icon->setText(QString());
            // While recording the icon becomes a 10 by 10 square with a radius of 5, a round dot
            // in the error colour, with its glyph cleared.
            _icon->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;")
                                     .arg(css(DunapColors::error())));
            _icon->setFixedSize(10, 10);
        } else {
            _icon->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                     .arg(css(DunapColors::textMuted())));
            _icon->setFont(DunapFonts::icons(18));
            _icon->setText(DunapFonts::glyph(keyboardGlyph));
            _icon->setFixedSize(18, 18);
        }
        // Example: recording with a shortcut set still shows the press-keys prompt in accent; not
        // recording with no shortcut shows the unassigned text in muted normal weight.
        const bool showsShortcut = !recording && hasShortcut;
        _text->setText(recording ? pressKeys : showsShortcut ? label : unassigned);
        _text->setFont(DunapFonts::text(13, showsShortcut ? QFont::DemiBold : QFont::Normal));
        // Key names read left to right in both layouts.
        _text->setLayoutDirection(showsShortcut ? Qt::LeftToRight : Qt::LayoutDirectionAuto);
        _text->setAlignment(Qt::AlignVCenter | Qt::AlignLeading);
        const QColor ink = recording       ? DunapColors::accent()
                           : showsShortcut ? DunapColors::textPrimary()
                                           : DunapColors::textMuted();
        _text->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(ink)));
        // The clear button shows only beside an actual shortcut, never while recording or when
        // unassigned.
        _clear->setVisible(showsShortcut);
        _clear->setToolTip(clearTip);
        _clear->setAccessibleName(clearTip);
        // Repaints the frame, whose border and fill depend on the recording flag.
        update();
    }
    bool isRecording() const { return _recording; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by half a pixel so the 1-pixel pen lies fully inside the widget and is not clipped
        // at the edges.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(_recording ? DunapColors::accent() : DunapColors::hairline(), 1));
        p.setBrush(_recording ? withAlpha(DunapColors::accent(), 0.14) : DunapColors::surface());
        p.drawRoundedRect(box, 10, 10);
    }

  private:
    QLabel* _icon;
    QLabel* _text;
    DunapHoverIconButton* _clear;
    bool _recording = false;
};

// The action selector: the theme's field with the icon font's drop-down arrow at its end.
class ActionSelector : public QComboBox {
  public:
    using QComboBox::QComboBox;

    // One width in both languages where the actions' names fit it, so the shortcut box keeps
    // its room; wider for a longer name; narrower only when the dialog is too narrow for both.
    QSize sizeHint() const override {
        // Keeps the height of the default hint but at least 188 in width: contents 150 wide give
        // 188, contents 220 wide give 220.
        const QSize contents = QComboBox::sizeHint();
        return {qMax(188, contents.width()), contents.height()};
    }
    // A minimum of 110 lets the layout squeeze the selector below its hint in a narrow dialog,
    // with the text then elided by paintEvent.
    QSize minimumSizeHint() const override { return {110, QComboBox::minimumSizeHint().height()}; }

    // Room for the arrow on the end edge, whichever side that is.
    void followDirection(bool rtl) {
        // Right to left gives 10 pixels of padding on the right and 30 on the left; left to right
        // swaps them, so the 30 always sits under the painted arrow.
        setStyleSheet(QStringLiteral("QComboBox { border-radius: 10px; padding-%1: 10px; "
                                     "padding-%2: 30px; } QComboBox::drop-down { border: none; "
                                     "background: transparent; width: 26px; }")
                          .arg(rtl ? QStringLiteral("right") : QStringLiteral("left"),
                               rtl ? QStringLiteral("left") : QStringLiteral("right")));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        // QComboBox's own painting clips a text too long for the field; cut it with an
        // ellipsis instead.
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        // The edit field's rectangle, taken after the padding from the style sheet, bounds the
        // width the label may use.
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                    QStyle::SC_ComboBoxEditField, this);
        // Example: a name wider than the field is cut at the right and ends with an ellipsis
        // instead of being clipped mid-letter.
        option.currentText =
            fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width());
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
        // The style painter must finish before a second QPainter opens on the same widget, as only
        // one may paint it at a time.
        painter.end();
        QPainter p(this);
        p.setPen(DunapColors::textSecondary());
        p.setFont(DunapFonts::icons(20));
        const int side = 26;
        // The arrow sits 4 pixels in from the end edge: in a 200-pixel left-to-right field it
        // covers x 170 to 196, right to left it covers x 4 to 30.
        const QRect arrow = layoutDirection() == Qt::RightToLeft
                                ? QRect(4, 0, side, height())
                                : QRect(width() - side - 4, 0, side, height());
        p.drawText(arrow, Qt::AlignCenter, DunapFonts::glyph(dropDownGlyph));
    }
};

}  // namespace

// One binding: action selector, shortcut box, switch and delete button, and the warning line.
class KeybindsSettingsTab::EntryCard : public QWidget {
  public:
    // The card only builds and lays out widgets; the tab wires their signals and fills their texts
    // and state in refresh.
    explicit EntryCard(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("keybind_card"));
        auto* column = new QVBoxLayout(this);
        setStartEndMargins(this, column, 14, 10, 10, 10);
        column->setSpacing(8);
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* actionColumn = new QVBoxLayout;
        actionColumn->setSpacing(2);
        actionCaption =
            SettingsTabWidgets::textLabel(QStringLiteral("keybind_action_caption"), 11,
                                          QFont::Normal, css(DunapColors::textMuted()), this);
        actionCaption->setWordWrap(false);
        action = new ActionSelector(this);
        action->setObjectName(QStringLiteral("keybind_action"));
        action->setCursor(Qt::PointingHandCursor);
        action->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        action->setMaximumWidth(260);
        action->setFixedHeight(46);
        // One empty item per action value, in the order of KeybindAction::values; refresh gives
        // them their labels, and item i is taken as action value i.
        for (int i = 0; i < int(KeybindAction::values.size()); ++i) action->addItem(QString());
        actionColumn->addWidget(actionCaption);
        actionColumn->addWidget(action);
        row->addLayout(actionColumn);
        shortcut = new ShortcutBox(this);
        row->addWidget(shortcut, 1, Qt::AlignBottom);
        // The switch and the bin stand level with the selector and the box.
        auto* trailing = new QWidget(this);
        // The same 46-pixel height as the selector and box, with the switch and bin centred in it,
        // keeps the three bottom-aligned parts level.
        trailing->setFixedHeight(46);
        auto* trailingRow = new QHBoxLayout(trailing);
        trailingRow->setContentsMargins(0, 0, 0, 0);
        trailingRow->setSpacing(8);
        enabled = new DunapToggleSwitch(trailing);
        enabled->setObjectName(QStringLiteral("keybind_enabled_switch"));
        trailingRow->addWidget(enabled, 0, Qt::AlignVCenter);
        remove = new DunapHoverIconButton(deleteGlyph, QString(), trailing, 34, 20);
        remove->setObjectName(QStringLiteral("keybind_delete_button"));
        // The delete button uses the error colour, a lighter tint of it on hover.
        remove->setColors(DunapColors::error(), DunapColors::error().lighter(120));
        trailingRow->addWidget(remove, 0, Qt::AlignVCenter);
        row->addWidget(trailing, 0, Qt::AlignBottom);
        column->addLayout(row);

        // Hidden or shown by refresh, depending on whether the binding has a warning text.
        warning = new QWidget(this);
        warning->setObjectName(QStringLiteral("keybind_warning"));
        auto* warningRow = new QHBoxLayout(warning);
        setStartEndMargins(warning, warningRow, 2, 0, 0, 0);
        warningRow->setSpacing(6);
        warningRow->addWidget(
            SettingsTabWidgets::iconLabel(warningGlyph, 15, css(DunapColors::warning()), warning));
        warningText =
            SettingsTabWidgets::textLabel(QStringLiteral("keybind_warning_text"), 12, QFont::Normal,
                                          css(DunapColors::warning()), warning);
        warningRow->addWidget(warningText, 1);
        column->addWidget(warning);
    }

    // Only stores the flag and repaints; the shortcut box is switched separately through display.
    void setRecording(bool recording) {
        _recording = recording;
        update();
    }

    QLabel* actionCaption;
    ActionSelector* action;
    ShortcutBox* shortcut;
    DunapToggleSwitch* enabled;
    DunapHoverIconButton* remove;
    QWidget* warning;
    QLabel* warningText;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A recording card gets a 1.5-pixel accent border; the inset of half the pen width, 0.75
        // here, keeps the stroke inside the rectangle.
        const qreal width = _recording ? 1.5 : 1.0;
        const qreal inset = width / 2;
        p.setPen(QPen(_recording ? DunapColors::accent() : DunapColors::hairline(), width));
        p.setBrush(DunapColors::card());
        p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 12, 12);
    }

  private:
    bool _recording = false;
};

KeybindsSettingsTab::KeybindsSettingsTab(AppLocalizations& l10n, KeybindsProvider& provider,
                                         QWidget* parent)
    : QWidget(parent), _l10n(l10n), _provider(provider) {
    setObjectName(QStringLiteral("KeybindsSettingsTab"));
    // The tab is the recorder's focus area; nothing gives it the focus but a recording.
    setFocusPolicy(Qt::ClickFocus);
    auto* column = SettingsTabWidgets::pageColumn(this);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    _description =
        SettingsTabWidgets::textLabel(QStringLiteral("keybinds_description"), 13, QFont::Normal,
                                      css(DunapColors::textSecondary()), this);
    header->addWidget(_description, 1);
    // The add button takes no focus, so a click on it does not pull focus from the tab.
    _addButton = new QPushButton(this);
    _addButton->setObjectName(QStringLiteral("keybinds_add_button"));
    _addButton->setCursor(Qt::PointingHandCursor);
    _addButton->setAutoDefault(false);
    _addButton->setFocusPolicy(Qt::NoFocus);
    _addButton->setIcon(DunapFonts::glyphIcon(addGlyph, DunapColors::onAccent()));
    _addButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: "
                       "10px; padding: 8px 14px; font-weight: 700; }")
            .arg(css(DunapColors::accent()), css(DunapColors::onAccent())));
    header->addWidget(_addButton, 0, Qt::AlignTop);
    column->addLayout(header);

    // Where the session gives no program global hotkeys, one note says so for all bindings.
    _unavailableNote = new QWidget(this);
    _unavailableNote->setObjectName(QStringLiteral("keybinds_unavailable"));
    _unavailableNote->setAttribute(Qt::WA_StyledBackground);
    _unavailableNote->setStyleSheet(
        QStringLiteral("#keybinds_unavailable { background: %1; border: 1px solid "
                       "%2; border-radius: 12px; }")
            .arg(css(DunapColors::scaffold()), css(DunapColors::warning())));
    auto* unavailableRow = new QHBoxLayout(_unavailableNote);
    unavailableRow->setContentsMargins(14, 10, 14, 10);
    _unavailableText =
        SettingsTabWidgets::textLabel(QStringLiteral("keybinds_unavailable_text"), 12.5,
                                      QFont::Normal, css(DunapColors::warning()), _unavailableNote);
    _unavailableText->setWordWrap(true);
    unavailableRow->addWidget(_unavailableText, 1);
    column->addWidget(_unavailableNote);

    // Visible only while the provider holds no bindings.
    _emptyBox = new QWidget(this);
    _emptyBox->setObjectName(QStringLiteral("keybinds_empty"));
    _emptyBox->setAttribute(Qt::WA_StyledBackground);
    _emptyBox->setStyleSheet(QStringLiteral("#keybinds_empty { background: %1; border: 1px solid "
                                            "%2; border-radius: 12px; }")
                                 .arg(css(DunapColors::scaffold()), css(DunapColors::hairline())));
    auto* emptyColumn = new QVBoxLayout(_emptyBox);
    emptyColumn->setContentsMargins(16, 24, 16, 24);
    emptyColumn->setSpacing(8);
    emptyColumn->addWidget(
        SettingsTabWidgets::iconLabel(keyboardGlyph, 30, css(DunapColors::textMuted()), _emptyBox),
        0, Qt::AlignHCenter);
    _emptyText =
        SettingsTabWidgets::textLabel(QStringLiteral("keybinds_empty_text"), 13, QFont::Normal,
                                      css(DunapColors::textMuted()), _emptyBox);
    _emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(_emptyText);
    column->addWidget(_emptyBox);

    // Holds the cards in the provider's order; refresh reorders and trims it.
    _cardColumn = new QVBoxLayout;
    _cardColumn->setSpacing(10);
    column->addLayout(_cardColumn);

    // A recording in progress ends before the new binding is requested, so no key goes to the old
    // card meanwhile.
    connect(_addButton, &QPushButton::clicked, this, [this] {
        _stopRecording();
        startDetached(_provider.addKeybind());
    });
    // Both the bindings and the language feed the cards' texts, so either change rebuilds them
    // through refresh.
    connect(&_provider, &KeybindsProvider::changed, this, &KeybindsSettingsTab::refresh);
    connect(&_l10n, &AppLocalizations::changed, this, &KeybindsSettingsTab::refresh);
    refresh();
}

// Removing a filter that is not installed is ignored by Qt, so this runs whether or not a
// recording is open.
KeybindsSettingsTab::~KeybindsSettingsTab() {
    qApp->removeEventFilter(this);
    // Closing while recording gives the hotkeys back.
    if (_recordingId) startDetached(_provider.setRecording(false));
}

// Returns null for an id that has no card, as QHash::value gives a default pointer.
QWidget* KeybindsSettingsTab::cardFor(const QString& id) const {
    return _cards.value(id);
}

// Labels by action value; any value other than the deafen and disconnect cases gets the mute
// label.
QString KeybindsSettingsTab::_actionLabel(int action) const {
    switch (action) {
        case KeybindAction::toggleDeafen:
            return _l10n.t("settings.keybindsActionToggleDeafen");
        case KeybindAction::disconnectVoice:
            return _l10n.t("settings.keybindsActionDisconnect");
        default:
            return _l10n.t("settings.keybindsActionToggleMute");
    }
}

// A key rejected during this tab's recording outranks the provider's marker for the same binding;
// an id with no marker, or an unknown marker, gives no warning.
std::optional<QString> KeybindsSettingsTab::_warningFor(const QString& id) const {
    if (_unsupportedId == id) return _l10n.t("settings.keybindsUnsupportedKey");
    // An empty optional compares unequal to every marker below, so a binding without an error
    // falls through to no warning.
    const std::optional<QString> marker = _provider.errorFor(id);
    if (marker == QLatin1String("duplicate")) return _l10n.t("settings.keybindsDuplicateError");
    if (marker == QLatin1String("conflict")) return _l10n.t("settings.keybindsConflictError");
    // A key the keyboard does not have: not taken by anyone, just not there.
    if (marker == QLatin1String("keyUnavailable"))
        return _l10n.t("settings.keybindsUnsupportedKey");
    // "unavailable" is not the binding's fault: the one note above the cards tells it.
    return std::nullopt;
}

// Each lambda captures the binding's id, not the card, so every action goes to the provider by id
// and stays right after the card is moved.
KeybindsSettingsTab::EntryCard* KeybindsSettingsTab::_buildEntryCard(const KeybindEntry& entry) {
    auto* card = new EntryCard(this);
    const QString id = entry.id();
    connect(card->action, &QComboBox::activated, this, [this, id](int index) {
        // Guards against an index outside the action list, which would overrun
        // KeybindAction::values.
        if (index < 0 || index >= int(KeybindAction::values.size())) return;
        startDetached(_provider.updateAction(id, KeybindAction::values[index]));
    });
    connect(card->shortcut, &QAbstractButton::clicked, this, [this, id] {
        // A second click on the recording card's box cancels; a click on another card moves the
        // recording there.
        if (_recordingId == id)
            _stopRecording();
        else
            _startRecording(id);
    });
    connect(card->shortcut->clearButton(), &QAbstractButton::clicked, this,
            [this, id] { startDetached(_provider.updateShortcut(id, std::nullopt)); });
    // The clicked signal carries the switch's new checked state, which is passed on as the enabled
    // flag.
    connect(card->enabled, &QAbstractButton::clicked, this,
            [this, id](bool checked) { startDetached(_provider.toggleEnabled(id, checked)); });
    connect(card->remove, &QAbstractButton::clicked, this, [this, id] {
        // Deleting the recording card ends its recording first, so the filter and the provider's
        // recording state are released.
        if (_recordingId == id) _stopRecording();
        startDetached(_provider.removeKeybind(id));
    });
    return card;
}

// Rebuilds the whole tab from the provider's current list: texts, notes, and for each binding a
// reused or new card placed at its index.
void KeybindsSettingsTab::refresh() {
    _description->setText(_l10n.t("settings.keybindsDesc"));
    _addButton->setText(_l10n.t("settings.keybindsAdd"));
    _emptyText->setText(_l10n.t("settings.keybindsEmpty"));

    const QList<KeybindEntry> entries = _provider.keybinds();
    _emptyBox->setVisible(entries.isEmpty());
    // One binding marked "unavailable" is enough to show the shared note above the cards.
    const bool unavailable =
        std::any_of(entries.begin(), entries.end(), [this](const KeybindEntry& entry) {
            return _provider.errorFor(entry.id()) == QLatin1String("unavailable");
        });
    _unavailableText->setText(_l10n.t("settings.keybindsUnavailable"));
    _unavailableNote->setVisible(unavailable);
    QHash<QString, EntryCard*> kept;
    for (int index = 0; index < entries.size(); ++index) {
        const KeybindEntry& entry = entries[index];
        // Taking the card out of the old map leaves only the cards of bindings no longer listed
        // once the loop ends.
        EntryCard* card = _cards.take(entry.id());
        if (!card) card = _buildEntryCard(entry);
        kept.insert(entry.id(), card);
        // A card is moved only when its position differs, so an unchanged list does not reshuffle
        // the layout.
        if (_cardColumn->indexOf(card) != index) {
            _cardColumn->removeWidget(card);
            _cardColumn->insertWidget(index, card);
        }
        card->show();

        const bool recording = _recordingId == entry.id();
        card->setRecording(recording);
        card->actionCaption->setText(_l10n.t("settings.keybindsAction"));
        card->action->followDirection(_l10n.isRtl());
        {
            // The texts and index are set without the combo box emitting signals while refresh
            // fills it.
            const QSignalBlocker blocker(card->action);
            for (int i = 0; i < card->action->count(); ++i)
                card->action->setItemText(i, _actionLabel(i));
            // The item index is the action's value, matching the order the items were added in.
            card->action->setCurrentIndex(int(entry.action()));
        }
        const auto& shortcut = entry.shortcut();
        card->shortcut->display(recording, shortcut ? shortcut->displayLabel() : QString(),
                                shortcut.has_value(), _l10n.t("settings.keybindsPressKeys"),
                                _l10n.t("settings.keybindsUnassigned"),
                                _l10n.t("settings.keybindsClear"));
        // Only clicks change the binding, so the switch may follow the holder (and animate).
        card->enabled->setChecked(entry.enabled());
        card->remove->setToolTip(_l10n.t("settings.keybindsDelete"));
        card->remove->setAccessibleName(card->remove->toolTip());
        const std::optional<QString> warning = _warningFor(entry.id());
        card->warningText->setText(warning.value_or(QString()));
        // The warning line takes room only when there is a warning to show.
        card->warning->setVisible(warning.has_value());
    }
    // Cards of removed bindings go after their click has been handled.
    for (EntryCard* gone : std::as_const(_cards)) {
        // Taken out of the layout and hidden at once, so it disappears now even though deletion
        // waits.
        _cardColumn->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    // Only cards of listed bindings remain for the next refresh.
    _cards = kept;
}

// Marks one binding as recording, redraws, tells the provider, and hands the tab the keyboard
// focus.
void KeybindsSettingsTab::_startRecording(const QString& id) {
    // The whole tab is one focus area while a card records: keys sent to any of its controls
    // (the action selector, a switch, a bin the user clicked) are the recorder's.
    if (!_recordingId) qApp->installEventFilter(this);
    _recordingId = id;
    // A previous rejected-key warning goes away when a new recording begins.
    _unsupportedId.reset();
    refresh();
    startDetached(_provider.setRecording(true));
    // After this frame, so the next keys reach the tab.
    QTimer::singleShot(0, this, [this] {
        // Checked again when the timer fires, since the recording may have ended or the tab been
        // hidden in the meantime.
        if (_recordingId && isVisible()) setFocus(Qt::OtherFocusReason);
    });
}

void KeybindsSettingsTab::_stopRecording() {
    // Nothing to undo when no card records, which makes this cheap to call from hide, add and
    // delete.
    if (!_recordingId) return;
    qApp->removeEventFilter(this);
    _recordingId.reset();
    _unsupportedId.reset();
    refresh();
    startDetached(_provider.setRecording(false));
}

bool KeybindsSettingsTab::event(QEvent* event) {
    switch (event->type()) {
        // Accepting the override makes Qt deliver the key as a normal key press instead of firing
        // a shortcut.
        case QEvent::ShortcutOverride:
            // Claimed while recording, so no shortcut and no default button takes the key.
            if (_recordingId) {
                event->accept();
                return true;
            }
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // Before QWidget::event, which would move the focus on Tab and Backtab.
            if (_handleKeyEvent(static_cast<QKeyEvent*>(event))) {
                event->accept();
                return true;
            }
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

// Sees events of every object in the application while a recording is open; only key and
// shortcut-override events aimed at widgets inside this tab are redirected.
bool KeybindsSettingsTab::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (_recordingId && watched != this &&
        (type == QEvent::KeyPress || type == QEvent::KeyRelease ||
         type == QEvent::ShortcutOverride)) {
        auto* target = qobject_cast<QWidget*>(watched);
        // The tab's own handler decides, and returning true stops the event from reaching the
        // child it was aimed at.
        if (target && isAncestorOf(target)) return this->event(event);
    }
    return QWidget::eventFilter(watched, event);
}

// While recording, every key event is taken by the tab, whether or not it yields a shortcut.
bool KeybindsSettingsTab::_handleKeyEvent(QKeyEvent* event) {
    if (!_recordingId) return false;
    // Releases and auto-repeated presses are swallowed without effect, so holding a key records it
    // once.
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat()) return true;
    if (event->key() == Qt::Key_Escape) {
        _stopRecording();
        return true;
    }
    // A modifier on its own keeps the recording waiting for the key it is held with.
    if (WindowsKeyMapper::isModifierKey(event->key())) return true;
    const std::optional<KeybindShortcut> shortcut = WindowsKeyMapper::fromKeyEvent(*event);
    // A key with no mapping keeps the recording open and flags this binding with the
    // unsupported-key warning.
    if (!shortcut) {
        _unsupportedId = _recordingId;
        refresh();
        return true;
    }
    // The id is copied before the recording state is cleared, as it is still needed for the update
    // below.
    const QString id = *_recordingId;
    qApp->removeEventFilter(this);
    _recordingId.reset();
    _unsupportedId.reset();
    refresh();
    // The new shortcut is requested before the recording is switched off at the provider; the card
    // shows the old shortcut until the provider reports the change.
    startDetached(_provider.updateShortcut(id, shortcut));
    startDetached(_provider.setRecording(false));
    return true;
}

void KeybindsSettingsTab::hideEvent(QHideEvent* event) {
    // Another tab chosen or the dialog closing: the recording ends with it.
    _stopRecording();
    QWidget::hideEvent(event);
}
