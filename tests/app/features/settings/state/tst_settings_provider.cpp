/*
 * Checks SettingsProvider's auto-download mode against a real StorageService on a temporary SQLite
 * file. It covers which attachment kinds each mode fetches, and that setting the mode already in
 * effect neither writes nor signals. It also checks that a change is visible and signalled before
 * its write finishes, and that the stored mode survives reopening the storage. Store owns both the
 * temporary directory and the service, so a test can reopen the same database inside one
 * directory.
 */
#include <QSignalSpy>
#include <QTemporaryDir>

#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_service.h"
#include "features/settings/state/settings_provider.h"
#include "support/async_test.h"
#include "support/test_environment.h"

// Lets the mode serve as a QTest data column and as a QFETCH type.
Q_DECLARE_METATYPE(AutoDownloadMode)

namespace {
// The settings key the mode is stored under; the tests read it straight from storage to see
// whether a write happened.
const QString modeKey = QStringLiteral("dunap.auto_download_mode");

struct Store {
    QTemporaryDir dir;
    std::unique_ptr<StorageService> storage;

    Store() { open(); }
    // Releases any previous service before a new one opens the same file. Each opening also gets a
    // fresh in-memory secret store, so only what sits in the database carries over.
    void open() {
        storage.reset();
        StorageService::Options options;
        options.databasePath = dir.filePath(QStringLiteral("settings.sqlite3"));
        options.secrets = std::make_shared<MemorySecretStore>();
        storage = runTask(StorageService::init(options));
    }
};
}  // namespace

class TestSettingsProvider : public QObject {
    Q_OBJECT
  private slots:
    void kindsFetchedByThemselves_data() {
        QTest::addColumn<AutoDownloadMode>("mode");
        QTest::addColumn<QList<bool>>("imageVideoFileAudio");
        // Answers are listed in the order image, video, file, audio; of these rows only imagesOnly
        // gives different answers for different kinds.
        QTest::newRow("all") << AutoDownloadMode::all << QList<bool>{true, true, true, true};
        QTest::newRow("images only")
            << AutoDownloadMode::imagesOnly << QList<bool>{true, false, false, false};
        QTest::newRow("disabled") << AutoDownloadMode::disabled
                                  << QList<bool>{false, false, false, false};
    }
    void kindsFetchedByThemselves() {
        QFETCH(AutoDownloadMode, mode);
        QFETCH(QList<bool>, imageVideoFileAudio);
        Store store;
        SettingsProvider settings(*store.storage);
        runTask(settings.setAutoDownloadMode(mode));
        const QList<bool> answers{settings.shouldAutoDownload(ChatAttachmentKind::image),
                                  settings.shouldAutoDownload(ChatAttachmentKind::video),
                                  settings.shouldAutoDownload(ChatAttachmentKind::file),
                                  settings.shouldAutoDownload(ChatAttachmentKind::audio)};
        QCOMPARE(answers, imageVideoFileAudio);
    }

    void sameModeWritesAndNotifiesNothing() {
        Store store;
        SettingsProvider settings(*store.storage);
        // imagesOnly is the default, so setting it again is a no-op that must still report
        // success.
        QCOMPARE(settings.autoDownloadMode(), AutoDownloadMode::imagesOnly);
        QSignalSpy changed(&settings, &SettingsProvider::changed);
        QVERIFY(runTask(settings.setAutoDownloadMode(AutoDownloadMode::imagesOnly)));
        QCOMPARE(changed.size(), 0);
        // The default is never written: the key stays absent until a different mode is set.
        QVERIFY(!store.storage->settings().contains(modeKey));

        QVERIFY(runTask(settings.setAutoDownloadMode(AutoDownloadMode::all)));
        QCOMPARE(changed.size(), 1);
        // The mode is stored under its name, here "all".
        QCOMPARE(store.storage->settings().getString(modeKey), std::optional<QString>("all"));
    }

    void changeIsInEffectBeforeItIsStored() {
        Store store;
        SettingsProvider settings(*store.storage);
        AutoDownloadMode seen = AutoDownloadMode::imagesOnly;
        // Starts true so that, if the signal never fires, the check below fails as well as the
        // mode check.
        bool storedWhenNotified = true;
        connect(&settings, &SettingsProvider::changed, [&] {
            seen = settings.autoDownloadMode();
            storedWhenNotified = store.storage->settings().contains(modeKey);
        });
        // The task is only created, not run: the signal fires during this call, before the write
        // has been done.
        auto task = settings.setAutoDownloadMode(AutoDownloadMode::disabled);
        QCOMPARE(seen, AutoDownloadMode::disabled);
        QVERIFY(!storedWhenNotified);
        // Running the task afterwards completes the write.
        QVERIFY(runTask(std::move(task)));
    }

    void aNewProviderReadsTheStoredMode() {
        Store store;
        {
            SettingsProvider settings(*store.storage);
            runTask(settings.setAutoDownloadMode(AutoDownloadMode::disabled));
        }
        // Reopens the same file in the same directory, as a restart would, so the new provider can
        // only learn the mode from the database.
        store.open();
        SettingsProvider restarted(*store.storage);
        QCOMPARE(restarted.autoDownloadMode(), AutoDownloadMode::disabled);
        QVERIFY(!restarted.shouldAutoDownload(ChatAttachmentKind::image));
    }
};

DUNAP_TEST_MAIN(TestSettingsProvider)
#include "tst_settings_provider.moc"
