/*
 * Runs the message composer: an optional reply banner, a scrolling strip of chips for pending
 * files, and a rounded box. The box holds the attach and emoji buttons, the text field, and a send
 * button that gives way to a spinner while sending. Nearly all state lives in ChatProvider.
 * refresh reads it back (reply target, pending files, failed sends) and sets what is shown and
 * enabled; it runs on every provider, text, focus or language change. Each composer is bound to
 * one chat in _writesTo, and sends, kept text and failed text are only exchanged for that chat.
 * setChat swaps per-chat drafts. Sending and picking files run as detached coroutines that recheck
 * a QPointer to the bar after each await.
 */
#include "features/chat/screens/message_input_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <chrono>

#include "core/localization/app_localizations.h"
#include "core/services/qt_open_file_picker.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/utils/async.h"
#include "core/utils/bounded_file_read.h"
#include "core/utils/errors.h"
#include "core/utils/file_helper.h"
#include "core/widgets/dunap_bottom_sheet.h"
#include "core/widgets/dunap_floating_note.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_spinner.h"
#include "features/chat/screens/attachment_chip.h"
#include "features/chat/screens/chat_ui_helpers.h"
#include "features/chat/screens/composer_text_field.h"
#include "features/chat/screens/emoji_picker_sheet.h"
#include "features/chat/screens/quoted_reply_input_banner.h"
#include "features/chat/state/chat_provider.h"

namespace composer_detail {

// The rounded input box; its outline turns to the accent colour with a soft glow while the
// field has the focus (180 ms).
class InputBox : public QWidget {
  public:
    explicit InputBox(QWidget* parent) : QWidget(parent), _animation(new QVariantAnimation(this)) {
        setObjectName(QStringLiteral("message_input_box"));
        _animation->setDuration(180);
        _animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _focus = v.toReal();
            update();
        });
    }
    // An animation already running toward the same target is left alone, so repeated refreshes
    // with unchanged focus do not restart the fade.
    void setFocused(bool focused) {
        const qreal target = focused ? 1.0 : 0.0;
        if (_animation->endValue().toReal() == target &&
            _animation->state() == QAbstractAnimation::Running)
            return;
        _animation->stop();
        // Starting from the current value lets a reversal mid-fade continue smoothly from where it
        // is.
        _animation->setStartValue(_focus);
        _animation->setEndValue(target);
        _animation->start();
    }
    qreal focusAmount() const { return _focus; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The box is inset by glow (3 px) on all sides, so the widest glow stroke, 6 px centred on
        // the edge, still fits inside the widget.
        const QRectF box = QRectF(rect()).adjusted(glow, glow, -glow, -glow);
        // The glow: a few widening, fading outlines.
        if (_focus > 0) {
            for (int i = 3; i >= 1; --i) {
                QColor c = DunapColors::accent();
                // Outer strokes are wider and fainter. At full focus, i = 3 draws a 6 px stroke at
                // alpha 0.06 and i = 1 a 2 px stroke at 0.18, and they overlap near the edge.
                c.setAlphaF(0.06 * _focus * (4 - i));
                p.setPen(QPen(c, 2.0 * i));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(box, radius, radius);
            }
        }
        const QColor idle = QColor(0xFF, 0xFF, 0xFF, 0x1F);
        const QColor accent = DunapColors::accent();
        // Each channel is blended linearly from the translucent white idle outline to the accent.
        // For example, at _focus 0.5 the alpha lies halfway between 0x1F/255 and the accent's
        // alpha.
        const QColor outline =
            QColor::fromRgbF(idle.redF() + (accent.redF() - idle.redF()) * _focus,
                             idle.greenF() + (accent.greenF() - idle.greenF()) * _focus,
                             idle.blueF() + (accent.blueF() - idle.blueF()) * _focus,
                             idle.alphaF() + (accent.alphaF() - idle.alphaF()) * _focus);
        p.setPen(QPen(outline, 1.2));
        p.setBrush(DunapColors::card());
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }

  public:
    static constexpr int glow = 3;

  private:
    static constexpr qreal radius = 14;
    QVariantAnimation* _animation;
    qreal _focus = 0;
};

