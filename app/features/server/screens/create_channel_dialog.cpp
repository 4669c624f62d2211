/*
 * Builds a modal form that creates a channel in the server currently selected in the server
 * provider. The form has two clickable type cards (text and voice) bound to a button group, a name
 * field with a leading type icon, an optional topic and an error line. Every way of picking a
 * type, whether pressing a card or its radio, goes through chooseType. That one place updates
 * _type, both cards' looks, both radios and the name icon together. Submit runs _create as a
 * detached coroutine, which normalizes the name, blocks re-entry with _isCreating, awaits the
 * provider, and then accepts the dialog or shows the error. refresh rewrites every text and the
 * name field's side margin, and runs again whenever the localization changes.
 */
#include "features/server/screens/create_channel_dialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/widgets/dialog_parts.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/start_end_margins.h"
#include "features/server/state/server_provider.h"

using namespace DialogParts;

// Lays out the icon, a stretching text column (title above a wrapping description) and the radio
// in one row. The child object names are derived from the card's own name, so rules and lookups
// can address each part. It ends with setChosen(false), so each card starts with the unchosen look
// until the dialog picks one.
CreateChannelDialog::TypeOption::TypeOption(char32_t glyph, const QString& objectName,
                                            QWidget* parent)
    : QFrame(parent),
      _icon(glyphLabel(glyph, DunapColors::textMuted(), 22, this)),
      _title(new DunapLabel(this)),
      _description(new DunapLabel(this)),
      _radio(new QRadioButton(this)) {
    setObjectName(objectName);
    setCursor(Qt::PointingHandCursor);
    // Lets this QFrame subclass paint the background and border that setChosen sets through its
    // #name rule.
    setAttribute(Qt::WA_StyledBackground);
    _radio->setObjectName(objectName + QStringLiteral("_radio"));
    _title->setObjectName(objectName + QStringLiteral("_title"));
    _description->setProperty("role", QStringLiteral("muted"));
    _description->setStyleSheet(QStringLiteral("font-size: 12px;"));
    _description->setWordWrap(true);
    // Both cards give their icon the same fixed width, so the two text columns start at the same x
    // whatever the glyph's width.
    _icon->setFixedWidth(28);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(_title);
    texts->addWidget(_description);
    row->addWidget(_icon);
    // Stretch factor 1 gives the text column all spare width, which pushes the radio to the end
    // edge.
    row->addLayout(texts, 1);
    row->addWidget(_radio);
    setChosen(false);
}

void CreateChannelDialog::TypeOption::setTexts(const QString& title, const QString& description) {
    _title->setText(title);
    _description->setText(description);
}

// The frame rule is scoped by #objectName, so its background and border apply to the card alone
// and do not cascade onto the labels and radio inside it. The icon and title get their own colors
// here. The "chosen" property is set as well, for anything that reads it.
void CreateChannelDialog::TypeOption::setChosen(bool chosen) {
    setProperty("chosen", chosen);
    const QColor border = chosen ? DunapColors::accent() : DunapColors::hairline();
    const QColor fill = chosen ? QColor(0x66, 0xE3, 0xCD, 0x1A) : DunapColors::card();
    setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; "
                                 "border-radius: 10px; }")
                      .arg(objectName(), DunapStyleSheet::css(fill), DunapStyleSheet::css(border)));
    _icon->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(DunapStyleSheet::css(chosen ? DunapColors::accent() : DunapColors::textMuted())));
    _title->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;")
                              .arg(DunapStyleSheet::css(chosen ? DunapColors::textPrimary()
                                                               : DunapColors::textSecondary())));
}

void CreateChannelDialog::TypeOption::mousePressEvent(QMouseEvent* event) {
    // Makes the whole card a click target. A left press calls onPressed, which the dialog binds to
    // chooseType, before the default handling runs. The callback is optional, so a card without
    // one only passes the event on.
    if (event->button() == Qt::LeftButton && onPressed) onPressed();
    QFrame::mousePressEvent(event);
}

