/*
 * One row of the message feed. It shows the author's avatar and name, or for a grouped row a short
 * time that fades in on hover; then an optional quoted-reply header; then a body, which is a
 * deleted note, an inline editor, or the text with an edited mark and attachments. It paints a
 * rounded background for hover and highlight. setMessage rebuilds only when the message pointer or
 * the grouping changed. refresh, wired to the context's providers, rebuilds on a language or
 * author-colour change and otherwise only updates the highlight and toolbar. Hover joins the
 * pointer being on the row or on the hover toolbar, and leaving is judged one event-loop turn
 * later.
 */
#include "features/chat/screens/message_item.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/utils/date_formatter.h"
#include "core/utils/ids.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_press_gesture.h"
#include "core/widgets/flow_layout.h"
#include "features/auth/state/auth_provider.h"
#include "features/chat/screens/message_attachment_factory.h"
#include "features/chat/screens/message_hover_toolbar.h"
#include "features/chat/screens/message_item_context.h"
#include "features/chat/screens/quoted_reply_message_header.h"
#include "features/chat/state/chat_provider.h"
#include "features/server/state/server_provider.h"

namespace {
// outerSide and outerVertical are the gap between the widget's edge and the painted box
// (_boxRect); innerSide pads inside that box, so the row's side margins come to 8 + 12 = 20.
constexpr int outerVertical = 1;
constexpr int outerSide = 8;
constexpr int innerSide = 12;

// The background target while hovered and not highlighted: the card colour at 45% opacity.
QColor hoverShade() {
    QColor c = DunapColors::card();
    c.setAlphaF(0.45);
    return c;
}

// The highlight wins over hover in _updateBackground: the accent colour at 12% opacity, drawn with
// an accent bar by paintEvent.
QColor highlightShade() {
    QColor c = DunapColors::accent();
    c.setAlphaF(0.12);
    return c;
}

// Coloured through the palette, not a style sheet of its own: a style sheet set on a widget
// makes it styled anew each time, and rows set their labels' colours whenever they show
// another message.
void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    // An equal colour returns before setPalette, so rebuilds and fade steps that keep the colour
    // cause no palette change on the label.
    if (palette.color(QPalette::WindowText) == color) return;
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Names and other lines of the row draw their emoji in the emoji font.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new DunapLabel(text, parent);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

// Used for the deleted note (13) and the edited mark (10.5).
QFont italic(qreal size) {
    QFont f = DunapFonts::text(size);
    f.setItalic(true);
    return f;
}
}  // namespace

