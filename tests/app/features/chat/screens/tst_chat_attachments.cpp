/*
 * Qt Test suite for the chat's attachment widgets: inline pictures and their lightbox, file cards
 * with automatic and tapped downloads, audio rows sharing one player, link preview cards, the demo
 * back-end's sample files, and renderings in English and Persian. Each slot builds its own
 * AttachmentFixture, sets the download mode or the fakes' answers (resolver addresses, fetched
 * picture sizes and failures, download result and gate, preview replies), then makes widgets
 * through the fixture and drives them with clicks, wheel and mouse events or by emitting the fake
 * player's signals. A slot ending in `_data` fills the rows that QFETCH reads in the slot of the
 * same name. Two sets are reached through static functions instead of the fixture: the file card's
 * set of downloaded ids and the link preview cache. Asynchronous steps are waited for with settle,
 * the QTRY_ macros or qWaitFor, and an AsyncEvent gate holds a download or lookup open until the
 * test sets it.
 */
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>
#include <QtEndian>

#include <QtTest>
#include "core/constants/api_constants.h"
#include "core/services/media_download_service.h"

#include "app/features/chat/screens/attachment_fixture.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_image.h"
#include "fake_backend/fake_demo_files.h"
#include "features/chat/screens/audio_player_widget.h"
#include "features/chat/screens/chat_image_attachment.h"
#include "features/chat/screens/message_item.h"
#include "support/ink.h"
#include "support/rendering_check.h"

// Registers AutoDownloadMode with the meta-type system, which addColumn and QFETCH need before the
// enum can be a data column.
Q_DECLARE_METATYPE(AutoDownloadMode)

namespace {
const ChatAttachmentKind imageKind = ChatAttachmentKind::image;

// A picture attachment with file id "img1". The default size of 48213 bytes is shown as "47.1 KB":
// 48213 / 1024 = 47.08, given to one decimal. Tests pass 0 to see the empty case.
ChatAttachmentDto photo(qint64 size = 48213) {
    return AttachmentFixture::file("img1", "beach.png", size, imageKind);
}
// A file card with the same announced size as the picture; the id can be replaced, and an empty id
// is passed to check that nothing is downloaded for it.
ChatAttachmentDto pdf(const QString& fileId = "doc1") {
    return AttachmentFixture::file(fileId, "report.pdf", 48213, ChatAttachmentKind::file);
}
// A voice note; its 2048 bytes read "2.0 KB" wherever the player has no length to show yet.
ChatAttachmentDto song(const QString& fileId = "snd1", qint64 size = 2048) {
    return AttachmentFixture::file(fileId, "voice.ogg", size, ChatAttachmentKind::audio);
}
QString labelText(QWidget* root, const char* name) {
    auto* label = root->findChild<QLabel*>(name);
    return label ? label->text() : QString("<none>");
}
}  // namespace

class TestChatAttachments : public QObject {
    Q_OBJECT
  private slots:
    // --- pictures ---

    void imageFollowsTheMode_data() {
        QTest::addColumn<bool>("withSettings");
        QTest::addColumn<AutoDownloadMode>("mode");
        QTest::addColumn<bool>("picture");
        // With no settings holder a picture loads by itself whatever the mode; of the modes, only
        // disabled keeps the placeholder.
        QTest::newRow("no settings holder") << false << AutoDownloadMode::disabled << true;
        QTest::newRow("all") << true << AutoDownloadMode::all << true;
        QTest::newRow("imagesOnly") << true << AutoDownloadMode::imagesOnly << true;
        QTest::newRow("disabled") << true << AutoDownloadMode::disabled << false;
    }
    void imageFollowsTheMode() {
        QFETCH(bool, withSettings);
        QFETCH(AutoDownloadMode, mode);
        QFETCH(bool, picture);
        AttachmentFixture f;
        f.setMode(mode);
        // Cleared after setMode, so the mode just set plays no part in this row.
        if (!withSettings) f.attachmentServices->settings = nullptr;
        auto* image = qobject_cast<ChatImageAttachment*>(f.make(photo()));
        QVERIFY(image);
        QCOMPARE(image->showsPicture(), picture);
        // Picture and placeholder never exist together: exactly one of the two named children is
        // found in each row.
        QCOMPARE(bool(image->findChild<DunapImage*>("image_picture")), picture);
        QCOMPARE(bool(image->findChild<QWidget*>("image_placeholder")), !picture);
    }

