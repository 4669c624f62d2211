#include "fake_backend/fake_demo_data.h"

#include <QJsonObject>

#include "fake_backend/fake_backend_model.h"
#include "fake_backend/fake_demo_files.h"

void loadFakeDemoData(FakeBackendModel& model) {
    const QString demo =
        model
            .addUser(QStringLiteral("demo"), QStringLiteral("demo1234"),
                     QStringLiteral("+989120000001"), QStringLiteral("demo@example.com"))
            .id;
    const QString sara =
        model
            .addUser(QStringLiteral("sara"), QStringLiteral("sara1234"),
                     QStringLiteral("+989120000002"), QStringLiteral("sara@example.com"))
            .id;

    // A server both belong to, with some history, and one direct conversation.
    FakeCommunityState& community = model.community();
    FakeServer& server = community.addServer(demo, QStringLiteral("Dunap"));
    server.description = QStringLiteral("Demo server");
    community.addMember(server, sara);
    const QString general = server.defaultChannelId;
    for (int i = 1; i <= 80; ++i)
        community.addMessage(general, false, i % 2 ? demo : sara,
                             QStringLiteral("Message %1 https://example.org/").arg(i));
    FakeConversation& conversation = community.conversationBetween(demo, sara);
    community.addMessage(conversation.id, true, sara, QStringLiteral("سلام! Hello!"));
    // One message of each attachment form, and links with previews.
    auto demoFile = [&](const QString& name, const QString& type, const QByteArray& data) {
        FakeFile& file = model.addFile(name, type, sara, QStringLiteral("chat"), data.size());
        file.data = data;
        file.uploaded = true;
        file.completed = true;
        return file.id;
    };
    community.addMessage(general, false, sara, QStringLiteral("The view from the hills"),
                         {demoFile(QStringLiteral("hills.png"), QStringLiteral("image/png"),
                                   FakeDemoFiles::picture())});
    community.addMessage(general, false, sara, QString(),
                         {demoFile(QStringLiteral("report.pdf"), QStringLiteral("application/pdf"),
                                   FakeDemoFiles::document()),
                          demoFile(QStringLiteral("tone.wav"), QStringLiteral("audio/wav"),
                                   FakeDemoFiles::tone())});
    community.addMessage(general, false, demo,
                         QStringLiteral("Release notes: https://dunap.example/news"));
    community.linkPreviews.insert(
        QStringLiteral("https://dunap.example/news"),
        QJsonObject{{"url", "https://dunap.example/news"},
                    {"title", "Dunap 2.0: voice, attachments and link previews"},
                    {"description", "Pictures open in a lightbox, files download in one tap and "
                                    "voice notes play in the bar at the bottom of the window."},
                    {"siteName", "dunap.example"}});
    community.linkPreviews.insert(
        QStringLiteral("https://example.org/"),
        QJsonObject{{"url", "https://example.org/"},
                    {"title", "Example Domain"},
                    {"description", "This domain is for use in illustrative examples."},
                    {"siteName", "example.org"}});
}
