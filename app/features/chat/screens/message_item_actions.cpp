// The message row's actions: hover toolbar, context menu, editor, delete dialog, copy and
// Add Reaction.
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "core/localization/app_localizations.h"
#include "core/services/user_notice.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/ids.h"
#include "core/widgets/dunap_dialog.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_window_shape.h"
#include "features/chat/screens/composer_text_field.h"
#include "features/chat/screens/message_hover_toolbar.h"
#include "features/chat/screens/message_icons.h"
#include "features/chat/screens/message_item.h"
#include "features/chat/screens/message_item_context.h"
#include "features/chat/state/chat_provider.h"

namespace {
// One entry of the message menu: an icon and a label, 38 px high, lit while hovered.
class MenuEntry : public QWidget {
  public:
    // The minimum width is the label's advance plus 72 px: the text starts 44 px in (12 margin, 28
    // icon, 4 gap) and ends 12 px before the edge. For example, a 100 px label gives a 172 px
    // entry with a 116 px text rect.
    MenuEntry(char32_t glyph, QString label, QColor iconColor, QColor textColor,
              std::function<void()> onClick)
        : _glyph(glyph),
          _label(std::move(label)),
          _iconColor(iconColor),
          _textColor(textColor),
          _onClick(std::move(onClick)) {
        // Hover tracking makes Qt deliver enter and leave events, and those repaint the highlight
        // that paintEvent draws from underMouse().
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        setMinimumWidth(QFontMetrics(DunapFonts::text(14)).horizontalAdvance(_label) + 72);
    }
    QSize sizeHint() const override { return QSize(minimumWidth(), 38); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The hover fill is inset 4 px at the sides and 1 px at the top and bottom, so
        // neighbouring lit entries do not touch.
        if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 14));
            p.drawRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 6, 6);
        }
        // In right-to-left the icon sits at the right (width - 40) and the text rect starts at 12.
        // AlignAbsolute stops Qt from mirroring the alignment a second time.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QRect icon = rtl ? QRect(width() - 40, 0, 28, height()) : QRect(12, 0, 28, height());
        const QRect text =
            rtl ? QRect(12, 0, width() - 56, height()) : QRect(44, 0, width() - 56, height());
        p.setFont(DunapFonts::icons(18));
        p.setPen(_iconColor);
        p.drawText(icon, Qt::AlignCenter, DunapFonts::glyph(_glyph));
        p.setFont(DunapFonts::text(14));
        p.setPen(_textColor);
        p.drawText(text,
                   Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute,
                   _label);
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    // The click fires only when the left button is released inside the entry, so pressing and then
    // dragging off cancels it.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            _onClick();
    }

  private:
    char32_t _glyph;
    QString _label;
    QColor _iconColor;
    QColor _textColor;
    std::function<void()> _onClick;
};
}  // namespace

// Without localizations the key itself is returned, so labels still show something.
QString MessageItem::_t(const QString& key, const TextParams& params) const {
    return _context->localizations ? _context->localizations->t(key, params) : key;
}

// A context with no notice service makes every notice of the row silent.
void MessageItem::_notify(const QString& text, int milliseconds) {
    if (_context->notice)
        _context->notice->show(this, text, UserNotice::Kind::normal,
                               std::chrono::milliseconds(milliseconds));
}

// The clipboard is written first, then a notice confirms it for one second.
void MessageItem::_copy(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    _notify(_t(QStringLiteral("chat.textCopied")), 1000);
}

// ---- Toolbar -----------------------------------------------------------------------------