// Builds the parts that live as long as the row: the leading column, the header line, the timers
// and the fades. The quote header and body are built per message by _rebuild.
MessageItem::MessageItem(std::shared_ptr<const MessageItemContext> context, QWidget* parent)
    : QWidget(parent),
      _context(std::move(context)),
      _hoverCheck(new QTimer(this)),
      _gesture(new DunapPressGesture(this)),
      _backgroundFade(new QVariantAnimation(this)),
      _timeFade(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("message_item"));
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Starts transparent with the target equal, so a row that is neither hovered nor highlighted
    // returns early from its first _updateBackground.
    _background = QColor(0, 0, 0, 0);
    _targetBackground = _background;

    // Zero interval and single shot: _updateHover runs on the next turn of the event loop, after
    // the toolbar's enter may have set _pointerOnToolbar. Restarting it before then still gives
    // one check.
    _hoverCheck->setSingleShot(true);
    _hoverCheck->setInterval(0);
    connect(_hoverCheck, &QTimer::timeout, this, &MessageItem::_updateHover);
    // The whole row takes presses, also between the avatar and the text. A right press opens
    // the menu at once; a left one held still opens it where it began, as the row is then.
    _gesture->secondaryOnPress = true;
    // A held press still counts as a long press while the pointer moves within this tolerance.
    _gesture->holdMoveTolerance = 8;
    _gesture->leavingEndsTheHold = false;
    _gesture->onSecondaryTap = [this](QPoint position) {
        _showFloatingContextMenu(position, isOwnMessage());
    };
    _gesture->onLongPress = [this](QPoint) {
        _showFloatingContextMenu(mapToGlobal(_gesture->localPressPosition()), isOwnMessage());
    };

    // Each fade step stores the colour in _background and repaints; paintEvent reads it.
    _backgroundFade->setDuration(180);
    connect(_backgroundFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _background = v.value<QColor>();
        update();
    });
    _timeFade->setDuration(120);
    // Only the hover-time label follows this opacity, through its palette; it is created fully
    // transparent.
    connect(_timeFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _hoverTimeOpacity = v.toReal();
        if (_hoverTime) {
            QColor c = DunapColors::textMuted();
            c.setAlphaF(_hoverTimeOpacity);
            setTextColor(_hoverTime, c);
        }
    });

    auto* root = new QHBoxLayout(this);
    root->setSpacing(14);
    auto* leading = new QWidget(this);
    leading->setObjectName(QStringLiteral("message_leading"));
    leading->setFixedWidth(avatarSize);
    auto* leadingColumn = new QVBoxLayout(leading);
    leadingColumn->setContentsMargins(0, 0, 0, 0);
    _avatar = new DunapAvatar(leading);
    _avatar->setRadius(avatarSize / 2.0);
    // The avatar's box leaves room around the circle for a ring it never shows here.
    leading->setFixedWidth(qMax(avatarSize, _avatar->sizeHint().width()));
    leadingColumn->addWidget(_avatar, 0, Qt::AlignTop | Qt::AlignHCenter);
    // Shown only on grouped rows, in place of the avatar; _timeFade drives its alpha between 0 and
    // 1.
    _hoverTime = makeLabel(QString(), DunapFonts::text(10), QColor(0, 0, 0, 0), leading);
    _hoverTime->setObjectName(QStringLiteral("message_hover_time"));
    _hoverTime->setAlignment(Qt::AlignCenter);
    leadingColumn->addWidget(_hoverTime, 0, Qt::AlignTop);
    leadingColumn->addStretch(1);
    root->addWidget(leading);

    // The content column: the quote header goes in at index 0, then the header line, and the body
    // is appended last.
    _content = new QVBoxLayout;
    _content->setSpacing(0);
    _content->setContentsMargins(0, 0, 0, 0);
    root->addLayout(_content, 1);

    _headerLine = new QWidget(this);
    _headerLine->setObjectName(QStringLiteral("message_header_line"));
    auto* header = new QHBoxLayout(_headerLine);
    header->setContentsMargins(0, 0, 0, 4);
    header->setSpacing(8);
    _nameLabel = makeLabel(QString(), DunapFonts::text(14, QFont::DemiBold),
                           DunapColors::textPrimary(), _headerLine);
    _nameLabel->setObjectName(QStringLiteral("message_author"));
    _timeLabel = makeLabel(QString(), DunapFonts::text(11), DunapColors::textMuted(), _headerLine);
    _timeLabel->setObjectName(QStringLiteral("message_time"));
    header->addWidget(_nameLabel);
    header->addWidget(_timeLabel);
    header->addStretch(1);
    _content->addWidget(_headerLine);

    // Each provider present in the context calls refresh when it changes; a context without one
    // just skips that link.
    if (_context->localizations)
        connect(_context->localizations, &AppLocalizations::changed, this, &MessageItem::refresh);
    if (_context->auth)
        connect(_context->auth, &AuthProvider::changed, this, &MessageItem::refresh);
    if (_context->chat)
        connect(_context->chat.data(), &ChatProvider::changed, this, &MessageItem::refresh);
    if (_context->servers)
        connect(_context->servers.data(), &ServerProvider::changed, this, &MessageItem::refresh);
}

// In C++, deleting a null _toolbar does nothing.
MessageItem::~MessageItem() {
    delete _toolbar;
}

// A null message is ignored. A different id resets the editing state and closes the menu. The same
// id with new text reloads _editText only while not editing, so the user's unsaved typing is kept.
// unchanged compares the pointers, so a new object with equal content still rebuilds.
void MessageItem::setMessage(ChatMessagePtr message, bool isGrouped) {
    if (!message) return;
    const bool sameMessage = _message && ids::exact(_message->id, message->id);
    if (!sameMessage) {
        // A recycled row starts over for its new message.
        _isEditing = false;
        _isSaving = false;
        _editError.clear();
        if (_menu) _menu->close();
        _editText = message->text.value_or(QString());
    } else if (!_isEditing && _message->text != message->text) {
        _editText = message->text.value_or(QString());
    }
    const bool unchanged = _message == message && _isGrouped == isGrouped;
    _message = std::move(message);
    _isGrouped = isGrouped;
    // A message deleted while its editor is open drops the editing flag, so the deleted note
    // replaces the editor.
    if (isDeleted()) _isEditing = false;
    if (!unchanged) _rebuild();
}

