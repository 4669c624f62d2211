#include <QBuffer>
#include <QCoroTimer>
#include <QDir>
#include <QImageWriter>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include "core/network/http_transport.h"
#include "core/utils/async_event.h"
#include "core/widgets/network_image_cache.h"
#include "core/widgets/picture_decoder.h"
#include "support/async_test.h"
#include "support/resource_bounds.h"
#include "support/test_environment.h"

namespace {

QByteArray pngBytes(QSize size = QSize(4, 4), QImage::Format format = QImage::Format_ARGB32) {
    QImage image(size, format);
    image.fill(format == QImage::Format_Mono ? 1 : QColor(Qt::red).rgba());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray jpegBytes(QSize size, bool progressive) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// The same JPEG announcing another size in its frame header: the decoder sets itself up for
// that size before it reads a scan (what a hostile sender does with a small file).
QByteArray withJpegSize(QByteArray jpeg, QSize size) {
    qsizetype at = 2;
    while (at + 4 < jpeg.size()) {
        const int marker = quint8(jpeg[at + 1]);
        const int length = (quint8(jpeg[at + 2]) << 8) | quint8(jpeg[at + 3]);
        if (marker >= 0xC0 && marker <= 0xC2) {
            jpeg[at + 5] = char(size.height() >> 8);
            jpeg[at + 6] = char(size.height() & 0xFF);
            jpeg[at + 7] = char(size.width() >> 8);
            jpeg[at + 8] = char(size.width() & 0xFF);
            return jpeg;
        }
        at += 2 + length;
    }
    return {};
}

// A small PNG made large by a private chunk of padding before its end.
QByteArray paddedPng(qint64 total) {
    QByteArray png = pngBytes(QSize(64, 64));
    const qint64 padding = total - png.size() - 12;
    QByteArray chunk;
    for (int shift : {24, 16, 8, 0}) chunk.append(char((padding >> shift) & 0xFF));
    chunk.append("prVt");
    chunk.append(QByteArray(padding, 'x'));
    const quint32 crc = 0;  // ancillary, private: a reader skips it whatever its check says
    for (int shift : {24, 16, 8, 0}) chunk.append(char((crc >> shift) & 0xFF));
    png.insert(png.size() - 12, chunk);  // before IEND
    return png;
}

// An animated GIF: `frames` frames of one pixel on a canvas of `canvas`.
QByteArray animatedGif(QSize canvas, int frames) {
    QByteArray gif("GIF89a");
    auto u16 = [&gif](int v) {
        gif.append(char(v & 0xFF)).append(char(v >> 8));
    };
    u16(canvas.width());
    u16(canvas.height());
    gif.append(
        QByteArray::fromHex("800000"
                            "000000ffffff"));
    gif.append(QByteArray::fromHex("21ff0b") + "NETSCAPE2.0" +
               QByteArray::fromHex("03010000"
                                   "00"));
    for (int i = 0; i < frames; ++i) {
        gif.append(
            QByteArray::fromHex("21f904000a0000"
                                "00"));
        gif.append(
            QByteArray::fromHex("2c0000000001000100"
                                "00"));
        gif.append(QByteArray::fromHex("0202440100"));
    }
    gif.append(char(0x3B));
    return gif;
}

// Answers every request with the scripted reply; while held, only once let go (a test
// then acts while the requests are surely in flight, however slow the machine).
class ScriptedTransport : public HttpTransport {
  public:
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        urls << request.url.toString();
        limits << request.maxStreamedBytes;
        ++inFlight;
        peakInFlight = std::max(peakInFlight, inFlight);
        auto endFlight = qScopeGuard([this] { --inFlight; });
        while (held) {
            const std::shared_ptr<AsyncEvent> turn = released;
            co_await *turn;
        }
        if (fail) throw NetworkException(QStringLiteral("Connection refused"));
        HttpResponse copy = reply;  // QCoro moves from what co_return names
        co_return copy;
    }
    void hold() {
        held = true;
        released = std::make_shared<AsyncEvent>();
    }
    void letGo() {
        held = false;
        released->set();
    }
    QStringList urls;
    QList<qint64> limits;
    HttpResponse reply{200, pngBytes(), "image/png"};
    bool fail = false;
    int inFlight = 0;
    int peakInFlight = 0;

  private:
    bool held = false;
    std::shared_ptr<AsyncEvent> released = std::make_shared<AsyncEvent>();
};

// Holds every request until the test lets it go, as ScriptedTransport does, but ends one at
// once when its sender cancels it (a download the cache gives up).
class CancellableTransport : public HttpTransport {
  public:
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        urls << request.url.toString();
        const std::shared_ptr<HttpCancel> cancel = request.cancel;
        while (held && !(cancel && cancel->isCancelled())) {
            auto wake = std::make_shared<AsyncEvent>();
            wakes.push_back(wake);
            QMetaObject::Connection link;
            if (cancel)
                link =
                    QObject::connect(cancel.get(), &HttpCancel::cancelled, [wake] { wake->set(); });
            co_await *wake;
            QObject::disconnect(link);
        }
        if (cancel && cancel->isCancelled()) {
            ++cancelled;
            throw NetworkException(QStringLiteral("Operation canceled"));
        }
        HttpResponse copy{200, pngBytes(), "image/png"};
        co_return copy;
    }
    void letGo() {
        held = false;
        for (const auto& wake : std::exchange(wakes, {})) wake->set();
    }
    bool held = true;
    QStringList urls;
    int cancelled = 0;

