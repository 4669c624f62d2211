/*
 * Exercises the updater's package extraction and installation on real files in a temporary folder.
 * Each case builds its own archive with writeTarGz, unpacks it with PackageExtractor or installs
 * it through Installation, then inspects the tree that results. The cases cover entries that
 * escape the target by path, link or link chain, damaged archives, swapping the current link to a
 * new version folder, clearing what earlier versions left, installing from an already open
 * descriptor, and removal that never follows links. init gives every test function and data row a
 * fresh QTemporaryDir, so no case sees another's files.
 */
#include <fcntl.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <filesystem>

#include "dunap/updater/installation.h"
#include "dunap/updater/package_extractor.h"
#include "dunap/updater/updater.h"
#include "support/test_environment.h"
#include "test_archive.h"

using namespace dunap::updater;

// Needed so a list of entries can be a QTest data column.
Q_DECLARE_METATYPE(QList<ArchiveEntry>)

namespace {

// An executable file at the archive root under the program's name; an install without it, or with
// it not executable, is refused.
const ArchiveEntry program{
    QStringLiteral("dunap_app"), ArchiveEntry::File, "#!/bin/sh\n", {}, 0755};

QByteArray readAll(const QString& path) {
    QFile f(path);
    // An empty array on open failure, so a comparison with expected content fails instead of
    // crashing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates parent folders first; the QVERIFY inside returns only from this helper, so the calling
// test goes on after a failed open.
void writeFile(const QString& path, const QByteArray& data, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    if (executable) f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

}  // namespace

class TestPackageInstall : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    QString dir(const QString& rel) const { return tmp->path() + QLatin1Char('/') + rel; }

    // <tmp>/install with version 1.1.14+8 current.
    Installation makeInstallation() {
        writeFile(dir("install/app-1.1.14+8/dunap_app"), "old", true);
        writeFile(dir("install/app-1.1.14+8/data/version.txt"), "1.1.14+8");
        // The current link is relative, as an install also leaves it.
        QFile::link(QStringLiteral("app-1.1.14+8"), dir("install/current"));
        return Installation(dir("install"), QStringLiteral("dunap_app"));
    }

  private slots:
    // Replacing the pointer destroys the previous QTemporaryDir, which removes its folder, so each
    // row starts empty.
    void init() {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
    }

    void unpacking_data() {
        QTest::addColumn<QList<ArchiveEntry>>("entries");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("mustNotExist");  // relative to the temporary folder

        // "$OUT" stands for the absolute path of a folder beside the target.
        const QString outside = QStringLiteral("$OUT");
        // The only accepted row; its files and links are checked after extraction. data/cur leads
        // through data/lib to data/share/x.json.
        QTest::newRow("files, folders and an inside link")
            << QList<ArchiveEntry>{program,
                                   {"data", ArchiveEntry::Folder, {}, {}, 0755},
                                   {"./data/app.so", ArchiveEntry::File, "library", {}, 0644},
                                   {"data/share/x.json", ArchiveEntry::File, "{}", {}, 0644},
                                   {"data/lib", ArchiveEntry::SymbolicLink, {}, "share", 0777},
                                   // A chain that stays inside.
                                   {"data/cur", ArchiveEntry::SymbolicLink, {}, "lib/x.json", 0777}}
            << true << "";
        // Links judged by where the whole chain leads, not by their text alone.
        QTest::newRow("link through a link that climbs")
            << QList<ArchiveEntry>{program,
                                   {"x", ArchiveEntry::Folder, {}, {}, 0755},
                                   {"x/up", ArchiveEntry::SymbolicLink, {}, "..", 0777},
                                   {"esc", ArchiveEntry::SymbolicLink, {}, "x/up/../outside", 0777}}
            << false << "target/esc";
        // While b does not exist, a seems to stay inside; once b points to ".", a's b/.. leaves
        // the target, so links must be judged on the finished tree.
        QTest::newRow("a later link changes where an earlier one leads")
            << QList<ArchiveEntry>{program,
                                   {"a", ArchiveEntry::SymbolicLink, {}, "b/../outside", 0777},
                                   {"b", ArchiveEntry::SymbolicLink, {}, ".", 0777}}
            << false << "target/a";
        // l1 and l2 point at each other, so the chain never ends.
        QTest::newRow("links in a loop")
            << QList<ArchiveEntry>{program,
                                   {"l1", ArchiveEntry::SymbolicLink, {}, "l2/f", 0777},
                                   {"l2", ArchiveEntry::SymbolicLink, {}, "l1", 0777}}
            << false << "target/l1";
        // d/l would be created through the link d, landing at data/l.
        QTest::newRow("link inside a link")
            << QList<ArchiveEntry>{program,
                                   {"data", ArchiveEntry::Folder, {}, {}, 0755},
                                   {"d", ArchiveEntry::SymbolicLink, {}, "data", 0777},
                                   {"d/l", ArchiveEntry::SymbolicLink, {}, "x", 0777}}
            << false << "target/data/l";
        QTest::newRow("absolute path")
            << QList<ArchiveEntry>{program, {outside + "/evil", ArchiveEntry::File, "x", {}, 0644}}
            << false << "outside/evil";
        QTest::newRow("dot-dot")
            << QList<ArchiveEntry>{program, {"../evil", ArchiveEntry::File, "x", {}, 0644}} << false
            << "evil";
        QTest::newRow("dot-dot deeper")
            << QList<ArchiveEntry>{program, {"data/../../evil", ArchiveEntry::File, "x", {}, 0644}}
            << false << "evil";
        QTest::newRow("link to an absolute path")
            << QList<ArchiveEntry>{program, {"lib", ArchiveEntry::SymbolicLink, {}, outside, 0777}}
            << false << "target/lib";
        QTest::newRow("link climbing out") << QList<ArchiveEntry>{program,
                                                                  {"data/lib",
                                                                   ArchiveEntry::SymbolicLink,
                                                                   {},
                                                                   "../../outside",
                                                                   0777}}
                                           << false << "target/data/lib";
        QTest::newRow("hard link climbing out")
            << QList<ArchiveEntry>{program, {"x", ArchiveEntry::HardLink, {}, "../evil", 0644}}
            << false << "target/x";
        // Refused even though the link stays inside: a file may not be written through a link.
        QTest::newRow("writing through an inside link")
            << QList<ArchiveEntry>{program,
                                   {"data", ArchiveEntry::Folder, {}, {}, 0755},
                                   {"d", ArchiveEntry::SymbolicLink, {}, "data", 0777},
                                   {"d/f", ArchiveEntry::File, "x", {}, 0644}}
            << false << "target";
        QTest::newRow("fifo") << QList<ArchiveEntry>{program,
                                                     {"pipe", ArchiveEntry::Fifo, {}, {}, 0644}}
                              << false << "target";
    }

    // Each row is built, extracted into <tmp>/target and checked: refusal matches the row, no
    // escape exists, and a refused extraction leaves no target folder.
    void unpacking() {
        QFETCH(QList<ArchiveEntry>, entries);
        QFETCH(bool, accepted);
        QFETCH(QString, mustNotExist);
        for (ArchiveEntry& e : entries) {
            // $OUT is replaced only here, when the temporary folder's path is known.
            e.path.replace(QLatin1String("$OUT"), dir("outside"));
            e.link.replace(QLatin1String("$OUT"), dir("outside"));
        }
        const QString archive = dir("package.tar.gz");
        QVERIFY(writeTarGz(archive, entries));
        // The outside folder exists so an escaping entry would have a real place to land.
        QDir().mkpath(dir("outside"));

        bool refused = false;
        try {
            PackageExtractor::extract(archive, dir("target"));
        } catch (const UpdaterError& e) {
            refused = true;
            // Refusals carry a user-facing message starting with "The update".
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(QLatin1String("The update")), e.what());
        }
        QCOMPARE(!refused, accepted);
        if (!mustNotExist.isEmpty()) QVERIFY(!QFileInfo::exists(dir(mustNotExist)));
        // exists follows links and is false for a dangling one, so a planted link is checked
        // separately.
        if (!mustNotExist.isEmpty()) QVERIFY(!QFileInfo(dir(mustNotExist)).isSymLink());
        QVERIFY(!QFileInfo::exists(dir("evil")));
        QVERIFY(!QFileInfo::exists(dir("outside/evil")));
        if (accepted) {
            QCOMPARE(readAll(dir("target/data/app.so")), QByteArray("library"));
            QVERIFY(QFileInfo(dir("target/dunap_app")).isExecutable());
            // symLinkTarget resolves to an absolute path; the link's text is the relative "share".
            QCOMPARE(QFileInfo(dir("target/data/lib")).symLinkTarget(), dir("target/data/share"));
            // Reading through the chain gives the content of data/share/x.json.
            QCOMPARE(readAll(dir("target/data/cur")), QByteArray("{}"));
        } else {
            QVERIFY(!QFileInfo::exists(dir("target")));  // nothing half-written is left
        }
    }