void MessageItem::setOverlayHost(QWidget* host) {
    _overlayHost = host;
}

bool MessageItem::isOwnMessage() const {
    // False with no message, no auth provider, or no signed-in user; ids must match exactly.
    if (!_message || !_context->auth) return false;
    const auto& user = _context->auth->user();
    return user && ids::exact(user->id(), _message->userId);
}

bool MessageItem::isDeleted() const {
    return _message && _message->deletedForEveryoneAt.has_value();
}

bool MessageItem::isHighlighted() const {
    // True only when the chat provider names a highlighted id that exactly matches this message's
    // id.
    if (!_message || !_context->chat) return false;
    const auto& id = _context->chat->highlightedMessageId();
    return id && ids::exact(*id, _message->id);
}

QString MessageItem::storedText() const {
    return _message ? _message->text.value_or(QString()) : QString();
}

QuoteParts MessageItem::quote() const {
    return ChatUiHelpers::parseQuote(storedText());
}

bool MessageItem::hasQuote() const {
    const QuoteParts q = quote();
    return q.userName.has_value() && q.snippet.has_value();
}

// Gives the stored text in front of the body, trimmed, plus a blank line. The body is found with
// lastIndexOf, so a body whose text also appears in the quote matches its later copy. Example:
// stored length 20 with the body "ok" at 18 gives the first 18 characters trimmed, then "\n\n". An
// empty body keeps the whole stored text.
QString MessageItem::quotePrefix() const {
    const QuoteParts q = quote();
    if (!q.userName || !q.snippet) return {};
    const QString stored = storedText();
    const qsizetype bodyAt = q.body.isEmpty() ? stored.size() : stored.lastIndexOf(q.body);
    return stored.left(bodyAt).trimmed() + QStringLiteral("\n\n");
}

// Only a quote with both a name and a snippet is cut off; otherwise the whole stored text is
// shown.
QString MessageItem::displayText() const {
    const QuoteParts q = quote();
    return q.userName && q.snippet ? q.body : storedText();
}

QString MessageItem::editText() const {
    return _editText;
}

QColor MessageItem::_authorColor() const {
    // With no current server the member list stays empty and getAuthorColor works from the id and
    // name alone.
    QList<ServerMemberDto> members;
    if (_context->servers && _context->servers->currentServer())
        members = _context->servers->currentServer()->members;
    return ChatUiHelpers::getAuthorColor(_message->userId, _message->username, members);
}

void MessageItem::refresh() {
    if (!_message) return;
    const QString language =
        _context->localizations ? _context->localizations->languageCode() : QString();
    // The colour the name label was built with is kept in its "authorColor" property, so a member
    // change that alters it rebuilds the row.
    if (language != _builtLanguage ||
        _nameLabel->property("authorColor").value<QColor>() != _authorColor()) {
        _rebuild();
        return;
    }
    // Otherwise only a change in highlight fades the background, and the toolbar is updated.
    if (isHighlighted() != _builtHighlighted) _updateBackground(true);
    _updateToolbar();
}