void CreateChannelDialog::TypeOption::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The dialog is sized from its natural width, where the description wraps less than at
    // the width it gets: keep room for every line it has there.
    const int needed = _description->heightForWidth(_description->width());
    // Only raises the minimum when the needed height differs, so a repeated resize at the same
    // width does no extra layout work. A non-positive heightForWidth result is ignored.
    if (needed > 0 && needed != _description->minimumHeight())
        _description->setMinimumHeight(needed);
}

CreateChannelDialog::CreateChannelDialog(AppScope& scope, QWidget* parent)
    : DunapDialog(parent), _scope(scope) {
    setObjectName(QStringLiteral("CreateChannelDialog"));
    // The frame's width is held between 380 and 420 px.
    frame()->setMaximumWidth(420);
    frame()->setMinimumWidth(380);
    QWidget* box = frame();
    _typeLabel = fieldLabel(QStringLiteral("create_channel_type_label"), box);
    _textOption = new TypeOption(Glyph::hash, QStringLiteral("create_channel_text_option"), box);
    _voiceOption =
        new TypeOption(Glyph::speaker, QStringLiteral("create_channel_voice_option"), box);
    // The group makes the two radios exclusive. Clicks are still routed through chooseType, so the
    // cards' looks, _type and the name icon change together with the radio.
    _group = new QButtonGroup(this);
    _group->addButton(_textOption->radio());
    _group->addButton(_voiceOption->radio());
    // Pressing anywhere on a card's body picks its type. The radio's own clicked signal below does
    // the same, so either spot works.
    _textOption->onPressed = [this] {
        chooseType(ServerChannelType::text);
    };
    _voiceOption->onPressed = [this] {
        chooseType(ServerChannelType::voice);
    };
    connect(_textOption->radio(), &QRadioButton::clicked, this,
            [this] { chooseType(ServerChannelType::text); });
    connect(_voiceOption->radio(), &QRadioButton::clicked, this,
            [this] { chooseType(ServerChannelType::voice); });

    _nameLabel = fieldLabel(QStringLiteral("create_channel_name_label"), box);
    _nameController = new QLineEdit(box);
    _nameController->setObjectName(QStringLiteral("create_channel_name"));
    _nameController->setPlaceholderText(QStringLiteral("general"));
    _nameIcon = glyphLabel(Glyph::hash, DunapColors::textMuted(), 18, _nameController);
    _nameIcon->setObjectName(QStringLiteral("create_channel_name_icon"));
    // The 6 px start margin plus this 24 px icon add up to the 30 px text margin that refresh
    // reserves, so typed text begins just past the icon.
    _nameIcon->setFixedWidth(24);
    // A layout inside the field keeps the icon at its start edge in both directions.
    auto* iconRow = new QHBoxLayout(_nameController);
    setStartEndMargins(_nameController, iconRow, 6, 0, 0, 0);
    iconRow->addWidget(_nameIcon);
    iconRow->addStretch(1);
    _topicLabel = fieldLabel(QStringLiteral("create_channel_topic_label"), box);
    _topicController = new QLineEdit(box);
    _topicController->setObjectName(QStringLiteral("create_channel_topic"));
    _error = errorLine(QStringLiteral("create_channel_error"), box);

    QVBoxLayout* content = contentLayout();
    content->addWidget(_typeLabel);
    content->addWidget(_textOption);
    content->addWidget(_voiceOption);
    content->addSpacing(4);
    content->addWidget(_nameLabel);
    content->addWidget(_nameController);
    content->addWidget(_topicLabel);
    content->addWidget(_topicController);
    content->addWidget(_error);

    // Cancel is created with empty text; refresh fills it in, as it does every other visible
    // string.
    _cancel = addButton(QString(), ButtonVariant::text, QStringLiteral("create_channel_cancel"));
    _submit = new BusyButton(QStringLiteral("create_channel_submit"), box);
    actionsLayout()->addWidget(_submit);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Each click starts a fresh detached _create. A click while one is pending is turned away
    // inside it by _isCreating.
    connect(_submit, &QPushButton::clicked, this, [this] { startDetached(_create()); });
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this,
            &CreateChannelDialog::refresh);
    // Chooses text explicitly so the cards, the radios and the name icon match _type's starting
    // value before the texts are set.
    chooseType(ServerChannelType::text);
    refresh();
    _nameController->setFocus();
}