// The round send button: an upward arrow on the accent colour while a send is possible, else
// a grey arrow on a dark circle drawn at 88 % (150 ms).
class SendButton : public QAbstractButton {
  public:
    static constexpr int side = 36;

    explicit SendButton(QWidget* parent)
        : QAbstractButton(parent), _animation(new QVariantAnimation(this)) {
        setObjectName(QStringLiteral("message_send_button"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        _animation->setDuration(150);
        _animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _scale = v.toReal();
            update();
        });
        // The button starts drawn at the disabled size with no animation; only later enabled
        // changes animate.
        _scale = disabledScale;
    }
    QSize sizeHint() const override { return QSize(side, side); }
    qreal scale() const { return _scale; }

  protected:
    void changeEvent(QEvent* event) override {
        QAbstractButton::changeEvent(event);
        if (event->type() != QEvent::EnabledChange) return;
        _animation->stop();
        _animation->setStartValue(_scale);
        _animation->setEndValue(isEnabled() ? 1.0 : disabledScale);
        _animation->start();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The circle and the arrow font shrink together. When disabled, the circle is 36 * 0.88 ≈
        // 31.7 px across and the glyph about 17.6.
        const qreal d = side * _scale;
        const QRectF circle((width() - d) / 2, (height() - d) / 2, d, d);
        p.setPen(Qt::NoPen);
        p.setBrush(isEnabled() ? DunapColors::accent() : DunapColors::raised());
        p.drawEllipse(circle);
        p.setFont(DunapFonts::icons(20 * _scale));
        p.setPen(isEnabled() ? DunapColors::onAccent() : DunapColors::textMuted());
        p.drawText(circle, Qt::AlignCenter, DunapFonts::glyph(arrowUpward));
    }

  private:
    static constexpr qreal disabledScale = 0.88;
    static constexpr char32_t arrowUpward = 0xE5D8;
    QVariantAnimation* _animation;
    qreal _scale;
};

}  // namespace composer_detail

using composer_detail::InputBox;
using composer_detail::SendButton;

namespace {
constexpr char32_t attachGlyph = 0xE226;  // attach_file
constexpr char32_t emojiGlyph = 0xE24E;   // insert_emoticon
constexpr int chipStripHeight = 52;
}  // namespace