void MessageItem::_rebuild() {
    if (!_message) return;
    const AppLocalizations* l10n = _context->localizations;
    _builtLanguage = l10n ? l10n->languageCode() : QString();
    const QColor color = _authorColor();
    setLayoutDirection(l10n ? l10n->textDirection() : Qt::LeftToRight);

    auto* root = static_cast<QHBoxLayout*>(layout());
    // Grouped rows get 1 + 3 = 4 above and 4 below; others get 9 above and 7 below.
    const int top = outerVertical + (_isGrouped ? 3 : 8);
    const int bottom = outerVertical + (_isGrouped ? 3 : 6);
    root->setContentsMargins(outerSide + innerSide, top, outerSide + innerSide, bottom);

    // A grouped row hides the avatar and the header line and shows the short time in the leading
    // column instead.
    _avatar->setVisible(!_isGrouped);
    _hoverTime->setVisible(_isGrouped);
    if (!_isGrouped) {
        _avatar->setUsername(_message->username);
        _avatar->setAvatarFileId(_message->avatarFileId);
    } else {
        _hoverTime->setText(DateFormatter::formatShortTime(_message->createdAt));
    }

    if (_quoteHeader) {
        // Later: this may run inside the header's own click.
        _quoteHeader->hide();
        _quoteHeader->deleteLater();
        _quoteHeader = nullptr;
    }
    // The quote header appears only for a live message whose quote parsed with both a name and a
    // snippet, above the header line.
    if (hasQuote() && !isDeleted()) {
        const QuoteParts q = quote();
        _quoteHeader = new QuotedReplyMessageHeader(
            *q.userName, *q.snippet, color, [this] { _onQuoteTapped(); }, this);
        _content->insertWidget(0, _quoteHeader);
        _quoteHeader->show();
    }

    _headerLine->setVisible(!_isGrouped);
    // The static_cast holds because makeLabel always creates a DunapLabel.
    static_cast<DunapLabel*>(_nameLabel)->setOutsideText(_message->username);
    _nameLabel->setProperty("authorColor", color);
    setTextColor(_nameLabel, color);
    _timeLabel->setText(
        DateFormatter::formatMessageTime(_message->createdAt, l10n ? l10n->languageCode() : "en"));
    _timeLabel->setToolTip(DateFormatter::formatExactDateTime(_message->createdAt));

    // The editor the user is typing in stays as it is: its focus, caret and undo history.
    if (!_isEditing || !_editField) _buildBody();
    _updateBackground(false);
    _updateToolbar();
    updateGeometry();
}

void MessageItem::_buildBody() {
    // The old body goes later, as the quote header does; the editor pointers lived in it, so they
    // are cleared before _fillBody builds anew.
    if (_body) {
        _body->hide();
        _body->deleteLater();
    }
    _editField = nullptr;
    _editErrorLabel = nullptr;
    _saveButton = nullptr;
    _body = new QWidget(this);
    _body->setObjectName(QStringLiteral("message_body"));
    auto* column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _content->addWidget(_body);
    _fillBody(column);
    // Shown now, not on the next turn, so the row can be measured at once.
    _body->show();
}

void MessageItem::_fillBody(QVBoxLayout* column) {
    const AppLocalizations* l10n = _context->localizations;

    // Exactly one form is built: the deleted note alone, the editor alone, or the text, then the
    // edited mark, then attachments.
    if (isDeleted()) {
        QLabel* gone = makeLabel(l10n ? l10n->t(QStringLiteral("chat.messageDeleted")) : QString(),
                                 italic(13), DunapColors::textMuted(), _body);
        gone->setObjectName(QStringLiteral("message_deleted"));
        column->addWidget(gone);
        return;
    }
    if (_isEditing) {
        column->addWidget(_buildEditor());
        return;
    }
    const QString text = displayText();
    // Empty display text, as with attachments only, builds no text part.
    if (!text.isEmpty()) _buildMessageContent(text, isOwnMessage());
    if (_message->editedAt) {
        column->addSpacing(2);
        QLabel* edited = makeLabel(QStringLiteral("(") +
                                       (l10n ? l10n->t(QStringLiteral("chat.edited")) : QString()) +
                                       QStringLiteral(")"),
                                   italic(10.5), DunapColors::textMuted(), _body);
        edited->setObjectName(QStringLiteral("message_edited"));
        edited->setToolTip(DateFormatter::formatExactDateTime(*_message->editedAt));
        column->addWidget(edited, 0, Qt::AlignLeft);
    }
    // Attachments need the factory in the context; any it returns null for are left out of the
    // flow.
    if (!_message->attachments.isEmpty() && _context->attachments) {
        column->addSpacing(8);
        auto* box = new QWidget(_body);
        box->setObjectName(QStringLiteral("message_attachments"));
        auto* flow = new FlowLayout(box, 8);
        for (const ChatAttachmentDto& a : _message->attachments)
            if (QWidget* w = _context->attachments->createAttachment(a, box)) flow->addWidget(w);
        column->addWidget(box);
    }
}

QRect MessageItem::_boxRect() const {
    return rect().adjusted(outerSide, outerVertical, -outerSide, -outerVertical);
}

