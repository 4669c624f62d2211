// libFuzzer target: the hub's event handlers, reached through the scripted hub connection (no
// network). The input is either a script, a JSON list of [event name, argument...] steps, or
// one argument list that every event receives in turn. After every step each user the input
// names must have a status, and be online exactly when that status is neither "offline" nor
// "invisible".
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "core/network/signalr_service.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/storage_service.h"
#include "core/utils/ids.h"
#include "support/async_test.h"
#include "support/scripted_hub_connection.h"

namespace {

// The events that each receive the whole input in turn when it is a single argument list rather
// than a script.
const char* const events[] = {"messageReceived",
                              "messageUpdated",
                              "messageDeletedForEveryone",
                              "directMessageReceived",
                              "directMessageUpdated",
                              "directMessageDeletedForEveryone",
                              "conversationUpdated",
                              "serverInviteReceived",
                              "serverJoined",
                              "serverMemberAdded",
                              "serverMemberRemoved",
                              "serverKicked",
                              "serverRoleCreated",
                              "serverRoleUpdated",
                              "serverRoleDeleted",
                              "serverMemberRolesUpdated",
                              "serverChannelCreated",
                              "serverChannelUpdated",
                              "serverChannelDeleted",
                              "voiceStatesSync",
                              "voiceStatesSynced",
                              "voiceStateUpdated",
                              "voiceStateRemoved",
                              "voiceKickedFromChannel",
                              "voiceParticipantMutedByAdmin",
                              "voiceServerMuteToggled",
                              "presenceSync",
                              "presenceStatusesSync",
                              "userOnline",
                              "userOffline",
                              "userStatusChanged",
                              "UserStatusChange"};

const QString me = QStringLiteral("ME-1");

// Function-local statics create one storage on the first call and reuse it for every later input
// instead of opening a new database each time.
StorageService* storage() {
    static QTemporaryDir dir;
    static std::unique_ptr<StorageService> store = [] {
        StorageService::Options options;
        options.databasePath = dir.filePath(QStringLiteral("settings.sqlite3"));
        options.secrets = std::make_shared<MemorySecretStore>();
        auto s = runTask(StorageService::init(options));
        runTask(s->setUserId(me));
        return s;
    }();
    return store.get();
}

// Every text in the value, keys included: the ids the input may name.
void collect(const QJsonValue& v, QSet<QString>& out) {
    // Bounds the set so the check after each step stays cheap; the cap is tested on entry, so the
    // set can run slightly past 256.
    if (out.size() > 256) return;
    if (v.isString()) out.insert(v.toString());
    // Numbers are kept in their text form too, so an id that arrives as a JSON number is still
    // checked.
    if (v.isDouble()) out.insert(QString::number(v.toDouble()));
    for (const QJsonValue& item : v.toArray()) collect(item, out);
    const QJsonObject object = v.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        out.insert(it.key());
        collect(it.value(), out);
    }
}

// Aborts on the first id that breaks the rule, so libFuzzer records that input as a crash.
void checkStatuses(const SignalRService& service, const QSet<QString>& ids) {
    for (const QString& id : ids) {
        // The own entry reads as the status the user chose, whatever the hub says.
        if (ids::presenceKey(id) == ids::presenceKey(me)) continue;
        const QString status = service.getUserStatus(id);
        const bool online =
            status != QLatin1String("offline") && status != QLatin1String("invisible");
        // An empty status also breaks the rule, because every id the input names must have some
        // status.
        if (status.isEmpty() || service.isUserOnline(id) != online) {
            std::fprintf(stderr, "property broken for \"%s\": status \"%s\", online %d\n",
                         qPrintable(id), qPrintable(status), int(service.isUserOnline(id)));
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The static application object lives for the whole run and is in place before any service is
    // built or processEvents is called.
    static QCoreApplication app(*argc, *argv);
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    storage();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // fromRawData wraps the fuzzer's buffer without copying it; the buffer is read only during
    // this call.
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!doc.isArray()) return 0;
    QList<std::pair<QString, QJsonArray>> steps;
    const QJsonArray input = doc.array();
    // The input is a script when its first element is an array that starts with a string. For
    // example, [["userOnline","x"]] runs one step, while ["x",1] sends ["x",1] to every listed
    // event.
    const bool script =
        !input.isEmpty() && input.at(0).isArray() && input.at(0).toArray().at(0).isString();
    if (script) {
        for (const QJsonValue& step : input) {
            QJsonArray args = step.toArray();
            if (args.isEmpty()) continue;
            // takeAt removes the name and leaves the remaining elements as the arguments; a name
            // that is not a string reads as empty.
            const QString name = args.takeAt(0).toString();
            steps.append({name, args});
        }
    } else {
        for (const char* name : events) steps.append({QString::fromLatin1(name), input});
    }
    QSet<QString> ids;
    // The ids come from the whole input, event names and object keys included, so those are
    // checked as user ids too.
    collect(input, ids);

    // A new factory and service for each input keep hub state from carrying over between inputs;
    // only the storage is shared.
    auto factory = std::make_shared<ScriptedHubConnectionFactory>();
    SignalRService service(
        storage(),
        [](std::chrono::seconds) -> QCoro::Task<std::optional<QString>> {
            co_return QStringLiteral("token");
        },
        factory);
    runTask(service.connect());
    for (const auto& [name, args] : steps) {
        // Stops the steps once the factory holds no connection to send events through.
        if (!factory->last()) break;
        factory->last()->emitEvent(name, args);
        checkStatuses(service, ids);
    }
    QCoreApplication::processEvents();  // the streams' queued deliveries
    // Disconnects before the service goes out of scope at the end of this call.
    runTask(service.disconnect());
    return 0;
}
