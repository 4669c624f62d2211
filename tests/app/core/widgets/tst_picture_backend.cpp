#include <QBuffer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include "../network/api_fixture.h"
#include "core/network/file_url_service.h"
#include "core/network/qt_http_transport.h"
#include "core/widgets/dunap_image.h"
#include "core/widgets/network_image_cache.h"
#include "fake_backend/fake_backend_server.h"
#include "support/resource_bounds.h"
#include "support/test_environment.h"
#include "support/virtual_clock.h"

namespace {

QByteArray pngBytes(const QSize& size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The program's transport, counting the requests it has out at once.
class CountingTransport : public HttpTransport {
  public:
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        ++inFlight;
        peakInFlight = std::max(peakInFlight, inFlight);
        auto ended = qScopeGuard([this] { --inFlight; });
        co_return co_await _real.send(std::move(request));
    }
    int inFlight = 0;
    int peakInFlight = 0;

  private:
    QtHttpTransport _real;
};

}  // namespace

// Pictures against the in-process fake back-end over real HTTP on loopback: the address
// lookup, the signed storage addresses and the picture cache together.
class TestPictureBackend : public QObject {
    Q_OBJECT

    std::unique_ptr<VirtualClock> clock;
    std::unique_ptr<FakeBackendServer> server;
    std::unique_ptr<ApiFixture> f;
    QTemporaryDir cacheDir;
    std::unique_ptr<NetworkImageCache> cache;
    // The program's own: FileUrlService.
    FileUrlResolver* resolver = ImageServices::defaults().resolver;

    QString storedPicture(const QSize& size) {
        const QByteArray png = pngBytes(size);
        const QString owner =
            server->model().addUser("ana", "secret12", "+989121234567", "ana@example.com").id;
        FakeFile& file = server->model().addFile("p.png", "image/png", owner, "chat", png.size());
        file.data = png;
        file.uploaded = file.completed = true;
        return file.id;
    }

    // Moves the back-end's clock and the client's together.
    void advance(std::chrono::seconds by) {
        server->model().advanceClock(by.count());
        clock->advance(by);
    }

  private slots:
    void init() {
        clock = std::make_unique<VirtualClock>();
        server = std::make_unique<FakeBackendServer>();
        QVERIFY(server->start() > 0);
        f = std::make_unique<ApiFixture>(server->baseUrl().toString());
        FileUrlService::instance().setApiClient(f->api.get());
        QVERIFY(cacheDir.isValid());
        cache = std::make_unique<NetworkImageCache>(cacheDir.filePath("images"),
                                                    std::make_shared<QtHttpTransport>());
    }
    void cleanup() {
        QTRY_COMPARE(FileUrlService::instance().runningLookups(), 0);
        cache.reset();
        FileUrlService::resetForTesting();
        f.reset();
        server.reset();
        clock.reset();
    }

    // Fifty pictures on one page, each a large body (a small picture padded): they download a
    // few at a time, and the client's peak memory stays near a few bodies, not fifty (the
    // server's copies in flight count too: it is in this process).
    void fiftyLargePicturesOnOnePageStayWithinABoundOfMemory() {
        QByteArray png = pngBytes(QSize(32, 32));
        constexpr qint64 bodyMiB = 8;
        const qint64 padding = bodyMiB * 1024 * 1024 - png.size() - 12;
        QByteArray chunk;
        for (int shift : {24, 16, 8, 0}) chunk.append(char((padding >> shift) & 0xFF));
        chunk.append("prVt").append(QByteArray(padding, 'x')).append(QByteArray(4, '\0'));
        png.insert(png.size() - 12, chunk);
        const QString owner =
            server->model().addUser("ana", "secret12", "+989121234567", "ana@example.com").id;
        QStringList ids;
        for (int i = 0; i < 50; ++i) {
            FakeFile& file =
                server->model().addFile("p.png", "image/png", owner, "chat", png.size());
            file.data = png;  // shared, not copied
            file.uploaded = file.completed = true;
            ids << file.id;
        }
        auto counting = std::make_shared<CountingTransport>();
        cache = std::make_unique<NetworkImageCache>(cacheDir.filePath("images"), counting);
        QWidget page;
        std::vector<DunapImage*> images;
        if (!PeakMemory::reset()) QSKIP("the kernel does not reset the peak of resident memory");
        const qint64 rise = PeakMemory::riseMiB([&] {
            for (const QString& id : ids) {
                auto* image = new DunapImage(&page, ImageServices{resolver, cache.get()});
                image->setSource(id);
                images.push_back(image);
            }
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return std::all_of(images.begin(), images.end(), [](DunapImage* image) {
                        return image->view() == DunapImage::View::picture;
                    });
                },
                300000));
        });
        QVERIFY(cache->downloadsRunning() == 0);
        // The bound itself, counted at the transport: the memory alone let twice as many by.
        QVERIFY2(counting->peakInFlight <= NetworkImageCache::maxDownloadsAtOnce,
                 qPrintable(QString("%1 requests at once").arg(counting->peakInFlight)));
        // A few bodies at once, each in the reply and on the server's side, and some room.
        const qint64 bound = NetworkImageCache::maxDownloadsAtOnce * bodyMiB * 3 + 96;
        QVERIFY2(rise <= bound, qPrintable(QString("peak rose by %1 MiB").arg(rise)));
    }

    // A channel opened again after its signed addresses expired shows its pictures, round
    // after round; the lightbox's path (a lookup, then the cache) too.
    // A local deployment whose back-end names its store by another loopback name: the
    // pictures show, though the store's plain http is not the back-end's own origin.
    void aLocalBackEndsStoreUnderAnotherNameShowsPictures() {
        QUrl store = server->baseUrl();
        store.setHost(QStringLiteral("localhost"));
        server->model().setOrigin(store);
        const QString id = storedPicture(QSize(8, 6));
        DunapImage image(nullptr, ImageServices{resolver, cache.get()});
        image.setSource(id);
        QTRY_VERIFY(image.view() != DunapImage::View::placeholder);
        QCOMPARE(image.view(), DunapImage::View::picture);
        QVERIFY(!server->requestsTo("GET", "/storage/files/{id}").isEmpty());
    }

    void picturesShowAfterTheirAddressesExpired() {
        server->model().downloadUrlLifetimeSecs = 30;
        const QString id = storedPicture(QSize(8, 6));
        for (int round = 0; round < 4; ++round) {
            auto image =
                std::make_unique<DunapImage>(nullptr, ImageServices{resolver, cache.get()});
            image->setSource(id);
            QTRY_VERIFY2(image->view() != DunapImage::View::placeholder,
                         qPrintable(QString::number(round)));
            QVERIFY2(image->view() == DunapImage::View::picture,
                     qPrintable(QString::number(round)));
            const auto url = runTask(FileUrlService::instance().resolveUrl(id));
            QVERIFY(url);
            const auto big = runTask(cache->fetch(*url, id));
            QVERIFY2(big && big->size() == QSize(8, 6), qPrintable(QString::number(round)));
            advance(std::chrono::seconds(31));
        }
    }
};

DUNAP_TEST_MAIN(TestPictureBackend)
#include "tst_picture_backend.moc"
