// The shell's panes over a large server: selecting a server of 5 000 to 50 000 members and
// 200 channels (again, or for the first time) and painting the channel sidebar and the member
// list (after the reply, or with what is held before it), and one speaking change in a voice
// channel to the repainted sidebar.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListView>
#include <QPixmap>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/network/api_client.h"
#include "core/network/http_transport.h"
#include "core/network/signalr_service.h"
#include "core/services/update_service.h"
#include "core/sound/sound_service.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"
#include "core/storage/storage_service.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "core/utils/async.h"
#include "features/auth/data/auth_api.h"
#include "features/chat/data/chat_api.h"
#include "features/direct_messages/data/direct_messages_api.h"
#include "features/server/data/server_api.h"
#include "features/server/state/server_provider.h"
#include "features/shell/screens/channel_sidebar.h"
#include "features/shell/screens/member_list_panel.h"
#include "features/user/data/user_api.h"
#include "support/async_test.h"
#include "support/fake_audio_player.h"
#include "support/widget_bench_main.h"

namespace {
constexpr int kMembers = 5000;  // where the count is not the benchmark's argument
constexpr int kChannels = 200;

// Builds an id shaped like a UUID from a one-letter kind, a server number padded to 7 digits and
// an index padded to 12, so uuid("s", 1, 0) gives "s0000001-0000-4000-8000-000000000000". User ids
// pass server 0, so member i of every server is the same user.
QString uuid(const char* kind, int server, int i) {
    return QStringLiteral("%1%2-0000-4000-8000-%3")
        .arg(QLatin1String(kind))
        .arg(server, 7, 10, QLatin1Char('0'))
        .arg(i, 12, 10, QLatin1Char('0'));
}

// The body the server detail request returns: kChannels channels, memberCount members with no
// roles, the server summary, and an owner flag set to true. Both servers are built from the same
// pattern and differ only in their ids and name.
QByteArray serverDetail(int server, int memberCount) {
    const QString id = uuid("s", server, 0);
    QJsonArray channels;
    // Channel i gets type 2 when i % 4 == 3 (3, 7, 11, …), which gives 50 of the 200 channels, and
    // type 1 otherwise.
    for (int i = 0; i < kChannels; ++i)
        channels.append(QJsonObject{{"id", uuid("c", server, i)},
                                    {"serverId", id},
                                    {"name", QStringLiteral("channel-%1").arg(i)},
                                    {"type", i % 4 == 3 ? 2 : 1},
                                    {"position", i},
                                    {"canWrite", true},
                                    {"createdAt", "2024-03-01T00:00:00Z"}});
    QJsonArray members;
    for (int i = 0; i < memberCount; ++i)
        members.append(QJsonObject{{"id", uuid("m", server, i)},
                                   {"serverId", id},
                                   {"userId", uuid("u", 0, i)},
                                   {"username", QStringLiteral("member%1").arg(i)},
                                   {"tag", "0001"},
                                   {"joinedAt", "2024-03-01T00:00:00Z"},
                                   {"roles", QJsonArray{}}});
    // The owner is user 0, who is also member 0 of every server. The constructor also reads this
    // summary back out of the detail to build the server list.
    const QJsonObject summary{{"id", id},
                              {"name", QStringLiteral("Large server %1").arg(server)},
                              {"ownerId", uuid("u", 0, 0)},
                              {"createdAt", "2024-03-01T00:00:00Z"},
                              {"updatedAt", "2024-03-01T00:00:00Z"}};
    return QJsonDocument(QJsonObject{{"server", summary},
                                     {"channels", channels},
                                     {"members", members},
                                     {"roles", QJsonArray{}},
                                     {"permissions", QJsonObject{{"isOwner", true}}},
                                     {"voiceStates", QJsonArray{}}})
        .toJson(QJsonDocument::Compact);
}

// Answers every request at once with whatever `handler` returns, so no request waits on a network.
// `handler` must be set before the first request is sent.
class HandlerTransport : public HttpTransport {
  public:
    std::function<HttpResponse(const HttpRequest&)> handler;
    QCoro::Task<HttpResponse> send(HttpRequest request) override { co_return handler(request); }
};

// The application scope over a transport that answers from memory, with two large servers.
struct Shell {
    // Holds the settings database for as long as the Shell lives.
    QTemporaryDir dir;
    std::shared_ptr<HandlerTransport> transport = std::make_shared<HandlerTransport>();
    std::unique_ptr<AppScope> scope;
    // Server id to detail body; the transport's handler looks ids up here on every request, so
    // entries added later are served too.
    QHash<QString, QByteArray> details;
    QWidget window;
    ChannelSidebar* sidebar = nullptr;
    MemberListPanel* members = nullptr;

    // Members per server, checked against the member list's row count at the end of each
    // benchmark.
    int memberCount;

