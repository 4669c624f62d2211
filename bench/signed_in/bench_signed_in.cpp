// Memory of the client as a user goes on: the sign-in page painted, then signed in to the demo
// back-end with the shell painted, then a channel of 10 000 messages opened and scrolled
// through from the newest to the oldest. BM_SignedInMemory runs the whole client in a process
// of its own for each repetition (this program again, with --client), started by the
// application library's own entry point in a window of the benchmark's, offscreen;
// BM_SignedInProgram starts the real program in a fresh profile on an Xvfb of its own and
// drives it with the keyboard and the mouse. The back-end is another process, so none of its
// memory is counted. Runs in a network namespace where only loopback is up.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "core/storage/settings_store.h"
#include "dunap/app_entry.h"
#include "features/auth/screens/captcha_input_field.h"
#include "features/auth/screens/captcha_loader.h"
#include "features/auth/screens/login_screen.h"
#include "features/chat/screens/chat_feed.h"
#include "signed_in_program.h"
#include "startup/desktop_session.h"
#include "support/bench_process.h"
#include "test_definitions.h"

namespace {

bool quick = false;
int historySize() {
    return quick ? 200 : 10000;
}

double residentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Everything runs inside a running event loop, as in the program: only there are the widgets
// a screen replaced (deleteLater) really deleted.
bool waitFor(const std::function<bool()>& done, int ms) {
    if (done()) return true;
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    bool met = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        met = done();
        if (met || t.elapsed() > ms) loop.quit();
    });
    poll.start(5);
    loop.exec();
    return met;
}

// The event loop for a while, as a user looking at the screen leaves it.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename T = QWidget>
T* shown(QWidget* window, const QString& name) {
    T* widget = window->findChild<T*>(name);
    return widget && widget->isVisible() ? widget : nullptr;
}

// What the user reads off the captcha's picture.
QString captchaAnswer(const QString& base, const QString& id) {
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(
        network.get(QNetworkRequest(QUrl(base + QStringLiteral("/bench/captcha/") + id))));
    waitFor([&] { return reply->isFinished(); }, 10000);
    return QJsonDocument::fromJson(reply->readAll())
        .object()
        .value(QStringLiteral("answer"))
        .toString();
}

int fail(const char* what) {
    std::printf("error %s\n", what);
    return 0;
}

