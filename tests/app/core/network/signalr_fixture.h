#pragma once

#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

#include "core/network/signalr_service.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_service.h"
#include "support/async_test.h"
#include "support/event_loop.h"
#include "support/scripted_hub_connection.h"
#include "support/virtual_clock.h"

// A SignalRService over a fresh store, a scripted token source and fake connections, on a
// virtual clock.
struct SignalRFixture {
    DrainEventsAtEnd drained;
    QTemporaryDir dir;
    VirtualClock clock;  // before the service: the service takes the clock it finds
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::unique_ptr<StorageService> storage;
    std::shared_ptr<ScriptedHubConnectionFactory> factory =
        std::make_shared<ScriptedHubConnectionFactory>();
    std::optional<QString> token = QStringLiteral("token-1");
    int tokenRequests = 0;
    std::unique_ptr<SignalRService> service;

    explicit SignalRFixture(bool signedIn = true) {
        StorageService::Options options;
        options.databasePath = dir.filePath(QStringLiteral("settings.sqlite3"));
        options.secrets = secrets;
        storage = runTask(StorageService::init(options));
        if (signedIn) {
            runTask(storage->setAccessToken(QStringLiteral("token-1")));
            runTask(storage->setRefreshToken(QStringLiteral("refresh-1")));
            runTask(storage->setUserId(QStringLiteral("ME-1")));
        }
        service = std::make_unique<SignalRService>(
            storage.get(),
            [this](std::chrono::seconds) -> QCoro::Task<std::optional<QString>> {
                ++tokenRequests;
                co_return std::optional<QString>(token);
            },
            factory);
    }

    // A token source that waits `delay` on the virtual clock before it answers, so something
    // can happen while a connect waits for its token.
    void useSlowTokenSource(std::chrono::milliseconds delay) {
        service = std::make_unique<SignalRService>(
            storage.get(),
            [this, delay](std::chrono::seconds) -> QCoro::Task<std::optional<QString>> {
                ++tokenRequests;
                co_await clock.sleep(delay);
                co_return std::optional<QString>(token);
            },
            factory);
    }

    std::shared_ptr<ScriptedHubConnection> connection() const { return factory->last(); }

    void connect() { runTask(service->connect()); }
    // Lets queued stream deliveries run.
    static void deliver() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
};