void MessageItem::_updateToolbar() {
    // The toolbar exists only while the row is hovered, not deleted, not editing and has a
    // message. Otherwise it is destroyed rather than hidden, so the next hover rebuilds it with
    // the current own and has-text flags.
    const bool show = _isHovered && !isDeleted() && !_isEditing && _message;
    if (!show) {
        if (_toolbar) {
            _toolbar->hide();
            // deleteLater defers the deletion to the event loop. A call that starts from one of
            // the toolbar's own signals therefore does not delete it while it is still running.
            _toolbar->deleteLater();
            _toolbar = nullptr;
        }
        // A destroyed toolbar never sends pointerLeft, so its pointer flag is cleared here.
        _pointerOnToolbar = false;
        return;
    }
    // An existing toolbar keeps the actions it was built with; it is only moved.
    if (_toolbar) {
        placeToolbar();
        return;
    }
    const bool own = isOwnMessage();
    MessageHoverToolbar::Actions actions;
    actions.isOwnMessage = own;
    // Copy is offered only for a non-empty body, and Edit and Delete only for the user's own
    // message. Reply, Add Reaction and More are always set.
    actions.hasText = !displayText().isEmpty();
    actions.onAddReaction = [this] {
        _openEmojiPicker();
    };
    actions.onReply = [this] {
        _reply();
    };
    if (actions.hasText)
        actions.onCopy = [this] {
            _copyDisplayText();
        };
    if (own) {
        actions.onEdit = [this] {
            _editDisplayText();
        };
        actions.onDelete = [this] {
            _showDeleteDialog(true);
        };
    }
    // More opens the same menu as a right click, anchored at the box's top-left in global
    // coordinates.
    actions.onMore = [this] {
        _showFloatingContextMenu(mapToGlobal(_boxRect().topLeft()), isOwnMessage());
    };
    // The toolbar's parent is the overlay host, else the row's parent, else the row itself.
    QWidget* host = _overlayHost ? _overlayHost.data() : parentWidget();
    _toolbar = new MessageHoverToolbar(std::move(actions), host ? host : this);
    // The toolbar's pointer signals set a flag kept apart from the row's own pointer flag.
    connect(_toolbar, &MessageHoverToolbar::pointerEntered, this,
            [this] { _setPointerOnToolbar(true); });
    connect(_toolbar, &MessageHoverToolbar::pointerLeft, this,
            [this] { _setPointerOnToolbar(false); });
    placeToolbar();
    _toolbar->show();
    _toolbar->raise();
}

void MessageItem::placeToolbar() {
    if (!_toolbar) return;
    QWidget* host = _toolbar->parentWidget();
    const QRect box = _boxRect();
    // mapTo expects the host to be an ancestor of the row; when the row itself hosts the toolbar,
    // the box's coordinates are used as they are.
    const QPoint topLeft = host == this ? box.topLeft() : mapTo(host, box.topLeft());
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The toolbar sits 18 px in from the box's end edge and 12 px above it. For example, a 600 px
    // box at (0, 100) with a 120 px toolbar gives x = 462 and y = 88 left-to-right, and x = 18
    // right-to-left.
    const int x = rtl ? topLeft.x() + 18 : topLeft.x() + box.width() - 18 - _toolbar->width();
    _toolbar->move(x, topLeft.y() - 12);
    // Raising it on every move keeps it above rows laid out after it.
    _toolbar->raise();
}

void MessageItem::_openEmojiPicker() {
    if (!_context->openEmojiPicker) return;
    // The picker may call back after the row is destroyed, so the callback checks the guard first.
    // It only shows a notice naming the picked emoji.
    QPointer<MessageItem> self(this);
    _context->openEmojiPicker(window(), [self](const QString& emoji) {
        if (!self) return;
        self->_notify(self->_t(QStringLiteral("chat.reactionAdded"), {{"emoji", emoji}}), 2000);
    });
}

void MessageItem::_reply() {
    // A reply needs both a chat holder and a current message.
    if (_context->chat && _message) _context->chat->setReplyingTo(_message);
}

void MessageItem::_copyDisplayText() {
    const QString text = displayText();
    if (!text.isEmpty()) _copy(text);
}

void MessageItem::_editDisplayText() {
    // The editor shows the body only; saving puts the quote back in front of it.
    _enterEditMode(displayText(), quotePrefix());
}

// ---- Context menu ------------------------------------------------------------------------

