/*
 * Checks the update banner against an UpdateService driven by a fake updater and a virtual clock.
 * The banner is hidden when idle, shows progress while downloading, and offers restart and dismiss
 * when the update is ready. Further tests cover a right-to-left Persian layout and save renderings
 * to disk. init builds the clock, updater, service, localizations and a 720x120 window that holds
 * the banner. driveTo reaches a state only through the service and updater, never through the
 * banner. The banner's parts are looked up by object name through part.
 */
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include "core/localization/app_localizations.h"
#include "core/services/update_service.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_spinner.h"
#include "core/widgets/update_banner.h"
#include "support/async_test.h"
#include "support/fake_updater.h"
#include "support/rendering_check.h"
#include "support/test_environment.h"
#include "support/virtual_clock.h"

namespace {

// Runs the event loop five times so that events posted while handling earlier ones are also
// delivered before the next check.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

class TestUpdateBanner : public QObject {
    Q_OBJECT

    std::unique_ptr<VirtualClock> clock;
    std::shared_ptr<FakeUpdater> updater;
    std::unique_ptr<UpdateService> service;
    std::unique_ptr<AppLocalizations> localizations;
    std::unique_ptr<QWidget> window;
    UpdateBanner* banner = nullptr;

    // Finds a banner child by object name. A name with no match gives null.
    template <typename T>
    T* part(const char* name) const {
        return banner->findChild<T*>(QLatin1String(name));
    }

    // The new locale's text direction is applied to the whole application, which the Persian
    // layout checks depend on.
    void useLanguage(const QString& code) {
        runTask(localizations->setLocale(QLocale(code)));
        QGuiApplication::setLayoutDirection(localizations->textDirection());
        settle();
    }

    // Moves the service to a state: "idle", "downloading <percent>" or "ready".
    void driveTo(const QString& state) {
        if (state == QLatin1String("idle")) return;
        // Offering version 1.2.0 makes the check start a download, as the next line expects.
        updater->nextUpdate = QStringLiteral("1.2.0");
        startDetachedCheck();
        QVERIFY(updater->downloading());
        if (state == QLatin1String("ready")) {
            updater->finishDownload();
            settle();
            QVERIFY(service->isUpdateReady());
            return;
        }
        // The percents after the first space are emitted in order, and each emit must succeed. For
        // example, "downloading 0,0,37" emits 0, 0 and then 37.
        for (const QString& p : state.section(QLatin1Char(' '), 1).split(QLatin1Char(',')))
            QVERIFY(updater->emitProgress(p.toInt()));
    }

    void startDetachedCheck() {
        // Five virtual seconds after initialize, the check it starts is expected to have run,
        // which driveTo verifies by requiring a running download.
        service->initialize();
        clock->advance(std::chrono::seconds(5));
        settle();
    }

  private slots:
    void initTestCase() {
        // Fonts and the dark theme are set once for every test, so sizes and renderings stay the
        // same from test to test.
        DunapFonts::load();
        DunapTheme::darkTheme().applyTo(*qApp);
    }

    void init() {
        clock = std::make_unique<VirtualClock>();
        updater = std::make_shared<FakeUpdater>();
        service = std::make_unique<UpdateService>(updater, *clock);
        localizations = std::make_unique<AppLocalizations>(nullptr);
        runTask(localizations->initialize());
        useLanguage(QStringLiteral("en"));
        window = std::make_unique<QWidget>();
        window->resize(720, 120);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        banner = new UpdateBanner(*service, *localizations, window.get());
        layout->addWidget(banner);
        layout->addStretch();
        window->show();
    }

    void cleanup() {
        // The window, and with it the banner built from *service, is destroyed before the service.
        // A running download is finished before the updater goes, and the layout direction is
        // reset so a Persian test cannot leave the next one right-to-left.
        window.reset();
        service.reset();
        if (updater->downloading()) updater->finishDownload();
        settle();
        updater.reset();
        localizations.reset();
        clock.reset();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }

    void states_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("progressMaximum");  // 0: indeterminate, -1: no bar
        QTest::addColumn<int>("progressValue");
        QTest::addColumn<bool>("ready");
        QTest::newRow("idle") << "idle" << false << "" << -1 << 0 << false;
        // Progress of 0, 0 keeps the bar indeterminate (maximum 0). After a later 37, the bar runs
        // from 0 to 100 at 37.
        QTest::newRow("downloading at 0")
            << "downloading 0,0" << true << "Downloading the update… 0%" << 0 << 0 << false;
        QTest::newRow("downloading at 37")
            << "downloading 0,0,37" << true << "Downloading the update… 37%" << 100 << 37 << false;
        // The text keeps 130% while the bar stops at its maximum of 100.
        QTest::newRow("above 100 shows a full bar")
            << "downloading 130" << true << "Downloading the update… 130%" << 100 << 100 << false;
        QTest::newRow("ready") << "ready" << true
                               << "Version 1.2.0 is ready. Restart Dunap to finish updating." << -1
                               << 0 << true;
    }