MessageInputBar::MessageInputBar(ChatProvider& chat, AppLocalizations& l10n, QString hintText,
                                 std::optional<Chat> writesTo, QWidget* parent)
    : QWidget(parent),
      _chat(chat),
      _l10n(l10n),
      _hintText(std::move(hintText)),
      _picker(std::make_shared<QtOpenFilePicker>()),
      _writesTo(std::move(writesTo)),
      _banner(new QuotedReplyInputBanner(
          l10n, [this] { _chat.clearReplyingTo(); }, this)),
      _chipStrip(new QScrollArea(this)),
      _chipRow(new QWidget),
      _chipLayout(new QHBoxLayout(_chipRow)),
      _box(new InputBox(this)),
      _attachButton(new DunapHoverIconButton(attachGlyph, QString(), _box, 36, 22)),
      _emojiButton(new DunapHoverIconButton(emojiGlyph, QString(), _box, 36, 22)),
      _field(new ComposerTextField(_box)),
      _sendButton(new SendButton(_box)),
      _spinner(new DunapSpinner(20, 2, _box)) {
    setObjectName(QStringLiteral("message_input_bar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 4, 16, 12);
    column->setSpacing(6);

    column->addWidget(_banner);
    _banner->hide();

    _chipStrip->setObjectName(QStringLiteral("attachment_chip_strip"));
    _chipStrip->setFrameShape(QFrame::NoFrame);
    _chipStrip->setFixedHeight(chipStripHeight);
    _chipStrip->setWidgetResizable(true);
    _chipStrip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _chipStrip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _chipStrip->setStyleSheet(QStringLiteral(
        "QScrollArea, #attachment_chip_row { background: transparent; border: none; }"));
    _chipRow->setObjectName(QStringLiteral("attachment_chip_row"));
    _chipLayout->setContentsMargins(0, 2, 0, 2);
    _chipLayout->setSpacing(8);
    _chipLayout->addStretch(1);
    // _chipRow was created without a parent; setWidget hands it to the scroll area, which then
    // owns it.
    _chipStrip->setWidget(_chipRow);
    _chipStrip->viewport()->setAutoFillBackground(false);
    column->addWidget(_chipStrip);
    _chipStrip->hide();

    auto* row = new QHBoxLayout(_box);
    const int inset = InputBox::glow;
    // The margins include the glow inset, so the buttons and field sit inside the drawn outline
    // rather than on the glow.
    row->setContentsMargins(inset + 6, inset + 6, inset + 6, inset + 6);
    row->setSpacing(4);
    _attachButton->setObjectName(QStringLiteral("message_attach_button"));
    _emojiButton->setObjectName(QStringLiteral("message_emoji_button"));
    _field->setFont(DunapFonts::text(14));
    _field->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: transparent; border: none; padding: 0; "
                       "margin: 0; color: %1; }")
            .arg(DunapColors::textPrimary().name()));
    QPalette fieldPalette = _field->palette();
    fieldPalette.setColor(QPalette::PlaceholderText, DunapColors::textMuted());
    _field->setPalette(fieldPalette);
    _spinner->setObjectName(QStringLiteral("message_send_progress"));
    _spinner->setColor(DunapColors::accent());
    _spinner->hide();
    auto* sendSlot = new QWidget(_box);
    // The fixed 36 px slot holds both the send button and the spinner, so swapping them never
    // shifts the field.
    sendSlot->setFixedSize(SendButton::side, SendButton::side);
    auto* sendStack = new QHBoxLayout(sendSlot);
    sendStack->setContentsMargins(0, 0, 0, 0);
    sendStack->addWidget(_sendButton, 0, Qt::AlignCenter);
    sendStack->addWidget(_spinner, 0, Qt::AlignCenter);
    _sendButton->setParent(sendSlot);
    _spinner->setParent(sendSlot);
    _spinner->hide();
    // AlignBottom keeps the buttons level with the field's last line as the field grows taller.
    row->addWidget(_attachButton, 0, Qt::AlignBottom);
    row->addWidget(_emojiButton, 0, Qt::AlignBottom);
    row->addWidget(_field, 1, Qt::AlignBottom);
    row->addWidget(sendSlot, 0, Qt::AlignBottom);
    column->addWidget(_box);

    // startDetached runs the coroutine without awaiting it; the coroutine itself checks that the
    // bar still exists after each await.
    connect(_attachButton, &QAbstractButton::clicked, this,
            [this] { startDetached(_pickAttachment()); });
    connect(_emojiButton, &QAbstractButton::clicked, this, &MessageInputBar::_openEmojiPicker);
    connect(_sendButton, &QAbstractButton::clicked, this,
            [this] { startDetached(_sendMessage()); });
    connect(_field, &ComposerTextField::sendRequested, this,
            [this] { startDetached(_sendMessage()); });
    connect(_field, &QPlainTextEdit::textChanged, this, &MessageInputBar::_onTextChange);
    connect(_field, &ComposerTextField::focusChanged, this, &MessageInputBar::_onFocusChange);
    connect(&_chat, &ChatProvider::changed, this, &MessageInputBar::refresh);
    connect(&_l10n, &AppLocalizations::changed, this, &MessageInputBar::_refreshTexts);
    // _writesTo is only set here when a chat was passed in; without one, nothing is taken back
    // until setChat.
    _takeBackKeptText();
    _refreshTexts();
}

MessageInputBar::~MessageInputBar() {
    // An emoji sheet that is still open goes away with the bar, through deleteLater rather than at
    // once.
    if (_emojiSheet) _emojiSheet->deleteLater();
}

void MessageInputBar::setHintText(const QString& hintText) {
    _hintText = hintText;
    refresh();
}

void MessageInputBar::setFilePicker(std::shared_ptr<OpenFilePicker> picker) {
    _picker = std::move(picker);
}

DunapBottomSheet* MessageInputBar::emojiSheet() const {
    return _emojiSheet;
}

bool MessageInputBar::canSend() const {
    // A send needs text or at least one pending file, no send in progress, and the provider's open
    // chat being this composer's. A composer with no chat can never send.
    return (_hasText || !_chat.pendingAttachments().isEmpty()) && !_isSending && _writesTo &&
           _chat.isOpenChat(_writesTo->first, _writesTo->second);
}

