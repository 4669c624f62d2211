#include "api_fixture.h"
#include "core/network/file_url_service.h"
#include "support/event_loop.h"
#include "support/test_environment.h"
#include "support/virtual_clock.h"

namespace {
const QString uuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

QCoro::Task<void> resolveInto(QString text, std::optional<QString>& out, int& done) {
    out = co_await FileUrlService::instance().resolveUrl(text);
    ++done;
}
}  // namespace

Q_DECLARE_METATYPE(ScriptedReply)

class TestFileUrlService : public QObject {
    Q_OBJECT

    std::unique_ptr<VirtualClock> clock;
    std::unique_ptr<ApiFixture> f;

    FileUrlService& service() { return FileUrlService::instance(); }

    static ScriptedReply urlReply(const QByteArray& extra = ",\"expiresIn\":300") {
        return ScriptedReply::json(200, "{\"url\":\"https://cdn.test/f?sig=1\"" + extra + "}");
    }

    // Resolves `text` while moving the virtual clock along until it is done.
    std::optional<QString> resolve(const QString& text) {
        std::optional<QString> out;
        int done = 0;
        auto task = resolveInto(text, out, done);
        for (int i = 0; i < 200 && !done; ++i) {
            QCoreApplication::processEvents();
            if (!done && clock->nextDueInMs() >= 0 && f->transport->heldCount() == 0)
                clock->advance(std::chrono::milliseconds(clock->nextDueInMs()));
        }
        return out;
    }

  private slots:
    void init() {
        clock = std::make_unique<VirtualClock>();
        f = std::make_unique<ApiFixture>("https://api.test");
        service().setApiClient(f->api.get());
        service().setTransport(f->transport);
    }
    void cleanup() {
        FileUrlService::resetForTesting();
        f.reset();
        clock.reset();
    }

