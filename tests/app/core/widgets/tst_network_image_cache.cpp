#include <QBuffer>
#include <QCoroTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "core/network/http_transport.h"
#include "core/widgets/network_image_cache.h"
#include "support/async_test.h"
#include "support/test_environment.h"

namespace {

QByteArray pngBytes() {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Answers every request with the scripted reply, after a short delay when asked.
class ScriptedTransport : public HttpTransport {
  public:
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        urls << request.url.toString();
        limits << request.maxBodyBytes;
        if (delayMs > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(delayMs);
            co_await timer;
        }
        if (fail) throw NetworkException(QStringLiteral("Connection refused"));
        HttpResponse copy = reply;  // QCoro moves from what co_return names
        co_return copy;
    }
    QStringList urls;
    QList<qint64> limits;
    HttpResponse reply{200, pngBytes(), "image/png"};
    int delayMs = 0;
    bool fail = false;
};

}  // namespace

class TestNetworkImageCache : public QObject {
    Q_OBJECT
  private slots:
    void cachedByFileIdNotBySignedAddress() {
        QTemporaryDir dir;
        auto transport = std::make_shared<ScriptedTransport>();
        {
            NetworkImageCache cache(dir.path(), transport);
            auto first = runTask(cache.fetch("https://cdn.test/a?sig=1", QStringLiteral("id-1")));
            QVERIFY(first && first->width() == 4);
            // A new signed address of the same file is not downloaded again.
            auto second = runTask(cache.fetch("https://cdn.test/a?sig=2", QStringLiteral("id-1")));
            QVERIFY(second);
            QCOMPARE(transport->urls.size(), 1);
            // The key never names the file directly.
            QVERIFY(QFile::exists(cache.filePathFor(QStringLiteral("id-1"))));
            QVERIFY(!cache.filePathFor(QStringLiteral("../x")).contains(QStringLiteral("..")));
        }
        // Found on disk by a later run.
        NetworkImageCache later(dir.path(), transport);
        QVERIFY(runTask(later.fetch("https://cdn.test/a?sig=3", QStringLiteral("id-1"))));
        QCOMPARE(transport->urls.size(), 1);
        // Without a key the address is the key.
        auto direct = runTask(later.fetch("https://storage.test/b.png", std::nullopt));
        QVERIFY(direct);
        QVERIFY(QFile::exists(later.filePathFor(QStringLiteral("https://storage.test/b.png"))));
        later.clear();
        QVERIFY(!QFile::exists(later.filePathFor(QStringLiteral("id-1"))));
    }