    void damagedArchiveIsRefused() {
        QVERIFY(writeTarGz(
            dir("package.tar.gz"),
            {program, {"data/app.so", ArchiveEntry::File, QByteArray(200000, 'x'), {}, 0644}}));
        const QByteArray whole = readAll(dir("package.tar.gz"));
        // Half of a compressed archive holding a 200000-byte file cuts it mid-stream.
        writeFile(dir("cut.tar.gz"), whole.left(whole.size() / 2));
        QVERIFY_THROWS_EXCEPTION(UpdaterError,
                                 PackageExtractor::extract(dir("cut.tar.gz"), dir("target")));
        // A failed extraction removes what it began.
        QVERIFY(!QFileInfo::exists(dir("target")));
    }

    void installSwapsCurrentAndKeepsThePreviousVersion() {
        const Installation installation = makeInstallation();
        QVERIFY(writeTarGz(dir("package.tar.gz"),
                           {program, {"data/version.txt", ArchiveEntry::File, "1.2.0", {}, 0644}}));
        installation.install(dir("package.tar.gz"), QStringLiteral("1.2.0"));

        QCOMPARE(QFile::symLinkTarget(dir("install/current")), dir("install/app-1.2.0"));
        // The link's own text is the relative folder name, so the installation can move as a
        // whole.
        QCOMPARE(std::filesystem::read_symlink(dir("install/current").toStdString()).string(),
                 "app-1.2.0");  // relative
        QCOMPARE(readAll(dir("install/current/data/version.txt")), QByteArray("1.2.0"));
        QCOMPARE(readAll(dir("install/app-1.1.14+8/data/version.txt")), QByteArray("1.1.14+8"));
        // Hidden and System are listed too, so a leftover dot folder or a broken link would show
        // in the listing.
        QCOMPARE(
            QDir(dir("install"))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
            (QStringList{"app-1.1.14+8", "app-1.2.0", "current"}));
        QCOMPARE(installation.programPath(), dir("install/current/dunap_app"));

        // Installing the same version again changes nothing.
        installation.install(dir("package.tar.gz"), QStringLiteral("1.2.0"));
        QCOMPARE(QFile::symLinkTarget(dir("install/current")), dir("install/app-1.2.0"));
    }

