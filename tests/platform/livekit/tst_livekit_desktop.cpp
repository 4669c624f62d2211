/*
 * Integration tests for the X11 desktop capturer and for the functions that turn source ids into
 * capture descriptions, run against a real X display. Each capturer test puts up a window filled
 * with a known colour and polls the listing until the server shows that colour in the thumbnail.
 * It then checks ids, thumbnail sizes, the thumbnailChanged signal and that listing runs without
 * blocking. The table tests map accepted ids to exact descriptions and expect every refused id to
 * raise LiveKitException.
 */
#include <QApplication>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include "capture/x11_desktop_capturer.h"
#include "livekit/errors.h"
#include "media/capture_sources.h"
#include "support/async_test.h"

using namespace livekit;

// Screens and windows of the test display (Xvfb, 1920x1080, no window manager).
class TestLiveKitDesktop : public QObject {
    Q_OBJECT
  private slots:
    // A 300x200 red window is listed alongside the screen. The test then checks the screen entry,
    // comes first, the window's id made from its X window id, and both thumbnail sizes.
    void listsTheScreenAndAWindowWithThumbnails() {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Dunap share test"));
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(220, 20, 20));
        window.setPalette(palette);
        window.setGeometry(100, 100, 300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        X11DesktopCapturer capturer;
        QList<DesktopSource> sources;
        // The server paints the window a moment after it is exposed.
        QTRY_VERIFY_WITH_TIMEOUT(
            ([&] {
                // Each poll asks for a fresh listing, because an earlier one can hold the window
                // before it was painted.
                sources = runTask(
                    capturer.getSources({SourceType::Screen, SourceType::Window}, QSize(160, 90)));
                for (const DesktopSource& s : sources) {
                    if (s.name != QLatin1String("Dunap share test")) continue;
                    const QImage thumb = QImage::fromData(s.thumbnail);
                    return !thumb.isNull() &&
                           thumb.pixelColor(thumb.width() / 2, thumb.height() / 2).red() > 180;
                }
                return false;
            }()),
            5000);

        // The screen comes first, and its id encodes its geometry: origin 0,0 and size 1920x1080.
        const DesktopSource screen = sources.first();
        QCOMPARE(screen.type, SourceType::Screen);
        QCOMPARE(screen.id, QStringLiteral("screen:0,0,1920,1080"));
        const QImage screenThumb = QImage::fromData(screen.thumbnail);
        // The 16:9 screen fits 160x90 exactly.
        QCOMPARE(screenThumb.size(), QSize(160, 90));

        const auto window_ =
            std::find_if(sources.begin(), sources.end(),
                         [](const DesktopSource& s) { return s.name == "Dunap share test"; });
        QCOMPARE(window_->type, SourceType::Window);
        QCOMPARE(window_->id, QStringLiteral("window:%1").arg(window.winId()));
        const QImage thumb = QImage::fromData(window_->thumbnail);
        // The scale is min(160/300, 90/200) = 0.45, so 300x200 becomes 135x90.
        QCOMPARE(thumb.size(), QSize(135, 90));  // 300x200 fitted into 160x90

        // Only what was asked for.
        const auto windowsOnly = runTask(capturer.getSources({SourceType::Window}, QSize(160, 90)));
        // A listing restricted to windows must hold windows only.
        for (const DesktopSource& s : windowsOnly) QCOMPARE(s.type, SourceType::Window);
    }

