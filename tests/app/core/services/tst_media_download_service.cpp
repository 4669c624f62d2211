/*
 * Tests the MediaDownloadService singleton end to end. A scripted RecordingTransport or a real
 * loopback StreamingHttpServer serves the bytes, a folder provider or a FakeSaveFilePicker picks
 * the destination, and a RecordingNotice collects what the user would be told. Each test wires
 * these through the service's setters, and cleanup resets both the service and FileUrlService. The
 * table test covers naming, errors and the save dialog, while the loopback tests cover size
 * limits, partial files and names taken during a download. A fourth argument of false requests a
 * download that shows no notices.
 */
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QWidget>

#include "../network/api_fixture.h"
#include "core/constants/api_constants.h"
#include "core/network/file_url_service.h"
#include "core/services/media_download_service.h"
#include "support/async_test.h"
#include "support/fake_save_file_picker.h"
#include "support/recording_notice.h"
#include "support/recording_transport.h"
#include "support/streaming_http_server.h"
#include "support/test_environment.h"
#include "support/virtual_clock.h"

namespace {

// A stored address on the back-end's own origin: it needs no lookup.
const QString storedUrl =
    ApiConstants::defaultBaseUrl + QStringLiteral("/storage/files/f1?X-Amz-Signature=s");
// Every scripted reply carries these bytes, and every saved file must contain them.
const QByteArray body = QByteArrayLiteral("DATA");

// Every file under `root`, as paths relative to it.
QStringList filesUnder(const QString& root) {
    QStringList files;
    // Hidden files are listed too, so the partial file of an unfinished download shows up. Sorting
    // makes two listings comparable.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The real network against a loopback server that is also the configured back-end (so its
// storage addresses need no lookup), saving into `folder`.
struct LoopbackDownload {
    StreamingHttpServer server;
    std::unique_ptr<ApiFixture> api;
    RecordingNotice notes;

    explicit LoopbackDownload(const QString& folder) {
        server.start();
        api = std::make_unique<ApiFixture>(server.url(QString()).toString());
        // Points FileUrlService at the loopback's API and clears the scripted transport, so
        // requests reach the server. The folder provider offers a downloads folder only.
        FileUrlService::instance().setApiClient(api->api.get());
        MediaDownloadService& service = MediaDownloadService::instance();
        service.setTransport(nullptr);
        service.setNotice(&notes);
        service.setFolderProvider([folder] {
            return MediaDownloadService::Folders{folder, QString()};
        });
    }
    // A signed storage address on the server's own origin, so the service fetches it from the
    // loopback directly.
    QString address() const { return server.url("/storage/f1").toString() + "?X-Amz-Signature=s"; }
};

}  // namespace

class TestMediaDownloadService : public QObject {
    Q_OBJECT

  private slots:
    void cleanup() {
        MediaDownloadService::resetForTesting();
        FileUrlService::resetForTesting();
    }

