/*
 * Tests FileUrlService, the singleton that turns a file id or a stored address into an address
 * that can be fetched. It finds a file id in the text, asks GET /api/files/<id>/url through the
 * fixture's scripted transport, and caches each answer until shortly before its expiry. Callers
 * asking at the same time share one lookup, and failed lookups are retried with waits between
 * tries. It also learns the storage origins its answers used, so later stored addresses on those
 * origins pass as they stand. init wires a fresh fixture into the singleton, and cleanup resets
 * the singleton before the fixture goes. Tests move time only by advancing the VirtualClock, and
 * the service's waits, exchange limit and cache lifetimes follow it.
 */
#include "api_fixture.h"
#include "core/network/file_url_service.h"
#include "support/event_loop.h"
#include "support/test_environment.h"
#include "support/virtual_clock.h"

namespace {
// A well-formed lowercase UUID used as the file id throughout; some rows also use its upper-cased
// form.
const QString uuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// Sets `out` and bumps `done` only after resolveUrl finishes, so a test can pump events and watch
// `done` to see when a lookup ends. `text` is taken by value so the coroutine owns it across
// suspension. The caller's `out` and `done` must outlive the lookup.
QCoro::Task<void> resolveInto(QString text, std::optional<QString>& out, int& done) {
    out = co_await FileUrlService::instance().resolveUrl(text);
    ++done;
}
}  // namespace

// Lets ScriptedReply, and lists of it, travel through QTest data columns, as retries_data needs.
Q_DECLARE_METATYPE(ScriptedReply)

class TestFileUrlService : public QObject {
    Q_OBJECT

    std::unique_ptr<VirtualClock> clock;
    // Holds the api client, the scripted transport and the settings storage; it is rebuilt for
    // each test in init.
    std::unique_ptr<ApiFixture> f;

    // The process-wide instance; its cache and known origins persist from test to test unless
    // cleanup resets it.
    FileUrlService& service() { return FileUrlService::instance(); }

    // A 200 JSON answer with a fixed address on cdn.test. `extra` is spliced in right after the
    // url member, so callers can vary or drop expiresIn: urlReply(QByteArray()) gives
    // {"url":"..."} with no expiry, and the default gives 300 seconds.
    static ScriptedReply urlReply(const QByteArray& extra = ",\"expiresIn\":300") {
        return ScriptedReply::json(200, "{\"url\":\"https://cdn.test/f?sig=1\"" + extra + "}");
    }

    // Resolves `text` while moving the virtual clock along until it is done.
    std::optional<QString> resolve(const QString& text) {
        // Stays nullopt if the lookup never finished, so a lookup that yields nothing and one that
        // ran out of rounds look alike to the caller.
        std::optional<QString> out;
        int done = 0;
        // Kept in a local so the coroutine stays alive while the loop below drives it.
        auto task = resolveInto(text, out, done);
        // At most 200 rounds. Each round pumps events. While the lookup is still open, no reply is
        // held and a timer is due, the clock jumps straight to that timer, so retry waits pass
        // with no real time. A held reply blocks the jump, so the eight-second exchange limit is
        // never fired behind a test's back.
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
    // The singleton is reset first so it stops referring to the fixture's api client and transport
    // before they are destroyed.
    void cleanup() {
        FileUrlService::resetForTesting();
        f.reset();
        clock.reset();
    }

    // Rows fix extractFileId's rule. Blank text yields no id. Surrounding spaces are trimmed, and
    // the first of two UUIDs wins. Letter case is kept. An https address is returned whole even
    // though it holds a UUID. Text without a UUID comes back as itself.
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
        // value_or makes a missing id and an empty one compare alike, which the blank row relies
        // on.
        QCOMPARE(FileUrlService::extractFileId(text).value_or(QString()), id);
    }