    // Storage is opened and given its base URL and access token before the API client is built on
    // it. The two server details are stored before the handler is installed, and the server list
    // is loaded before the panes are created, so the panes start from a held list.
    explicit Shell(int memberCount = kMembers) : memberCount(memberCount) {
        StorageService::Options options;
        options.databasePath = dir.filePath(QStringLiteral("settings.sqlite3"));
        options.secrets = std::make_shared<MemorySecretStore>();
        auto storage = runTask(StorageService::init(options));
        storage->settings().setString(StorageKeys::baseUrl, QStringLiteral("https://api.test"));
        runTask(storage->setAccessToken(QStringLiteral("access")));
        QJsonArray list;
        for (int s = 1; s <= 2; ++s) {
            // Servers 1 and 2; the list entry is the "server" object taken out of the stored
            // detail, so the list and the detail always agree.
            details.insert(uuid("s", s, 0), serverDetail(s, memberCount));
            list.append(QJsonDocument::fromJson(details.value(uuid("s", s, 0)))["server"]);
        }
        const QByteArray listBody = QJsonDocument(list).toJson(QJsonDocument::Compact);
        // The handler captures `this`, so it reads `details` as it stands at each request. The
        // server list path answers with the list body, any path whose fourth '/' section is a
        // known id answers with that detail, and anything else gets 404.
        transport->handler = [this, listBody](const HttpRequest& r) {
            const QString path = r.url.path();
            if (path == QLatin1String("/api/servers"))
                return HttpResponse{200, listBody, "application/json"};
            // For "/api/servers/<id>" the sections are "", "api", "servers", "<id>", so section 3
            // is the id; it is also the id for longer paths under it.
            const QString id = path.section(u'/', 3, 3);
            if (details.contains(id))
                return HttpResponse{200, details.value(id), "application/json"};
            return HttpResponse{404, {}, {}};
        };
        auto localizations = std::make_unique<AppLocalizations>(storage.get());
        runTask(localizations->initialize());
        auto api = std::make_unique<ApiClient>(*storage, transport);
        AppScope::Given given;
        given.signalRService = std::make_unique<SignalRService>(
            storage.get(), [](std::chrono::seconds) -> QCoro::Task<std::optional<QString>> {
                co_return std::nullopt;
            });
        given.soundService = std::make_unique<SoundService>(std::make_unique<FakeAudioPlayer>());
        given.updateService = std::make_unique<UpdateService>();
        given.authApi = std::make_unique<AuthApi>(*api);
        given.serverApi = std::make_unique<ServerApi>(*api);
        given.chatApi = std::make_unique<ChatApi>(*api);
        given.directMessagesApi = std::make_unique<DirectMessagesApi>(*api);
        given.userApi = std::make_unique<UserApi>(*api);
        // The services above were built from storage.get() and *api. Moving the unique_ptrs into
        // `given` moves only the pointers, not the objects, so those references stay valid.
        given.storage = std::move(storage);
        given.localizations = std::move(localizations);
        given.apiClient = std::move(api);
        scope = std::make_unique<AppScope>(std::move(given));
        scope->build();
        // Loads the two-server list through the handler before any pane exists.
        runTask(scope->serverProvider().loadServers());
        window.resize(760, 900);
        sidebar = new ChannelSidebar(*scope, &window);
        sidebar->setGeometry(0, 0, 260, 900);
        members = new MemberListPanel(*scope, &window);
        members->setGeometry(500, 0, 240, 900);
        window.show();
        settle();
    }
    // The panes are deleted and their queued events run while the scope still exists. Deleting a
    // child takes it out of `window`, so the window does not delete it again.
    ~Shell() {
        delete sidebar;
        delete members;
        settle();
    }
    // Only delivers what is already queued (three passes); it does not wait for anything.
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // Both panes drawn as they are now.
    void paint() {
        // grab() renders each pane into a pixmap that is thrown away, which forces a full paint of
        // what the pane holds now.
        sidebar->grab();
        members->grab();
    }
};

void BM_SelectLargeServerAndPaint(benchmark::State& state) {
    Shell s(int(state.range(0)));
    // Each server selected once first: every round finds its detail stored and unchanged, as
    // when the user moves between servers. The first selection is the benchmark below.
    for (int first : {2, 1}) {
        runTask(s.scope->serverProvider().selectServer(uuid("s", first, 0)));
        Shell::settle();
    }
    int server = 1;
    for (auto _ : state) {
        server = 3 - server;  // another server each round: every row is new
        runTask(s.scope->serverProvider().selectServer(uuid("s", server, 0)));
        Shell::settle();
        s.paint();
    }
    // The check expects three rows besides the members.
    if (s.members->model()->rowCount() != s.memberCount + 3)
        state.SkipWithError("members not listed");
}
BENCHMARK(BM_SelectLargeServerAndPaint)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);

