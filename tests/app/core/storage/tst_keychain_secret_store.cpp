#include <qt6keychain/keychain.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include "core/storage/keychain_secret_store.h"
#include "core/storage/storage_service.h"
#include "support/async_test.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_environment.h"

using namespace std::chrono_literals;

namespace {

// A keychain backend that keeps each job by its raw pointer, as libsecret does on the GLib
// loop, and answers only when the test says so: after the store has given up.
class LateKeychain {
  public:
    KeychainSecretStore::JobStarter starter() {
        return [this](QKeychain::Job* job) {
            _pending << job;
            watched << job;
        };
    }
    // The late answer: a call back into every job that was started.
    void answerAll() {
        for (QKeychain::Job* job : std::exchange(_pending, {}))
            job->emitFinishedWithError(QKeychain::OtherError, QStringLiteral("late answer"));
    }
    int pending() const { return int(_pending.size()); }

    QList<QPointer<QKeychain::Job>> watched;

  private:
    QList<QKeychain::Job*> _pending;
};

// Forwards to a store and counts the calls that have ended, answered or given up.
class CountingSecretStore final : public SecretStore {
  public:
    explicit CountingSecretStore(std::shared_ptr<SecretStore> inner) : _inner(std::move(inner)) {}
    QCoro::Task<std::optional<QString>> read(const QString& key) override {
        const QString name = key;
        Ended ended{this};
        co_return co_await _inner->read(name);
    }
    QCoro::Task<void> write(const QString& key, const QString& value) override {
        const QString name = key, text = value;
        Ended ended{this};
        co_await _inner->write(name, text);
    }
    QCoro::Task<void> remove(const QString& key) override {
        const QString name = key;
        Ended ended{this};
        co_await _inner->remove(name);
    }
    int ended = 0;

  private:
    struct Ended {
        CountingSecretStore* store;
        ~Ended() { ++store->ended; }
    };
    std::shared_ptr<SecretStore> _inner;
};

bool allAlive(const QList<QPointer<QKeychain::Job>>& jobs) {
    return std::all_of(jobs.begin(), jobs.end(), [](const auto& job) { return !job.isNull(); });
}

bool allFreed(const QList<QPointer<QKeychain::Job>>& jobs) {
    return std::all_of(jobs.begin(), jobs.end(), [](const auto& job) { return job.isNull(); });
}

}  // namespace

class TestKeychainSecretStore : public QObject {
    Q_OBJECT

  private slots:
    void jobOutlivesTheTimeLimitUntilItAnswers_data() {
        QTest::addColumn<QString>("call");
        QTest::newRow("read") << QStringLiteral("read");
        QTest::newRow("write") << QStringLiteral("write");
        QTest::newRow("remove") << QStringLiteral("remove");
    }

    void jobOutlivesTheTimeLimitUntilItAnswers() {
        QFETCH(QString, call);
        LateKeychain keychain;
        KeychainSecretStore store(QStringLiteral("Dunap (test)"), 50ms, keychain.starter());
        bool threw = false;
        try {
            if (call == "read") runTask(store.read(QStringLiteral("dunap.access_token")));
            if (call == "write")
                runTask(store.write(QStringLiteral("dunap.access_token"), QStringLiteral("t")));
            if (call == "remove") runTask(store.remove(QStringLiteral("dunap.access_token")));
        } catch (const std::exception&) {
            threw = true;
        }
        QVERIFY2(threw, "a keychain that does not answer in time is a failure");
        QCOMPARE(keychain.watched.size(), 1);
        // Given up, but still held by the backend: nothing may free it yet.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drainEvents();
        QVERIFY(allAlive(keychain.watched));
        keychain.answerAll();
        QTRY_VERIFY(allFreed(keychain.watched));
    }

    // An answer that arrives in the same turn of the event loop as the time limit: whichever
    // wins, nothing touches a finished wait and the job goes.
    void answerAtTheTimeLimit() {
        QList<QPointer<QKeychain::Job>> jobs;
        KeychainSecretStore store(QStringLiteral("Dunap (test)"), 50ms, [&](QKeychain::Job* job) {
            jobs << job;
            QTimer::singleShot(50ms, job, [job] {
                job->emitFinishedWithError(QKeychain::EntryNotFound, QStringLiteral("none"));
            });
        });
        for (int i = 0; i < 5; ++i) {
            try {
                runTask(store.read(QStringLiteral("dunap.access_token")));
            } catch (const std::exception&) {
            }
        }
        QCOMPARE(jobs.size(), 5);
        QTRY_VERIFY(allFreed(jobs));
    }

