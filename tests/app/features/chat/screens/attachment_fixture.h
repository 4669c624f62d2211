/*
 * Extends FeedFixture with what attachment widgets need: a settings holder, an audio provider over
 * a ScriptedMediaPlayer, and download and preview-lookup callbacks that record each call and
 * answer with values the test sets. The constructor clears the static auto-download and preview
 * caches so that state cannot carry over between tests, then installs the fakes into
 * attachmentServices. A test sets downloadResult, downloadGate or previews before it triggers a
 * widget. A gate holds the coroutine until the test sets it, so the in-flight state can be
 * observed.
 */
#pragma once

#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/features/chat/screens/feed_fixture.h"
#include "core/utils/async_event.h"
#include "features/chat/screens/attachment_services.h"
#include "features/chat/screens/chat_file_attachment_card.h"
#include "features/chat/screens/link_preview_embed.h"
#include "features/chat/state/audio_playback_provider.h"
#include "features/settings/state/settings_provider.h"
#include "support/scripted_media_player.h"

// The feed's holders plus a settings holder, the one audio player over a scripted media
// player, a recording download and a scripted preview lookup.
struct AttachmentFixture : FeedFixture {
    // One recorded download request, holding the arguments the widget passed.
    struct DownloadCall {
        QPointer<QWidget> context;
        QString fileId;
        QString fileName;
        bool showFeedback;
    };
    // Scripted reply for one URL; an unset preview means the lookup finds nothing.
    struct PreviewAnswer {
        std::optional<LinkPreviewDto> preview;
        std::shared_ptr<AsyncEvent> gate;  // set: answer now
    };

    // Built from the base fixture's storage, which already exists because base members are set up
    // before this one.
    std::unique_ptr<SettingsProvider> settings = std::make_unique<SettingsProvider>(*storage);
    // Not owning: after the constructor moves it in, audio owns the player.
    ScriptedMediaPlayer* player = nullptr;
    std::unique_ptr<AudioPlaybackProvider> audio;
    QList<DownloadCall> downloads;
    bool downloadResult = true;
    std::shared_ptr<AsyncEvent> downloadGate;  // null: answer at once
    QStringList previewCalls;
    // Looked up by exact URL; a URL with no entry gets the default answer, with no preview and no
    // gate.
    QHash<QString, PreviewAnswer> previews;

    AttachmentFixture() {
        ChatFileAttachmentCard::autoDownloadedIds().clear();
        LinkPreviewEmbed::cache().clear();
        auto scripted = std::make_unique<ScriptedMediaPlayer>();
        // The raw pointer is taken before the move, so the test can drive the player that the
        // provider then owns.
        player = scripted.get();
        audio = std::make_unique<AudioPlaybackProvider>(std::move(scripted));
        attachmentServices->settings = settings.get();
        attachmentServices->audio = audio.get();
        attachmentServices->download = [this](QPointer<QWidget> context, QString fileId,
                                              QString fileName,
                                              bool feedback) -> QCoro::Task<bool> {
            // Recorded before any waiting, so a test sees the call even while the gate holds it.
            downloads.append({context, fileId, fileName, feedback});
            // The shared pointer is copied first, which keeps the awaited event alive even if the
            // test resets downloadGate meanwhile.
            if (auto gate = downloadGate) co_await *gate;
            co_return downloadResult;
        };
        attachmentServices->lookupPreview =
            [this](QString url) -> QCoro::Task<std::optional<LinkPreviewDto>> {
            previewCalls << url;
            // Copied by value, so the gate stays alive for the await even if previews changes.
            const PreviewAnswer answer = previews.value(url);
            if (answer.gate) co_await *answer.gate;
            co_return answer.preview;
        };
    }
    ~AttachmentFixture() {
        // The window and its children go first and deferred deletes run, while the audio and
        // settings holders that the widgets refer to still exist.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void setMode(AutoDownloadMode mode) {
        runTask(settings->setAutoDownloadMode(mode));
        // Processes events so widgets react to the changed mode.
        settle();
    }
    QWidget* make(const ChatAttachmentDto& attachment) {
        // The widget is parented to the window, which owns it and deletes it with itself.
        QWidget* w = context->attachments->createAttachment(attachment, window.get());
        w->move(10, 10);
        window->show();
        w->show();
        settle();
        return w;
    }
    LinkPreviewEmbed* preview(const QString& url) {
        // qobject_cast gives null if the created widget is not a LinkPreviewEmbed.
        auto* card = qobject_cast<LinkPreviewEmbed*>(
            context->attachments->createLinkPreview(url, window.get()));
        window->show();
        settle();
        return card;
    }

    static ChatAttachmentDto file(const QString& fileId, const QString& name, qint64 size,
                                  ChatAttachmentKind kind) {
        ChatAttachmentDto a;
        // The id doubles as the fileId.
        a.id = fileId;
        a.fileId = fileId;
        a.fileName = name;
        a.size = size;
        a.kind = kind;
        return a;
    }
    static LinkPreviewDto page(const QString& url, const QString& title,
                               const std::optional<QString>& description = std::nullopt) {
        LinkPreviewDto p;
        p.url = url;
        p.title = title;
        p.description = description;
        // A fixed site name; the image and favicon stay unset.
        p.siteName = QStringLiteral("Example");
        return p;
    }
    static void click(QWidget* w, QPoint at = QPoint(12, 12)) {
        // By default the click lands at (12, 12) in the widget's own coordinates; settle then lets
        // its effects show.
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
        settle();
    }
};
