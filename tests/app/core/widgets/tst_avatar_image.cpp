/*
 * Checks the avatar and image widgets and the rules behind them: gradient rows, initials and sizes
 * from AvatarRules, the scaled-picture cache, and which addresses ImageRules fetches directly. It
 * also checks how DunapAvatar and DunapImage look up, fetch, retry and drop answers. Widgets get
 * the fake resolver and fetcher through services(), and init replaces both before each test
 * function, so call counts start empty. Many tests hold the resolver's answers and release them in
 * a chosen order, so that only the answer for the current source may be used.
 */
#include <QApplication>
#include <QtTest>

#include "core/constants/api_constants.h"
#include "core/widgets/avatar_picture_cache.h"
#include "core/widgets/avatar_rules.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_image.h"
#include "support/event_loop.h"
#include "support/fake_image_services.h"
#include "support/resource_bounds.h"
#include "support/test_environment.h"

namespace {
// An address on the back-end's own origin.
QString own(const QString& path) {
    // Builds addresses on ApiConstants::defaultBaseUrl, the only origin whose addresses the
    // direct-address rows accept.
    return ApiConstants::defaultBaseUrl + path;
}
// Two distinct ids; tests switch from one to the other to check that the answer for the earlier
// one is dropped.
const QString idA = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString idB = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
}  // namespace