    void silentKeychainAtStartLeavesTheRunOnMemory() {
        QTemporaryDir dir;
        LateKeychain keychain;
        LogCapture log;
        StorageService::Options options;
        options.databasePath = dir.filePath(QStringLiteral("settings.sqlite3"));
        auto counting = std::make_shared<CountingSecretStore>(std::make_shared<KeychainSecretStore>(
            QStringLiteral("Dunap (test)"), 50ms, keychain.starter()));
        options.secrets = counting;
        auto storage = runTask(StorageService::init(options));
        QVERIFY(!storage->getAccessToken());
        QVERIFY(log.contains(QStringLiteral(
            "StorageService: keychain unavailable, tokens are kept for this run only")));
        // The session of this run is kept in memory, without asking the keychain again.
        runTask(storage->storeSession(QStringLiteral("a1"), QStringLiteral("r1"),
                                      QStringLiteral("u1"), QStringLiteral("alice"), std::nullopt));
        QCOMPARE(storage->getAccessToken(), std::optional<QString>(QStringLiteral("a1")));
        // The read, then the two removals asked in the background; each gives up in turn.
        QTRY_COMPARE(keychain.watched.size(), 3);
        // Once the store has given up on all three (each after its own time limit), the jobs
        // must still be there for the late answer.
        QTRY_COMPARE(counting->ended, 3);
        QVERIFY(allAlive(keychain.watched));
        // The keychain wakes up long after: every job it still held answers and goes.
        keychain.answerAll();
        QTRY_VERIFY(allFreed(keychain.watched));
        QCOMPARE(storage->getAccessToken(), std::optional<QString>(QStringLiteral("a1")));
    }

    // Where GLib and libdbus would find a session bus, the keychain is asked; where none of
    // them is there, it is not.
    void sessionBusMayAnswer_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("answers");
        QTest::newRow("nothing") << QString() << false;
        QTest::newRow("an address") << QStringLiteral("address") << true;
        QTest::newRow("the runtime folder's bus") << QStringLiteral("runtime") << true;
        QTest::newRow("no runtime folder, the cache folder's bus")
            << QStringLiteral("cache") << true;
        QTest::newRow("dbus-launch on the path") << QStringLiteral("launcher") << true;
        QTest::newRow("dbus-launch there but not runnable")
            << QStringLiteral("plain file") << false;
    }
    void sessionBusMayAnswer() {
#if !defined(Q_OS_UNIX) || defined(Q_OS_MACOS)
        QSKIP("the keychain is reached without a session bus here");
#endif
        QFETCH(QString, given);
        QFETCH(bool, answers);
        if (!answers && QFileInfo(QStringLiteral("/usr/bin/dbus-launch")).isExecutable())
            QSKIP("this machine can start a session bus");
        QTemporaryDir root;
        for (const char* folder : {"runtime", "cache", "bin"})
            QVERIFY(QDir(root.path()).mkdir(folder));
        const auto touch = [&](const QString& path, bool runnable) {
            QFile file(root.filePath(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (runnable) file.setPermissions(file.permissions() | QFileDevice::ExeUser);
        };
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                           root.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"),
                           root.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("PATH"), root.filePath(QStringLiteral("bin")));
        if (given == QLatin1String("address"))
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                               QStringLiteral("unix:path=/nowhere"));
        if (given == QLatin1String("runtime")) touch(QStringLiteral("runtime/bus"), false);
        if (given == QLatin1String("cache")) {
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            touch(QStringLiteral("cache/bus"), false);
        }
        if (given == QLatin1String("launcher")) touch(QStringLiteral("bin/dbus-launch"), true);
        if (given == QLatin1String("plain file")) touch(QStringLiteral("bin/dbus-launch"), false);
        QCOMPARE(KeychainSecretStore::sessionBusMayAnswer(environment), answers);
    }

    // With no session bus the start goes on signed out at once, its tokens in memory.
    void noSessionBusAtStartLeavesTheRunOnMemory() {
#if !defined(Q_OS_UNIX) || defined(Q_OS_MACOS)
        QSKIP("the keychain is reached without a session bus here");
#endif
        if (QFileInfo(QStringLiteral("/usr/bin/dbus-launch")).isExecutable())
            QSKIP("this machine can start a session bus");
        QTemporaryDir dir;
        const QString emptyPath = dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(emptyPath));
        const QList<QByteArray> names = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "PATH",
                                         "DUNAP_SECRET_STORE"};
        QList<QByteArray> saved;
        for (const QByteArray& name : names) saved << qgetenv(name.constData());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DUNAP_SECRET_STORE");
        qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
        qputenv("PATH", emptyPath.toLocal8Bit());
        LogCapture log;
        StorageService::Options options;
        options.databasePath = dir.filePath(QStringLiteral("settings.sqlite3"));
        auto storage = runTask(StorageService::init(options));
        for (int i = 0; i < names.size(); ++i) qputenv(names[i].constData(), saved[i]);
        QVERIFY(!storage->getAccessToken());
        QVERIFY(
            log.contains(QStringLiteral("StorageService: keychain unavailable, tokens are kept "
                                        "for this run only: Exception: no session bus")));
        runTask(storage->storeSession(QStringLiteral("a1"), QStringLiteral("r1"),
                                      QStringLiteral("u1"), QStringLiteral("alice"), std::nullopt));
        QCOMPARE(storage->getAccessToken(), std::optional<QString>(QStringLiteral("a1")));
    }
};

DUNAP_TEST_MAIN(TestKeychainSecretStore)
#include "tst_keychain_secret_store.moc"
