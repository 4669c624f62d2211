#pragma once

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QWidgetAction>
#include <memory>

#include "app/features/chat/state/chat_fixture.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "features/auth/data/auth_api.h"
#include "features/auth/state/auth_provider.h"
#include "features/chat/screens/attachment_services.h"
#include "features/chat/screens/message_attachment_factory.h"
#include "features/chat/screens/message_item.h"
#include "features/chat/screens/message_item_context.h"
#include "features/server/data/server_api.h"
#include "features/server/state/server_provider.h"
#include "support/fake_image_services.h"
#include "support/fake_url_launcher.h"
#include "support/recording_notice.h"
#include "support/rendering_check.h"

// The holders a message row and the feed read, signed in as "me" (id "u1"), with a recording
// notice and URL launcher, and a window to show rows in.
struct FeedFixture : ChatFixture {
    std::unique_ptr<AppLocalizations> l10n = std::make_unique<AppLocalizations>(storage.get());
    std::unique_ptr<AuthApi> authApi = std::make_unique<AuthApi>(*api);
    std::unique_ptr<AuthProvider> auth =
        std::make_unique<AuthProvider>(*authApi, *storage, signalR.get());
    std::unique_ptr<ServerApi> serverApi = std::make_unique<ServerApi>(*api);
    std::unique_ptr<ServerProvider> servers =
        std::make_unique<ServerProvider>(*serverApi, *storage, *signalR);
    std::shared_ptr<RecordingNotice> notice = std::make_shared<RecordingNotice>();
    std::shared_ptr<FakeUrlLauncher> launcher = std::make_shared<FakeUrlLauncher>();
    std::shared_ptr<MessageItemContext> context = std::make_shared<MessageItemContext>();
    FakeFileUrlResolver resolver;
    FakeImageFetcher fetcher;
    // Without a settings holder, an audio player, a download or a preview lookup until a test
    // sets one.
    std::shared_ptr<AttachmentServices> attachmentServices = std::make_shared<AttachmentServices>();
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();

    FeedFixture() {
        runTask(l10n->initialize());
        setLanguage(QStringLiteral("en"));
        auth->setUser(AuthUserDto(QStringLiteral("u1"), QStringLiteral("me")));
        context->localizations = l10n.get();
        context->auth = auth.get();
        context->chat = chat.get();
        context->servers = servers.get();
        attachmentServices->localizations = l10n.get();
        attachmentServices->images = ImageServices{&resolver, &fetcher};
        attachmentServices->urlLauncher = launcher;
        context->attachments = std::make_shared<ChatAttachmentFactory>(attachmentServices);
        context->urlLauncher = launcher;
        context->notice = notice;
        window->resize(720, 600);
    }
    ~FeedFixture() {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void setLanguage(const QString& code) {
        runTask(l10n->setLocale(code == QLatin1String("en") ? QLocale(QLocale::English)
                                                            : QLocale(code)));
        QGuiApplication::setLayoutDirection(l10n->textDirection());
    }

    // A record: fields by name, the rest defaulted.
    static ChatMessagePtr make(const QString& id, const QString& userId,
                               const std::optional<QString>& text, QJsonObject extra = {}) {
        QJsonObject json{{"id", id},
                         {"channelId", "c1"},
                         {"userId", userId},
                         {"username", userId == QLatin1String("u1") ? "me" : "sara"},
                         {"createdAt", "2026-01-01T10:00:00Z"}};
        if (text) json["text"] = *text;
        for (auto it = extra.begin(); it != extra.end(); ++it) json[it.key()] = it.value();
        return std::make_shared<const ChatMessageDto>(ChatMessageDto::fromJson(json));
    }

    // A row in the window, shown and laid out.
    MessageItem* row(const ChatMessagePtr& message, bool grouped = false) {
        auto* item = new MessageItem(context, window.get());
        item->setMessage(message, grouped);
        item->setGeometry(0, 40, window->width(), item->heightForWidth(window->width()));
        window->show();
        item->show();
        settle();
        return item;
    }

    // A child that is shown (a rebuilt part may linger hidden until it is deleted).
    template <typename T>
    static T* shown(QWidget* parent, const QString& name) {
        for (T* w : parent->findChildren<T*>(name))
            if (w->isVisibleTo(parent)) return w;
        return nullptr;
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    static void hover(QWidget* w) {
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), w->mapToGlobal(QPointF(10, 10)));
        QCoreApplication::sendEvent(w, &enter);
    }
    static void unhover(QWidget* w) {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(w, &leave);
        settle();
    }
    // The values of the entries of a row's open menu, in order.
    static QStringList menuValues(const MessageItem* item) {
        QStringList out;
        if (!item->contextMenu()) return out;
        for (QAction* a : item->contextMenu()->actions())
            if (!a->isSeparator()) out << a->data().toString();
        return out;
    }
    static void choose(MessageItem* item, const QString& value) {
        QMenu* menu = item->contextMenu();
        QVERIFY(menu);
        for (QAction* a : menu->actions())
            if (a->data().toString() == value) {
                menu->close();
                a->trigger();
                return;
            }
        QFAIL(qPrintable("no menu entry " + value));
    }
    static void rightClick(QWidget* w, QPoint at = QPoint(30, 20)) {
        QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
    }

    // Made here: in a fresh tree a test may save a picture before any other has made the folder.
    static QString shotDir() {
        const QString dir =
            qEnvironmentVariable("DUNAP_SCREENSHOT_DIR", QDir::tempPath() + "/dunap-screenshots");
        QDir().mkpath(dir);
        return dir;
    }
    // The picture, checked for what a person would see wrong (support/rendering_check.h).
    static void saveShot(QWidget* widget, const QString& name) {
        settle();
        RenderingCheck::saveChecked(widget,
                                    shotDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
};