void MessageInputBar::_refreshTexts() {
    _attachButton->setToolTip(_l10n.t(QStringLiteral("chat.attachFile")));
    _emojiButton->setToolTip(_l10n.t(QStringLiteral("chat.addReaction")));
    _sendButton->setToolTip(_l10n.t(QStringLiteral("chat.send")));
    _banner->refresh();
    const QString closeTip = _l10n.t(QStringLiteral("chat.removeAttachment"));
    // Chips already built get the close tooltip in the new language; new chips take it when
    // created.
    for (AttachmentChip* chip : std::as_const(_chips)) chip->setCloseToolTip(closeTip);
    refresh();
}

void MessageInputBar::setChat(bool direct, const QString& chatId) {
    const auto next = std::pair(direct, chatId);
    // Keys keep apart a direct chat and a channel that share an id, e.g. "dm|7" and "channel|7".
    const auto keyOf = [](const std::pair<bool, QString>& chat) {
        return (chat.first ? QStringLiteral("dm|") : QStringLiteral("channel|")) + chat.second;
    };
    // first means there was no chat before, and switching means a different one. Setting the same
    // chat again is neither, so it only refreshes.
    const bool switching = _writesTo && *_writesTo != next;
    const bool first = !_writesTo;
    if (switching) {
        // Typed for one person, never sent to another by the next Enter.
        const QString typed = _field->toPlainText();
        // An empty field removes the old chat's draft instead of storing an empty one.
        if (typed.isEmpty())
            _drafts.remove(keyOf(*_writesTo));
        else
            _drafts.insert(keyOf(*_writesTo), typed);
    }
    // Set first, so the text put in below is noted under the chat it belongs to.
    _writesTo = next;
    // take removes the draft as it is restored; a chat without one yields an empty string.
    if (switching) _field->setTextAtEnd(_drafts.take(keyOf(next)));
    if (switching || first) _takeBackKeptText();
    refresh();
}

void MessageInputBar::_takeBackKeptText() {
    // What this chat's composer held when the back-end ended the session comes back.
    if (!_writesTo || !_field->toPlainText().isEmpty()) return;
    // Kept text only goes into an empty field, so a restored draft or typed text is never
    // overwritten.
    if (const auto kept = _chat.takeKeptText(_writesTo->first, _writesTo->second))
        _field->setTextAtEnd(*kept);
}

void MessageInputBar::focusWhenShown() {
    // The check is deferred to the next turn of the event loop, so it runs after the bar is shown
    // and its window activated.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible() || !window()->isActiveWindow()) return;
        if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return;
        const QWidget* current = QApplication::focusWidget();
        // Focus is never taken from a widget in another window, nor from a message being edited in
        // the field named message_edit_field.
        if (current && (current->window() != window() ||
                        current->objectName() == QLatin1String("message_edit_field")))
            return;
        _field->setFocus(Qt::OtherFocusReason);
    });
}

void MessageInputBar::_takeBackFailedSend() {
    // Never another chat's: a composer not yet told its chat takes nothing.
    if (!_writesTo) return;
    const std::optional<QString> text = _chat.takeFailedSend(_writesTo->first, _writesTo->second);
    // With no failed send for this chat there is nothing to put back and no note is shown.
    if (!text) return;
    // What was typed meanwhile is kept under the text that came back.
    const QString typed = _field->toPlainText();
    // An empty returned text puts nothing back, but the error note still shows.
    if (!text->isEmpty())
        _field->setTextAtEnd(typed.isEmpty() ? *text : *text + QLatin1Char('\n') + typed);
    DunapFloatingNote::show(this, _l10n.t(QStringLiteral("chat.sendFailed")),
                            std::chrono::seconds(4), DunapFloatingNote::Kind::error);
}