    // While the thumbnails are watched (the share dialog is open) a window that repaints is
    // reported with its new picture.
    void thumbnailsRefreshWhileWatched() {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Dunap refresh test"));
        window.setAutoFillBackground(true);
        // Changing the palette and calling update makes the window repaint in the new colour.
        auto paint = [&](const QColor& colour) {
            QPalette palette = window.palette();
            palette.setColor(QPalette::Window, colour);
            window.setPalette(palette);
            window.update();
        };
        paint(QColor(220, 20, 20));
        window.setGeometry(500, 300, 200, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString id = QStringLiteral("window:%1").arg(window.winId());
        auto centre = [](const QByteArray& png) {
            const QImage image = QImage::fromData(png);
            return image.isNull() ? QColor()
                                  : image.pixelColor(image.width() / 2, image.height() / 2);
        };

        X11DesktopCapturer capturer(nullptr, 50);
        QSignalSpy changed(&capturer, &DesktopCapturer::thumbnailChanged);
        // The listing is polled until it holds the window's red thumbnail, so the starting picture
        // is known before the colour changes.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     for (const DesktopSource& s : runTask(capturer.getSources(
                                              {SourceType::Window}, QSize(64, 64))))
                                         if (s.id == id) return centre(s.thumbnail).red() > 180;
                                     return false;
                                 }()),
                                 5000);
        // Signals from before the repaint are dropped, so only reports caused by the green repaint
        // are checked.
        changed.clear();

        paint(QColor(20, 200, 20));
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     // Each signal carries the changed source; the wait ends when
                                     // this window is reported with a green centre.
                                     for (const QList<QVariant>& args : std::as_const(changed)) {
                                         const auto source = args.first().value<DesktopSource>();
                                         if (source.id == id &&
                                             centre(source.thumbnail).green() > 160 &&
                                             centre(source.thumbnail).red() < 80)
                                             return true;
                                     }
                                     return false;
                                 }()),
                                 10000);
        // Only sources that changed are reported.
        for (const QList<QVariant>& args : std::as_const(changed))
            QCOMPARE(args.first().value<DesktopSource>().id, id);
    }

    // The pictures are read, scaled and encoded on a pool thread: asking for the sources
    // returns to the event loop at once instead of holding the window until they are done.
    void listingLeavesTheWindowResponsive() {
        // Asking for both screens and windows at 320x180 must hand back a task that is not yet
        // finished.
        X11DesktopCapturer capturer;
        auto listing =
            capturer.getSources({SourceType::Screen, SourceType::Window}, QSize(320, 180));
        // Right after the call the task is not ready, which shows the work was not done before
        // returning.
        QVERIFY(!listing.isReady());
        QTRY_VERIFY_WITH_TIMEOUT(listing.isReady(), 5000);
        const QList<DesktopSource> sources = runTask(std::move(listing));
        QVERIFY(!sources.isEmpty());
        const QSize thumbnail = QImage::fromData(sources.first().thumbnail).size();
        // Fitting keeps the aspect ratio, so one side reaches its bound and the other stays within
        // it.
        QVERIFY(thumbnail.width() == 320 ||
                thumbnail.height() == 180);  // fitted into the size asked for
        QVERIFY(thumbnail.width() <= 320 && thumbnail.height() <= 180);
    }

    // What each kind of id captures with, and the ids refused.
    void captureSources_data() {
        // In each row, an empty expected string means the id is refused. For a screen area, the
        // end coordinates are inclusive: 1920+1280-1 gives endx 3199 and 0+1024-1 gives endy 1023.
        // The hex and decimal forms of a window id give the same xid. A zero width, trailing text
        // after the id and an unknown kind are all refused.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");  // empty: refused
        QTest::newRow("whole display") << ""
                                       << "ximagesrc use-damage=false show-pointer=true";
        QTest::newRow("screen area")
            << "screen:1920,0,1280,1024"
            << "ximagesrc use-damage=false show-pointer=true startx=1920 starty=0 endx=3199 endy=1023";
        QTest::newRow("window") << "window:4194307"
                                << "ximagesrc use-damage=false show-pointer=true xid=4194307";
        QTest::newRow("hex window") << "window:0x400003"
                                    << "ximagesrc use-damage=false show-pointer=true xid=4194307";
        QTest::newRow("empty screen area") << "screen:0,0,0,10"
                                           << "";
        QTest::newRow("more after the id") << "window:12 ! filesink location=/tmp/x"
                                           << "";
        QTest::newRow("unknown kind") << "tab:3"
                                      << "";
    }
    // An accepted id must produce exactly the expected description. A refused one must throw
    // LiveKitException whose message contains the id.
    void captureSources() {
        QFETCH(QString, id);
        QFETCH(QString, expected);
        try {
            const QString description = screenSource(id);
            // If an id meant to be refused is accepted, the failure message shows the description
            // that was produced.
            QVERIFY2(!expected.isEmpty(), qPrintable(description));
            QCOMPARE(description, expected);
        } catch (const LiveKitException& e) {
            QVERIFY2(expected.isEmpty(), qPrintable(e.message()));
            QVERIFY(e.message().contains(id));
        }
    }

    // An empty id selects the default v4l2src, and a video device node is passed on as device=.
    // Trailing pipeline text and files other than video nodes are refused.
    void cameraSources_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first camera") << ""
                                      << "v4l2src";
        QTest::newRow("device node") << "/dev/video2"
                                     << "v4l2src device=/dev/video2";
        QTest::newRow("not a node") << "/dev/video2 ! fakesink"
                                    << "";
        QTest::newRow("other file") << "/etc/passwd"
                                    << "";
    }
    void cameraSources() {
        QFETCH(QString, id);
        QFETCH(QString, expected);
        try {
            // A refused id throws before the comparison; the catch below expects such rows to have
            // an empty expected string.
            QCOMPARE(cameraSource(id), expected);
            QVERIFY(!expected.isEmpty());
        } catch (const LiveKitException&) {
            QVERIFY(expected.isEmpty());
        }
    }
};

// A hand-written main lets the environment be set before QApplication picks its platform plugin.
int main(int argc, char** argv) {
    // A real X display: the capturer reads screens and windows from the X server.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The display comes from DUNAP_X11_DISPLAY, and it must be set before QApplication connects to
    // the X server.
    qputenv("DISPLAY", qgetenv("DUNAP_X11_DISPLAY"));
    QApplication app(argc, argv);
    TestLiveKitDesktop test;
    // qExec runs every private slot of the test object and returns the number of failures as the
    // exit code.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_livekit_desktop.moc"
