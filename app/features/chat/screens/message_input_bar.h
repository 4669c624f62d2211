#pragma once

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <utility>

class AppLocalizations;
class AttachmentChip;
class ChatProvider;
class ComposerTextField;
class DunapBottomSheet;
class DunapHoverIconButton;
class DunapSpinner;
class OpenFilePicker;
class QHBoxLayout;
class QScrollArea;
class QuotedReplyInputBanner;
struct PendingAttachment;

namespace composer_detail {
class InputBox;
class SendButton;
}  // namespace composer_detail

// The composer under the message feed: the reply banner, the picked files as chips, and the
// input box (attach, emoji, the growing text field and send). Hands the text to
// ChatProvider::sendMessage; the pending files and the reply target stay in ChatProvider.
class MessageInputBar : public QWidget {
    Q_OBJECT
  public:
    // A picked file over this size is refused before it is read: every pick is held whole in
    // memory until the send.
    static constexpr qint64 maxAttachmentBytes = qint64(256) * 1024 * 1024;

    // A chat: direct or not, and its id.
    using Chat = std::pair<bool, QString>;

    // `writesTo`: the chat this composer is built for; none until setChat names one.
    MessageInputBar(ChatProvider& chat, AppLocalizations& l10n, QString hintText,
                    std::optional<Chat> writesTo, QWidget* parent = nullptr);
    ~MessageInputBar() override;

    void setHintText(const QString& hintText);
    // The chat this composer writes to. A send of it that failed comes back into this field
    // only, also when it failed while another chat was open. Unset: it sends nothing and takes
    // nothing back. It sends only while its chat is the one open in ChatProvider. Each chat
    // keeps its own unsent draft: switching puts the field's text away under the chat it was
    // typed for and brings back the new chat's.
    void setChat(bool direct, const QString& chatId);
    const QString& hintText() const { return _hintText; }
    // The open-file dialog of the attach button (a QFileDialog unless replaced).
    void setFilePicker(std::shared_ptr<OpenFilePicker> picker);

    // Puts the keys in the field once shown, as when the user opens a chat; never taken from
    // a dialog, another window or a message being edited.
    void focusWhenShown();

    bool isSending() const { return _isSending; }
    bool canSend() const;
    ComposerTextField* textField() const { return _field; }
    // The emoji panel while it is open.
    DunapBottomSheet* emojiSheet() const;

    // A pending-attachment id: microseconds since the epoch, moved past the last one given, so
    // files read in one burst never share an id.
    static QString nextAttachmentId();
    // The MIME type of a file name's extension; "application/octet-stream" when unknown.
    static QString mimeTypeFor(const QString& fileName);

  public slots:
    void refresh();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    QCoro::Task<void> _sendMessage();
    QCoro::Task<void> _pickAttachment();
    void _openEmojiPicker();
    void _insertEmoji(const QString& emoji);
    void _onTextChange();
    void _onFocusChange(bool focused);
    void _refreshTexts();
    void _refreshChips();
    void _takeBackFailedSend();
    void _takeBackKeptText();

    ChatProvider& _chat;
    AppLocalizations& _l10n;
    QString _hintText;
    std::shared_ptr<OpenFilePicker> _picker;
    std::optional<Chat> _writesTo;
    QHash<QString, QString> _drafts;  // unsent text by chat, while another chat is shown

    bool _isSending = false;
    bool _hasFocus = false;
    // The reply target last shown, so a new one (and only a new one) takes the keys.
    const void* _shownReply = nullptr;
    bool _hasText = false;

    QuotedReplyInputBanner* _banner;
    QScrollArea* _chipStrip;
    QWidget* _chipRow;
    QHBoxLayout* _chipLayout;
    QStringList _chipIds;
    QHash<QString, AttachmentChip*> _chips;  // kept by attachment id, made once each
    composer_detail::InputBox* _box;
    DunapHoverIconButton* _attachButton;
    DunapHoverIconButton* _emojiButton;
    ComposerTextField* _field;
    composer_detail::SendButton* _sendButton;
    DunapSpinner* _spinner;
    QPointer<DunapBottomSheet> _emojiSheet;
};