    // A stored address is fetched as it stands only from the back-end's own origin or a
    // storage origin its answers used, over https (http only on loopback); any other goes
    // through the lookup, under the text as its id, so a sender never picks the host.
    void storageAddressesPassOnlyFromTrustedOrigins_data() {
        // Rows compare hosts without regard to letter case but need an exact host match, so a host
        // that only starts alike fails. The port and the scheme must match as well, and a user
        // part in the address fails it. Plain http passes only when the base itself is that same
        // loopback origin and port.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("passes");
        const QString api = QStringLiteral("https://api.test");
        QTest::newRow("the back-end's own origin") << api << "https://api.test/storage/x" << true;
        QTest::newRow("a storage origin an answer used")
            << api << "https://cdn.test/a?X-Amz-Signature=1" << true;
        QTest::newRow("host letters differ")
            << api << "https://CDN.test/a?X-Amz-Signature=1" << true;
        QTest::newRow("another host") << api << "https://storage.test/x" << false;
        QTest::newRow("a host that only begins alike")
            << api << "https://api.test.evil.example/storage/x" << false;
        QTest::newRow("another port") << api << "https://api.test:8443/storage/x" << false;
        QTest::newRow("plain http to the same host") << api << "http://api.test/storage/x" << false;
        QTest::newRow("plain http elsewhere") << api << "http://minio.local/b/c" << false;
        QTest::newRow("user in the address") << api << "https://u@api.test/storage/x" << false;
        QTest::newRow("plain http on loopback")
            << "http://127.0.0.1:5000"
            << "http://127.0.0.1:5000/storage/x?X-Amz-Expires=1" << true;
        QTest::newRow("another loopback port") << "http://127.0.0.1:5000"
                                               << "http://127.0.0.1:5001/storage/x" << false;
    }

    void storageAddressesPassOnlyFromTrustedOrigins() {
        QFETCH(QString, base);
        QFETCH(QString, address);
        QFETCH(bool, passes);
        // The row's base becomes the back-end's own origin for this case.
        f->storage->settings().setString(StorageKeys::baseUrl, base);
        // One answer makes its storage origin known.
        f->transport->queue("GET /api/files/" + uuid + "/url", urlReply());
        // This priming lookup is what makes cdn.test a storage origin an answer used.
        QVERIFY(resolve(uuid));
        // Clearing drops the priming request from the log. From here on every request gets 404, so
        // any address that goes through the lookup resolves to nothing.
        f->transport->clear();
        f->transport->setHandler([](const HttpRequest&) { return ScriptedReply::json(404); });
        // A trusted address comes back unchanged. Any other is looked up, gets the 404 and yields
        // nullopt.
        QCOMPARE(resolve(address), passes ? std::optional<QString>(address) : std::nullopt);
        // No request means the address was passed as it stands; one request means it went through
        // the lookup.
        QCOMPARE(f->transport->requests().size(), passes ? 0 : 1);
        // isTrustedAddress must agree with what resolve did for the same address.
        QCOMPARE(service().isTrustedAddress(address), passes);
    }

