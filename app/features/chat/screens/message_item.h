#pragma once

#include <QCoroTask>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QWidget>
#include <memory>

#include "core/localization/app_localizations.h"
#include "features/chat/data/chat_message_dto.h"
#include "features/chat/screens/chat_ui_helpers.h"
#include "features/chat/screens/coordinate_block_parser.h"
#include "features/chat/screens/message_hover_toolbar.h"
#include "features/chat/screens/message_links.h"

class DunapAvatar;
class DunapPressGesture;
class MessageTextView;
class QLabel;
class QLayout;
class ComposerTextField;
class QPushButton;
class QTimer;
class QVariantAnimation;
class QVBoxLayout;
struct MessageItemContext;

// One message of the open chat: avatar or hover time, name line, quote header, text with
// links, code and coordinate blocks, previews, edited mark and attachments; the deleted form;
// the in-place editor; the hover toolbar and the context menu. The feed keeps one per message
// id while it is near the viewport and hands it the current record.
class MessageItem : public QWidget {
    Q_OBJECT
  public:
    static constexpr int avatarSize = 38;
    static constexpr int maxCodeBlockWidth = 680;
    static constexpr int maxCodeBlockHeight = 320;
    static constexpr qreal codeFontPixels = 12.5;
    static constexpr int codeLineHeightPercent = 140;
    static constexpr int maxPreviews = 3;

    using Span = MessageLinkSpan;

    MessageItem(std::shared_ptr<const MessageItemContext> context, QWidget* parent = nullptr);
    ~MessageItem() override;

    // A new record of the same message keeps hover, edit and menu state; a changed text
    // reaches the editor only while it is not editing.
    void setMessage(ChatMessagePtr message, bool isGrouped);
    const ChatMessagePtr& message() const { return _message; }
    bool isGrouped() const { return _isGrouped; }

    // The widget the hover toolbar floats in, so it can overlap the row above; the row's
    // parent when none is set.
    void setOverlayHost(QWidget* host);
    // Puts the toolbar where the row is now (the feed calls it after moving rows).
    void placeToolbar();

    bool isOwnMessage() const;
    bool isDeleted() const;
    bool isHighlighted() const;
    QString storedText() const;
    // The text without its quoted-reply header.
    QString displayText() const;
    QuoteParts quote() const;
    bool hasQuote() const;
    // The quote header line of a reply and the blank line after it; empty for other messages.
    QString quotePrefix() const;

    bool isHovered() const { return _isHovered; }
    bool isEditing() const { return _isEditing; }
    bool isMenuOpen() const { return _isMenuOpen; }
    // How much of a grouped row's time shows (0 to 1).
    qreal hoverTimeOpacity() const { return _hoverTimeOpacity; }
    QString editText() const;
    MessageHoverToolbar* toolbar() const { return _toolbar; }
    QMenu* contextMenu() const { return _menu; }

    // Re-reads the holders (language, signed-in user, highlight, role colours).
    void refresh();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // Actions, also reached through the toolbar and the menu.
    void _openEmojiPicker();
    void _reply();
    void _copyDisplayText();
    void _editDisplayText();
    void _showFloatingContextMenu(const QPoint& globalPos, bool isOwn);
    void _showDeleteDialog(bool isOwn);
    void _onQuoteTapped();
    void _cancelEdit();
    QCoro::Task<void> _saveEdit();

    static QList<Span> _linkSpans(const QString& text);
    // At most three addresses for previews, one per host.
    static QStringList _extractUrls(const QString& displayText);

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void _rebuild();
    void _buildBody();
    void _fillBody(QVBoxLayout* column);
    void _buildMessageContent(const QString& displayText, bool isOwn);
    QWidget* _buildRichText(const QString& text);
    QWidget* _buildCodeBlock(const CodeBlockSegment& segment);
    QWidget* _buildEditor();
    static QLayout* _atStart(QWidget* widget);
    void _enterEditMode(const QString& text, const QString& quotePrefix = {});
    void _leaveEditMode();
    void _setPointerOnRow(bool on);
    void _setPointerOnToolbar(bool on);
    void _updateHover();
    void _updateToolbar();
    void _updateBackground(bool animate);
    void _notify(const QString& text, int milliseconds);
    QString _t(const QString& key, const TextParams& params = {}) const;
    void _copy(const QString& text);
    QColor _authorColor() const;
    QRect _boxRect() const;

    std::shared_ptr<const MessageItemContext> _context;
    ChatMessagePtr _message;
    bool _isGrouped = false;

    bool _isHovered = false;
    bool _isEditing = false;
    bool _isMenuOpen = false;
    bool _isSaving = false;
    QString _editText;         // the editor's text; lives with the row, not with the field
    QString _editQuotePrefix;  // put back in front of the body on save (toolbar edit of a reply)
    QString _editError;

    bool _pointerOnRow = false;
    bool _pointerOnToolbar = false;
    QTimer* _hoverCheck;
    DunapPressGesture* _gesture;

    // Parts.
    QVBoxLayout* _content = nullptr;
    DunapAvatar* _avatar = nullptr;
    QLabel* _hoverTime = nullptr;
    QWidget* _quoteHeader = nullptr;
    QWidget* _headerLine = nullptr;
    QLabel* _nameLabel = nullptr;
    QLabel* _timeLabel = nullptr;
    QWidget* _body = nullptr;
    ComposerTextField* _editField = nullptr;
    QLabel* _editErrorLabel = nullptr;
    QPushButton* _saveButton = nullptr;
    QPointer<QWidget> _overlayHost;
    QPointer<MessageHoverToolbar> _toolbar;
    QPointer<QMenu> _menu;

    // Background: 0 clear, then hover and highlight shades, eased over 180 ms.
    QColor _background;
    QColor _targetBackground;
    QVariantAnimation* _backgroundFade;
    qreal _hoverTimeOpacity = 0;
    QVariantAnimation* _timeFade;
    bool _builtHighlighted = false;
    QString _builtLanguage;
};
