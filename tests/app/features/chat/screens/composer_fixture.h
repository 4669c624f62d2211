/*
 * Builds a MessageInputBar over the chat state from ChatFixture in a 720x520 dark window, with a
 * fake file picker and a transport handler that scripts server answers. The constructor's order
 * matters: localizations load before the bar reads its placeholder, the handler is set before the
 * channel is opened, and the transport log is cleared afterwards so tests see only the requests
 * they cause. Helpers read the bar's widgets, the recorded request lines and the last posted text,
 * and they drive typing, Enter presses and event processing.
 */
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QTest>
#include <memory>

#include "app/features/chat/state/chat_fixture.h"
#include "core/localization/app_localizations.h"
#include "features/chat/screens/composer_text_field.h"
#include "features/chat/screens/message_input_bar.h"
#include "support/fake_open_file_picker.h"

// A composer for the open channel "c1" of server "s1" in a shown window, with a fake file
// dialog. Uploads answer "f1", "f2", ...; posts answer the stored message "new".
struct ComposerFixture : ChatFixture {
    // The request line that a send to channel c1 produces; postedText searches for it.
    static inline const QString channelPost =
        QStringLiteral("POST /api/servers/s1/channels/c1/messages");
    static inline const QString upload = QStringLiteral("POST /api/files/chat");

    // Built from the base fixture's storage.
    AppLocalizations l10n{storage.get()};
    std::shared_ptr<FakeOpenFilePicker> picker = std::make_shared<FakeOpenFilePicker>();
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Owned by window through Qt parenting.
    MessageInputBar* bar = nullptr;

    explicit ComposerFixture(const QString& language = QStringLiteral("en")) {
        runTask(l10n.initialize());
        setLanguage(language);
        answerSends();
        runTask(chat->setChannel(QStringLiteral("s1"), QStringLiteral("c1")));
        // Drops the requests made while opening the channel.
        transport->clear();
        window->resize(720, 520);
        QPalette background = window->palette();
        background.setColor(QPalette::Window, QColor(0x09, 0x0E, 0x18));
        window->setPalette(background);
        window->setAutoFillBackground(true);
        bar = new MessageInputBar(*chat, l10n,
                                  l10n.t("chat.messagePlaceholder", {{"name", "general"}}),
                                  MessageInputBar::Chat(false, QStringLiteral("c1")), window.get());
        bar->setFilePicker(picker);
        bar->setGeometry(0, 0, 720, 520);
        window->show();
        // Makes the window active so focus and key events reach the field.
        QApplication::setActiveWindow(window.get());
        settle();
    }
    ~ComposerFixture() {
        // Deleting the window first removes the bar while the chat state and the transport still
        // exist.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void setLanguage(const QString& code) {
        // English gets an explicit QLocale(QLocale::English); any other code is parsed by QLocale.
        runTask(l10n.setLocale(code == QLatin1String("en") ? QLocale(QLocale::English)
                                                           : QLocale(code)));
        // Layout direction follows the chosen language, so a right-to-left language flips the
        // layout.
        QGuiApplication::setLayoutDirection(l10n.textDirection());
    }
    void answerSends() {
        // The counter is shared with the handler, so each upload gets the next id, f1, f2 and so
        // on.
        auto uploads = std::make_shared<int>(0);
        transport->setHandler([uploads](const HttpRequest& r) {
            const QString line = RecordingTransport::lineOf(r, false);
            if (line == upload)
                return ScriptedReply::json(
                    200, QJsonDocument(QJsonObject{{"fileId", "f" + QString::number(++*uploads)}})
                             .toJson(QJsonDocument::Compact));
            // Any other POST is taken as a message send and answered with 201 and a stored message
            // whose id is "new" and whose text echoes the request.
            if (r.method == "POST") {
                QJsonObject m = message(500);
                m["id"] = "new";
                m["text"] = QJsonDocument::fromJson(r.body).object().value("text");
                return ScriptedReply::json(201, QJsonDocument(m).toJson(QJsonDocument::Compact));
            }
            // Every other request gets pageReply(1, 3).
            return pageReply(1, 3);
        });
    }

    ComposerTextField* field() const { return bar->textField(); }
    QAbstractButton* button(const char* name) const {
        return bar->findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
    QStringList lines() const {
        QStringList out;
        for (const HttpRequest& r : transport->requests())
            out << RecordingTransport::lineOf(r, false);
        return out;
    }
    QString postedText() const {
        for (auto it = transport->requests().crbegin(); it != transport->requests().crend(); ++it)
            if (RecordingTransport::lineOf(*it, false) == channelPost)
                return QJsonDocument::fromJson(it->body).object().value("text").toString();
        return QStringLiteral("<none>");
    }
    QStringList pendingIds() const {
        QStringList out;
        for (const PendingAttachment& a : chat->pendingAttachments()) out << a.id;
        return out;
    }
    void type(const QString& text) {
        // Key clicks carry Latin-1 only; the text goes in as an input method would put it.
        field()->setFocus();
        field()->insertPlainText(text);
    }
    void pressEnter(Qt::KeyboardModifiers modifiers = Qt::NoModifier, int key = Qt::Key_Return,
                    bool autoRepeat = false) {
        // The event carries "\r" as its text along with the key code.
        QKeyEvent press(QEvent::KeyPress, key, modifiers, QStringLiteral("\r"), autoRepeat);
        QApplication::sendEvent(field(), &press);
    }
    bool waitIdle() {
        // Waits up to 5000 ms and returns false if the bar is still sending then.
        return QTest::qWaitFor([&] { return !bar->isSending(); }, 5000);
    }
    static QByteArray png(const QImage& image) {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        // Encodes the image into PNG bytes in memory.
        image.save(&buffer, "PNG");
        return out;
    }
    static void settle() {
        // Several passes let events posted while earlier ones are handled run as well.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};