    // What the back-end hands out over plain http to another host is not fetched.
    void lookupAnswersOverPlainHttpAreRefused_data() {
        // A remote https base accepts only https answers, whether they point to loopback, to
        // another host or to a non-http scheme. A loopback base also accepts http answers on
        // loopback, by number or by the name localhost, on another port. It still refuses plain
        // http to any other host.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("used");
        const QString api = QStringLiteral("https://api.test");
        const QString local = QStringLiteral("http://127.0.0.1:5000");
        QTest::newRow("https") << api << QByteArray("https://cdn.test/f?sig=1") << true;
        // A remote back-end never sends this client to a service on this machine.
        QTest::newRow("http to another service on this machine")
            << api << QByteArray("http://127.0.0.1:9/f?sig=1") << false;
        QTest::newRow("http elsewhere") << api << QByteArray("http://cdn.test/f?sig=1") << false;
        QTest::newRow("not an address") << api << QByteArray("file:///etc/passwd") << false;
        // A local deployment's own store beside it, on another port.
        QTest::newRow("a local back-end's store on another port")
            << local << QByteArray("http://127.0.0.1:9000/storage/f?X-Amz-Signature=1") << true;
        QTest::newRow("a local back-end's store named localhost")
            << local << QByteArray("http://localhost:9000/storage/f?X-Amz-Signature=1") << true;
        QTest::newRow("a local back-end naming plain http elsewhere")
            << local << QByteArray("http://cdn.test:9000/storage/f") << false;
    }
    void lookupAnswersOverPlainHttpAreRefused() {
        QFETCH(QString, base);
        QFETCH(QByteArray, answer);
        QFETCH(bool, used);
        f->storage->settings().setString(StorageKeys::baseUrl, base);
        // Every request gets the same answer, so a refused answer that led to another try would
        // show in the request count.
        f->transport->setHandler([answer](const HttpRequest&) {
            return ScriptedReply::json(200, "{\"url\":\"" + answer + "\",\"expiresIn\":300}");
        });
        // A refused answer resolves to nothing instead of handing the address out.
        QCOMPARE(resolve(uuid),
                 used ? std::optional<QString>(QString::fromLatin1(answer)) : std::nullopt);
        QCOMPARE(f->transport->requests().size(), 1);  // another try would bring the same
        // The pictures and files behind it are fetched as well.
        QCOMPARE(service().hasSafeTransport(QUrl(QString::fromLatin1(answer))), used);
    }

    // A stored address on a storage origin no answer of this run has used yet is looked up by
    // the file id it holds (not sent whole, which the back-end does not know), so it shows at
    // start whatever the order of the answers; one without an id goes whole as before.
    void anUntrustedStoredAddressIsLookedUpByItsFileId_data() {
        // Without a UUID the whole address is sent as one percent-encoded path segment, so ':' and
        // '/' become %3A and %2F.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("asked");
        QTest::newRow("holds a file id")
            << "https://storage.other.test/chat/" + uuid + ".png?X-Amz-Signature=old" << uuid;
        QTest::newRow("no file id") << "https://storage.other.test/chat/x.png"
                                    << "https%3A%2F%2Fstorage.other.test%2Fchat%2Fx.png";
    }
    void anUntrustedStoredAddressIsLookedUpByItsFileId() {
        QFETCH(QString, stored);
        QFETCH(QString, asked);
        // Only the queued path succeeds. A lookup on any other path gets 404, yields nothing and
        // fails the compare.
        f->transport->setHandler([](const HttpRequest&) { return ScriptedReply::json(404); });
        f->transport->queue("GET /api/files/" + asked + "/url", urlReply());
        QCOMPARE(resolve(stored), QString("https://cdn.test/f?sig=1"));
        QCOMPARE(f->transport->requests().size(), 1);
        // FullyEncoded keeps the percent-encoding, so the segment is compared exactly as it was
        // sent.
        QCOMPARE(f->transport->requests().first().url.path(QUrl::FullyEncoded),
                 "/api/files/" + asked + "/url");
    }

    // Sign-out forgets the storage origins with the addresses.
    void clearCacheForgetsTheStorageOrigins() {
        f->transport->queue("GET /api/files/" + uuid + "/url", urlReply());
        QVERIFY(resolve(uuid));
        // One answer from cdn.test is enough to make that origin trusted.
        QVERIFY(service().isTrustedAddress("https://cdn.test/x"));
        service().clearCache();
        QVERIFY(!service().isTrustedAddress("https://cdn.test/x"));
        // The back-end's own origin is not learned from answers, so clearing the cache leaves it
        // trusted.
        QVERIFY(service().isTrustedAddress("https://api.test/x"));
    }

    // The stored base ends in '/', and the lookup path is appended as it stands, hence the doubled
    // slash in the queued route and the sent URL. The lookup carries no headers at all, so no
    // bearer token reaches the file address endpoint.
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