class TestAvatarImage : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        // Qt Test calls init before each test function, so every test starts with fresh fakes and
        // empty call lists.
        resolver = FakeFileUrlResolver();
        fetcher = FakeImageFetcher();
    }

    void gradientRow_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("row");
        // The rows fit the sum of UTF-16 code units modulo 8 after trimming: 97 + 98 + 99 = 294
        // and 294 mod 8 = 6. "ABC" gives 198, also 6, so letter case makes no difference in these
        // rows.
        QTest::newRow("abc") << "abc" << 6;
        QTest::newRow("ABC") << "ABC" << 6;
        QTest::newRow("abc with spaces") << " abc " << 6;
        QTest::newRow("a") << "a" << 1;
        QTest::newRow("b") << "b" << 2;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("persian") << QString::fromUtf8("سارا")
                                 << int((0x633 + 0x627 + 0x631 + 0x627) % 8);
    }
    void gradientRow() {
        QFETCH(QString, name);
        QFETCH(int, row);
        QCOMPARE(AvatarRules::gradientIndex(name), row);
    }

    void gradientColours() {
        QCOMPARE(AvatarRules::gradient(0).first.name(), QStringLiteral("#6366f1"));
        QCOMPARE(AvatarRules::gradient(0).second.name(), QStringLiteral("#4f46e5"));
        QCOMPARE(AvatarRules::gradient(6).first.name(), QStringLiteral("#10b981"));
        QCOMPARE(AvatarRules::gradient(7).second.name(), QStringLiteral("#e11d48"));
    }

    void initial_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        // Leading blanks are skipped and the letter comes out upper-cased, while an empty or
        // all-blank name gives ?.
        QTest::newRow("spaces around abc") << "  abc "
                                           << "A";
        QTest::newRow("empty") << ""
                               << "?";
        QTest::newRow("all spaces") << "   "
                                    << "?";
        QTest::newRow("persian") << QString::fromUtf8("سارا") << QString::fromUtf8("س");
        // A character outside the basic plane is kept whole.
        QTest::newRow("emoji") << QString::fromUtf8("😀 fan") << QString::fromUtf8("😀");
        // A flag, a joined emoji and a skin tone are one grapheme each; a bidi control is no
        // letter of the name.
        QTest::newRow("flag") << QString::fromUtf8("🇮🇷 ali") << QString::fromUtf8("🇮🇷");
        QTest::newRow("joined emoji")
            << QString::fromUtf8("👩‍💻 dev") << QString::fromUtf8("👩‍💻");
        QTest::newRow("skin tone")
            << QString::fromUtf8("👍🏽 ok") << QString::fromUtf8("👍🏽");
        // The right-to-left override comes first but is skipped, so the first letter a gives A.
        QTest::newRow("override first") << QString::fromUtf8("\u202Eabc") << QString("A");
    }
    void initial() {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QCOMPARE(AvatarRules::initial(name), initial);
    }

    void sizes_data() {
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<qreal>("dot");
        QTest::addColumn<qreal>("border");
        QTest::addColumn<qreal>("font");
        // The rows agree with a dot of 0.55 x radius held between 8 and 14 and a font of 0.9 x
        // radius held between 10 and 32. Radius 18 gives 9.9 and 16.2, radius 26 gives 14.3 cut to
        // 14 and 23.4, and radius 9.5 rises to 8 and 10. The border is 2 up to radius 18 and 2.5
        // from radius 20.
        QTest::newRow("9.5") << 9.5 << 8.0 << 2.0 << 10.0;
        QTest::newRow("18") << 18.0 << 9.9 << 2.0 << 16.2;
        QTest::newRow("20") << 20.0 << 11.0 << 2.5 << 18.0;
        QTest::newRow("26") << 26.0 << 14.0 << 2.5 << 23.4;
        QTest::newRow("90") << 90.0 << 14.0 << 2.5 << 32.0;
    }
    void sizes() {
        QFETCH(qreal, radius);
        QFETCH(qreal, dot);
        QFETCH(qreal, border);
        QFETCH(qreal, font);
        QCOMPARE(AvatarRules::dotDiameter(radius), dot);
        QCOMPARE(AvatarRules::dotBorder(radius), border);
        QCOMPARE(AvatarRules::initialFontSize(radius), font);
        // The outer square is the diameter plus 5, so radius 20 gives 45, the widget size checked
        // further down.
        QCOMPARE(AvatarRules::outerSize(radius), 2 * radius + 5);
    }

    void ring() {
        // At the resting pulse of 0.35 the ring opacity is 0.6 x 0.35 + 0.4 = 0.61, and at full
        // pulse it reaches 1.
        QCOMPARE(AvatarRules::ringOpacity(0.35), 0.6 * 0.35 + 0.4);
        QCOMPARE(AvatarRules::ringOpacity(1.0), 1.0);
        QCOMPARE(AvatarRules::glowOpacity(1.0), 0.55);
        QCOMPARE(AvatarRules::glowBlur(1.0), 8.0);
    }

    // The member list's avatars: scaled once, smoothly, to the circle's square (cover, at the
    // screen's pixel ratio), and never more bytes than the budget.
    void avatarPicturesAreScaledOnceAndBounded() {
        // Columns of red and blue in turn: scaled with smoothing they blend, without they stay
        // pure.
        QImage source(400, 200, QImage::Format_ARGB32);
        for (int x = 0; x < 400; ++x)
            for (int y = 0; y < 200; ++y) source.setPixelColor(x, y, x % 2 ? Qt::blue : Qt::red);
        // Room for three 64 x 64 ARGB32 pictures at 4 bytes a pixel, 49152 bytes.
        constexpr qint64 budget = 3 * 64 * 64 * 4;
        AvatarPictureCache cache(budget);
        // Logical size 32 at pixel ratio 2 stores a 64 x 64 picture.
        cache.insert(QStringLiteral("a"), source, 32, 2.0);
        const QImage a = cache.picture(QStringLiteral("a"));
        QCOMPARE(a.size(), QSize(64, 64));  // a 2:1 picture covers the square
        QCOMPARE(a.devicePixelRatio(), 2.0);
        const QColor middle = a.pixelColor(32, 32);
        // The middle pixel must mix red and blue, since a scale without smoothing would copy one
        // pure column.
        QVERIFY2(middle.red() > 60 && middle.blue() > 60, "scaled without smoothing");
        for (int i = 0; i < 10; ++i) {
            cache.insert(QString::number(i), source, 32, 2.0);
            QVERIFY(cache.bytes() <= budget);
        }
        // After ten more inserts the first picture has been evicted, while the latest one, 9, is
        // still held.
        QVERIFY(cache.picture(QStringLiteral("a")).isNull());
        QVERIFY(!cache.picture(QStringLiteral("9")).isNull());
    }

    // A thin avatar is cropped before it is scaled: covering a 40-pixel circle first would
    // make a strip of 40 x 81920 pixels (13 MB and a long stall) for every such member.
    void aThinAvatarCostsLittleMemory_data() {
        QTest::addColumn<QSize>("picture");
        QTest::newRow("1 x 2048") << QSize(1, 2048);
        QTest::newRow("2048 x 1") << QSize(2048, 1);
    }
    void aThinAvatarCostsLittleMemory() {
        QFETCH(QSize, picture);
        QImage thin(picture, QImage::Format_ARGB32);
        thin.fill(Qt::green);
        QImage square;
        // Measuring the peak depends on the kernel, so the test is skipped where the peak of
        // resident memory cannot be reset.
        if (!PeakMemory::reset()) QSKIP("the kernel does not reset the peak of resident memory");
        const qint64 rise =
            PeakMemory::riseMiB([&] { square = AvatarPictureCache::square(thin, 40, 1.0); });
        QCOMPARE(square.size(), QSize(40, 40));
        QCOMPARE(square.pixelColor(20, 20), QColor(Qt::green));
        // The limit is a rise of 4 MiB, far below the 13 MB an uncropped strip would take.
        QVERIFY2(rise <= 4, qPrintable(QString("peak rose by %1 MiB").arg(rise)));
    }

    void directStorageAddress_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("direct");
        // Only from the back-end's own origin (no storage origin is known yet here).
        QTest::newRow("https storage of the back-end") << own("/storage/a.png") << true;
        QTest::newRow("presigned of the back-end") << own("/a.png?X-Amz-Signature=1") << true;
        QTest::newRow("storage elsewhere") << "https://files.example/storage/a.png" << false;
        QTest::newRow("http minio") << "http://minio.local/bucket/a.png" << false;
        QTest::newRow("presigned elsewhere")
            << "https://cdn.example/a.png?X-Amz-Signature=1" << false;
        QTest::newRow("s3 alone is not enough") << "https://s3.example/a.png" << false;
        QTest::newRow("no scheme") << "storage/a.png" << false;
        QTest::newRow("ftp") << "ftp://storage.example/a.png" << false;
        // A bare file id has no scheme, so it is never a direct address.
        QTest::newRow("file id") << idA << false;
        QTest::newRow("mark in capitals") << "https://cdn.example/STORAGE/a.png" << false;
    }
    void directStorageAddress() {
        QFETCH(QString, source);
        QFETCH(bool, direct);
        QCOMPARE(ImageRules::isDirectStorageAddress(source), direct);
    }

    void avatarShowsDirectAddressWithoutLookup() {
        DunapAvatar avatar(nullptr, services());
        const QString address = own("/storage/me.png");
        avatar.setAvatarFileId(address);
        QTRY_VERIFY(avatar.showsPicture());
        // A direct address skips the resolver and is fetched with no cache key.
        QVERIFY(resolver.resolveCalls.isEmpty());
        QCOMPARE(avatar.resolvedUrl(), address);
        QCOMPARE(avatar.cacheKey(), std::nullopt);
        QCOMPARE(fetcher.fetches.size(), 1);
        QCOMPARE(fetcher.fetches[0].cacheKey, std::nullopt);
    }

    // A sender's address that only looks like storage is looked up, never fetched as it is.
    void avatarLooksUpAStorageAddressOfAnotherHost() {
        DunapAvatar avatar(nullptr, services());
        const QString address = QStringLiteral("https://tracker.example/storage/me.png");
        avatar.setAvatarFileId(address);
        QTRY_VERIFY(avatar.showsPicture());
        // The address is on another host, so it goes through the resolver, and what is fetched is
        // the resolver's answer rather than the address itself.
        QCOMPARE(resolver.resolveCalls, QStringList{address});
        QVERIFY(fetcher.fetches.first().url != address);
    }

    void avatarLooksUpOtherSourcesAndCachesByFileId() {
        DunapAvatar avatar(nullptr, services());
        const QString address = QStringLiteral("https://cdn.example/avatars/") + idA;
        avatar.setAvatarFileId(address);
        QTRY_VERIFY(avatar.showsPicture());
        QCOMPARE(resolver.resolveCalls, QStringList{address});
        // The id at the end of the address becomes the cache key for both the widget and the
        // fetch.
        QCOMPARE(avatar.cacheKey(), idA);
        QCOMPARE(fetcher.fetches[0].cacheKey, idA);
    }

    void avatarRetriesOnceAfterFailedDownload() {
        fetcher.failAll = true;
        DunapAvatar avatar(nullptr, services());
        avatar.setAvatarFileId(idA);
        // A failed download invalidates the resolver entry and resolves once more, so the one id
        // costs two lookups and two fetches.
        QTRY_COMPARE(resolver.resolveCalls.size(), 2);
        QTRY_COMPARE(fetcher.fetches.size(), 2);
        QCOMPARE(resolver.invalidateCalls, QStringList{idA});
        QVERIFY(avatar.hasRetried());
        // A second failure asks no more; the initial stays.
        drainEvents();
        // After the events drain, the count stays at 2, so the second failure starts no third
        // lookup.
        QCOMPARE(resolver.resolveCalls.size(), 2);
        QVERIFY(!avatar.showsPicture());

        // A changed id gets a retry of its own.
        avatar.setAvatarFileId(idB);
        // idB gets two lookups of its own, 4 in all, and its own invalidation.
        QTRY_COMPARE(resolver.resolveCalls.size(), 4);
        QCOMPARE(resolver.invalidateCalls, (QStringList{idA, idB}));
    }

    void avatarRetrySucceeds() {
        DunapAvatar avatar(nullptr, services());
        const QString stale = QStringLiteral("https://cdn.test/") + idA;
        // Only the first address fails; the forced lookup of the retry gets the fresh address
        // inserted after the first lookup.
        fetcher.failing.insert(stale);
        avatar.setAvatarFileId(idA);
        QTRY_COMPARE(resolver.resolveCalls.size(), 1);
        // The forced lookup brings a fresh address.
        resolver.answers.insert(idA, QStringLiteral("https://cdn.test/fresh"));
        QTRY_VERIFY(avatar.showsPicture());
        QCOMPARE(avatar.resolvedUrl(), QStringLiteral("https://cdn.test/fresh"));
    }

    void avatarDropsLateAnswerForEarlierSource() {
        resolver.holdAnswers = true;
        DunapAvatar avatar(nullptr, services());
        avatar.setAvatarFileId(idA);
        avatar.setAvatarFileId(idB);
        // Both lookups are pending; idB is answered first, and idA's late answer must then change
        // neither the address, the cache key nor the fetch count.
        QCOMPARE(resolver.pending.size(), 2);
        resolver.release(idB);
        QTRY_COMPARE(avatar.resolvedUrl(), resolver.answerFor(idB));
        resolver.release(idA);
        drainEvents();
        QCOMPARE(avatar.resolvedUrl(), resolver.answerFor(idB));
        QCOMPARE(avatar.cacheKey(), idB);
        QCOMPARE(fetcher.fetches.size(), 1);
    }

    void avatarRemovedBeforeAnswerIgnoresIt() {
        resolver.holdAnswers = true;
        auto* avatar = new DunapAvatar(nullptr, services());
        avatar->setAvatarFileId(idA);
        // The widget is deleted while its lookup is held, and releasing the answer afterwards must
        // start no fetch.
        delete avatar;
        resolver.release(idA);
        drainEvents();
        QVERIFY(fetcher.fetches.isEmpty());
    }

    void avatarBlankSourceShowsInitial() {
        DunapAvatar avatar(nullptr, services());
        avatar.setAvatarFileId(QStringLiteral("   "));
        // A source of only blanks counts as no source: there is no lookup and no address, and the
        // initial stays.
        QVERIFY(resolver.resolveCalls.isEmpty());
        QCOMPARE(avatar.resolvedUrl(), std::nullopt);
        QVERIFY(!avatar.showsPicture());
    }

    void avatarSpeakingKeepsSizeAndPulses() {
        DunapAvatar avatar(nullptr, services());
        avatar.setRadius(20);
        avatar.show();
        // Radius 20 gives 2 x 20 + 5 = 45, and speaking starts the pulse without changing that
        // size.
        QCOMPARE(avatar.size(), QSize(45, 45));
        QVERIFY(!avatar.isPulsing());
        avatar.setSpeaking(true);
        QCOMPARE(avatar.size(), QSize(45, 45));
        QVERIFY(avatar.isPulsing());
        QTRY_VERIFY(avatar.pulseValue() > 0.5);
        avatar.setSpeaking(false);
        QVERIFY(!avatar.isPulsing());
        // Stopping sets the pulse back to its rest value of 0.35.
        QCOMPARE(avatar.pulseValue(), 0.35);
        QCOMPARE(avatar.size(), QSize(45, 45));
    }

    void avatarPaintsDotInStatusColour() {
        DunapAvatar avatar(nullptr, services());
        avatar.setUsername("abc");
        avatar.setRadius(20);
        auto dotCentre = [&] {
            const QImage image = avatar.grab().toImage();
            const qreal d = AvatarRules::dotDiameter(20);
            // Samples the centre of the dot, which sits in the bottom-right corner of the grab and
            // is dotDiameter(20) = 11 pixels across.
            return QColor(image.pixel(int(image.width() - d / 2), int(image.height() - d / 2)));
        };
        // The status is accepted both as text and as a UserPresenceStatus value.
        avatar.setStatus(QStringLiteral("DND"));
        QCOMPARE(dotCentre().name(), QStringLiteral("#ef4444"));
        avatar.setStatus(UserPresenceStatus(UserPresenceStatus::online));
        QCOMPARE(dotCentre().name(), QStringLiteral("#22c55e"));
        // Without a status the corner shows the gradient (row 6 is green-teal, not the dot).
        avatar.setStatus(std::nullopt);
        QVERIFY(dotCentre().name() != QStringLiteral("#22c55e"));
    }

    void imageBlankSourceShowsErrorView() {
        DunapImage image(nullptr, services());
        // With no URL and a blank id, the error view shows at once, with no lookup and without
        // counting as a failed download.
        image.setSource(std::nullopt, QStringLiteral(" "));
        QCOMPARE(image.view(), DunapImage::View::error);
        QVERIFY(!image.downloadFailed());
        QVERIFY(resolver.resolveCalls.isEmpty());
    }

    void imageUrlWinsAndPlaceholderShowsWhileLoading() {
        resolver.holdAnswers = true;
        DunapImage image(nullptr, services());
        image.setBoxSize(120, 80);
        image.setSource(idA, idB);
        // Only the second argument, idB, is looked up, and it later becomes the cache key.
        QCOMPARE(resolver.resolveCalls, QStringList{idB});
        QVERIFY(image.isLoading());
        QCOMPARE(image.view(), DunapImage::View::placeholder);
        resolver.release(idB);
        QTRY_COMPARE(image.view(), DunapImage::View::picture);
        QCOMPARE(image.cacheKey(), idB);
        // The widget keeps the box size set before the picture arrived.
        QCOMPARE(image.size(), QSize(120, 80));
    }

    void imageRetriesOnceThenShowsBrokenImage() {
        fetcher.failAll = true;
        DunapImage image(nullptr, services());
        image.setSource(idA);
        QTRY_COMPARE(resolver.resolveCalls.size(), 2);
        QTRY_COMPARE(image.view(), DunapImage::View::error);
        drainEvents();
        QCOMPARE(resolver.resolveCalls.size(), 2);
        // There is one retry, then the error view with downloadFailed set.
        QCOMPARE(resolver.invalidateCalls, QStringList{idA});
        QVERIFY(image.downloadFailed());
    }

    void imageNoAddressShowsErrorWithoutRetry() {
        // A nullopt answer means no address, so the error view shows with no retry and no failed
        // download.
        resolver.answers.insert(idA, std::nullopt);
        DunapImage image(nullptr, services());
        image.setSource(idA);
        QTRY_COMPARE(image.view(), DunapImage::View::error);
        drainEvents();
        QCOMPARE(resolver.resolveCalls.size(), 1);
        QVERIFY(!image.downloadFailed());
    }

    void imageDropsLateAnswer() {
        resolver.holdAnswers = true;
        DunapImage image(nullptr, services());
        image.setSource(idA);
        image.setSource(idB);
        resolver.release(idB);
        QTRY_COMPARE(image.view(), DunapImage::View::picture);
        resolver.release(idA);
        drainEvents();
        // As with the avatar, idA's answer, released after idB's, does not replace idB's address.
        QCOMPARE(image.resolvedUrl(), resolver.answerFor(idB));
    }

  private:
    // Hands each widget pointers to the member fakes, which init replaces before each test.
    ImageServices services() { return ImageServices{&resolver, &fetcher}; }
    FakeFileUrlResolver resolver;
    FakeImageFetcher fetcher;
};

DUNAP_TEST_MAIN(TestAvatarImage)
#include "tst_avatar_image.moc"
