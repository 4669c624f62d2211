#include "features/direct_messages/screens/new_direct_message_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/attempt.h"
#include "core/utils/text_folding.h"
#include "core/widgets/avatar_rules.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_spinner.h"
#include "features/direct_messages/data/direct_messages_api.h"
#include "features/direct_messages/state/direct_message_provider.h"

namespace {
constexpr char32_t recipientSearchGlyph = 0xE8B6;
constexpr int cardRadius = 20;

bool stillOpen(const QPointer<NewDirectMessageDialog>& dialog) {
    return dialog && dialog->isVisible();
}

}  // namespace

NewDirectMessageDialog::NewDirectMessageDialog(AppScope& scope, QWidget* parent, Clock& clock)
    : DunapDialog(parent), _scope(scope), _clock(clock) {
    setObjectName(QStringLiteral("new_direct_message_dialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    QVBoxLayout* content = contentLayout();

    auto* titleRow = new QHBoxLayout;
    _title = new DunapLabel(frame());
    _title->setObjectName(QStringLiteral("dm_dialog_title"));
    _title->setProperty("role", QStringLiteral("dialogTitle"));
    titleRow->addWidget(_title, 1);
    auto* close = new DunapHoverIconButton(DunapFonts::Icon::close, QString(), frame(), 32, 20);
    close->setObjectName(QStringLiteral("dm_dialog_close"));
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
    titleRow->addWidget(close);
    content->addLayout(titleRow);

    _field = new QLineEdit(frame());
    _field->setObjectName(QStringLiteral("dm_search_field"));
    // A phone number or a tag is looked up as the back-end stores it.
    TextFolding::asciiDigitsAsTyped(_field);
    _field->setMinimumHeight(40);
    _field->addAction(DunapFonts::glyphIcon(recipientSearchGlyph, DunapColors::textMuted(), 20),
                      QLineEdit::LeadingPosition);
    connect(_field, &QLineEdit::textChanged, this, &NewDirectMessageDialog::_onTextChanged);
    content->addWidget(_field);

    _spinner = new DunapSpinner(28, 3, frame());
    _spinner->setObjectName(QStringLiteral("dm_search_spinner"));
    _spinner->setColor(DunapColors::accent());
    content->addWidget(_spinner, 0, Qt::AlignHCenter);

    _card = new QFrame(frame());
    _card->setObjectName(QStringLiteral("dm_result_card"));
    _card->setAttribute(Qt::WA_StyledBackground);
    _card->setStyleSheet(QStringLiteral("#dm_result_card { background: %1; border-radius: 12px; }")
                             .arg(DunapStyleSheet::css(DunapColors::card())));
    auto* cardRow = new QHBoxLayout(_card);
    cardRow->setContentsMargins(12, 10, 12, 10);
    cardRow->setSpacing(12);
    _initial = new DunapLabel(_card);
    _initial->setObjectName(QStringLiteral("dm_result_initial"));
    _initial->setFixedSize(2 * cardRadius, 2 * cardRadius);
    _initial->setAlignment(Qt::AlignCenter);
    _initial->setStyleSheet(
        QStringLiteral("background: %1; color: %2; border-radius: %3px; font-weight: 700; "
                       "font-size: 16px;")
            .arg(DunapStyleSheet::css(DunapColors::accent()),
                 DunapStyleSheet::css(DunapColors::onAccent()))
            .arg(cardRadius));
    cardRow->addWidget(_initial);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    _name = new DunapLabel(_card);
    _name->setObjectName(QStringLiteral("dm_result_name"));
    _name->setFont(DunapFonts::text(15, QFont::Bold));
    _name->setTextFormat(Qt::PlainText);
    _tag = new DunapLabel(_card);
    _tag->setObjectName(QStringLiteral("dm_result_tag"));
    _tag->setProperty("role", QStringLiteral("muted"));
    _tag->setTextFormat(Qt::PlainText);
    names->addWidget(_name);
    names->addWidget(_tag);
    cardRow->addLayout(names, 1);
    _button = new QPushButton(_card);
    _button->setObjectName(QStringLiteral("dm_start_chat"));
    _button->setAutoDefault(false);
    _button->setCursor(Qt::PointingHandCursor);
    connect(_button, &QPushButton::clicked, this, [this] { startDetached(_startChat()); });
    cardRow->addWidget(_button);
    content->addWidget(_card);

    _error = new DunapLabel(frame());
    _error->setObjectName(QStringLiteral("dm_start_error"));
    _error->setProperty("role", QStringLiteral("error"));
    _error->setWordWrap(true);
    _error->setTextFormat(Qt::PlainText);
    content->addWidget(_error);

    _notFound = new DunapLabel(frame());
    _notFound->setObjectName(QStringLiteral("dm_not_found"));
    _notFound->setProperty("role", QStringLiteral("muted"));
    _notFound->setAlignment(Qt::AlignCenter);
    content->addWidget(_notFound);

    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this,
            &NewDirectMessageDialog::_retranslate);
    _retranslate();
}

NewDirectMessageDialog::~NewDirectMessageDialog() = default;

void NewDirectMessageDialog::showEvent(QShowEvent* event) {
    // At most 440 wide, narrower inside a small window.
    int width = maxWidth;
    if (parentWidget()) width = qMin(width, parentWidget()->window()->width() - 64);
    frame()->setFixedWidth(qMax(width, 280));
    DunapDialog::showEvent(event);
    _field->setFocus();
}

void NewDirectMessageDialog::hideEvent(QHideEvent* event) {
    _delay.reset();
    DunapDialog::hideEvent(event);
}

void NewDirectMessageDialog::_retranslate() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    setLayoutDirection(l10n.textDirection());
    // A Latin name in a right-to-left dialog still starts beside the circle.
    const Qt::Alignment start =
        Qt::AlignAbsolute | Qt::AlignVCenter | (l10n.isRtl() ? Qt::AlignRight : Qt::AlignLeft);
    _name->setAlignment(start);
    _tag->setAlignment(start);
    _title->setText(l10n.t(QStringLiteral("dm.newConversation")));
    setWindowTitle(_title->text());
    _field->setPlaceholderText(l10n.t(QStringLiteral("dm.searchPlaceholder")));
    _notFound->setText(l10n.t(QStringLiteral("dm.noUserFound")));
    _refresh();
}

