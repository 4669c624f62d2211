#pragma once

#include <QWidget>
#include <functional>

#include "core/widgets/dunap_label.h"
#include "features/chat/data/chat_message_dto.h"

class AppLocalizations;
class DunapHoverIconButton;
class QLabel;

// The strip above the composer's input box while a message is being answered: an accent bar,
// a reply arrow, "Replying to name" and a short snippet of the message on one line, and a
// close button.
class QuotedReplyInputBanner : public QWidget {
    Q_OBJECT
  public:
    static constexpr int snippetLength = 80;

    QuotedReplyInputBanner(const AppLocalizations& l10n, std::function<void()> onCancel,
                           QWidget* parent = nullptr);

    void setMessage(ChatMessagePtr message);
    const ChatMessagePtr& message() const { return _message; }
    // Re-reads the texts (language change).
    void refresh();

    // The message's text on one line, cut at 80 UTF-16 units; the attachment text when empty.
    static QString snippet(const ChatMessageDto& message, const AppLocalizations& l10n);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _updateLine();

    const AppLocalizations& _l10n;
    std::function<void()> _onCancel;
    ChatMessagePtr _message;
    QLabel* _arrow;
    DunapLabel* _line;
    DunapHoverIconButton* _close;
};
