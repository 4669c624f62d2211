#include "fake_backend/fake_demo_data.h"

#include <QJsonObject>

#include "fake_backend/fake_backend_model.h"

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
    community.linkPreviews.insert(
        QStringLiteral("https://example.org/"),
        QJsonObject{{"url", "https://example.org/"},
                    {"title", "Example Domain"},
                    {"description", "This domain is for use in illustrative examples."},
                    {"siteName", "example.org"}});
}