    // The frame takes the picture's own shape, at most 380 x 280: a portrait photo is not
    // cut to a strip.
    void pictureFrameFollowsThePicturesAspect_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("frame");
        // Heights are truncated. Portrait is limited by height: 280 tall and 1080 × 280 / 1920 =
        // 157.5 wide, so 157. Landscape is limited by width: 380 wide and 1080 × 380 / 1920 =
        // 213.75 tall, so 213. The strip's 38 pixels of height and the tiny picture's 8 pixels are
        // raised to 64, so neither side drops below 64.
        QTest::newRow("portrait") << QSize(1080, 1920) << QSize(157, 280);
        QTest::newRow("landscape") << QSize(1920, 1080) << QSize(380, 213);
        QTest::newRow("wide strip") << QSize(4000, 400) << QSize(380, 64);
        QTest::newRow("small, as it is") << QSize(200, 120) << QSize(200, 120);
        QTest::newRow("tiny, still tappable") << QSize(8, 8) << QSize(64, 64);
    }
    void pictureFrameFollowsThePicturesAspect() {
        QFETCH(QSize, picture);
        QFETCH(QSize, frame);
        AttachmentFixture f;
        // The fake fetcher hands back a picture of this size; the frame only takes its shape after
        // that fetch arrives, which is why the size is polled with QTRY_COMPARE.
        f.fetcher.size = picture;
        QWidget* image = f.make(photo());
        QTRY_COMPARE(image->findChild<QWidget*>("image_frame")->size(), frame);
        QCOMPARE(image->findChild<DunapImage*>("image_picture")->view(), DunapImage::View::picture);
        // The size hint must cover the frame, or a layout placing the attachment at its hint would
        // cut the picture off.
        QVERIFY(image->sizeHint().height() >= frame.height());
    }

    void placeholderGivesWayToASettingChangeAndToATap() {
        AttachmentFixture f;
        f.setMode(AutoDownloadMode::disabled);
        auto* image = qobject_cast<ChatImageAttachment*>(f.make(photo()));
        // The placeholder shows the prompt and the announced size, 48213 bytes as "47.1 KB".
        QCOMPARE(labelText(image, "image_placeholder_text"), QString("Tap to load image"));
        QCOMPARE(labelText(image, "image_placeholder_size"), QString("47.1 KB"));
        // The attachment follows setting changes while shown: switching to imagesOnly loads the
        // untapped picture with no tap.
        f.setMode(AutoDownloadMode::imagesOnly);
        QVERIFY(image->showsPicture());

        auto* tapped = qobject_cast<ChatImageAttachment*>(f.make(photo()));
        f.setMode(AutoDownloadMode::disabled);
        QVERIFY(!tapped->showsPicture());
        // A tap loads this one picture and pins it: the later switches to all and back to disabled
        // leave it shown, while the untapped attachment above returns to its placeholder.
        AttachmentFixture::click(tapped->tapTarget());
        QVERIFY(tapped->showsPicture());
        f.setMode(AutoDownloadMode::all);
        f.setMode(AutoDownloadMode::disabled);
        QVERIFY(tapped->showsPicture());
        QVERIFY(!image->showsPicture());  // untapped: back to the placeholder
    }

    void emptyPictureShowsZeroBytes() {
        AttachmentFixture f;
        f.setMode(AutoDownloadMode::disabled);
        QWidget* image = f.make(photo(0));
        // An announced size of zero still prints a size, "0 B", instead of an empty label.
        QCOMPARE(labelText(image, "image_placeholder_size"), QString("0 B"));
    }

    void pictureWithoutAddressOpensNothing() {
        AttachmentFixture f;
        // An empty answer for "img1" means the resolver has no address for the file.
        f.resolver.answers.insert("img1", std::nullopt);
        auto* image = qobject_cast<ChatImageAttachment*>(f.make(photo()));
        QSignalSpy opened(image, &ChatImageAttachment::lightboxOpened);
        AttachmentFixture::click(image->tapTarget());
        // The tap still asks the resolver; "at least once" lets earlier lookups of the same id
        // pass, and with no address no lightbox is opened or announced.
        QCOMPARE(f.resolver.resolveCalls.count("img1") >= 1, true);
        QCOMPARE(opened.size(), 0);
        QVERIFY(!f.window->findChild<ImageLightbox*>());
    }

    void lightboxSavesWhileOpenAndCloses() {
        AttachmentFixture f;
        auto* image = qobject_cast<ChatImageAttachment*>(f.make(photo()));
        QSignalSpy opened(image, &ChatImageAttachment::lightboxOpened);
        AttachmentFixture::click(image->tapTarget());
        QCOMPARE(opened.size(), 1);
        // The lightboxOpened signal carries the ImageLightbox as its first argument; the spy's
        // first call gives it back.
        auto* lightbox = opened.first().first().value<ImageLightbox*>();
        QVERIFY(lightbox->isVisible());
        QCOMPARE(lightbox->url(), QString("https://cdn.test/img1"));
        QTRY_COMPARE(lightbox->view(), ImageLightbox::View::picture);
        QCOMPARE(labelText(lightbox, "lightbox_size"), QString("47.1 KB"));

        lightbox->findChild<QAbstractButton*>("lightbox_save")->click();
        AttachmentFixture::settle();
        // Saving from the lightbox makes exactly one download call, with the attachment's file id
        // and name, feedback shown, and the picture attachment as the context the notice is placed
        // by.
        QCOMPARE(f.downloads.size(), 1);
        QCOMPARE(f.downloads[0].fileId, QString("img1"));
        QCOMPARE(f.downloads[0].fileName, QString("beach.png"));
        QCOMPARE(f.downloads[0].context.data(), image);  // the notice stands by the message
        QVERIFY(f.downloads[0].showFeedback);
        // Saving does not close the lightbox.
        QVERIFY(lightbox->isVisible());

        // Closing may delete the lightbox, so a QPointer is kept and either a deleted or a hidden
        // lightbox passes.
        QPointer<ImageLightbox> alive(lightbox);
        lightbox->findChild<QAbstractButton*>("lightbox_close")->click();
        AttachmentFixture::settle();
        QVERIFY(!alive || !alive->isVisible());
    }

    void lightboxShowsBrokenPictureAndStaysUsable() {
        AttachmentFixture f;
        auto* image = qobject_cast<ChatImageAttachment*>(f.make(photo()));
        // Added after the attachment is made, so the inline picture is not affected and only the
        // lightbox's fetch of that address fails.
        f.fetcher.failing.insert("https://cdn.test/img1");
        QSignalSpy opened(image, &ChatImageAttachment::lightboxOpened);
        AttachmentFixture::click(image->tapTarget());
        auto* lightbox = opened.first().first().value<ImageLightbox*>();
        QTRY_COMPARE(lightbox->view(), ImageLightbox::View::failed);
        QVERIFY(lightbox->findChild<QLabel*>("lightbox_broken")->isVisible());
        // A lightbox showing the broken picture still offers saving, and the save goes through as
        // one download call.
        lightbox->findChild<QAbstractButton*>("lightbox_save")->click();
        AttachmentFixture::settle();
        QCOMPARE(f.downloads.size(), 1);
    }

    void lightboxZoomsWithTheWheelAndPansByDragging() {
        // The pan and zoom view is tested alone, without a fixture: a 200 x 100 picture in a 400 x
        // 300 view.
        PanZoomView view;
        view.resize(400, 300);
        QImage picture(200, 100, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        view.setImage(picture);
        view.show();
        auto wheel = [&](int delta, QPointF at) {
            QWheelEvent event(at, view.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&view, &event);
        };
        // One wheel notch (120) gives zoom 1.25. At the view's centre (200, 150) the offset stays
        // at zero, since the point under the pointer is the centre.
        wheel(120, QPointF(200, 150));
        QCOMPARE(view.zoom(), 1.25);
        QCOMPARE(view.offset(), QPointF(0, 0));  // about the centre: nothing moves
        // A notch 100 pixels right of the centre takes the zoom above 1.5 and shifts the offset
        // left, keeping the point under the pointer where it was.
        wheel(120, QPointF(300, 150));
        QVERIFY(view.zoom() > 1.5);
        QVERIFY(view.offset().x() < 0);  // the point under the pointer stays put
        const QPointF before = view.offset();
        QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        // The move carries the left button in its buttons, so the view reads it as a drag begun by
        // the press.
        QMouseEvent move(QEvent::MouseMove, QPointF(130, 90), view.mapToGlobal(QPointF(130, 90)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &move);
        QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(130, 90));
        // A drag from (100, 100) to (130, 90) moves the offset by exactly (30, -10), the pointer's
        // own movement, not scaled by the zoom.
        QCOMPARE(view.offset(), before + QPointF(30, -10));
        // Twenty notches each way are more than enough to reach both bounds; zooming all the way
        // out also resets the offset to zero.
        for (int i = 0; i < 20; ++i) wheel(120, QPointF(200, 150));
        QCOMPARE(view.zoom(), PanZoomView::maxZoom);
        for (int i = 0; i < 20; ++i) wheel(-120, QPointF(200, 150));
        QCOMPARE(view.zoom(), PanZoomView::minZoom);
        QCOMPARE(view.offset(), QPointF(0, 0));
    }

    // --- file cards ---

    void savedFileStartsCheckedAndAsksNothing() {
        AttachmentFixture f;
        f.setMode(AutoDownloadMode::all);
        // Seeding the static set before the card exists makes it start as downloaded under all,
        // with no download call.
        ChatFileAttachmentCard::autoDownloadedIds().insert("doc1");
        auto* card = qobject_cast<ChatFileAttachmentCard*>(f.make(pdf()));
        QVERIFY(card->isDownloaded());
        QCOMPARE(card->downloadButton()->toolTip(), QString("Downloaded"));
        QCOMPARE(f.downloads.size(), 0);
        // The set matches ids exactly: "DOC1" is not found after "doc1" was added.
        QCOMPARE(ChatFileAttachmentCard::autoDownloadedIds().contains("DOC1"), false);
    }

    void autoDownloadRunsOncePerFileUnderAll_data() {
        QTest::addColumn<AutoDownloadMode>("mode");
        QTest::addColumn<int>("downloads");
        QTest::newRow("all") << AutoDownloadMode::all << 1;
        QTest::newRow("imagesOnly") << AutoDownloadMode::imagesOnly << 0;
        QTest::newRow("disabled") << AutoDownloadMode::disabled << 0;
    }
    // The first card is deleted before a second card of the same file is made; under all, only the
    // first downloads and the second starts checked, and under the other modes neither downloads.
    void autoDownloadRunsOncePerFileUnderAll() {
        QFETCH(AutoDownloadMode, mode);
        QFETCH(int, downloads);
        AttachmentFixture f;
        f.setMode(mode);
        auto* first = qobject_cast<ChatFileAttachmentCard*>(f.make(pdf()));
        AttachmentFixture::settle();
        delete first;
        auto* again = qobject_cast<ChatFileAttachmentCard*>(f.make(pdf()));
        AttachmentFixture::settle();
        QCOMPARE(f.downloads.size(), downloads);
        QCOMPARE(again->isDownloaded(), downloads == 1);
        // Automatic downloads are silent: no feedback flag, no notice and no browser.
        for (const auto& call : f.downloads) QVERIFY(!call.showFeedback);  // silent
        QCOMPARE(f.notice->notes.size(), 0);
        QCOMPARE(f.launcher->launched.size(), 0);
    }

    // The announced size decides before anything is fetched: a large file waits for a click.
    void aLargeFileIsNotDownloadedByItself_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("downloads");
        // The bound is inclusive: a file of exactly maxAutomaticBytes downloads by itself, one
        // byte more waits for a click. The 4 GB size is built from qint64 so the multiplication
        // cannot overflow int.
        QTest::newRow("at the bound") << MediaDownloadService::maxAutomaticBytes << 1;
        QTest::newRow("above the bound") << MediaDownloadService::maxAutomaticBytes + 1 << 0;
        QTest::newRow("4 GB") << qint64(4) * 1024 * 1024 * 1024 << 0;
    }
    void aLargeFileIsNotDownloadedByItself() {
        QFETCH(qint64, size);
        QFETCH(int, downloads);
        AttachmentFixture f;
        f.setMode(AutoDownloadMode::all);
        auto* card = qobject_cast<ChatFileAttachmentCard*>(
            f.make(AttachmentFixture::file("big1", "disk.iso", size, ChatAttachmentKind::file)));
        AttachmentFixture::settle();
        QCOMPARE(f.downloads.size(), downloads);
        QVERIFY(!card->isDownloaded() || downloads == 1);
        // A click still saves it.
        f.downloads.clear();
        QTest::mouseClick(card->downloadButton(), Qt::LeftButton);
        AttachmentFixture::settle();
        QCOMPARE(f.downloads.size(), 1);
        QVERIFY(f.downloads.first().showFeedback);
    }

    void failedAutoDownloadIsTriedByTheNextCardAndOpensNoBrowser() {
        AttachmentFixture f;
        f.setMode(AutoDownloadMode::all);
        // Every fake download now reports failure.
        f.downloadResult = false;
        auto* first = qobject_cast<ChatFileAttachmentCard*>(f.make(pdf()));
        AttachmentFixture::settle();
        // The failed card is left neither downloaded nor downloading, and its id is not
        // remembered, so the next card of doc1 tries again: two calls in all. An automatic failure
        // never falls back to the browser, unlike a tapped one.
        QVERIFY(!first->isDownloaded());
        QVERIFY(!first->isDownloading());
        QCOMPARE(f.launcher->launched.size(), 0);
        f.make(pdf());
        AttachmentFixture::settle();
        QCOMPARE(f.downloads.size(), 2);
        QCOMPARE(f.launcher->launched.size(), 0);
    }

    void emptyFileIdDownloadsNothing() {
        AttachmentFixture f;
        f.setMode(AutoDownloadMode::all);
        // The resolver has no address for the empty id; a click on such a card makes no download
        // call, opens nothing and leaves the card idle.
        f.resolver.answers.insert("", std::nullopt);
        auto* card = qobject_cast<ChatFileAttachmentCard*>(f.make(pdf("")));
        static_cast<QAbstractButton*>(card->downloadButton())->click();
        AttachmentFixture::settle();
        QCOMPARE(f.downloads.size(), 0);
        QCOMPARE(f.launcher->launched.size(), 0);
        QVERIFY(!card->isDownloaded());
        QVERIFY(!card->isDownloading());
    }

    void tapDuringADownloadIsIgnored() {
        AttachmentFixture f;
        f.setMode(AutoDownloadMode::disabled);
        // The gate holds the fake download open until it is set, so the card can be seen
        // mid-download.
        f.downloadGate = std::make_shared<AsyncEvent>();
        auto* card = qobject_cast<ChatFileAttachmentCard*>(f.make(pdf()));
        auto* button = static_cast<QAbstractButton*>(card->downloadButton());
        button->click();
        AttachmentFixture::settle();
        QVERIFY(card->isDownloading());
        // While downloading, the button is hidden and a second click starts nothing: one call in
        // all, the tapped one with feedback.
        QVERIFY(!button->isVisible());
        button->click();
        AttachmentFixture::settle();
        QCOMPARE(f.downloads.size(), 1);
        QVERIFY(f.downloads[0].showFeedback);
        f.downloadGate->set();
        AttachmentFixture::settle();
        QVERIFY(card->isDownloaded());
        // Once the download succeeds, the id joins the static set, so later cards of doc1 start
        // checked.
        QVERIFY(ChatFileAttachmentCard::autoDownloadedIds().contains("doc1"));
    }

    // A row rebuilt while its file downloads (a latest page, a reconnect, a hub edit), or a
    // second row of the same file, waits for that download: the folder gets one copy.
    void aFileBeingSavedIsNotSavedAgain_data() {
        QTest::addColumn<bool>("firstGoes");
        QTest::addColumn<bool>("saved");
        QTest::newRow("the row is rebuilt") << true << true;
        QTest::newRow("another row of the same file") << false << true;
        // In the third row the first save fails; the waiting card then makes one attempt of its
        // own.
        QTest::newRow("the first save fails: the waiting card tries once") << true << false;
    }
    void aFileBeingSavedIsNotSavedAgain() {
        QFETCH(bool, firstGoes);
        QFETCH(bool, saved);
        AttachmentFixture f;
        f.setMode(AutoDownloadMode::all);
        f.downloadResult = saved;
        f.downloadGate = std::make_shared<AsyncEvent>();
        // Held in a QPointer because some rows delete the first card before the second is made.
        QPointer<ChatFileAttachmentCard> first =
            qobject_cast<ChatFileAttachmentCard*>(f.make(pdf()));
        AttachmentFixture::settle();
        QCOMPARE(f.downloads.size(), 1);
        if (firstGoes) delete first.data();
        // Whether the first card is gone or still shown, the new card of the same file joins the
        // running download instead of making a second call, and its button stays hidden.
        auto* again = qobject_cast<ChatFileAttachmentCard*>(f.make(pdf()));
        AttachmentFixture::settle();
        QCOMPARE(f.downloads.size(), 1);
        QVERIFY(again->isDownloading());
        QVERIFY(!again->downloadButton()->isVisible());
        // A click on the waiting card starts nothing either.
        static_cast<QAbstractButton*>(again->downloadButton())->click();
        AttachmentFixture::settle();
        QCOMPARE(f.downloads.size(), 1);
        const auto gate = f.downloadGate;
        // The gate is cleared before it is set, so the waiting card's own attempt in the failing
        // row is not held open again.
        f.downloadGate.reset();
        gate->set();
        QVERIFY(QTest::qWaitFor([&] { return !again->isDownloading(); }, 5000));
        QCOMPARE(again->isDownloaded(), saved);
        // Success leaves one call and both cards checked; failure leads to exactly one more
        // attempt, from the waiting card.
        QCOMPARE(f.downloads.size(), saved ? 1 : 2);
        // Only in the "another row" case does the first card still exist; it shows the same
        // outcome.
        if (first) QCOMPARE(first->isDownloaded(), saved);
    }

    void failedSecondDownloadKeepsTheCheck() {
        AttachmentFixture f;
        f.setMode(AutoDownloadMode::disabled);
        auto* card = qobject_cast<ChatFileAttachmentCard*>(f.make(pdf()));
        auto* button = static_cast<QAbstractButton*>(card->downloadButton());
        button->click();
        AttachmentFixture::settle();
        QVERIFY(card->isDownloaded());
        // A later failing download, with no address to fall back on, leaves the earlier success in
        // place.
        f.downloadResult = false;
        f.resolver.answers.insert("doc1", std::nullopt);
        button->click();
        AttachmentFixture::settle();
        QCOMPARE(f.downloads.size(), 2);
        QVERIFY(card->isDownloaded());
        // After two calls the card still counts as downloaded and its tooltip still says so.
        QCOMPARE(button->toolTip(), QString("Downloaded"));
    }

    void failedSaveAfterATapOpensOnlyWebAddresses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://files.test/doc1?sig=1" << true;
        QTest::newRow("http") << "http://files.test/doc1" << true;
        // Only http and https addresses are opened; a local file path, a custom scheme or text
        // that is no address open nothing.
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("custom scheme") << "dunap-open://doc1" << false;
        QTest::newRow("not an address") << "::::" << false;
    }
    void failedSaveAfterATapOpensOnlyWebAddresses() {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        AttachmentFixture f;
        f.setMode(AutoDownloadMode::disabled);
        f.downloadResult = false;
        f.resolver.answers.insert("doc1", address);
        auto* card = qobject_cast<ChatFileAttachmentCard*>(f.make(pdf()));
        static_cast<QAbstractButton*>(card->downloadButton())->click();
        AttachmentFixture::settle();
        QCOMPARE(f.launcher->launched.size(), opened ? 1 : 0);
        if (opened) QCOMPARE(f.launcher->launched[0], QUrl(address));
        // When the browser does open the address, the card is marked downloaded; in every case it
        // stops downloading.
        QCOMPARE(card->isDownloaded(), opened);
        QVERIFY(!card->isDownloading());
    }

    // --- audio ---

    void audioThatIsNotLoadedShowsItsSize_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("right");
        QTest::newRow("2 KB") << qint64(2048) << "2.0 KB";
        // An empty file shows a zero length, "00:00", instead of "0 B".
        QTest::newRow("empty") << qint64(0) << "00:00";
    }
    void audioThatIsNotLoadedShowsItsSize() {
        QFETCH(qint64, size);
        QFETCH(QString, right);
        AttachmentFixture f;
        // Another track is playing and seeked to five seconds before this row exists, so the row
        // must not mirror the shared player's state.
        runTask(f.audio->play("other", "other.ogg", "https://cdn.test/other"));
        runTask(f.audio->seek(std::chrono::milliseconds(5000)));
        auto* player = qobject_cast<AudioPlayerWidget*>(f.make(song("snd1", size)));
        QVERIFY(!player->isCurrent());
        QCOMPARE(player->playButton()->toolTip(), QString("Play"));
        QCOMPARE(player->positionText(), QString("00:00"));
        QCOMPARE(player->lengthText(), right);
        const QStringList before = f.player->calls;
        // Moving the slider of a row that is not the current track sends nothing to the player and
        // the slider goes back to 0.
        player->slider()->setValue(1);
        AttachmentFixture::settle();
        QCOMPARE(f.player->calls, before);
        QCOMPARE(player->slider()->value(), 0);
    }

    void twoRowsOfOneFileMirrorAndControlOnePlayer() {
        AttachmentFixture f;
        auto* a = qobject_cast<AudioPlayerWidget*>(f.make(song()));
        auto* b = qobject_cast<AudioPlayerWidget*>(f.make(song()));
        // Both rows are of "snd1" and share one audio service: playing from one sets the source
        // once and both rows show playing.
        a->playButton()->click();
        AttachmentFixture::settle();
        QCOMPARE(f.audio->currentTrackId(), std::optional<QString>("snd1"));
        QVERIFY(f.player->calls.contains("setSource https://cdn.test/snd1"));
        QVERIFY(a->isPlaying() && b->isPlaying());
        QCOMPARE(b->playButton()->toolTip(), QString("Pause"));
        // Still loading: no length yet, the slider stays at its start, the size stands right.
        QCOMPARE(b->slider()->maximum(), 1);
        QCOMPARE(b->slider()->value(), 0);
        QCOMPARE(b->lengthText(), QString("2.0 KB"));

        // The fake player's signals stand for the real playback. 61500 ms reads "01:01" with the
        // half second dropped, and 90000 ms reads "01:30".
        emit f.player->durationChanged(std::chrono::milliseconds(90000));
        emit f.player->positionChanged(std::chrono::milliseconds(61500));
        AttachmentFixture::settle();
        QCOMPARE(a->positionText(), QString("01:01"));
        QCOMPARE(b->lengthText(), QString("01:30"));
        QCOMPARE(b->slider()->value(), 61500);

        // Pausing from the second row stops the shared player, and the first row's button reads
        // "Play".
        b->playButton()->click();
        AttachmentFixture::settle();
        QVERIFY(!f.audio->isPlaying());
        QCOMPARE(a->playButton()->toolTip(), QString("Play"));
        // A seek from either row reaches the shared player and both rows show the new position,
        // 30000 ms as "00:30".
        b->slider()->setValue(30000);
        AttachmentFixture::settle();
        QCOMPARE(f.player->calls.last(), QString("seek 30000"));
        QCOMPARE(a->positionText(), QString("00:30"));
    }

    void positionBeyondTheLengthKeepsTheSliderAtItsEnd() {
        AttachmentFixture f;
        auto* player = qobject_cast<AudioPlayerWidget*>(f.make(song()));
        player->playButton()->click();
        AttachmentFixture::settle();
        emit f.player->durationChanged(std::chrono::milliseconds(10000));
        // A position past the length is clamped: the slider stays at its maximum of 10000.
        emit f.player->positionChanged(std::chrono::milliseconds(12000));
        AttachmentFixture::settle();
        QCOMPARE(player->slider()->value(), 10000);
        QCOMPARE(player->slider()->maximum(), 10000);
    }

    void audioWithoutAddressDoesNotPlay() {
        AttachmentFixture f;
        // With no address for the track, pressing play starts no track and makes no player call.
        f.resolver.answers.insert("snd1", std::nullopt);
        auto* player = qobject_cast<AudioPlayerWidget*>(f.make(song()));
        player->playButton()->click();
        AttachmentFixture::settle();
        QVERIFY(!f.audio->currentTrackId());
        QVERIFY(f.player->calls.isEmpty());
    }

    void audioDownloadSavesTheFile() {
        AttachmentFixture f;
        auto* player = qobject_cast<AudioPlayerWidget*>(f.make(song()));
        // The player's own download button saves the voice note with feedback, like a file card's.
        player->findChild<QAbstractButton*>("audio_download")->click();
        AttachmentFixture::settle();
        QCOMPARE(f.downloads.size(), 1);
        QCOMPARE(f.downloads[0].fileName, QString("voice.ogg"));
        QVERIFY(f.downloads[0].showFeedback);
    }

    void durationTexts_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00";
        // Seconds are truncated, so 45900 ms is "00:45". Hours appear only from one hour on and
        // are not padded: 3723000 ms is 1 h 2 min 3 s, "1:02:03". A negative value reads as zero.
        QTest::newRow("45 s") << qint64(45900) << "00:45";
        QTest::newRow("59:59") << qint64(3599000) << "59:59";
        QTest::newRow("one hour") << qint64(3600000) << "1:00:00";
        QTest::newRow("62 min 3 s") << qint64(3723000) << "1:02:03";
        QTest::newRow("negative") << qint64(-5000) << "00:00";
    }
    void durationTexts() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(AudioPlayerWidget::_formatDuration(std::chrono::milliseconds(ms)), text);
    }

    // --- link previews ---

    void linksShareOneLookupOnlyWhenEqualAfterTrimming() {
        AttachmentFixture f;
        // The fake preview service answers this address with a page titled "A"; previewCalls
        // records every lookup it receives.
        f.previews.insert("https://example.org/a",
                          {AttachmentFixture::page("https://example.org/a", "A"), {}});
        auto* first = f.preview("https://example.org/a");
        QTRY_VERIFY(first->showsCard());
        // Spaces and a trailing line break are trimmed before the cache is asked, so this card
        // shows the first lookup's answer at once, with no new lookup.
        auto* spaced = f.preview("  https://example.org/a\n");
        QVERIFY(spaced->showsCard());
        // Only trimming makes two addresses equal: a host in other letter case is a separate
        // lookup.
        f.preview("https://EXAMPLE.org/a");
        QCOMPARE(f.previewCalls, QStringList({"https://example.org/a", "https://EXAMPLE.org/a"}));
    }

    void failedLookupShowsNoCardAndIsNotAskedAgain() {
        AttachmentFixture f;
        // This address has no fake answer, so the lookup fails; the card stops loading and stays
        // hidden.
        auto* first = f.preview("https://down.test/");
        QVERIFY(!first->isLoading());
        QVERIFY(!first->showsCard());
        QVERIFY(!first->isVisible());
        auto* second = f.preview("https://down.test/");
        QVERIFY(!second->showsCard());
        // The failure is cached too: a second card of the same address neither shows a card nor
        // asks again.
        QCOMPARE(f.previewCalls, QStringList{"https://down.test/"});
        QVERIFY(LinkPreviewEmbed::cache().contains("https://down.test/"));
    }

    void siteNameAloneShowsNoCard() {
        AttachmentFixture f;
        LinkPreviewDto site;
        site.url = "https://site.test/";
        site.siteName = "Site";
        // A title of spaces counts as none; with no description either, the site name alone makes
        // no card, though the preview value itself exists.
        site.title = "   ";
        f.previews.insert("https://site.test/", {site, {}});
        auto* card = f.preview("https://site.test/");
        QVERIFY(card->preview().has_value());
        QVERIFY(!card->showsCard());
        QVERIFY(!card->content());
    }

    // A preview's picture and icon come from wherever the linked page says; fetched from there,
    // they would tell whoever posted the link who viewed it and when. Only the back-end's own
    // origin (or its storage) is asked; the text card shows either way.
    void previewPicturesComeOnlyFromTheBackEnd_data() {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("the back-end's origin")
            << ApiConstants::defaultBaseUrl + "/previews/p.png" << true;
        QTest::newRow("the page's own server") << "https://tracker.test/pixel.png" << false;
        // A loopback address is refused like any other host outside the back-end.
        QTest::newRow("a service on this machine") << "http://127.0.0.1:8080/admin/x.png" << false;
    }
    void previewPicturesComeOnlyFromTheBackEnd() {
        QFETCH(QString, picture);
        QFETCH(bool, fetched);
        AttachmentFixture f;
        LinkPreviewDto site =
            AttachmentFixture::page("https://site.test/", "Title", QString("About"));
        site.siteName = "site.test";
        site.faviconUrl = picture;
        site.imageUrl = picture;
        f.previews.insert("https://site.test/", {site, {}});
        auto* card = f.preview("https://site.test/");
        AttachmentFixture::settle();
        QVERIFY(card->showsCard());
        QCOMPARE(labelText(card, "link_preview_title"), QString("Title"));
        QCOMPARE(f.fetcher.fetches.size(), fetched ? 2 : 0);
    }

    void tapOpensTheMessagesOwnWebLink_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("replyUrl");
        QTest::addColumn<QString>("opened");
        // The reply's address is ignored: a tap always opens the link the message itself held.
        QTest::newRow("reply names another address") << "https://example.org/a"
                                                     << "https://evil.test/"
                                                     << "https://example.org/a";
        QTest::newRow("reply without address") << "https://example.org/a"
                                               << ""
                                               << "https://example.org/a";
        // A link that is not http or https opens nothing, even when the reply offers an https
        // address.
        QTest::newRow("not a web scheme") << "ftp://example.org/a"
                                          << "https://example.org/a"
                                          << "";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "https://example.org/a"
                                    << "";
    }
    void tapOpensTheMessagesOwnWebLink() {
        QFETCH(QString, link);
        QFETCH(QString, replyUrl);
        QFETCH(QString, opened);
        AttachmentFixture f;
        f.previews.insert(link, {AttachmentFixture::page(replyUrl, "Title", QString("About")), {}});
        auto* card = f.preview(link);
        QVERIFY(card->showsCard());
        AttachmentFixture::click(card->content(), QPoint(20, 20));
        QCOMPARE(f.launcher->launched.size(), opened.isEmpty() ? 0 : 1);
        if (!opened.isEmpty()) QCOMPARE(f.launcher->launched[0], QUrl(opened));
    }

    void linkChangeWhileLoadingShowsOnlyTheNewAnswer() {
        AttachmentFixture f;
        // The gate keeps the old address's lookup open until the test sets it.
        auto gate = std::make_shared<AsyncEvent>();
        f.previews.insert("https://old.test/",
                          {AttachmentFixture::page("https://old.test/", "Old"), gate});
        f.previews.insert("https://new.test/",
                          {AttachmentFixture::page("https://new.test/", "New"), {}});
        auto* card = f.preview("https://old.test/");
        QVERIFY(card->isLoading());
        // Changing the address while loading shows the new answer as soon as it comes.
        card->setUrl("https://new.test/");
        AttachmentFixture::settle();
        QCOMPARE(labelText(card, "link_preview_title"), QString("New"));
        // The old answer arriving later does not replace the shown one.
        gate->set();
        AttachmentFixture::settle();
        QCOMPARE(labelText(card, "link_preview_title"), QString("New"));
        QVERIFY(LinkPreviewEmbed::cache().contains("https://old.test/"));  // kept for later cards
    }

    void longTextsAreCutToTheirLines() {
        AttachmentFixture f;
        // 200 repetitions of "word " are far longer than both labels allow.
        const QString words = QString("word ").repeated(200);
        f.previews.insert("https://long.test/",
                          {AttachmentFixture::page("https://long.test/", words, words), {}});
        auto* card = f.preview("https://long.test/");
        // The cut text holds its line breaks: the title is kept to two lines (one break), the
        // description to three (two breaks), and the description ends with an ellipsis.
        QCOMPARE(labelText(card, "link_preview_title").count('\n'), 1);
        QCOMPARE(labelText(card, "link_preview_description").count('\n'), 2);
        QVERIFY(labelText(card, "link_preview_description").endsWith(QChar(0x2026)));
    }

    // Its texts never ask for width, so a card placed at its own size (aligned in a column)
    // was squeezed to its accent bar and margins: it is 500 wide at the start edge of where it
    // stands, with the accent bar on that edge, in both directions.
    void cardIsFullWidthAtTheStartEdge_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("inMessageRow");
        QTest::newRow("en, aligned in a column") << "en" << false;
        QTest::newRow("fa, aligned in a column") << "fa" << false;
        QTest::newRow("en, message row") << "en" << true;
        QTest::newRow("fa, message row") << "fa" << true;
    }
    void cardIsFullWidthAtTheStartEdge() {
        QFETCH(QString, language);
        QFETCH(bool, inMessageRow);
        AttachmentFixture f;
        f.setLanguage(language);
        f.window->resize(760, 700);
        f.previews.insert(
            "https://dunap.test/news",
            {AttachmentFixture::page("https://dunap.test/news", "Dunap", QString("About")), {}});
        LinkPreviewEmbed* preview = nullptr;
        QWidget* place = nullptr;  // what the card's start edge stands on
        QRect room;
        if (inMessageRow) {
            // The row's message text holds the address, so the row makes its own preview.
            MessageItem* item =
                f.row(FeedFixture::make("m1", "u2", QString("See https://dunap.test/news")));
            preview = item->findChild<LinkPreviewEmbed*>();
            QVERIFY(preview);
            QTRY_VERIFY(preview->showsCard());
            AttachmentFixture::settle();
            // Laid out again now that the card has arrived and the row's height has grown.
            item->setGeometry(0, 0, f.window->width(), item->heightForWidth(f.window->width()));
            place = item->findChild<QWidget*>("message_body");
            QVERIFY(place);
            room = place->rect();
        } else {
            // The other placement: a column with 20-pixel margins that aligns the preview to its
            // leading edge, the case where the card was squeezed.
            auto* column = new QVBoxLayout(f.window.get());
            column->setContentsMargins(20, 20, 20, 20);
            preview = qobject_cast<LinkPreviewEmbed*>(f.context->attachments->createLinkPreview(
                "https://dunap.test/news", f.window.get()));
            column->addWidget(preview, 0, Qt::AlignLeading);
            column->addStretch(1);
            f.window->show();
            QTRY_VERIFY(preview->showsCard());
            place = f.window.get();
            room = f.window->rect().adjusted(20, 20, -20, -20);
        }
        AttachmentFixture::settle();
        QWidget* card = preview->content();
        // The card's rectangle in the coordinates of what it stands on, to compare with the room
        // it has there.
        const QRect at(card->mapTo(place, QPoint()), card->size());
        QCOMPARE(at.width(), LinkPreviewEmbed::maxWidth);
        const bool rtl = language == "fa";
        // The card's start edge meets the room's start edge: the left in English, the right in
        // Persian.
        QCOMPARE(rtl ? at.right() : at.left(), rtl ? room.right() : room.left());
        auto* bar = card->findChild<QWidget*>("link_preview_accent");
        QVERIFY(bar);
        const QRect barAt(bar->mapTo(card, QPoint()), bar->size());
        // The bar sits within two or three pixels of the card's start edge, allowing for the
        // border.
        QVERIFY2(
            rtl ? barAt.right() >= card->width() - 3 : barAt.left() <= 2,  // inside the border
            qPrintable(
                QString("accent bar at x %1 of a card %2 wide").arg(barAt.x()).arg(card->width())));
        // The accent bar's style sheet rounds the top corner on the start side.
        QVERIFY(bar->styleSheet().contains(rtl ? "top-right" : "top-left"));
        // A Latin site name and title stand by the bar in Persian too (QLabel would put them
        // at the far end, on their own direction's side).
        for (const char* name : {"link_preview_site", "link_preview_title"}) {
            auto* label = card->findChild<QLabel*>(name);
            QVERIFY(label);
            // Measured with inkGap; more than 16 pixels means the label was drawn toward the
            // card's far end.
            const int gap = inkGap(bar, label);
            QVERIFY2(gap <= 16,
                     qPrintable(QString("%1 stands %2 px from the bar").arg(name).arg(gap)));
        }
    }

    // --- the demo back-end's files ---

    void demoFilesAreRealFiles() {
        // The demo picture decodes as a 320 x 200 PNG, and two far corners differ, so it is not a
        // flat fill.
        const QImage picture = QImage::fromData(FakeDemoFiles::picture(), "PNG");
        QCOMPARE(picture.size(), QSize(320, 200));
        QVERIFY(picture.pixelColor(10, 10) != picture.pixelColor(300, 190));

        const QByteArray pdf = FakeDemoFiles::document();
        QVERIFY(pdf.startsWith("%PDF-1.4\n"));
        // The number after the last "startxref\n" (10 characters) is the offset of the
        // cross-reference table, and "xref\n" must stand there.
        const qsizetype mark = pdf.lastIndexOf("startxref\n") + 10;
        const qsizetype xref = pdf.mid(mark, pdf.indexOf('\n', mark) - mark).toLongLong();
        QVERIFY(pdf.mid(xref).startsWith("xref\n"));
        // The entry after the free head "65535 f \n" (9 characters) starts with a 10-digit offset
        // that must point at the first object, "1 0 obj".
        const qsizetype firstEntry = pdf.indexOf("65535 f \n") + 9;
        QVERIFY(pdf.mid(pdf.mid(firstEntry, 10).toLongLong()).startsWith("1 0 obj"));

        const QByteArray wav = FakeDemoFiles::tone();
        QVERIFY(wav.startsWith("RIFF") && wav.mid(8, 8) == "WAVEfmt ");
        // For a WAV file with a 44-byte header: the RIFF size at offset 4 is the file size less 8,
        // and the data size at offset 40 is the file size less 44.
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 4), quint32(wav.size() - 8));
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 40), quint32(wav.size() - 44));
    }

    // At the window's smallest size (900 x 600) the chat pane is about 250 pixels wide: a
    // message's pictures, files, voice note and link preview fit in its row, nothing is cut at
    // its edge, in both languages.
    void attachmentsFitANarrowRow_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("picture");
        QTest::newRow("en, landscape") << "en" << QSize(1920, 1080);
        QTest::newRow("en, portrait") << "en" << QSize(1080, 1920);
        QTest::newRow("fa, landscape") << "fa" << QSize(1920, 1080);
    }
    void attachmentsFitANarrowRow() {
        QFETCH(QString, language);
        QFETCH(QSize, picture);
        AttachmentFixture f;
        f.setLanguage(language);
        // With the settings holder gone, the picture loads without any mode being set.
        f.attachmentServices->settings = nullptr;  // pictures load by themselves
        f.fetcher.size = picture;
        LinkPreviewDto site = AttachmentFixture::page(
            "https://dunap.test/news", "Dunap 2.0 is out with smoother voice",
            "Smoother voice chat, attachments and link previews at a glance.");
        site.siteName = "dunap.test";
        site.imageUrl = ApiConstants::defaultBaseUrl + "/previews/cover.png";
        f.previews.insert("https://dunap.test/news", {site, {}});
        // 250 pixels wide, the chat pane's width at the window's smallest size; the height leaves
        // room for every part.
        f.window->resize(250, 1200);
        f.window->setStyleSheet("background: #101724;");
        QJsonArray files;
        // The three attachments are written into the message's JSON under "attachments", the form
        // the row reads them in.
        for (const ChatAttachmentDto& a : {photo(), pdf(), song()})
            files << QJsonObject{{"id", a.id},
                                 {"fileId", a.fileId},
                                 {"fileName", a.fileName},
                                 {"size", a.size},
                                 {"kind", a.kind.value}};
        MessageItem* item = f.row(FeedFixture::make(
            "m1", "u2", QString("See https://dunap.test/news"), {{"attachments", files}}));
        auto* preview = item->findChild<LinkPreviewEmbed*>();
        QVERIFY(preview);
        QTRY_VERIFY(preview->showsCard());
        QTRY_COMPARE(item->findChild<DunapImage*>("image_picture")->view(),
                     DunapImage::View::picture);
        AttachmentFixture::settle();
        item->setGeometry(0, 0, f.window->width(), item->heightForWidth(f.window->width()));
        AttachmentFixture::settle();
        // One wrapper for each of the three attachments; the picture's frame, the preview and its
        // card are added, and each must lie wholly inside the row.
        QList<QWidget*> parts = item->findChildren<QWidget*>("message_attachment");
        QCOMPARE(parts.size(), 3);
        parts << item->findChild<QWidget*>("image_frame") << preview << preview->content();
        for (QWidget* part : parts) {
            QVERIFY(part && part->isVisible());
            const QRect inRow(part->mapTo(item, QPoint()), part->size());
            QVERIFY2(item->rect().contains(inRow),
                     qPrintable(QString("%1 at %2,%3 %4x%5 in a row %6 wide")
                                    .arg(part->objectName())
                                    .arg(inRow.x())
                                    .arg(inRow.y())
                                    .arg(inRow.width())
                                    .arg(inRow.height())
                                    .arg(item->width())));
        }
        // The picture keeps its own shape, only smaller.
        const QSize frame = item->findChild<QWidget*>("image_frame")->size();
        // The frame is no wider than the picture's natural frame and keeps its shape: the cross
        // products may differ by at most natural width plus height, to allow for rounding. For a
        // natural 380 x 213, a frame of 230 x 128 gives |230 × 213 − 128 × 380| = |48990 − 48640|
        // = 350, within 593.
        const QSize natural = ChatImageAttachment::frameSizeFor(picture);
        QVERIFY(frame.width() <= natural.width());
        QVERIFY(qAbs(frame.width() * natural.height() - frame.height() * natural.width()) <=
                natural.width() + natural.height());
        // What the attachments and the preview show is checked; the row is saved for looking at.
        DUNAP_VERIFY_RENDERING(item->findChild<QWidget*>("message_attachments"));
        DUNAP_VERIFY_RENDERING(preview);
        QVERIFY(
            item->grab().save(FeedFixture::shotDir() + QString("/attachments_narrow_%1_%2x%3.png")
                                                           .arg(language)
                                                           .arg(picture.width())
                                                           .arg(picture.height())));
    }

    // --- renderings ---

    void renderAttachments_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void renderAttachments() {
        QFETCH(QString, language);
        AttachmentFixture f;
        f.setLanguage(language);
        f.setMode(AutoDownloadMode::disabled);
        f.window->resize(620, 1000);
        f.window->setStyleSheet("background: #101724;");
        LinkPreviewDto site = AttachmentFixture::page(
            "https://dunap.test/news",
            language == "fa" ? "نسخه‌ی تازه‌ی دوناپ منتشر شد"
                             : "Dunap 2.0 is out",
            language == "fa"
                ? "گفت‌وگوی صوتی روان‌تر، پیوست‌ها و پیش‌نمایش پیوندها در یک نگاه."
                : "Smoother voice chat, attachments and link previews at a glance, with "
                  "many smaller fixes that make the client nicer to use every day.");
        site.faviconUrl = ApiConstants::defaultBaseUrl + "/previews/favicon.png";
        site.imageUrl = ApiConstants::defaultBaseUrl + "/previews/cover.png";
        site.siteName = "dunap.test";
        f.previews.insert("https://dunap.test/news", {site, {}});
        // Seeded so the zip file's card is drawn checked.
        ChatFileAttachmentCard::autoDownloadedIds().insert("zip1");

        f.fetcher.size = QSize(900, 1200);  // a portrait photo
        auto* column = new QVBoxLayout(f.window.get());
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(12);
        // Made while the mode is disabled, so it shows the placeholder; the settings holder is
        // removed only afterwards, so the second photo loads its picture.
        auto* placeholder = f.context->attachments->createAttachment(photo(), f.window.get());
        column->addWidget(placeholder, 0, Qt::AlignLeading);
        f.attachmentServices->settings = nullptr;
        column->addWidget(f.context->attachments->createAttachment(photo(), f.window.get()), 0,
                          Qt::AlignLeading);
        column->addWidget(f.context->attachments->createAttachment(pdf(), f.window.get()), 0,
                          Qt::AlignLeading);
        column->addWidget(f.context->attachments->createAttachment(
                              AttachmentFixture::file("zip1", "project-sources-final-version-2.zip",
                                                      7340032, ChatAttachmentKind::file),
                              f.window.get()),
                          0, Qt::AlignLeading);
        auto* player = qobject_cast<AudioPlayerWidget*>(
            f.context->attachments->createAttachment(song(), f.window.get()));
        column->addWidget(player, 0, Qt::AlignLeading);
        column->addWidget(f.context->attachments->createAttachment(song("snd2"), f.window.get()), 0,
                          Qt::AlignLeading);
        column->addWidget(
            f.context->attachments->createLinkPreview("https://dunap.test/news", f.window.get()), 0,
            Qt::AlignLeading);
        column->addStretch(1);
        f.window->show();
        AttachmentFixture::settle();
        // The first voice note plays at 61 s of 184 s; the second row, another file, stays idle.
        player->playButton()->click();
        AttachmentFixture::settle();
        emit f.player->durationChanged(std::chrono::milliseconds(184000));
        emit f.player->positionChanged(std::chrono::milliseconds(61000));
        AttachmentFixture::settle();
        QVERIFY(f.window->findChild<LinkPreviewEmbed*>()->showsCard());
        FeedFixture::saveShot(f.window.get(), "attachments_" + language);

        // The last picture attachment is the loaded one, made after the settings holder was
        // removed.
        auto* image = f.window->findChildren<ChatImageAttachment*>().last();
        QSignalSpy opened(image, &ChatImageAttachment::lightboxOpened);
        AttachmentFixture::click(image->tapTarget());
        QCOMPARE(opened.size(), 1);
        auto* lightbox = opened.first().first().value<ImageLightbox*>();
        QTRY_COMPARE(lightbox->view(), ImageLightbox::View::picture);
        // The window under its barrier with the see-through dialog on top, as on screen.
        AttachmentFixture::settle();
        // The lightbox is placed in global coordinates, so its grab is painted over the window's
        // at its offset from the window.
        QPixmap screen = f.window->grab();
        {
            QPainter painter(&screen);
            painter.drawPixmap(lightbox->geometry().topLeft() - f.window->geometry().topLeft(),
                               lightbox->grab());
        }
        QVERIFY(screen.save(FeedFixture::shotDir() + "/attachments_lightbox_" + language + ".png"));
        DUNAP_VERIFY_RENDERING(lightbox);
        // It covers the whole window: nothing of the screen behind shows around it, and its
        // picture and bar keep their distance from the window's edges.
        QCOMPARE(lightbox->geometry(),
                 QRect(f.window->mapToGlobal(QPoint(0, 0)), f.window->size()));
        QCOMPARE(lightbox->pictureView()->geometry().left(), ImageLightbox::insetX);
        // The picture view is inset insetX from both sides; right() is inclusive, hence width
        // minus 1.
        QCOMPARE(lightbox->width() - 1 - lightbox->pictureView()->geometry().right(),
                 ImageLightbox::insetX);
    }
};

// QTEST_MAIN makes the application object and runs every private slot of the class, each data row
// in turn.
QTEST_MAIN(TestChatAttachments)
#include "tst_chat_attachments.moc"