// The client side: prints "figures <signed out> <shell> <scrolled> <pages>" (MB, MB, MB, pages).
int runClient(const QString& backendLine) {
    const QStringList backend = backendLine.split(QLatin1Char(' '));
    if (backend.size() != 3) return fail("no back-end");
    const QString base = QStringLiteral("http://127.0.0.1:") + backend[0];
    const QString channelId = backend[2];
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("dunap"));
    const QString data = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/dunap");
    QDir().mkpath(data);
    SettingsStore::open(data + QStringLiteral("/settings.sqlite3"))
        ->setString(QStringLiteral("dunap.base_url"), base);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Dunap"));
    window.resize(1280, 720);
    int exitCode = -1;
    DunapHostContext context{};
    context.window = &window;
    context.host = &exitCode;
    context.requestExit = [](void* host, int code) {
        *static_cast<int*>(host) = code;
    };
    dunap_app_main(&context);

    // Signed out: the sign-in page painted.
    if (!waitFor(
            [&] { return window.isVisible() && shown(&window, QStringLiteral("login_button")); },
            60000))
        return fail("the sign-in page did not appear");
    window.grab();
    settle(quick ? 200 : 2000);
    const double signedOut = residentMb();

    // Signed in: the shell painted with the demo server's channels.
    auto* login = window.findChild<LoginScreen*>();
    if (!waitFor([&] { return login && login->captchaLoader()->captcha().has_value(); }, 60000))
        return fail("the captcha did not arrive");
    window.findChild<QLineEdit*>(QStringLiteral("login_identity_field"))
        ->setText(QStringLiteral("demo"));
    window.findChild<QLineEdit*>(QStringLiteral("login_password_field"))
        ->setText(QStringLiteral("demo1234"));
    window.findChild<CaptchaInputField*>()->answerField()->setText(
        captchaAnswer(base, *login->captchaLoader()->captchaId()));
    window.findChild<QPushButton*>(QStringLiteral("login_button"))->click();
    QWidget* tile = nullptr;
    if (!waitFor(
            [&] {
                return (tile = shown(&window, QStringLiteral("channel_tile_") + channelId)) !=
                       nullptr;
            },
            60000))
        return fail("the shell did not show the demo server");
    window.grab();
    settle(quick ? 200 : 3000);
    const double shell = residentMb();

    // The history opened and scrolled through, a screen at a time, to its oldest message.
    QTest::mouseClick(tile, Qt::LeftButton);
    ChatFeed* feed = nullptr;
    if (!waitFor(
            [&] {
                for (ChatFeed* f : window.findChildren<ChatFeed*>()) {
                    if (f->isVisible() && f->title() == QLatin1String("history") &&
                        f->mode() == ChatFeed::Mode::list)
                        feed = f;
                }
                return feed != nullptr;
            },
            60000))
        return fail("the channel did not open");
    int pages = 0;
    qreal offset = 0;
    while (true) {
        const qreal most = feed->maxScrollOffset();
        offset = std::min(most, offset + feed->height() * 0.9);
        feed->setScrollOffset(offset);
        window.grab();
        settle(0);
        if (offset < most) continue;
        // At the oldest end held: an older page, if there is one, makes the list longer; with
        // none left the top shows no spinner.
        QElapsedTimer idle;
        idle.start();
        waitFor(
            [&] {
                if (feed->showsTopSpinner()) idle.restart();
                return feed->maxScrollOffset() > most || idle.elapsed() > 500;
            },
            20000);
        if (feed->maxScrollOffset() <= most) break;
        ++pages;
    }
    settle(quick ? 200 : 2000);
    const double scrolled = residentMb();
    std::printf("figures %.1f %.1f %.1f %d\n", signedOut, shell, scrolled, pages);
    std::fflush(stdout);
    dunap_app_shutdown();
    return 0;
}

struct ClientFigures {
    double signedOut = 0, shell = 0, scrolled = 0;
    int pages = 0;
    QString error;
};

// The demo back-end's "<port> <server id> <channel id>", empty when it did not start.
QByteArray startBackend(QProcess& backend) {
    backend.setStandardErrorFile(QProcess::nullDevice());
    backend.start(QString::fromUtf8(DUNAP_BENCH_BACKEND), {QString::number(historySize())});
    QByteArray line;
    QElapsedTimer t;
    t.start();
    while (!line.contains('\n') && t.elapsed() < 60000 && backend.state() != QProcess::NotRunning) {
        backend.waitForReadyRead(200);
        line += backend.readAllStandardOutput();
    }
    return line.contains('\n') ? line.trimmed() : QByteArray();
}