    void downloadAndSave_data() {
        QTest::addColumn<QString>("folders");  // "downloads", "documents", "both" or "none"
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("reply");   // "ok", "404", "silent" or "unresolved"
        QTest::addColumn<QString>("picker");  // "writes", "chooses", "cancels", "fails" or
                                              // "cannot write"; used without folders only
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("saved");  // relative to the root; empty: nothing saved
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("notice");

        const QString saved = QStringLiteral("File saved: ");
        // With both folders available, downloads is chosen.
        QTest::newRow("downloads first") << "both" << QStringList() << "ok"
                                         << ""
                                         << "report.pdf"
                                         << "downloads/report.pdf" << true << saved + "report.pdf";
        QTest::newRow("documents without downloads")
            << "documents" << QStringList() << "ok"
            << ""
            << "report.pdf"
            << "documents/report.pdf" << true << saved + "report.pdf";
        // A taken name gets _1, then _2 and so on, inserted before the extension until a free one
        // is found.
        QTest::newRow("two taken names")
            << "downloads" << QStringList{"report.pdf", "report_1.pdf"} << "ok"
            << ""
            << "report.pdf"
            << "downloads/report_2.pdf" << true << saved + "report_2.pdf";
        // Only the last extension counts, so the suffix goes before .gz.
        QTest::newRow("two extensions")
            << "downloads" << QStringList{"archive.tar.gz"} << "ok"
            << ""
            << "archive.tar.gz"
            << "downloads/archive.tar_1.gz" << true << saved + "archive.tar_1.gz";
        QTest::newRow("no extension") << "downloads" << QStringList{"README"} << "ok"
                                      << ""
                                      << "README"
                                      << "downloads/README_1" << true << saved + "README_1";
        // A name that is nothing but an extension gets its suffix in front of it.
        QTest::newRow("only a leading dot") << "downloads" << QStringList{".env"} << "ok"
                                            << ""
                                            << ".env"
                                            << "downloads/_1.env" << true << saved + "_1.env";
        // Too long for the file system: shortened by whole letters, the extension kept, so the
        // whole download is not lost at the end (the notice names the file as saved).
        const QString be = QString::fromUtf8("\u0628");  // two bytes in UTF-8
        // 130 two-byte letters plus ".pdf" make 264 bytes. 125 letters give 254 bytes, the most
        // that fits in 255, since 126 letters would give 256.
        QTest::newRow("a Persian name over 255 bytes") << "downloads" << QStringList() << "ok"
                                                       << "" << be.repeated(130) + ".pdf"
                                                       << "downloads/" + be.repeated(125) + ".pdf"
                                                       << true << saved + be.repeated(125) + ".pdf";
        // 125 letters plus "_1.pdf" would make 256 bytes, so one letter is dropped: 124 × 2 + 6 =
        // 254.
        QTest::newRow("a taken name whose _1 form is too long")
            << "downloads" << QStringList{be.repeated(125) + ".pdf"} << "ok"
            << "" << be.repeated(125) + ".pdf"
            << "downloads/" + be.repeated(124) + "_1.pdf" << true
            << saved + be.repeated(124) + "_1.pdf";
        const QString accented = QString::fromUtf8("e\u0301");  // a letter and its mark
        // Each e with its combining accent takes 3 bytes. 90 pairs plus .txt make 274 bytes, 83
        // pairs make 253 and 84 would make 256, and a pair is never split.
        QTest::newRow("a letter keeps its mark") << "downloads" << QStringList() << "ok"
                                                 << "" << accented.repeated(90) + ".txt"
                                                 << "downloads/" + accented.repeated(83) + ".txt"
                                                 << true << saved + accented.repeated(83) + ".txt";
        // Only the last path component is kept as the file name.
        QTest::newRow("folder parts in the name") << "downloads" << QStringList() << "ok"
                                                  << ""
                                                  << "a/b/c.txt"
                                                  << "downloads/c.txt" << true << saved + "c.txt";
        // The right-to-left override is removed, so the saved name shows its real extension.
        QTest::newRow("bidi controls in the name")
            << "downloads" << QStringList() << "ok"
            << "" << QString::fromUtf8("evil\u202Etxt.exe") << "downloads/eviltxt.exe" << true
            << saved + "eviltxt.exe";
        // This row passes an empty address, which cannot be resolved, so nothing is fetched.
        QTest::newRow("unresolved address") << "downloads" << QStringList() << "unresolved"
                                            << ""
                                            << "x.txt"
                                            << "" << false << "Unable to resolve file download URL";
        QTest::newRow("404") << "downloads" << QStringList() << "404"
                             << ""
                             << "x.txt"
                             << "" << false << "Download failed with status: 404";
        // The transport holds this request, and the test later fails it with a time-out message.
        QTest::newRow("time-out") << "downloads" << QStringList() << "silent"
                                  << ""
                                  << "x.txt"
                                  << "" << false << "Failed to download file: Request timed out";
        // With no folders the dialog is asked. It may write the file itself or return a path for
        // the service to write to.
        QTest::newRow("dialog writes the file")
            << "none" << QStringList() << "ok"
            << "writes"
            << "x.txt"
            << "chosen/picked.txt" << true << saved + "picked.txt";
        QTest::newRow("dialog leaves the writing to us")
            << "none" << QStringList() << "ok"
            << "chooses"
            << "x.txt"
            << "chosen/picked.txt" << true << saved + "picked.txt";
        QTest::newRow("dialog cancelled")
            << "none" << QStringList() << "ok"
            << "cancels"
            << "x.txt"
            << "" << false << "Download cancelled or destination not found";
        // A dialog error gives the same notice as a cancel.
        QTest::newRow("dialog fails")
            << "none" << QStringList() << "ok"
            << "fails"
            << "x.txt"
            << "" << false << "Download cancelled or destination not found";
        QTest::newRow("write fails inside the dialog")
            << "none" << QStringList() << "ok"
            << "cannot write"
            << "x.txt"
            << "" << false << "Failed to download file: disk full";
    }