    void refusedPackageLeavesTheInstallationAlone_data() {
        QTest::addColumn<QList<ArchiveEntry>>("entries");
        QTest::newRow("unsafe entry")
            << QList<ArchiveEntry>{program, {"../evil", ArchiveEntry::File, "x", {}, 0644}};
        QTest::newRow("no program")
            << QList<ArchiveEntry>{{"data/app.so", ArchiveEntry::File, "x", {}, 0644}};
        QTest::newRow("program not executable")
            << QList<ArchiveEntry>{{"dunap_app", ArchiveEntry::File, "x", {}, 0644}};
    }

    void refusedPackageLeavesTheInstallationAlone() {
        QFETCH(QList<ArchiveEntry>, entries);
        const Installation installation = makeInstallation();
        // Each row's archive must be refused by install, leaving current and the folder listing as
        // before.
        QVERIFY(writeTarGz(dir("package.tar.gz"), entries));
        QVERIFY_THROWS_EXCEPTION(
            UpdaterError, installation.install(dir("package.tar.gz"), QStringLiteral("1.2.0")));
        QCOMPARE(QFile::symLinkTarget(dir("install/current")), dir("install/app-1.1.14+8"));
        QCOMPARE(
            QDir(dir("install"))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
            (QStringList{"app-1.1.14+8", "current"}));
    }

    void nextStartRemovesWhatEarlierVersionsLeft() {
        const Installation installation = makeInstallation();
        writeFile(dir("install/app-1.2.0/dunap_app"), "new", true);
        writeFile(dir("install/app-1.0.0/dunap_app"), "older", true);
        writeFile(dir("install/.app-1.3.0.partial/dunap_app"), "interrupted", true);
        writeFile(dir("install/packages/Dunap-1.2.0-full.tar.gz"), "package");
        writeFile(dir("install/notes.txt"), "not ours");
        // current is moved to app-1.2.0 before the clean-up, which is given that folder as the
        // running version.
        QFile::remove(dir("install/current"));
        QFile::link(QStringLiteral("app-1.2.0"), dir("install/current"));

        installation.removeStale(dir("install/app-1.2.0"));
        // Older and interrupted version folders and the packages folder go; a file that matches
        // none of these names stays.
        QCOMPARE(
            QDir(dir("install"))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
            (QStringList{"app-1.2.0", "current", "notes.txt"}));
    }

