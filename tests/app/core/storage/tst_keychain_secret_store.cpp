#include <qt6keychain/keychain.h>

#include <QPointer>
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
        auto counting = std::make_shared<CountingSecretStore>(
            std::make_shared<KeychainSecretStore>(QStringLiteral("Dunap (test)"), 50ms, keychain.starter()));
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
};

DUNAP_TEST_MAIN(TestKeychainSecretStore)
#include "tst_keychain_secret_store.moc"
