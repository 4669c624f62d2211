// Negotiate addresses and replies.
#include <signalr/hub_exception.h>
#include <signalr/negotiation.h>
#include <QtTest>

#include "support/fuzz_repro.h"
#include "support/test_environment.h"

using namespace signalr;

// Checks the Negotiation helpers: building the negotiate and connect addresses, deciding whether a
// redirect may be followed, and parsing negotiate replies into NegotiateResponse.
class TestNegotiation : public QObject {
    Q_OBJECT

  private slots:
    // negotiate is appended as a path segment before any existing query, and that query is kept as
    // written. negotiateVersion=1 is added last, and only when the query lacks it.
    void negotiateUrl_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "https://h.test/hubs/chat"
                               << "https://h.test/hubs/chat/negotiate?negotiateVersion=1";
        QTest::newRow("query kept")
            << "https://h.test/hubs/chat?status=online"
            << "https://h.test/hubs/chat/negotiate?status=online&negotiateVersion=1";
        // The value must stay encoded, since decoding %26 would split it into a second parameter.
        QTest::newRow("encoded query kept as written")
            << "http://127.0.0.1:5/hub?status=do%20not%26disturb"
            << "http://127.0.0.1:5/hub/negotiate?status=do%20not%26disturb&negotiateVersion=1";
        // The trailing slash must not produce a doubled slash.
        QTest::newRow("trailing slash") << "https://h.test/hub/"
                                        << "https://h.test/hub/negotiate?negotiateVersion=1";
        // An existing negotiateVersion is kept, not replaced or repeated.
        QTest::newRow("version already asked for")
            << "https://h.test/hub?negotiateVersion=0"
            << "https://h.test/hub/negotiate?negotiateVersion=0";
    }
    void negotiateUrl() {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        // The FullyEncoded form is compared, so the percent-encodings in the query are checked
        // byte for byte.
        QCOMPARE(Negotiation::negotiateUrl(QUrl(base)).toString(QUrl::FullyEncoded), expected);
    }

    // The id "a+b/=" must appear as %2B, %2F and %3D, and http and https map to ws and wss.
    void connectUrl_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no query") << "http://h.test/hub"
                                  << "ws://h.test/hub?id=a%2Bb%2F%3D";
        QTest::newRow("query kept") << "https://h.test/hub?status=idle"
                                    << "wss://h.test/hub?status=idle&id=a%2Bb%2F%3D";
    }
    void connectUrl() {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        const QUrl url =
            Negotiation::webSocketUrl(Negotiation::connectUrl(QUrl(base), QStringLiteral("a+b/=")));
        QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
    }

    // A redirect is accepted unless it goes from https down to http or leaves the http schemes.
    // The scheme check ignores case, as the "HTTP" row shows.
    void redirectTarget_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https to https") << "https://a.test/hub"
                                        << "https://b.test/hub" << true;
        QTest::newRow("http to https") << "http://a.test/hub"
                                       << "https://a.test/hub" << true;
        QTest::newRow("http to http") << "http://a.test/hub"
                                      << "http://b.test/hub" << true;
        QTest::newRow("https to http") << "https://a.test/hub"
                                       << "http://a.test/hub" << false;
        QTest::newRow("https to HTTP") << "https://a.test/hub"
                                       << "HTTP://a.test/hub" << false;
        QTest::newRow("not http") << "https://a.test/hub"
                                  << "file:///etc/passwd" << false;
    }
    void redirectTarget() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, accepted);
        if (accepted) {
            // An accepted target comes back unchanged.
            QCOMPARE(Negotiation::redirectTarget(QUrl(from), to), QUrl(to));
        } else {
            QVERIFY_THROWS_EXCEPTION(HubException, Negotiation::redirectTarget(QUrl(from), to));
        }
    }

    // The columns give the transport id, the transport names in order, the redirect url and the
    // expected error prefix. An empty column means no such value is expected.
    void parseResponse_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("transportId");
        QTest::addColumn<QString>("transports");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        // Unknown fields such as newField are ignored.
        QTest::newRow("version 1")
            << QByteArray(
                   "{\"negotiateVersion\":1,\"connectionId\":\"cid\",\"connectionToken\":\"tok\","
                   "\"availableTransports\":"
                   "[{\"transport\":\"WebSockets\",\"transferFormats\":[\"Text\",\"Binary\"]},"
                   "{\"transport\":\"LongPolling\",\"transferFormats\":[\"Text\"]}],\"newField\":{"
                   "\"x\":1}}")
            << "tok"
            << "WebSockets,LongPolling"
            << ""
            << "";
        // Without negotiateVersion, the connectionId serves as the transport id, while version 1
        // uses connectionToken.
        QTest::newRow("version 0 uses the connection id")
            << QByteArray(
                   "{\"connectionId\":\"cid\",\"availableTransports\":[{\"transport\":"
                   "\"LongPolling\",\"transferFormats\":[\"Text\"]}]}")
            << "cid"
            << "LongPolling"
            << ""
            << "";
        // A redirect needs no connection id.
        QTest::newRow("redirect")
            << QByteArray("{\"url\":\"https://other.test/hub\",\"accessToken\":\"t2\"}") << ""
            << ""
            << "https://other.test/hub"
            << "";
        // An error reply parses without throwing, and the test reads no field of it.
        QTest::newRow("error reply") << QByteArray("{\"error\":\"Hub is full\"}") << ""
                                     << ""
                                     << ""
                                     << "";
        QTest::newRow("not json") << QByteArray("<html>") << ""
                                  << ""
                                  << ""
                                  << "Invalid negotiation response: not a JSON object.";
        // With version 1, a connectionId alone is not enough, because the token is required.
        QTest::newRow("version 1 without token")
            << QByteArray("{\"negotiateVersion\":1,\"connectionId\":\"c\"}") << ""
            << ""
            << ""
            << "Invalid negotiation response: no connection id.";
        // An empty error or redirect is none; the missing id is the failure.
        QTest::newRow("empty error (fuzz repro)")
            << fuzzRepro("hub/negotiate-empty-error.json") << ""
            << ""
            << ""
            << "Invalid negotiation response: no connection id.";
        QTest::newRow("empty url (fuzz repro)")
            << fuzzRepro("hub/negotiate-empty-url.json") << ""
            << ""
            << ""
            << "Invalid negotiation response: no connection id.";
        // An empty url counts as no redirect, so the reply is read as a normal one and cid becomes
        // the transport id.
        QTest::newRow("empty url beside an id")
            << QByteArray("{\"url\":\"\",\"connectionId\":\"cid\"}") << "cid"
            << ""
            << ""
            << "";
        // A reply that uses the older server's capitalised field names is rejected with its own
        // message.
        QTest::newRow("old ASP.NET SignalR")
            << QByteArray("{\"ProtocolVersion\":\"1.5\",\"ConnectionId\":\"c\"}") << ""
            << ""
            << ""
            << "Detected a connection attempt to an ASP.NET SignalR Server.";
    }
    void parseResponse() {
        QFETCH(QByteArray, body);
        QFETCH(QString, transportId);
        QFETCH(QString, transports);
        QFETCH(QString, url);
        QFETCH(QString, error);
        try {
            const NegotiateResponse response = Negotiation::parseResponse(body);
            QVERIFY2(error.isEmpty(), "should have failed");
            QStringList names;
            for (const auto& t : response.availableTransports) names << t.transport;
            QCOMPARE(response.url, url);
            // transportId() is compared only when the reply is neither a redirect nor an error,
            // the one case where an id is required.
            if (url.isEmpty() && response.error.isEmpty())
                QCOMPARE(response.transportId(), transportId);
            QCOMPARE(names.join(','), transports);
        } catch (const HubException& e) {
            // Errors are matched by prefix, and a throw on a row that expects success fails here
            // because its error column is empty.
            QVERIFY2(!error.isEmpty() && e.message().startsWith(error), qPrintable(e.message()));
        }
    }
};

DUNAP_TEST_MAIN(TestNegotiation)
#include "tst_negotiation.moc"