CreateChannelDialog* CreateChannelDialog::open(AppScope& scope, QWidget* parent) {
    auto* dialog = new CreateChannelDialog(scope, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->QDialog::open();
    return dialog;
}

QString CreateChannelDialog::normalizeName(const QString& typed) {
    // Example: "  My Room " is trimmed to "My Room", becomes "My-Room", then "my-room". Only the
    // plain space character is replaced, and "a  b" becomes "a--b". Other whitespace inside the
    // name is kept.
    QString name = typed.trimmed();
    name.replace(QLatin1Char(' '), QLatin1Char('-'));
    return name.toLower();
}

void CreateChannelDialog::chooseType(ServerChannelType type) {
    _type = type;
    const bool voice = type == ServerChannelType::voice;
    _textOption->setChosen(!voice);
    _voiceOption->setChosen(voice);
    // Both radios are set explicitly, so they stay right when chooseType is called from code
    // rather than from a click.
    _textOption->radio()->setChecked(!voice);
    _voiceOption->radio()->setChecked(voice);
    _nameIcon->setText(DunapFonts::glyph(voice ? Glyph::speaker : Glyph::hash));
}

void CreateChannelDialog::refresh() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    setTitle(l10n.t("channel.createTitle"));
    _typeLabel->setText(l10n.t("channel.channelType"));
    _textOption->setTexts(l10n.t("channel.textChannel"), l10n.t("channel.textChannelDesc"));
    _voiceOption->setTexts(l10n.t("channel.voiceChannel"), l10n.t("channel.voiceChannelDesc"));
    _nameLabel->setText(l10n.t("channel.channelName"));
    _topicLabel->setText(l10n.t("channel.topic"));
    _topicController->setPlaceholderText(l10n.t("channel.topicPlaceholder"));
    _cancel->setText(l10n.t("common.cancel"));
    _submit->setLabel(l10n.t("channel.createSubmit"));
    const bool rtl = l10n.isRtl();
    // Reserves 30 px on the start side for the icon: the left side in left-to-right, the right
    // side in right-to-left. For example, rtl gives margins (0, 0, 30, 0).
    _nameController->setTextMargins(rtl ? 0 : 30, 0, rtl ? 30 : 0, 0);
}

void CreateChannelDialog::_setCreating(bool creating) {
    // Keeps the re-entry flag and the submit button's busy look in step.
    _isCreating = creating;
    _submit->setBusy(creating);
}

QCoro::Task<void> CreateChannelDialog::_create() {
    const QString name = normalizeName(_nameController->text());
    // The name check comes first, so an empty or all-space name does nothing and shows no error. A
    // second submit while one is pending is also dropped here.
    if (name.isEmpty() || _isCreating) co_return;
    _setCreating(true);
    // Clears any error left from an earlier failed attempt before the new request.
    setErrorText(_error, QString());
    const QString topic = _topicController->text().trimmed();
    // The dialog deletes itself on close, so this pointer is how the code detects, after the
    // await, that the dialog has been destroyed.
    QPointer<CreateChannelDialog> self(this);
    ServerProvider& servers = _scope.serverProvider();
    // Without a selected server the holder answers false and keeps no error of its own.
    const bool hadServer = servers.currentServer() != nullptr;
    // A topic that is empty after trimming is sent as no topic rather than as an empty string.
    auto created = servers.createChannel(
        name, _type, topic.isEmpty() ? std::nullopt : std::optional<QString>(topic));
    const bool ok = co_await std::move(created);
    // If the dialog was destroyed or hidden during the await, no widget is touched.
    if (!self || !self->isVisible()) co_return;
    _setCreating(false);
    if (ok) {
        // On success the dialog is accepted, which closes it and, through WA_DeleteOnClose when
        // opened with open(), deletes it.
        accept();
        co_return;
    }
    const std::optional<QString> error = servers.error();
    // When no server was selected at the start, no provider error is passed on, so showFailure
    // gets nullopt together with the fallback text.
    showFailure(_error, _scope.appLocalizations(), hadServer ? error : std::nullopt,
                QStringLiteral("Failed to create channel"));
}
