#include "signed_in_program.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRect>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/storage/settings_store.h"
#include "startup/desktop_session.h"
#include "x_input.h"

namespace {

// Where a user clicks, in the window, on the pages a fresh profile shows (Persian, right to
// left): the signed-out window is fixed at 820x560 and the signed-in one opens at 1280x720.
constexpr QSize kSignInSize(820, 560);
constexpr QSize kShellSize(1280, 720);
constexpr QPoint kIdentityField(580, 212);
constexpr QPoint kLoginButton(580, 449);
// The last text channel's tile in the demo server's channel list ("history"), its name and icon.
constexpr QPoint kHistoryTile(1140, 305);
constexpr QRect kHistoryTileInk(1050, 296, 150, 18);
// The middle of the feed, and most of it.
constexpr QPoint kFeedMiddle(650, 400);
constexpr QRect kFeedInk(260, 80, 680, 520);

// The wheel's pace: faster than the feed can fetch older pages, so the program sets the pace.
constexpr int kWheelNotches = 15;
constexpr int kWheelEveryMs = 10;

constexpr uint32_t kTabKeysym = 0xff09;
constexpr double kSettleMs = 500;
// A caret's few pixels blink in a settled frame.
constexpr double kCaretShare = 0.002;

struct Frame {
    double atMs = 0;           // of the run's clock: when it was first seen
    double firstAtSizeMs = 0;  // when the window was first painted at the size waited for
    QPoint origin;
    QSize size;
    std::vector<uint32_t> pixels;
};

// Text or an icon drawn in `box`: pixels far from the box's background (its corner's colour).
bool hasInk(const Frame& frame, QRect box) {
    if (frame.pixels.empty() || !QRect(QPoint(0, 0), frame.size).contains(box)) return false;
    auto luma = [](uint32_t p) {
        return int((p >> 16) & 0xff) + int((p >> 8) & 0xff) + int(p & 0xff);
    };
    const int width = frame.size.width();
    const int background = luma(frame.pixels[size_t(box.top()) * width + box.left()]);
    int ink = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            ink += std::abs(luma(frame.pixels[size_t(y) * width + x]) - background) > 150;
    return ink * 100 >= box.width() * box.height();
}

class ProgramDriver {
  public:
    ProgramDriver(XDisplay& display, const ProgramRun& run) : _display(display), _run(run) {}
    ~ProgramDriver() { stop(); }

    ProgramFigures measure();

  private:
    // The first frame of the one the window settles on at `size`, once `content` holds of it.
    std::optional<Frame> settled(QSize size, int timeoutMs,
                                 const std::function<bool(const Frame&)>& content);
    QJsonObject ask(const QString& path);
    void rest(int ms);
    QPoint onScreen(const Frame& frame, QPoint inWindow) const { return frame.origin + inWindow; }
    ProgramFigures fail(const QString& why);
    void stop();

