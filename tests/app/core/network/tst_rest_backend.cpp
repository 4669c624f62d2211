/*
 * Runs the client's REST stack end to end against the in-process fake back-end. It covers token
 * refresh under concurrent 401s, session clearing, cut and oversized replies, streamed downloads
 * written to disk, redirects carrying the bearer token, captcha and one-time-code sign-in, logout,
 * presigned avatar upload, profile fallback, the file address cache and the cleaning of download
 * names. init starts a fresh server, seeds one user, builds the fixture on the server's base URL,
 * swaps in a real QtHttpTransport and signs in with a session the model issued. cleanup resets
 * both service singletons before dropping the fixture and the server they point to.
 * WatchingTransport and ThreadedBodyServer let tests see how a body streams.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <atomic>
#include <thread>

#include "api_fixture.h"
#include "core/network/file_url_service.h"
#include "core/network/qt_http_transport.h"
#include "core/services/media_download_service.h"
#include "fake_backend/fake_backend_server.h"
#include "features/auth/data/auth_api.h"
#include "features/user/data/user_api.h"
#include "support/closed_port.h"
#include "support/recording_notice.h"
#include "support/test_environment.h"

namespace {

// The real transport, watched: the pieces of a streamed body, the size of the file being
// written at each (the one file in the watched folder, under whatever name it has while it
// downloads), and what the response kept in memory.
class WatchingTransport : public HttpTransport {
  public:
    // `watched` is the folder whose single file is measured at each piece.
    explicit WatchingTransport(QString watched) : _watched(std::move(watched)) {}
    // Only requests with an onData sink are wrapped. The wrapper records the largest piece and,
    // before handing each piece on, the size of the lone file in the watched folder; it records -1
    // if there is no such file or more than one. It returns the sink's result, so a sink that
    // refuses a piece still stops the stream. The capture of `this` needs the transport to outlive
    // the request.
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        if (request.onData) {
            auto sink = std::move(request.onData);
            request.onData = [this, sink](const QByteArray& piece) {
                largestPiece = std::max(largestPiece, piece.size());
                const QFileInfoList files =
                    QDir(_watched).entryInfoList(QDir::Files | QDir::Hidden);
                sizesOnDisk << (files.size() == 1 ? files.first().size() : -1);
                return sink(piece);
            };
        }
        HttpResponse response = co_await _real.send(std::move(request));
        // For a streamed request the body goes to the sink, so this stays 0 when nothing is kept
        // in memory.
        keptBytes += response.body.size();
        co_return response;
    }
    qsizetype largestPiece = 0;
    // Taken before the piece reaches the sink, so the first entry shows the file before any write
    // and the last falls short of the full size.
    QList<qint64> sizesOnDisk;
    qint64 keptBytes = 0;

  private:
    QString _watched;
    QtHttpTransport _real;
};

// Answers one request on loopback from a thread of its own with a 200 and `bodyBytes` bytes,
// written as fast as the client's network thread reads them, whatever the test's thread does.
class ThreadedBodyServer {
  public:
    // Binds loopback with port 0 so the kernel picks a free port, which getsockname reads back. If
    // any step fails, the constructor returns with port 0 and no thread, which the test checks.
    explicit ThreadedBodyServer(qint64 bodyBytes) : _bodyBytes(bodyBytes) {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(_listener, 1) != 0 ||
            ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] { _serve(); });
    }
    // Joins only a thread that was started. The listener is closed only after the join, so _serve
    // never uses a closed descriptor.
    ~ThreadedBodyServer() {
        ::shutdown(_listener, SHUT_RDWR);
        if (_thread.joinable()) _thread.join();
        ::close(_listener);
    }
    // 0 means setup failed.
    quint16 port() const { return _port; }
    // The whole body has left this server (the client's network thread holds all but what
    // the kernel's buffers still keep).
    bool written() const { return _written.load(); }

  private:
    // Reads until the blank line that ends the request headers and ignores anything after it. It
    // then sends the status line, Content-Length and the body, looping because send may write only
    // part. MSG_NOSIGNAL makes a client that went away an error return instead of a SIGPIPE in the
    // test process.
    void _serve() {
        const int client = ::accept(_listener, nullptr, nullptr);
        if (client < 0) return;
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0) break;
            request.append(buffer, got);
        }
        QByteArray data =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: " +
            QByteArray::number(_bodyBytes) + "\r\n\r\n";
        // The whole response is built in memory before sending; for the 16 MiB test that is 16 MiB
        // plus headers.
        data += QByteArray(_bodyBytes, 'b');
        for (qsizetype sent = 0; sent < data.size();) {
            const ssize_t put =
                ::send(client, data.constData() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (put <= 0) break;
            sent += put;
        }
        // Set once the last send returned, so every byte is in the kernel's buffers or beyond.
        _written = true;
        ::shutdown(client, SHUT_WR);
        // After half-closing its side, it reads until the client closes, so the socket is closed
        // only once the client is done.
        while (::recv(client, buffer, sizeof(buffer), 0) > 0) {
        }
        ::close(client);
    }

    qint64 _bodyBytes;
    int _listener = -1;
    quint16 _port = 0;
    std::thread _thread;
    // Atomic because the test's thread polls it from inside onData while this thread writes it.
    std::atomic<bool> _written{false};
};

}  // namespace

// The REST stack against the in-process fake back-end over real HTTP on loopback.
class TestRestBackend : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeBackendServer> server;
    // Built in init on the fake server's base URL, then given a real transport by useRealNetwork.
    std::unique_ptr<ApiFixture> f;
    // The id of the user seeded in init; the session and stored files belong to this user.
    QString userId;

    // The new client shares the fixture's storage, so tokens and the base URL still come from it,
    // but requests now go over real HTTP.
    void useRealNetwork() {
        f->api = std::make_unique<ApiClient>(*f->storage, std::make_shared<QtHttpTransport>());
    }

    // Adds a file owned by the seeded user with purpose "chat", fills in its data and marks it
    // uploaded and completed so the fake server serves it at once. The reference points into the
    // model and is valid while the server lives.
    FakeFile& storedFile(const QByteArray& data) {
        FakeFile& file =
            server->model().addFile("x", "application/octet-stream", userId, "chat", data.size());
        file.data = data;
        file.uploaded = file.completed = true;
        return file;
    }

    // Resolves to the "id" field of the profile; a reply without one gives an empty string.
    QCoro::Task<QString> me() {
        const QJsonValue reply = co_await f->api->get(QStringLiteral("/api/users/me"));
        co_return reply.toObject().value("id").toString();
    }

  private slots:
    void init() {
        server = std::make_unique<FakeBackendServer>();
        // start() returns the listening port, so 0 or less means the server did not come up.
        QVERIFY(server->start() > 0);
        userId = server->model().addUser("ana", "secret12", "+989121234567", "ana@example.com").id;
        f = std::make_unique<ApiFixture>(server->baseUrl().toString());
        useRealNetwork();
        const QJsonObject session = server->model().issueSession(userId);
        f->signIn(session.value("accessToken").toString(),
                  session.value("refreshToken").toString());
    }

    void cleanup() {
        // Both singletons are reset before the fixture, since tests hand them its api client.
        FileUrlService::resetForTesting();
        MediaDownloadService::resetForTesting();
        f.reset();
        server.reset();
    }

    void concurrentUnauthorizedCauseOneRefresh() {
        // Puts an already expired access token in storage, so each call is answered 401.
        runTask(f->storage->setAccessToken(server->model().issueAccessToken(userId, -10)));
        // Holding the refresh keeps it open until all three callers have hit 401 and are waiting
        // on it.
        FakeFault hold;
        hold.path = "/api/auth/refresh";
        hold.hold = true;
        server->faults().add(hold);
        QString results[3];
        int done = 0;
        std::vector<QCoro::Task<void>> tasks;
        for (auto& result : results)
            tasks.push_back([](TestRestBackend* t, QString& out, int& n) -> QCoro::Task<void> {
                out = co_await t->me();
                ++n;
            }(this, result, done));
        QTRY_COMPARE(server->requestCount("GET", "/api/users/me"), 3);
        QTRY_COMPARE(server->heldCount(), 1);
        // One refresh serves all three callers.
        QCOMPARE(server->requestCount("POST", "/api/auth/refresh"), 1);
        server->releaseHeld();
        QTRY_COMPARE(done, 3);
        for (const QString& r : results) QCOMPARE(r, userId);
        QCOMPARE(server->requestCount("POST", "/api/auth/refresh"), 1);
        const auto gets = server->requestsTo("GET", "/api/users/me");
        // Three first tries and three replays after the refresh.
        QCOMPARE(gets.size(), 6);
        const QByteArray fresh = "Bearer " + f->storage->getAccessToken()->toUtf8();
        // The replays, entries 3 to 5, carry the renewed access token.
        for (int i = 3; i < 6; ++i) QCOMPARE(gets[i].header("Authorization"), fresh);
        // The refresh token stored after the refresh is one the server still accepts.
        QVERIFY(server->model().isRefreshTokenValid(*f->storage->getRefreshToken()));
    }

    // A 401 from the refresh endpoint clears the session; a 503 leaves it in place.
    void refusedRefreshClearsTheSession_data() {
        QTest::addColumn<int>("refreshStatus");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("401 clears") << 401 << true;
        QTest::newRow("503 keeps") << 503 << false;
    }

    void refusedRefreshClearsTheSession() {
        QFETCH(int, refreshStatus);
        QFETCH(bool, cleared);
        runTask(f->storage->setAccessToken(server->model().issueAccessToken(userId, -10)));
        server->faults().add(FakeFault::status_("POST", "/api/auth/refresh", refreshStatus));
        QSignalSpy spy(f->api.get(), &ApiClient::sessionCleared);
        // Either way the call itself fails with the API error.
        QVERIFY_THROWS_EXCEPTION(ApiErrorException, runTask(me()));
        // sessionCleared fires only when the session is dropped, and the refresh token and user id
        // go with it.
        QCOMPARE(spy.count(), cleared ? 1 : 0);
        QCOMPARE(f->storage->getRefreshToken().has_value(), !cleared);
        QCOMPARE(f->storage->getUserId().has_value(), !cleared);
    }

    void truncatedReplyIsANetworkFailure() {
        FakeFault cut;
        cut.method = "GET";
        cut.path = "/api/users/me";
        cut.truncate = true;
        server->faults().add(cut);
        // A reply cut short before its announced length ends as a network failure, not a parse
        // error.
        QVERIFY_THROWS_EXCEPTION(NetworkException, runTask(me()));
    }

    void truncatedDownloadSavesNothing() {
        // The cut is on the storage download, not on the address lookup before it.
        FakeFile& file = storedFile(QByteArray(4000, 'd'));
        FakeFault cut;
        cut.method = "GET";
        cut.path = "/storage/files/{id}";
        cut.truncate = true;
        server->faults().add(cut);
        // The download first resolves the file's address through this service, which needs the api
        // client.
        FileUrlService::instance().setApiClient(f->api.get());
        QTemporaryDir target;
        RecordingNotice notice;
        MediaDownloadService& downloads = MediaDownloadService::instance();
        downloads.setNotice(&notice);
        downloads.setFolderProvider([&target] {
            return MediaDownloadService::Folders{target.path(), {}};
        });
        QWidget view;
        QVERIFY(!runTask(downloads.downloadAndSave(&view, file.id, "report.bin")));
        // Hidden entries are included, so a partly written temporary file would also fail the
        // check.
        QVERIFY(
            QDir(target.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        QCOMPARE(notice.texts().size(), 1);
        QVERIFY2(notice.texts().first().startsWith("Failed to download file: "),
                 qPrintable(notice.texts().first()));
    }

    // A large file on a slow link arrives whole: it is written as it comes, never held in
    // memory, and only silence could end it.
    void slowLargeDownloadIsWrittenAsItArrives() {
        // 1.5 MiB filled with i*7 mod 251, so a dropped, doubled or misplaced piece changes the
        // bytes compared below.
        QByteArray data(1536 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i * 7 % 251);
        FakeFile& file = storedFile(data);
        FakeFault slow;
        slow.method = "GET";
        slow.path = "/storage/files/{id}";
        // The server sends 64 KiB every 10 ms: 24 pieces over about a quarter of a second.
        slow.pieceBytes = 64 * 1024;
        slow.pieceMs = 10;
        server->faults().add(slow);
        FileUrlService::instance().setApiClient(f->api.get());
        QTemporaryDir target;
        auto transport = std::make_shared<WatchingTransport>(target.path());
        RecordingNotice notice;
        MediaDownloadService& downloads = MediaDownloadService::instance();
        downloads.setTransport(transport);
        downloads.setNotice(&notice);
        downloads.setFolderProvider([&target] {
            return MediaDownloadService::Folders{target.path(), {}};
        });
        QWidget view;
        // Up to 20 s allowed for the whole download.
        QVERIFY(runTask(downloads.downloadAndSave(&view, file.id, "big.bin"), 20000));
        QCOMPARE(notice.texts(), QStringList{"File saved: big.bin"});
        QFile saved(target.filePath("big.bin"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll() == data);
        // The streamed body went only to the sink and left nothing in the response.
        QCOMPARE(transport->keptBytes, 0);
        // Reads may merge several server pieces, but no single piece handed to the sink may pass
        // 256 KiB.
        QVERIFY2(transport->largestPiece <= 256 * 1024,
                 qPrintable(QString::number(transport->largestPiece)));
        // The file was there from the first piece on and grew while the body came in.
        QVERIFY(transport->sizesOnDisk.size() >= 6);
        // The file already exists, empty, when the first piece arrives.
        QCOMPARE(transport->sizesOnDisk.first(), 0);
        // Sizes never shrink; a -1 after a positive size would also break the order.
        QVERIFY(std::is_sorted(transport->sizesOnDisk.begin(), transport->sizesOnDisk.end()));
        // The last size is taken before the last piece is written, so it lies between 0 and the
        // full size.
        QVERIFY(transport->sizesOnDisk.last() > 0 && transport->sizesOnDisk.last() < data.size());
    }

    // The window's thread busy while a body streams in: Qt gathers what arrived meanwhile
    // into one read, yet the sink still gets it in bounded pieces.
    void streamedPiecesStayBoundedAfterABusySpell() {
        // 16 MiB, far more than the 256 KiB piece bound, so merged reads would show.
        const qint64 total = 16 * 1024 * 1024;
        ThreadedBodyServer body(total);
        QVERIFY(body.port() > 0);
        HttpRequest request;
        request.method = "GET";
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/file").arg(body.port()));
        // The streamed cap equals the body exactly, so it is not what stops the transfer.
        request.maxStreamedBytes = total;
        qint64 received = 0;
        qsizetype largest = 0;
        // Returning true each time keeps the stream going.
        request.onData = [&](const QByteArray& piece) {
            // The first piece holds the thread until the server has written everything.
            if (received == 0) {
                const QDeadlineTimer hang(20000);
                while (!body.written() && !hang.hasExpired()) std::this_thread::yield();
            }
            received += piece.size();
            largest = std::max(largest, piece.size());
            return true;
        };
        QtHttpTransport transport;
        QCOMPARE(runTask(transport.send(request), 30000).status, 200);
        QCOMPARE(received, total);
        // Even after that backlog, each piece stays within 256 KiB.
        QVERIFY2(largest <= 256 * 1024, qPrintable(QString::number(largest)));
    }

    void replyOverTheLimitFailsWhileItStreams_data() {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("fails");
        // maxBodyBytes is inclusive: a 4000-byte body passes a 4000 limit and fails a 3999 one.
        QTest::newRow("exactly the limit") << qint64(4000) << false;
        QTest::newRow("one byte over") << qint64(3999) << true;
    }

    void replyOverTheLimitFailsWhileItStreams() {
        QFETCH(qint64, limit);
        QFETCH(bool, fails);
        const QString id = storedFile(QByteArray(4000, 'd')).id;
        FileUrlService::instance().setApiClient(f->api.get());
        // Gets the presigned storage address first, then fetches it directly with a bare transport
        // and the row's limit.
        const auto url = runTask(FileUrlService::instance().resolveUrl(id));
        QVERIFY(url.has_value());
        HttpRequest request;
        request.method = "GET";
        request.url = QUrl(*url);
        request.maxBodyBytes = limit;
        QtHttpTransport transport;
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(NetworkException, runTask(transport.send(request)));
        } else {
            QCOMPARE(runTask(transport.send(request)).body.size(), 4000);
        }
    }

    // The REST client's own cap: a JSON reply over it fails the call with the transport's
    // error, whether its length is announced at once or it comes in pieces.
    void apiReplyOverTheCapFailsTheCall_data() {
        QTest::addColumn<int>("pieceBytes");
        // 0 sends the body whole with its length announced; 1 MiB pieces 1 ms apart make the cap
        // be crossed while it streams.
        QTest::newRow("whole") << 0;
        QTest::newRow("in pieces") << 1024 * 1024;
    }
    void apiReplyOverTheCapFailsTheCall() {
        QFETCH(int, pieceBytes);
        // The padding alone equals the cap, and the JSON around it adds 10 bytes, so the reply is
        // 10 bytes over.
        FakeFault big = FakeFault::status_(
            "GET", "/api/users/me", 200,
            "{\"pad\":\"" + QByteArray(HttpRequest::defaultMaxBodyBytes, 'x') + "\"}");
        big.pieceBytes = pieceBytes;
        big.pieceMs = pieceBytes > 0 ? 1 : 0;
        server->faults().add(big);
        QString error;
        try {
            // Up to 30 s, as the reply is well over the default cap in size.
            runTask(me(), 30000);
        } catch (const DunapError& e) {
            error = e.text();
        }
        QCOMPARE(error, QStringLiteral("The reply is larger than the limit of %1 bytes")
                            .arg(HttpRequest::defaultMaxBodyBytes));
    }

    // A transport that ends takes the requests it carries with it: the waiting caller gets
    // an error from the event loop instead of waiting for ever.
    void requestInFlightFailsWhenItsTransportEnds() {
        FakeFault hold;
        hold.path = "/api/users/me";
        hold.hold = true;
        server->faults().add(hold);
        auto transport = std::make_unique<QtHttpTransport>();
        HttpRequest request;
        request.method = "GET";
        request.url = QUrl(server->baseUrl().toString() + "/api/users/me");
        std::optional<QString> failure;
        // Captures `transport` by reference, so the reset below reaches the request it sends.
        auto body = [&]() -> QCoro::Task<void> {
            try {
                co_await transport->send(request);
                // An empty string marks success, kept apart from nullopt, which means not finished
                // yet.
                failure = QString();
            } catch (const NetworkException& e) {
                failure = e.message();
            }
        };
        auto sending = body();
        QTRY_COMPARE(server->heldCount(), 1);
        // Destroys the transport while the server still holds the request.
        transport.reset();
        QVERIFY(!failure);  // never inside the transport's destructor
        // The cancellation reaches the caller on a later pass of the event loop.
        QTRY_COMPARE(failure, std::optional<QString>("Request cancelled"));
    }

    // Qt keeps every header on a redirect, the bearer token included.
    void authorizedRequestsFollowRedirectsOnlyWithinTheOrigin_data() {
        QTest::addColumn<bool>("sameOrigin");
        QTest::newRow("same origin") << true;
        QTest::newRow("other port") << false;
    }

    void authorizedRequestsFollowRedirectsOnlyWithinTheOrigin() {
        QFETCH(bool, sameOrigin);
        // A second fake server on its own port stands for a foreign origin.
        FakeBackendServer other;
        QVERIFY(other.start() > 0);
        const QUrl target = (sameOrigin ? server->baseUrl() : other.baseUrl())
                                .resolved(QUrl(QStringLiteral("/api/users/me")));
        FakeFault redirect = FakeFault::status_("GET", "/api/users/me", 307);
        // A 307 to the target, on the first request only, so a followed redirect is answered
        // normally.
        redirect.headers = {{"Location", target.toEncoded()}};
        redirect.times = 1;
        server->faults().add(redirect);
        if (sameOrigin) {
            QCOMPARE(runTask(me()), userId);
            // Within the origin the redirect is followed: two GETs, and the profile comes back.
            QCOMPARE(server->requestCount("GET", "/api/users/me"), 2);
        } else {
            QVERIFY_THROWS_EXCEPTION(NetworkException, runTask(me()));
            // Across origins the call fails, and the other server sees no request, so the bearer
            // token never reaches it.
            QVERIFY(other.requests().isEmpty());
        }
    }

    void signsInWithCaptchaAndCode() {
        AuthApi auth(*f->api);
        // The fake server's captcha answer is read from its model, not from the image.
        const CaptchaResponse captcha = runTask(auth.getCaptcha());
        QVERIFY(captcha.captchaImage.startsWith("data:image/svg+xml;base64,"));
        const auto tokens = runTask(auth.login("ana", "secret12", captcha.captchaId,
                                               server->model().captchaAnswer(captcha.captchaId)));
        QCOMPARE(tokens.user.id(), userId);
        // A fresh access token is not counted as expiring within 60 seconds.
        QVERIFY(!ApiClient::isTokenExpiringSoon(tokens.accessToken, std::chrono::seconds(60)));

        const QString c2 = runTask(auth.getCaptcha()).captchaId;
        const auto sent =
            runTask(auth.sendOtp("+989121234567", "Login", c2, server->model().captchaAnswer(c2)));
        // The fake server returns the code itself, so the test can sign in with it.
        QVERIFY(sent.devCode.has_value());
        QCOMPARE(runTask(auth.loginWithOtp("+989121234567", *sent.devCode)).user.username(),
                 QString("ana"));
        try {
            runTask(auth.loginWithOtp("+989121234567", *sent.devCode));  // spent
            QFAIL("a spent code signed in");
        } catch (const ApiErrorException& e) {
            // The error text is the server's error code.
            QCOMPARE(e.text(), QString("AUTH_OTP_CODE_INVALID"));
        }
    }

    // Signed out here already: an expired access token is renewed with the refresh token
    // handed over, the fresh pair is revoked in its place, and nothing of it is stored.
    void logoutWithAnExpiredTokenRevokesTheRenewedPair() {
        const QString oldRefresh = *f->storage->getRefreshToken();
        const QString expired = server->model().issueAccessToken(userId, -10);
        runTask(f->storage->clearAuth());
        AuthApi auth(*f->api);
        // The old refresh token and the expired access token are passed directly, since storage is
        // already cleared.
        runTask(auth.logout(oldRefresh, expired));
        QVERIFY(!f->storage->getRefreshToken());
        QVERIFY(!f->storage->getAccessToken());
        const auto logouts = server->requestsTo("POST", "/api/auth/logout");
        // Two logout calls reach the server; the last one carries the renewed refresh token.
        QCOMPARE(logouts.size(), 2);
        const QString rotated = logouts.last().json().value("refreshToken").toString();
        QVERIFY(!rotated.isEmpty() && rotated != oldRefresh);
        // Both the old refresh token and the renewed one end up revoked.
        QVERIFY(!server->model().isRefreshTokenValid(oldRefresh));
        QVERIFY(!server->model().isRefreshTokenValid(rotated));
    }

    void logoutAgainstUnreachableBackEndCompletes() {
        const ClosedLoopbackPort closed;
        QVERIFY(closed.port() != 0);
        // Points the base URL at a loopback port with nothing listening.
        f->storage->settings().setString(StorageKeys::baseUrl, closed.url());
        AuthApi auth(*f->api);
        runTask(auth.logout("r", "a"));  // does not throw
        // The fake server gets no request, so the failure came from the closed port and logout
        // swallowed it.
        QCOMPARE(server->requests().size(), 0);
    }

    // Checks the three-step upload: presign with authorization, PUT of the bytes to storage, then
    // complete.
    void presignedAvatarUpload() {
        UserApi users(*f->api);
        const QByteArray png = QByteArray("\x89PNG") + QByteArray(100, 'x');
        const QString id = runTask(users.uploadAvatar(png, "Me.PNG"));
        QStringList lines;
        for (const FakeRequest& r : server->requests())
            lines << QString::fromLatin1(r.method) + " " + r.route;
        QCOMPARE(lines, QStringList({"POST /api/files/presign", "PUT /storage/uploads/{id}",
                                     "POST /api/files/complete"}));
        const FakeRequest put = server->requests().at(1);
        // The storage PUT carries no Authorization but does carry the image's content type; the
        // presign call is authorized.
        QVERIFY(put.header("Authorization").isEmpty());
        QCOMPARE(put.header("Content-Type"), QByteArray("image/png"));
        QVERIFY(!server->requests().at(0).header("Authorization").isEmpty());
        const FakeFile* file = server->model().file(id);
        QVERIFY(file && file->completed);
        QCOMPARE(file->data, png);
        // The upload is recorded with purpose "avatar", and its id can then be set on the profile.
        QCOMPARE(file->purpose, QString("avatar"));
        UserApi::ProfileUpdate update;
        update.avatarFileId = id;
        const UserProfileDto profile = runTask(users.updateProfile(update));
        QCOMPARE(profile.avatarFileId, id);
    }

    void profileFallsBackToTheOlderPath() {
        // The newer profile path answers 404, so the update falls back to PUT /api/users/me, sent
        // exactly once.
        server->faults().add(FakeFault::status_("PUT", "/api/users/me/profile", 404));
        UserApi users(*f->api);
        UserApi::ProfileUpdate update;
        update.username = "anna";
        const UserProfileDto profile = runTask(users.updateProfile(update));
        QCOMPARE(profile.username, QString("anna"));
        QCOMPARE(server->requestCount("PUT", "/api/users/me"), 1);
    }

    void fileUrlIsCachedAndShared() {
        FakeFile& file = storedFile("abc");
        FileUrlService& urls = FileUrlService::instance();
        urls.setApiClient(f->api.get());
        std::optional<QString> a, b;
        int done = 0;
        auto resolve = [](QString id, std::optional<QString>& out, int& n) -> QCoro::Task<void> {
            out = co_await FileUrlService::instance().resolveUrl(id);
            ++n;
        };
        // Two callers for the same file at once share one lookup.
        auto t1 = resolve(file.id, a, done);
        auto t2 = resolve(file.id, b, done);
        QTRY_COMPARE(done, 2);
        QVERIFY(a && a->contains("X-Amz-Signature"));
        QCOMPARE(server->requestCount("GET", "/api/files/{id}/url"), 1);
        QVERIFY(b.has_value());
        QCOMPARE(*b, *a);
        // A third request is served from the cache, so the count stays at one.
        QCOMPARE(runTask(urls.resolveUrl(file.id)).value_or(QString()), *a);
        QCOMPARE(server->requestCount("GET", "/api/files/{id}/url"), 1);
        // The address lookup carries no Authorization header.
        QVERIFY(server->requestsTo("GET", "/api/files/{id}/url")
                    .first()
                    .header("Authorization")
                    .isEmpty());
    }

    // Folder parts are removed for both slash kinds, keeping the last name. Empty, '.', '..' and
    // reserved device names, with or without an extension and in any letter case, become
    // "download". Control characters are removed, and if nothing is left the name is "download".
    void downloadSurvivesHostileNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("saved");
        QTest::newRow("parent folders") << "../../x"
                                        << "x";
        QTest::newRow("backslashes") << "..\\..\\evil.txt"
                                     << "evil.txt";
        QTest::newRow("empty") << ""
                               << "download";
        QTest::newRow("dot") << "."
                             << "download";
        QTest::newRow("dot dot") << ".."
                                 << "download";
        QTest::newRow("device name") << "con"
                                     << "download";
        QTest::newRow("device name with extension") << "LPT1.txt"
                                                    << "download";
        QTest::newRow("control characters") << QString(
                                                   "a\x01"
                                                   "b\nc\x7f.txt")
                                            << "abc.txt";
        QTest::newRow("only control characters") << QString("\x01\x02") << "download";
    }

    void downloadSurvivesHostileNames() {
        QFETCH(QString, name);
        QFETCH(QString, saved);
        FakeFile& file = storedFile("DATA");
        FileUrlService::instance().setApiClient(f->api.get());
        QTemporaryDir root;
        // The target is nested two deep, so a file written to a parent folder would show in
        // "inner" or in the root.
        const QString target = root.filePath("inner/target");
        QVERIFY(QDir().mkpath(target));
        RecordingNotice notice;
        MediaDownloadService& downloads = MediaDownloadService::instance();
        downloads.setNotice(&notice);
        downloads.setFolderProvider([target] { return MediaDownloadService::Folders{target, {}}; });
        QWidget view;
        // Each name, however odd, still ends in a saved file.
        QVERIFY(runTask(downloads.downloadAndSave(&view, file.id, name)));
        // Exactly one file, under the cleaned name, in the target folder.
        QCOMPARE(QDir(target).entryList(QDir::Files | QDir::Hidden), QStringList({saved}));
        QFile written(target + "/" + saved);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("DATA"));
        // Nothing outside the target folder.
        QCOMPARE(QDir(root.filePath("inner")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({"target"}));
        QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({"inner"}));
        // The notice names the file as saved, not the sender's name.
        QCOMPARE(notice.texts(), QStringList({"File saved: " + saved}));
    }
};

DUNAP_TEST_MAIN(TestRestBackend)
#include "tst_rest_backend.moc"