void MessageItem::_showFloatingContextMenu(const QPoint& globalPos, bool isOwn) {
    // A menu already open, a hidden or deleted row, or a missing message opens nothing, so
    // repeated right clicks do not stack menus.
    if (!isVisible() || _isMenuOpen || isDeleted() || !_message) return;
    if (window()->size().isEmpty()) return;
    // The open state is set before the menu is built. It is cleared when the menu hides, or
    // straight away if the popup fails to show.
    _isMenuOpen = true;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("message_context_menu"));
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint |
                         Qt::NoDropShadowWindowHint);
    menu->setAttribute(Qt::WA_TranslucentBackground);
    DunapWindowShape::followCard(menu, menu, 10);
    menu->setStyleSheet(QStringLiteral("QMenu#message_context_menu { background: %1; border: 1px "
                                       "solid rgba(255, 255, 255, 28); border-radius: 10px; "
                                       "padding: 4px 0; }"
                                       "QMenu::separator { height: 1px; background: rgba(255, "
                                       "255, 255, 20); margin: 4px 8px; }")
                            .arg(DunapStyleSheet::css(DunapColors::raised())));
    // The guarded pointer lets contextMenu() reach the menu and becomes null once the menu is
    // deleted.
    _menu = menu;
    // Each entry is a QWidgetAction whose widget is a MenuEntry. The value string names the action
    // and selects the branch in the triggered handler.
    const auto add = [&](const QString& value, char32_t glyph, const QString& key,
                         const QColor& iconColor, const QColor& textColor) {
        auto* action = new QWidgetAction(menu);
        action->setObjectName(QStringLiteral("message_menu_") + value);
        action->setData(value);
        action->setText(_t(key));
        // A click closes the menu before triggering the action, so the handler runs with the menu
        // already going away.
        auto* entry = new MenuEntry(glyph, _t(key), iconColor, textColor, [menu, action] {
            menu->close();
            action->trigger();
        });
        action->setDefaultWidget(entry);
        menu->addAction(action);
        // The row is checked again when the action fires. isOwn is the value captured when the
        // menu opened.
        connect(action, &QAction::triggered, this, [this, value, isOwn] {
            if (!isVisible() || !_message) return;
            if (value == QLatin1String("reply")) {
                _reply();
            } else if (value == QLatin1String("copy")) {
                // The menu's Copy takes the stored text, quote header included, while the
                // toolbar's Copy takes only the body.
                if (!storedText().isEmpty()) _copy(storedText());
            } else if (value == QLatin1String("edit")) {
                // The menu's Edit opens the whole stored text with no quote prefix, so a save
                // sends whatever the field holds, header lines included.
                _enterEditMode(storedText());
            } else if (value == QLatin1String("delete")) {
                _showDeleteDialog(isOwn);
            }
        });
    };
    const QColor ink = DunapColors::textPrimary();
    add(QStringLiteral("reply"), MessageIcons::reply, QStringLiteral("chat.reply"),
        DunapColors::accent(), ink);
    // Copy appears only for a non-empty stored text. Edit, a separator and Delete appear only for
    // the user's own message.
    if (!storedText().isEmpty())
        add(QStringLiteral("copy"), MessageIcons::copy, QStringLiteral("chat.copyText"),
            DunapColors::textSecondary(), ink);
    if (isOwn) {
        add(QStringLiteral("edit"), MessageIcons::edit, QStringLiteral("chat.editMessage"),
            DunapColors::accent(), ink);
        menu->addSeparator();
        add(QStringLiteral("delete"), MessageIcons::bin, QStringLiteral("chat.deleteMessage"),
            DunapColors::error(), DunapColors::error());
    }
    // Whatever closes it (a choice, Escape, a click outside) ends the open state.
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        // aboutToHide is emitted from inside the menu, so it is deleted later rather than at once.
        _isMenuOpen = false;
        menu->deleteLater();
    });
    menu->popup(globalPos);
    // A popup that did not show will emit no aboutToHide, so the state is reset here instead.
    if (!menu->isVisible()) {
        _isMenuOpen = false;
        menu->deleteLater();
    }
}

// ---- Editor ------------------------------------------------------------------------------