// What the user sees first when selecting again: from the click until both panes are painted
// with what is held (the kept detail and member split), the reply still on its way. The rest of
// the selection (the reply read and merged) runs outside the timing before the next round.
void BM_SelectHeldServerUntilPainted(benchmark::State& state) {
    Shell s(int(state.range(0)));
    for (int first : {2, 1}) {
        runTask(s.scope->serverProvider().selectServer(uuid("s", first, 0)));
        Shell::settle();
    }
    int server = 1;
    bool replyAfterPaint = true;
    for (auto _ : state) {
        server = 3 - server;
        const QString id = uuid("s", server, 0);
        // Shared: a selection that outlives its round still has somewhere to say it ended.
        auto finished = std::make_shared<bool>(false);
        auto select = [](ServerProvider& servers, QString id,
                         std::shared_ptr<bool> done) -> QCoro::Task<void> {
            co_await servers.selectServer(std::move(id));
            *done = true;
        };
        // `finished` is passed by value into the coroutine, so the coroutine keeps the flag alive
        // even if it outlives this round.
        startDetached(select(s.scope->serverProvider(), id, finished));
        // The panes' refreshes the selection asked for, then the paint.
        const QDeadlineTimer deadline(10000);
        while (!(s.scope->serverProvider().currentServer() &&
                 s.scope->serverProvider().currentServer()->server.id == id) &&
               !deadline.hasExpired())
            QCoreApplication::processEvents();
        Shell::settle();
        s.paint();
        state.PauseTiming();
        // Stays true only if, in every round, the selection had not ended by the time the panes
        // were painted.
        replyAfterPaint = replyAfterPaint && !*finished;
        while (!*finished && !deadline.hasExpired()) QCoreApplication::processEvents();
        Shell::settle();
        if (!*finished) state.SkipWithError("the selection did not end");
        state.ResumeTiming();
    }
    // 1 means every timed round measured a paint made from held data alone, with no reply merged
    // yet.
    state.counters["reply_after_paint"] = replyAfterPaint ? 1 : 0;
    if (s.members->model()->rowCount() != s.memberCount + 3)
        state.SkipWithError("members not listed");
}
BENCHMARK(BM_SelectHeldServerUntilPainted)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);

// A server never selected before: its detail is also written to the local cache.
void BM_SelectUncachedLargeServer(benchmark::State& state) {
    Shell s(int(state.range(0)));
    // Ids from 3 on are never in the server list or in the stored details before their round, so
    // each round selects a server for the first time.
    int server = 3;
    for (auto _ : state) {
        state.PauseTiming();
        const QString id = uuid("s", server, 0);
        // The new detail is built with the timer paused. The handler serves it through `details`
        // on the selection's request.
        s.details.insert(id, serverDetail(server++, s.memberCount));
        state.ResumeTiming();
        runTask(s.scope->serverProvider().selectServer(id));
        Shell::settle();
        s.paint();
    }
    if (s.members->model()->rowCount() != s.memberCount + 3)
        state.SkipWithError("members not listed");
}
BENCHMARK(BM_SelectUncachedLargeServer)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);

void BM_SpeakingChangeRepaint(benchmark::State& state) {
    Shell s;
    // Needs a current server once the Shell is constructed, and at least one channel in its voice
    // channel list.
    const QString serverId = s.scope->serverProvider().currentServer()->server.id;
    const QString channelId = s.scope->serverProvider().voiceChannels().first().id;
    auto voiceState = [&](int i, bool speaking) {
        return QJsonObject{{"userId", uuid("u", 0, i)},
                           {"username", QStringLiteral("member%1").arg(i)},
                           {"serverId", serverId},
                           {"channelId", channelId},
                           {"isSpeaking", speaking}};
    };
    QJsonArray states;
    // Five users (0 to 4) start in the channel, none of them speaking. The signals are emitted
    // straight on the service, so no hub connection is involved.
    for (int i = 0; i < 5; ++i) states.append(voiceState(i, false));
    emit s.scope->signalRService().voiceStatesSynced(
        QJsonObject{{"serverId", serverId}, {"states", states}});
    Shell::settle();
    // The rebuild count is taken after the initial sync has settled, so the check at the end
    // counts only rebuilds caused by speaking changes.
    const int rebuilds = s.sidebar->rebuildCount();
    bool speaking = false;
    for (auto _ : state) {
        speaking = !speaking;
        // Each round flips user 2 between speaking and silent, so every round is a real change.
        emit s.scope->signalRService().voiceStateUpdated(voiceState(2, speaking));
        Shell::settle();
        s.sidebar->grab();
    }
    // A speaking change must only repaint the sidebar; any rebuild during the rounds fails the
    // benchmark.
    if (s.sidebar->rebuildCount() != rebuilds) state.SkipWithError("the sidebar was rebuilt");
}
BENCHMARK(BM_SpeakingChangeRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return runWidgetBenchmarks(argc, argv);
}