ClientFigures runOnce(const QString& self) {
    ClientFigures f;
    QTemporaryDir profile;
    QProcess backend;
    const QByteArray line = startBackend(backend);
    if (line.isEmpty()) {
        f.error = QStringLiteral("the back-end did not start");
        return f;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* sub : {"home", "data", "config", "cache", "runtime"})
        QDir().mkpath(profile.filePath(QLatin1String(sub)));
    QFile::setPermissions(profile.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("HOME"), profile.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), profile.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), profile.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), profile.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), profile.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("DUNAP_SECRET_STORE"), QStringLiteral("memory"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString port = QString::fromUtf8(line.trimmed()).section(QLatin1Char(' '), 0, 0);
    env.insert(QStringLiteral("DUNAP_UPDATE_URL"),
               QStringLiteral("http://127.0.0.1:%1/updates").arg(port));
    QProcess client;
    client.setProcessEnvironment(env);
    client.setStandardErrorFile(QProcess::nullDevice());
    QStringList args{QStringLiteral("--client"), QString::fromUtf8(line.trimmed())};
    if (quick) args << QStringLiteral("--quick");
    client.start(self, args);
    if (!client.waitForFinished(300000)) {
        client.kill();
        client.waitForFinished();
        f.error = QStringLiteral("the client did not finish");
    }
    const QString out = QString::fromUtf8(client.readAllStandardOutput()).trimmed();
    backend.terminate();
    backend.waitForFinished(5000);
    if (!f.error.isEmpty()) return f;
    const QStringList parts = out.section(QLatin1Char('\n'), -1).split(QLatin1Char(' '));
    if (parts.size() != 5 || parts[0] != QLatin1String("figures")) {
        f.error = out.isEmpty() ? QStringLiteral("the client said nothing") : out;
        return f;
    }
    f.signedOut = parts[1].toDouble();
    f.shell = parts[2].toDouble();
    f.scrolled = parts[3].toDouble();
    f.pages = parts[4].toInt();
    return f;
}

QString selfPath;

void BM_SignedInMemory(benchmark::State& state) {
    for (auto _ : state) {
        const ClientFigures f = runOnce(selfPath);
        if (!f.error.isEmpty()) {
            state.SkipWithError(f.error.toUtf8().constData());
            return;
        }
        // The newest 50 come with the opening, then a page of 50 at a time.
        if ((f.pages + 1) * 50 < historySize()) {
            state.SkipWithError("the history was not scrolled through");
            return;
        }
        state.counters["signed_out_mb"] = f.signedOut;
        state.counters["shell_mb"] = f.shell;
        state.counters["scrolled_mb"] = f.scrolled;
        state.counters["scroll_added_mb"] = f.scrolled - f.shell;
        state.counters["pages"] = f.pages;
    }
}
BENCHMARK(BM_SignedInMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SignedInProgram(benchmark::State& state) {
    XDisplay display;
    if (!display.ok()) {
        state.SkipWithError("no Xvfb here: the real program is not measured");
        return;
    }
    for (auto _ : state) {
        QProcess backend;
        const QStringList line = QString::fromUtf8(startBackend(backend)).split(QLatin1Char(' '));
        if (line.size() != 3) {
            state.SkipWithError("the back-end did not start");
            return;
        }
        const ProgramFigures f =
            measureSignedInProgram(display, {QString::fromUtf8(DUNAP_CLIENT),
                                             QStringLiteral("http://127.0.0.1:") + line[0], line[2],
                                             historySize(), quick});
        backend.terminate();
        backend.waitForFinished(5000);
        if (!f.error.isEmpty()) {
            state.SkipWithError(f.error.toUtf8().constData());
            return;
        }
        if ((f.olderPages + 1) * 50 < historySize()) {
            state.SkipWithError("the history was not scrolled through");
            return;
        }
        state.SetIterationTime(f.shellMs / 1000.0);
        state.counters["sign_in_page_ms"] = f.signInPageMs;
        state.counters["shell_ms"] = f.shellMs;
        state.counters["shell_first_ms"] = f.shellFirstMs;
        state.counters["scroll_s"] = f.scrollMs / 1000.0;
        state.counters["signed_out_mb"] = f.signedOutMb;
        state.counters["shell_mb"] = f.shellMb;
        state.counters["scrolled_mb"] = f.scrolledMb;
        state.counters["scroll_added_mb"] = f.scrolledMb - f.shellMb;
        state.counters["pages"] = f.olderPages;
    }
}
// The time is from the sign-in click to the shell's settled frame.
BENCHMARK(BM_SignedInProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    quick = bench::isQuickPass(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--client") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return runClient(QString::fromUtf8(argv[2]));
    }
    bench::enterLoopbackNamespace(argc, argv, "bench_signed_in");
    QCoreApplication app(argc, argv);
    selfPath = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