void MessageInputBar::refresh() {
    // Because this runs on every provider change, a failed send of this chat comes back as soon as
    // the provider reports it.
    _takeBackFailedSend();
    const ChatMessagePtr& replying = _chat.replyingTo();
    if (replying) _banner->setMessage(replying);
    _banner->setVisible(bool(replying));
    // Reply puts the cursor in the field: what the user types next is the reply.
    if (replying && replying.get() != _shownReply && isVisible())
        _field->setFocus(Qt::OtherFocusReason);
    // Only the raw pointer is kept, to compare on the next refresh; it is never dereferenced.
    _shownReply = replying.get();
    _refreshChips();
    _field->setPlaceholderText(_hintText);
    // An empty field takes the hint's direction, so the hint reads from its own side.
    const QString text = _field->toPlainText();
    _field->setTextDirection(ChatUiHelpers::detectDirection(text.isEmpty() ? _hintText : text));
    _box->setFocused(_hasFocus);
    // Enabled is recomputed on every refresh, since it depends on the text, the pending files, the
    // sending flag and the open chat.
    _sendButton->setEnabled(canSend());
    _sendButton->setVisible(!_isSending);
    _spinner->setVisible(_isSending);
}

void MessageInputBar::_refreshChips() {
    const QList<PendingAttachment>& pending = _chat.pendingAttachments();
    QStringList ids;
    for (const PendingAttachment& file : pending) ids << file.id;
    _chipStrip->setVisible(!pending.isEmpty());
    // The strip's visibility is set first. The chips are only rebuilt when the list of ids or
    // their order has changed.
    if (ids == _chipIds) return;
    _chipIds = ids;
    // A chip stays as long as its attachment does: its thumbnail is made once.
    for (auto it = _chips.begin(); it != _chips.end();) {
        if (ids.contains(it.key())) {
            ++it;
            continue;
        }
        // A chip may be going away from inside its own close button's click.
        AttachmentChip* chip = it.value();
        _chipLayout->removeWidget(chip);
        // The chip is hidden at once so it disappears now, even though its deletion waits for the
        // event loop.
        chip->hide();
        chip->deleteLater();
        it = _chips.erase(it);
    }
    const QString closeTip = _l10n.t(QStringLiteral("chat.removeAttachment"));
    int at = 0;
    // Existing chips are taken out and reinserted at their place in the pending list, so the strip
    // follows its order; the stretch added at construction stays last.
    for (const PendingAttachment& file : pending) {
        AttachmentChip* chip = _chips.value(file.id);
        if (!chip) {
            chip = new AttachmentChip(
                file, closeTip, [this](const QString& id) { _chat.removePendingAttachment(id); },
                _chipRow);
            _chips.insert(file.id, chip);
        } else {
            _chipLayout->removeWidget(chip);
        }
        _chipLayout->insertWidget(at++, chip);
    }
}

void MessageInputBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The banner is repainted when the layout direction flips.
    if (event->type() == QEvent::LayoutDirectionChange) _banner->update();
}

void MessageInputBar::_onTextChange() {
    // The field emptied for a send still holds the text until the send has ended.
    if (_writesTo && !_isSending)
        _chat.noteUnsentText(_writesTo->first, _writesTo->second, _field->toPlainText());
    const bool hasText = !_field->toPlainText().trimmed().isEmpty();
    // refresh only runs when the field flips between blank and not blank; whitespace alone counts
    // as blank.
    if (hasText == _hasText) return;
    _hasText = hasText;
    refresh();
}

void MessageInputBar::_onFocusChange(bool focused) {
    _hasFocus = focused;
    refresh();
}

QCoro::Task<void> MessageInputBar::_sendMessage() {
    // One send at a time: Enter during an upload starts nothing.
    if (_isSending) co_return;
    const QString text = _field->toPlainText();
    if (text.trimmed().isEmpty() && _chat.pendingAttachments().isEmpty()) co_return;
    // Until the holder has opened this composer's chat, Enter would post to the one before.
    if (!_writesTo || !_chat.isOpenChat(_writesTo->first, _writesTo->second)) co_return;
    // The bar may be destroyed while the send is awaited, in which case self becomes null.
    QPointer<MessageInputBar> self(this);
    _isSending = true;
    // The field is cleared before the await so the next message can be typed; _isSending keeps
    // this clear from being noted as unsent text.
    _field->clear();
    refresh();
    // The text is sent exactly as typed, untrimmed.
    auto send = _chat.sendMessage(text);
    co_await std::move(send);
    if (!self) co_return;
    _isSending = false;
    // What was typed during the send, which _onTextChange skipped, is noted now.
    if (_writesTo) _chat.noteUnsentText(_writesTo->first, _writesTo->second, _field->toPlainText());
    // A failed text is held by ChatProvider for its own chat; refresh takes it back when that
    // chat is this composer's.
    refresh();
    _field->setFocus(Qt::OtherFocusReason);
}

