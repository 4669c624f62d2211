// The fake back-end as a program for local runs:
// fake_backend [--port N] [--demo] [--media-url URL] [--media-key K] [--media-secret S].
// Prints the port it listens on (127.0.0.1 only) as the first line of its output.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

#include "fake_backend/fake_backend_server.h"
#include "fake_backend/fake_demo_data.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fake_backend"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("In-memory Dunap back-end on loopback"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption demoOption(QStringLiteral("demo"), QStringLiteral("Load demo data."));
    const QCommandLineOption mediaUrlOption(
        QStringLiteral("media-url"),
        QStringLiteral("Media server address handed out with tokens (none: voice "
                       "channels cannot be joined)."),
        QStringLiteral("url"));
    const QCommandLineOption mediaKeyOption(
        QStringLiteral("media-key"), QStringLiteral("API key the media server expects (iss)."),
        QStringLiteral("key"));
    const QCommandLineOption mediaSecretOption(
        QStringLiteral("media-secret"), QStringLiteral("Secret media tokens are signed with."),
        QStringLiteral("secret"));
    parser.addOption(portOption);
    parser.addOption(demoOption);
    parser.addOption(mediaUrlOption);
    parser.addOption(mediaKeyOption);
    parser.addOption(mediaSecretOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "fake_backend: invalid port\n");
        return 2;
    }
    FakeBackendServer server;
    if (parser.isSet(demoOption)) loadFakeDemoData(server.model());
    FakeCommunityState& community = server.model().community();
    // Without a media server the token route hands out an empty address, and the client says
    // that none is configured.
    community.mediaServerUrl = parser.value(mediaUrlOption);
    if (parser.isSet(mediaKeyOption)) community.mediaApiKey = parser.value(mediaKeyOption);
    if (parser.isSet(mediaSecretOption)) community.mediaApiSecret = parser.value(mediaSecretOption);
    const quint16 bound = server.start(static_cast<quint16>(port));
    if (!bound) {
        std::fprintf(stderr, "fake_backend: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(bound));
    std::fflush(stdout);
    return app.exec();
}