void MessageItem::_updateBackground(bool animate) {
    // _builtHighlighted is what refresh and paintEvent compare against. The early return skips
    // work when the target is unchanged, no fade is running and the colour has arrived.
    _builtHighlighted = isHighlighted();
    const QColor target = _builtHighlighted ? highlightShade()
                          : _isHovered      ? hoverShade()
                                            : QColor(0, 0, 0, 0);
    if (target == _targetBackground && _backgroundFade->state() != QAbstractAnimation::Running &&
        _background == target)
        return;
    _targetBackground = target;
    _backgroundFade->stop();
    // A hidden row, or a caller asking for no animation, jumps straight to the target.
    if (!animate || !isVisible()) {
        _background = target;
        update();
        return;
    }
    _backgroundFade->setStartValue(_background);
    _backgroundFade->setEndValue(target);
    _backgroundFade->start();
}

void MessageItem::paintEvent(QPaintEvent*) {
    // A transparent, unhighlighted row paints nothing. The 3-wide accent bar sits on the leading
    // edge, on the right for right-to-left, clipped to the rounded shape so it follows the
    // corners.
    if (_background.alpha() == 0 && !_builtHighlighted) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = _boxRect();
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    p.fillPath(shape, _background);
    if (_builtHighlighted) {
        p.setClipPath(shape);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QRectF bar = rtl ? QRectF(box.right() - 3, box.top(), 3, box.height())
                               : QRectF(box.left(), box.top(), 3, box.height());
        p.fillRect(bar, DunapColors::accent());
    }
}

int MessageItem::heightForWidth(int width) const {
    // Rows without wrapping text (the deleted form, a lone attachment) still have a height.
    QLayout* root = layout();
    // Wrapping text makes the layout report a height for each width; otherwise its size hint's
    // height is used.
    return root->hasHeightForWidth() ? root->totalHeightForWidth(width)
                                     : root->totalSizeHint().height();
}

bool MessageItem::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // A part changed size (a preview loaded, the editor opened): whoever places the row
    // measures it again.
    if (event->type() == QEvent::LayoutRequest) updateGeometry();
    return handled;
}

// ---- Pointer -----------------------------------------------------------------------------

void MessageItem::enterEvent(QEnterEvent* event) {
    _setPointerOnRow(true);
    QWidget::enterEvent(event);
}

void MessageItem::leaveEvent(QEvent* event) {
    _setPointerOnRow(false);
    QWidget::leaveEvent(event);
}

void MessageItem::_setPointerOnRow(bool on) {
    _pointerOnRow = on;
    // Entering shows at once; leaving waits a turn, in case the pointer went onto the toolbar.
    if (on)
        _updateHover();
    else
        _hoverCheck->start();
}

// Leaving the toolbar is deferred like leaving the row, so moving back onto the row keeps the
// hover.
void MessageItem::_setPointerOnToolbar(bool on) {
    _pointerOnToolbar = on;
    if (on)
        _updateHover();
    else
        _hoverCheck->start();
}

void MessageItem::_updateHover() {
    // Nothing changes unless the combined hover state flips. The time fade starts from the current
    // opacity, so reversing mid-fade does not jump.
    const bool hovered = _pointerOnRow || _pointerOnToolbar;
    if (hovered == _isHovered) return;
    _isHovered = hovered;
    _timeFade->stop();
    _timeFade->setStartValue(_hoverTimeOpacity);
    _timeFade->setEndValue(hovered ? 1.0 : 0.0);
    _timeFade->start();
    _updateBackground(true);
    _updateToolbar();
}

void MessageItem::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The toolbar is placed again after every move of the row.
    placeToolbar();
}

void MessageItem::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The toolbar is placed again after every resize of the row.
    placeToolbar();
}

void MessageItem::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hiding drops both pointer flags and cancels any press in progress, so a hidden or reused row
    // does not stay hovered or finish a long press later.
    _pointerOnRow = false;
    _pointerOnToolbar = false;
    _gesture->cancel();
    _updateHover();
}

void MessageItem::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The direction is set in _rebuild from the localization, so a change in it places the toolbar
    // again.
    if (event->type() == QEvent::LayoutDirectionChange) placeToolbar();
}
