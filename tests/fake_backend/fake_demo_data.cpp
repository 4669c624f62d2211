/*
 * Fills a fake back-end model with a demo world: users, three servers with roles, categorised
 * channels and message history, presence and voice states, direct conversations, attachments and
 * link previews. Users are added first so their ids can own servers, files and messages. Channels
 * are remembered by id and looked up again with FakeServer::channel, since a reference into a
 * server's channel list can move when another channel is added. Messages meant to show as unread
 * are not stored here but queued as arrivals for the hub to post later.
 */
#include "fake_backend/fake_demo_data.h"

#include <QJsonObject>

#include "fake_backend/fake_backend_model.h"
#include "fake_backend/fake_demo_files.h"

namespace {
// Server icons drawn for the demo: plain SVG shapes on a gradient.
const char* kSummitIcon = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 96 96">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
<stop offset="0" stop-color="#0EA5E9"/><stop offset="1" stop-color="#6366F1"/></linearGradient></defs>
<rect width="96" height="96" fill="url(#g)"/>
<path d="M10 76 L38 34 L52 54 L62 42 L86 76 Z" fill="#F8FAFC"/>
<path d="M38 34 L45 45 L40 44 L35 49 L31 45 Z" fill="#0EA5E9"/>
<circle cx="70" cy="24" r="8" fill="#FDE68A"/></svg>)svg";

const char* kAuroraIcon = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 96 96">
<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#0F172A"/><stop offset="1" stop-color="#134E4A"/></linearGradient></defs>
<rect width="96" height="96" fill="url(#g)"/>
<path d="M0 54 C24 30 48 70 96 40 L96 56 C52 84 26 46 0 70 Z" fill="#34D399" opacity="0.85"/>
<path d="M0 36 C30 16 56 50 96 24 L96 34 C58 60 30 28 0 48 Z" fill="#A78BFA" opacity="0.7"/>
<circle cx="22" cy="18" r="2" fill="#F8FAFC"/><circle cx="60" cy="12" r="1.5" fill="#F8FAFC"/>
<circle cx="80" cy="70" r="1.5" fill="#F8FAFC"/></svg>)svg";

// Stores the SVG bytes as a finished upload owned by `owner`, with the declared size equal to the
// byte length; the returned file id is what the demo puts in a server's iconUrl.
QString addIcon(FakeBackendModel& model, const QString& owner, const QString& name,
                const char* svg) {
    const QByteArray data(svg);
    FakeFile& file = model.addFile(name, QStringLiteral("image/svg+xml"), owner,
                                   QStringLiteral("ServerIcon"), data.size());
    file.data = data;
    file.uploaded = true;
    file.completed = true;
    return file.id;
}

// The new role's id (a reference into the list would not survive the next role).
QString addRole(FakeServer& server, const QString& name, const QString& color, int position,
                qint64 rights) {
    FakeRole role;
    role.id = FakeBackendModel::newId();
    role.name = name;
    role.color = color;
    role.position = position;
    role.permissions = rights;
    // The role starts with no members; callers add its id to a member's roleIds.
    server.roles << role;
    return role.id;
}

// Categories are channels of type 4 and take a position like any other channel.
FakeChannel& addCategory(FakeCommunityState& community, FakeServer& server, const QString& name) {
    return community.addChannel(server, name, 4);
}

// Nickname, avatar, camera, screen sharing and server mute are fixed; only the muted, deafened and
// speaking flags vary.
QJsonObject voiceState(const FakeServer& server, const FakeChannel& channel, const FakeUser& user,
                       bool muted, bool deafened, bool speaking) {
    return {{"userId", user.id},
            {"username", user.username},
            {"nickname", QJsonValue::Null},
            {"avatarFileId", QJsonValue::Null},
            {"serverId", server.id},
            {"channelId", channel.id},
            {"isMuted", muted},
            {"isDeafened", deafened},
            {"isSpeaking", speaking},
            {"isCameraEnabled", false},
            {"isScreenSharing", false},
            {"isServerMuted", false}};
}
}  // namespace