    // The package is checked and unpacked through one descriptor: a file swapped in at its
    // path after the check is not what gets installed.
    void installUnpacksTheOpenPackageNotWhatLiesAtItsPathLater() {
        const Installation installation = makeInstallation();
        QVERIFY(
            writeTarGz(dir("package.tar.gz"),
                       {program, {"data/version.txt", ArchiveEntry::File, "checked", {}, 0644}}));
        QVERIFY(
            writeTarGz(dir("other.tar.gz"),
                       {program, {"data/version.txt", ArchiveEntry::File, "swapped", {}, 0644}}));
        // The descriptor is opened before the rename and keeps referring to the original file
        // after its path is replaced.
        const int fd = ::open(QFile::encodeName(dir("package.tar.gz")).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        QVERIFY(std::rename(QFile::encodeName(dir("other.tar.gz")).constData(),
                            QFile::encodeName(dir("package.tar.gz")).constData()) == 0);
        installation.install(fd, QStringLiteral("1.2.0"));
        ::close(fd);
        // The installed content is the one opened first, not the file now at the path.
        QCOMPARE(readAll(dir("install/current/data/version.txt")), QByteArray("checked"));
    }

    // A link where a leftover folder is expected is removed itself; what it points to stays.
    void removalNeverFollowsALink_data() {
        QTest::addColumn<QString>("planted");  // the link, relative to the installation
        QTest::addColumn<bool>("install");     // else the next start's clean-up
        QTest::newRow("unfinished unpack folder") << ".app-1.2.0.partial" << true;
        QTest::newRow("folder of the version") << "app-1.2.0" << true;
        QTest::newRow("packages folder") << "packages" << false;
        // app-1.0.0 is stale and gets removed; its data/home link must be unlinked, not followed
        // into precious.
        QTest::newRow("link inside a stale version") << "app-1.0.0/data/home" << false;
    }
    void removalNeverFollowsALink() {
        QFETCH(QString, planted);
        QFETCH(bool, install);
        const Installation installation = makeInstallation();
        writeFile(dir("precious/keep.txt"), "mine");
        writeFile(dir("install/app-1.0.0/dunap_app"), "older", true);
        QDir().mkpath(QFileInfo(dir("install/" + planted)).absolutePath());
        // An absolute link to a folder outside the installation whose content must survive.
        QVERIFY(QFile::link(dir("precious"), dir("install/" + planted)));
        if (install) {
            QVERIFY(writeTarGz(dir("package.tar.gz"), {program}));
            installation.install(dir("package.tar.gz"), QStringLiteral("1.2.0"));
            QVERIFY(QFileInfo(dir("install/app-1.2.0/dunap_app")).isFile());
        } else {
            installation.removeStale(QString());
            // The clean-up removed the link itself.
            QVERIFY(!QFileInfo(dir("install/" + planted)).isSymLink());
        }
        QCOMPARE(readAll(dir("precious/keep.txt")), QByteArray("mine"));
    }

    void locate_data() {
        QTest::addColumn<QString>("link");  // where `current` points, empty: no link
        QTest::addColumn<bool>("found");
        QTest::newRow("running through current") << "app-1.1.14+8" << true;
        QTest::newRow("no current link") << "" << false;
        QTest::newRow("current is another version") << "app-1.0.0" << false;
    }

    // Locating from the program inside a version folder succeeds only when current points to that
    // folder.
    void locate() {
        QFETCH(QString, link);
        QFETCH(bool, found);
        writeFile(dir("install/app-1.1.14+8/dunap_app"), "x", true);
        writeFile(dir("install/app-1.0.0/dunap_app"), "x", true);
        if (!link.isEmpty()) QFile::link(link, dir("install/current"));
        const auto installation = Installation::locate(dir("install/app-1.1.14+8/dunap_app"));
        QCOMPARE(installation.has_value(), found);
        if (installation) {
            // Compared with the canonical path, as the temporary folder's path may itself pass
            // through a link.
            QCOMPARE(installation->root(), QFileInfo(dir("install")).canonicalFilePath());
            QCOMPARE(installation->programName(), QStringLiteral("dunap_app"));
        }
    }
};

DUNAP_TEST_MAIN(TestPackageInstall)
#include "tst_package_install.moc"
