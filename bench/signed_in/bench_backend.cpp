// The demo back-end for the signed-in benchmark, in a process of its own so its memory is not
// the client's: the demo data, a route that tells a captcha's answer (what the user reads off
// the picture; "latest" for the one shown last), one more text channel "history" in the demo
// user's server holding N messages (the first argument) of mixed text, and a route that tells
// how many times its newest page and older pages were asked for.
// Prints "<port> <server id> <channel id>" once it listens on 127.0.0.1.
#include <QCoreApplication>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>

#include "fake_backend/fake_backend_server.h"
#include "fake_backend/fake_demo_data.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    FakeBackendServer server;
    FakeBackendModel& model = server.model();
    loadFakeDemoData(model);
    server.router().add(
        "GET", QStringLiteral("/bench/captcha/{id}"), [&model](const FakeRequest& r) {
            const QString id = r.param(QStringLiteral("id"));
            return FakeReply::json(QJsonObject{
                {QStringLiteral("answer"),
                 model.captchaAnswer(id == QLatin1String("latest") ? model.lastCaptchaId() : id)}});
        });
    FakeCommunityState& community = model.community();
    const FakeUser* demo = model.userByUsername(QStringLiteral("demo"));
    const FakeUser* sara = model.userByUsername(QStringLiteral("sara"));
    if (!demo || !sara || community.serversOf(demo->id).isEmpty()) {
        std::fprintf(stderr, "bench_backend: the demo data has no demo server\n");
        return 1;
    }
    FakeServer& home = *community.serversOf(demo->id).first();
    const QString channel = community.addChannel(home, QStringLiteral("history"), 1).id;
    // The feed benchmark's mix: plain and long text, Persian, code, coordinates, quotes.
    const QStringList texts{
        QStringLiteral("Short one."),
        QStringLiteral(
            "A message of ordinary length, with a link https://example.org/page and a few words."),
        QStringLiteral(
            "سلام، این یک پیام فارسی است که کمی طولانی‌تر است تا دو خط بگیرد در عرض معمولی."),
        QStringLiteral("```cpp\nint main() {\n    return 0;\n}\n```"),
        QStringLiteral("> @sara: an earlier message that was quoted\n\nthanks, that helps"),
        QStringLiteral("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3"),
        QStringLiteral(
            "Mixed English و فارسی in one line, then a second paragraph.\nSecond line here."),
        QStringLiteral(
            "A much longer message that goes on for a while so that it wraps over several lines "
            "in the feed, as people sometimes write when they explain something in detail and "
            "do not press enter at all while doing it."),
    };
    for (int i = 0; i < count; ++i)
        community.addMessage(channel, false, (i / 3) % 2 ? demo->id : sara->id,
                             texts.at(i % texts.size()));
    server.router().add(
        "GET", QStringLiteral("/bench/history"), [&server, channel](const FakeRequest&) {
            int newest = 0, older = 0;
            for (const FakeRequest& r : server.requestsTo(
                     "GET",
                     QStringLiteral("/api/servers/{serverId}/channels/{channelId}/messages"))) {
                if (r.param(QStringLiteral("channelId")) != channel) continue;
                ++(r.query.hasQueryItem(QStringLiteral("before")) ? older : newest);
            }
            return FakeReply::json(QJsonObject{{QStringLiteral("newest_pages"), newest},
                                               {QStringLiteral("older_pages"), older}});
        });
    const quint16 port = server.start(0);
    if (!port) {
        std::fprintf(stderr, "bench_backend: cannot listen on loopback\n");
        return 1;
    }
    std::printf("%u %s %s\n", unsigned(port), qPrintable(home.id), qPrintable(channel));
    std::fflush(stdout);
    return app.exec();
}