    XDisplay& _display;
    const ProgramRun& _run;
    // Outlives the program, which is stopped first.
    std::unique_ptr<DesktopProfile> _profile;
    QProcess _process;
    QElapsedTimer _clock;
    QNetworkAccessManager _network;
    ProgramFigures _figures;
};

ProgramFigures ProgramDriver::fail(const QString& why) {
    _figures.error = why;
    return _figures;
}

void ProgramDriver::stop() {
    if (_process.state() == QProcess::NotRunning) return;
    _process.terminate();
    if (!_process.waitForFinished(10000)) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

void ProgramDriver::rest(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QJsonObject ProgramDriver::ask(const QString& path) {
    std::unique_ptr<QNetworkReply> reply(_network.get(QNetworkRequest(QUrl(_run.baseUrl + path))));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    return QJsonDocument::fromJson(reply->readAll()).object();
}

std::optional<Frame> ProgramDriver::settled(QSize size, int timeoutMs,
                                            const std::function<bool(const Frame&)>& content) {
    QElapsedTimer waited;
    waited.start();
    Frame candidate;
    double firstAtSizeMs = 0;
    while (waited.elapsed() < timeoutMs) {
        XDisplay::WindowState state = _display.look(_process.processId());
        const double now = _clock.nsecsElapsed() / 1e6;
        if (state.shown && state.size == size && state.painted) {
            if (firstAtSizeMs == 0) firstAtSizeMs = now;
            if (differingShare(state.frame, candidate.pixels) > kCaretShare) {
                candidate =
                    Frame{now, firstAtSizeMs, state.origin, state.size, std::move(state.frame)};
            } else if (now - candidate.atMs >= kSettleMs && content(candidate)) {
                return candidate;
            }
        } else {
            candidate = Frame{};
        }
        // No event loop runs here to tell the process's end.
        if (_process.waitForFinished(0)) return std::nullopt;
        // Each look costs the X server the program draws with a few round trips.
        QThread::usleep(candidate.pixels.empty() ? 2000 : 5000);
    }
    return std::nullopt;
}

ProgramFigures ProgramDriver::measure() {
    _profile =
        std::make_unique<DesktopProfile>(DesktopProfile::Secrets::noSessionBus, _display.name());
    if (!_profile->error().isEmpty()) return fail(_profile->error());
    QProcessEnvironment env = _profile->environment();
    // Pointed at the demo back-end, as the demo run points its profile; nothing else is in it.
    const QString data = env.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/dunap");
    QDir().mkpath(data);
    SettingsStore::open(data + QStringLiteral("/settings.sqlite3"))
        ->setString(QStringLiteral("dunap.base_url"), _run.baseUrl);
    env.insert(QStringLiteral("DUNAP_UPDATE_URL"), _run.baseUrl + QStringLiteral("/updates"));
    XInput input(_display.name());
    if (!input.ok()) return fail(QStringLiteral("the display has no XTest"));

    _process.setProcessEnvironment(env);
    _process.setStandardOutputFile(QProcess::nullDevice());
    _process.setStandardErrorFile(QProcess::nullDevice());
    _clock.start();
    _process.start(_run.program, {});
    if (!_process.waitForStarted(10000))
        return fail(_run.program + QStringLiteral(" did not start"));
    // The sanitized build starts and draws many times slower than Release.
    constexpr int patience = 180000;

    // Signed out: the sign-in page painted, and its captcha fetched.
    const std::optional<Frame> page =
        settled(kSignInSize, patience, [](const Frame&) { return true; });
    if (!page) return fail(QStringLiteral("the sign-in page was not painted"));
    _figures.signInPageMs = page->atMs;
    QString answer;
    QElapsedTimer asking;
    asking.start();
    while (answer.isEmpty() && asking.elapsed() < patience) {
        answer = ask(QStringLiteral("/bench/captcha/latest"))
                     .value(QStringLiteral("answer"))
                     .toString()
                     .toLower();
        if (answer.isEmpty()) rest(50);
    }
    if (answer.isEmpty()) return fail(QStringLiteral("the captcha did not arrive"));
    rest(_run.quick ? 200 : 2000);
    _figures.signedOutMb = treeRssMb(_process.processId());

    // Signed in, as a user does: the name, the password and the captcha, each a Tab further.
    input.click(onScreen(*page, kIdentityField));
    input.type(QStringLiteral("demo"));
    input.key(kTabKeysym);
    input.type(QStringLiteral("demo1234"));
    input.key(kTabKeysym);
    input.type(answer);
    input.sync();
    const double clickedMs = _clock.nsecsElapsed() / 1e6;
    input.click(onScreen(*page, kLoginButton));
    input.sync();
    const std::optional<Frame> shell = settled(kShellSize, patience, [](const Frame& f) {
        return hasInk(f, kHistoryTileInk) && hasInk(f, kFeedInk);
    });
    if (!shell) return fail(QStringLiteral("the shell was not painted with the demo server"));
    _figures.shellMs = shell->atMs - clickedMs;
    _figures.shellFirstMs = shell->firstAtSizeMs - clickedMs;
    rest(_run.quick ? 200 : 3000);
    _figures.shellMb = treeRssMb(_process.processId());

    // The history opened, then the wheel turned until its oldest message is shown: the
    // feed asks for no older page and nothing moves any more.
    const double openedMs = _clock.nsecsElapsed() / 1e6;
    input.click(onScreen(*shell, kHistoryTile));
    input.sync();
    const std::optional<Frame> opened = settled(kShellSize, patience, [this](const Frame& f) {
        return hasInk(f, kFeedInk) &&
               ask(QStringLiteral("/bench/history")).value(QStringLiteral("newest_pages")).toInt() >
                   0;
    });
    if (!opened) return fail(QStringLiteral("the history channel did not open"));
    std::vector<uint32_t> last;
    int pages = 0;
    QElapsedTimer still;
    still.start();
    const double stillMs = _run.quick ? 3000 : 1500;
    QElapsedTimer scrolling, looked;
    scrolling.start();
    looked.start();
    while (still.elapsed() < stillMs) {
        if (scrolling.elapsed() > 20 * patience)
            return fail(QStringLiteral("the history did not come to its end"));
        input.wheel(onScreen(*opened, kFeedMiddle), kWheelNotches, true);
        input.sync();
        rest(kWheelEveryMs);
        if (looked.elapsed() < 250) continue;
        looked.restart();
        XDisplay::WindowState state = _display.look(_process.processId());
        const int nowPages =
            ask(QStringLiteral("/bench/history")).value(QStringLiteral("older_pages")).toInt();
        if (nowPages != pages || differingShare(state.frame, last) > kCaretShare) still.restart();
        pages = nowPages;
        last = std::move(state.frame);
        if (_process.state() == QProcess::NotRunning)
            return fail(QStringLiteral("the program ended while scrolling"));
    }
    _figures.scrollMs = _clock.nsecsElapsed() / 1e6 - openedMs - still.elapsed();
    _figures.olderPages = pages;
    rest(_run.quick ? 200 : 2000);
    _figures.scrolledMb = treeRssMb(_process.processId());
    return _figures;
}

}  // namespace

ProgramFigures measureSignedInProgram(XDisplay& display, const ProgramRun& run) {
    return ProgramDriver(display, run).measure();
}