  private:
    std::vector<std::shared_ptr<AsyncEvent>> wakes;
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
            QVERIFY(second && second->width() == 4);
            // A hit hands out a copy and keeps the picture for the views after it.
            auto third = runTask(cache.fetch("https://cdn.test/a?sig=3", QStringLiteral("id-1")));
            QVERIFY(third && third->width() == 4);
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
        QTRY_VERIFY(!QFile::exists(later.filePathFor(QStringLiteral("id-1"))));
    }

    void folderIsOwnerOnlyAndDownloadsAreCapped() {
        QTemporaryDir dir;
        auto transport = std::make_shared<ScriptedTransport>();
        NetworkImageCache cache(dir.filePath("images"), transport);
        QVERIFY(runTask(cache.fetch("https://cdn.test/a", QStringLiteral("id-1"))));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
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
        transport->hold();
        NetworkImageCache cache(dir.path(), transport);
        auto running = cache.fetch("https://cdn.test/a", QStringLiteral("id-1"));
        QTRY_COMPARE(transport->urls.size(), 1);
        cache.clear();
        transport->letGo();
        auto afterClear = [&]() -> QCoro::Task<bool> {
            const auto image = co_await std::move(running);
            co_return image.has_value();
        };
        QVERIFY(runTask(afterClear()));
        QVERIFY(!QFile::exists(cache.filePathFor(QStringLiteral("id-1"))));
        QVERIFY(runTask(cache.fetch("https://cdn.test/a", QStringLiteral("id-1"))));
        QCOMPARE(transport->urls.size(), 2);
    }

    // Pictures of a long page wait their turn: never more than a few requests in flight, the
    // next one sent as one ends, and every picture arrives.
    void atMostAFewDownloadsAreInFlight() {
        QTemporaryDir dir;
        auto transport = std::make_shared<ScriptedTransport>();
        transport->hold();
        NetworkImageCache cache(dir.path(), transport);
        constexpr int pictures = 10;
        auto all = [&]() -> QCoro::Task<int> {
            std::vector<QCoro::Task<std::optional<QImage>>> fetches;
            for (int i = 0; i < pictures; ++i)
                fetches.push_back(cache.fetch(QStringLiteral("https://cdn.test/%1").arg(i),
                                              QStringLiteral("id-%1").arg(i)));
            int arrived = 0;
            for (auto& fetch : fetches) arrived += (co_await std::move(fetch)).has_value();
            co_return arrived;
        };
        auto page = all();
        QTRY_COMPARE(transport->inFlight, NetworkImageCache::maxDownloadsAtOnce);
        QCOMPARE(transport->urls.size(), NetworkImageCache::maxDownloadsAtOnce);
        transport->letGo();
        QCOMPARE(runTask(std::move(page)), pictures);
        QCOMPARE(transport->urls.size(), pictures);
        QCOMPARE(transport->peakInFlight, NetworkImageCache::maxDownloadsAtOnce);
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
        QTest::newRow("plain http to another host")
            << 200 << pngBytes() << false << "http://cdn.test/a";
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
        QCOMPARE(transport->urls.size(), url.startsWith(QLatin1String("https")) ? 2 : 0);
    }

    // The size is read before any pixel: a picture is decoded at most at the largest size
    // shown, and one whose decoder cannot scale while reading is refused when it is huge. A
    // 1-bit PNG is a small file of many pixels (the 8000 x 4000 costs 128 MB whole).
    void hugePicturesAreScaledOrRefused_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QSize>("decoded");  // invalid: refused
        QTest::newRow("small PNG as it is") << pngBytes(QSize(300, 200)) << QSize(300, 200);
        QTest::newRow("PNG above the shown size, scaled")
            << pngBytes(QSize(3000, 1500), QImage::Format_Mono) << QSize(2048, 1024);
        QTest::newRow("PNG of 8000 x 4000, refused")
            << pngBytes(QSize(8000, 4000), QImage::Format_Mono) << QSize();
        QTest::newRow("SVG of 20000 x 10000, drawn at the shown size")
            << QByteArray(
                   "<svg xmlns='http://www.w3.org/2000/svg' width='20000' height='10000'>"
                   "<rect width='20000' height='10000' fill='#00f'/></svg>")
            << QSize(2048, 1024);
        QTest::newRow("SVG of 100000 x 100000, refused")
            << QByteArray(
                   "<svg xmlns='http://www.w3.org/2000/svg' width='100000' "
                   "height='100000'><rect width='10' height='10'/></svg>")
            << QSize();
    }
    void hugePicturesAreScaledOrRefused() {
        QFETCH(QByteArray, body);
        QFETCH(QSize, decoded);
        QTemporaryDir dir;
        auto transport = std::make_shared<ScriptedTransport>();
        transport->reply = HttpResponse{200, body, {}};
        NetworkImageCache cache(dir.path(), transport);
        const auto image = runTask(cache.fetch("https://cdn.test/a", QStringLiteral("id-1")));
        QCOMPARE(image ? image->size() : QSize(), decoded);
        QVERIFY(cache.memoryBytes() <= qint64(2048) * 2048 * 4);
    }

    // Hostile pictures through the whole path (download, decode off the UI thread, the disk
    // and memory caches): the process's peak memory stays within what one bounded decode may
    // take, whatever the header announces. A progressive JPEG keeps every coefficient while it
    // decodes (about 0.9 GB for 16000 x 16000, whatever size it is asked for).
    void hostilePicturesDecodeWithinABoundOfMemory_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QSize>("decoded");  // invalid: refused
        QTest::newRow("progressive JPEG of 16000 x 16000")
            << withJpegSize(jpegBytes(QSize(64, 64), true), QSize(16000, 16000)) << QSize();
        QTest::newRow("progressive JPEG of 1000 x 800")
            << jpegBytes(QSize(1000, 800), true) << QSize(1000, 800);
        QTest::newRow("camera JPEG of 4000 x 3000, scaled while it is read")
            << jpegBytes(QSize(4000, 3000), false) << QSize(2048, 1536);
        QTest::newRow("PNG bomb of 8000 x 4000")
            << pngBytes(QSize(8000, 4000), QImage::Format_Mono) << QSize();
        QTest::newRow("PNG of 1 x 2048") << pngBytes(QSize(1, 2048)) << QSize(1, 2048);
        QTest::newRow("PNG padded to the body limit")
            << paddedPng(NetworkImageCache::maxBytes - 1024) << QSize(64, 64);
        QTest::newRow("animated GIF, 400 frames on 4000 x 4000")
            << animatedGif(QSize(4000, 4000), 400) << QSize(2048, 2048);
        QTest::newRow("GIF canvas of 16000 x 16000")
            << animatedGif(QSize(16000, 16000), 2) << QSize();
    }
    void hostilePicturesDecodeWithinABoundOfMemory() {
        QFETCH(QByteArray, body);
        QFETCH(QSize, decoded);
        QVERIFY(!body.isEmpty());
        QTemporaryDir dir;
        auto transport = std::make_shared<ScriptedTransport>();
        transport->reply = HttpResponse{200, body, {}};
        NetworkImageCache cache(dir.path(), transport);
        std::optional<QImage> image;
        if (!PeakMemory::reset()) QSKIP("the kernel does not reset the peak of resident memory");
        const qint64 rise = PeakMemory::riseMiB(
            [&] { image = runTask(cache.fetch("https://cdn.test/a", QStringLiteral("id-1"))); });
        // One whole decode, the shown picture, and room for the allocators.
        const qint64 bound = PictureDecoder::maxWholeDecodeBytes / (1024 * 1024) + 16 + 64;
        QVERIFY2(rise <= bound, qPrintable(QString("peak rose by %1 MiB").arg(rise)));
        QCOMPARE(image ? image->size() : QSize(), decoded);
    }

    // Charged by bytes: many pictures never hold more than the budget, and one pushed out
    // comes back from the disk, not the network.
    void memoryStaysWithinItsBudget() {
        QTemporaryDir dir;
        auto transport = std::make_shared<ScriptedTransport>();
        transport->reply = HttpResponse{200, pngBytes(QSize(200, 200)), "image/png"};
        constexpr qint64 budget = 500 * 1000;  // three pictures of 160 000 bytes
        NetworkImageCache cache(dir.path(), transport, budget);
        for (int i = 0; i < 10; ++i) {
            const QString key = QStringLiteral("id-%1").arg(i);
            QVERIFY(runTask(cache.fetch("https://cdn.test/" + key, key)));
            QVERIFY2(cache.memoryBytes() <= budget,
                     qPrintable(QString::number(cache.memoryBytes())));
        }
        QVERIFY(cache.memoryBytes() >= 3 * 160000);
        QVERIFY(runTask(cache.fetch("https://cdn.test/id-0", QStringLiteral("id-0"))));
        QCOMPARE(transport->urls.size(), 10);
        // A picture larger than the whole budget is shown but not kept.
        NetworkImageCache tiny(dir.filePath("tiny"), transport, 1000);
        QVERIFY(runTask(tiny.fetch("https://cdn.test/big", QStringLiteral("big"))));
        QCOMPARE(tiny.memoryBytes(), 0);
    }

    // A re-signed address is a new download, and pictures come day after day: the folder stays
    // within its budget, and what goes first is what was used least recently.
    void diskCacheStaysWithinItsBudget() {
        QTemporaryDir dir;
        auto transport = std::make_shared<ScriptedTransport>();
        transport->reply = HttpResponse{200, paddedPng(100 * 1024), "image/png"};
        NetworkImageCache cache(dir.filePath("images"), transport, 1000);  // nothing kept in memory
        constexpr qint64 budget = 350 * 1024;                              // three pictures
        cache.setDiskBudget(budget);
        auto folderBytes = [&] {
            qint64 total = 0;
            for (const QFileInfo& info : QDir(cache.folder()).entryInfoList(QDir::Files))
                total += info.size();
            return total;
        };
        for (int i = 0; i < 10; ++i) {
            const QString key = QStringLiteral("id-%1").arg(i);
            QVERIFY(runTask(cache.fetch("https://cdn.test/" + key, key)));
            QVERIFY2(folderBytes() <= budget, qPrintable(QString::number(folderBytes())));
            // The first picture is seen again and again: it stays.
            QVERIFY(runTask(cache.fetch("https://cdn.test/id-0", QStringLiteral("id-0"))));
        }
        QCOMPARE(transport->urls.size(), 10);
        QVERIFY(QFile::exists(cache.filePathFor(QStringLiteral("id-0"))));
        QVERIFY(QFile::exists(cache.filePathFor(QStringLiteral("id-9"))));
        QVERIFY(!QFile::exists(cache.filePathFor(QStringLiteral("id-5"))));
    }

    void concurrentFetchesShareOneDownload() {
        QTemporaryDir dir;
        auto transport = std::make_shared<ScriptedTransport>();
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

    // A sign-out ends the previous user's downloads, those waiting for a turn and those
    // running: none is sent afterwards, and the next user's first picture is not kept waiting.
    void clearEndsThePreviousUsersDownloads() {
        QTemporaryDir dir;
        auto transport = std::make_shared<CancellableTransport>();
        NetworkImageCache cache(dir.path(), transport);
        constexpr int pictures = NetworkImageCache::maxDownloadsAtOnce + 3;
        int ended = 0;
        int shown = 0;
        auto fetchOne = [&](int i) -> QCoro::Task<void> {
            const auto image = co_await cache.fetch(QStringLiteral("https://cdn.test/%1").arg(i),
                                                    QStringLiteral("old-%1").arg(i));
            ++ended;
            shown += image.has_value();
        };
        std::vector<QCoro::Task<void>> page;
        for (int i = 0; i < pictures; ++i) page.push_back(fetchOne(i));
        QTRY_COMPARE(transport->urls.size(), NetworkImageCache::maxDownloadsAtOnce);
        cache.clear();
        QTRY_COMPARE(ended, pictures);
        QCOMPARE(shown, 0);
        QCOMPARE(transport->cancelled, NetworkImageCache::maxDownloadsAtOnce);
        QCOMPARE(transport->urls.size(), NetworkImageCache::maxDownloadsAtOnce);
        QCOMPARE(cache.downloadsRunning(), 0);
        // The next user's picture goes out at once.
        auto next = cache.fetch(QStringLiteral("https://cdn.test/new"), QStringLiteral("new-1"));
        QTRY_COMPARE(transport->urls.size(), NetworkImageCache::maxDownloadsAtOnce + 1);
        QCOMPARE(transport->urls.last(), QString("https://cdn.test/new"));
        transport->letGo();
        QVERIFY(runTask(std::move(next)).has_value());
    }
};

DUNAP_TEST_MAIN(TestNetworkImageCache)
#include "tst_network_image_cache.moc"