    void downloadAndSave() {
        QFETCH(QString, folders);
        QFETCH(QStringList, existing);
        QFETCH(QString, reply);
        QFETCH(QString, picker);
        QFETCH(QString, name);
        QFETCH(QString, saved);
        QFETCH(bool, result);
        QFETCH(QString, notice);

        VirtualClock clock;
        QTemporaryDir root;
        const QString downloads = root.filePath("downloads");
        const QString documents = root.filePath("documents");
        QVERIFY(QDir().mkpath(downloads) && QDir().mkpath(documents) &&
                QDir().mkpath(root.filePath("chosen")));
        // The pre-made files go where the service will save: documents only when it is the sole
        // folder.
        const QString target = folders == "documents" ? documents : downloads;
        for (const QString& file : existing) {
            QFile taken(target + "/" + file);
            QVERIFY(taken.open(QIODevice::WriteOnly));
        }
        // Snapshot taken before the download, with the pre-made files included, so that only
        // additions show up later.
        const QStringList before = filesUnder(root.path());

        auto transport = std::make_shared<RecordingTransport>();
        transport->setHandler([reply](const HttpRequest&) {
            if (reply == "silent") return ScriptedReply::hold();
            return ScriptedReply::text(reply == "404" ? 404 : 200, body,
                                       "application/octet-stream");
        });
        auto dialog = std::make_shared<FakeSaveFilePicker>();
        // The dialog answers with a path only in the two rows where it succeeds.
        if (picker == "writes" || picker == "chooses")
            dialog->answer = root.filePath("chosen/picked.txt");
        dialog->writes = picker == "writes";
        if (picker == "fails") dialog->error = QStringLiteral("no portal");
        if (picker == "cannot write") dialog->writeError = QStringLiteral("disk full");

        RecordingNotice notes;
        MediaDownloadService& service = MediaDownloadService::instance();
        service.setTransport(transport);
        service.setSavePicker(dialog);
        service.setNotice(&notes);
        service.setFolderProvider([&] {
            return MediaDownloadService::Folders{
                folders == "both" || folders == "downloads" ? downloads : QString(),
                folders == "both" || folders == "documents" ? documents : QString()};
        });

        QWidget view;
        bool done = false;
        bool outcome = false;
        // The unresolved row passes an empty address; every other row uses the stored address.
        const QString address = reply == "unresolved" ? QString() : storedUrl;
        auto run = [&]() -> QCoro::Task<void> {
            outcome = co_await service.downloadAndSave(&view, address, name);
            done = true;
        };
        auto task = run();
        if (reply == "silent") {
            // Only silence ends a download (the transport's inactivity limit), never its length.
            QTRY_COMPARE(transport->heldCount(), 1);
            // The request carries the service's download limit as its transfer time-out, and the
            // service starts no timer of its own on the clock.
            QCOMPARE(transport->requests().first().transferTimeout,
                     MediaDownloadService::downloadLimit);
            QCOMPARE(clock.pendingTimers(), 0);
            transport->release(ScriptedReply::fail(QStringLiteral("Request timed out")));
        }
        // QTRY_VERIFY keeps the event loop turning until the download task ends.
        QTRY_VERIFY(done);

        QCOMPARE(outcome, result);
        QCOMPARE(notes.texts(), QStringList{notice});
        // Each row produces exactly one notice: a normal one on success, an error otherwise.
        QCOMPARE(notes.notes.first().kind,
                 result ? UserNotice::Kind::normal : UserNotice::Kind::error);
        QStringList expected = before;
        if (!saved.isEmpty()) expected << saved;
        expected.sort();
        // Exactly the saved file was added; nothing else, such as a leftover partial file,
        // remains.
        QCOMPARE(filesUnder(root.path()), expected);
        if (!saved.isEmpty()) {
            QFile file(root.filePath(saved));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), body);
        }
        // The dialog is asked only in the rows with no folder, all of which got a 200 reply.
        QCOMPARE(dialog->calls, folders == "none" && reply == "ok" ? 1 : 0);
    }

    // An error page that never ends, while the file itself would stream to disk: the page is
    // held in memory, so it is cut at its own small limit instead of growing the client.
    void anEndlessErrorPageIsCutAtItsLimit() {
        QTemporaryDir root;
        LoopbackDownload d(root.path());
        d.server.status = 404;
        bool done = false;
        bool outcome = true;
        auto run = [&]() -> QCoro::Task<void> {
            outcome = co_await MediaDownloadService::instance().downloadAndSave(
                nullptr, d.address(), "x.bin", false);
            done = true;
        };
        auto task = run();
        // A safeguard so that the wait ends even if the client never stops reading; the checks
        // below then fail.
        constexpr qint64 runaway = 256LL * 1024 * 1024;
        QVERIFY(QTest::qWaitFor([&] { return done || d.server.sent() > runaway; }, 120000));
        // Reading more than eight times the error-body limit would mean the page was not cut at
        // that limit.
        QVERIFY2(
            d.server.sent() < 8 * MediaDownloadService::maxErrorBodyBytes,
            qPrintable(QString("the client read %1 bytes of the error page").arg(d.server.sent())));
        QVERIFY(done);
        QVERIFY(!outcome);
        QCOMPARE(filesUnder(root.path()), QStringList());
        // Ends the server's endless page after the checks.
        d.server.drop();
    }

    // A download cut before its end (the program quit or crashed): nothing sits under the
    // file's real name meanwhile, the next download of it takes that name, and what a cut
    // download of an earlier run left is swept.
    void aCutDownloadNeverHoldsTheRealName() {
        QTemporaryDir root;
        // A hidden partial file in the service's naming pattern, backdated by an hour as a
        // leftover from an earlier run would be.
        const QString stale = root.filePath(".dunap-0123456789abcdef.part");
        {
            QFile old(stale);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("half a file of an earlier run");
            QVERIFY(old.flush());
            QVERIFY(old.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                    QFileDevice::FileModificationTime));
        }
        LoopbackDownload cut(root.path());
        // The server pauses after 256 KiB of 4 MiB, leaving this download unfinished.
        cut.server.total = 4 * 1024 * 1024;
        cut.server.holdAfter = 256 * 1024;
        bool cutDone = false;
        auto first = [&]() -> QCoro::Task<void> {
            co_await MediaDownloadService::instance().downloadAndSave(nullptr, cut.address(),
                                                                      "report.pdf", false);
            cutDone = true;
        };
        auto running = first();
        QTRY_VERIFY_WITH_TIMEOUT(cut.server.holding(), 30000);
        // Waits until bytes have reached the disk, so the listing below shows the file while it is
        // still in progress.
        QTRY_VERIFY(QFileInfo(root.filePath(filesUnder(root.path()).value(0))).size() > 0);
        // Where the download stands when the program ends here: a hidden partial file only.
        const QStringList during = filesUnder(root.path());
        QVERIFY2(during.size() == 1, qPrintable(during.join(", ")));
        QVERIFY2(during.first().startsWith(".dunap-") && during.first().endsWith(".part"),
                 qPrintable(during.join(", ")));

        // The next download of the same name, while the cut one still waits.
        LoopbackDownload next(root.path());
        next.server.total = 1000;
        // A second loopback server sends the same name in full. That download takes the real name,
        // and the earlier leftover is gone afterwards.
        QVERIFY(runTask(MediaDownloadService::instance().downloadAndSave(nullptr, next.address(),
                                                                         "report.pdf", false)));
        QStringList after = filesUnder(root.path());
        QVERIFY(after.contains("report.pdf"));
        QCOMPARE(QFileInfo(root.filePath("report.pdf")).size(), 1000);
        QVERIFY(!QFile::exists(stale));
        // The cut one ends in failure and leaves nothing.
        cut.server.drop();
        QTRY_VERIFY_WITH_TIMEOUT(cutDone, 30000);
        QCOMPARE(filesUnder(root.path()), QStringList{"report.pdf"});
    }

    // An automatic download stops at its bound whatever the attachment announced: a file that
    // says it is larger, or one that never ends.
    void anAutomaticDownloadStopsAtItsBound_data() {
        QTest::addColumn<qint64>("total");  // -1: no end
        QTest::newRow("announced larger") << qint64(3 * 1024 * 1024);
        QTest::newRow("endless") << qint64(-1);
    }
    void anAutomaticDownloadStopsAtItsBound() {
        QFETCH(qint64, total);
        QTemporaryDir root;
        LoopbackDownload d(root.path());
        d.server.total = total;
        // A 1 MiB bound is passed as the fifth argument, while the server offers 3 MiB or an
        // endless stream.
        constexpr qint64 bound = 1024 * 1024;
        bool done = false;
        bool saved = true;
        auto run = [&]() -> QCoro::Task<void> {
            saved = co_await MediaDownloadService::instance().downloadAndSave(
                nullptr, d.address(), "big.iso", false, bound);
            done = true;
        };
        auto task = run();
        // The wait ends when the download gives up, or after 64 MiB as a safeguard. Reading less
        // than 8 MiB shows that the bound held.
        QVERIFY(QTest::qWaitFor([&] { return done || d.server.sent() > 64 * bound; }, 120000));
        QVERIFY2(d.server.sent() < 8 * bound, qPrintable(QString::number(d.server.sent())));
        QVERIFY(done);
        QVERIFY(!saved);
        QCOMPARE(filesUnder(root.path()), QStringList());
        d.server.drop();
    }

    // The free name is taken when the file is whole: a name taken meanwhile is not replaced.
    void aNameTakenDuringTheDownloadIsNotReplaced() {
        QTemporaryDir root;
        LoopbackDownload d(root.path());
        d.server.total = 300 * 1024;
        // The download pauses after 64 KiB of 300 KiB, and the test creates a.txt during that
        // pause.
        d.server.holdAfter = 64 * 1024;
        bool saved = false;
        auto run = [&]() -> QCoro::Task<void> {
            saved = co_await MediaDownloadService::instance().downloadAndSave(nullptr, d.address(),
                                                                              "a.txt", false);
        };
        auto task = run();
        QTRY_VERIFY_WITH_TIMEOUT(d.server.holding(), 30000);
        {
            QFile taken(root.filePath("a.txt"));
            QVERIFY(taken.open(QIODevice::WriteOnly));
            taken.write("mine");
        }
        d.server.release();
        QTRY_VERIFY_WITH_TIMEOUT(saved, 30000);
        // The finished file took the next free name, and the a.txt created meanwhile kept its
        // content.
        QCOMPARE(filesUnder(root.path()), (QStringList{"a.txt", "a_1.txt"}));
        QFile mine(root.filePath("a.txt"));
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("mine"));
        QCOMPARE(QFileInfo(root.filePath("a_1.txt")).size(), 300 * 1024);
    }

    // Automatic downloads say nothing, whatever happens; the view that asked may be gone.
    void withoutFeedbackNothingIsShown_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("result");
        QTest::newRow("saved") << 200 << true;
        QTest::newRow("refused") << 404 << false;
    }

    void withoutFeedbackNothingIsShown() {
        QFETCH(int, status);
        QFETCH(bool, result);
        QTemporaryDir root;
        auto transport = std::make_shared<RecordingTransport>();
        transport->setHandler([status](const HttpRequest&) {
            return ScriptedReply::text(status, body, "application/octet-stream");
        });
        RecordingNotice notes;
        MediaDownloadService& service = MediaDownloadService::instance();
        service.setTransport(transport);
        service.setNotice(&notes);
        service.setFolderProvider([&] {
            return MediaDownloadService::Folders{root.path(), QString()};
        });
        auto view = std::make_unique<QWidget>();
        // Without feedback, neither the 200 nor the 404 row produces a notice.
        QCOMPARE(runTask(service.downloadAndSave(view.get(), storedUrl, "a.txt", false)), result);
        QVERIFY(notes.notes.isEmpty());
        // With feedback, but the view closed before the download ended.
        QPointer<QWidget> gone = view.get();
        auto task = service.downloadAndSave(gone, storedUrl, "b.txt");
        view.reset();
        QCOMPARE(runTask(std::move(task)), result);
        QVERIFY(notes.notes.isEmpty());
        // b.txt exists only when the reply was 200.
        QCOMPARE(QFile::exists(root.filePath("b.txt")), result);
    }
};

DUNAP_TEST_MAIN(TestMediaDownloadService)
#include "tst_media_download_service.moc"
