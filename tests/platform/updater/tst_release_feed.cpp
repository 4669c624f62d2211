/*
 * Tests the release-feed reader and the version ordering it relies on. SemanticVersion::parse and
 * compare are checked for ordering and for which texts are refused. ReleaseFeed::parse turns a
 * JSON document into entries, and latestAbove then picks the newest usable full release of one
 * package above the installed version. Each case builds its feed from the asset and feed helpers
 * below, usually by breaking one field of an otherwise valid entry.
 */
#include <QtTest>

#include "dunap/updater/release_feed.h"
#include "dunap/updater/semantic_version.h"
#include "support/fuzz_repro.h"
#include "support/test_environment.h"

using namespace dunap::updater;

namespace {

// A 64-character hex string, the length of a SHA-256 digest. asset writes it upper-case and
// latestRelease expects it back lower-case, so these tests also check that parsing normalises the
// case.
const QString goodHash = QStringLiteral("ab").repeated(32);

// Builds one feed entry in which every field is valid; the FileName carries the version, so
// latestRelease can check that the chosen entry's name matches it.
QJsonObject asset(const QString& version, const QString& type = QStringLiteral("Full"),
                  const QString& packageId = QStringLiteral("Dunap")) {
    return QJsonObject{
        {"PackageId", packageId}, {"Version", version},
        {"Type", type},           {"FileName", QStringLiteral("Dunap-%1-full.tar.gz").arg(version)},
        {"Size", 1234},           {"SHA256", goodHash.toUpper()}};
}

QByteArray feed(const QJsonArray& assets) {
    // The entries go under "Assets"; a document without that key is one of the unreadable feeds
    // below.
    return QJsonDocument(QJsonObject{{"Assets", assets}}).toJson();
}

}  // namespace