void NewDirectMessageDialog::_onTextChanged(const QString& text) {
    _delay.reset();
    const QString query = text.trimmed();
    if (!query.isEmpty()) {
        QPointer<NewDirectMessageDialog> self(this);
        _delay = _clock.singleShot(searchDelay, [self, query] {
            if (self) startDetached(self->_search(query));
        });
        return;
    }
    _result.reset();
    _notFoundText.reset();
    _startError.reset();
    _searching = false;
    _refresh();
}

QCoro::Task<void> NewDirectMessageDialog::_search(QString query) {
    QPointer<NewDirectMessageDialog> self(this);
    _searching = true;
    ++_lookupsOut;
    _refresh();
    auto answer = co_await attempt(_scope.directMessagesApi().lookupUser(query));
    if (!self) co_return;
    --_lookupsOut;
    if (!isVisible()) co_return;
    // A slow answer for an earlier text never replaces what the current text found.
    if (query != _field->text().trimmed()) {
        if (_lookupsOut == 0) _searching = false;
        _refresh();
        co_return;
    }
    _searching = false;
    _result = answer ? std::move(answer).value() : std::nullopt;  // a failure reads as nobody found
    _notFoundText = _result ? std::nullopt : std::optional<QString>(query);
    _startError.reset();
    _refresh();
}

QCoro::Task<void> NewDirectMessageDialog::_startChat() {
    if (!_result || _result->isSelf || _starting) co_return;
    QPointer<NewDirectMessageDialog> self(this);
    const QString userId = _result->userId;
    _starting = true;
    _startError.reset();
    _refresh();
    const auto opened =
        co_await attempt(_scope.directMessageProvider().openConversationWithUser(userId));
    if (!stillOpen(self)) co_return;
    _starting = false;
    if (opened) {
        accept();
        co_return;
    }
    // The dialog stays open with the reason, so the user can try again.
    _startError = _scope.appLocalizations().translateError(opened.error());
    _refresh();
}

void NewDirectMessageDialog::_refresh() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    _spinner->setVisible(_searching);
    const bool showCard = !_searching && _result.has_value();
    _card->setVisible(showCard);
    if (_result) {
        const QString name = _result->username;
        _initial->setText(AvatarRules::initial(name));
        static_cast<DunapLabel*>(_name)->setOutsideText(name);
        _tag->setText(QStringLiteral("#") + _result->tag);
        _button->setText(l10n.t(_result->isSelf ? QStringLiteral("dm.yourAccount")
                                                : QStringLiteral("dm.startChat")));
        _button->setEnabled(!_result->isSelf && !_starting);
    }
    _error->setVisible(showCard && _startError.has_value());
    _error->setText(_startError.value_or(QString()));
    _notFound->setVisible(!_searching && !_result && _notFoundText.has_value());
    if (isVisible()) adjustSize();
}
