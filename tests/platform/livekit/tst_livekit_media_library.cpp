#include <dlfcn.h>

#include <QFile>
#include <QLibrary>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include "livekit/livekit.h"
#include "livekit/media_library.h"
#include "support/async_test.h"
#include "support/pool_hold.h"
#include "test_definitions.h"

using namespace livekit;

namespace {

bool isMapped(const QString& path) {
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

template <typename T>
T fakeLibraryFunction(const char* name) {
    return reinterpret_cast<T>(QLibrary(QString::fromUtf8(fakeMediaLibrary)).resolve(name));
}

QStringList& fakeLibraryLog() {
    return *fakeLibraryFunction<QStringList* (*)()>("fake_media_log")();
}

QCoro::Task<void> connectRoom(std::shared_ptr<Room> room) {
    co_await room->connect(QStringLiteral("wss://media.test"), QStringLiteral("tok"));
}

}  // namespace

class TestLivekitMediaLibrary : public QObject {
    Q_OBJECT

  private slots:
    void brokenLibraryFailsAsAnUnavailableLayer_data() {
        QTest::addColumn<QString>("library");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("not a library") << QStringLiteral("text");
        QTest::newRow("no entry point") << QString::fromUtf8(fakeMediaLibraryWithoutEntry);
        QTest::newRow("another version") << QString::fromUtf8(fakeMediaLibraryOfOtherVersion);
    }
    void brokenLibraryFailsAsAnUnavailableLayer() {
        QFETCH(QString, library);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString path = library;
        if (library == QLatin1String("missing")) path = dir.filePath(QStringLiteral("media.so"));
        if (library == QLatin1String("text")) {
            path = dir.filePath(QStringLiteral("media.so"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a shared object\n");
        }
        MediaClient client = libraryMediaClient(path);

        auto room = client.roomFactory->create({});
        try {
            runTask(connectRoom(room));
            QFAIL("a join without the media library connected");
        } catch (const LiveKitException& e) {
            QVERIFY2(e.message().startsWith(QStringLiteral(
                         "The media library could not be loaded, voice channels cannot be "
                         "joined: ")),
                     qPrintable(e.message()));
        }
        QCOMPARE(room->connectionState(), ConnectionState::Disconnected);
        QVERIFY(runTask(client.mediaDevices->audioInputs()).isEmpty());
        QVERIFY_THROWS_EXCEPTION(LiveKitException,
                                 runTask(client.mediaDevices->selectAudioInput({})));
        QVERIFY(runTask(client.desktopCapturer->getSources({SourceType::Screen}, {})).isEmpty());
        runTask(NoiseFilterProcessor::resolveOffUiThread());
        QVERIFY(!NoiseFilterProcessor::isSupported());
    }

    // Runs first among the tests of the good library: nothing of it is loaded before.
    void joinLoadsTheLibraryOffTheUiThread() {
        const QString path = QString::fromUtf8(fakeMediaLibrary);
        MediaClient client = libraryMediaClient(path);
        AudioCaptureOptions microphone;
        microphone.deviceId = QStringLiteral("mic-1");
        RoomOptions options;
        options.defaultAudioCaptureOptions = microphone;
        auto room = client.roomFactory->create(options);
        QVERIFY2(!isMapped(path), "the library was loaded before a room connected");

        runTask(connectRoom(room));
        QVERIFY(isMapped(path));
        QVERIFY(fakeLibraryFunction<Qt::HANDLE (*)()>("fake_media_load_thread")() !=
                QThread::currentThreadId());
        QCOMPARE(fakeLibraryLog(),
                 (QStringList{QStringLiteral("client"), QStringLiteral("create mic-1"),
                              QStringLiteral("connect wss://media.test tok")}));
        // The first use's set-up ran on the loading worker, before the layer was made.
        QCOMPARE(fakeLibraryFunction<int (*)()>("fake_media_prepared")(), 1);
        QVERIFY(fakeLibraryFunction<Qt::HANDLE (*)()>("fake_media_prepare_thread")() !=
                QThread::currentThreadId());
        QCOMPARE(room->connectionState(), ConnectionState::Connected);
        QCOMPARE(room->signalRttMs(), 42);
        runTask(room->setAudioInputDevice({QStringLiteral("mic-2"), {}, {}, {}}));
        QCOMPARE(fakeLibraryLog().last(), QStringLiteral("room input mic-2"));

        // Once loaded, a room is the library's own from the start.
        fakeLibraryLog().clear();
        auto second = client.roomFactory->create({});
        QCOMPARE(fakeLibraryLog(), QStringList{QStringLiteral("create ")});
        QCOMPARE(second->signalRttMs(), 42);
    }

    // Loading ahead of the first use (after sign-in) sets the layer up on a worker and makes
    // none of its objects; the join that follows finds it ready and sets up nothing again.
    void prepareLoadsAheadOfTheFirstUse() {
        MediaClient client = libraryMediaClient(QString::fromUtf8(fakeMediaLibrary));
        QVERIFY(client.prepare);
        auto prepared = fakeLibraryFunction<int (*)()>("fake_media_prepared");
        const int before = prepared();
        fakeLibraryLog().clear();
        client.prepare();
        QTRY_COMPARE_WITH_TIMEOUT(prepared(), before + 1, 60000);
        QVERIFY(fakeLibraryFunction<Qt::HANDLE (*)()>("fake_media_prepare_thread")() !=
                QThread::currentThreadId());
        client.prepare();
        auto room = client.roomFactory->create({});
        runTask(connectRoom(room));
        QCOMPARE(prepared(), before + 1);
        QCOMPARE(fakeLibraryLog(), (QStringList{QStringLiteral("client"), QStringLiteral("create "),
                                                QStringLiteral("connect wss://media.test tok")}));
    }

    void leftBeforeTheLoadEndsDoesNotConnect() {
        MediaClient client = libraryMediaClient(QString::fromUtf8(fakeMediaLibrary));
        fakeLibraryLog().clear();
        auto room = client.roomFactory->create({});
        // The pool's threads are held until the room is left, so the load cannot end first
        // (the library is already in the process from earlier tests and would load at once).
        PoolHold hold;
        bool failed = false;
        auto joining = [](std::shared_ptr<Room> room, bool& failed) -> QCoro::Task<void> {
            try {
                co_await connectRoom(room);
            } catch (const LiveKitException&) {
                failed = true;
            }
        }(room, failed);
        runTask(room->dispose());
        hold.release();
        runTask(std::move(joining));
        QVERIFY(hold.releaseAndWait());
        QVERIFY(failed);
        QCOMPARE(fakeLibraryLog().filter(QStringLiteral("connect")), QStringList{});
    }

    void devicesAndScreensForwardToTheLibrary() {
        MediaClient client = libraryMediaClient(QString::fromUtf8(fakeMediaLibrary));
        QSignalSpy listChanged(client.mediaDevices.get(), &MediaDevices::deviceListChanged);
        QCOMPARE(client.mediaDevices->systemDefault(QStringLiteral("audioinput")), std::nullopt);

        const QList<MediaDevice> inputs = runTask(client.mediaDevices->audioInputs());
        QCOMPARE(inputs.size(), 1);
        QCOMPARE(inputs.first().deviceId, QStringLiteral("mic-1"));
        QCOMPARE(client.mediaDevices->systemDefault(QStringLiteral("audioinput")),
                 std::optional<QString>(QStringLiteral("audioinput-default")));
        runTask(client.mediaDevices->selectAudioInput(inputs.first()));
        QCOMPARE(fakeLibraryLog().last(), QStringLiteral("select input mic-1"));
        auto* devices = fakeLibraryFunction<MediaDevices* (*)()>("fake_media_devices")();
        emit devices->deviceListChanged(inputs);
        QCOMPARE(listChanged.size(), 1);

        QVERIFY(!client.desktopCapturer->excludesCallAudioFromCapture());
        const auto sources = runTask(client.desktopCapturer->getSources({SourceType::Screen}, {}));
        QCOMPARE(sources.size(), 1);
        QCOMPARE(sources.first().id, QStringLiteral("screen-1"));
        QVERIFY(client.desktopCapturer->excludesCallAudioFromCapture());
    }

    // The capturer refreshes thumbnails only while it is listened to.
    void thumbnailsAreWatchedOnlyWhileListenedTo() {
        MediaClient client = libraryMediaClient(QString::fromUtf8(fakeMediaLibrary));
        runTask(client.desktopCapturer->getSources({SourceType::Screen}, {}));
        auto* capturer = fakeLibraryFunction<DesktopCapturer* (*)()>("fake_media_capturer")();
        auto watched = fakeLibraryFunction<bool (*)()>("fake_media_thumbnails_watched");
        QVERIFY(!watched());

        QSignalSpy* spy =
            new QSignalSpy(client.desktopCapturer.get(), &DesktopCapturer::thumbnailChanged);
        QVERIFY(watched());
        DesktopSource source;
        source.id = QStringLiteral("screen-1");
        emit capturer->thumbnailChanged(source);
        QCOMPARE(spy->size(), 1);

        delete spy;
        QVERIFY(!watched());
    }

    // The real library binds every symbol against the application library's interfaces and
    // hands out its layer.
    void realLibraryLoads() {
        const QString path = QString::fromUtf8(realMediaLibrary);
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Media library not loaded")));
        MediaClient client = libraryMediaClient(path);
        const QByteArray display = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        // With no display the X11 capturer lists nothing, without asking the display.
        const auto sources = runTask(client.desktopCapturer->getSources({SourceType::Screen}, {}));
        if (!display.isEmpty()) qputenv("DISPLAY", display);
        QVERIFY(sources.isEmpty());
        QVERIFY(isMapped(path));
        NoiseFilterProcessor::setFactory({});
    }

    void noiseFilterComesFromTheLibrary() {
        libraryMediaClient(QString::fromUtf8(fakeMediaLibrary));
        runTask(NoiseFilterProcessor::resolveOffUiThread());
        QVERIFY(NoiseFilterProcessor::isSupported());
        QVERIFY(NoiseFilterProcessor::create() != nullptr);
        NoiseFilterProcessor::setFactory({});
    }
};

QTEST_MAIN(TestLivekitMediaLibrary)
#include "tst_livekit_media_library.moc"
