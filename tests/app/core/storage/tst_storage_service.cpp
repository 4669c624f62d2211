#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "core/storage/local_cache_service.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"
#include "core/storage/storage_service.h"
#include "support/async_test.h"
#include "support/log_capture.h"
#include "support/test_environment.h"

using Counts = QHash<QString, int>;
using IdSet = QSet<QString>;
Q_DECLARE_METATYPE(AutoDownloadMode)

class TestStorageService : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::shared_ptr<MemorySecretStore> _secrets;
    std::unique_ptr<StorageService> _storage;

    QString dbPath() const { return _dir.filePath(QStringLiteral("settings.sqlite3")); }

    std::unique_ptr<StorageService> open() {
        StorageService::Options options;
        options.databasePath = dbPath();
        options.secrets = _secrets;
        return runTask(StorageService::init(options));
    }

    void reopen() {
        _storage.reset();
        _storage = open();
    }

    SettingsStore& raw() { return _storage->settings(); }
    // Stores `key`'s owner beside a value of one owner, as earlier versions did.
    void own(const QString& key, const QString& userId = QStringLiteral("u-1")) {
        QVERIFY(raw().setString(key + QStringLiteral(".owner"), userId));
    }
    // The entry of one account under a per-user key.
    QJsonValue entryOf(const QString& key, const QString& userId) {
        return QJsonDocument::fromJson(raw().getString(key).value_or(QString()).toUtf8())
            .object()
            .value(userId);
    }

    // Makes the settings file refuse every write of `key`, or (empty) take writes again: a
    // second connection to it adds triggers that abort the write, or drops them.
    void refuseWritesOf(const QString& key) {
        const QString name = QStringLiteral("refusing-writes");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(dbPath());
            QVERIFY(db.open());
            QSqlQuery q(db);
            for (const char* when : {"INSERT", "UPDATE"}) {
                const QString trigger = QStringLiteral("refuse_%1").arg(when).toLower();
                QVERIFY(q.exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(trigger)));
                if (key.isEmpty()) continue;
                QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON kv WHEN NEW.key = "
                                              "'%3' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                   .arg(trigger, when, key)));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

  private slots:
    void init() {
        QFile::remove(dbPath());
        QFile::remove(dbPath() + QStringLiteral("-wal"));
        QFile::remove(dbPath() + QStringLiteral("-shm"));
        _secrets = std::make_shared<MemorySecretStore>();
        _storage = open();
        // Counts and muted ids are a signed-in user's.
        QVERIFY(runTask(_storage->setAccessToken(QStringLiteral("a"))));
        QVERIFY(raw().setString(StorageKeys::userId, QStringLiteral("u-1")));
    }

    void cleanup() { _storage.reset(); }

    void unreadCountsReading_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<Counts>("expected");
        QTest::newRow("upper case id with trailing blank")
            << QStringLiteral("{\"ABC-1 \":3}") << Counts{{"abc-1", 3}};
        QTest::newRow("empty text") << QString() << Counts{};
        QTest::newRow("not JSON") << QStringLiteral("{oops") << Counts{};
        QTest::newRow("an array") << QStringLiteral("[1,2]") << Counts{};
        QTest::newRow("one value is not a number")
            << QStringLiteral("{\"a\":1,\"b\":\"2\"}") << Counts{};
        QTest::newRow("a null value") << QStringLiteral("{\"a\":null}") << Counts{};
        QTest::newRow("a nested object") << QStringLiteral("{\"a\":{\"b\":1}}") << Counts{};
        QTest::newRow("fractions are truncated")
            << QStringLiteral("{\"a\":2.9,\"b\":-1.5}") << Counts{{"a", 2}, {"b", -1}};
        QTest::newRow("empty object") << QStringLiteral("{ }") << Counts{};
        // Sorted, "A" would come first; in the text it comes last and must win.
        QTest::newRow("collision: the later key wins")
            << QStringLiteral("{\"a \":5, \"A\":1}") << Counts{{"a", 1}};
        QTest::newRow("collision through an escaped key")
            << QStringLiteral("{\"a\":2,\"\\u0041\":7}") << Counts{{"a", 7}};
        QTest::newRow("a count beyond int saturates")
            << QStringLiteral("{\"a\":1e20}") << Counts{{"a", std::numeric_limits<int>::max()}};
    }

    void unreadCountsReading() {
        QFETCH(QString, stored);
        QFETCH(Counts, expected);
        for (const QString& key : {StorageKeys::unreadChannelCounts, StorageKeys::unreadDmCounts}) {
            if (stored.isNull()) {
                QVERIFY(raw().remove(key));
            } else {
                const QJsonObject entries{{"u-1", stored}};
                QVERIFY(raw().setString(key, QJsonDocument(entries).toJson()));
            }
        }
        QCOMPARE(_storage->getChannelUnreads(), expected);
        QCOMPARE(_storage->getDmUnreads(), expected);
    }

    void unreadCountsWriting() {
        QVERIFY(runTask(_storage->setChannelUnreads({{" Chan-A ", 4}, {"b", 0}})));
        QVERIFY(runTask(_storage->setDmUnreads({{"DM", 2}})));
        const auto stored = QJsonDocument::fromJson(
            entryOf(StorageKeys::unreadChannelCounts, "u-1").toString().toUtf8());
        QCOMPARE(stored.object(), (QJsonObject{{"chan-a", 4}, {"b", 0}}));
        reopen();
        QCOMPARE(_storage->getChannelUnreads(), (Counts{{"chan-a", 4}, {"b", 0}}));
        QCOMPARE(_storage->getDmUnreads(), (Counts{{"dm", 2}}));
    }

    void mutedSets() {
        QVERIFY(raw().setStringList(StorageKeys::mutedServers, {" SRV-1 ", "srv-1", "Two"}));
        own(StorageKeys::mutedServers);
        reopen();  // an earlier version's list becomes its owner's entry
        QCOMPARE(_storage->getMutedServers(), (IdSet{"srv-1", "two"}));
        QVERIFY(runTask(_storage->setMutedChannels({" Ch-1", "ch-2 "})));
        QCOMPARE(entryOf(StorageKeys::mutedChannels, "u-1"),
                 QJsonValue(QJsonArray{"ch-1", "ch-2"}));
        QCOMPARE(_storage->getMutedChannels(), (IdSet{"ch-1", "ch-2"}));
        QCOMPARE(_storage->getMutedServers().size(), 2);
        reopen();
        QCOMPARE(_storage->getMutedChannels(), (IdSet{"ch-1", "ch-2"}));
    }

    // Counts and muted ids stay with the user who stored them.
    void perUserValuesAreTheirOwners_data() {
        QTest::addColumn<QString>("storedBy");  // the owner beside the values; null: none
        QTest::addColumn<QString>("signedIn");  // the user id at the start; null: signed out
        QTest::addColumn<QString>("reader");    // the user id when they are read; null: none
        QTest::addColumn<bool>("shown");
        const QString u1 = QStringLiteral("u-1"), u2 = QStringLiteral("u-2"), none;
        QTest::newRow("the owner") << u1 << u1 << u1 << true;
        QTest::newRow("the owner, id in another case") << QString(" U-1 ") << u1 << u1 << true;
        QTest::newRow("another account") << u1 << u2 << u2 << false;
        QTest::newRow("the owner signs in after another account") << u1 << u2 << u1 << true;
        QTest::newRow("signed out") << u1 << u1 << none << false;
        QTest::newRow("stored before owners, its user still signed in") << none << u1 << u1 << true;
        QTest::newRow("stored before owners, signed out at the start")
            << none << none << u1 << false;
    }
    void perUserValuesAreTheirOwners() {
        QFETCH(QString, storedBy);
        QFETCH(QString, signedIn);
        QFETCH(QString, reader);
        QFETCH(bool, shown);
        const QStringList keys = {StorageKeys::unreadChannelCounts, StorageKeys::unreadDmCounts,
                                  StorageKeys::mutedServers, StorageKeys::mutedChannels};
        QVERIFY(raw().setString(StorageKeys::unreadChannelCounts, "{\"c-1\":2}"));
        QVERIFY(raw().setString(StorageKeys::unreadDmCounts, "{\"d-1\":3}"));
        QVERIFY(raw().setStringList(StorageKeys::mutedServers, {"s-1"}));
        QVERIFY(raw().setStringList(StorageKeys::mutedChannels, {"c-1"}));
        for (const QString& key : keys) {
            if (storedBy.isNull())
                QVERIFY(raw().remove(key + ".owner"));
            else
                own(key, storedBy);
        }
        if (signedIn.isNull())
            QVERIFY(raw().remove(StorageKeys::userId));
        else
            QVERIFY(raw().setString(StorageKeys::userId, signedIn));
        reopen();  // a start of the program
        if (reader.isNull())
            runTask(_storage->clearAuth());
        else
            QVERIFY(raw().setString(StorageKeys::userId, reader));
        const Counts channels = shown ? Counts{{"c-1", 2}} : Counts();
        const Counts dms = shown ? Counts{{"d-1", 3}} : Counts();
        QCOMPARE(_storage->getChannelUnreads(), channels);
        QCOMPARE(_storage->getDmUnreads(), dms);
        QCOMPARE(_storage->getMutedServers(), shown ? IdSet{"s-1"} : IdSet());
        QCOMPARE(_storage->getMutedChannels(), shown ? IdSet{"c-1"} : IdSet());
    }

    // Two accounts on one profile: each write replaces only the writer's own entry.
    void eachAccountKeepsItsOwnEntries() {
        QVERIFY(runTask(_storage->setMutedServers({"s-1"})));
        QVERIFY(runTask(_storage->setMutedChannels({"c-1"})));
        QVERIFY(runTask(_storage->setChannelUnreads({{"c-1", 2}})));
        QVERIFY(runTask(_storage->setDmUnreads({{"d-1", 3}})));
        QVERIFY(runTask(_storage->setUserId(QStringLiteral("U-2"))));
        QCOMPARE(_storage->getMutedServers(), IdSet{});
        QCOMPARE(_storage->getChannelUnreads(), Counts{});
        QVERIFY(runTask(_storage->setMutedServers({"s-2"})));
        QVERIFY(runTask(_storage->setMutedChannels({})));
        QVERIFY(runTask(_storage->setChannelUnreads({{"c-2", 1}})));
        QVERIFY(runTask(_storage->setDmUnreads({})));
        QCOMPARE(_storage->getMutedServers(), IdSet{"s-2"});
        // Signed out, nothing replaces what either user stored.
        runTask(_storage->clearAuth());
        QVERIFY(!runTask(_storage->setMutedServers({})));
        QVERIFY(!runTask(_storage->setDmUnreads({})));
        QCOMPARE(_storage->getMutedServers(), IdSet{});
        runTask(_storage->storeSession("a", "r", "u-1", "sara", std::nullopt));
        reopen();
        QCOMPARE(_storage->getMutedServers(), IdSet{"s-1"});
        QCOMPARE(_storage->getMutedChannels(), IdSet{"c-1"});
        QCOMPARE(_storage->getChannelUnreads(), (Counts{{"c-1", 2}}));
        QCOMPARE(_storage->getDmUnreads(), (Counts{{"d-1", 3}}));
        runTask(_storage->storeSession("a", "r", "u-2", "omid", std::nullopt));
        QCOMPARE(_storage->getMutedServers(), IdSet{"s-2"});
        QCOMPARE(_storage->getMutedChannels(), IdSet{});
        QCOMPARE(_storage->getChannelUnreads(), (Counts{{"c-2", 1}}));
        QCOMPARE(_storage->getDmUnreads(), Counts{});
    }

    void autoDownloadModeReading_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<AutoDownloadMode>("expected");
        QTest::newRow("absent") << QString() << AutoDownloadMode::imagesOnly;
        QTest::newRow("all") << "all" << AutoDownloadMode::all;
        QTest::newRow("All is not all") << "All" << AutoDownloadMode::imagesOnly;
        QTest::newRow("images_only") << "images_only" << AutoDownloadMode::imagesOnly;
        QTest::newRow("disabled") << "disabled" << AutoDownloadMode::disabled;
        QTest::newRow("none") << "none" << AutoDownloadMode::disabled;
        QTest::newRow("manual") << "manual" << AutoDownloadMode::disabled;
        QTest::newRow("no trimming") << " manual" << AutoDownloadMode::imagesOnly;
        QTest::newRow("case-sensitive") << "DISABLED" << AutoDownloadMode::imagesOnly;
        QTest::newRow("unknown") << "sometimes" << AutoDownloadMode::imagesOnly;
    }

    void autoDownloadModeReading() {
        QFETCH(QString, stored);
        QFETCH(AutoDownloadMode, expected);
        if (!stored.isNull()) QVERIFY(raw().setString(StorageKeys::autoDownloadMode, stored));
        QCOMPARE(_storage->getAutoDownloadMode(), expected);
    }

    void autoDownloadModeWriting_data() {
        QTest::addColumn<AutoDownloadMode>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("all") << AutoDownloadMode::all << "all";
        QTest::newRow("imagesOnly") << AutoDownloadMode::imagesOnly << "images_only";
        QTest::newRow("disabled") << AutoDownloadMode::disabled << "disabled";
    }

    void autoDownloadModeWriting() {
        QFETCH(AutoDownloadMode, mode);
        QFETCH(QString, text);
        QVERIFY(runTask(_storage->setAutoDownloadMode(mode)));
        QCOMPARE(raw().getString(StorageKeys::autoDownloadMode), std::optional<QString>(text));
        QCOMPARE(_storage->getAutoDownloadMode(), mode);
    }

    void outputVolume_data() {
        QTest::addColumn<bool>("throughSetter");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("read");
        QTest::newRow("set 3.5 stores 2.0") << true << 3.5 << 2.0 << 2.0;
        QTest::newRow("set -0.5 stores 0.0") << true << -0.5 << 0.0 << 0.0;
        QTest::newRow("set 1.25 unchanged") << true << 1.25 << 1.25 << 1.25;
        QTest::newRow("stored -1.0 reads 0.0") << false << -1.0 << -1.0 << 0.0;
        QTest::newRow("stored 7 reads 2.0") << false << 7.0 << 7.0 << 2.0;
        QTest::newRow("stored 2.0 reads 2.0") << false << 2.0 << 2.0 << 2.0;
    }

    void outputVolume() {
        QFETCH(bool, throughSetter);
        QFETCH(double, value);
        QFETCH(double, stored);
        QFETCH(double, read);
        QCOMPARE(_storage->getVoiceOutputVolume(), 1.0);
        if (throughSetter)
            QVERIFY(runTask(_storage->setVoiceOutputVolume(value)));
        else
            QVERIFY(raw().setDouble(StorageKeys::outputVolume, value));
        QCOMPARE(raw().getDouble(StorageKeys::outputVolume), std::optional<double>(stored));
        QCOMPARE(_storage->getVoiceOutputVolume(), read);
    }

    void voiceDefaults() {
        QCOMPARE(_storage->getNoiseSuppression(), false);
        QCOMPARE(_storage->getEchoCancellation(), std::optional<bool>());
        QCOMPARE(_storage->getAutoGainControl(), true);
        QVERIFY(runTask(_storage->setNoiseSuppression(true)));
        QVERIFY(runTask(_storage->setEchoCancellation(false)));
        QVERIFY(runTask(_storage->setAutoGainControl(false)));
        reopen();
        QCOMPARE(_storage->getNoiseSuppression(), true);
        QCOMPARE(_storage->getEchoCancellation(), std::optional<bool>(false));
        QCOMPARE(_storage->getAutoGainControl(), false);
    }

    void emptyDeviceIdRemovesTheKey_data() {
        QTest::addColumn<bool>("input");
        QTest::newRow("input") << true;
        QTest::newRow("output") << false;
    }

    void emptyDeviceIdRemovesTheKey() {
        QFETCH(bool, input);
        const QString key =
            input ? StorageKeys::audioInputDeviceId : StorageKeys::audioOutputDeviceId;
        auto set = [&](const QString& id) {
            return runTask(input ? _storage->setAudioInputDeviceId(id)
                                 : _storage->setAudioOutputDeviceId(id));
        };
        auto get = [&] {
            return input ? _storage->getAudioInputDeviceId() : _storage->getAudioOutputDeviceId();
        };
        QVERIFY(set(QStringLiteral("device-7")));
        QCOMPARE(get(), std::optional<QString>(QStringLiteral("device-7")));
        QVERIFY(set(QString()));
        QVERIFY(!raw().contains(key));
        QCOMPARE(get(), std::optional<QString>());
        reopen();
        QCOMPARE(get(), std::optional<QString>());
    }

    void nullAvatarRemovesTheKey() {
        QVERIFY(runTask(_storage->setAvatarFileId(QStringLiteral("file-1"))));
        QCOMPARE(_storage->getAvatarFileId(), std::optional<QString>(QStringLiteral("file-1")));
        QVERIFY(runTask(_storage->setAvatarFileId(std::nullopt)));
        QVERIFY(!raw().contains(StorageKeys::avatarFileId));
        QCOMPARE(_storage->getAvatarFileId(), std::optional<QString>());
    }

    void plainStrings() {
        QCOMPARE(_storage->getLocale(), QStringLiteral("fa"));
        QCOMPARE(_storage->getCustomBaseUrl(), std::optional<QString>());
        QVERIFY(raw().setString(StorageKeys::baseUrl, QStringLiteral("http://127.0.0.1:9")));
        QVERIFY(runTask(_storage->setLocale(QStringLiteral("en"))));
        QVERIFY(runTask(_storage->setLastSelectedServerId(QStringLiteral("S-1"))));
        // The server id goes into the key as given, not normalised.
        QVERIFY(runTask(
            _storage->setLastSelectedChannelId(QStringLiteral(" S-1 "), QStringLiteral("C-9"))));
        QVERIFY(runTask(_storage->setWindowsKeybindsJson(QStringLiteral("[]"))));
        reopen();
        QCOMPARE(_storage->getCustomBaseUrl(),
                 std::optional<QString>(QStringLiteral("http://127.0.0.1:9")));
        QCOMPARE(_storage->getLocale(), QStringLiteral("en"));
        QCOMPARE(_storage->getLastSelectedServerId(), std::optional<QString>("S-1"));
        QVERIFY(raw().contains(QStringLiteral("dunap.last_selected_channel_ S-1 ")));
        QCOMPARE(_storage->getLastSelectedChannelId(QStringLiteral(" S-1 ")),
                 std::optional<QString>("C-9"));
        QCOMPARE(_storage->getLastSelectedChannelId(QStringLiteral("s-1")),
                 std::optional<QString>());
        QCOMPARE(_storage->getWindowsKeybindsJson(), std::optional<QString>("[]"));
    }

    void tokensLiveInTheSecretStoreOnly() {
        const QString access = QStringLiteral("access-secret-4711");
        const QString refresh = QStringLiteral("refresh-secret-0815");
        QVERIFY(runTask(_storage->setAccessToken(access)));
        QVERIFY(runTask(_storage->setRefreshToken(refresh)));
        QCOMPARE(_storage->getAccessToken(), std::optional<QString>(access));
        QCOMPARE(_secrets->values.value(StorageKeys::accessToken), access);
        QCOMPARE(_secrets->values.value(StorageKeys::refreshToken), refresh);
        QVERIFY(!raw().contains(StorageKeys::accessToken));
        QVERIFY(!raw().contains(StorageKeys::refreshToken));
        _storage.reset();
        QByteArray onDisk;
        for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
            QFile file(dbPath() + suffix);
            if (file.open(QIODevice::ReadOnly)) onDisk += file.readAll();
        }
        QVERIFY(!onDisk.isEmpty());
        QVERIFY(!onDisk.contains(access.toUtf8()));
        QVERIFY(!onDisk.contains(refresh.toUtf8()));
        // Loaded again from the secret store when the store opens.
        _storage = open();
        QCOMPARE(_storage->getAccessToken(), std::optional<QString>(access));
        QCOMPARE(_storage->getRefreshToken(), std::optional<QString>(refresh));
    }

    void unansweredKeychainKeepsTokensInMemory() {
        _storage.reset();
        _secrets->values.insert(StorageKeys::accessToken, QStringLiteral("old"));
        _secrets->values.insert(StorageKeys::refreshToken, QStringLiteral("old-refresh"));
        _secrets->failReads = true;
        LogCapture log;
        _storage = open();
        int lines = 0;
        for (const QString& line : log.lines()) lines += line.contains(QLatin1String("keychain"));
        QCOMPARE(lines, 1);
        QCOMPARE(_storage->getAccessToken(), std::optional<QString>());
        // From now on the tokens live in memory for this run only.
        _secrets->failWrites = true;
        QVERIFY(runTask(_storage->setAccessToken(QStringLiteral("new"))));
        QCOMPARE(_storage->getAccessToken(), std::optional<QString>(QStringLiteral("new")));
        QVERIFY(!raw().contains(StorageKeys::accessToken));
        runTask(_storage->clearAuth());
        QCOMPARE(_storage->getAccessToken(), std::optional<QString>());
        // The run started signed out, and so does the next one, keychain or not.
        QVERIFY(_secrets->values.isEmpty());
        _storage.reset();
        _secrets->failReads = false;
        _storage = open();
        QCOMPARE(_storage->getRefreshToken(), std::optional<QString>());
    }

    // A keychain that fails reads fails removes too: the tokens it still holds are not used
    // by a later start, even once it answers again, until a sign-in is stored.
    void keychainThatCannotForgetStaysSignedOut_data() {
        QTest::addColumn<bool>("unreadableAtStart");
        QTest::newRow("unreadable at start") << true;
        QTest::newRow("sign-out that cannot remove") << false;
    }
    void keychainThatCannotForgetStaysSignedOut() {
        QFETCH(bool, unreadableAtStart);
        runTask(_storage->storeSession(QStringLiteral("old"), QStringLiteral("old-refresh"),
                                       QStringLiteral("u-1"), QStringLiteral("sara"),
                                       std::nullopt));
        _secrets->failRemovals = true;
        LogCapture log;
        if (unreadableAtStart) {
            _storage.reset();
            _secrets->failReads = true;
            _storage = open();
        } else {
            runTask(_storage->clearAuth());
            QCOMPARE(_storage->getAccessToken(), std::optional<QString>());
        }
        QCOMPARE(_secrets->values.value(StorageKeys::refreshToken), QStringLiteral("old-refresh"));
        _secrets->failReads = false;
        for (int start = 0; start < 2; ++start) {
            reopen();
            QCOMPARE(_storage->getAccessToken(), std::optional<QString>());
            QCOMPARE(_storage->getRefreshToken(), std::optional<QString>());
        }
        _secrets->failRemovals = false;
        runTask(_storage->storeSession(QStringLiteral("a2"), QStringLiteral("r2"),
                                       QStringLiteral("u-1"), QStringLiteral("sara"),
                                       std::nullopt));
        reopen();
        QCOMPARE(_storage->getRefreshToken(), std::optional<QString>(QStringLiteral("r2")));
    }

    void keychainFailingLaterMovesBothTokensToMemory() {
        QVERIFY(runTask(_storage->setAccessToken(QStringLiteral("a1"))));
        QVERIFY(runTask(_storage->setRefreshToken(QStringLiteral("r1"))));
        _secrets->failWrites = true;
        LogCapture log;
        QVERIFY(runTask(_storage->setRefreshToken(QStringLiteral("r2"))));
        QVERIFY(runTask(_storage->setAccessToken(QStringLiteral("a2"))));
        QCOMPARE(_storage->getAccessToken(), std::optional<QString>(QStringLiteral("a2")));
        QCOMPARE(_storage->getRefreshToken(), std::optional<QString>(QStringLiteral("r2")));
        int lines = 0;
        for (const QString& line : log.lines()) lines += line.contains(QLatin1String("keychain"));
        QCOMPARE(lines, 1);
        // The keychain is asked to forget the pair it holds, so the next start cannot sign
        // in with the spent refresh token.
        QVERIFY(_secrets->values.isEmpty());
        runTask(_storage->clearAuth());
        QCOMPARE(_storage->getRefreshToken(), std::optional<QString>());
    }

    // The keychain cannot forget and the store does not take the mark: the tokens kept in
    // memory bring the mark again once the store takes it, so a later start still does not
    // sign in with the keychain's old pair.
    void signOutMarkNotTakenIsWrittenLater_data() {
        QTest::addColumn<bool>("unreadableAtStart");  // else the keychain fails during the run
        QTest::newRow("keychain unreadable at start") << true;
        QTest::newRow("keychain failing during the run") << false;
    }
    void signOutMarkNotTakenIsWrittenLater() {
        QFETCH(bool, unreadableAtStart);
        runTask(_storage->storeSession(QStringLiteral("old"), QStringLiteral("old-refresh"),
                                       QStringLiteral("u-1"), QStringLiteral("sara"),
                                       std::nullopt));
        _secrets->failRemovals = true;
        refuseWritesOf(StorageKeys::signedOut);
        LogCapture log;
        if (unreadableAtStart) {
            _storage.reset();
            _secrets->failReads = true;
            _storage = open();
            QCOMPARE(_storage->getAccessToken(), std::optional<QString>());
        } else {
            _secrets->failWrites = true;
            QVERIFY(runTask(_storage->setAccessToken(QStringLiteral("a2"))));
        }
        QVERIFY(!raw().contains(StorageKeys::signedOut));
        QVERIFY2(log.contains(QStringLiteral("did not take the sign-out mark")),
                 qPrintable(log.lines().join('\n')));

        refuseWritesOf({});
        QVERIFY(runTask(_storage->setTokens(QStringLiteral("a3"), QStringLiteral("r3"))));
        QCOMPARE(_storage->getAccessToken(), std::optional<QString>(QStringLiteral("a3")));
        QCOMPARE(_secrets->values.value(StorageKeys::refreshToken), QStringLiteral("old-refresh"));
        _secrets->failReads = false;
        _secrets->failWrites = false;
        reopen();
        QCOMPARE(_storage->getAccessToken(), std::optional<QString>());
        QCOMPARE(_storage->getRefreshToken(), std::optional<QString>());
    }

    // At sign-out without the mark only the keychain's forgetting keeps the next start signed
    // out: when it cannot forget either, the sign-out says so, and still ends the session.
    void signOutMarkNotTakenAtSignOut() {
        runTask(_storage->storeSession(QStringLiteral("a"), QStringLiteral("r"),
                                       QStringLiteral("u-1"), QStringLiteral("sara"),
                                       std::nullopt));
        refuseWritesOf(StorageKeys::signedOut);
        _secrets->failRemovals = true;
        LogCapture log;
        QVERIFY_THROWS_EXCEPTION(std::exception, runTask(_storage->clearAuth()));
        QCOMPARE(_storage->getAccessToken(), std::optional<QString>());
        QCOMPARE(_storage->getRefreshToken(), std::optional<QString>());
        QCOMPARE(_storage->getUserId(), std::optional<QString>());
        QVERIFY(log.contains(QStringLiteral("did not take the sign-out mark")));
        // A keychain that forgets is enough.
        _secrets->failRemovals = false;
        runTask(_storage->clearAuth());
        QVERIFY(_secrets->values.isEmpty());
    }

    void clearAuthRemovesTheSessionOnly() {
        QVERIFY(runTask(_storage->setAccessToken(QStringLiteral("a"))));
        QVERIFY(runTask(_storage->setRefreshToken(QStringLiteral("r"))));
        QVERIFY(runTask(_storage->setUserId(QStringLiteral("u-1"))));
        QVERIFY(runTask(_storage->setUsername(QStringLiteral("sara"))));
        QVERIFY(runTask(_storage->setAvatarFileId(QStringLiteral("f-1"))));
        QVERIFY(runTask(_storage->setLocale(QStringLiteral("en"))));
        QVERIFY(runTask(_storage->setMutedServers({"s-1"})));
        QVERIFY(runTask(_storage->setChannelUnreads({{"c-1", 2}})));
        QVERIFY(runTask(_storage->setAutoDownloadMode(AutoDownloadMode::all)));
        QVERIFY(runTask(_storage->setVoiceOutputVolume(0.5)));
        QVERIFY(raw().setString(QStringLiteral("dunap.cache.servers.v1"), QStringLiteral("[]")));
        QVERIFY(
            raw().setString(QStringLiteral("dunap.cache.messages.v1.c-1"), QStringLiteral("[]")));

        runTask(_storage->clearAuth());

        QCOMPARE(_storage->getAccessToken(), std::optional<QString>());
        QCOMPARE(_storage->getRefreshToken(), std::optional<QString>());
        QVERIFY(_secrets->values.isEmpty());
        for (const QString& key : raw().keys()) {
            QVERIFY2(!key.startsWith(StorageKeys::cachePrefix), qPrintable(key));
        }
        reopen();
        QCOMPARE(_storage->getAccessToken(), std::optional<QString>());
        QCOMPARE(_storage->getUserId(), std::optional<QString>());
        QCOMPARE(_storage->getUsername(), std::optional<QString>());
        QCOMPARE(_storage->getAvatarFileId(), std::optional<QString>());
        QVERIFY(!raw().contains(QStringLiteral("dunap.cache.servers.v1")));
        QCOMPARE(_storage->getLocale(), QStringLiteral("en"));
        // Kept for the user who signs in again; nobody's while signed out.
        QVERIFY(raw().contains(StorageKeys::mutedServers));
        QCOMPARE(_storage->getMutedServers(), IdSet{});
        runTask(_storage->storeSession("a2", "r2", "u-1", "sara", std::nullopt));
        QCOMPARE(_storage->getMutedServers(), IdSet{"s-1"});
        QCOMPARE(_storage->getChannelUnreads(), (Counts{{"c-1", 2}}));
        QCOMPARE(_storage->getAutoDownloadMode(), AutoDownloadMode::all);
        QCOMPARE(_storage->getVoiceOutputVolume(), 0.5);
    }

    // The session ends in memory at once; the keychain forgets its copies when it can.
    void refusedTokenRemovalStillEndsTheSession() {
        runTask(_storage->storeSession(QStringLiteral("a"), QStringLiteral("r"),
                                       QStringLiteral("u-1"), QStringLiteral("sara"),
                                       std::nullopt));
        _secrets->failRemovals = true;
        runTask(_storage->clearAuth());
        QCOMPARE(_storage->getAccessToken(), std::optional<QString>());
        QCOMPARE(_storage->getRefreshToken(), std::optional<QString>());
        QCOMPARE(_storage->getUserId(), std::optional<QString>());
        QCOMPARE(_secrets->values.value(StorageKeys::refreshToken), QStringLiteral("r"));
        reopen();
        QCOMPARE(_storage->getAccessToken(), std::optional<QString>());
    }

    void unopenableStoreFailsInit() {
        StorageService::Options options;
        options.databasePath = _dir.filePath(QStringLiteral("missing/folder/settings.sqlite3"));
        options.secrets = _secrets;
        QVERIFY_THROWS_EXCEPTION(std::exception, runTask(StorageService::init(options)));
    }
};

DUNAP_TEST_MAIN(TestStorageService)
#include "tst_storage_service.moc"