    void states() {
        QFETCH(QString, state);
        QFETCH(bool, shown);
        QFETCH(QString, text);
        QFETCH(int, progressMaximum);
        QFETCH(int, progressValue);
        QFETCH(bool, ready);
        driveTo(state);

        QCOMPARE(banner->isVisible(), shown);
        if (!shown) return;
        QCOMPARE(part<QLabel>("update_banner_text")->text(), text);
        auto* progress = part<QProgressBar>("update_banner_progress");
        QCOMPARE(progress->isVisible(), progressMaximum >= 0);
        QCOMPARE(part<DunapSpinner>("update_banner_spinner")->isVisible(), !ready);
        if (!ready) QVERIFY(part<DunapSpinner>("update_banner_spinner")->isAnimating());
        if (progressMaximum >= 0) {
            QCOMPARE(progress->maximum(), progressMaximum);
            // Only a determinate bar's value is compared, and any visible bar must be 120 px wide.
            if (progressMaximum > 0) QCOMPARE(progress->value(), progressValue);
            QCOMPARE(progress->width(), 120);
        }
        auto* restart = part<QPushButton>("update_banner_restart");
        auto* dismiss = part<DunapHoverIconButton>("update_banner_dismiss");
        QCOMPARE(restart->isVisible(), ready);
        QCOMPARE(dismiss->isVisible(), ready);
        QCOMPARE(part<QLabel>("update_banner_icon")->isVisible(), ready);
        if (ready) {
            QCOMPARE(restart->text(), QStringLiteral("Restart now"));
            QCOMPARE(dismiss->toolTip(), QStringLiteral("Dismiss"));
        }
    }

    void restartAppliesTheUpdate() {
        driveTo(QStringLiteral("ready"));
        QTest::mouseClick(part<QPushButton>("update_banner_restart"), Qt::LeftButton);
        settle();
        QCOMPARE(updater->applyCalls, 1);
    }

    void dismissedStaysHidden() {
        driveTo(QStringLiteral("ready"));
        QTest::mouseClick(part<DunapHoverIconButton>("update_banner_dismiss"), Qt::LeftButton);
        QVERIFY(!banner->isVisible());

        // Later notifications and a language change do not bring it back.
        updater->applyError = QStringLiteral("disk full");
        runTask(service->applyUpdatesAndRestart());
        useLanguage(QStringLiteral("fa"));
        QVERIFY(service->isUpdateReady());
        QVERIFY(!banner->isVisible());
    }

    void persianIsRightToLeft() {
        driveTo(QStringLiteral("downloading 37"));
        useLanguage(QStringLiteral("fa"));
        QCOMPARE(part<QLabel>("update_banner_text")->text(),
                 QStringLiteral("در حال دریافت به\u200cروزرسانی… 37٪"));
        // The row starts on the right: the spinner sits right of the text, the bar left of it.
        const int spinner = part<DunapSpinner>("update_banner_spinner")->geometry().center().x();
        const int text = part<QLabel>("update_banner_text")->geometry().center().x();
        const int bar = part<QProgressBar>("update_banner_progress")->geometry().center().x();
        // In right-to-left order, the spinner comes first on the right, then the text, then the
        // bar.
        QVERIFY(spinner > text);
        QVERIFY(text > bar);
    }

    void renderings_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("state");
        for (const char* language : {"en", "fa"})
            for (const char* state : {"downloading 0", "downloading 37", "ready"})
                QTest::addRow("%s %s", language, state) << language << state;
    }

    // Pictures for a person to look at, written beside the test program.
    void renderings() {
        QFETCH(QString, language);
        QFETCH(QString, state);
        driveTo(state);
        useLanguage(language);
        // The grab must span the whole 720 px window width, because the layout has no margins.
        const QImage image = window->grab(banner->geometry()).toImage();
        QVERIFY(!image.isNull());
        QCOMPARE(image.width(), 720);
        // For example, "fa" with "downloading 37" is saved as update_banner_fa_downloading_37.png
        // next to the test program.
        const QString file = QStringLiteral("%1/update_banner_%2_%3.png")
                                 .arg(QCoreApplication::applicationDirPath(), language,
                                      QString(state).replace(QLatin1Char(' '), QLatin1Char('_')));
        QVERIFY(image.save(file));
        DUNAP_VERIFY_RENDERING(banner);
    }
};

DUNAP_TEST_MAIN(TestUpdateBanner)
#include "tst_update_banner.moc"
