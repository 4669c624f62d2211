#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QStyle>
#include <QtTest>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "core/utils/assets.h"
#include "support/test_environment.h"

class TestDunapTheme : public QObject {
    Q_OBJECT
  private slots:
    void statusColor_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("colour");
        QTest::newRow("online") << "online"
                                << "#22c55e";
        QTest::newRow("online mixed case") << "OnLiNe"
                                           << "#22c55e";
        QTest::newRow("idle") << "idle"
                              << "#f59e0b";
        QTest::newRow("IDLE") << "IDLE"
                              << "#f59e0b";
        QTest::newRow("dnd") << "dnd"
                             << "#ef4444";
        QTest::newRow("donotdisturb any case") << "DoNotDisturb"
                                               << "#ef4444";
        QTest::newRow("invisible") << "invisible"
                                   << "#64748b";
        QTest::newRow("offline") << "offline"
                                 << "#64748b";
        QTest::newRow("empty") << ""
                               << "#64748b";
        QTest::newRow("padded online is not online") << " online"
                                                     << "#64748b";
        QTest::newRow("number text") << "3"
                                     << "#64748b";
    }
    void statusColor() {
        QFETCH(QString, status);
        QFETCH(QString, colour);
        QCOMPARE(DunapColors::getStatusColor(status).name(), colour);
    }

    void statusColorOfPresenceStates() {
        QCOMPARE(DunapColors::getStatusColor(UserPresenceStatus::online).name(),
                 QStringLiteral("#22c55e"));
        QCOMPARE(DunapColors::getStatusColor(UserPresenceStatus::idle).name(),
                 QStringLiteral("#f59e0b"));
        QCOMPARE(DunapColors::getStatusColor(UserPresenceStatus::dnd).name(),
                 QStringLiteral("#ef4444"));
        QCOMPARE(DunapColors::getStatusColor(UserPresenceStatus::offline).name(),
                 QStringLiteral("#64748b"));
    }

    void darkThemeIsBuiltEqualEachTime() {
        const DunapThemeData a = DunapTheme::darkTheme();
        const DunapThemeData b = DunapTheme::darkTheme();
        QVERIFY(a == b);
        QVERIFY(a.dark);
        QCOMPARE(a.fontFamily, QStringLiteral("Vazirmatn"));
        QCOMPARE(a.palette.color(QPalette::Window).name(), QStringLiteral("#090e18"));
        QCOMPARE(a.palette.color(QPalette::Highlight).name(), QStringLiteral("#66e3cd"));
        DunapThemeData changed = b;
        changed.palette.setColor(QPalette::Window, Qt::white);
        QVERIFY(a != changed);
    }

    void holderIsDarkAndQuiet() {
        DunapTheme theme;
        QSignalSpy spy(&theme, &DunapTheme::changed);
        QCOMPARE(theme.themeMode(), ThemeMode::dark);
        QCOMPARE(spy.count(), 0);
    }

    void applyingSetsFusionPaletteAndSheet() {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        const DunapThemeData theme = DunapTheme::darkTheme();
        theme.applyTo(*app);
        QCOMPARE(QApplication::palette().color(QPalette::Base).name(), QStringLiteral("#101724"));
        QCOMPARE(app->styleSheet(), theme.styleSheet);
        QCOMPARE(QApplication::font().pixelSize(), 14);
        // The sheet carries the colours of the raised button and the tooltip box.
        QVERIFY(theme.styleSheet.contains(QStringLiteral("background: #66E3CD; color: #09251F")));
        QVERIFY(theme.styleSheet.contains(QStringLiteral("QToolTip { background: #141D2C")));
        // Beneath the sheet the style is Fusion.
        app->setStyleSheet(QString());
        QCOMPARE(app->style()->name().toLower(), QStringLiteral("fusion"));
    }

    void shippedFontsAreRegistered() {
        // The fonts come from the npm set-up step; a build without them fails here rather than
        // shipping a client that runs on a fallback.
        QVERIFY2(QFile::exists(Assets::path(QStringLiteral("assets/fonts/Vazirmatn-Regular.ttf"))),
                 "Vazirmatn is not installed in this build (scripts/setup.sh installs it)");
        QVERIFY(DunapFonts::load());
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Vazirmatn")));
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Material Icons")));
        const QFontMetrics icons(DunapFonts::icons(24));
        QVERIFY(icons.inFontUcs4(DunapFonts::Icon::brokenImage));
        QVERIFY(icons.inFontUcs4(DunapFonts::Icon::imageNotSupported));
    }
};

DUNAP_TEST_MAIN(TestDunapTheme)
#include "tst_dunap_theme.moc"