    void folderIsOwnerOnlyAndDownloadsAreCapped() {
        QTemporaryDir dir;
        auto transport = std::make_shared<ScriptedTransport>();
        NetworkImageCache cache(dir.filePath("images"), transport);
        QVERIFY(runTask(cache.fetch("https://cdn.test/a", QStringLiteral("id-1"))));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup |
                                          QFile::ExeGroup | QFile::ReadOther |
                                          QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFileInfo(cache.folder()).permissions() & others, QFile::Permissions());
        // Enforced by the transport while the body streams in, not after it arrived whole.
        QCOMPARE(transport->limits, QList<qint64>{NetworkImageCache::maxBytes});
    }

    // The picture names a local file; drawn as sent it would show that file's green.
    void svgIsSanitisedBeforeItIsDrawn() {
        QTemporaryDir dir;
        QImage green(20, 20, QImage::Format_RGB32);
        green.fill(Qt::green);
        const QString local = dir.filePath("local.png");
        QVERIFY(green.save(local));
        const QByteArray svg =
            "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
            "width='20' height='20'><rect width='20' height='20' fill='#ff0000'/>"
            "<image width='20' height='20' xlink:href='" +
            QUrl::fromLocalFile(local).toEncoded() + "'/></svg>";
        auto transport = std::make_shared<ScriptedTransport>();
        transport->reply = HttpResponse{200, svg, "image/svg+xml"};
        NetworkImageCache cache(dir.filePath("images"), transport);
        const auto image = runTask(cache.fetch("https://cdn.test/a.svg", QStringLiteral("id-1")));
        QVERIFY(image.has_value());
        QCOMPARE(image->pixelColor(10, 10), QColor(Qt::red));
        // A document the sanitiser refuses is not drawn at all.
        transport->reply.body = "<!DOCTYPE svg [<!ENTITY e 'x'>]>" + svg;
        QCOMPARE(runTask(cache.fetch("https://cdn.test/b.svg", QStringLiteral("id-2"))),
                 std::nullopt);
    }

    void clearDuringADownloadKeepsNothing() {
        QTemporaryDir dir;
        auto transport = std::make_shared<ScriptedTransport>();
        transport->delayMs = 30;
        NetworkImageCache cache(dir.path(), transport);
        auto running = cache.fetch("https://cdn.test/a", QStringLiteral("id-1"));
        QTRY_COMPARE(transport->urls.size(), 1);
        cache.clear();
        auto afterClear = [&]() -> QCoro::Task<bool> {
            const auto image = co_await std::move(running);
            co_return image.has_value();
        };
        QVERIFY(runTask(afterClear()));
        QVERIFY(!QFile::exists(cache.filePathFor(QStringLiteral("id-1"))));
        transport->delayMs = 0;
        QVERIFY(runTask(cache.fetch("https://cdn.test/a", QStringLiteral("id-1"))));
        QCOMPARE(transport->urls.size(), 2);
    }

    void failuresYieldNothingAndAreNotCached_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("transportFails");
        QTest::addColumn<QString>("url");
        QTest::newRow("404") << 404 << QByteArray("missing") << false << "https://cdn.test/a";
        QTest::newRow("500 with a picture") << 500 << pngBytes() << false << "https://cdn.test/a";
        QTest::newRow("not a picture")
            << 200 << QByteArray("<html>") << false << "https://cdn.test/a";
        QTest::newRow("transport failure") << 0 << QByteArray() << true << "https://cdn.test/a";
        QTest::newRow("not http") << 200 << pngBytes() << false << "file:///etc/passwd";
    }
    void failuresYieldNothingAndAreNotCached() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, transportFails);
        QFETCH(QString, url);
        QTemporaryDir dir;
        auto transport = std::make_shared<ScriptedTransport>();
        transport->reply = HttpResponse{status, body, {}};
        transport->fail = transportFails;
        NetworkImageCache cache(dir.path(), transport);
        QCOMPARE(runTask(cache.fetch(url, QStringLiteral("id-1"))), std::nullopt);
        QVERIFY(QDir(dir.path()).isEmpty());
        // The next try asks again (when the address can be asked at all).
        runTask(cache.fetch(url, QStringLiteral("id-1")));
        QCOMPARE(transport->urls.size(), url.startsWith(QLatin1String("http")) ? 2 : 0);
    }

    void concurrentFetchesShareOneDownload() {
        QTemporaryDir dir;
        auto transport = std::make_shared<ScriptedTransport>();
        transport->delayMs = 30;
        NetworkImageCache cache(dir.path(), transport);
        // Every caller gets the whole picture: the first one to go on must not take it from
        // the others.
        auto all = [&]() -> QCoro::Task<QList<QSize>> {
            auto a = cache.fetch("https://cdn.test/a?sig=1", QStringLiteral("id-1"));
            auto b = cache.fetch("https://cdn.test/a?sig=2", QStringLiteral("id-1"));
            auto c = cache.fetch("https://cdn.test/a?sig=3", QStringLiteral("id-1"));
            QList<QSize> sizes;
            for (QCoro::Task<std::optional<QImage>>* task : {&a, &b, &c}) {
                const std::optional<QImage> image = co_await std::move(*task);
                sizes << (image ? image->size() : QSize());
            }
            co_return sizes;
        };
        QCOMPARE(runTask(all()), (QList<QSize>{QSize(4, 4), QSize(4, 4), QSize(4, 4)}));
        QCOMPARE(transport->urls.size(), 1);
    }
};

DUNAP_TEST_MAIN(TestNetworkImageCache)
#include "tst_network_image_cache.moc"