    // Rows fix the lifetime rule. Above 20 seconds, an entry lives 15 seconds less than expiresIn
    // (300→285, 21→6); at 20 or less it lives the whole expiresIn (20→20). A fraction is dropped
    // first, so 35.9 becomes 35 and then 20. A missing or null expiresIn gives 105. Anything
    // beyond a week is capped at a week before the 15 are taken off.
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
        // Advancing exactly the lifetime must still hit the cache.
        clock->advance(std::chrono::seconds(lifetimeSecs));
        QVERIFY(resolve(uuid));
        QCOMPARE(f->transport->requests().size(), 1);
        // Just over a second more must miss the cache and ask again.
        clock->advance(std::chrono::milliseconds(1001));
        QVERIFY(resolve(uuid));
        QCOMPARE(f->transport->requests().size(), 2);
    }

    // Cache entries are keyed by case, so the upper-cased UUID is its own entry, and its request
    // keeps the case in the path.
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
        // invalidate finds the UUID inside the surrounding text and drops the entry for the bare
        // UUID; clearCache then drops the refetched one, giving three requests in all.
        service().invalidate("prefix " + uuid);
        resolve(uuid);
        service().clearCache();
        resolve(uuid);
        QCOMPARE(f->transport->requests().size(), 3);
    }

    // 404 and 400 end the lookup with no retry. 500s and failed connections are retried, three
    // tries at most. A 200 whose url is null, whose expiresIn is text, or whose body is not JSON
    // counts as a bad reply and is retried.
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
        // Queued replies for the route are served in order.
        for (const auto& r : replies) f->transport->queue("GET /api/files/" + uuid + "/url", r);
        // Anything past the queue gets 500, so an extra try would show in the count instead of
        // stalling.
        f->transport->setHandler([](const HttpRequest&) { return ScriptedReply::json(500); });
        QCOMPARE(resolve(uuid).has_value(), resolved);
        QCOMPARE(f->transport->requests().size(), requests);
    }

    // The first retry waits 400 ms and the second waits 1000 ms. After the third failure there is
    // no further wait, and the lookup ends with nothing.
    void waitsBetweenTries() {
        f->transport->setHandler([](const HttpRequest&) { return ScriptedReply::json(500); });
        std::optional<QString> out;
        int done = 0;
        auto task = resolveInto(uuid, out, done);
        // QTRY pumps events in real time, but the virtual clock only moves where the test advances
        // it.
        QTRY_COMPARE(f->transport->requests().size(), 1);
        clock->advance(std::chrono::milliseconds(399));
        // Pumps pending events without moving the clock, so a retry fired early would show in the
        // count.
        drainEvents();
        QCOMPARE(f->transport->requests().size(), 1);
        // With 399 ms gone, the retry timer is the next due, 1 ms away.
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

    // A held exchange is dropped when 8000 ms of virtual time have passed, and not at 7999. The
    // usual 400 ms wait follows, then the second queued reply succeeds.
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

    // clearCache during a held lookup still gives that lookup's caller its address. Neither the
    // address nor its origin is kept, so the next resolve asks again.
    void lookupRunningAtSignOutCachesNothing() {
        f->transport->queue("GET /api/files/" + uuid + "/url", ScriptedReply::hold());
        std::optional<QString> out;
        int done = 0;
        auto task = resolveInto(uuid, out, done);
        QTRY_COMPARE(f->transport->heldCount(), 1);
        service().clearCache();
        f->transport->release(urlReply());
        QTRY_COMPARE(done, 1);
        QCOMPARE(out, QString("https://cdn.test/f?sig=1"));          // its own caller still gets it
        QVERIFY(!service().isTrustedAddress("https://cdn.test/x"));  // nor its storage origin
        f->transport->queue("GET /api/files/" + uuid + "/url", urlReply());
        QCOMPARE(resolve(uuid), QString("https://cdn.test/f?sig=1"));
        QCOMPARE(f->transport->requests().size(), 2);  // the next user's lookup asks again
    }

    // Two callers for the same id while the first exchange is held share it: one request, the same
    // address for both.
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