class TestReleaseFeed : public QObject {
    Q_OBJECT
  private slots:
    void versionOrder_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("numeric, not textual") << "1.2.0"
                                              << "1.10.0" << -1;
        QTest::newRow("patch") << "1.1.14"
                               << "1.1.15" << -1;
        QTest::newRow("release above its pre-release") << "1.2.0-beta"
                                                       << "1.2.0" << -1;
        QTest::newRow("numeric pre-release parts") << "1.2.0-beta.2"
                                                   << "1.2.0-beta.10" << -1;
        QTest::newRow("longer pre-release") << "1.2.0-beta"
                                            << "1.2.0-beta.1" << -1;
        QTest::newRow("numbers below words") << "1.2.0-1"
                                             << "1.2.0-alpha" << -1;
        QTest::newRow("build metadata does not count") << "1.1.14+8"
                                                       << "1.1.14+9" << 0;
        QTest::newRow("major wins") << "2.0.0"
                                    << "1.99.99" << 1;
    }

    void versionOrder() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const auto va = SemanticVersion::parse(a);
        const auto vb = SemanticVersion::parse(b);
        QVERIFY(va && vb);
        // Checking both directions requires compare to be antisymmetric and to return exactly -1,
        // 0 or 1, since order is compared as an int.
        QCOMPARE(va->compare(*vb), order);
        QCOMPARE(vb->compare(*va), -order);
    }

    void versionsThatAreRefused_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("two parts") << "1.2";
        QTest::newRow("leading zero") << "01.2.3";
        QTest::newRow("path") << "1.2.3/../../x";
        QTest::newRow("blank") << "";
        QTest::newRow("spaces") << "1.2.3 ";
        // "$" would match before a final line break.
        QTest::newRow("final line break") << "9.9.9\n";
        // The same trailing-break refusal must also hold when the text ends in build metadata.
        QTest::newRow("final line break after build") << "1.2.3+8\n";
    }

    void versionsThatAreRefused() {
        QFETCH(QString, text);
        QVERIFY(!SemanticVersion::parse(text));
    }

    void latestRelease_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("expected");  // empty: nothing newer
        QTest::newRow("newest full release wins")
            << feed({asset("1.1.13"), asset("1.3.0"), asset("1.2.0")}) << "1.3.0";
        QTest::newRow("delta packages are not installable")
            << feed({asset("1.2.0"), asset("1.4.0", "Delta")}) << "1.2.0";
        QTest::newRow("other products are ignored")
            << feed({asset("1.2.0"), asset("9.0.0", "Full", "SomethingElse")}) << "1.2.0";
        QTest::newRow("package id and type ignore case")
            << feed({asset("1.2.0", "full", "dunap")}) << "1.2.0";
        // The installed version is 1.1.14+8. 1.1.14+9 differs only in build metadata, so it
        // compares equal and is not above it.
        QTest::newRow("the installed version is not an update")
            << feed({asset("1.1.14+8"), asset("1.1.14+9")}) << "";
        // 1.1.14-rc.1 is a pre-release of 1.1.14, so it ranks below the installed 1.1.14+8.
        QTest::newRow("an older pre-release is not an update")
            << feed({asset("1.1.14-rc.1")}) << "";
        QTest::newRow("empty feed") << feed({}) << "";

        // Each copy below breaks one field of a version higher than 1.2.0, so any broken entry
        // that slipped through would win over 1.2.0 and fail the case.
        QJsonObject unsafeName = asset("1.5.0");
        unsafeName["FileName"] = "../../outside.tar.gz";
        QJsonObject noHash = asset("1.6.0");
        noHash.remove("SHA256");
        QJsonObject shortHash = asset("1.7.0");
        shortHash["SHA256"] = "abcd";
        QJsonObject noSize = asset("1.8.0");
        noSize["Size"] = 0;
        // Only two version parts, which versionsThatAreRefused shows parse refuses.
        QJsonObject badVersion = asset("1.9");
        QTest::newRow("unusable entries are left out")
            << feed({asset("1.2.0"), unsafeName, noHash, shortHash, noSize, badVersion}) << "1.2.0";
    }

    void latestRelease() {
        QFETCH(QByteArray, document);
        QFETCH(QString, expected);
        // Every row is judged against product "Dunap" installed at 1.1.14+8, so expected is empty
        // whenever no usable entry is above that.
        const auto latest = ReleaseFeed::latestAbove(
            ReleaseFeed::parse(document), QStringLiteral("Dunap"), QStringLiteral("1.1.14+8"));
        QCOMPARE(latest ? latest->version : QString(), expected);
        if (latest) {
            QCOMPARE(latest->sha256, goodHash);  // kept lower-case for comparison
            QCOMPARE(latest->size, 1234);
            // The file name is kept exactly as the feed gives it.
            QCOMPARE(latest->fileName, QStringLiteral("Dunap-%1-full.tar.gz").arg(expected));
        }
    }

    // The version ends up in the installation's folder name.
    void versionWithALineBreakIsLeftOut() {
        // The stored input's only entry has a version ending in a line break, so nothing is kept.
        QCOMPARE(ReleaseFeed::parse(fuzzRepro("updater/feed-version-trailing-newline.json")).size(),
                 0);
        QJsonObject hashWithBreak = asset("2.0.0");
        // A hash followed by a line break is 65 characters and must not be trimmed into a valid
        // one.
        hashWithBreak["SHA256"] = goodHash + "\n";
        QCOMPARE(ReleaseFeed::parse(feed({hashWithBreak})).size(), 0);
    }

    void unreadableFeedsAreErrors_data() {
        QTest::addColumn<QByteArray>("document");
        // Unlike broken entries, which are silently dropped, a document that is not a JSON object
        // or has no "Assets" must throw; an empty "Assets" array is not an error (see "empty
        // feed").
        QTest::newRow("not JSON") << QByteArray("<html>502 Bad Gateway</html>");
        QTest::newRow("a list") << QByteArray("[]");
        QTest::newRow("no assets") << QByteArray("{\"Releases\": []}");
    }

    void unreadableFeedsAreErrors() {
        QFETCH(QByteArray, document);
        QVERIFY_THROWS_EXCEPTION(UpdaterError, ReleaseFeed::parse(document));
    }
};

DUNAP_TEST_MAIN(TestReleaseFeed)
#include "tst_release_feed.moc"
