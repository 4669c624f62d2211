/*
 * Runs a full update through UpdateService and UpdateManager against a loopback HTTP server. init
 * builds a fake installation in a temporary folder: an app-1.1.14+8 folder, a "current" symlink to
 * it, and a tar.gz package for 1.2.0. It also points DUNAP_UPDATE_URL at the server. Each test
 * then serves a feed and package, or a broken variant, and checks the expected outcome. A good
 * update downloads with progress, is checked for size and SHA-256, and is applied by repointing
 * "current", launching the program and exiting. A bad one leaves the installation untouched. The
 * launch and exit callbacks only record their calls, so no process is started or ended.
 */
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "core/services/update_service.h"
#include "dunap/updater/update_manager.h"
#include "dunap/updater/updater_library.h"
#include "dunap/updater/velopack_app.h"
#include "support/async_test.h"
#include "support/test_environment.h"
#include "support/virtual_clock.h"
#include "test_archive.h"

using namespace dunap::updater;

namespace {

// Serves fixed bodies on loopback; large bodies go out in slices so the client sees progress.
class TinyHttpServer : public QObject {
  public:
    // Maps request path to body; any path not listed gets a 404.
    QHash<QString, QByteArray> routes;
    // Every requested path in arrival order, so a test can prove no extra or repeated requests
    // were made.
    QStringList requested;