void MessageItem::_enterEditMode(const QString& text, const QString& quotePrefix) {
    // A deleted message cannot be edited.
    if (isDeleted()) return;
    _editText = text;
    _editQuotePrefix = quotePrefix;
    _editError.clear();
    // The flag must be set before _buildBody, which builds the editor in place of the text.
    // _updateToolbar then removes the toolbar, and focus goes to the new field.
    _isEditing = true;
    _buildBody();
    _updateToolbar();
    updateGeometry();
    if (_editField) _editField->setFocus();
}

void MessageItem::_leaveEditMode() {
    // Clearing _isSaving here lets a later edit save again even if an earlier save is still
    // pending.
    _isEditing = false;
    _isSaving = false;
    _editError.clear();
    _buildBody();
    _updateToolbar();
    updateGeometry();
}

void MessageItem::_cancelEdit() {
    _leaveEditMode();
}

QWidget* MessageItem::_buildEditor() {
    // The editor is made inside _body, so the body must exist first. The field, the error label
    // and the Save button are kept on the row for _saveEdit.
    auto* editor = new QWidget(_body);
    editor->setObjectName(QStringLiteral("message_editor"));
    auto* column = new QVBoxLayout(editor);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The whole text, line breaks included, however long; Enter starts a new line.
    _editField = new ComposerTextField(editor);
    _editField->setObjectName(QStringLiteral("message_edit_field"));
    _editField->setEnterSends(false);
    _editField->setFont(DunapFonts::text(14));
    _editField->setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; padding: 4px 8px; }")
                                  .arg(DunapStyleSheet::css(DunapColors::textPrimary())));
    // The field's direction is its text's at the time it is built; alignment follows the
    // interface.
    _editField->setTextDirection(ChatUiHelpers::detectDirection(_editText));
    const bool rtlInterface = _context->localizations && _context->localizations->isRtl();
    QTextOption option = _editField->document()->defaultTextOption();
    option.setAlignment((rtlInterface ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute);
    _editField->document()->setDefaultTextOption(option);
    // The caret starts at the end of the text.
    _editField->setTextAtEnd(_editText);
    // Each keystroke is copied to _editText, so rebuilding the body gives the new field the typed
    // text.
    connect(_editField, &QPlainTextEdit::textChanged, this,
            [this] { _editText = _editField->toPlainText(); });
    column->addWidget(_editField);

    // Made with the editor, so a failed save shows its reason without rebuilding the field
    // the user types in.
    _editErrorLabel = new DunapLabel(_editError, editor);
    _editErrorLabel->setObjectName(QStringLiteral("message_edit_error"));
    _editErrorLabel->setWordWrap(true);
    _editErrorLabel->setFont(DunapFonts::text(12));
    _editErrorLabel->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::error())));
    // The error line stays hidden until a save fails.
    _editErrorLabel->setVisible(!_editError.isEmpty());
    column->addWidget(_editErrorLabel);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* cancel = new QPushButton(_t(QStringLiteral("common.cancel")), editor);
    cancel->setObjectName(QStringLiteral("message_edit_cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    connect(cancel, &QPushButton::clicked, this, &MessageItem::_cancelEdit);
    _saveButton = new QPushButton(_t(QStringLiteral("common.save")), editor);
    _saveButton->setObjectName(QStringLiteral("message_edit_save"));
    // A body rebuilt during a save keeps Save disabled.
    _saveButton->setEnabled(!_isSaving);
    // The save runs detached; the click handler does not wait for it.
    connect(_saveButton, &QPushButton::clicked, this, [this] { startDetached(_saveEdit()); });
    buttons->addWidget(cancel);
    buttons->addWidget(_saveButton);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return editor;
}

QCoro::Task<void> MessageItem::_saveEdit() {
    QPointer<ChatProvider> chat = _context->chat;
    // Without a chat or a message, or while a save is already in flight, nothing is sent. This
    // stops a double click from sending twice.
    if (!chat || !_message || _isSaving) co_return;
    // The row may be destroyed during the await, so it is guarded, and the message id is captured
    // to recognise a reply meant for another message.
    QPointer<MessageItem> self(this);
    const QString id = _message->id;
    // Sent as typed: an unchanged or empty text is sent too.
    const QString text = (_editQuotePrefix + _editText.trimmed()).trimmed();
    _isSaving = true;
    if (_saveButton) _saveButton->setEnabled(false);
    auto call = chat->editMessage(id, text);
    const bool saved = co_await std::move(call);
    // After a destroyed row nothing else may be touched.
    if (!self) co_return;
    // Saving ends even when editing was left or the row now shows another message. Those cases
    // return without changing the editor.
    _isSaving = false;
    if (!_isEditing || !_message || !ids::exact(_message->id, id)) co_return;
    if (saved) {
        _leaveEditMode();
        co_return;
    }
    // The typed text stays, with the reason under it; focus, caret and undo stay too.
    _editError = _t(QStringLiteral("chat.editFailed"));
    if (_saveButton) _saveButton->setEnabled(true);
    // An existing error label is updated in place. Otherwise the body is rebuilt, and the new
    // editor reads _editError.
    if (_editErrorLabel) {
        _editErrorLabel->setText(_editError);
        _editErrorLabel->show();
    } else {
        _buildBody();
    }
    updateGeometry();
}

// ---- Delete ------------------------------------------------------------------------------

void MessageItem::_showDeleteDialog(bool isOwn) {
    if (!_message) return;
    // The dialog belongs to the window and deletes itself on close.
    auto* dialog = new DunapDialog(window());
    dialog->setObjectName(QStringLiteral("message_delete_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setTitle(_t(QStringLiteral("chat.deleteMessageTitle")));
    auto* text = new DunapLabel(_t(QStringLiteral("chat.deleteMessageConfirm")), dialog);
    text->setWordWrap(true);
    text->setFont(DunapFonts::text(14));
    text->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textSecondary())));
    dialog->contentLayout()->addWidget(text);

    QPushButton* cancel =
        dialog->addButton(_t(QStringLiteral("common.cancel")), DunapDialog::ButtonVariant::text,
                          QStringLiteral("message_delete_cancel"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The id and the guarded chat are captured by value, so the buttons still work if the row goes
    // away while the dialog is open.
    const QString id = _message->id;
    QPointer<ChatProvider> chat = _context->chat;
    const auto deleteWith = [dialog, chat, id](bool forEveryone) {
        dialog->accept();
        // Deletion starts only while the chat holder still exists, and it runs detached.
        if (chat) startDetached(chat->deleteMessage(id, forEveryone));
    };
    // A direct message is always removed for both people, so only that choice is offered.
    const bool direct = chat && chat->isDirectMessage();
    // The user's own group message gets both buttons, another person's group message only Delete
    // for Me, and a direct message only Delete for Everyone.
    if (isOwn || direct) {
        QPushButton* everyone = dialog->addButton(_t(QStringLiteral("chat.deleteForEveryone")),
                                                  DunapDialog::ButtonVariant::danger,
                                                  QStringLiteral("message_delete_for_everyone"));
        connect(everyone, &QPushButton::clicked, dialog, [deleteWith] { deleteWith(true); });
    }
    if (!direct) {
        QPushButton* mine = dialog->addButton(_t(QStringLiteral("chat.deleteForMe")),
                                              DunapDialog::ButtonVariant::raised,
                                              QStringLiteral("message_delete_for_me"));
        mine->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }")
                                .arg(DunapStyleSheet::css(DunapColors::card()),
                                     DunapStyleSheet::css(DunapColors::textPrimary())));
        connect(mine, &QPushButton::clicked, dialog, [deleteWith] { deleteWith(false); });
    }
    dialog->open();
}

// ---- Quote -------------------------------------------------------------------------------

void MessageItem::_onQuoteTapped() {
    ChatProvider* chat = _context->chat;
    if (!chat) return;
    const QuoteParts q = quote();
    if (!q.userName) return;
    // Names are compared in lower case on both sides. With no match, nothing is highlighted.
    const QString wanted = q.userName->toLower();
    // Newest first: the quoted author's latest loaded message (the quote carries no id).
    for (const ChatMessagePtr& m : chat->messages()) {
        if (m->username.toLower() == wanted) {
            chat->highlightMessage(m->id);
            return;
        }
    }
}