QString MessageInputBar::nextAttachmentId() {
    // An id is the number of microseconds since the epoch, but always at least one above the last
    // id. This keeps ids distinct and rising within a run even when two calls share a microsecond
    // or the clock steps back. For example, a clock reading of 1000 after a last id of 1000 gives
    // 1001.
    static qint64 last = 0;
    const qint64 now = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    last = qMax(now, last + 1);
    return QString::number(last);
}

QString MessageInputBar::mimeTypeFor(const QString& fileName) {
    static const QString fallback = QStringLiteral("application/octet-stream");
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A name with no dot, or ending in a dot, gets the fallback, e.g. "README" or "file.".
    if (dot < 0 || dot == fileName.size() - 1) return fallback;
    const QString extension = fileName.mid(dot + 1).toLower();
    // Only the extension decides, never the rest of the name.
    const QList<QMimeType> types =
        QMimeDatabase().mimeTypesForFileName(QStringLiteral("f.") + extension);
    // An unknown extension yields the database's default type, which is also answered with the
    // fallback.
    if (types.isEmpty() || types.first().isDefault()) return fallback;
    return types.first().name();
}

QCoro::Task<void> MessageInputBar::_pickAttachment() {
    QPointer<MessageInputBar> self(this);
    // The picker is copied into a local shared pointer, so it outlives the await even if
    // setFilePicker replaces it.
    std::shared_ptr<OpenFilePicker> picker = _picker;
    auto pick = picker->pickFiles(this, QStringLiteral("Select File"));
    const QStringList paths = co_await std::move(pick);
    // A cancelled pick gives no paths and adds nothing.
    if (!self || paths.isEmpty()) co_return;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        const QString name = info.fileName();
        // Files are read one at a time off the UI thread, up to maxAttachmentBytes, and added in
        // the order they were picked.
        auto reading = readFileUpToOffThread(path, maxAttachmentBytes);
        BoundedFileRead read = co_await std::move(reading);
        if (!self) co_return;
        if (read.tooLarge) {
            DunapFloatingNote::show(
                this,
                _l10n.t(QStringLiteral("chat.attachmentTooLarge"),
                        {{QStringLiteral("name"), name},
                         {QStringLiteral("limit"), FileHelper::formatBytes(maxAttachmentBytes)}}),
                std::chrono::seconds(4), DunapFloatingNote::Kind::error);
            // One file that is too large ends the whole pick: files before it stay pending, and
            // files after it are never read.
            co_return;
        }
        // Left to the application's handler of uncaught errors; the files before it stay.
        if (!read.error.isEmpty())
            throw AppException(QStringLiteral("Cannot read %1: %2").arg(name, read.error));
        PendingAttachment attachment;
        attachment.id = nextAttachmentId();
        attachment.name = name;
        attachment.mimeType = mimeTypeFor(name);
        attachment.size = read.bytes.size();
        attachment.bytes = std::move(read.bytes);
        _chat.addPendingAttachment(std::move(attachment));
    }
}

void MessageInputBar::_openEmojiPicker() {
    // Only one sheet at a time: a click while it is open does nothing.
    if (_emojiSheet) return;
    QPointer<MessageInputBar> self(this);
    // The callback holds a QPointer, so an emoji chosen after the bar is gone is dropped.
    _emojiSheet = EmojiPickerSheet::open(this, _l10n, [self](const QString& emoji) {
        if (self) self->_insertEmoji(emoji);
    });
}

void MessageInputBar::_insertEmoji(const QString& emoji) {
    // Before the field was ever focused there is no caret yet: the emoji goes at the end.
    // Offsets are UTF-16 units, as the field's own, so the caret lands after a whole pair.
    if (!_field->caretPlaced()) _field->moveCursor(QTextCursor::End);
    QTextCursor cursor = _field->textCursor();
    cursor.insertText(emoji);
    // The cursor is set back on the field so its caret sits after the inserted emoji.
    _field->setTextCursor(cursor);
    _field->setFocus(Qt::OtherFocusReason);
}