    bool listen() {
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onRead(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system choose a free port; base() reads it back afterwards.
        return _server.listen(QHostAddress::LocalHost, 0);
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }

  private:
    void onRead(QTcpSocket* socket) {
        // Bytes are gathered per socket until the header block is complete; a request may arrive
        // in several reads.
        QByteArray& buffer = _buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n")) return;
        // Only the request line is used: its second space-separated word is the path, and value()
        // gives an empty path if it is missing.
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        // The buffer is dropped once the headers are read, so each connection answers one request.
        _buffers.remove(socket);
        const QString path = requestLine.value(1);
        requested << path;
        const auto route = routes.constFind(path);
        const QByteArray body = route != routes.constEnd() ? *route : QByteArray("not found");
        const QByteArray status = route != routes.constEnd() ? "200 OK" : "404 Not Found";
        // Content-Length and Connection: close let the client know where the body ends.
        socket->write("HTTP/1.1 " + status +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
        sendSlice(socket, body, 0);
    }

    // A QPointer is used because the socket deletes itself on disconnect while timers may still be
    // pending; a deleted socket ends the chain.
    void sendSlice(QPointer<QTcpSocket> socket, QByteArray body, qsizetype from) {
        if (!socket) return;
        // 128 KiB slices every 2 ms turn a package over 1 MiB into at least nine writes, so the
        // client reports several progress steps. An empty body is written once and closed at once.
        constexpr qsizetype slice = 128 * 1024;
        socket->write(body.mid(from, slice));
        if (from + slice >= body.size()) {
            // Called after the last slice is queued; disconnectFromHost still sends pending data
            // before closing.
            socket->disconnectFromHost();
            return;
        }
        QTimer::singleShot(2, this,
                           [this, socket, body, from] { sendSlice(socket, body, from + slice); });
    }

    QTcpServer _server;
    QHash<QTcpSocket*, QByteArray> _buffers;
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    // Gives an empty array when the file cannot be opened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // A fixed seed gives the same bytes on every run. Random data hardly compresses, which keeps
    // the package above the 1 MiB checked in init.
    QRandomGenerator generator(42);
    // fillRange writes size / 4 words; for the 1536 KiB used here that covers every byte.
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

}  // namespace

class TestUpdateEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<TinyHttpServer> server;
    QByteArray package;
    // Programs passed to the launch callback, and how often the exit callback ran.
    QStringList launched;
    int exits = 0;

    QString dir(const QString& rel) const { return tmp->path() + QLatin1Char('/') + rel; }

    // The feed holds an older 1.1.0 entry, which is below the installed version and so never
    // chosen, next to the 1.2.0 entry. The size and hash are parameters so tests can make them
    // disagree with the served package.
    void serveFeed(qint64 size, const QByteArray& sha256) {
        const QJsonObject asset{{"PackageId", "Dunap"},
                                {"Version", "1.2.0"},
                                {"Type", "Full"},
                                {"FileName", "Dunap-1.2.0-full.tar.gz"},
                                {"Size", static_cast<double>(size)},
                                {"SHA256", QString::fromLatin1(sha256)}};
        const QJsonObject older{{"PackageId", "Dunap"}, {"Version", "1.1.0"},
                                {"Type", "Full"},       {"FileName", "Dunap-1.1.0-full.tar.gz"},
                                {"Size", 10},           {"SHA256", QString(64, QLatin1Char('0'))}};
        // Both routes sit under /feed, the base that init puts in DUNAP_UPDATE_URL.
        server->routes[QStringLiteral("/feed/releases.linux.json")] =
            QJsonDocument(QJsonObject{{"Assets", QJsonArray{older, asset}}}).toJson();
        server->routes[QStringLiteral("/feed/Dunap-1.2.0-full.tar.gz")] = package;
    }

    // The installation root is the temporary "install" folder, with the program name and current
    // version matching what init builds.
    std::shared_ptr<UpdateManager> makeManager() {
        UpdateManagerOptions options;
        options.installation = Installation(dir("install"), QStringLiteral("dunap_app"));
        options.currentVersion = QStringLiteral("1.1.14+8");
        options.launch = [this](const QString& program) {
            launched << program;
            // Reports the launch as done without starting anything.
            return true;
        };
        options.exit = [this] {
            ++exits;
        };
        return std::make_shared<UpdateManager>(options);
    }

    QStringList installationEntries() const {
        // Hidden and system entries are included, so stray temporary or partial files would show
        // up in the comparisons.
        return QDir(dir("install"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    }

  private slots:
    void init() {
        // Reset first so each test starts with the library uninitialised.
        UpdaterLibrary::resetForTesting();
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        QDir().mkpath(dir("install/app-1.1.14+8/data"));
        QFile program(dir("install/app-1.1.14+8/dunap_app"));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\n");
        program.close();
        program.setPermissions(program.permissions() | QFileDevice::ExeOwner);
        // A relative symlink to the running version; applying an update must repoint it.
        QVERIFY(QFile::link(QStringLiteral("app-1.1.14+8"), dir("install/current")));

        // The package holds an executable program, a folder, a large random file and a version
        // marker that the test reads back through "current".
        QVERIFY(writeTarGz(dir("package.tar.gz"),
                           {{"dunap_app", ArchiveEntry::File, "#!/bin/sh\necho 1.2.0\n", {}, 0755},
                            {"data", ArchiveEntry::Folder, {}, {}, 0755},
                            {"data/app.so", ArchiveEntry::File, randomBytes(1536 * 1024), {}, 0755},
                            {"data/version.txt", ArchiveEntry::File, "1.2.0", {}, 0644}}));
        package = readAll(dir("package.tar.gz"));
        QVERIFY(package.size() > 1024 * 1024);

        server = std::make_unique<TinyHttpServer>();
        QVERIFY(server->listen());
        qputenv("DUNAP_UPDATE_URL", (server->base() + QStringLiteral("/feed")).toUtf8());
        launched.clear();
        exits = 0;
    }

    void cleanup() {
        qunsetenv("DUNAP_UPDATE_URL");
        // The server goes before the folder, which cannot be removed while it is still in use.
        server.reset();
        tmp.reset();
    }

    void downloadsVerifiesAndSwapsTheInstallation() {
        serveFeed(package.size(),
                  QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
        VirtualClock clock;
        UpdateService service(makeManager(), clock);
        QList<int> progress;
        // Progress is sampled on each change signal while a download runs.
        connect(&service, &UpdateService::changed, this, [&] {
            if (service.isDownloading()) progress << service.downloadProgress();
        });

        runTask(service.checkForUpdates());
        QCOMPARE(service.errorMessage(), std::nullopt);
        QVERIFY(service.isUpdateReady());
        QCOMPARE(service.newVersion(), std::optional<QString>(QStringLiteral("1.2.0")));
        QCOMPARE(service.downloadProgress(), 100);
        // At least three samples with the first at 0, never decreasing, and one strictly between 0
        // and 100. A jump straight to 100 would fail this.
        QVERIFY(progress.size() >= 3);
        QCOMPARE(progress.first(), 0);
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        QVERIFY2(
            std::any_of(progress.begin(), progress.end(), [](int p) { return p > 0 && p < 100; }),
            "no progress between the start and the end");
        // The check has already stored the download under packages/ but does not apply it.
        QVERIFY(QFileInfo::exists(dir("install/packages/Dunap-1.2.0-full.tar.gz")));
        QCOMPARE(QFile::symLinkTarget(dir("install/current")),
                 dir("install/app-1.1.14+8"));  // not yet

        runTask(service.applyUpdatesAndRestart());
        QCOMPARE(service.errorMessage(), std::nullopt);
        QCOMPARE(QFile::symLinkTarget(dir("install/current")), dir("install/app-1.2.0"));
        // Read through the symlink, so it proves "current" now leads to the new files.
        QCOMPARE(readAll(dir("install/current/data/version.txt")), QByteArray("1.2.0"));
        // The new program is started through "current", not through its versioned folder.
        QCOMPARE(launched, QStringList{dir("install/current/dunap_app")});
        QCOMPARE(exits, 1);
        // The running version stays until the next start.
        QVERIFY(QFileInfo::exists(dir("install/app-1.1.14+8/dunap_app")));
        QCOMPARE(server->requested,
                 (QStringList{"/feed/releases.linux.json", "/feed/Dunap-1.2.0-full.tar.gz"}));
    }

    void badPackagesAreRefused_data() {
        // Added to the real size in the feed. +10 makes the feed claim more than is served, so the
        // download is short; -10 makes it claim less, so the download runs over.
        QTest::addColumn<int>("sizeDelta");
        QTest::addColumn<bool>("wrongHash");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong SHA-256")
            << 0 << true << "The downloaded update failed its SHA-256 check";
        QTest::newRow("shorter than the feed says")
            << 10 << false
            << "The downloaded update has the wrong size (%1 bytes, the release feed says %2)";
        QTest::newRow("longer than the feed says")
            << -10 << false << "The downloaded update is larger than the release feed says";
    }

    void badPackagesAreRefused() {
        QFETCH(int, sizeDelta);
        QFETCH(bool, wrongHash);
        QFETCH(QString, error);
        const qint64 size = package.size() + sizeDelta;
        const QByteArray hash =
            wrongHash ? QCryptographicHash::hash("other", QCryptographicHash::Sha256).toHex()
                      : QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex();
        serveFeed(size, hash);
        // Fills in the placeholders: with a 1,200,000-byte package and sizeDelta 10, the text
        // reads "(1200000 bytes, the release feed says 1200010)".
        if (error.contains(QLatin1String("%1"))) error = error.arg(package.size()).arg(size);

        VirtualClock clock;
        UpdateService service(makeManager(), clock);
        runTask(service.checkForUpdates());
        QCOMPARE(service.errorMessage(), std::optional<QString>(error));
        QVERIFY(!service.isUpdateReady());
        QVERIFY(!service.isDownloading());

        // Nothing is kept, and nothing can be applied.
        runTask(service.applyUpdatesAndRestart());
        // A refused download leaves nothing to apply, so applying fails with its own message.
        QCOMPARE(service.errorMessage(),
                 std::optional<QString>(QStringLiteral("No update has been downloaded")));
        QCOMPARE(QFile::symLinkTarget(dir("install/current")), dir("install/app-1.1.14+8"));
        QCOMPARE(QDir(dir("install/packages")).entryList(QDir::Files | QDir::Hidden),
                 QStringList());
        // packages/ exists but is empty, and no app-1.2.0 folder or partial file remains.
        QCOMPARE(installationEntries(), (QStringList{"app-1.1.14+8", "current", "packages"}));
        QVERIFY(launched.isEmpty());
        QCOMPARE(exits, 0);
    }

    void startHookBringsTheLibraryUpAndTheServiceSetsTheFeedAlone() {
        VelopackApp::resetForTesting();
        // A second run must be harmless.
        VelopackApp::run();
        VelopackApp::run();
        QVERIFY(VelopackApp::hasRun());
        // Library start-up is deferred to the event loop, so it has happened only after
        // processEvents.
        QVERIFY(!UpdaterLibrary::isInitialized());  // the hook does not hold up the start
        QCoreApplication::processEvents();
        QVERIFY(UpdaterLibrary::isInitialized());

        const auto manager = makeManager();
        // The hook has already brought the library up, so a direct initialize on the manager
        // throws.
        QVERIFY_THROWS_EXCEPTION(AlreadyInitializedError,
                                 runTask(manager->initialize(server->base())));
        serveFeed(package.size(),
                  QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
        VirtualClock clock;
        UpdateService service(manager, clock);
        // Initialising the service afterwards must still work, and after the event loop runs it
        // reports the installed version.
        service.initialize();
        QCoreApplication::processEvents();
        QCOMPARE(service.currentVersion(), std::optional<QString>(QStringLiteral("1.1.14+8")));
        runTask(service.checkForUpdates());
        QCOMPARE(service.errorMessage(), std::nullopt);
        QVERIFY(service.isUpdateReady());
        // Reset so the run state does not leak into later tests.
        VelopackApp::resetForTesting();
    }

    // Ended while it arrives, as REST replies are: a feed never fills memory.
    void oversizedFeedIsRefused() {
        // 9 MiB of spaces, above the 8388608-byte (8 MiB) limit named in the expected message.
        server->routes[QStringLiteral("/feed/releases.linux.json")] =
            QByteArray(9 * 1024 * 1024, ' ');
        VirtualClock clock;
        UpdateService service(makeManager(), clock);
        runTask(service.checkForUpdates());
        QCOMPARE(service.errorMessage(),
                 std::optional<QString>(QStringLiteral(
                     "The release feed could not be loaded: it is larger than 8388608 bytes")));
        QVERIFY(!service.isUpdateReady());
    }

    void missingFeedIsAnError() {
        // No routes are set, so the feed request gets a 404.
        VirtualClock clock;
        UpdateService service(makeManager(), clock);
        runTask(service.checkForUpdates());
        QVERIFY(service.errorMessage().value_or(QString()).startsWith(
            QLatin1String("The release feed could not be loaded: ")));
        QVERIFY(!service.isChecking());
        // A failed check creates no packages folder and leaves only the original installation
        // entries.
        QCOMPARE(installationEntries(), (QStringList{"app-1.1.14+8", "current"}));
    }
};

DUNAP_TEST_MAIN(TestUpdateEndToEnd)
#include "tst_update_end_to_end.moc"