// Users come first because the servers, roles, files and messages below all refer to user ids.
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
    // Ten more people with a mix of presence, so the member list has both sections.
    const QStringList names{"arash",  "leila",   "kian", "mina",  "omid",
                            "parisa", "nazanin", "reza", "babak", "shirin"};
    // people holds the ten ids in the order of names, so index i in the later tables (role rules,
    // statuses, talks) means names[i]. Each phone number is kept distinct by the zero-padded
    // index.
    QStringList people;
    for (int i = 0; i < names.size(); ++i)
        people << model
                      .addUser(names[i], QStringLiteral("demo1234"),
                               QStringLiteral("+98912100%1").arg(i, 4, 10, QLatin1Char('0')),
                               names[i] + QStringLiteral("@example.com"))
                      .id;

    // Names as people choose them, which read in their own direction on every screen: a
    // closing mark, an emoji, a Persian name with its parentheses.
    const QString alex =
        model
            .addUser(QStringLiteral("alex 🎮"), QStringLiteral("demo1234"),
                     QStringLiteral("+989121000100"), QStringLiteral("alex@example.com"))
            .id;
    const QString bob =
        model
            .addUser(QStringLiteral("bob!"), QStringLiteral("demo1234"),
                     QStringLiteral("+989121000101"), QStringLiteral("bob@example.com"))
            .id;
    const QString nima =
        model
            .addUser(QStringLiteral("نیما (مدیر)"), QStringLiteral("demo1234"),
                     QStringLiteral("+989121000102"), QStringLiteral("nima@example.com"))
            .id;

    FakeCommunityState& community = model.community();

    // The first server, owned by the demo user: channels in categories, roles, history.
    FakeServer& server = community.addServer(demo, QStringLiteral("Dunap"));
    server.description = QStringLiteral("Demo server");
    server.iconUrl = addIcon(model, demo, QStringLiteral("dunap-icon.svg"), kSummitIcon);
    // Moderator rights are 2|16|32 = 50: invite, kick and mute. Designer holds no rights and
    // Developer only createChannel.
    const QString moderator =
        addRole(server, QStringLiteral("Moderator"), QStringLiteral("#F59E0B"), 3,
                FakeRights::inviteMembers | FakeRights::kickMembers | FakeRights::muteMembers);
    const QString designer =
        addRole(server, QStringLiteral("Designer"), QStringLiteral("#EC4899"), 2, 0);
    const QString developer = addRole(server, QStringLiteral("Developer"),
                                      QStringLiteral("#22C55E"), 1, FakeRights::createChannel);
    community.addMember(server, sara).roleIds << moderator;
    // Index i gets Designer when i % 3 is 0 (0, 3, 6, 9) and Developer when it is 1 (1, 4, 7);
    // index 4 also gets Moderator, giving it rights 1|50 = 51. Indexes 2, 5 and 8 keep only the
    // default role.
    for (int i = 0; i < people.size(); ++i) {
        FakeMember& member = community.addMember(server, people[i]);
        if (i % 3 == 0) member.roleIds << designer;
        if (i % 3 == 1) member.roleIds << developer;
        if (i == 4) member.roleIds << moderator;
    }
    for (const QString& id : {alex, bob, nima}) community.addMember(server, id);
    // Channels by id: a reference into the list would not survive the next channel.
    const QString general = server.defaultChannelId;
    // At this point the only type 2 channel is the voice channel addServer made, so the loop finds
    // it.
    QString generalVoice;
    for (const FakeChannel& c : server.channels)
        if (c.type == 2) generalVoice = c.id;
    // Positions follow creation: general 0, General 1, Chat 2, Voice 3, announcements 4, design 5,
    // random 6, Lounge 7, Studio 8.
    const QString chatCategory = addCategory(community, server, QStringLiteral("Chat")).id;
    const QString voiceCategory = addCategory(community, server, QStringLiteral("Voice")).id;
    const QString announcements =
        community.addChannel(server, QStringLiteral("announcements"), 1).id;
    const QString designId = community.addChannel(server, QStringLiteral("design"), 1).id;
    const QString randomId = community.addChannel(server, QStringLiteral("random"), 1).id;
    const QString loungeId = community.addChannel(server, QStringLiteral("Lounge"), 2).id;
    const QString studioId = community.addChannel(server, QStringLiteral("Studio"), 2).id;
    for (const QString& id : {general, announcements, designId, randomId})
        server.channel(id)->categoryId = chatCategory;
    for (const QString& id : {generalVoice, loungeId, studioId})
        server.channel(id)->categoryId = voiceCategory;
    server.channel(general)->topic = QStringLiteral("Say hello and meet everyone");
    FakeChannel& news = *server.channel(announcements);
    news.topic = QStringLiteral("News from the team");
    // Private with Moderator as the only writer role, so channelJson reports canWrite true only to
    // the owner and to members holding Moderator.
    news.isPublic = false;
    news.writerRoleIds << moderator;
    server.channel(designId)->topic = QStringLiteral("Mock-ups, reviews and colours");
    // These references are taken after the last channel of this server is added, so no later
    // append in this function moves them.
    const FakeChannel& lounge = *server.channel(loungeId);
    const FakeChannel& studio = *server.channel(studioId);

    // Eighty messages in general alternate authors: odd i by demo, even i by sara. Each carries
    // the address that gets a fixed preview at the end of this function.
    for (int i = 1; i <= 80; ++i)
        community.addMessage(general, false, i % 2 ? demo : sara,
                             QStringLiteral("Message %1 https://example.org/").arg(i));
    community.addMessage(designId, false, people[1],
                         QStringLiteral("New icons are up for review."));
    community.addMessage(
        designId, false, bob,
        QStringLiteral("The colours, as code:\n```css\n.accent { color: #66E3CD; }\n```"));
    community.addMessage(announcements, false, sara,
                         QStringLiteral("Welcome to the Dunap demo server!"));

    // The second server: the demo user is a plain member.
    FakeServer& second = community.addServer(sara, QStringLiteral("Aurora Lab"));
    second.description = QStringLiteral("Night-sky photography");
    second.iconUrl = addIcon(model, sara, QStringLiteral("aurora-icon.svg"), kAuroraIcon);
    community.addMember(second, demo);
    // people[0] to people[4] join; the owner was already added by addServer.
    for (int i = 0; i < 5; ++i) community.addMember(second, people[i]);
    community.addChannel(second, QStringLiteral("gallery"), 1);
    community.addMessage(second.defaultChannelId, false, people[0],
                         QStringLiteral("The forecast looks clear tonight."));

    // A third, without an icon, for the initial-letter look.
    FakeServer& third = community.addServer(people[2], QStringLiteral("Kian's Book Club"));
    community.addMember(third, demo);
    community.addMember(third, people[3]);

    // Presence and voice of the demo's people (they have no connection of their own).
    const QStringList statuses{"online",  "idle",   "online",  "dnd",  "online",
                               "offline", "online", "offline", "idle", "offline"};
    // statuses pairs with people by index, ten entries for the ten names.
    community.standingStatuses.insert(sara, QStringLiteral("online"));
    community.standingStatuses.insert(alex, QStringLiteral("online"));
    community.standingStatuses.insert(bob, QStringLiteral("idle"));
    community.standingStatuses.insert(nima, QStringLiteral("online"));
    for (int i = 0; i < people.size(); ++i)
        community.standingStatuses.insert(people[i], statuses[i]);
    // Dereferences without a check; every id passed to it below was created by addUser above.
    const auto user = [&](const QString& id) -> const FakeUser& {
        return *model.user(id);
    };
    // Lounge gets four people and Studio two: one speaking, one muted, one deafened, the rest
    // plain.
    community.standingVoiceStates << voiceState(server, lounge, user(sara), false, false, true)
                                  << voiceState(server, lounge, user(people[0]), true, false, false)
                                  << voiceState(server, lounge, user(people[2]), false, true, false)
                                  << voiceState(server, lounge, user(alex), false, false, false)
                                  << voiceState(server, studio, user(people[4]), false, false,
                                                false)
                                  << voiceState(server, studio, user(nima), false, false, false);

    // Someone writes in another channel while the demo user looks at general, and sara sends
    // a direct message: unread counts to show.
    FakeConversation& conversation = community.conversationBetween(demo, sara);
    // This direct message is stored now as history, while the next one from sara is queued as an
    // arrival and shows up only once the demo user connects.
    community.addMessage(conversation.id, true, sara, QStringLiteral("سلام! Hello!"));
    // Three arrivals by people[6] in random, for the demo user, posted when that user first joins
    // the server's group.
    for (const QString& text : {QStringLiteral("Anyone up for a game tonight?"),
                                QStringLiteral("I'm in!"), QStringLiteral("Same here 🎲")})
        community.arrivals << FakeCommunityState::Arrival{randomId, false, people[6], demo, text};
    community.arrivals << FakeCommunityState::Arrival{conversation.id, true, sara, demo,
                                                      QStringLiteral("Did you see the new icons?")};
    // More conversations, with people of every presence; some wait with unread messages.
    struct Talk {
        int person;
        QStringList history;  // alternating: them, demo, them, ...
        QStringList unread;
    };
    // Talks refer to people by index: 0, 1, 3 and 7. The last two have history only and no unread
    // lines.
    const QList<Talk> talks{
        {0,
         {QStringLiteral("Are the voice rooms working for you?"),
          QStringLiteral("Yes, Lounge sounds great.")},
         {QStringLiteral("Great, join us at eight?"), QStringLiteral("Bring the slides 🙂")}},
        {1,
         {QStringLiteral("پیش‌نویس طرح جدید آماده است."),
          QStringLiteral("ممنون، نگاه می‌کنم.")},
         {QStringLiteral("نظرت چیه؟")}},
        {3, {QStringLiteral("Thanks for the invite!")}, {}},
        {7, {QStringLiteral("See you next week."), QStringLiteral("Have a good trip!")}, {}},
    };
    for (const Talk& talk : talks) {
        const QString partner = people[talk.person];
        FakeConversation& c = community.conversationBetween(demo, partner);
        // Even i is the partner, odd i the demo user; unread lines become arrivals from the
        // partner to the demo user.
        for (int i = 0; i < talk.history.size(); ++i)
            community.addMessage(c.id, true, i % 2 ? demo : partner, talk.history[i]);
        for (const QString& text : talk.unread)
            community.arrivals << FakeCommunityState::Arrival{c.id, true, partner, demo, text};
    }
    // One message of each attachment form, and links with previews.
    auto demoFile = [&](const QString& name, const QString& type, const QByteArray& data) {
        // Files are owned by sara, marked uploaded and completed, with their bytes kept in the
        // model and the declared size equal to the byte count.
        FakeFile& file = model.addFile(name, type, sara, QStringLiteral("chat"), data.size());
        file.data = data;
        file.uploaded = true;
        file.completed = true;
        return file.id;
    };
    // One picture, then a message with empty text and two attachments, a document and a sound,
    // then a link that has a preview.
    community.addMessage(general, false, sara, QStringLiteral("The view from the hills"),
                         {demoFile(QStringLiteral("hills.png"), QStringLiteral("image/png"),
                                   FakeDemoFiles::picture())});
    community.addMessage(
        general, false, sara, QString(),
        {demoFile(QStringLiteral("report.pdf"), QStringLiteral("application/pdf"),
                  FakeDemoFiles::document()),
         demoFile(QStringLiteral("tone.wav"), QStringLiteral("audio/wav"), FakeDemoFiles::tone())});
    community.addMessage(general, false, demo,
                         QStringLiteral("Release notes: https://dunap.example/news"));
    // Previews are keyed by the exact address string, so the release-notes message and the eighty
    // messages in general each match one entry.
    community.linkPreviews.insert(
        QStringLiteral("https://dunap.example/news"),
        QJsonObject{{"url", "https://dunap.example/news"},
                    {"title", "Dunap 2.0: voice, attachments and link previews"},
                    {"description",
                     "Pictures open in a lightbox, files download in one tap and "
                     "voice notes play in the bar at the bottom of the window."},
                    {"siteName", "dunap.example"}});
    community.linkPreviews.insert(
        QStringLiteral("https://example.org/"),
        QJsonObject{{"url", "https://example.org/"},
                    {"title", "Example Domain"},
                    {"description", "This domain is for use in illustrative examples."},
                    {"siteName", "example.org"}});
}