    void extractsIds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("id");
        QTest::newRow("blank") << "  "
                               << "";
        QTest::newRow("plain uuid") << " " + uuid + " " << uuid;
        QTest::newRow("first of two")
            << "x/" + uuid + "/0e2a5f0c-0000-4000-8000-000000000001" << uuid;
        QTest::newRow("capitals kept") << uuid.toUpper() << uuid.toUpper();
        QTest::newRow("storage address whole")
            << "https://s3.test/" + uuid << "https://s3.test/" + uuid;
        QTest::newRow("no uuid: the text") << "avatar-7"
                                           << "avatar-7";
    }

    void extractsIds() {
        QFETCH(QString, text);
        QFETCH(QString, id);
        QCOMPARE(FileUrlService::extractFileId(text).value_or(QString()), id);
    }

    void storageAddressesPassThrough_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("presigned") << "https://cdn.test/a?X-Amz-Signature=1";
        QTest::newRow("minio") << "http://minio.local/b/c";
        QTest::newRow("storage") << "https://storage.test/x";
    }

    void storageAddressesPassThrough() {
        QFETCH(QString, address);
        QCOMPARE(resolve(address), address);
        QCOMPARE(f->transport->requests().size(), 0);
    }

    void looksUpWithoutHeadersUnderTheStoredBase() {
        f->storage->settings().setString(StorageKeys::baseUrl, "https://other.test/");
        f->transport->queue("GET //api/files/" + uuid + "/url", urlReply());
        QCOMPARE(resolve(uuid), QString("https://cdn.test/f?sig=1"));
        const HttpRequest& sent = f->transport->requests().first();
        QCOMPARE(sent.url.toString(), "https://other.test//api/files/" + uuid + "/url");
        QVERIFY(sent.headers.isEmpty());
    }

    void encodesTheIdSegment() {
        f->transport->queue("GET /api/files/https%3A%2F%2Fs3.test%2Fa%3Fb/url", urlReply());
        QCOMPARE(resolve("https://s3.test/a?b"), QString("https://cdn.test/f?sig=1"));
        QCOMPARE(f->transport->requests().size(), 1);
    }

    void cachesUntilShortlyBeforeExpiry_data() {
        QTest::addColumn<QByteArray>("expires");
        QTest::addColumn<int>("lifetimeSecs");
        QTest::newRow("300 caches 285") << QByteArray(",\"expiresIn\":300") << 285;
        QTest::newRow("20 caches 20") << QByteArray(",\"expiresIn\":20") << 20;
        QTest::newRow("21 caches 6") << QByteArray(",\"expiresIn\":21") << 6;
        QTest::newRow("fraction truncated") << QByteArray(",\"expiresIn\":35.9") << 20;
        QTest::newRow("absent caches 105") << QByteArray() << 105;
        QTest::newRow("null caches 105") << QByteArray(",\"expiresIn\":null") << 105;
        QTest::newRow("beyond a week caches a week")
            << QByteArray(",\"expiresIn\":1e300") << 7 * 24 * 3600 - 15;
    }

    void cachesUntilShortlyBeforeExpiry() {
        QFETCH(QByteArray, expires);
        QFETCH(int, lifetimeSecs);
        f->transport->setHandler([expires](const HttpRequest&) { return urlReply(expires); });
        QVERIFY(resolve(uuid));
        clock->advance(std::chrono::seconds(lifetimeSecs));
        QVERIFY(resolve(uuid));
        QCOMPARE(f->transport->requests().size(), 1);
        clock->advance(std::chrono::milliseconds(1001));
        QVERIFY(resolve(uuid));
        QCOMPARE(f->transport->requests().size(), 2);
    }

    void casesAreCachedApart() {
        f->transport->setHandler([](const HttpRequest&) { return urlReply(); });
        resolve(uuid);
        resolve(uuid.toUpper());
        QCOMPARE(f->transport->lines(), QStringList({"GET /api/files/" + uuid + "/url",
                                                     "GET /api/files/" + uuid.toUpper() + "/url"}));
    }

    void invalidateDropsTheEntry() {
        f->transport->setHandler([](const HttpRequest&) { return urlReply(); });
        resolve(uuid);
        service().invalidate("prefix " + uuid);
        resolve(uuid);
        service().clearCache();
        resolve(uuid);
        QCOMPARE(f->transport->requests().size(), 3);
    }

    void retries_data() {
        QTest::addColumn<QList<ScriptedReply>>("replies");
        QTest::addColumn<bool>("resolved");
        QTest::addColumn<int>("requests");
        QTest::newRow("404 ends at once")
            << QList<ScriptedReply>{ScriptedReply::json(404)} << false << 1;
        QTest::newRow("400 ends at once")
            << QList<ScriptedReply>{ScriptedReply::json(400)} << false << 1;
        QTest::newRow("three 500s")
            << QList<ScriptedReply>{ScriptedReply::json(500), ScriptedReply::json(500),
                                    ScriptedReply::json(500)}
            << false << 3;
        QTest::newRow("500 then success")
            << QList<ScriptedReply>{ScriptedReply::json(500), urlReply()} << true << 2;
        QTest::newRow("no connection then success")
            << QList<ScriptedReply>{ScriptedReply::fail(), urlReply()} << true << 2;
        QTest::newRow("reply without url is retried")
            << QList<ScriptedReply>{ScriptedReply::json(200, "{\"url\":null}"), urlReply()} << true
            << 2;
        QTest::newRow("text expiresIn is retried")
            << QList<ScriptedReply>{urlReply(",\"expiresIn\":\"300\""), urlReply()} << true << 2;
        QTest::newRow("not JSON is retried")
            << QList<ScriptedReply>{ScriptedReply::text(200, "<html>", "text/html"), urlReply()}
            << true << 2;
    }

    void retries() {
        QFETCH(QList<ScriptedReply>, replies);
        QFETCH(bool, resolved);
        QFETCH(int, requests);
        for (const auto& r : replies) f->transport->queue("GET /api/files/" + uuid + "/url", r);
        f->transport->setHandler([](const HttpRequest&) { return ScriptedReply::json(500); });
        QCOMPARE(resolve(uuid).has_value(), resolved);
        QCOMPARE(f->transport->requests().size(), requests);
    }

    void waitsBetweenTries() {
        f->transport->setHandler([](const HttpRequest&) { return ScriptedReply::json(500); });
        std::optional<QString> out;
        int done = 0;
        auto task = resolveInto(uuid, out, done);
        QTRY_COMPARE(f->transport->requests().size(), 1);
        clock->advance(std::chrono::milliseconds(399));
        drainEvents();
        QCOMPARE(f->transport->requests().size(), 1);
        QCOMPARE(clock->nextDueInMs(), 1);
        clock->advance(std::chrono::milliseconds(1));
        QTRY_COMPARE(f->transport->requests().size(), 2);
        clock->advance(std::chrono::milliseconds(999));
        drainEvents();
        QCOMPARE(f->transport->requests().size(), 2);
        QCOMPARE(clock->nextDueInMs(), 1);
        clock->advance(std::chrono::milliseconds(1));
        QTRY_COMPARE(done, 1);
        QCOMPARE(f->transport->requests().size(), 3);
        QVERIFY(!out);
    }

    void abandonsAnExchangeAfterEightSeconds() {
        f->transport->queue("GET /api/files/" + uuid + "/url", ScriptedReply::hold());
        f->transport->queue("GET /api/files/" + uuid + "/url", urlReply());
        std::optional<QString> out;
        int done = 0;
        auto task = resolveInto(uuid, out, done);
        QTRY_COMPARE(f->transport->heldCount(), 1);
        clock->advance(std::chrono::milliseconds(7999));
        drainEvents();
        QCOMPARE(f->transport->heldCount(), 1);
        clock->advance(std::chrono::milliseconds(1));
        QTRY_COMPARE(f->transport->heldCount(), 0);
        clock->advance(std::chrono::milliseconds(400));
        QTRY_COMPARE(done, 1);
        QCOMPARE(out, QString("https://cdn.test/f?sig=1"));
    }

    void lookupRunningAtSignOutCachesNothing() {
        f->transport->queue("GET /api/files/" + uuid + "/url", ScriptedReply::hold());
        std::optional<QString> out;
        int done = 0;
        auto task = resolveInto(uuid, out, done);
        QTRY_COMPARE(f->transport->heldCount(), 1);
        service().clearCache();
        f->transport->release(urlReply());
        QTRY_COMPARE(done, 1);
        QCOMPARE(out, QString("https://cdn.test/f?sig=1"));  // its own caller still gets it
        f->transport->queue("GET /api/files/" + uuid + "/url", urlReply());
        QCOMPARE(resolve(uuid), QString("https://cdn.test/f?sig=1"));
        QCOMPARE(f->transport->requests().size(), 2);  // the next user's lookup asks again
    }

    void concurrentCallersShareOneLookup() {
        f->transport->queue("GET /api/files/" + uuid + "/url", ScriptedReply::hold());
        std::optional<QString> a, b;
        int done = 0;
        auto t1 = resolveInto(uuid, a, done);
        auto t2 = resolveInto(uuid, b, done);
        QTRY_COMPARE(f->transport->heldCount(), 1);
        f->transport->release(urlReply());
        QTRY_COMPARE(done, 2);
        QCOMPARE(f->transport->requests().size(), 1);
        QCOMPARE(a, QString("https://cdn.test/f?sig=1"));
        QCOMPARE(b, a);
    }
};

DUNAP_TEST_MAIN(TestFileUrlService)
#include "tst_file_url_service.moc"
